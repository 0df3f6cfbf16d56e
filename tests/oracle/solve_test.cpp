/*
 * Tests three ways of solving: solve builds a fresh AlignmentRecord from a SolveRequest,
 * solve_into refills a caller's record using a shared KernelScratch, and SolveRun takes its
 * settings once and then solves pair after pair. The tests pin the order of the policy checks and
 * their exact messages. They also pin which backend each mode and scope resolves to, and which
 * verification level and checks a record gets. Reused records and prepared runs must match fresh
 * solves field for field, and a failure in between must leave nothing behind. A final randomized
 * sweep compares the default-option objective of each problem from every_mode with a reference
 * objective and re-verifies the record.
 */
#include "rux_dp/oracle/solve.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/traceback.hpp"
#include "rux_dp/oracle/verify.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "oracle/oracle_fixtures.hpp"

namespace rux_dp {
namespace {

using namespace oracle_test;

// The linear and the affine range cases share this expected text, so the message does not say
// which scoring value was too large.
constexpr std::string_view out_of_range =
    "alignment scores of this pair could exceed the exact 32-bit kernel range; use smaller "
    "scoring values";

// One rejected request and the exact error text that both solve and a SolveRun must return for it.
struct FailureCase {
    std::string name;
    // A factory rather than a stored request, so each case can build an untouched request twice:
    // once for solve and once for a SolveRun.
    std::function<SolveRequest()> request;
    std::string message;
};

// Builds a default pair request and then overrides scope and backend. The short default pair is
// enough because these failures come from policy, not from sequence content.
SolveRequest with_backend(ProblemSpec problem, SolveScope scope, std::string backend,
                          std::string query = "ACGT", std::string target = "AGT") {
    SolveRequest r = request_for(std::move(problem), std::move(query), std::move(target));
    r.scope = scope;
    r.backend = std::move(backend);
    return r;
}

// A global-linear problem over a custom substitution matrix with gap -1. The alphabet and score
// rows go in unchecked, so each matrix-shape and alphabet rule can be triggered on its own.
ProblemSpec matrix_problem(std::vector<std::string> alphabet,
                           std::vector<std::vector<std::int32_t>> scores) {
    return ProblemSpec{
        .mode = AlignmentMode::global_linear,
        .scoring = LinearScoring{.substitution = MatrixScheme{.name = "custom",
                                                              .alphabet = std::move(alphabet),
                                                              .scores = std::move(scores),
                                                              .source_sha256 = std::nullopt},
                                 .gap = -1}};
}

TEST(Solve, PolicyFailuresInCheckOrder) {
    const auto alignment = SolveScope::alignment;
    const auto score = SolveScope::score;
    // The cases marked "before" fix the order of checks: scoring/mode compatibility first, then
    // the matrix structure and the sequences against the matrix, then the backend. The expected
    // messages list the backends accepted for each mode and scope; in score scope only auto is
    // accepted.
    const std::vector<FailureCase> cases = {
        {"edit-distance rejects rux",
         [&] { return with_backend(edit_problem(), alignment, "rux"); },
         "backend 'rux' is not supported for edit-distance with scope Alignment; choose auto, "
         "adaptive-banded"},
        {"score scope allows only auto",
         [&] { return with_backend(affine_problem(), score, "banded-affine"); },
         "backend 'banded-affine' is not supported for global-affine with scope Score; choose "
         "auto"},
        {"score scope edit-distance",
         [&] { return with_backend(edit_problem(), score, "adaptive-banded"); },
         "backend 'adaptive-banded' is not supported for edit-distance with scope Score; choose "
         "auto"},
        {"backends are case-sensitive",
         [&] {
             // Backend names match exactly, so "Auto" is rejected even though "auto" is accepted.
             return with_backend(linear_problem(AlignmentMode::global_linear), alignment, "Auto");
         },
         "backend 'Auto' is not supported for global-linear with scope Alignment; choose auto, "
         "rux"},
        {"local-linear has no banded backend",
         [&] {
             return with_backend(linear_problem(AlignmentMode::local_linear), alignment,
                                 "banded-affine");
         },
         "backend 'banded-affine' is not supported for local-linear with scope Alignment; choose "
         "auto, rux"},
        {"semiglobal-linear",
         [&] {
             return with_backend(linear_problem(AlignmentMode::semiglobal_linear), alignment,
                                 "adaptive-banded");
         },
         "backend 'adaptive-banded' is not supported for semiglobal-linear with scope Alignment; "
         "choose auto, rux"},
        {"producer names are not requests",
         [&] { return with_backend(affine_problem(), alignment, "rux-linear"); },
         "backend 'rux-linear' is not supported for global-affine with scope Alignment; choose "
         "auto, rux, banded-affine"},
        {"affine scoring in a linear mode",
         [&] {
             // Starts from a valid affine request and switches only the mode, so the error can
             // only come from the scoring/mode compatibility check.
             SolveRequest r = request_for(affine_problem(), "AC", "AC");
             r.problem.mode = AlignmentMode::global_linear;
             return r;
         },
         "scoring model 'affine' is incompatible with mode global-linear"},
        {"linear scoring for edit distance",
         [&] {
             // The linear scoring stays while the mode becomes edit distance, so the message names
             // the model 'linear'.
             SolveRequest r = request_for(linear_problem(AlignmentMode::local_linear), "AC", "AC");
             r.problem.mode = AlignmentMode::edit_distance;
             return r;
         },
         "scoring model 'linear' is incompatible with mode edit-distance"},
        {"edit scoring for global-affine",
         [&] {
             SolveRequest r = request_for(edit_problem(), "AC", "AC");
             r.problem.mode = AlignmentMode::global_affine;
             return r;
         },
         "scoring model 'edit-distance' is incompatible with mode global-affine"},
        {"query symbol outside BLOSUM62",
         [&] { return request_for(blosum_problem(AlignmentMode::global_linear), "ACJ", "ACW"); },
         "query: substitution matrix 'BLOSUM62' does not contain symbol 'J'"},
        {"target symbol outside BLOSUM62 shown as ?",
         [&] { return request_for(blosum_problem(AlignmentMode::local_linear), "ACW", "A C"); },
         "target: substitution matrix 'BLOSUM62' does not contain symbol '?'"},
        {"query checked before target",
         [&] { return request_for(blosum_problem(AlignmentMode::local_linear), "O", "U"); },
         "query: substitution matrix 'BLOSUM62' does not contain symbol 'O'"},
        {"compatibility before sequences before backend",
         [&] {
             // Every later check would also fail here: "J" is outside BLOSUM62 and "nope" is no
             // backend. The compatibility message therefore shows that compatibility is checked
             // first.
             SolveRequest r = with_backend(blosum_problem(AlignmentMode::global_linear), alignment,
                                           "nope", "J", "J");
             r.problem.mode = AlignmentMode::global_affine;
             return r;
         },
         "scoring model 'linear' is incompatible with mode global-affine"},
        {"sequences before backend",
         [&] {
             // Both the query symbol and the backend are invalid, and the query error wins, so
             // sequences are checked before the backend.
             return with_backend(blosum_problem(AlignmentMode::global_linear), alignment, "nope",
                                 "J", "A");
         },
         "query: substitution matrix 'BLOSUM62' does not contain symbol 'J'"},
        {"matrix symbol of two letters",
         [&] {
             // "CG" has two characters and is rejected, even though the 2x2 score rows are well
             // formed.
             SolveRequest r = request_for(matrix_problem({"A", "CG"}, {{1, 0}, {0, 1}}), "A", "A");
             return r;
         },
         "matrix alphabet symbol 'CG' must be one ASCII character"},
        {"non-ASCII matrix symbol",
         [&] { return request_for(matrix_problem({"\xc3\xa9"}, {{1}}), "A", "A"); },
         "matrix alphabet symbol '\xc3\xa9' must be one ASCII character"},
        {"duplicate matrix symbol after upper-casing",
         [&] {
             // "a" and "A" collide once symbols are upper-cased, and the duplicate is reported in
             // its upper-case form.
             return request_for(matrix_problem({"A", "a"}, {{1, 0}, {0, 1}}), "A", "A");
         },
         "duplicate substitution matrix symbol 'A'"},
        {"matrix with a row too many",
         [&] {
             // Three rows for two symbols fail the row-count check, even though each row has two
             // entries.
             return request_for(matrix_problem({"A", "C"}, {{1, 0}, {0, 1}, {0, 0}}), "A", "A");
         },
         "substitution matrix must have one row per alphabet symbol"},
        {"matrix not square",
         [&] {
             // The row count matches, but the first row has three entries, so the square check
             // fails.
             return request_for(matrix_problem({"A", "C"}, {{1, 0, 0}, {0, 1}}), "A", "A");
         },
         "substitution matrix must be square"},
        {"banded-affine outside its band",
         [&] {
             // For a global alignment of a ten-symbol query against a two-symbol target, the end
             // cell lies eight diagonals from the start, beyond band 3. banded-affine then returns
             // an error rather than a result.
             SolveRequest r =
                 with_backend(affine_problem(), alignment, "banded-affine", "ACGTACGTAC", "AC");
             r.band = 3;
             return r;
         },
         "banded-affine did not find an optimum inside band 3; use --backend auto or increase "
         "--band"},
        {"scores beyond the exact kernel range",
         [&] {
             // Even a one-symbol pair is rejected, so the range check bounds what the scores could
             // reach, not the score actually found.
             return request_for(linear_problem(AlignmentMode::global_linear, 1 << 27), "A", "A");
         },
         std::string(out_of_range)},
        {"affine range counts open and extend",
         [&] { return request_for(affine_problem(-(1 << 26), -(1 << 26)), "AC", "AC"); },
         std::string(out_of_range)},
    };
    // One scratch and one record serve every case, so each failing solve_into also runs against
    // buffers left over from earlier failures.
    KernelScratch scratch;
    AlignmentRecord reused;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<AlignmentRecord> record = solve(c.request());
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), c.message);
        // A run prepared once from the settings fails each pair with the same message, in the
        // same order of checks.
        const SolveRun run(c.request());
        // Two pairs per run show that a failure leaves the run as it was: the second call hits the
        // same check and gives the same message.
        for (int pair = 0; pair < 2; ++pair) {
            const Result<void> solved = run.solve_into(scratch, reused);
            ASSERT_FALSE(solved.has_value());
            EXPECT_EQ(solved.error(), c.message);
        }
    }
}

