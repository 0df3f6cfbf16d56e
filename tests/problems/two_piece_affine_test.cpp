/*
 * Checks two-piece affine gap alignment, where each gap run is scored by the better of two
 * open/extend pairs, in global, local and semiglobal modes through run_two_piece. Tiny pairs are
 * compared against an exhaustive walk over every alignment, and random pairs against
 * reference_rows. The one-piece special case is compared against the affine problems, and tie
 * rules and edge cases are pinned. expect_run checks each run's score, path endpoints per mode, an
 * independent rescoring with bf_rescore, and the problem's own score_path. An empty Ends stands
 * for global.
 */
#include "rux_dp/problems/two_piece_affine.hpp"

#include "rux_dp/oracle/reference_rows.hpp"
#include "rux_dp/problems/local_affine.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/semiglobal_affine.hpp"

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
using Path = std::vector<TwoPieceCell>;
using Ends = std::optional<TwoPieceEnds>;

// Pairs the engine's scoring with a brute-force score function that must agree with it, the four
// gap values, and the alphabet random sequences are drawn from.
struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    ts::PairScore score;
    TwoPieceGapValues gaps;
    const char* alphabet;
};

const SubstitutionScoring mm23 = SubstitutionScoring::match_mismatch(2, 3);

std::vector<Scheme> schemes() {
    const auto blosum = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    const ts::PairScore blosum_score = [blosum](char a, char b) { return blosum.score(a, b); };
    // minimap2's map-ont scoring: N scores -1 against everything.
    const auto ont = SubstitutionScoring::match_mismatch(2, 4, -1);
    // Mirrors ont by hand, so N against N is -1, not a match.
    const ts::PairScore ont_score = [](char a, char b) -> std::int64_t {
        if (a == 'N' || b == 'N')
            return -1;
        return a == b ? 2 : -4;
    };
    const ts::PairScore mm = ts::match_mismatch_score(2, 3);
    // Gap values are open, extend, open2, extend2. For "pieces cross at 2", a 1-symbol gap is
    // max(-5, -6) = -5 (first piece) and a 2-symbol gap is max(-8, -7) = -7 (second piece).
    return {
        {"map-ont -O4,24 -E2,1 with N", ont, ont_score, {-4, -2, -24, -1}, "ACGTN"},
        {"pieces cross at 2", mm23, mm, {-2, -3, -5, -1}, "ACGT"},
        {"second piece never better", mm23, mm, {-3, -1, -30, -2}, "ACGT"},
        {"open 0 on both", mm23, mm, {0, -3, 0, -2}, "ACGT"},
        {"positive extend on one", mm23, mm, {-3, -2, -6, 1}, "ACGT"},
        {"positive open", mm23, mm, {2, -3, -4, -1}, "ACGT"},
        {"BLOSUM62 -O10,30 -E2,1", blosum, blosum_score, {-10, -2, -30, -1}, "AWCHKR"},
    };
}

// Cost of a k-symbol gap run under the better piece; for ont and k = 30 it is max(-64, -54) = -54.
std::int64_t gap_run(const TwoPieceGapValues& g, std::int64_t k) {
    return std::max(g.gap_open + k * g.gap_extend, g.gap_open2 + k * g.gap_extend2);
}

