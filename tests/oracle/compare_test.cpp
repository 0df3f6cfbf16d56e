/*
 * Tests compare, which takes two alignment records of one sequence pair together with the
 * sequences and reports whether their objectives and traces match, whether the two are equivalent,
 * and a list of difference texts. Records come from solve through the fixtures' request_for, and
 * realigned swaps in another trace and objective to build records that disagree or are invalid.
 * The cases cover identical records, each difference text, a difference in operation list alone,
 * refused inputs, target flanks with the inputs embedded in the report, and equivalence across
 * backends on random pairs.
 */
#include "rux_dp/oracle/compare.hpp"

#include "rux_dp/oracle/solve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle/oracle_fixtures.hpp"

namespace rux_dp {
namespace {

using namespace oracle_test;

// A failed solve fails the test without stopping it; a default record is returned so the caller
// can go on.
AlignmentRecord solved(SolveRequest request) {
    auto record = solve(std::move(request));
    EXPECT_TRUE(record.has_value()) << record.error();
    return record ? *record : AlignmentRecord{};
}

/// `base` with another alignment of the same pair.
AlignmentRecord realigned(AlignmentRecord base, std::string_view cigar, AlignmentSpan query_span,
                          AlignmentSpan target_span, std::int64_t value) {
    // Overwrites the objective and trace only, keeping pair and problem, so compare accepts the
    // result as the same pair under the same problem. Cigar::parse(...).value() throws if the text
    // does not parse.
    base.alignment.objective.value = value;
    base.alignment.trace = TraceRecord{.query_span = query_span,
                                       .target_span = target_span,
                                       .cigar = Cigar::parse(cigar).value(),
                                       .operations = std::nullopt};
    // The fingerprint was computed for the solved record, not this altered one, so it is cleared.
    base.integrity.reset();
    return base;
}

// Calls compare with default options: no target flank and the default inputs embedding.
Result<ComparisonReport> compare_pair(const AlignmentRecord& left, const AlignmentRecord& right,
                                      const std::string& query, const std::string& target) {
    return compare(left, right, query, target);
}

TEST(Compare, IdenticalOptimalRecords) {
    SolveRequest r = request_for(affine_problem(), "ACGTTACG", "ACGTACG");
    r.operations = true;
    // Integrity is requested so the record has a fingerprint, which the shown copies below must
    // lack.
    r.integrity = true;
    const AlignmentRecord record = solved(r);
    const auto report = compare_pair(record, record, "ACGTTACG", "ACGTACG");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->schema_version, "rux-align.v2");
    EXPECT_EQ(report->record_type, "comparison");
    EXPECT_EQ(report->inputs, (ComparisonInputs{.query = "ACGTTACG", .target = "ACGTACG"}));
    EXPECT_EQ(report->pair, record.pair);
    EXPECT_EQ(report->problem, record.problem);
    EXPECT_TRUE(report->objectives_equal);
    EXPECT_TRUE(report->traces_equal);
    EXPECT_TRUE(report->equivalent);
    EXPECT_TRUE(report->differences.empty());
    // The records as shown lose metrics, fingerprint and operation list, and nothing else.
    AlignmentRecord shown = record;
    shown.metrics.reset();
    shown.integrity.reset();
    shown.alignment.trace->operations.reset();
    // The report holds both records in shown form: metrics, fingerprint and operation list
    // stripped, everything else equal.
    EXPECT_EQ(report->left, shown);
    EXPECT_EQ(report->right, shown);
}

TEST(Compare, DifferenceTexts) {
    const AlignmentRecord edit = solved(request_for(edit_problem(), "AG", "GA"));
    const AlignmentRecord local =
        solved(request_for(linear_problem(AlignmentMode::local_linear), "ACGTTTACGT", "ACGT"));
    const AlignmentRecord linear = solved(
        request_for(linear_problem(AlignmentMode::global_linear, 2, 3, -1), "ACGTAC", "ACGTAC"));
    struct Case {
        std::string name;
        AlignmentRecord left, right;
        std::string query, target;
        bool objectives_equal, traces_equal, equivalent;
        std::vector<std::string> differences;
    };
    // Keeps a valid edit-distance trace but labels its objective a score, so only the kind is
    // wrong.
    AlignmentRecord distance_as_score = realigned(edit, "1I1=1D", {0, 2}, {0, 2}, 2);
    distance_as_score.alignment.objective.kind = ObjectiveKind::score;
    AlignmentRecord without_trace = edit;
    without_trace.alignment.trace.reset();
    // Worked values: on AG/GA, 1I1=1D and 1D1=1I each pay one insertion and one deletion, edit
    // distance 2, while 2X pays two substitutions, also 2, but has 2 operations against 3. In the
    // local case ACGT occurs at query 0..4 and 6..10, each 4 × 2 = 8. For ACGTAC against itself
    // with gap -1, 4=1I1D1= scores 5 × 2 − 2 = 8 against the optimum 6 × 2 = 12. In the last case
    // 2= claims 0 on unequal letters and 2X claims 3 for a cost of 2.
    const std::vector<Case> cases = {
        {"CIGARs differ, spans and lengths agree",
         realigned(edit, "1I1=1D", {0, 2}, {0, 2}, 2),
         realigned(edit, "1D1=1I", {0, 2}, {0, 2}, 2),
         "AG",
         "GA",
         true,
         false,
         true,
         {"tie_breaking: different traces realize the same optimum"}},
        {"total CIGAR lengths differ",
         realigned(edit, "2X", {0, 2}, {0, 2}, 2),
         realigned(edit, "1I1=1D", {0, 2}, {0, 2}, 2),
         "AG",
         "GA",
         true,
         false,
         true,
         {"operation_count: left=2, right=3",
          "tie_breaking: different traces realize the same optimum"}},
        {"local spans differ",
         realigned(local, "4=", {0, 4}, {0, 4}, 8),
         realigned(local, "4=", {6, 10}, {0, 4}, 8),
         "ACGTTTACGT",
         "ACGT",
         true,
         false,
         true,
         {"coordinates: left=query AlignmentSpan { start: 0, end: 4 },target AlignmentSpan { "
          "start: 0, end: 4 }; right=query AlignmentSpan { start: 6, end: 10 },target "
          "AlignmentSpan { start: 0, end: 4 }",
          "tie_breaking: different traces realize the same optimum"}},
        {"suboptimal left",
         realigned(linear, "4=1I1D1=", {0, 6}, {0, 6}, 8),
         linear,
         "ACGTAC",
         "ACGTAC",
         false,
         false,
         false,
         {"objective: left=8, right=12", "left_invalid: reference_optimum"}},
        {"distance against score",
         edit,
         distance_as_score,
         "AG",
         "GA",
         false,
         false,
         false,
         {"objective: left=2, right=2", "right_invalid: objective_kind,realized_objective"}},
        {"one record without a trace",
         edit,
         without_trace,
         "AG",
         "GA",
         true,
         false,
         false,
         {"tie_breaking: different traces realize the same optimum",
          "right_invalid: trace_present"}},
        {"both invalid",
         realigned(edit, "2=", {0, 2}, {0, 2}, 0),
         realigned(edit, "2X", {0, 2}, {0, 2}, 3),
         "AG",
         "GA",
         false,
         false,
         false,
         {"objective: left=0, right=3", "left_invalid: realized_objective",
          "right_invalid: realized_objective"}},
    };
    // Each case checks the three flags and the exact texts in their order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = compare_pair(c.left, c.right, c.query, c.target);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(report->objectives_equal, c.objectives_equal);
        EXPECT_EQ(report->traces_equal, c.traces_equal);
        EXPECT_EQ(report->equivalent, c.equivalent);
        EXPECT_EQ(report->differences, c.differences);
    }
}