TEST(Solve, LowerCaseProteinIsAcceptedByBlosum62) {
    // The lower-case query "acw" is accepted and verified against BLOSUM62, so sequence symbols
    // are looked up without regard to case.
    const auto record =
        solve(request_for(blosum_problem(AlignmentMode::global_linear), "acw", "ACW"));
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(record->alignment.objective, (Objective{.kind = ObjectiveKind::score, .value = 24}));
    EXPECT_EQ(record->verification.status, VerificationStatus::verified);
}

// An empty pair in score scope: myers reports distance 0 with no trace and only the
// objective_computed check at structure level. There is no reference backend or integrity, since
// neither was asked for.
TEST(Solve, EmptyEditDistanceInScopeScore) {
    SolveRequest r = request_for(edit_problem(), "", "");
    r.scope = SolveScope::score;
    const auto record = solve(r);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(record->alignment.objective,
              (Objective{.kind = ObjectiveKind::distance, .value = 0}));
    EXPECT_FALSE(record->alignment.trace.has_value());
    EXPECT_EQ(record->producer.backend, "myers");
    EXPECT_EQ(record->verification.checks,
              (std::vector<CheckResult>{
                  {.name = "objective_computed", .passed = true, .detail = std::nullopt}}));
    EXPECT_EQ(record->verification.level, VerificationLevel::structure);
    EXPECT_EQ(record->verification.status, VerificationStatus::verified);
    EXPECT_FALSE(record->verification.reference_backend.has_value());
    EXPECT_FALSE(record->verification.reason.has_value());
    ASSERT_TRUE(record->metrics.has_value());
    // Work cells count (m+1)(n+1) cells; here (0+1)(0+1) = 1.
    EXPECT_EQ(record->metrics->work_cells, 1u);
    EXPECT_FALSE(record->integrity.has_value());
}