// The best global score over every alignment, each gap run scored by the better piece; a gap run
// only follows a diagonal or the start, as in every affine mode here.
std::int64_t bf_global(std::string_view q, std::string_view t, const ts::PairScore& s,
                       const TwoPieceGapValues& g) {
    // Stays at bf_impossible only if every enumerated alignment is rejected; two empty sequences
    // give the empty alignment, scored 0.
    std::int64_t best = ts::bf_impossible;
    std::string moves;
    ts::bf_each_alignment(q.size(), t.size(), moves, [&](const std::string& ops) {
        std::int64_t total = 0;
        std::size_t i = 0, j = 0;
        for (std::size_t k = 0; k < ops.size();) {
            if (ops[k] == 'M') {
                total += s(q[i++], t[j++]);
                ++k;
                continue;
            }
            // Runs are consumed whole, so a non-M op here starts a run of the other gap kind right
            // after a gap; that alignment is rejected. A gap at k = 0 is allowed.
            if (k > 0 && ops[k - 1] != 'M')
                return;  // a gap may not follow the other gap
            // The maximal run of the same op is scored once as a single gap of its length.
            std::size_t run = k;
            while (run < ops.size() && ops[run] == ops[k])
                ++run;
            total += gap_run(g, static_cast<std::int64_t>(run - k));
            (ops[k] == 'I' ? i : j) += run - k;
            k = run;
        }
        best = std::max(best, total);
    });
    return best;
}

// Local: the best over every pair of substrings (0 for empty); semiglobal: over every target part.
std::int64_t bf_objective(Ends ends, std::string_view q, std::string_view t, const ts::PairScore& s,
                          const TwoPieceGapValues& g) {
    if (!ends)
        return bf_global(q, t, s, g);
    std::int64_t best = ts::bf_impossible;
    // Local starts at 0, the empty alignment; semiglobal keeps bf_impossible until a target part
    // scores.
    if (*ends == TwoPieceEnds::local)
        best = 0;
    // Every target substring, including empty ones, is tried. Semiglobal aligns the whole query to
    // it; local also tries every query substring. The cost grows fast, so only tiny pairs use
    // this.
    for (std::size_t j0 = 0; j0 <= t.size(); ++j0)
        for (std::size_t j1 = j0; j1 <= t.size(); ++j1) {
            const std::string_view tt = t.substr(j0, j1 - j0);
            if (*ends == TwoPieceEnds::semiglobal) {
                best = std::max(best, bf_global(q, tt, s, g));
                continue;
            }
            for (std::size_t i0 = 0; i0 <= q.size(); ++i0)
                for (std::size_t i1 = i0; i1 <= q.size(); ++i1)
                    best = std::max(best, bf_global(q.substr(i0, i1 - i0), tt, s, g));
        }
    return best;
}

// The two-piece score of a path whose states agree with its moves, or nothing.
std::optional<std::int64_t> bf_rescore(const Path& path, std::string_view q, std::string_view t,
                                       const ts::PairScore& s, const TwoPieceGapValues& g) {
    std::int64_t total = 0;
    const auto vertical = [](TwoPieceState x) {
        return x == TwoPieceState::gap_in_t || x == TwoPieceState::gap_in_t2;
    };
    const auto horizontal = [](TwoPieceState x) {
        return x == TwoPieceState::gap_in_s || x == TwoPieceState::gap_in_s2;
    };
    const auto second = [](TwoPieceState x) {
        return x == TwoPieceState::gap_in_t2 || x == TwoPieceState::gap_in_s2;
    };
    for (std::size_t k = 1; k < path.size(); ++k) {
        const auto& a = path[k - 1];
        const auto& b = path[k];
        // The piece is chosen by the state the step enters.
        const std::int64_t open = second(b.state) ? g.gap_open2 : g.gap_open;
        const std::int64_t extend = second(b.state) ? g.gap_extend2 : g.gap_extend;
        // A diagonal step must enter match and scores the symbols at the earlier cell's row and
        // column.
        if (b.row == a.row + 1 && b.col == a.col + 1 && b.state == TwoPieceState::match)
            total += s(q[a.row], t[a.col]);
        else if ((b.row == a.row + 1 && b.col == a.col && vertical(b.state))
                 || (b.row == a.row && b.col == a.col + 1 && horizontal(b.state))) {
            // Staying in one gap state extends; leaving match opens at open + extend, so a
            // 1-symbol gap costs open + extend. Moving straight from one gap state into another is
            // rejected.
            if (a.state == b.state)
                total += extend;
            else if (a.state == TwoPieceState::match)
                total += open + extend;
            else
                return std::nullopt;
        } else {
            // Any other step shape, or a step whose state disagrees with its direction, makes the
            // path invalid.
            return std::nullopt;
        }
    }
    return total;
}

