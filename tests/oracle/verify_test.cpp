/*
 * Exercises the record verifier: records are produced by `solve` or built by hand, optionally
 * tampered with, and checked by `verify_record` or `verify` against the source sequences. Each
 * test then inspects the resulting `VerificationReport`: the ordered list of check names, which
 * checks failed and with what detail text, the overall status and reason, the reference backend,
 * the reference window and the work-cell metric. Small helpers build hand records, look up checks
 * by name and join expected name lists. Fixtures from `oracle_fixtures.hpp` supply problems,
 * requests, random pairs and the name-extraction helpers.
 */
#include "rux_dp/oracle/verify.hpp"
#include "rux_dp/alignment/reverse_complement.hpp"

#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/solve.hpp"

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

// Every expected check list begins with these eight names in this order; the vectors are compared
// whole with `EXPECT_EQ`, so both order and count matter.
const std::vector<std::string> identity_checks = {
    "schema_version", "record_type",   "problem_semantics", "objective_kind",
    "query_length",   "target_length", "query_sha256",      "target_sha256"};

// `head` is taken by value, so the caller's vector is copied, the tail is appended to the copy,
// and the copy is returned. Callers use it as the identity checks followed by the mode- and
// flag-specific checks.
std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

/// A record built by hand: the pair's identity, the given alignment, no metrics.
AlignmentRecord hand_record(ProblemSpec problem, std::string_view query, std::string_view target,
                            std::string_view cigar, AlignmentSpan query_span,
                            AlignmentSpan target_span, Objective objective) {
    // The identity comes from `pair_identity` over the same strings the tests later verify
    // against, which is why identity checks pass for hand records. `integrity` is left empty, so
    // no `integrity_fingerprint` check appears. The CIGAR string must parse, since `.value()` is
    // taken directly.
    return AlignmentRecord{
        .schema_version = "rux-align.v2",
        .record_type = "alignment",
        .producer = Producer::rux_align("hand"),
        .pair = pair_identity(0, "q", "t", query, target),
        .problem = std::move(problem),
        .alignment = AlignmentResult{.objective = objective,
                                     .trace = TraceRecord{.query_span = query_span,
                                                          .target_span = target_span,
                                                          .cigar = Cigar::parse(cigar).value(),
                                                          .operations = std::nullopt},
                                     .strand = std::nullopt},
        .verification = VerificationSummary{},
        .metrics = std::nullopt,
        .integrity = std::nullopt,
    };
}

// Always builds a Score-kind objective. The edit-distance cases pass it on purpose to provoke an
// `objective_kind` failure.
Objective score(std::int64_t v) {
    return Objective{.kind = ObjectiveKind::score, .value = v};
}

// Linear scan that returns the first check with the given name, or `nullptr` when none ran.
// Callers that dereference the result without an `ASSERT_NE` rely on the test's own expectation
// that the check exists.
const CheckResult* find_check(const VerificationReport& report, std::string_view name) {
    for (const CheckResult& check : report.verification.checks) {
        if (check.name == name)
            return &check;
    }
    return nullptr;
}

// Uses `EXPECT` rather than `ASSERT` so the surrounding loop keeps running. On a solve error it
// returns a default record, which the later expectations then fail against.
AlignmentRecord solved(SolveRequest request) {
    auto record = solve(std::move(request));
    EXPECT_TRUE(record.has_value()) << record.error();
    return record ? *record : AlignmentRecord{};
}

// A passed check drops its detail even when one is supplied, while a failed check without a detail
// gets an empty string rather than `nullopt`.
TEST(AddCheck, DetailOnlyWhenFailed) {
    std::vector<CheckResult> checks;
    add_check(checks, "a", true, "ignored");
    add_check(checks, "b", false, "why");
    add_check(checks, "c", false);
    EXPECT_EQ(checks,
              (std::vector<CheckResult>{{.name = "a", .passed = true, .detail = std::nullopt},
                                        {.name = "b", .passed = false, .detail = "why"},
                                        {.name = "c", .passed = false, .detail = ""}}));
}

// `verify_record` without a level argument runs at level optimal, as the status, the backend and
// the trailing `reference_optimum` check show.
TEST(Verify, ReportCopiesTheRecord) {
    SolveRequest r = request_for(linear_problem(AlignmentMode::global_linear), "ACGTT", "ACTT");
    r.operations = true;
    r.pair_index = 3;
    const AlignmentRecord record = solved(r);
    const VerificationReport report = verify_record(record, "ACGTT", "ACTT");
    EXPECT_EQ(report.schema_version, "rux-align.v2");
    EXPECT_EQ(report.record_type, "verification");
    EXPECT_EQ(report.pair, record.pair);
    EXPECT_EQ(report.problem, record.problem);
    EXPECT_EQ(report.submitted, record.alignment);
    // Work cells are `(query length + 1) * (target length + 1)`: for ACGTT against ACTT that is 6
    // * 5 = 30.
    EXPECT_EQ(report.metrics.work_cells, 30u);
    EXPECT_EQ(report.verification.level, VerificationLevel::optimal);
    EXPECT_EQ(report.verification.status, VerificationStatus::verified);
    EXPECT_EQ(report.verification.reference_backend, "baseline-rolling-v1");
    EXPECT_FALSE(report.verification.reason.has_value());
    // Because `operations` was requested, `operations_match_cigar` sits between the span checks
    // and the objective checks.
    EXPECT_EQ(check_names(report.verification.checks),
              joined(identity_checks,
                     {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
                      "target_cigar_consumption", "global_query_span", "global_target_span",
                      "operations_match_cigar", "realized_objective", "reference_optimum"}));
}