TEST(Solve, RecordCarriesIdentityProblemAndProducer) {
    SolveRequest r = request_for(linear_problem(AlignmentMode::global_linear), "abc", "");
    // The problem is set again explicitly, and the record must echo exactly this problem.
    r.problem = linear_problem(AlignmentMode::global_linear);
    r.pair_index = 7;
    r.query_id = "read/1";
    r.target_id = "ref";
    const auto record = solve(r);
    ASSERT_TRUE(record.has_value()) << record.error();
    // Schema, record type and producer strings are fixed literals that every record carries.
    EXPECT_EQ(record->schema_version, "rux-align.v2");
    EXPECT_EQ(record->record_type, "alignment");
    EXPECT_EQ(record->producer.name, "rux-align");
    EXPECT_EQ(record->producer.version, "0.2.0-alpha.2");
    EXPECT_EQ(record->producer.backend, "rux");
    EXPECT_EQ(
        record->pair,
        (PairIdentity{
            .index = 7,
            .query = {.id = "read/1",
                      .length = 3,
                      .sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            .target = {.id = "ref",
                       .length = 0,
                       .sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b78"
                                 "52b855"}}));
    EXPECT_EQ(record->pair, pair_identity(7, "read/1", "ref", "abc", ""));
    EXPECT_EQ(record->problem, linear_problem(AlignmentMode::global_linear));
    // In a global alignment, three query symbols against an empty target can only be gapped, so -6
    // is the cost of three gap columns.
    EXPECT_EQ(record->alignment.objective.value, -6);
    ASSERT_TRUE(record->metrics.has_value());
    // (3+1)(0+1) = 4 cells.
    EXPECT_EQ(record->metrics->work_cells, 4u);
    // Only a non-negative time is checked, since elapsed time varies between runs.
    EXPECT_GE(record->metrics->elapsed_ms, 0.0);
}

// The expected verification outcome for one problem under one scope and cross-check setting.
struct LevelCase {
    ProblemSpec problem;
    SolveScope scope;
    bool cross_check;
    VerificationLevel level;
    // Check names in the order the report lists them.
    std::vector<std::string> checks;
    bool has_trace;
};

TEST(Solve, LevelsAndChecksByScopeAndCrossCheck) {
    const auto alignment = SolveScope::alignment;
    const auto score = SolveScope::score;
    const auto linear = linear_problem(AlignmentMode::semiglobal_linear);
    // Alignment scope rescores the traced path (level score), while score scope rescores the
    // backend's result (level structure). Edit distance in score scope records objective_computed
    // instead. A cross-check appends reference_optimum and raises the level to optimal.
    const std::vector<LevelCase> cases = {
        {linear, alignment, false, VerificationLevel::score, {"path_rescore"}, true},
        {linear,
         alignment,
         true,
         VerificationLevel::optimal,
         {"path_rescore", "reference_optimum"},
         true},
        {linear, score, false, VerificationLevel::structure, {"backend_result_rescore"}, false},
        {linear,
         score,
         true,
         VerificationLevel::optimal,
         {"backend_result_rescore", "reference_optimum"},
         false},
        {affine_problem(),
         score,
         false,
         VerificationLevel::structure,
         {"backend_result_rescore"},
         false},
        {edit_problem(),
         score,
         true,
         VerificationLevel::optimal,
         {"objective_computed", "reference_optimum"},
         false},
        {edit_problem(), alignment, false, VerificationLevel::score, {"path_rescore"}, true},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.problem.mode)) + " scope "
                     + std::string(scope_message_name(c.scope)) + " cross-check "
                     + std::to_string(c.cross_check));
        SolveRequest r = request_for(c.problem, "ACGTTGCA", "ACGTGCA");
        r.scope = c.scope;
        r.cross_check = c.cross_check;
        const auto record = solve(r);
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(record->verification.level, c.level);
        EXPECT_EQ(check_names(record->verification.checks), c.checks);
        EXPECT_TRUE(failed_names(record->verification.checks).empty());
        EXPECT_EQ(record->verification.status, VerificationStatus::verified);
        // Cross-checked records name their reference backend; others leave it unset.
        EXPECT_EQ(record->verification.reference_backend,
                  c.cross_check ? std::optional<std::string>("baseline-rolling-v1") : std::nullopt);
        EXPECT_EQ(record->alignment.trace.has_value(), c.has_trace);
    }
}