std::int64_t reference(Ends ends, std::string_view q, std::string_view t,
                       const SubstitutionScoring& scoring, const TwoPieceGapValues& g) {
    const reference_rows::TwoPieceGaps gaps{
        .open = g.gap_open, .extend = g.gap_extend, .open2 = g.gap_open2, .extend2 = g.gap_extend2};
    if (!ends)
        return reference_rows::global_two_piece_affine(q, t, scoring, gaps);
    if (*ends == TwoPieceEnds::local)
        return reference_rows::local_two_piece_affine(q, t, scoring, gaps);
    return reference_rows::semiglobal_two_piece_affine(q, t, scoring, gaps);
}

const char* ends_name(Ends ends) {
    return !ends ? "global" : *ends == TwoPieceEnds::local ? "local" : "semiglobal";
}

// The run's score, its path's shape and its independent rescoring.
void expect_run(Ends ends, const Scheme& scheme, std::string_view q, std::string_view t,
                std::uint64_t block, std::int64_t expected) {
    SCOPED_TRACE(std::string(ends_name(ends)) + " / " + scheme.name + " / q=" + std::string(q)
                 + " t=" + std::string(t) + " block=" + std::to_string(block));
    const NwTwoPieceProblem problem{
        .scoring = scheme.scoring, .query = q, .target = t, .gaps = scheme.gaps};
    // A run with no value fails the case here, before any field is read.
    const auto run = run_two_piece(ends, problem, block);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->score, expected);
    // Only a local run scoring 0 may return an empty path.
    if (run->path.empty()) {
        EXPECT_TRUE(ends == TwoPieceEnds::local && expected == 0);
        return;
    }
    EXPECT_EQ(run->path.front().state, TwoPieceState::match);
    // Global paths span (0,0) to (m,n); semiglobal paths span rows 0 to m at any columns; local
    // paths have no fixed ends.
    if (!ends) {
        EXPECT_EQ(run->path.front(), (TwoPieceCell{0, 0, TwoPieceState::match}));
        EXPECT_EQ(run->path.back().row, q.size());
        EXPECT_EQ(run->path.back().col, t.size());
    } else if (*ends == TwoPieceEnds::semiglobal) {
        EXPECT_EQ(run->path.front().row, 0u);
        EXPECT_EQ(run->path.back().row, q.size());
    }
    // The brute-force rescoring must accept the path and reach the run's score.
    const auto rescored = bf_rescore(run->path, q, t, scheme.score, scheme.gaps);
    ASSERT_TRUE(rescored.has_value());
    EXPECT_EQ(*rescored, expected);
    const PathScore own = problem.score_path(run->path);
    EXPECT_TRUE(own.valid);
    EXPECT_EQ(own.score, expected);
}

constexpr std::array<Ends, 3> all_ends{std::nullopt, TwoPieceEnds::local, TwoPieceEnds::semiglobal};

TEST(TwoPieceAffine, EveryModeEqualsEveryAlignmentOnTinyPairs) {
    std::mt19937_64 rng(21);
    for (const Scheme& scheme : schemes()) {
        for (int round = 0; round < 12; ++round) {
            // Queries of 0 to 4 and targets of 0 to 5 symbols keep the exhaustive enumeration
            // small.
            const std::string q = ts::random_sequence(rng, rng() % 5, scheme.alphabet);
            const std::string t = ts::random_sequence(rng, rng() % 6, scheme.alphabet);
            for (const Ends ends : all_ends) {
                const std::int64_t expected = bf_objective(ends, q, t, scheme.score, scheme.gaps);
                EXPECT_EQ(reference(ends, q, t, scheme.scoring, scheme.gaps), expected)
                    << ends_name(ends) << " " << scheme.name << " " << q << "/" << t;
                // Blocks of 1 and 2 split the rows; q.size() + 5 gives a single block.
                for (const std::uint64_t block :
                     {std::uint64_t{1}, std::uint64_t{2}, static_cast<std::uint64_t>(q.size() + 5)})
                    expect_run(ends, scheme, q, t, block, expected);
            }
        }
    }
}