// The same semiglobal solve, once with and once without the operation list, makes the two traces
// unequal while the records stay equivalent.
TEST(Compare, OperationListAloneMakesTracesDiffer) {
    SolveRequest r =
        request_for(linear_problem(AlignmentMode::semiglobal_linear), "ACGT", "TTACGATT");
    const AlignmentRecord plain = solved(r);
    r.operations = true;
    const AlignmentRecord with_operations = solved(r);
    const auto report = compare_pair(plain, with_operations, r.query, r.target);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_FALSE(report->traces_equal);
    EXPECT_TRUE(report->equivalent);
    EXPECT_EQ(
        report->differences,
        (std::vector<std::string>{"tie_breaking: different traces realize the same optimum"}));
    // The shown records drop their operation lists, so their alignments compare equal even though
    // traces_equal was false.
    AlignmentRecord left = report->left;
    AlignmentRecord right = report->right;
    EXPECT_EQ(left.alignment, right.alignment);
}

// Refusals: a different mode or gap counts as another problem, a different target as another pair,
// and either sequence that is not valid UTF-8 is refused.
TEST(Compare, Failures) {
    const AlignmentRecord edit = solved(request_for(edit_problem(), "AC", "AG"));
    AlignmentRecord other_mode =
        solved(request_for(linear_problem(AlignmentMode::global_linear), "AC", "AG"));
    AlignmentRecord other_pair = solved(request_for(edit_problem(), "AC", "AGG"));
    AlignmentRecord other_ids = edit;
    other_ids.pair.query.id = "elsewhere";
    other_ids.pair.target.length = 99;  // lengths are not compared here either
    // "\xff" is not valid UTF-8, while "\xc3\xa9" is a complete two-byte sequence, so only the
    // query is refused.
    const AlignmentRecord non_ascii = solved(request_for(edit_problem(), "A\xff", "A\xc3\xa9"));
    struct Case {
        std::string name;
        AlignmentRecord left, right;
        std::string query, target;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"different modes", edit, other_mode, "AC", "AG",
         "records use different problem definitions"},
        {"different gap", other_mode,
         solved(request_for(linear_problem(AlignmentMode::global_linear, 2, 3, -1), "AC", "AG")),
         "AC", "AG", "records use different problem definitions"},
        {"different target", edit, other_pair, "AC", "AG",
         "records refer to different sequence pairs"},
        {"query not UTF-8", non_ascii, non_ascii, "A\xff", "A\xc3\xa9",
         "comparison artifacts require ASCII/UTF-8 query sequences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = compare_pair(c.left, c.right, c.query, c.target);
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), c.message);
    }
    // A lone "\xc3" starts a two-byte sequence that never ends, so the target is refused this
    // time.
    const AlignmentRecord bad_target = solved(request_for(edit_problem(), "A\xc3\xa9", "\xc3"));
    EXPECT_EQ(compare_pair(bad_target, bad_target, "A\xc3\xa9", "\xc3").error(),
              "comparison artifacts require ASCII/UTF-8 target sequences");
    // Equal digests with other ids: compared, and the pair is the left record's.
    const auto report = compare_pair(edit, other_ids, "AC", "AG");
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->pair, edit.pair);
    EXPECT_TRUE(report->objectives_equal);
    EXPECT_FALSE(report->equivalent);
    // The right record's target length 99 does not match the two-symbol target, so only
    // target_length is flagged; the changed id yields no text.
    EXPECT_EQ(report->differences, (std::vector<std::string>{"right_invalid: target_length"}));
}