// A record reused from pair to pair must hold nothing of an earlier pair: each request solved
// into one record, after requests that fill other members (cross-check, integrity, operations,
// the reverse strand, long ids, a failure), gives the record a fresh solve gives.
TEST(Solve, IntoAReusedRecordMatchesAFreshSolve) {
    std::vector<SolveRequest> requests;
    // Each request gets its position in the list as its pair index, so every record differs at
    // least in index and ids.
    const auto add = [&](ProblemSpec problem, SolveScope scope, bool cross_check, bool integrity,
                         bool operations, bool both_strands, std::string query,
                         std::string target) {
        SolveRequest r = request_for(std::move(problem), std::move(query), std::move(target));
        r.scope = scope;
        r.cross_check = cross_check;
        r.integrity = integrity;
        r.operations = operations;
        r.both_strands = both_strands;
        r.pair_index = requests.size();
        // Query ids grow by seven characters per request and target ids alternate short and long,
        // so reuse moves id lengths both up and down.
        r.query_id = std::string(1 + requests.size() * 7, 'q');
        r.target_id = requests.size() % 2 == 0 ? "t" : "a-target-id-longer-than-inline-text";
        requests.push_back(std::move(r));
    };
    const auto alignment = SolveScope::alignment;
    const auto score = SolveScope::score;
    // Fills everything a record can carry at once: cross-check, integrity and operations on a
    // traced edit alignment.
    add(edit_problem(), alignment, true, true, true, false, "ACGTTGCA", "ACGTGCA");
    add(edit_problem(), score, false, false, false, false, "ACGT", "AGT");
    add(linear_problem(AlignmentMode::local_linear), alignment, true, false, false, true,
        "TTTTGGGG", "CCCCAAAA");
    add(affine_problem(), score, true, true, false, false, "ACGTACGT", "ACGACGT");
    add(edit_problem(), alignment, false, false, false, true, "AACCGGTTAC", "GTAACCGGTT");
    // An empty query with operations, so a record that held a long trace must shrink to a short
    // one.
    add(linear_problem(AlignmentMode::global_linear), alignment, false, false, true, false, "",
        "ACG");
    add(edit_problem(), alignment, false, false, false, false, "A", "A");
    // Fails early (the backend), and late: the forward strand solved, the reverse complement
    // outside the matrix.
    SolveRequest rejected = requests.front();
    // The first request with backend rux, which edit distance rejects in alignment scope (see the
    // policy cases), fails before any solving.
    rejected.backend = "rux";
    // "AC" fits the A/C matrix, but its reverse complement "GT" does not, so with both strands the
    // failure comes only after the forward strand is solved.
    SolveRequest late = request_for(matrix_problem({"A", "C"}, {{1, -1}, {-1, 1}}), "AC", "AC");
    late.both_strands = true;
    // Confirms that the late request does fail before it is used as a failing step.
    ASSERT_FALSE(solve(late).has_value());

    // Elapsed time differs from run to run, so it is zeroed before records are compared.
    const auto without_time = [](AlignmentRecord record) {
        if (record.metrics)
            record.metrics->elapsed_ms = 0;
        return record;
    };
    // Solving in both orders makes each request follow different predecessors into the same
    // record.
    for (const bool backwards : {false, true}) {
        AlignmentRecord reused;
        KernelScratch scratch;
        for (std::size_t k = 0; k < requests.size(); ++k) {
            const SolveRequest& r = requests[backwards ? requests.size() - 1 - k : k];
            SCOPED_TRACE(r.pair_index);
            const auto fresh = solve(r);
            ASSERT_TRUE(fresh.has_value()) << fresh.error();
            // solve_into refills reused in place; apart from time it must equal the fresh record
            // in every field.
            const auto solved = solve_into(r, scratch, reused);
            ASSERT_TRUE(solved.has_value()) << solved.error();
            EXPECT_EQ(without_time(reused), without_time(*fresh));
            // A failing solve_into follows each success, alternating the early and the late
            // failure. The next success must still match a fresh solve, so nothing a failure
            // writes leaks into later records.
            EXPECT_FALSE(solve_into(k % 2 == 0 ? rejected : late, scratch, reused).has_value());
        }
    }

    // A prepared run solves pair after pair of its settings into one record: prepared with
    // another pair (empty ids and sequences), each pair then swapped in gives a fresh solve's
    // record; the failing requests fail the same way. Ids given beside the run are the record's,
    // whatever stale ids the run holds.
    AlignmentRecord reused;
    KernelScratch scratch;
    for (const SolveRequest& r : requests) {
        SCOPED_TRACE(r.pair_index);
        // The run is prepared with the index, ids and sequences blanked, so all pair data must
        // come from what is set afterwards.
        SolveRequest settings = r;
        settings.pair_index = 0;
        settings.query_id.clear();
        settings.target_id.clear();
        settings.query.clear();
        settings.target.clear();
        SolveRun run(std::move(settings));
        // Repeats 0 and 1 set ids through the run's accessors. Repeats 2 and 3 put stale ids there
        // and pass the real ids to solve_into, which must take precedence. Each variant runs twice
        // to show a second solve on the same run also matches.
        for (int repeat = 0; repeat < 4; ++repeat) {
            const bool ids_beside = repeat >= 2;
            run.set_pair_index(r.pair_index);
            run.query_id() = ids_beside ? "stale query id" : r.query_id;
            run.target_id() = ids_beside ? "stale-target" : r.target_id;
            run.query() = r.query;
            run.target() = r.target;
            const auto solved = ids_beside
                                    ? run.solve_into(scratch, reused, r.query_id, r.target_id)
                                    : run.solve_into(scratch, reused);
            ASSERT_TRUE(solved.has_value()) << solved.error();
            EXPECT_EQ(without_time(reused), without_time(*solve(r)));
        }
    }
    // A prepared run must fail with exactly the error a plain solve gives, for both the early and
    // the late failure.
    for (const SolveRequest* failing : {&rejected, &late}) {
        SolveRun run(*failing);
        const auto solved = run.solve_into(scratch, reused);
        ASSERT_FALSE(solved.has_value());
        EXPECT_EQ(solved.error(), solve(*failing).error());
    }
}

