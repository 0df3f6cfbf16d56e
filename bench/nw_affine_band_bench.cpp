// The global affine certified band ("global-affine", backend "rux") on similar pairs: each entry of
// the band sweep table, the path rebuild, and the whole run, on one pair of 10,000 symbols at 1 %
// and on 1,000 pairs of 150 symbols at 5 % (match 2, mismatch -4, gap open -4, extend -2).

#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/nw_affine_banded.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"
#include "edit_pairs.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace rux_dp;

struct Pairs {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<NwAffineProblem> problems;
    std::vector<LinearBand> bands;  // the band each run certifies with
};

// range(0): symbols a pair; 150 gives 1,000 pairs at 5 %, else one pair at 1 %.
const Pairs& pairs_for(std::int64_t length) {
    static std::vector<std::pair<std::int64_t, Pairs>> made;
    for (const auto& [l, p] : made)
        if (l == length)
            return p;
    Pairs p;
    std::mt19937_64 rng(static_cast<std::uint64_t>(length));
    const bool batch = length <= 1000;
    const std::size_t count = batch ? 1000 : 1;
    for (std::size_t k = 0; k < count; ++k)
        p.texts.push_back(
            rux_bench::edit_pair_from(rng, static_cast<std::size_t>(length), batch ? 0.05 : 0.01));
    for (const auto& [q, t] : p.texts) {
        // One job's scratch, as a batch worker keeps it: the tables and marks are reused.
        static KernelScratch scratch;
        const NwAffineProblem problem{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                                      .query = q,
                                      .target = t,
                                      .gap_open = -4,
                                      .gap_extend = -2,
                                      .scratch = &scratch};
        std::uint64_t width = nw_first_band_width(q.size(), t.size());
        while (true) {
            const LinearBand band = linear_band(q.size(), t.size(), width);
            if (nw_affine_band_certified(problem, band,
                                         nw_affine_band_table_reference(problem, band).score)) {
                p.bands.push_back(band);
                break;
            }
            width *= 2;
        }
        p.problems.push_back(problem);
    }
    made.emplace_back(length, std::move(p));
    return made.back().second;
}

void band_sweep(benchmark::State& state, const NwAffineBandKernel& kernel) {
    if (kernel.isa > simd::machine_isa()) {
        state.SkipWithError("this machine lacks the kernel's instruction set");
        return;
    }
    const Pairs& p = pairs_for(state.range(0));
    for (auto _ : state) {
        for (std::size_t k = 0; k < p.problems.size(); ++k) {
            const NwAffineBandTable table = kernel.table(p.problems[k], p.bands[k]);
            benchmark::DoNotOptimize(table.score);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

void band_path(benchmark::State& state) {
    const Pairs& p = pairs_for(state.range(0));
    std::vector<NwAffineBandTable> tables;
    for (std::size_t k = 0; k < p.problems.size(); ++k)
        tables.push_back(nw_affine_band_table(p.problems[k], p.bands[k]));
    for (auto _ : state) {
        for (std::size_t k = 0; k < p.problems.size(); ++k) {
            const auto path = nw_affine_band_path(p.problems[k], tables[k], 100);
            benchmark::DoNotOptimize(path.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

void banded_run(benchmark::State& state) {
    const Pairs& p = pairs_for(state.range(0));
    for (auto _ : state) {
        for (const NwAffineProblem& problem : p.problems) {
            const auto run = nw_affine_banded_run(problem, 100);
            benchmark::DoNotOptimize(run->score);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

[[maybe_unused]] const bool registered = [] {
    for (const auto& kernel : nw_affine_band_kernels) {
        if (kernel.isa == simd::Isa::scalar)
            continue;
        benchmark::RegisterBenchmark(("nw_affine_band_sweep/" + std::string(kernel.name)).c_str(),
                                     band_sweep, kernel)
            ->Arg(150)
            ->Arg(10000)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

BENCHMARK(band_path)->Arg(150)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(banded_run)->Arg(150)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
