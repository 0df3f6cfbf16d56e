// solve in mode global-affine with backend "auto" on long related pairs: the banded kernel, its
// widening, and the fall-back to the engine.

#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

namespace {

using namespace rux_dp;

// The target is the query with `percent`% edits: substitutions and 1-symbol indels.
std::pair<std::string, std::string> related_pair(std::size_t length, unsigned percent) {
    // The seed comes from both arguments, so each (length, percent) run rebuilds the same pair
    // every time; for example, 1,000 symbols at 5 % seeds with 131,005.
    std::mt19937_64 rng(length * 131 + percent);
    std::string query(length, 'A');
    for (auto& c : query)
        c = "ACGT"[rng() % 4];
    std::string target;
    for (const char c : query) {
        // rng() % 100 falls in 0 to 99, so a position is copied unchanged with chance (100 -
        // percent) %; at percent 1, about one position in a hundred is edited.
        if (rng() % 100 >= percent) {
            target.push_back(c);
            continue;
        }
        switch (rng() % 3) {
            case 0:
                // A substitution picks index 1 or 2 of "ACGT" when the base is 'A', and index 0 or
                // 1 for any other base.
                target.push_back("ACGT"[(c == 'A' ? 1 : 0) + rng() % 2]);
                break;
            case 1:
                // A deletion: the query symbol is left out of the target.
                break;
            default:
                // An insertion: the symbol is kept and one random symbol follows it.
                target.push_back(c);
                target.push_back("ACGT"[rng() % 4]);
                break;
        }
    }
    return {query, target};
}

void affine_auto(benchmark::State& state) {
    auto [query, target] = related_pair(static_cast<std::size_t>(state.range(0)),
                                        static_cast<unsigned>(state.range(1)));
    SolveRequest request;
    request.problem = ProblemSpec{
        .mode = AlignmentMode::global_affine,
        .scoring = AffineScoring{
            .substitution = MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 4},
            .gap_open = -4,
            .gap_extend = -2}};
    request.scope = SolveScope::alignment;
    request.band = 64;
    request.query = std::move(query);
    request.target = std::move(target);
    std::string backend;
    // The scratch sits outside the timed loop, so every solve call gets the same object.
    KernelScratch scratch;
    for (auto _ : state) {
        auto record = solve(request, scratch);
        // A failed solve ends the run with its error message instead of a timing.
        if (!record) {
            state.SkipWithError(record.error().c_str());
            return;
        }
        // The backend is overwritten each iteration, and the last one becomes the label, showing
        // which backend "auto" ran.
        backend = record->producer.backend;
        benchmark::DoNotOptimize(record);
    }
    state.SetLabel(backend);
}

// Two lengths times three percents give six runs, each timed for at least 0.2 seconds.
BENCHMARK(affine_auto)
    ->ArgsProduct({{1'000, 10'000}, {1, 5, 15}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
