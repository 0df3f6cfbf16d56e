// Edit distance, score only and with path, on pairs of 1,000 to 100,000 symbols at 1% and 15%
// divergence; and a batch's per-pair work on 1,000 pairs of 150 at 5 % (the distance, the runs of
// a path, their rescore from the sequences). Run: build-bench/bench/edit_distance_bench
#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/problems/edit_distance.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "edit_pairs.hpp"

namespace {

using Pair = std::pair<std::string, std::string>;

// Each (length, divergence) pair is built once and kept in a static map, so generating it is never
// timed. The returned reference stays valid because std::map never moves its nodes when other keys
// are added.
const Pair& pair_for(const benchmark::State& state) {
    static std::map<std::pair<long, long>, Pair> cache;
    // range(0) is the length and range(1) the divergence in percent, as named by `sizes`.
    const auto key = std::make_pair(state.range(0), state.range(1));
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The percent becomes a rate: 15 gives 0.15.
        it = cache
                 .emplace(key, rux_bench::edit_pair(static_cast<std::size_t>(state.range(0)),
                                                    static_cast<double>(state.range(1)) / 100.0))
                 .first;
    }
    return it->second;
}

// The kernels with the vector instruction sets capped, to compare them with the widest.
template <auto Distance, rux_dp::simd::Isa Cap = rux_dp::simd::Isa::avx512bw>
void score_only(benchmark::State& state) {
    // The cap lives until the function returns, so setup and the whole timed loop run under it.
    const rux_dp::simd::ScopedIsaCap cap(Cap);
    const auto& [query, target] = pair_for(state);
    std::uint32_t distance = 0;
    for (auto _ : state) {
        // The distance is kept outside the loop so the counter below can report it.
        distance = Distance(query, target);
        benchmark::DoNotOptimize(distance);
    }
    // The counter shows the last iteration's distance.
    state.counters["distance"] = distance;
}

template <auto Trace, rux_dp::simd::Isa Cap = rux_dp::simd::Isa::avx512bw>
void with_path(benchmark::State& state) {
    const rux_dp::simd::ScopedIsaCap cap(Cap);
    const auto& [query, target] = pair_for(state);
    // The trace is declared outside the loop so its distance and band can be reported after
    // timing.
    rux_dp::BandedTrace trace;
    for (auto _ : state) {
        trace = Trace(query, target);
        benchmark::DoNotOptimize(trace.cells.data());
    }
    state.counters["distance"] = trace.distance;
    // The band is cast because benchmark counters hold doubles.
    state.counters["band"] = static_cast<double>(trace.band);
}

// Three lengths times two divergences give six argument sets, shown as len and div%.
void sizes(benchmark::internal::Benchmark* b) {
    for (const long length : {1000, 10000, 100000}) {
        for (const long percent : {1, 15})
            b->Args({length, percent});
    }
    b->ArgNames({"len", "div%"})->Unit(benchmark::kMicrosecond);
}

// The short pairs of a batch, each pair's time is one item.
const std::vector<Pair>& short_pairs() {
    // The static batch is built on the first call only: 1,000 pairs of 150 symbols at a 5 % rate.
    static const std::vector<Pair> pairs = rux_bench::edit_pair_batch(1000, 150, 0.05);
    return pairs;
}

void batch_distance(benchmark::State& state) {
    // The sum runs across all iterations and is passed to DoNotOptimize, so no distance can be
    // dropped.
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (const auto& [query, target] : short_pairs())
            sum += rux_dp::distance_myers(query, target);
        benchmark::DoNotOptimize(sum);
    }
    // Items are iterations times the 1,000 pairs, so the reported rate is per pair.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(short_pairs().size()));
}

void batch_runs(benchmark::State& state) {
    // One scratch serves every pair and iteration, as a batch worker keeps it.
    rux_dp::KernelScratch scratch;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (const auto& [query, target] : short_pairs())
            sum += rux_dp::trace_adaptive_banded_runs(query, target, scratch).runs.size();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(short_pairs().size()));
}

// The rescore by one route (the padded copy against the in-place masked loads), or the one chosen.
template <rux_dp::detail::RunsCostRoute Route = rux_dp::detail::RunsCostRoute::chosen>
void batch_rescore(benchmark::State& state) {
    // A route this processor lacks ends the run with an error rather than a timing.
    if (!rux_dp::detail::runs_cost_route_available(Route)) {
        state.SkipWithError("route not available on this processor");
        return;
    }
    rux_dp::KernelScratch scratch;
    std::vector<std::vector<rux_dp::CigarRun>> runs;
    // The runs are traced before the timed loop and copied into vectors this function owns, so
    // only the rescore is timed.
    for (const auto& [query, target] : short_pairs()) {
        const auto traced = rux_dp::trace_adaptive_banded_runs(query, target, scratch);
        runs.emplace_back(traced.runs.begin(), traced.runs.end());
    }
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            // Index k matches runs[k] with the very pair it was traced from.
            const auto& [query, target] = short_pairs()[k];
            // An empty result from the rescore adds 0 to the sum.
            sum += rux_dp::detail::runs_unit_cost_by(Route, query, target, runs[k]).value_or(0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(short_pairs().size()));
}

}  // namespace

// The per-pair batch rows are named under batch150/.
BENCHMARK(batch_distance)->Name("batch150/distance_myers")->Unit(benchmark::kMicrosecond);
BENCHMARK(batch_runs)->Name("batch150/trace_adaptive_banded_runs")->Unit(benchmark::kMicrosecond);
BENCHMARK(batch_rescore)->Name("batch150/global_runs_unit_cost")->Unit(benchmark::kMicrosecond);
// The padded and masked routes are forced here, beside the chosen route above.
BENCHMARK(batch_rescore<rux_dp::detail::RunsCostRoute::padded>)
    ->Name("batch150/global_runs_unit_cost/route:padded")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(batch_rescore<rux_dp::detail::RunsCostRoute::masked>)
    ->Name("batch150/global_runs_unit_cost/route:masked")
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(score_only<&rux_dp::distance_myers>)->Name("distance_myers")->Apply(sizes);
BENCHMARK(with_path<&rux_dp::trace_adaptive_banded>)->Name("trace_adaptive_banded")->Apply(sizes);

// The same rows rerun with the cap lowered to avx2 and then scalar, for comparison with the
// default cap.
BENCHMARK(score_only<&rux_dp::distance_myers, rux_dp::simd::Isa::avx2>)
    ->Name("distance_myers/isa:avx2")
    ->Apply(sizes);
BENCHMARK(with_path<&rux_dp::trace_adaptive_banded, rux_dp::simd::Isa::avx2>)
    ->Name("trace_adaptive_banded/isa:avx2")
    ->Apply(sizes);
BENCHMARK(score_only<&rux_dp::distance_myers, rux_dp::simd::Isa::scalar>)
    ->Name("distance_myers/isa:scalar")
    ->Apply(sizes);
BENCHMARK(with_path<&rux_dp::trace_adaptive_banded, rux_dp::simd::Isa::scalar>)
    ->Name("trace_adaptive_banded/isa:scalar")
    ->Apply(sizes);

BENCHMARK_MAIN();
