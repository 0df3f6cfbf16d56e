// solve per mode and scope at read, gene and long lengths, verify at levels score and optimal,
// and a short pair's record made and serialised as a batch run does it.

#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/oracle/verify.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace rux_dp;

// A related pair: the target is the query with about 10% edits (substitutions, 1-symbol indels).
std::pair<std::string, std::string> related_pair(std::size_t length) {
    // The seed is the length, so each length always gets the same pair.
    std::mt19937_64 rng(length);
    std::string query(length, 'A');
    for (auto& c : query)
        c = "ACGT"[rng() % 4];
    std::string target;
    for (const char c : query) {
        // A position is copied unchanged unless rng() % 10 is 0, so about one in ten is edited.
        if (rng() % 10 != 0) {
            target.push_back(c);
            continue;
        }
        switch (rng() % 3) {
            case 0:
                // A substitution draws from all four bases and can give back the original symbol.
                target.push_back("ACGT"[rng() % 4]);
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

// Edit distance takes no parameters, global affine opens gaps at -4 and extends them at -1, and
// every other mode gets linear gaps of -2; all scored modes use match 2 and mismatch 3.
ProblemSpec problem_for(AlignmentMode mode) {
    const MatchMismatchScheme mm{.match_score = 2, .mismatch_penalty = 3};
    switch (mode) {
        case AlignmentMode::edit_distance:
            return ProblemSpec{.mode = mode, .scoring = EditDistanceScoring{}};
        case AlignmentMode::global_affine:
            return ProblemSpec{
                .mode = mode,
                .scoring = AffineScoring{.substitution = mm, .gap_open = -4, .gap_extend = -1}};
        // The default covers global_linear, local_linear and semiglobal_linear as registered
        // below.
        default:
            return ProblemSpec{.mode = mode,
                               .scoring = LinearScoring{.substitution = mm, .gap = -2}};
    }
}

// The generated strings are moved into the request rather than copied.
SolveRequest request_for(AlignmentMode mode, std::size_t length, SolveScope scope) {
    auto [query, target] = related_pair(length);
    SolveRequest request;
    request.problem = problem_for(mode);
    request.scope = scope;
    request.query = std::move(query);
    request.target = std::move(target);
    return request;
}

void solve_bench(benchmark::State& state, AlignmentMode mode, SolveScope scope) {
    // The request is built once, outside the timed loop.
    const SolveRequest request = request_for(mode, static_cast<std::size_t>(state.range(0)), scope);
    std::string backend;
    KernelScratch scratch;
    for (auto _ : state) {
        // Every iteration passes the same scratch to solve.
        auto record = solve(request, scratch);
        if (!record) {
            state.SkipWithError(record.error().c_str());
            return;
        }
        backend = record->producer.backend;
        benchmark::DoNotOptimize(record->alignment.objective.value);
    }
    state.SetLabel(backend);
    // Items are the (n + 1)(m + 1) table cells; a 150-symbol query against a 152-symbol target
    // counts 151 × 153 = 23,103 cells per solve.
    state.SetItemsProcessed(
        state.iterations()
        * static_cast<std::int64_t>((request.query.size() + 1) * (request.target.size() + 1)));
}

void verify_bench(benchmark::State& state, AlignmentMode mode, VerificationLevel level) {
    const SolveRequest request =
        request_for(mode, static_cast<std::size_t>(state.range(0)), SolveScope::alignment);
    // The record is solved once, without a caller's scratch and outside timing, so only verify is
    // timed.
    const auto record = solve(request);
    if (!record) {
        state.SkipWithError(record.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto report = verify(VerificationRequest{.record = *record,
                                                 .query = request.query,
                                                 .target = request.target,
                                                 .max_cells = 0,
                                                 .level = level});
        // A report that is not verified ends the run with an error, so a failing check never shows
        // up as a timing.
        if (report.verification.status != VerificationStatus::verified) {
            state.SkipWithError("record did not verify");
            return;
        }
        benchmark::DoNotOptimize(report.verification.checks.size());
    }
    state.SetItemsProcessed(
        state.iterations()
        * static_cast<std::int64_t>((request.query.size() + 1) * (request.target.size() + 1)));
}

// One 150-symbol pair's record as a batch run makes it for JSON output: solved, serialised into a
// reused buffer, and either a new record each time (`reuse` false) or one record refilled, as a
// batch worker keeps it. The difference is the record's allocations and frees per pair.
void record_json_bench(benchmark::State& state, SolveScope scope, bool reuse) {
    // Edit distance at 150 symbols, with ids set so the JSON carries them as a batch record would.
    SolveRequest request = request_for(AlignmentMode::edit_distance, 150, scope);
    request.query_id = "query-0000001";
    request.target_id = "target-0000001";
    KernelScratch scratch;
    AlignmentRecord kept;
    std::string json;
    for (auto _ : state) {
        // Clearing first means each iteration's output holds exactly one record.
        json.clear();
        if (reuse) {
            // The reused path refills `kept` in place, and its solve error ends the run.
            if (auto solved = solve_into(request, scratch, kept); !solved) {
                state.SkipWithError(solved.error().c_str());
                return;
            }
            write_json(json, kept);
        } else {
            // This path makes a fresh record each iteration, destroyed when the iteration ends.
            auto record = solve(request, scratch);
            if (!record) {
                state.SkipWithError(record.error().c_str());
                return;
            }
            write_json(json, *record);
        }
        benchmark::DoNotOptimize(json.data());
    }
    // One item is one record written.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One 150-symbol pair's record serialised, its index changed each time: the canonical writer
// against the writer that keeps a run's shared bytes (`run_writer`).
void record_writer_bench(benchmark::State& state, SolveScope scope, bool run_writer) {
    SolveRequest request = request_for(AlignmentMode::edit_distance, 150, scope);
    request.query_id = "query-0000001";
    request.target_id = "target-0000001";
    // The record is solved once and kept mutable so its index can be changed below.
    auto record = solve(request);
    if (!record) {
        state.SkipWithError(record.error().c_str());
        return;
    }
    AlignmentRecordWriter writer;
    std::string json;
    for (auto _ : state) {
        json.clear();
        // The index changes every iteration, so no two consecutive writes see the same record.
        ++record->pair.index;
        if (run_writer) {
            writer.write(json, *record);
        } else {
            write_json(json, *record);
        }
        benchmark::DoNotOptimize(json.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// CIGARs of 150-symbol pairs at about 5 % differences written in turn: match runs of 1 to 60
// between one to three edits, so that run widths vary as in a real run (a single repeated CIGAR
// would let the branch predictor learn it).
void cigar_json_bench(benchmark::State& state) {
    // A fixed seed gives the same 4,096 CIGARs on every run.
    std::mt19937_64 random(7);
    std::vector<Cigar> cigars;
    for (int k = 0; k < 4096; ++k) {
        std::vector<CigarRun> runs;
        // The loop stops once match and edit lengths reach 150, so the last pair can go past 150,
        // up to 149 + 60 + 3 = 212.
        for (std::uint64_t used = 0; used < 150;) {
            const std::uint64_t match = 1 + random() % 60;
            runs.push_back({.length = match, .op = CigarOp::match});
            runs.push_back(
                {.length = 1 + random() % 3, .op = static_cast<CigarOp>(1 + random() % 3)});
            used += match + runs.back().length;
        }
        // The result of Cigar::make is dereferenced directly.
        cigars.push_back(*Cigar::make(std::move(runs)));
    }
    std::string json;
    std::size_t next = 0;
    for (auto _ : state) {
        json.clear();
        // next++ % size cycles through all 4,096 CIGARs in order.
        write_json(json, cigars[next++ % cigars.size()]);
        benchmark::DoNotOptimize(json.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void lengths(benchmark::internal::Benchmark* b) {
    // Lengths 150, 1,000 and 10,000 stand for the read, gene and long cases, reported in
    // milliseconds.
    b->Arg(150)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}

// Short names keep the capture lines below compact.
constexpr auto edit = AlignmentMode::edit_distance;
constexpr auto global_linear = AlignmentMode::global_linear;
constexpr auto global_affine = AlignmentMode::global_affine;
constexpr auto local_linear = AlignmentMode::local_linear;
constexpr auto semiglobal_linear = AlignmentMode::semiglobal_linear;
constexpr auto alignment = SolveScope::alignment;
constexpr auto score = SolveScope::score;

// Each mode is solved twice, once with full alignment scope and once with score scope.
BENCHMARK_CAPTURE(solve_bench, edit_alignment, edit, alignment)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, edit_score, edit, score)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, global_linear_alignment, global_linear, alignment)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, global_linear_score, global_linear, score)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, global_affine_alignment, global_affine, alignment)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, global_affine_score, global_affine, score)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, local_linear_alignment, local_linear, alignment)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, local_linear_score, local_linear, score)->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, semiglobal_linear_alignment, semiglobal_linear, alignment)
    ->Apply(lengths);
BENCHMARK_CAPTURE(solve_bench, semiglobal_linear_score, semiglobal_linear, score)->Apply(lengths);

// Verification rows cover only edit, global affine and local linear, each at levels optimal and
// score.
BENCHMARK_CAPTURE(verify_bench, edit_optimal, edit, VerificationLevel::optimal)->Apply(lengths);
BENCHMARK_CAPTURE(verify_bench, edit_score, edit, VerificationLevel::score)->Apply(lengths);
BENCHMARK_CAPTURE(verify_bench, global_affine_optimal, global_affine, VerificationLevel::optimal)
    ->Apply(lengths);
BENCHMARK_CAPTURE(verify_bench, global_affine_score, global_affine, VerificationLevel::score)
    ->Apply(lengths);
BENCHMARK_CAPTURE(verify_bench, local_linear_optimal, local_linear, VerificationLevel::optimal)
    ->Apply(lengths);
BENCHMARK_CAPTURE(verify_bench, local_linear_score, local_linear, VerificationLevel::score)
    ->Apply(lengths);

}  // namespace

// Each record benchmark runs in four forms: alignment or score scope, crossed with a new or reused
// record and with the canonical or run writer.
BENCHMARK_CAPTURE(record_json_bench, alignment_new_record, alignment, false);
BENCHMARK_CAPTURE(record_json_bench, alignment_reused_record, alignment, true);
BENCHMARK_CAPTURE(record_json_bench, score_new_record, score, false);
BENCHMARK_CAPTURE(record_json_bench, score_reused_record, score, true);
BENCHMARK_CAPTURE(record_writer_bench, alignment_canonical, alignment, false);
BENCHMARK_CAPTURE(record_writer_bench, alignment_run_writer, alignment, true);
BENCHMARK_CAPTURE(record_writer_bench, score_canonical, score, false);
BENCHMARK_CAPTURE(record_writer_bench, score_run_writer, score, true);

// The CIGAR writer runs with the library's default settings.
BENCHMARK(cigar_json_bench);

BENCHMARK_MAIN();
