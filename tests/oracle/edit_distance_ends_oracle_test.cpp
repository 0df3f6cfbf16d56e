// The infix and prefix edit-distance modes through solve, the plain reference rows and verify.
#include "rux_dp/oracle/reference_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "oracle/oracle_fixtures.hpp"

namespace rux_dp {
namespace {

using namespace oracle_test;

// Both end modes take only unit-cost edit scoring, so this spec is the only one the oracle needs.
ProblemSpec ends_problem(AlignmentMode mode) {
    return ProblemSpec{.mode = mode, .scoring = EditDistanceScoring{}};
}

// The modes the solve test loops over. Global edit distance appears only in SpanChecksPerMode, as
// a record relabelled to prefix.
constexpr AlignmentMode end_modes[] = {AlignmentMode::edit_distance_infix,
                                       AlignmentMode::edit_distance_prefix};

// The least distance over the allowed spans, from the whole table written out here: row 0 is
// free (infix) or charges each skipped target symbol (prefix); any column of row m may end.
std::uint32_t full_table_distance(AlignmentMode mode, std::string_view q, std::string_view t) {
    // Rows follow query symbols and columns follow target symbols, so d[i][j] is the best cost of
    // the first i query symbols ending after j target symbols.
    std::vector<std::vector<std::uint32_t>> d(q.size() + 1,
                                              std::vector<std::uint32_t>(t.size() + 1));
    for (std::size_t i = 0; i <= q.size(); ++i) {
        for (std::size_t j = 0; j <= t.size(); ++j) {
            // Example: for q = "A" and t = "CA", infix row 0 is 0,0,0 and row 1 becomes 1,1,0,
            // giving 0; prefix row 0 is 0,1,2 and row 1 becomes 1,1,1, giving 1.
            if (i == 0) {
                d[i][j] =
                    mode == AlignmentMode::edit_distance_infix ? 0 : static_cast<std::uint32_t>(j);
            } else if (j == 0) {
                // Column 0 charges every query symbol in both modes, because the whole query must
                // be aligned, as the query_span check in the solve test expects.
                d[i][j] = static_cast<std::uint32_t>(i);
            } else {
                // Unit costs: a match is free, and a substitution, insertion or deletion each cost
                // 1.
                d[i][j] = std::min({d[i - 1][j - 1] + (q[i - 1] == t[j - 1] ? 0u : 1u),
                                    d[i - 1][j] + 1, d[i][j - 1] + 1});
            }
        }
    }
    // Taking the minimum over the whole last row lets the alignment end at any target column. With
    // an empty query the last row is row 0, so both modes give 0 for ("", "ACG").
    return *std::min_element(d[q.size()].begin(), d[q.size()].end());
}

// Query lengths across the reference's 16-row strips and the solver's 64-row words; targets
// shorter and longer than the query, holding a mutated copy or not.
std::vector<std::pair<std::string, std::string>> random_pairs() {
    // A fixed seed makes the same pairs come out on every run, so a failing pair can be reproduced
    // from its trace.
    std::mt19937_64 rng(2103);
    std::vector<std::pair<std::string, std::string>> pairs = {{"", ""}, {"", "ACG"}, {"ACG", ""}};
    for (const std::size_t m : {1, 5, 16, 17, 40, 64, 65, 130}) {
        for (int round = 0; round < 3; ++round) {
            const std::string q = test_support::random_sequence(rng, m);
            // Round 0 gives an unrelated target half the query's length. Rounds 1 and 2 place a
            // mutated copy of the query after 25 random symbols and before 10 or 20 more, so the
            // best infix match lies inside the target, while prefix mode has to account for the
            // leading symbols.
            std::string t = round == 0 ? test_support::random_sequence(rng, m / 2)
                                       : test_support::random_sequence(rng, 25) + mutated(rng, q, 8)
                                             + test_support::random_sequence(rng, round * 10);
            pairs.emplace_back(q, t);
        }
    }
    return pairs;
}

// Checks the strip-based reference rows against the plain full table, both for the infix and the
// prefix mode.
TEST(EditDistanceEndsOracle, ReferenceRowsMatchTheFullTable) {
    for (const auto& [q, t] : random_pairs()) {
        SCOPED_TRACE(q + " / " + t);
        const std::uint32_t infix = full_table_distance(AlignmentMode::edit_distance_infix, q, t);
        const std::uint32_t prefix = full_table_distance(AlignmentMode::edit_distance_prefix, q, t);
        EXPECT_EQ(reference_rows::edit_distance_infix(q, t), infix);
        EXPECT_EQ(reference_rows::edit_distance_prefix(q, t), prefix);
    }
}

TEST(EditDistanceEndsOracle, SolvedRecordsAreExactAndVerifyOptimal) {
    for (const AlignmentMode mode : end_modes) {
        for (const auto& [q, t] : random_pairs()) {
            SCOPED_TRACE(std::string(mode_name(mode)) + " " + q + " / " + t);
            // The full table is the ground truth for both the alignment-scope solve and the
            // score-scope solve below.
            const std::int64_t want = full_table_distance(mode, q, t);

            SolveRequest request = request_for(ends_problem(mode), q, t);
            request.cross_check = true;
            request.operations = true;
            const auto record = solve(request);
            ASSERT_TRUE(record) << record.error();
            EXPECT_EQ(record->producer.backend, "adaptive-banded");
            EXPECT_EQ(record->alignment.objective,
                      (Objective{.kind = ObjectiveKind::distance, .value = want}));
            EXPECT_EQ(record->verification.status, VerificationStatus::verified);
            ASSERT_TRUE(record->alignment.trace);
            const TraceRecord& trace = *record->alignment.trace;
            // Both modes must cover the whole query, and prefix must also begin at target position
            // 0, while an infix target start is left free.
            EXPECT_EQ(trace.query_span, (AlignmentSpan{.start = 0, .end = q.size()}));
            if (mode == AlignmentMode::edit_distance_prefix) {
                EXPECT_EQ(trace.target_span.start, 0u);
            }
            const VerificationReport report = verify_record(*record, q, t);
            EXPECT_EQ(report.verification.status, VerificationStatus::verified)
                << testing::PrintToString(failed_names(report.verification.checks));

            // The same request narrowed to score scope is answered by a different backend
            // ("myers"), and its objective must equal the same full-table value.
            request.scope = SolveScope::score;
            request.operations = false;
            const auto score = solve(request);
            ASSERT_TRUE(score) << score.error();
            EXPECT_EQ(score->producer.backend, "myers");
            EXPECT_EQ(score->alignment.objective.value, want);
            EXPECT_EQ(score->verification.status, VerificationStatus::verified);

            // One less than the optimum is claimed: the realized objective gives it away.
            if (want > 0) {
                AlignmentRecord claimed = *record;
                claimed.alignment.objective.value = want - 1;
                EXPECT_EQ(verify_record(claimed, q, t).verification.status,
                          VerificationStatus::invalid);
            }
        }
    }
}

TEST(EditDistanceEndsOracle, SpanChecksPerMode) {
    // ACGT inside TTACGTT: an infix alignment at [2, 6), distance 0.
    const std::string q = "ACGT", t = "TTACGTT";
    const auto infix = solve(request_for(ends_problem(AlignmentMode::edit_distance_infix), q, t));
    ASSERT_TRUE(infix);
    EXPECT_EQ(infix->alignment.trace->target_span, (AlignmentSpan{.start = 2, .end = 6}));
    // At structure level the mode's span check is the last one run, which confirms the
    // infix-specific check was reached and passed.
    const VerificationReport ok = verify_record(*infix, q, t, VerificationLevel::structure);
    EXPECT_EQ(check_names(ok.verification.checks).back(), "infix_query_span");

    // The same alignment claimed as a prefix one does not start at the target's start.
    AlignmentRecord as_prefix = *infix;
    // Only the mode changes, so the trace still starts at target 2 and only the prefix start check
    // can fail.
    as_prefix.problem.mode = AlignmentMode::edit_distance_prefix;
    const VerificationReport prefix = verify_record(as_prefix, q, t);
    EXPECT_EQ(prefix.verification.status, VerificationStatus::invalid);
    EXPECT_EQ(failed_names(prefix.verification.checks),
              std::vector<std::string>{"prefix_target_start"});

    // An infix alignment of part of the query is not one.
    AlignmentRecord partial = *infix;
    // Spans and CIGAR are cut together to three matches so the trace stays self-consistent and
    // only the query-span check fails.
    partial.alignment.trace->query_span.end = 3;
    partial.alignment.trace->target_span.end = 5;
    partial.alignment.trace->cigar = *Cigar::parse("3=");
    const VerificationReport cut = verify_record(partial, q, t);
    EXPECT_EQ(failed_names(cut.verification.checks), std::vector<std::string>{"infix_query_span"});

    // A global edit-distance record of the pair is a prefix alignment that is not optimal.
    const auto global = solve(request_for(edit_problem(), q, t));
    ASSERT_TRUE(global);
    // The global record of ACGT against TTACGTT costs 3 (three target T's skipped) and starts at
    // 0, so it passes the prefix span checks. Aligning ACGT to the prefix TTACGT costs only 2, so
    // the record fails only on optimality.
    AlignmentRecord global_as_prefix = *global;
    global_as_prefix.problem.mode = AlignmentMode::edit_distance_prefix;
    EXPECT_EQ(failed_names(verify_record(global_as_prefix, q, t).verification.checks),
              std::vector<std::string>{"reference_optimum"});
}

TEST(EditDistanceEndsOracle, ScoringMustBeEditDistance) {
    // Linear scoring paired with an infix mode must be refused before any backend runs, with the
    // mode named in the message.
    const auto linear =
        solve(request_for(ProblemSpec{.mode = AlignmentMode::edit_distance_infix,
                                      .scoring = std::get<LinearScoring>(
                                          linear_problem(AlignmentMode::global_linear).scoring)},
                          "AC", "AC"));
    ASSERT_FALSE(linear);
    EXPECT_EQ(linear.error(),
              "scoring model 'linear' is incompatible with mode edit-distance-infix");
    // Forcing the "rux" backend for a prefix alignment request must fail, and the error lists the
    // backends that do support it.
    SolveRequest rux = request_for(ends_problem(AlignmentMode::edit_distance_prefix), "AC", "AC");
    rux.backend = "rux";
    EXPECT_EQ(solve(rux).error(),
              "backend 'rux' is not supported for edit-distance-prefix with scope Alignment; "
              "choose auto, adaptive-banded");
}

}  // namespace
}  // namespace rux_dp