// One row of the check-list table. `operations` and `integrity` are copied onto the solve request,
// and `level` is passed to `verify_record`.
struct ListCase {
    std::string name;
    ProblemSpec problem;
    std::string query, target;
    bool operations;
    bool integrity;
    VerificationLevel level;
    std::vector<std::string> tail;  // after the identity checks
};

// The rows show which checks each setting adds. A fingerprint adds `integrity_fingerprint` right
// after the identity checks, and operations add `operations_match_cigar`. `realized_objective`
// appears from level score upward and `reference_optimum` only at optimal. Global modes check both
// span coverages, semiglobal checks only the query's, and local checks neither.
TEST(Verify, CheckListsByModeLevelAndFlags) {
    using L = VerificationLevel;
    const std::vector<ListCase> cases = {
        {"global structure",
         linear_problem(AlignmentMode::global_linear),
         "ACGT",
         "AGT",
         false,
         false,
         L::structure,
         {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
          "target_cigar_consumption", "global_query_span", "global_target_span"}},
        {"edit score with operations",
         edit_problem(),
         "ACGT",
         "AGT",
         true,
         false,
         L::score,
         {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
          "target_cigar_consumption", "global_query_span", "global_target_span",
          "operations_match_cigar", "realized_objective"}},
        {"affine optimal fingerprinted",
         affine_problem(),
         "ACGT",
         "AGT",
         false,
         true,
         L::optimal,
         {"integrity_fingerprint", "query_span_bounds", "target_span_bounds",
          "query_cigar_consumption", "target_cigar_consumption", "global_query_span",
          "global_target_span", "realized_objective", "reference_optimum"}},
        {"semiglobal score",
         linear_problem(AlignmentMode::semiglobal_linear),
         "ACG",
         "TTACGTT",
         false,
         false,
         L::score,
         {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
          "target_cigar_consumption", "semiglobal_query_span", "realized_objective"}},
        {"local inside both sequences at structure",
         linear_problem(AlignmentMode::local_linear),
         "TTACGTT",
         "GGACGGG",
         false,
         false,
         L::structure,
         {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
          "target_cigar_consumption"}},
        {"local optimal",
         linear_problem(AlignmentMode::local_linear),
         "TTACGTT",
         "GGACGGG",
         true,
         false,
         L::optimal,
         {"query_span_bounds", "target_span_bounds", "query_cigar_consumption",
          "target_cigar_consumption", "operations_match_cigar", "realized_objective",
          "reference_optimum"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        SolveRequest r = request_for(c.problem, c.query, c.target);
        r.operations = c.operations;
        r.integrity = c.integrity;
        const AlignmentRecord record = solved(r);
        const VerificationReport report = verify_record(record, c.query, c.target, c.level);
        EXPECT_EQ(check_names(report.verification.checks), joined(identity_checks, c.tail));
        // Solved records are expected to pass every listed check in every row; only the list
        // itself varies.
        EXPECT_TRUE(failed_names(report.verification.checks).empty());
        EXPECT_EQ(report.verification.status, VerificationStatus::verified);
        EXPECT_EQ(report.verification.level, c.level);
        // A reference backend is named exactly when the level is optimal.
        EXPECT_EQ(report.verification.reference_backend.has_value(), c.level == L::optimal);
    }
}

// With scope score the solver emits no trace. Verification stops at `trace_present`: the identity
// checks and the optional fingerprint run first, and nothing after it runs.
TEST(Verify, RecordWithoutTrace) {
    for (const bool integrity : {false, true}) {
        SolveRequest r = request_for(affine_problem(), "ACGT", "AGT");
        r.scope = SolveScope::score;
        r.integrity = integrity;
        const VerificationReport report = verify_record(solved(r), "ACGT", "AGT");
        std::vector<std::string> expected = identity_checks;
        if (integrity)
            expected.push_back("integrity_fingerprint");
        expected.push_back("trace_present");
        EXPECT_EQ(check_names(report.verification.checks), expected);
        EXPECT_EQ(report.verification.checks.back(),
                  (CheckResult{.name = "trace_present",
                               .passed = false,
                               .detail = "verification requires a traceback"}));
        EXPECT_EQ(report.verification.status, VerificationStatus::invalid);
        // Even at the default optimal level no reference is attempted once the record is invalid.
        EXPECT_FALSE(report.verification.reference_backend.has_value());
    }
}

// `failed` is the full, ordered list of checks expected to fail. `first_detail`, when non-empty,
// is the detail expected on the first of them, and empty means the detail is not compared.
struct TamperCase {
    std::string name;
    std::function<void(AlignmentRecord&)> tamper;
    std::vector<std::string> failed;
    std::string first_detail;
};

// A solved record changed in one place fails the check that guards that place.
TEST(Verify, TamperedRecordsAreInvalid) {
    // The query has 14 bytes and the target 13. The "query length" case relies on 14, and the
    // "target span past the source" case relies on 13 by setting `end` to 14.
    const std::string query = "ACGTTACGGATCCA";
    const std::string target = "ACGTACGGTATCA";
    // Dereferences the trace unconditionally; the default solve scope used here produces one, as
    // the `ASSERT` on the first CIGAR run below shows.
    const auto trace_of = [](AlignmentRecord& r) -> TraceRecord& { return *r.alignment.trace; };
    // Swaps the first CIGAR run by rebuilding through `Cigar::make`, so the tampered record still
    // holds a well-formed CIGAR and only the run's meaning changes.
    const auto first_run = [&](AlignmentRecord& r, CigarRun run) {
        std::vector<CigarRun> runs = trace_of(r).cigar.runs();
        runs.front() = run;
        trace_of(r).cigar = Cigar::make(runs).value();
    };
    // Nearly every change also fails `integrity_fingerprint`, because the fingerprint covers the
    // changed field. Changing `record_type` fails only `record_type`, and turning the fingerprint
    // against itself fails only the fingerprint. The producer case shows the producer is part of
    // the fingerprinted fields.
    const std::vector<TamperCase> cases = {
        {"objective up by one",
         [](AlignmentRecord& r) { ++r.alignment.objective.value; },
         {"integrity_fingerprint", "realized_objective"},
         ""},
        {"objective down by one",
         [](AlignmentRecord& r) { --r.alignment.objective.value; },
         {"integrity_fingerprint", "realized_objective"},
         ""},
        {"objective kind",
         [](AlignmentRecord& r) { r.alignment.objective.kind = ObjectiveKind::distance; },
         {"objective_kind", "integrity_fingerprint", "realized_objective"},
         "mode global-affine requires objective kind Score"},
        {"match run turned into mismatch run",
         [&](AlignmentRecord& r) { first_run(r, CigarRun{.length = 3, .op = CigarOp::mismatch}); },
         {"integrity_fingerprint", "operations_match_cigar", "realized_objective"},
         ""},
        {"first run one longer",
         [&](AlignmentRecord& r) { first_run(r, CigarRun{.length = 4, .op = CigarOp::match}); },
         {"integrity_fingerprint", "query_cigar_consumption", "target_cigar_consumption"},
         ""},
        {"query digest in upper case",
         [](AlignmentRecord& r) {
             // The comparison is against the exact digest text, so upper-casing the same hex
             // digest counts as a mismatch.
             for (char& c : r.pair.query.sha256)
                 c = static_cast<char>(std::toupper(c));
         },
         {"query_sha256", "integrity_fingerprint"},
         "query digest does not match source"},
        {"target digest",
         [](AlignmentRecord& r) { r.pair.target.sha256 = sha256_hex("ACGT"); },
         {"target_sha256", "integrity_fingerprint"},
         "target digest does not match source"},
        {"query length",
         [](AlignmentRecord& r) { r.pair.query.length = 15; },
         {"query_length", "integrity_fingerprint"},
         "record has 15, source has 14"},
        {"query span starts at 1",
         [&](AlignmentRecord& r) { trace_of(r).query_span.start = 1; },
         {"integrity_fingerprint", "query_cigar_consumption", "global_query_span"},
         ""},
        {"target span past the source",
         [&](AlignmentRecord& r) { trace_of(r).target_span.end = 14; },
         {"integrity_fingerprint", "target_span_bounds", "target_cigar_consumption",
          "global_target_span"},
         ""},
        {"fingerprint digit",
         [](AlignmentRecord& r) {
             // Flips one hex character between '0' and other values; any character other than '0'
             // becomes '0' and '0' becomes '1', so the digest always changes.
             char& c = r.integrity->deterministic_fields_sha256[10];
             c = c == '0' ? '1' : '0';
         },
         {"integrity_fingerprint"},
         "deterministic record fields do not match the integrity fingerprint"},
        {"fingerprint version",
         [](AlignmentRecord& r) { r.integrity->version = "rux-align.integrity.v0"; },
         {"integrity_fingerprint"},
         "unsupported integrity fingerprint version 'rux-align.integrity.v0'"},
        {"producer counts through the fingerprint",
         [](AlignmentRecord& r) { r.producer.backend = "rux"; },
         {"integrity_fingerprint"},
         "deterministic record fields do not match the integrity fingerprint"},
        {"schema version",
         [](AlignmentRecord& r) { r.schema_version = "rux-align.v1"; },
         {"schema_version", "integrity_fingerprint"},
         "expected rux-align.v2, found rux-align.v1"},
        {"record type",
         [](AlignmentRecord& r) { r.record_type = "verification"; },
         {"record_type"},
         "expected alignment, found verification"},
    };
    // `operations`, `integrity` and `cross_check` are all on, so the tamper cases can reach the
    // operations and fingerprint checks.
    SolveRequest r = request_for(affine_problem(), query, target);
    r.operations = true;
    r.integrity = true;
    r.cross_check = true;
    const AlignmentRecord original = solved(r);
    // The "match run" and "first run one longer" cases depend on the first run being exactly 3
    // matches.
    ASSERT_EQ(original.alignment.trace->cigar.runs().front(),
              (CigarRun{.length = 3, .op = CigarOp::match}));
    // The untouched record must verify first, so each failure below is due to its single tamper.
    ASSERT_EQ(verify_record(original, query, target).verification.status,
              VerificationStatus::verified);
    for (const TamperCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case copies `original`, so tampers never accumulate.
        AlignmentRecord record = original;
        c.tamper(record);
        const VerificationReport report = verify_record(record, query, target);
        EXPECT_EQ(failed_names(report.verification.checks), c.failed);
        EXPECT_EQ(report.verification.status, VerificationStatus::invalid);
        // An invalid record never reaches the reference stage: no backend is named and no
        // `reference_optimum` check is present.
        EXPECT_FALSE(report.verification.reference_backend.has_value());
        EXPECT_EQ(find_check(report, "reference_optimum"), nullptr);
        if (!c.first_detail.empty()) {
            const CheckResult* first = find_check(report, c.failed.front());
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->detail, c.first_detail);
        }
    }
}

// The linear fixture's values can be traced from the expected texts. In "2=1I1=", three matches at
// 2 and one gap give 6 - 2 = 4, against a claim of 5. In "1=1X", 2 + (-3) = -1.
TEST(Verify, RealizedObjectiveDetails) {
    const ProblemSpec linear = linear_problem(AlignmentMode::global_linear);
    {
        // Off by one: the rescore names both values.
        const AlignmentRecord record =
            hand_record(linear, "ACGT", "ACT", "2=1I1=", {0, 4}, {0, 3}, score(5));
        const VerificationReport report = verify_record(record, "ACGT", "ACT");
        EXPECT_EQ(find_check(report, "realized_objective")->detail,
                  "trace realizes 4, record claims 5");
    }
    {
        // "=" over two different bytes; the operation list follows the CIGAR and still matches.
        AlignmentRecord record = hand_record(linear, "AC", "AG", "2=", {0, 2}, {0, 2}, score(4));
        // Both steps are labeled match, with the true source bases, so the operation list agrees
        // with the CIGAR and coordinates. Only the rescore notices that C and G differ under '='.
        record.alignment.trace->operations =
            std::vector<AlignmentStep>{{.op = AlignmentOpKind::match,
                                        .query_pos = 0,
                                        .target_pos = 0,
                                        .query_base = U'A',
                                        .target_base = U'A'},
                                       {.op = AlignmentOpKind::match,
                                        .query_pos = 1,
                                        .target_pos = 1,
                                        .query_base = U'C',
                                        .target_base = U'G'}};
        const VerificationReport report = verify_record(record, "AC", "AG");
        EXPECT_EQ(failed_names(report.verification.checks),
                  (std::vector<std::string>{"realized_objective"}));
        EXPECT_EQ(find_check(report, "realized_objective")->detail,
                  "CIGAR = disagrees with bases at query 1, target 1");
        ASSERT_NE(find_check(report, "operations_match_cigar"), nullptr);
        EXPECT_TRUE(find_check(report, "operations_match_cigar")->passed);
    }
    {
        // "X" over equal bytes.
        const AlignmentRecord record =
            hand_record(linear, "GA", "GA", "1=1X", {0, 2}, {0, 2}, score(-1));
        // A mismatch run over equal bases is rejected just as '=' over different bases is, and it
        // names the first offending position.
        EXPECT_EQ(find_check(verify_record(record, "GA", "GA"), "realized_objective")->detail,
                  "CIGAR X disagrees with bases at query 1, target 1");
    }
    {
        // Distance values that agree still fail on the kind.
        const AlignmentRecord record =
            hand_record(edit_problem(), "ACGT", "ACT", "2=1I1=", {0, 4}, {0, 3}, score(1));
        // The trace realizes distance 1 and the claim is 1, yet `realized_objective` fails as well
        // as `objective_kind`, because the claimed kind is Score.
        const VerificationReport report = verify_record(record, "ACGT", "ACT");
        EXPECT_EQ(failed_names(report.verification.checks),
                  (std::vector<std::string>{"objective_kind", "realized_objective"}));
        EXPECT_EQ(find_check(report, "objective_kind")->detail,
                  "mode edit-distance requires objective kind Distance");
        EXPECT_EQ(find_check(report, "realized_objective")->detail,
                  "trace realizes 1, record claims 1");
    }
    {
        // Operations that disagree with the CIGAR.
        SolveRequest r = request_for(affine_problem(), "ACGTA", "ACTA");
        r.operations = true;
        AlignmentRecord record = solved(r);
        // The last step aligns A with A; changing its target base to C makes only the operations
        // check fail, while CIGAR, spans and rescore stay valid.
        record.alignment.trace->operations->back().target_base = U'C';
        const VerificationReport report = verify_record(record, "ACGTA", "ACTA");
        EXPECT_EQ(failed_names(report.verification.checks),
                  (std::vector<std::string>{"operations_match_cigar"}));
        EXPECT_EQ(find_check(report, "operations_match_cigar")->detail,
                  "expanded operations disagree with CIGAR, coordinates, or sequence bases");
    }
}

// With the query span {1,4}, the query's first base is not consumed. The list ends at
// `global_target_span`, so failing a coverage check skips the rescore and the reference.
TEST(Verify, GlobalSpanFailureSkipsTheCostlyChecks) {
    const AlignmentRecord record = hand_record(linear_problem(AlignmentMode::global_linear), "ACGT",
                                               "CGT", "3=", {1, 4}, {0, 3}, score(6));
    const VerificationReport report = verify_record(record, "ACGT", "CGT");
    EXPECT_EQ(failed_names(report.verification.checks),
              (std::vector<std::string>{"global_query_span"}));
    EXPECT_EQ(find_check(report, "global_query_span")->detail,
              "global mode must consume the full query");
    EXPECT_EQ(report.verification.checks.back().name, "global_target_span");
    EXPECT_EQ(report.verification.status, VerificationStatus::invalid);
    // The same alignment is a valid local and semiglobal-breaking one.
    AlignmentRecord semiglobal = record;
    semiglobal.problem.mode = AlignmentMode::semiglobal_linear;
    const VerificationReport semi = verify_record(semiglobal, "ACGT", "CGT");
    EXPECT_EQ(failed_names(semi.verification.checks),
              (std::vector<std::string>{"semiglobal_query_span"}));
    EXPECT_EQ(find_check(semi, "semiglobal_query_span")->detail,
              "semi-global mode must consume the full query");
    AlignmentRecord local = record;
    local.problem.mode = AlignmentMode::local_linear;
    EXPECT_EQ(verify_record(local, "ACGT", "CGT").verification.status,
              VerificationStatus::verified);
}

// The query span {3,2} has start after end and reports coverage 0. The target span {0,5} runs past
// a 3-byte target and covers 5. "3=" consumes 3 from each, so all four structural checks fail.
// Local mode adds no coverage checks.
TEST(Verify, SpanAndConsumptionDetails) {
    const AlignmentRecord record = hand_record(linear_problem(AlignmentMode::local_linear), "ACGT",
                                               "CGT", "3=", {3, 2}, {0, 5}, score(6));
    const VerificationReport report = verify_record(record, "ACGT", "CGT");
    EXPECT_EQ(failed_names(report.verification.checks),
              (std::vector<std::string>{"query_span_bounds", "target_span_bounds",
                                        "query_cigar_consumption", "target_cigar_consumption"}));
    EXPECT_EQ(find_check(report, "query_span_bounds")->detail,
              "query span is outside source sequence");
    EXPECT_EQ(find_check(report, "target_span_bounds")->detail,
              "target span is outside source sequence");
    EXPECT_EQ(find_check(report, "query_cigar_consumption")->detail,
              "CIGAR consumes 3, span covers 0");
    EXPECT_EQ(find_check(report, "target_cigar_consumption")->detail,
              "CIGAR consumes 3, span covers 5");
}

// 10 by 10 bases need 11 * 11 = 121 cells. A limit of 100 makes the result inconclusive with that
// reason, a limit of 121 is enough because the bound is inclusive, and 0 lifts the limit.
TEST(Verify, CellLimitAtLevelOptimal) {
    const std::string query = "ACGTACGTAC";
    const std::string target = "ACGTTCGTAC";
    const AlignmentRecord record = solved(request_for(edit_problem(), query, target));
    const VerificationReport limited =
        verify_record(record, query, target, VerificationLevel::optimal, 100);
    EXPECT_EQ(limited.verification.status, VerificationStatus::inconclusive);
    EXPECT_EQ(limited.verification.reason,
              "exact optimality requires 121 cells, exceeding --max-cells 100");
    EXPECT_FALSE(limited.verification.reference_backend.has_value());
    EXPECT_EQ(find_check(limited, "reference_optimum"), nullptr);
    for (const std::uint64_t max_cells : {std::uint64_t{121}, std::uint64_t{0}}) {
        const VerificationReport report =
            verify_record(record, query, target, VerificationLevel::optimal, max_cells);
        EXPECT_EQ(report.verification.status, VerificationStatus::verified);
        EXPECT_EQ(report.verification.checks.back().name, "reference_optimum");
    }
    // Only level optimal looks at the limit.
    EXPECT_EQ(verify_record(record, query, target, VerificationLevel::score, 1).verification.status,
              VerificationStatus::verified);
}

// "4I4D" is a valid global trace realizing 8 gaps at -2, which is -16, so every structural and
// rescore check passes. Only the reference, which finds 4 matches at 2 = 8, rejects it.
TEST(Verify, SuboptimalRecordFailsTheReference) {
    const AlignmentRecord record = hand_record(linear_problem(AlignmentMode::global_linear), "ACGT",
                                               "ACGT", "4I4D", {0, 4}, {0, 4}, score(-16));
    const VerificationReport report = verify_record(record, "ACGT", "ACGT");
    EXPECT_EQ(failed_names(report.verification.checks),
              (std::vector<std::string>{"reference_optimum"}));
    EXPECT_EQ(report.verification.checks.back().detail, "record objective -16, exact reference 8");
    EXPECT_EQ(report.verification.status, VerificationStatus::invalid);
    EXPECT_EQ(report.verification.reference_backend, "baseline-rolling-v1");
    // Below level optimal the same record passes.
    EXPECT_EQ(verify_record(record, "ACGT", "ACGT", VerificationLevel::score).verification.status,
              VerificationStatus::verified);
}

// A reference that cannot be computed exactly is an "error" status, not a verdict.
TEST(Verify, ReferenceOutOfRangeIsAnError) {
    // The claim equals what the single "1=" realizes, so no check fails. The reference stage
    // refuses to run and reports an error status with a reason, while still naming the backend.
    const AlignmentRecord record =
        hand_record(linear_problem(AlignmentMode::global_linear, 1 << 27), "A", "A", "1=", {0, 1},
                    {0, 1}, score(1 << 27));
    const VerificationReport report = verify_record(record, "A", "A");
    EXPECT_TRUE(failed_names(report.verification.checks).empty());
    EXPECT_EQ(report.verification.status, VerificationStatus::error);
    EXPECT_EQ(report.verification.reason,
              "alignment scores of this pair could exceed the exact 32-bit kernel range; use "
              "smaller scoring values");
    EXPECT_EQ(report.verification.reference_backend, "baseline-rolling-v1");
}

// The rescore works in 64 bits: a penalty of INT32_MIN costs +2^31, not a wrapped score.
TEST(Verify, RescoreNegatesTheLargestPenaltyExactly) {
    const AlignmentRecord record = hand_record(
        linear_problem(AlignmentMode::global_linear, 0, std::numeric_limits<std::int32_t>::min()),
        "A", "C", "1X", {0, 1}, {0, 1}, score(std::int64_t{1} << 31));
    // Level score keeps the reference kernel out, so only the 64-bit rescore of the single
    // mismatch is tested.
    const VerificationReport report = verify_record(record, "A", "C", VerificationLevel::score);
    EXPECT_EQ(report.verification.status, VerificationStatus::verified);
}

// A source symbol outside the matrix stops the rescore with the membership text.
TEST(Verify, MatrixSymbolInsideARunStopsTheRescore) {
    // The query and target are made equal or different so the `problem_semantics` detail shows
    // which sequence holds the foreign symbol. The rescore stops with the same text, without the
    // prefix.
    const ProblemSpec blosum = blosum_problem(AlignmentMode::global_linear);
    struct Case {
        std::string query, target, cigar, detail;
    };
    const std::vector<Case> cases = {
        {"AJ", "AJ", "2=", "substitution matrix 'BLOSUM62' does not contain symbol 'J'"},
        {"AW", "A1", "1=1X", "substitution matrix 'BLOSUM62' does not contain symbol '1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        const AlignmentRecord record =
            hand_record(blosum, c.query, c.target, c.cigar, {0, 2}, {0, 2}, score(0));
        const VerificationReport report = verify_record(record, c.query, c.target);
        EXPECT_EQ(failed_names(report.verification.checks),
                  (std::vector<std::string>{"problem_semantics", "realized_objective"}));
        EXPECT_EQ(find_check(report, "problem_semantics")->detail,
                  (c.query == c.target ? "query: " : "target: ") + c.detail);
        EXPECT_EQ(find_check(report, "realized_objective")->detail, c.detail);
        EXPECT_EQ(report.verification.status, VerificationStatus::invalid);
    }
}

// Sequences lent by the store are judged from their recorded digest and symbol set: the same
// checks and details as when everything is computed from the bytes, missing symbols included.
TEST(Verify, StoredSequencesJudgeLikeCopies) {
    struct Case {
        ProblemSpec problem;
        std::string query, target, cigar;
        AlignmentSpan query_span, target_span;
    };
    const ProblemSpec blosum = blosum_problem(AlignmentMode::global_linear);
    const std::vector<Case> cases = {
        {blosum, "AW", "AW", "2=", {0, 2}, {0, 2}},
        {blosum, "AJ", "AJ", "2=", {0, 2}, {0, 2}},
        {blosum, "AW", "A1", "1=1X", {0, 2}, {0, 2}},
        {blosum_problem(AlignmentMode::local_linear), "WJ#", "AW", "1=", {0, 1}, {1, 2}},
        {linear_problem(AlignmentMode::semiglobal_linear), "ACG", "TACGT", "3=", {0, 3}, {1, 4}},
        {edit_problem(), "ACGT", "ACT", "2=1I1=", {0, 4}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " " + c.target);
        const AlignmentRecord record = hand_record(c.problem, c.query, c.target, c.cigar,
                                                   c.query_span, c.target_span, score(0));
        for (const VerificationLevel level :
             {VerificationLevel::score, VerificationLevel::optimal}) {
            const VerificationReport copied = verify_record(record, c.query, c.target, level);
            const VerificationReport lent = verify(VerificationRequest{.record = record,
                                                                       .query = stored(c.query),
                                                                       .target = stored(c.target),
                                                                       .max_cells = 0,
                                                                       .level = level});
            EXPECT_EQ(lent.verification, copied.verification);
        }
    }
}

// The window is the span widened by `flank` on both sides and clipped to [0, length]. {100,130}
// with flank 50 gives {50,180}. {10,20} would start at -40 and is clipped to 0. {280,300} would
// end at 350 and is clipped to 300. The `huge` rows show that neither the subtraction nor the
// addition wraps: 3 + (huge - 1) clips to huge.
TEST(Verify, FlankWindowIsClippedToTheTarget) {
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        AlignmentSpan span;
        std::uint64_t flank, length;
        AlignmentSpan window;
    };
    const std::vector<Case> cases = {
        {{100, 130}, 50, 300, {50, 180}},
        {{10, 20}, 50, 300, {0, 70}},
        {{280, 300}, 50, 300, {230, 300}},
        {{0, 0}, huge, 5, {0, 5}},
        {{5, 5}, 0, 5, {5, 5}},
        {{2, 3}, huge - 1, huge, {0, huge}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flank_window(c.span, c.flank, c.length), c.window)
            << span_text(c.span) << " flank " << c.flank << " length " << c.length;
}

// A read placed where it came from, with a better copy of it elsewhere in the target: optimal
// within a flank that leaves the copy out, not within one that takes it in.
TEST(Verify, TargetFlankJudgesWithinTheWindow) {
    // The read is 30 bases placed at target [100,130) of a 300-base target, as the span and the
    // `31u * 301u` work cells show.
    const auto [read, target] = planted_read();
    for (const AlignmentMode mode :
         {AlignmentMode::local_linear, AlignmentMode::semiglobal_linear,
          AlignmentMode::local_affine, AlignmentMode::semiglobal_affine}) {
        SCOPED_TRACE(mode_name(mode));
        // The same score under both models: no gap, 29 matches of 2 and a mismatch of -3.
        const bool affine =
            mode == AlignmentMode::local_affine || mode == AlignmentMode::semiglobal_affine;
        const AlignmentRecord record =
            hand_record(affine ? affine_problem_in(mode) : linear_problem(mode), read, target,
                        "15=1X14=", {0, 30}, {100, 130}, score(55));
        struct Case {
            std::optional<std::uint64_t> flank;
            std::uint64_t max_cells;
            VerificationStatus status;
            std::optional<AlignmentSpan> window;
            std::string reason;
        };
        // Without a flank the whole target is searched, the better copy is found and the record is
        // invalid. Flank 50 gives window {50,180}, 130 bases, needing 31 * 131 = 4061 cells, so a
        // limit of exactly 4061 passes and 4060 is inconclusive. Flank 150 gives {0,280}, which
        // takes the copy in and fails again.
        const std::vector<Case> cases = {
            {std::nullopt, 0, VerificationStatus::invalid, std::nullopt, ""},
            {50, 0, VerificationStatus::verified, AlignmentSpan{50, 180}, ""},
            {50, 31 * 131, VerificationStatus::verified, AlignmentSpan{50, 180}, ""},
            {50, 31 * 131 - 1, VerificationStatus::inconclusive, AlignmentSpan{50, 180},
             "exact optimality requires 4061 cells, exceeding --max-cells 4060"},
            {150, 0, VerificationStatus::invalid, AlignmentSpan{0, 280}, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flank.value_or(0));
            const VerificationReport report =
                verify(VerificationRequest{.record = record,
                                           .query = read,
                                           .target = target,
                                           .max_cells = c.max_cells,
                                           .level = VerificationLevel::optimal,
                                           .target_flank = c.flank});
            EXPECT_EQ(report.verification.status, c.status);
            EXPECT_EQ(report.reference_window, c.window);
            EXPECT_EQ(report.verification.reason.value_or(""), c.reason);
            // Work cells always count the full pair, 31 * 301, whatever window the reference used.
            EXPECT_EQ(report.metrics.work_cells, 31u * 301u);
        }
        // Below level "optimal" the flank plays no part.
        const VerificationReport score_level =
            verify(VerificationRequest{.record = record,
                                       .query = read,
                                       .target = target,
                                       .max_cells = 0,
                                       .level = VerificationLevel::score,
                                       .target_flank = 50});
        EXPECT_EQ(score_level.verification.status, VerificationStatus::verified);
        // At level score no window is computed at all.
        EXPECT_FALSE(score_level.reference_window);
    }
    // Global modes compare whole sequences: a flank is refused, with every check still reported.
    const AlignmentRecord global = hand_record(linear_problem(AlignmentMode::global_linear), "ACGT",
                                               "ACGT", "4=", {0, 4}, {0, 4}, score(8));
    // The refusal is an error with a fixed reason rather than a failed check; all checks still run
    // and pass.
    const VerificationReport refused =
        verify(VerificationRequest{.record = global,
                                   .query = "ACGT",
                                   .target = "ACGT",
                                   .max_cells = 0,
                                   .level = VerificationLevel::optimal,
                                   .target_flank = 10});
    EXPECT_EQ(refused.verification.status, VerificationStatus::error);
    EXPECT_EQ(refused.verification.reason, std::string(target_flank_mode_message));
    EXPECT_FALSE(refused.verification.reference_backend || refused.reference_window);
    EXPECT_TRUE(failed_names(refused.verification.checks).empty());
}

// Relabeling an affine problem as local-linear is caught by `problem_semantics` alone, even at
// level structure.
TEST(Verify, ProblemSemanticsDetail) {
    AlignmentRecord record =
        hand_record(affine_problem(), "AC", "AC", "2=", {0, 2}, {0, 2}, score(4));
    record.problem.mode = AlignmentMode::local_linear;
    const VerificationReport report =
        verify_record(record, "AC", "AC", VerificationLevel::structure);
    EXPECT_EQ(failed_names(report.verification.checks),
              (std::vector<std::string>{"problem_semantics"}));
    EXPECT_EQ(find_check(report, "problem_semantics")->detail,
              "scoring model 'affine' is incompatible with mode local-linear");
}

// Solve then verify: every mode, backend and several block sizes, on random pairs.
TEST(Verify, SolvedRecordsVerifyAtLevelOptimal) {
    // A fixed seed keeps the random pairs and flags reproducible from run to run.
    std::mt19937_64 rng(424242);
    const std::optional<std::uint64_t> block_sizes[] = {std::nullopt, 1, 2, 3, 8, 64};
    for (const ProblemSpec& problem : every_mode()) {
        for (const std::string& backend : alignment_backends(problem.mode)) {
            for (const auto& block_size : block_sizes) {
                for (int round = 0; round < 6; ++round) {
                    // Round 0 uses longer sequences (150) and the rest use 40, so every
                    // combination sees one larger pair.
                    auto [query, target] = random_pair(rng, round == 0 ? 150 : 40);
                    SolveRequest r = request_for(problem, query, target);
                    r.backend = backend;
                    r.block_size = block_size;
                    // The band is 1000 for banded-affine and a random 0 to 69 for the other
                    // backends; the solve flags are drawn at random per round.
                    r.band = backend == "banded-affine" ? 1000 : rng() % 70;
                    r.operations = rng() % 2 == 0;
                    r.integrity = rng() % 2 == 0;
                    r.cross_check = rng() % 2 == 0;
                    SCOPED_TRACE(std::string(mode_name(problem.mode)) + " " + backend + " block "
                                 + std::to_string(block_size.value_or(0)) + " "
                                 + pair_text(query, target));
                    const AlignmentRecord record = solved(r);
                    // Both the solver's own embedded verification and an independent
                    // `verify_record` call must report verified.
                    EXPECT_EQ(record.verification.status, VerificationStatus::verified);
                    const VerificationReport report = verify_record(record, query, target);
                    EXPECT_EQ(report.verification.status, VerificationStatus::verified)
                        << testing::PrintToString(failed_names(report.verification.checks));
                }
            }
        }
    }
}

// Both strands: the kept orientation is the better one (forward on a tie), its record names the
// strand only when it is the reverse one, and it verifies at level optimal against the query as
// given; read as forward, the same trace is not an alignment of the query.
TEST(Verify, BothStrandsSolveKeepsTheBetterOrientationAndVerifies) {
    std::mt19937_64 rng(2020);
    for (const ProblemSpec& problem : every_mode()) {
        for (int round = 0; round < 12; ++round) {
            auto [piece, target] = random_pair(rng, 60);
            // Mostly a read from the reverse strand, sometimes one from the forward strand.
            const std::string query = round % 3 == 0 ? piece : reverse_complement(piece);
            SCOPED_TRACE(std::string(mode_name(problem.mode)) + " " + pair_text(query, target));
            SolveRequest both = request_for(problem, query, target);
            both.both_strands = true;
            both.integrity = round % 2 == 0;
            const AlignmentRecord record = solved(both);
            const AlignmentRecord forward = solved(request_for(problem, query, target));
            const AlignmentRecord reverse =
                solved(request_for(problem, reverse_complement(query), target));
            const std::int64_t f = forward.alignment.objective.value;
            const std::int64_t r = reverse.alignment.objective.value;
            // Edit distance prefers the smaller value and the other modes the larger. Strict
            // comparisons mean a tie keeps the forward orientation.
            const bool reverse_better =
                problem.mode == AlignmentMode::edit_distance ? r < f : r > f;
            EXPECT_EQ(record.alignment.objective.value, reverse_better ? r : f);
            EXPECT_EQ(record.alignment.strand,
                      reverse_better ? std::optional(Strand::reverse) : std::nullopt);
            EXPECT_EQ(record.alignment.trace, (reverse_better ? reverse : forward).alignment.trace);
            // The identity is the query's as given, whichever strand won.
            EXPECT_EQ(record.pair, forward.pair);

            const VerificationReport report = verify_record(record, query, target);
            EXPECT_EQ(report.verification.status, VerificationStatus::verified)
                << testing::PrintToString(failed_names(report.verification.checks));
            // A query equal to its own reverse complement is skipped, since its flipped trace
            // would still be a valid forward alignment.
            if (reverse_better && query != reverse_complement(query)) {
                AlignmentRecord flipped = record;
                flipped.alignment.strand.reset();
                // The fingerprint is dropped along with the strand so that the invalid result
                // comes from reading the reverse trace against the forward query, not from
                // `integrity_fingerprint`.
                flipped.integrity.reset();
                EXPECT_EQ(verify_record(flipped, query, target).verification.status,
                          VerificationStatus::invalid);
            }
        }
    }
    // A query that is its own reverse complement ties: forward is kept.
    SolveRequest palindrome =
        request_for(linear_problem(AlignmentMode::local_linear), "ACGT", "TTACGTTT");
    palindrome.both_strands = true;
    EXPECT_FALSE(solved(palindrome).alignment.strand.has_value());
}

}  // namespace
}  // namespace rux_dp