// Within a flank each record is judged where it was placed; the report states the flank and
// embeds what was asked of the sequences.
TEST(Compare, TargetFlankAndEmbeddedInputs) {
    const auto [read, target] = planted_read();
    const ProblemSpec problem = linear_problem(AlignmentMode::local_linear);
    AlignmentRecord placed = solved(request_for(problem, read, target));
    // Placed is 15 matches, 1 mismatch and 14 matches at target 100..130, scoring 29 × 2 − 3 = 55;
    // the copy is 30 matches at 250..280, scoring 30 × 2 = 60.
    placed = realigned(placed, "15=1X14=", {0, 30}, {100, 130}, 55);
    const AlignmentRecord copy = realigned(placed, "30=", {0, 30}, {250, 280}, 60);

    const auto whole = compare(placed, placed, read, target);
    ASSERT_TRUE(whole) << whole.error();
    // Over the whole target the 55-scoring placement is not equivalent even to itself, as the
    // 60-scoring placement exists at 250..280.
    EXPECT_FALSE(whole->equivalent);
    EXPECT_FALSE(whole->target_flank);
    EXPECT_EQ(whole->inputs, (ComparisonInputs{.query = read, .target = target}));

    // A flank of 50 bounds the window to 100 − 50 .. 130 + 50 = 50..180, where the copy lies
    // outside, so the placement compares equivalent to itself.
    const auto flanked = compare(placed, placed, read, target, {.target_flank = 50});
    ASSERT_TRUE(flanked) << flanked.error();
    EXPECT_TRUE(flanked->equivalent);
    EXPECT_EQ(flanked->target_flank, 50u);

    struct Case {
        AlignmentRecord right;
        InputsEmbedding embedding;
        ComparisonInputs inputs;
    };
    // With placed on both sides the window is 50..180, the 130 symbols from 50. With copy on the
    // right it stretches to 280 + 50, stopped at the target's end, 300. Digests embedding leaves
    // both sequences empty and carries SHA-256 of the full sequences instead.
    const std::vector<Case> cases = {
        {placed, InputsEmbedding::windows,
         ComparisonInputs{.query = read,
                          .target = target.substr(50, 130),
                          .query_window = AlignmentSpan{0, 30},
                          .target_window = AlignmentSpan{50, 180}}},
        {copy, InputsEmbedding::windows,
         ComparisonInputs{.query = read,
                          .target = target.substr(50),
                          .query_window = AlignmentSpan{0, 30},
                          .target_window = AlignmentSpan{50, 300}}},
        {copy, InputsEmbedding::digests,
         ComparisonInputs{.query = "",
                          .target = "",
                          .query_sha256 = sha256_hex(read),
                          .target_sha256 = sha256_hex(target)}},
    };
    for (const Case& c : cases) {
        const auto report = compare(placed, c.right, stored(read), stored(target),
                                    {.target_flank = 50, .embedding = c.embedding});
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->inputs, c.inputs);
        // Placed against copy is never equivalent, even within the flank; only the self-comparison
        // is.
        EXPECT_EQ(report->equivalent, c.right == placed);
    }

    // Global records compare whole sequences: a flank is refused.
    const AlignmentRecord global =
        solved(request_for(linear_problem(AlignmentMode::global_linear), "ACGT", "ACT"));
    // A flank is refused for a global mode, with the shared message constant.
    EXPECT_EQ(compare(global, global, "ACGT", "ACT", {.target_flank = 5}).error(),
              std::string(target_flank_mode_message));
}

