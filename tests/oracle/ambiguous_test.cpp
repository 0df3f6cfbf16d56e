// The score of pairs with N in the match/mismatch model: every mode's solve, trace and reference
// against plain full-table DPs, the round trip through verify at level optimal, and the record's
// JSON with and without the member.

#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/traceback.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "oracle_fixtures.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;
using oracle_test::affine_problem;
using oracle_test::linear_problem;
using oracle_test::request_for;
using oracle_test::verify_record;

// Match reward and mismatch penalty shared by every problem and by the reference scorer, so both
// score non-N pairs alike; the penalty enters negated, so a mismatch scores -3.
constexpr std::int32_t kMatch = 2;
constexpr std::int32_t kPenalty = 3;

// Scorer for the plain DPs: a pair with N on either side, N against N included, scores
// `ambiguous`, otherwise 2 for equal symbols and -3 for unequal ones. With ambiguous -1, ('N','A')
// gives -1, ('A','A') gives 2 and ('A','C') gives -3. The lambda captures by value, so it outlives
// this call.
ts::PairScore ambiguous_pair_score(std::int64_t ambiguous) {
    return [=](char a, char b) -> std::int64_t {
        if (a == 'N' || b == 'N')
            return ambiguous;
        return a == b ? kMatch : -kPenalty;
    };
}

// Writes the ambiguous score into a problem's substitution. Scoring alternatives without a
// `substitution` member are skipped by the compile-time check; where the member exists, std::get
// throws std::bad_variant_access unless it holds a MatchMismatchScheme.
void set_ambiguous(ProblemSpec& problem, std::int32_t ambiguous) {
    std::visit(
        [&](auto& scoring) {
            if constexpr (requires { scoring.substitution; })
                std::get<MatchMismatchScheme>(scoring.substitution).ambiguous_score = ambiguous;
        },
        problem.scoring);
}

// The four score-based problems with the ambiguous score, and the plain DP of each.
struct ModeCase {
    ProblemSpec problem;
    // Plain full-table DP for the same problem, taking the pair scorer so N pairs are scored as
    // the problem says; the captureless lambdas below convert to this pointer.
    std::int64_t (*expected)(std::string_view, std::string_view, const ts::PairScore&);
};

// Gap values passed to each problem builder are passed unchanged to its DP, so the two sides
// differ only in how they compute, never in the scores they use.
std::vector<ModeCase> mode_cases(std::int32_t ambiguous) {
    std::vector<ModeCase> cases{
        {linear_problem(AlignmentMode::global_linear, kMatch, kPenalty, -2),
         [](std::string_view q, std::string_view t, const ts::PairScore& s) {
             return ts::bf_global_linear(q, t, s, -2);
         }},
        {affine_problem(-4, -1, kMatch, kPenalty),
         [](std::string_view q, std::string_view t, const ts::PairScore& s) {
             return ts::bf_global_affine(q, t, s, -4, -1);
         }},
        {linear_problem(AlignmentMode::local_linear, kMatch, kPenalty, -2),
         [](std::string_view q, std::string_view t, const ts::PairScore& s) {
             return ts::bf_local_linear(q, t, s, -2);
         }},
        {linear_problem(AlignmentMode::semiglobal_linear, kMatch, kPenalty, -2),
         [](std::string_view q, std::string_view t, const ts::PairScore& s) {
             return ts::bf_semiglobal_linear(q, t, s, -2);
         }},
    };
    // The builders take no ambiguous argument, so the score is set on each problem after
    // construction.
    for (auto& c : cases)
        set_ambiguous(c.problem, ambiguous);
    return cases;
}

// Solve, re-verify at level optimal, and the plain reference, all against the plain DP.
void expect_exact(const ModeCase& c, const std::string& query, const std::string& target,
                  const ts::PairScore& s) {
    SCOPED_TRACE(std::string(mode_name(c.problem.mode)) + " " + query + " / " + target);
    const std::int64_t expected = c.expected(query, target, s);
    // The library's own reference must equal the plain DP first, so a wrong reference cannot hide
    // a wrong solve.
    const auto reference = reference_objective(c.problem, query, target);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    EXPECT_EQ(reference->value, expected);
    SolveRequest request = request_for(c.problem, query, target);
    // Asks for the operation list as well, so the record verified below carries it.
    request.operations = true;
    const auto record = solve(request);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(record->alignment.objective.value, expected);
    // Both the status verified and the level optimal are required, not just an accepted trace.
    const VerificationReport report = verify_record(*record, query, target);
    EXPECT_EQ(report.verification.status, VerificationStatus::verified);
    EXPECT_EQ(report.verification.level, VerificationLevel::optimal);
}