// A requested backend and the backend name the record's producer must report.
struct BackendCase {
    ProblemSpec problem;
    SolveScope scope;
    std::string requested;
    std::string produced;
};

TEST(Solve, ProducerBackends) {
    const auto alignment = SolveScope::alignment;
    const auto score = SolveScope::score;
    // auto resolves to myers for edit-distance scores, adaptive-banded for edit alignments, rux
    // for linear modes and banded-affine for affine. An explicitly requested backend is reported
    // under its own name.
    const std::vector<BackendCase> cases = {
        {edit_problem(), score, "auto", "myers"},
        {edit_problem(), alignment, "auto", "adaptive-banded"},
        {edit_problem(), alignment, "adaptive-banded", "adaptive-banded"},
        {linear_problem(AlignmentMode::global_linear), alignment, "auto", "rux"},
        {linear_problem(AlignmentMode::local_linear), alignment, "rux", "rux"},
        {linear_problem(AlignmentMode::semiglobal_linear), score, "auto", "rux"},
        {affine_problem(), alignment, "auto", "banded-affine"},
        {affine_problem(), score, "auto", "banded-affine"},
        {affine_problem(), alignment, "rux", "rux"},
        {affine_problem(), alignment, "banded-affine", "banded-affine"},
    };
    for (const BackendCase& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.problem.mode)) + " " + c.requested);
        SolveRequest r = request_for(c.problem, "ACGTACGGTACCA", "ACGTACGTACCA");
        r.scope = c.scope;
        r.backend = c.requested;
        const auto record = solve(r);
        ASSERT_TRUE(record.has_value()) << record.error();
        EXPECT_EQ(record->producer.backend, c.produced);
    }
}

