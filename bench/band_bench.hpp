#pragma once

// What the certified-band benchmarks share: their pairs, the band each pair certifies with, and
// the three rows (each sweep of the kernel table, the path rebuild, the whole run). A `Band`
// names the model's types and calls:
//   Problem, Table, Kernel; kernels (the sweep table); sweep_prefix;
//   make(query, target, scratch) -> Problem; first_width(problem);
//   reference_score(problem, band); certified(problem, band, score);
//   table(problem, band) -> Table; path(problem, table); run_score(problem).

#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"
#include "edit_pairs.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace rux_bench {

template <class Band>
struct BandPairs {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<typename Band::Problem> problems;
    std::vector<rux_dp::LinearBand> bands;  // the band each pair certifies with
};

// range(0): symbols a pair; 150 gives 1,000 pairs at 5 %, else one pair at 1 %.
template <class Band>
const BandPairs<Band>& band_pairs(std::int64_t length) {
    static std::vector<std::pair<std::int64_t, BandPairs<Band>>> made;
    for (const auto& [l, p] : made)
        if (l == length)
            return p;
    BandPairs<Band> p;
    std::mt19937_64 rng(static_cast<std::uint64_t>(length));
    const bool batch = length <= 1000;
    const std::size_t count = batch ? 1000 : 1;
    for (std::size_t k = 0; k < count; ++k)
        p.texts.push_back(
            edit_pair_from(rng, static_cast<std::size_t>(length), batch ? 0.05 : 0.01));
    // One job's scratch, as a batch worker keeps it: the tables and marks are reused.
    static rux_dp::KernelScratch scratch;
    for (const auto& [q, t] : p.texts) {
        const typename Band::Problem problem = Band::make(q, t, scratch);
        std::uint64_t width = Band::first_width(problem);
        for (;; width *= 2) {
            const rux_dp::LinearBand band = rux_dp::linear_band(q.size(), t.size(), width);
            if (Band::certified(problem, band, Band::reference_score(problem, band))) {
                p.bands.push_back(band);
                break;
            }
        }
        p.problems.push_back(problem);
    }
    made.emplace_back(length, std::move(p));
    return made.back().second;
}

template <class Band>
void band_sweep(benchmark::State& state, const typename Band::Kernel& kernel) {
    if (kernel.isa > rux_dp::simd::machine_isa()) {
        state.SkipWithError("this machine lacks the kernel's instruction set");
        return;
    }
    const BandPairs<Band>& p = band_pairs<Band>(state.range(0));
    for (auto _ : state) {
        for (std::size_t k = 0; k < p.problems.size(); ++k) {
            const typename Band::Table table = kernel.table(p.problems[k], p.bands[k]);
            benchmark::DoNotOptimize(table.score);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

template <class Band>
void band_path(benchmark::State& state) {
    const BandPairs<Band>& p = band_pairs<Band>(state.range(0));
    std::vector<typename Band::Table> tables;
    for (std::size_t k = 0; k < p.problems.size(); ++k)
        tables.push_back(Band::table(p.problems[k], p.bands[k]));
    for (auto _ : state) {
        for (std::size_t k = 0; k < p.problems.size(); ++k) {
            const auto path = Band::path(p.problems[k], tables[k]);
            benchmark::DoNotOptimize(path.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

template <class Band>
void banded_run(benchmark::State& state) {
    const BandPairs<Band>& p = band_pairs<Band>(state.range(0));
    for (auto _ : state) {
        for (const typename Band::Problem& problem : p.problems)
            benchmark::DoNotOptimize(Band::run_score(problem));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.problems.size()));
}

// Every row at 150 and 10,000 symbols; the sweeps of the table's vector entries only.
template <class Band>
bool register_band_benchmarks() {
    for (const auto& kernel : Band::kernels) {
        if (kernel.isa == rux_dp::simd::Isa::scalar)
            continue;
        benchmark::RegisterBenchmark(
            (std::string(Band::sweep_prefix) + std::string(kernel.name)).c_str(), band_sweep<Band>,
            kernel)
            ->Arg(150)
            ->Arg(10000)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("band_path", band_path<Band>)
        ->Arg(150)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("banded_run", banded_run<Band>)
        ->Arg(150)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond);
    return true;
}

}  // namespace rux_bench