// Each ambiguous score runs 9 pairs against 4 modes, so 4 × 9 × 4 = 144 checks in all.
TEST(AmbiguousScore, SmallPairsAgainstPlainDynamicProgramming) {
    struct Pair {
        std::string query;
        std::string target;
    };
    // N against a base, against N, at either end and in runs; V below, between and above the
    // mismatch score, and above the match score (so N pairs are worth seeking out).
    const Pair pairs[] = {
        {"N", "N"},         {"N", "A"},     {"ACGT", "ACNT"},       {"NNNN", "ACGT"},
        {"ACGTN", "NACGT"}, {"NAN", "ANA"}, {"GATTACA", "GNTTNCA"}, {"AAAA", "NNNNNNNN"},
        {"TTNNTT", "TTTT"}};
    for (const std::int32_t ambiguous : {-5, -1, 0, 3}) {
        SCOPED_TRACE("ambiguous " + std::to_string(ambiguous));
        // Scorer and problems are rebuilt for each value, so both sides always use the same
        // ambiguous score.
        const auto s = ambiguous_pair_score(ambiguous);
        for (const ModeCase& c : mode_cases(ambiguous))
            for (const Pair& p : pairs)
                expect_exact(c, p.query, p.target, s);
    }
}

// Long enough for the vector kernels and the banded global affine pass, had they been picked.
TEST(AmbiguousScore, RandomPairsAgainstPlainDynamicProgramming) {
    // A fixed seed gives the same pairs on every run.
    std::mt19937_64 rng(2101);
    for (int round = 0; round < 12; ++round) {
        // rng() % 7 is 0..6, so the ambiguous score ranges over -4..2, one value per round.
        const std::int32_t ambiguous = static_cast<std::int32_t>(rng() % 7) - 4;
        const auto s = ambiguous_pair_score(ambiguous);
        // Length 60 + rng() % 90 is 60..149, drawn over five symbols, so N is roughly one symbol
        // in five.
        const std::string query = ts::random_sequence(rng, 60 + rng() % 90, "ACGTN");
        // Even rounds build the target from the query with vector_rows_target and bounds {80,
        // 140}; odd rounds draw an unrelated target of the same length range.
        const std::string target =
            round % 2 == 0 ? ts::vector_rows_target(rng, query, round, "ACGTN", {80, 140})
                           : ts::random_sequence(rng, 60 + rng() % 90, "ACGTN");
        for (const ModeCase& c : mode_cases(ambiguous))
            expect_exact(c, query, target, s);
    }
}

// No ambiguous score is set and the reference is plain match/mismatch, so N pairs are scored by
// equality like any other symbols.
TEST(AmbiguousScore, WithoutTheScoreNIsAnOrdinarySymbol) {
    const ModeCase plain{linear_problem(AlignmentMode::global_linear, kMatch, kPenalty, -2),
                         [](std::string_view q, std::string_view t, const ts::PairScore& s) {
                             return ts::bf_global_linear(q, t, s, -2);
                         }};
    expect_exact(plain, "ANNA", "ANNA", ts::match_mismatch_score(kMatch, kPenalty));
    const auto record = solve(request_for(plain.problem, "ANNA", "ANNA"));
    ASSERT_TRUE(record.has_value());
    // ANNA against itself is four matches, 4 × 2 = 8: N against N earns the match score.
    EXPECT_EQ(record->alignment.objective.value, 4 * kMatch);
}

TEST(AmbiguousScore, RecordJsonWithAndWithoutTheMember) {
    ProblemSpec with = linear_problem(AlignmentMode::global_linear, kMatch, kPenalty, -2);
    set_ambiguous(with, -1);
    const ProblemSpec without = linear_problem(AlignmentMode::global_linear, kMatch, kPenalty, -2);
    // Unset, the member is left out of the JSON entirely; set, it follows mismatch_penalty inside
    // the substitution object.
    EXPECT_EQ(json_text(without.scoring),
              R"({"kind":"linear","substitution":{"kind":"match-mismatch","match_score":2,)"
              R"("mismatch_penalty":3},"gap":-2})");
    EXPECT_EQ(json_text(with.scoring),
              R"({"kind":"linear","substitution":{"kind":"match-mismatch","match_score":2,)"
              R"("mismatch_penalty":3,"ambiguous_score":-1},"gap":-2})");

    // Each record must survive write then read as an equal record, and writing it again must give
    // the same text byte for byte.
    for (const ProblemSpec& problem : {with, without}) {
        auto record = solve(request_for(problem, "ACNT", "ACGT"));
        ASSERT_TRUE(record.has_value()) << record.error();
        const std::string text = json_text(*record);
        const auto back = read_alignment_record(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, *record);
        EXPECT_EQ(json_text(*back), text);
    }

    // An explicit null reads as absent; a value that is not a 32-bit integer is rejected.
    const auto record = solve(request_for(without, "ACGT", "ACGT"));
    ASSERT_TRUE(record.has_value());
    const std::string text = json_text(*record);
    // The member is spliced into the text right after mismatch_penalty, so it lands inside the
    // substitution object.
    const std::string key = R"("mismatch_penalty":3)";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    std::string with_null = text;
    with_null.insert(at + key.size(), R"(,"ambiguous_score":null)");
    const auto null_back = read_alignment_record(with_null);
    ASSERT_TRUE(null_back.has_value()) << null_back.error();
    EXPECT_EQ(*null_back, *record);
    // A string and 2147483648, one past the largest 32-bit signed value, must each make the whole
    // record unreadable.
    for (const char* bad : {R"(,"ambiguous_score":"x")", R"(,"ambiguous_score":2147483648)"}) {
        std::string wrong = text;
        wrong.insert(at + key.size(), bad);
        EXPECT_FALSE(read_alignment_record(wrong).has_value()) << bad;
    }
}

}  // namespace
}  // namespace rux_dp