TEST(Solve, OperationsOnlyWhenAsked) {
    for (const bool operations : {false, true}) {
        // Affine alignment always has a trace, so only the presence of the operations list should
        // depend on the flag.
        SolveRequest r = request_for(affine_problem(), "ACGTTACGA", "ACTTACCGAT");
        r.operations = operations;
        const auto record = solve(r);
        ASSERT_TRUE(record.has_value()) << record.error();
        ASSERT_TRUE(record->alignment.trace.has_value());
        const TraceRecord& trace = *record->alignment.trace;
        ASSERT_EQ(trace.operations.has_value(), operations);
        if (!operations)
            continue;
        // Counts alignment columns as the sum of CIGAR run lengths; the operations list must have
        // one entry per column.
        std::uint64_t columns = 0;
        for (const CigarRun& run : trace.cigar.runs())
            columns += run.length;
        EXPECT_EQ(trace.operations->size(), columns);
    }
}

TEST(Solve, IntegrityFingerprintMatchesTheRecord) {
    SolveRequest r = request_for(linear_problem(AlignmentMode::local_linear), "TTACGT", "ACGTAA");
    r.integrity = true;
    // Cross-check is on as well, so the fingerprint covers a record that also carries reference
    // fields.
    r.cross_check = true;
    const auto record = solve(r);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->integrity.has_value());
    // Recomputing the fingerprint from the finished record gives the stored one, and
    // verify_integrity accepts it.
    EXPECT_EQ(record->integrity, integrity_for(*record).value());
    EXPECT_EQ(verify_integrity(*record), Result<bool>(true));
}

