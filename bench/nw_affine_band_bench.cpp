// The global affine certified band ("global-affine", backend "rux") on similar pairs: each entry of
// the band sweep table, the path rebuild, and the whole run, on one pair of 10,000 symbols at 1 %
// and on 1,000 pairs of 150 symbols at 5 % (match 2, mismatch -4, gap open -4, extend -2).

#include "rux_dp/problems/nw_affine_banded.hpp"
#include "band_bench.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

namespace {

using namespace rux_dp;

struct AffineBandModel {
    using Problem = NwAffineProblem;
    using Table = NwAffineBandTable;
    using Kernel = NwAffineBandKernel;
    static constexpr const auto& kernels = nw_affine_band_kernels;
    static constexpr const char* sweep_prefix = "nw_affine_band_sweep/";

    static Problem make(std::string_view q, std::string_view t, KernelScratch& scratch) {
        return NwAffineProblem{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                               .query = q,
                               .target = t,
                               .gap_open = -4,
                               .gap_extend = -2,
                               .scratch = &scratch};
    }
    static std::uint64_t first_width(const Problem& problem) {
        return nw_first_band_width(problem.query.size(), problem.target.size());
    }
    static auto reference_score(const Problem& problem, const LinearBand& band) {
        return nw_affine_band_table_reference(problem, band).score;
    }
    static bool certified(const Problem& problem, const LinearBand& band, auto score) {
        return nw_affine_band_certified(problem, band, score);
    }
    static Table table(const Problem& problem, const LinearBand& band) {
        return nw_affine_band_table(problem, band);
    }
    static auto path(const Problem& problem, const Table& table) {
        return nw_affine_band_path(problem, table, 100);
    }
    static auto run_score(const Problem& problem) {
        return nw_affine_banded_run(problem, 100)->score;
    }
};

[[maybe_unused]] const bool registered = rux_bench::register_band_benchmarks<AffineBandModel>();

}  // namespace

BENCHMARK_MAIN();
