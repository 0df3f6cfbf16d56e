// The global linear certified band ("global-linear") on similar pairs: each entry of the band
// sweep table, the path rebuild, and the whole run, on one pair of 10,000 symbols at 1 % and on
// 1,000 pairs of 150 symbols at 5 % (match 2, mismatch -4, gap -4: the peer scoring).

#include "rux_dp/problems/nw_banded.hpp"
#include "band_bench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

using namespace rux_dp;

// The program's block size: the square root of the query's length, rounded up.
std::uint64_t block_size_of(const NwProblem& problem) {
    return static_cast<std::uint64_t>(std::ceil(std::sqrt(double(problem.query.size()))));
}

struct LinearBandModel {
    using Problem = NwProblem;
    using Table = NwBandTable;
    using Kernel = NwBandKernel;
    static constexpr const auto& kernels = nw_band_kernels;
    static constexpr const char* sweep_prefix = "nw_band_sweep/";

    static Problem make(std::string_view q, std::string_view t, KernelScratch& scratch) {
        return NwProblem{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                         .query = q,
                         .target = t,
                         .gap = -4,
                         .scratch = &scratch};
    }
    static std::uint64_t first_width(const Problem& problem) {
        return nw_first_band_width(problem);
    }
    static auto reference_score(const Problem& problem, const LinearBand& band) {
        return nw_band_table_reference(problem, band).score;
    }
    static bool certified(const Problem& problem, const LinearBand& band, auto score) {
        return nw_band_certified(problem, band, score);
    }
    static Table table(const Problem& problem, const LinearBand& band) {
        return nw_band_table(problem, band);
    }
    static auto path(const Problem& problem, const Table& table) {
        return nw_band_path(problem, table, block_size_of(problem));
    }
    static auto run_score(const Problem& problem) {
        return nw_banded_run(problem, block_size_of(problem))->score;
    }
};

[[maybe_unused]] const bool registered = rux_bench::register_band_benchmarks<LinearBandModel>();

}  // namespace

BENCHMARK_MAIN();