TEST(TwoPieceAffine, EveryModeEqualsThePlainReferenceOnRandomPairs) {
    std::mt19937_64 rng(2121);
    for (const Scheme& scheme : schemes()) {
        for (int round = 0; round < 16; ++round) {
            const std::string q = ts::random_sequence(rng, rng() % 40, scheme.alphabet);
            // Every other target holds the query with a long deletion, where the second piece
            // wins under map-ont's values.
            std::string t = ts::random_sequence(rng, rng() % 40, scheme.alphabet);
            // On even rounds 25 random symbols are inserted in the middle of the query; for an
            // empty query the target is just those 25 symbols.
            if (round % 2 == 0)
                t = q.substr(0, q.size() / 2) + ts::random_sequence(rng, 25, scheme.alphabet)
                    + q.substr(q.size() / 2);
            // Ceiling of the square root, with length 0 lifted to 1 so the block is at least 1.
            const auto root = static_cast<std::uint64_t>(
                std::ceil(std::sqrt(static_cast<double>(std::max<std::size_t>(q.size(), 1)))));
            for (const Ends ends : all_ends) {
                const std::int64_t expected = reference(ends, q, t, scheme.scoring, scheme.gaps);
                for (const std::uint64_t block : {std::uint64_t{1}, std::uint64_t{3}, root})
                    expect_run(ends, scheme, q, t, block, expected);
            }
            const NwTwoPieceProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gaps = scheme.gaps};
            // full_table_score is the global objective, so it is compared with the global
            // reference.
            EXPECT_EQ(problem.full_table_score(),
                      reference(std::nullopt, q, t, scheme.scoring, scheme.gaps));
        }
    }
}

