/*
 * Checks the local and semiglobal affine problems against test-support brute force: start-anywhere
 * full tables, every substring alignment for tiny pairs, and a rescoring of each returned path
 * from its moves. Engine runs at several block sizes must give the brute-force score, paths that
 * start in the match state, and paths that `score_path` accepts at the same score. Hand-built rows
 * then pin the tie rules of the single-row advance functions. Fixed cases cover known alignments,
 * empty sequences and gap values so large that gaps never pay.
 */
#include "rux_dp/problems/local_affine.hpp"
#include "rux_dp/problems/semiglobal_affine.hpp"

#include "rux_dp/engine/rux_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/score_dp_brute_force.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;
using Path = std::vector<AffineCell>;
// Short aliases for the three affine states, used in the expected path literals.
constexpr auto M = AffineState::match;
constexpr auto T = AffineState::gap_in_t;
constexpr auto S = AffineState::gap_in_s;

// Default scoring of the `local` and `semiglobal` helpers; with gaps -3 and -1, a mismatch costs 3
// and a gap run of k costs 3 + k.
const SubstitutionScoring mm23 = SubstitutionScoring::match_mismatch(2, 3);

// `scoring` drives the problem and `score` the brute force, so the two must give the same value
// for every symbol pair.
struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    ts::PairScore score;
    std::int32_t open;
    std::int32_t extend;
    const char* alphabet;
};

std::vector<Scheme> schemes() {
    const auto blosum = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    const ts::PairScore blosum_score = [blosum](char a, char b) { return blosum.score(a, b); };
    // N scored -1 against everything, as bwa does.
    const auto with_n = SubstitutionScoring::match_mismatch(1, 4, -1);
    // Hand-written counterpart of `with_n`: any pair involving N gives -1, otherwise +1 for a
    // match and -4 for a mismatch.
    const ts::PairScore with_n_score = [](char a, char b) -> std::int64_t {
        if (a == 'N' || b == 'N')
            return -1;
        return a == b ? 1 : -4;
    };
    return {
        {"match 2 mismatch 3 open -3 extend -1", mm23, ts::match_mismatch_score(2, 3), -3, -1,
         "ACGT"},
        {"open 0 extend -2", mm23, ts::match_mismatch_score(2, 3), 0, -2, "ACGT"},
        {"positive extend", mm23, ts::match_mismatch_score(2, 3), -5, 1, "ACGT"},
        {"positive open", mm23, ts::match_mismatch_score(2, 3), 3, -2, "ACGT"},
        {"N scored -1, open -6 extend -1", with_n, with_n_score, -6, -1, "ACGTN"},
        {"BLOSUM62 open -10 extend -1", blosum, blosum_score, -10, -1, "AWCHKR"},
    };
}

// For a query length m: single rows, 2 and 3 rows, about √m rows, all rows, and more rows than
// exist. For m = 40 that gives {1, 2, 3, 7, 40, 45}; for m = 0 it gives {1, 2, 3, 1, 1, 5}.
std::vector<std::uint64_t> block_sizes_for(std::uint64_t m) {
    const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
    return {1, 2, 3, std::max<std::uint64_t>(root, 1), std::max<std::uint64_t>(m, 1), m + 5};
}