// Two aligners' optimal answers on random pairs are equivalent, whatever their tie-breaking.
TEST(Compare, OptimalRecordsFromDifferentBackendsAreEquivalent) {
    std::mt19937_64 rng(8080);
    for (const ProblemSpec& problem : every_mode()) {
        // The left solve takes the last listed backend with band 1000 and a block size of 1..6,
        // the right the default request with an operation list, so their tie-breaking may differ.
        const std::vector<std::string> backends = alignment_backends(problem.mode);
        for (int round = 0; round < 10; ++round) {
            const auto [query, target] = random_pair(rng, 40);
            SCOPED_TRACE(std::string(mode_name(problem.mode)) + " " + pair_text(query, target));
            SolveRequest left = request_for(problem, query, target);
            left.backend = backends.back();
            left.band = 1000;
            left.block_size = 1 + rng() % 6;
            SolveRequest right = request_for(problem, query, target);
            right.operations = true;
            const auto report = compare_pair(solved(left), solved(right), query, target);
            ASSERT_TRUE(report.has_value()) << report.error();
            EXPECT_TRUE(report->equivalent) << testing::PrintToString(report->differences);
            EXPECT_FALSE(report->traces_equal);  // the right one has an operation list
        }
    }
}

}  // namespace
}  // namespace rux_dp