TEST(Solve, BlockSizeZeroIsAnInvariantViolation) {
    SolveRequest r = request_for(linear_problem(AlignmentMode::global_linear), "ACGT", "ACGT");
    r.block_size = 0;
    // A zero block size throws InvariantViolation rather than returning an error result; if solve
    // returns normally, the test fails.
    try {
        (void)solve(r);
        ADD_FAILURE() << "expected an invariant violation";
    } catch (const InvariantViolation& e) {
        EXPECT_STREQ(e.what(), "block size must be positive");
    }
}

TEST(Solve, WorkCellsSaturate) {
    // (2^32+1)(2^32+1) exceeds 2^64-1, so the cell count saturates at the maximum instead of
    // wrapping.
    EXPECT_EQ(work_cells(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(work_cells(0, 0), 1u);
    // (9+1)(10+1) = 110 cells.
    EXPECT_EQ(work_cells(9, 10), 110u);
}

// The bar: with default options every mode yields the exact optimum, and its record verifies.
TEST(Solve, DefaultOptionsGiveTheExactOptimum) {
    // A fixed seed gives the same random pairs on every run, so a failure can be replayed from the
    // traced round and pair.
    std::mt19937_64 rng(20261211);
    for (const ProblemSpec& problem : every_mode()) {
        for (int round = 0; round < 60; ++round) {
            // In each mode, 56 rounds use pairs of up to 60 symbols and the last four use pairs of
            // up to 400.
            const std::size_t max_length = round < 56 ? 60 : 400;
            const auto [query, target] = random_pair(rng, max_length);
            SCOPED_TRACE(std::string(mode_name(problem.mode)) + " round " + std::to_string(round)
                         + " " + pair_text(query, target));
            const auto record = solve(request_for(problem, query, target));
            ASSERT_TRUE(record.has_value()) << record.error();
            // The reference objective is computed separately from solve, so a wrong optimum from
            // any backend shows up here.
            const auto reference = reference_objective(problem, query, target);
            ASSERT_TRUE(reference.has_value()) << reference.error();
            EXPECT_EQ(record->alignment.objective, *reference);
            EXPECT_EQ(record->verification.status, VerificationStatus::verified);
            // Independent re-verification from the record and the raw sequences must also pass,
            // not only the status solve set itself.
            const VerificationReport report = verify_record(*record, query, target);
            EXPECT_EQ(report.verification.status, VerificationStatus::verified)
                << testing::PrintToString(failed_names(report.verification.checks));
        }
    }
}

}  // namespace
}  // namespace rux_dp