// With the second piece a copy of the first, or never the better one, every mode scores as the
// one-piece affine problems do.
TEST(TwoPieceAffine, OnePieceSpecialCaseEqualsAffine) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 30; ++round) {
        const std::string q = ts::random_sequence(rng, rng() % 30, "ACGT");
        const std::string t = ts::random_sequence(rng, rng() % 30, "ACGT");
        // Open ranges over 0 to -5 and extend over -1 to -3.
        const std::int32_t open = -static_cast<std::int32_t>(rng() % 6);
        const std::int32_t extend = -1 - static_cast<std::int32_t>(rng() % 3);
        // In the second set the second piece is 100 lower to open and 1 lower per symbol, so for
        // any length k it scores below the first.
        for (const TwoPieceGapValues gaps :
             {TwoPieceGapValues{open, extend, open, extend},
              TwoPieceGapValues{open, extend, open - 100, extend - 1}}) {
            const NwTwoPieceProblem two{.scoring = mm23, .query = q, .target = t, .gaps = gaps};
            const NwAffineProblem global{
                .scoring = mm23, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
            const LocalAffineProblem local{
                .scoring = mm23, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
            const SemiGlobalAffineProblem semi{
                .scoring = mm23, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
            EXPECT_EQ(run_two_piece(std::nullopt, two, 3)->score, global.full_table_score());
            EXPECT_EQ(run_two_piece(TwoPieceEnds::local, two, 3)->score, local.full_table_score());
            EXPECT_EQ(run_two_piece(TwoPieceEnds::semiglobal, two, 3)->score,
                      semi.full_table_score());
        }
    }
}

// Pinned choices: which piece a gap takes on a tie, where local and semiglobal alignments lie.
TEST(TwoPieceAffine, TieRulesAndPinnedCases) {
    // Encodes each cell's state as a digit so a whole path's states compare as one string.
    const auto states = [](const Path& path) {
        std::string out;
        for (const TwoPieceCell& cell : path)
            out += static_cast<char>('0' + static_cast<int>(cell.state));
        return out;
    };
    // A 1-symbol gap costs -5 under either piece: the first piece (GapInT before GapInT2).
    const TwoPieceGapValues equal_at_one{-2, -3, -4, -1};
    // Three matches give 6 and the single gap costs -2-3 = -4-1 = -5 under either piece, giving 1.
    const NwTwoPieceProblem one{
        .scoring = mm23, .query = "ACGT", .target = "ACT", .gaps = equal_at_one};
    const auto run = run_two_piece(std::nullopt, one, 1);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->score, 6 - 5);
    EXPECT_EQ(states(run->path), "00010");
    // A 30-symbol deletion takes the second piece: max(-4 - 60, -24 - 30) = -54.
    const std::string core = "ACGTACGTAC";
    const std::string gap(30, 'T');
    const TwoPieceGapValues ont{-4, -2, -24, -1};
    const std::string target = core.substr(0, 5) + gap + core.substr(5);
    const NwTwoPieceProblem long_gap{.scoring = mm23, .query = core, .target = target, .gaps = ont};
    const auto global = run_two_piece(std::nullopt, long_gap, 2);
    ASSERT_TRUE(global.has_value());
    EXPECT_EQ(global->score, 20 - 54);
    // All 30 gap cells must be in the second piece's state.
    EXPECT_EQ(
        std::count_if(global->path.begin(), global->path.end(),
                      [](const TwoPieceCell& c) { return c.state == TwoPieceState::gap_in_s2; }),
        30);
    // Local: nothing positive gives the empty alignment; a core inside noise is found alone.
    const NwTwoPieceProblem nothing{.scoring = mm23, .query = "AAA", .target = "CCC", .gaps = ont};
    const auto empty = run_two_piece(TwoPieceEnds::local, nothing, 1);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->score, 0);
    EXPECT_TRUE(empty->path.empty());
    const NwTwoPieceProblem inside{
        .scoring = mm23, .query = "TTACGTT", .target = "CACGA", .gaps = ont};
    const auto local = run_two_piece(TwoPieceEnds::local, inside, 1);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->score, 6);
    EXPECT_EQ(local->path.front(), (TwoPieceCell{2, 1, TwoPieceState::match}));
    EXPECT_EQ(local->path.back(), (TwoPieceCell{5, 4, TwoPieceState::match}));
    // Semiglobal: the first (smallest) end column among equal ones.
    const NwTwoPieceProblem twice{
        .scoring = mm23, .query = "ACG", .target = "ACGTACG", .gaps = ont};
    const auto semi = run_two_piece(TwoPieceEnds::semiglobal, twice, 1);
    ASSERT_TRUE(semi.has_value());
    EXPECT_EQ(semi->score, 6);
    EXPECT_EQ(semi->path.front(), (TwoPieceCell{0, 0, TwoPieceState::match}));
    EXPECT_EQ(semi->path.back(), (TwoPieceCell{3, 3, TwoPieceState::match}));
    // Empty sequences: a single gap run, or nothing.
    const NwTwoPieceProblem no_query{
        .scoring = mm23, .query = "", .target = std::string(25, 'A'), .gaps = ont};
    // A 25-symbol gap: max(-4-50, -24-25) = -49, the second piece.
    EXPECT_EQ(run_two_piece(std::nullopt, no_query, 1)->score, -24 - 25);
    // Semiglobal aligns the empty query to an empty target part, and local takes the empty
    // alignment; both score 0.
    EXPECT_EQ(run_two_piece(TwoPieceEnds::semiglobal, no_query, 1)->score, 0);
    EXPECT_EQ(run_two_piece(TwoPieceEnds::local, no_query, 1)->score, 0);
}

}  // namespace
}  // namespace rux_dp