// The affine score of a path whose states agree with its moves, or nothing.
std::optional<std::int64_t> bf_rescore(const Path& path, std::string_view q, std::string_view t,
                                       const ts::PairScore& s, std::int64_t open,
                                       std::int64_t extend) {
    // The first cell adds nothing, so a path of zero or one cells scores 0.
    std::int64_t total = 0;
    for (std::size_t k = 1; k < path.size(); ++k) {
        const auto& a = path[k - 1];
        const auto& b = path[k];
        if (b.row == a.row + 1 && b.col == a.col + 1 && b.state == M)
            total += s(q[a.row], t[a.col]);
        else if ((b.row == a.row + 1 && b.col == a.col && b.state == T)
                 || (b.row == a.row && b.col == a.col + 1 && b.state == S))
            total += a.state == b.state ? extend : a.state == M ? open + extend : 1'000'000;
        else
            return std::nullopt;
        // Any total above 500,000 counts as an invalid path; honest totals for pairs of at most 40
        // symbols stay far below it.
        if (total > 500'000)
            return std::nullopt;
    }
    return total;
}

LocalAffineProblem local(std::string_view q, std::string_view t, std::int32_t open = -3,
                         std::int32_t extend = -1) {
    // The helpers fix the scoring to `mm23` and default to gaps of -3 and -1.
    return {.scoring = mm23, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
}
SemiGlobalAffineProblem semiglobal(std::string_view q, std::string_view t, std::int32_t open = -3,
                                   std::int32_t extend = -1) {
    return {.scoring = mm23, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
}

template <class Problem>
EngineRun<AffineCell> run(const Problem& problem, std::uint64_t block_size) {
    // Builds an engine for the given block size and runs it, returning both the score and the
    // traced path.
    return RuxEngine<Problem>::make(problem, block_size).run_with_stats();
}

TEST(LocalAffineProblem, RandomPairsAgreeWithFullTables) {
    std::mt19937_64 rng(2121);
    for (const auto& scheme : schemes()) {
        for (int round = 0; round < 40; ++round) {
            const std::string q = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            const std::string t = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const LocalAffineProblem problem{.scoring = scheme.scoring,
                                             .query = q,
                                             .target = t,
                                             .gap_open = scheme.open,
                                             .gap_extend = scheme.extend};
            // The final flag is true here and false in the semiglobal test; it is the only
            // difference between the two brute-force calls.
            const std::int64_t expected =
                ts::bf_start_anywhere_affine(q, t, scheme.score, scheme.open, scheme.extend, true);
            EXPECT_EQ(problem.full_table_score(), expected);
            for (const std::uint64_t block_size : block_sizes_for(q.size())) {
                SCOPED_TRACE(block_size);
                const auto result = run(problem, block_size);
                ASSERT_EQ(result.score, expected);
                // An optimum of 0 is the empty alignment, so the path is empty exactly then.
                EXPECT_EQ(result.path.empty(), expected == 0);
                if (!result.path.empty()) {
                    EXPECT_EQ(result.path.front().state, M);
                }
                // Rescoring the path from its own moves must give the optimum, which rejects paths
                // whose states disagree with their moves.
                EXPECT_EQ(bf_rescore(result.path, q, t, scheme.score, scheme.open, scheme.extend),
                          std::optional<std::int64_t>(expected));
                EXPECT_EQ(problem.score_path(result.path), (PathScore{true, result.score}));
            }
        }
    }
}

TEST(SemiGlobalAffineProblem, RandomPairsAgreeWithFullTables) {
    std::mt19937_64 rng(3131);
    for (const auto& scheme : schemes()) {
        for (int round = 0; round < 40; ++round) {
            const std::string q = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            const std::string t = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SemiGlobalAffineProblem problem{.scoring = scheme.scoring,
                                                  .query = q,
                                                  .target = t,
                                                  .gap_open = scheme.open,
                                                  .gap_extend = scheme.extend};
            const std::int64_t expected =
                ts::bf_start_anywhere_affine(q, t, scheme.score, scheme.open, scheme.extend, false);
            EXPECT_EQ(problem.full_table_score(), expected);
            for (const std::uint64_t block_size : block_sizes_for(q.size())) {
                SCOPED_TRACE(block_size);
                const auto result = run(problem, block_size);
                ASSERT_EQ(result.score, expected);
                ASSERT_FALSE(result.path.empty());
                // A semiglobal path runs from row 0 to the last row, so the whole query is aligned
                // wherever it starts in the target.
                EXPECT_EQ(result.path.front().row, 0u);
                EXPECT_EQ(result.path.front().state, M);
                EXPECT_EQ(result.path.back().row, q.size());
                EXPECT_EQ(bf_rescore(result.path, q, t, scheme.score, scheme.open, scheme.extend),
                          std::optional<std::int64_t>(expected));
                EXPECT_EQ(problem.score_path(result.path), (PathScore{true, result.score}));
            }
        }
    }
}

// The definitions themselves: the best global affine score over every pair of substrings (local)
// or every part of the target (semiglobal), each enumerated alignment by alignment.
TEST(LocalSemiGlobalAffine, TinyPairsAgreeWithEverySubstring) {
    std::mt19937_64 rng(77);
    const auto score = ts::match_mismatch_score(2, 3);
    for (int round = 0; round < 60; ++round) {
        const std::string q = ts::random_sequence(rng, rng() % 5);
        const std::string t = ts::random_sequence(rng, rng() % 5);
        SCOPED_TRACE(q + " | " + t);
        for (const auto& [open, extend] :
             {std::pair{-3, -1}, std::pair{0, -1}, std::pair{-1, 1}, std::pair{2, -1}}) {
            SCOPED_TRACE(std::to_string(open) + " " + std::to_string(extend));
            // The local best starts at 0, the empty alignment. The semiglobal best starts
            // impossible and is raised by each part of the target, the empty part included.
            std::int64_t best_local = 0;
            std::int64_t best_semiglobal = ts::bf_impossible;
            for (std::size_t c0 = 0; c0 <= t.size(); ++c0)
                for (std::size_t c1 = c0; c1 <= t.size(); ++c1) {
                    const std::string_view part = std::string_view(t).substr(c0, c1 - c0);
                    best_semiglobal =
                        std::max(best_semiglobal,
                                 ts::bf_enumerate_global(q, part, score, extend, true, open));
                    for (std::size_t r0 = 0; r0 <= q.size(); ++r0)
                        for (std::size_t r1 = r0; r1 <= q.size(); ++r1)
                            best_local = std::max(
                                best_local,
                                ts::bf_enumerate_global(std::string_view(q).substr(r0, r1 - r0),
                                                        part, score, extend, true, open));
                }
            for (const std::uint64_t block_size : {1u, 2u, 5u}) {
                EXPECT_EQ(run(local(q, t, open, extend), block_size).score, best_local);
                EXPECT_EQ(run(semiglobal(q, t, open, extend), block_size).score, best_semiglobal);
            }
        }
    }
}

TEST(LocalAffineProblem, KnownCasesAndTies) {
    // The example of the linear problem, with gaps of -3 - k: the same selection and path.
    {
        // ACG (query columns 2 to 5, target 1 to 4) gives three matches at 2, a score of 6.
        const auto result = run(local("TTACGTT", "CACGA"), 2);
        EXPECT_EQ(result.score, 6);
        EXPECT_EQ(result.path, (Path{{2, 1, M}, {3, 2, M}, {4, 3, M}, {5, 4, M}}));
    }
    // Nothing scores positive: score 0, empty path.
    for (const std::uint64_t block_size : {1u, 3u}) {
        EXPECT_EQ(run(local("A", "C"), block_size).score, 0);
        EXPECT_TRUE(run(local("A", "C"), block_size).path.empty());
        // An empty query or target leaves nothing to align, so the path is empty.
        EXPECT_TRUE(run(local("", "ACGT"), block_size).path.empty());
        EXPECT_TRUE(run(local("ACGT", ""), block_size).path.empty());
        EXPECT_EQ(run(local("", ""), block_size).score, 0);
    }
    // Two equally good alignments: the one whose end comes first in row-major order.
    EXPECT_EQ(run(local("AC", "ACGAC"), 1).path, (Path{{0, 0, M}, {1, 1, M}, {2, 2, M}}));
    EXPECT_EQ(run(local("ACGAC", "AC"), 1).path, (Path{{0, 0, M}, {1, 1, M}, {2, 2, M}}));
    // A gap inside the best alignment: AAAACCCC against AAAAGCCCC, one target symbol skipped.
    EXPECT_EQ(run(local("AAAACCCC", "AAAAGCCCC"), 3).score, 16 - 4);
}

TEST(LocalAffineProblem, TiesKeepTheLastListedCandidate) {
    // A row above with equal Match and GapInT at column 0 but different origins: Match at
    // (1, 1) continues from GapInT's origin, the last listed.
    LocalAffineFrontier above{.row = AffineOriginRow::filled(2)};
    above.row.scores.match = {5, 0};
    above.row.match_origins = {{0, 0}, {0, 1}};
    above.row.scores.gap_in_t = {5, neg_inf};
    above.row.gap_in_t_origins = {{7, 0}, {0, 1}};
    // Advances row 1 with query symbol A against the one-symbol target "A": Match at column 1 is 5
    // + 2 = 7.
    const LocalAffineFrontier next = advance_local_affine_row('A', 1, "A", mm23, -3, -1, above);
    EXPECT_EQ(next.row.scores.match[1], 7);
    EXPECT_EQ(next.row.match_origins[1], (PathCell{7, 0}));
    // GapInT at column 0 with gap_open 0: opening from Match and extending GapInT both give
    // 5 - 1; extending, listed last, hands on its origin.
    const LocalAffineFrontier tied = advance_local_affine_row('A', 1, "A", mm23, 0, -1, above);
    EXPECT_EQ(tied.row.scores.gap_in_t[0], 4);
    EXPECT_EQ(tied.row.gap_in_t_origins[0], (PathCell{7, 0}));
    // A candidate of exactly 0 does not continue: the cell starts afresh.
    LocalAffineFrontier zero = above;
    // Both predecessors are now -2, so the diagonal candidate is -2 + 2 = 0.
    zero.row.scores.match = {-2, 0};
    zero.row.scores.gap_in_t = {-2, neg_inf};
    const LocalAffineFrontier fresh = advance_local_affine_row('A', 1, "A", mm23, -3, -1, zero);
    EXPECT_EQ(fresh.row.scores.match[1], 0);
    EXPECT_EQ(fresh.row.match_origins[1], (PathCell{1, 1}));
}

TEST(SemiGlobalAffineProblem, KnownCasesAndTies) {
    {
        // ACG sits at target columns 2 to 5 with three matches, 6.
        const auto result = run(semiglobal("ACG", "TTACGTT"), 2);
        EXPECT_EQ(result.score, 6);
        EXPECT_EQ(result.path, (Path{{0, 2, M}, {1, 3, M}, {2, 4, M}, {3, 5, M}}));
    }
    for (const std::uint64_t block_size : {1u, 2u}) {
        // Empty query: score 0 at the first column of row 0.
        const auto empty_query = run(semiglobal("", "ACGT"), block_size);
        EXPECT_EQ(empty_query.score, 0);
        EXPECT_EQ(empty_query.path, (Path{{0, 0, M}}));
        // Empty target: one gap run down column 0.
        const auto empty_target = run(semiglobal("ACG", ""), block_size);
        // One gap run of three: -3 - 1 for the first symbol and -1 for each of the other two, -6.
        EXPECT_EQ(empty_target.score, -3 - 3);
        EXPECT_EQ(empty_target.path, (Path{{0, 0, M}, {1, 0, T}, {2, 0, T}, {3, 0, T}}));
        EXPECT_EQ(run(semiglobal("", ""), block_size).path, (Path{{0, 0, M}}));
    }
    // Several end columns with the best score: the smallest.
    EXPECT_EQ(run(semiglobal("A", "CACA"), 1).path, (Path{{0, 1, M}, {1, 2, M}}));
    // The gap is charged once per run: AAAACCCC within GGAAAATTCCCCGG, one run of two.
    EXPECT_EQ(run(semiglobal("AAAACCCC", "GGAAAATTCCCCGG"), 3).score, 16 - 5);
}

TEST(SemiGlobalAffineProblem, TiesKeepTheLastListedCandidate) {
    SemiGlobalAffineFrontier above{.row = AffineOriginRow::filled(2)};
    above.row.scores.match = {0, 0};
    above.row.match_origins = {{0, 0}, {0, 1}};
    above.row.scores.gap_in_s = {neg_inf, 0};
    above.row.gap_in_s_origins = {{0, 0}, {0, 0}};
    // Match at (1, 1) from Match at (0, 0) only; GapInT at column 1: opening from Match (0 - 1)
    // ties nothing; GapInS at (1, 1) opens from Match (2 - 1) and beats the impossible extension.
    const SemiGlobalAffineFrontier next =
        advance_semiglobal_affine_row('A', "A", mm23, 0, -1, above);
    EXPECT_EQ(next.row.scores.match[1], 2);
    EXPECT_EQ(next.row.match_origins[1], (PathCell{0, 0}));
    // Column 0 has no diagonal predecessor, so Match there is impossible.
    EXPECT_EQ(next.row.scores.match[0], neg_inf);
    // Opening from Match above at column 1 with open 0 gives 0 - 1, and the origin carries over
    // from that cell.
    EXPECT_EQ(next.row.scores.gap_in_t[1], -1);
    EXPECT_EQ(next.row.gap_in_t_origins[1], (PathCell{0, 1}));
    // Equal Match and GapInS above-left: Match continues from GapInS's origin, the last listed.
    SemiGlobalAffineFrontier tied = above;
    tied.row.scores.gap_in_s = {0, 0};
    tied.row.gap_in_s_origins = {{0, 5}, {0, 0}};
    const SemiGlobalAffineFrontier from_gap =
        advance_semiglobal_affine_row('A', "A", mm23, 0, -1, tied);
    EXPECT_EQ(from_gap.row.match_origins[1], (PathCell{0, 5}));
}

TEST(LocalSemiGlobalAffine, ExtremeGapValuesMakeGapsImpossible) {
    // Gap values this negative make any gap cost far more than the alignments here can gain.
    constexpr std::int32_t huge = -2'000'000'000;
    for (const std::uint64_t block_size : {1u, 3u}) {
        // Local: the best gapless piece, ACG (6), never a gap.
        const auto local_run = run(local("ACGTT", "ACGAT", huge, huge), block_size);
        EXPECT_EQ(local_run.score, 6);
        EXPECT_EQ(local_run.path, (Path{{0, 0, M}, {1, 1, M}, {2, 2, M}, {3, 3, M}}));
        // Semiglobal: ACGT placed without a gap (one mismatch) beats nothing; a query longer than
        // the target has no alignment at all without gaps.
        EXPECT_EQ(run(semiglobal("ACGT", "TACGAT", huge, huge), block_size).score, 6 - 3);
        // The query is one symbol longer than the target, so every alignment needs a gap, and the
        // score is `neg_inf`.
        EXPECT_EQ(semiglobal("ACGT", "ACG", huge, huge).full_table_score(), neg_inf);
    }
}

}  // namespace
}  // namespace rux_dp
