/*
 * Checks the semiglobal problem, where the whole query is aligned but the alignment may start and
 * end anywhere along the target, against brute-force tables, fixed cases and the engine. Each test
 * builds a SemiGlobalProblem, applies block summaries to the initial frontier to reach the last
 * row, and takes the terminal boundary from that frontier as the reference selection. Engine runs
 * at several block sizes, and the scalar, AVX2 and AVX-512 row sweeps chosen through ScopedIsaCap,
 * must all give the same score, frontier, terminal boundary, splits and path. The last test fixes
 * the exact message of each invariant the problem enforces.
 */
#include "rux_dp/problems/semiglobal.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/score_dp_brute_force.hpp"
#include "support/split_recorder.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;
using Cells = std::vector<PathCell>;

// Fails the test when fn returns normally; when it throws InvariantViolation, the message must
// equal text exactly. Exceptions of any other type pass through this catch.
void expect_invariant(const auto& fn, const char* text) {
    try {
        fn();
        ADD_FAILURE() << "no invariant violation, expected: " << text;
    } catch (const InvariantViolation& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// Builds an engine over the problem with the given rows per block and runs it, yielding its score
// and path.
EngineRun<PathCell> run_semiglobal(const SemiGlobalProblem& problem, std::uint64_t block_size) {
    return RuxEngine<SemiGlobalProblem>::make(problem, block_size).run_with_stats();
}

// Match scores 2: in the known cases, three matched letters give 6.
const SubstitutionScoring mm23 = SubstitutionScoring::match_mismatch(2, 3);

// The first column of the last row holding the best semiglobal score.
std::uint64_t bf_best_end_column(std::string_view q, std::string_view t, const ts::PairScore& s,
                                 std::int64_t gap) {
    const std::size_t m = q.size(), n = t.size();
    // Every cell starts at zero, so row 0 stays zero and the alignment may begin at any target
    // column for free.
    std::vector<std::vector<std::int64_t>> d(m + 1, std::vector<std::int64_t>(n + 1, 0));
    for (std::size_t i = 1; i <= m; ++i) {
        // Column 0 charges one gap per query letter, so every query letter must be aligned or
        // gapped.
        d[i][0] = d[i - 1][0] + gap;
        for (std::size_t j = 1; j <= n; ++j)
            d[i][j] = std::max(
                {d[i - 1][j - 1] + s(q[i - 1], t[j - 1]), d[i - 1][j] + gap, d[i][j - 1] + gap});
    }
    // max_element returns the first maximum, so ties go to the smallest column. For "A" against
    // "AA" with gap -2, the last row is -2, 2, 2, and column 1 is returned.
    return static_cast<std::uint64_t>(std::max_element(d[m].begin(), d[m].end()) - d[m].begin());
}

// Blocks of 1, 2 and 3 rows give one path, so the split choice does not change the result. An
// empty query stays at (0,0) with score 0. An empty target walks down column 0 for 3 × -2 = -6.
TEST(SemiGlobalProblem, KnownCases) {
    struct Case {
        std::string query, target;
        std::uint64_t block_size;
        std::int32_t score;
        Cells path;
    };
    // For "ACGT" against "TTACTT", A and C match at target columns 2 and 3, G takes a vertical gap
    // from (2,4) to (3,4), and T matches: 2 + 2 - 2 + 2 = 4.
    const Case cases[] = {
        {"ACG", "TTACGTT", 1, 6, {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
        {"ACG", "TTACGTT", 2, 6, {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
        {"ACG", "TTACGTT", 3, 6, {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
        {"", "", 1, 0, {{0, 0}}},
        {"", "ACG", 1, 0, {{0, 0}}},
        {"ACG", "", 2, -6, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        // Two end columns score 2: the smaller is selected.
        {"A", "AA", 1, 2, {{0, 0}, {1, 1}}},
        {"ACGT", "TTACTT", 2, 4, {{0, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " | " + c.target + " block " + std::to_string(c.block_size));
        const SemiGlobalProblem problem{
            .scoring = mm23, .query = c.query, .target = c.target, .gap = -2};
        const auto run = run_semiglobal(problem, c.block_size);
        EXPECT_EQ(run.score, c.score);
        EXPECT_EQ(run.path, c.path);
        // The engine's path must be accepted by score_path and rescore to the expected value.
        EXPECT_EQ(problem.score_path(run.path), (PathScore{true, c.score}));
        // The full table gives the score without the engine's divide step.
        EXPECT_EQ(problem.full_table_score(), c.score);
    }
}

TEST(SemiGlobalProblem, TerminalBoundarySelectsTheFirstBestColumn) {
    const std::string q = "ACG", t = "TTACGTT";
    const SemiGlobalProblem problem{.scoring = mm23, .query = q, .target = t, .gap = -2};
    // One summary of all three rows, applied to the initial frontier, yields the last row together
    // with its origins.
    const auto frontier = problem.summarize_block(0, 3).apply(problem.init_frontier());
    const auto terminal = problem.terminal_boundary(frontier);
    // Column 5 is the first best end: ACG matches target columns 2 to 4, so the selection starts
    // at (0,2) and scores 6.
    EXPECT_EQ(terminal,
              (SemiGlobalBoundary{
                  .selection = SemiGlobalSelection{.start = {0, 2}, .end = {3, 5}, .score = 6},
                  .row = 3,
                  .col = 5}));
    EXPECT_EQ(problem.terminal_score(frontier, terminal), 6);
}

// Each scheme pairs the engine's scoring with a plain function giving the same pair scores, so the
// brute-force tables score exactly as the problem does. The alphabet feeds the random sequences.
struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    ts::PairScore score;
    std::int32_t gap;
    std::string_view alphabet;
};

std::vector<Scheme> schemes() {
    const auto blosum = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    // The lambda captures blosum by value, so it stays usable after schemes returns.
    const ts::PairScore blosum_score = [blosum](char a, char b) { return blosum.score(a, b); };
    return {
        {"match 2 mismatch 3 gap -2", mm23, ts::match_mismatch_score(2, 3), -2, "ACGT"},
        {"match 1 mismatch 1 gap -1", SubstitutionScoring::match_mismatch(1, 1),
         ts::match_mismatch_score(1, 1), -1, "ACGT"},
        {"positive gap 1", SubstitutionScoring::match_mismatch(1, 2),
         ts::match_mismatch_score(1, 2), 1, "ACGT"},
        {"negative match", SubstitutionScoring::match_mismatch(-1, 2),
         ts::match_mismatch_score(-1, 2), -3, "ACGT"},
        {"BLOSUM62 gap -4", blosum, blosum_score, -4, "AWCH"},
        // A positive gap with substitutions worth more than two gap symbols: starting further
        // along row 0 can beat gap steps, which the forward pass does not take on row 0.
        {"BLOSUM62 positive gap 1", blosum, blosum_score, 1, "RDFWPC"},
    };
}

// Gives 1, 2, 3, the ceiling of √m, m and m + 5, which runs past the query length. The max with 1
// keeps an empty query from asking for zero rows a block. For m = 10: 1, 2, 3, 4, 10, 15.
std::vector<std::uint64_t> block_sizes_for(std::uint64_t m) {
    const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
    return {1, 2, 3, std::max<std::uint64_t>(root, 1), std::max<std::uint64_t>(m, 1), m + 5};
}

TEST(SemiGlobalProblem, RandomPairsAgreeWithFullTables) {
    std::mt19937_64 rng(8086);
    for (const auto& scheme : schemes()) {
        for (int round = 0; round < 60; ++round) {
            // Lengths run from 0 to 40, so empty queries and targets are drawn too.
            const std::string q = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            const std::string t = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SemiGlobalProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const std::int64_t expected = ts::bf_semiglobal_linear(q, t, scheme.score, scheme.gap);
            const std::uint64_t end_col = bf_best_end_column(q, t, scheme.score, scheme.gap);
            EXPECT_EQ(problem.full_table_score(), expected);
            std::optional<PathCell> first_start;
            for (const std::uint64_t block_size : block_sizes_for(q.size())) {
                SCOPED_TRACE(block_size);
                const auto run = run_semiglobal(problem, block_size);
                ASSERT_EQ(run.score, expected);
                ASSERT_FALSE(run.path.empty());
                // The path starts on row 0, anywhere along the target.
                EXPECT_EQ(run.path.front().first, 0u);
                // The path must end on the last row at the first best column the brute force
                // finds.
                EXPECT_EQ(run.path.back(), PathCell(q.size(), end_col));
                if (!first_start)
                    first_start = run.path.front();
                // The start cell comes from the selection, so it must not vary with the block
                // size.
                EXPECT_EQ(run.path.front(), *first_start);  // the selection, whatever the splits
                EXPECT_TRUE(ts::bf_connected(run.path));
                // Rescoring the path cell by cell with the plain scorer must give the optimum
                // again.
                EXPECT_EQ(ts::bf_rescore_linear(run.path, q, t, scheme.score, scheme.gap),
                          expected);
                EXPECT_EQ(problem.score_path(run.path), (PathScore{true, run.score}));
            }
        }
    }
}

// The vector rows carry the origins from predecessor bits; they must give the scalar rows'
// frontiers exactly, origins and ties included, from row 0 and from a row inside the table, in
// 16-bit and 32-bit lanes, and the engine the same paths.
TEST(SemiGlobalProblem, FrontiersAreTheSameOnEveryInstructionSet) {
    std::mt19937_64 rng(4242);
    auto cases = schemes();
    // Match and mismatch of 1 with gap 0 over two letters make ties common, which exercises the
    // origin choice.
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    // Up to 200 matches of 300 reach 60000, past the 32767 a signed 16-bit lane holds, so 32-bit
    // lanes are needed.
    cases.push_back({"32-bit scores", SubstitutionScoring::match_mismatch(300, 200),
                     ts::match_mismatch_score(300, 200), -250, "ACGT"});
    // The lengths sit on either side of 16, 32 and 64.
    const std::vector<std::size_t> lengths = {1, 2, 15, 16, 17, 31, 32, 33, 64, 65, 100, 170};
    for (const auto& scheme : cases) {
        for (int round = 0; round < 12; ++round) {
            const std::string q = ts::random_sequence(rng, 1 + rng() % 200, scheme.alphabet);
            const std::string t = ts::vector_rows_target(rng, q, round, scheme.alphabet, lengths);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SemiGlobalProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            // Splitting at a third makes the second summary start from a frontier inside the table
            // rather than from row 0. For a query of length 1, mid is 0 and the first block is
            // empty.
            const std::uint64_t mid = q.size() / 3;
            // The lambda is evaluated under whichever instruction-set cap is in force when it is
            // called.
            const auto frontiers = [&] {
                const SemiGlobalFrontier first =
                    problem.summarize_block(0, mid).apply(problem.init_frontier());
                return std::pair(first, problem.summarize_block(mid, q.size()).apply(first));
            };
            const auto path = [&] {
                return RuxEngine<SemiGlobalProblem>::make(problem, 7).run_with_stats().path;
            };
            // The expected frontiers and path are computed under the scalar cap.
            simd::ScopedIsaCap scalar(simd::Isa::scalar);
            const auto expected = frontiers();
            const auto expected_path = path();
            for (const simd::Isa isa : {simd::Isa::avx2, simd::Isa::avx512bw}) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                // The two frontiers are compared whole, scores and origins alike.
                EXPECT_EQ(frontiers(), expected);
                EXPECT_EQ(path(), expected_path);
            }
        }
    }
}

// `find_terminal` stands in for the forward pass on long pairs: it must give the forward pass's
// terminal boundary exactly (the first best end column, its origin under the ties), on every
// instruction set, and the engine the same path from it.
TEST(SemiGlobalProblem, FindTerminalIsTheForwardPassSelection) {
    std::mt19937_64 rng(2425);
    auto cases = schemes();
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    cases.push_back({"32-bit scores", SubstitutionScoring::match_mismatch(300, 200),
                     ts::match_mismatch_score(300, 200), -250, "ACGT"});
    for (const auto& scheme : cases) {
        for (const auto& [q, t] : ts::search_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SemiGlobalProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            // The reference terminal comes from a single forward pass over every row.
            const SemiGlobalBoundary expected = problem.terminal_boundary(
                problem.summarize_block(0, q.size()).apply(problem.init_frontier()));
            const auto engine = RuxEngine<SemiGlobalProblem>::make(problem, 17);
            const auto expected_path = engine.run_with_stats().path;
            for (const simd::Isa isa : {simd::Isa::scalar, simd::Isa::avx2, simd::Isa::avx512bw}) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                const auto found = problem.find_terminal();
                // Under a positive gap, find_terminal must decline on every instruction set.
                if (scheme.gap > 0) {
                    EXPECT_FALSE(found.has_value());
                    continue;
                }
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(*found, expected);
                // Starting from the found boundary and its score, the engine must rebuild the same
                // path as its full run.
                EXPECT_EQ(engine.run_from_terminal(*found, found->selection->score).path,
                          expected_path);
            }
        }
    }
}

// The splits the selection's passes give, where they give them, are the engine's own: alone at
// any row, each is `choose_split`'s at the root; for the engine's split rows (all of them, or the
// first few), each is the split the engine chooses on that row at whatever level, and the engine's
// path from them is the whole run's. Both kinds of split row are reached: settled by the passes,
// and left to the engine's own search (several starts).
TEST(SemiGlobalProblem, SplitsFromTheSelectionPassesAreTheEngineSplits) {
    std::mt19937_64 rng(2427);
    auto cases = schemes();
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    std::size_t given = 0;
    std::size_t searched = 0;
    for (const auto& scheme : cases) {
        // Positive-gap schemes are skipped: the test above requires find_terminal to decline them.
        if (scheme.gap > 0)
            continue;
        for (const auto& [q, t] : ts::search_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SemiGlobalProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const SemiGlobalBoundary expected = problem.terminal_boundary(
                problem.summarize_block(0, q.size()).apply(problem.init_frontier()));
            const std::uint64_t m = q.size();
            // The engine's own runs, in blocks of 17 and 5 rows: its path and every split.
            struct EngineCase {
                std::uint64_t block_size;
                std::vector<PathCell> path;
                std::map<std::uint64_t, SemiGlobalBoundary> splits;
            };
            std::vector<EngineCase> engine_cases;
            // Runs in blocks of 17 and of 5 rows each give a path and a map from split row to the
            // boundary the engine chose there.
            for (const std::uint64_t block_size : {std::uint64_t{17}, std::uint64_t{5}})
                engine_cases.push_back(
                    {block_size,
                     RuxEngine<SemiGlobalProblem>::make(problem, block_size).run_with_stats().path,
                     ts::engine_splits(problem, block_size)});
            for (const simd::Isa isa : {simd::Isa::scalar, simd::Isa::avx512bw}) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                // Rows of every kind at once: each split given is the root's on its row.
                std::vector<std::uint64_t> rows;
                // Rows outside 1..m are dropped. For m = 1 this leaves 1 twice, and duplicates are
                // passed on as they are.
                for (const std::uint64_t row : {std::uint64_t{1}, m / 3, m / 2, m - 1, m})
                    if (row >= 1 && row <= m)
                        rows.push_back(row);
                const auto root_row = RuxEngine<SemiGlobalProblem>::split_rows(m, 17);
                // Adds at most the first split row of the engine at 17 rows a block; the min keeps
                // an empty list from being read past its end.
                rows.insert(rows.end(), root_row.begin(),
                            root_row.begin() + std::min<std::ptrdiff_t>(1, std::ssize(root_row)));
                const auto at_rows = problem.find_terminal_and_splits(rows);
                ASSERT_TRUE(at_rows.has_value());
                EXPECT_EQ(at_rows->terminal, expected);
                for (const SemiGlobalBoundary& split : at_rows->splits) {
                    SCOPED_TRACE(split.row);
                    ++given;
                    // A split given for a lone row must equal the root-level choice: choose_split
                    // over rows 0..m, from the start boundary to the reference terminal, with the
                    // summaries on each side of that row.
                    EXPECT_EQ(split,
                              problem.choose_split(0, split.row, m, problem.start_boundary(),
                                                   expected, problem.summarize_block(0, split.row),
                                                   problem.summarize_block(split.row, m)));
                }
                for (const auto& [block_size, expected_path, chosen] : engine_cases) {
                    SCOPED_TRACE(block_size);
                    const auto engine = RuxEngine<SemiGlobalProblem>::make(problem, block_size);
                    const auto all_rows = engine.split_rows(m, block_size);
                    // All of them, and (blocks of 17) the first three only.
                    for (const std::size_t first :
                         {all_rows.size(), block_size == 17 ? std::size_t{3} : all_rows.size()}) {
                        const auto found = problem.find_terminal_and_splits(
                            std::span(all_rows).first(std::min(first, all_rows.size())));
                        ASSERT_TRUE(found.has_value());
                        EXPECT_EQ(found->terminal, expected);
                        for (const SemiGlobalBoundary& split : found->splits) {
                            ++given;
                            // Every split the passes give must fall on a row where the engine
                            // itself split, and must match the engine's boundary there.
                            ASSERT_TRUE(chosen.contains(split.row)) << split.row;
                            EXPECT_EQ(split, chosen.at(split.row));
                        }
                        // Counted only in the full-row pass: each engine split row below m that
                        // the passes left unsettled is one the engine still searches for itself.
                        if (first == all_rows.size()) {
                            for (const auto& [row, split] : chosen) {
                                const bool passed = std::ranges::any_of(
                                    found->splits, [&](const auto& s) { return s.row == row; });
                                searched += !passed && row < m ? 1 : 0;
                            }
                        }
                        // With the terminal and the splits given in advance, the engine must still
                        // produce its whole run's path.
                        EXPECT_EQ(
                            engine
                                .run_from_terminal(found->terminal,
                                                   found->terminal.selection->score, found->splits)
                                .path,
                            expected_path);
                    }
                }
            }
        }
    }
    // Both kinds of split row must have been reached across all the pairs.
    EXPECT_GT(given, 100u);
    EXPECT_GT(searched, 0u);
}

TEST(SemiGlobalProblem, InvariantTexts) {
    const std::string q = "ACGT", t = "AGT", other_q = "ACGT";
    const SemiGlobalProblem problem{.scoring = mm23, .query = q, .target = t, .gap = -2};
    const SemiGlobalProblem other{.scoring = mm23, .query = other_q, .target = t, .gap = -2};
    const SemiGlobalProblem other_gap{.scoring = mm23, .query = q, .target = t, .gap = -3};
    const auto s01 = problem.summarize_block(0, 1);
    const auto s24 = problem.summarize_block(2, 4);
    // The interval ends before it starts.
    expect_invariant([&] { (void)problem.summarize_block(2, 1); }, "invalid semi-global interval");
    // The target has 3 letters, so a frontier needs 4 columns; this one has 1.
    expect_invariant(
        [&] {
            (void)s01.apply(SemiGlobalFrontier{.H = {0}, .origins = {{0, 0}}});
        },
        "semi-global frontier width mismatch");
    // H has the right width, but origins is empty.
    expect_invariant(
        [&] {
            (void)advance_semiglobal_row('A', t, mm23, -2,
                                         SemiGlobalFrontier{.H = {0, 0, 0, 0}, .origins = {}});
        },
        "semi-global start width mismatch");
    // Rows 0..1 and 2..4 leave row 1..2 uncovered.
    expect_invariant([&] { (void)problem.merge_summary(s01, s24); },
                     "semi-global summaries must be adjacent");
    // other_q has the same letters as q, yet a summary from another problem is still refused.
    expect_invariant([&] { (void)problem.merge_summary(s01, other.summarize_block(1, 2)); },
                     "semi-global summaries must belong to the same problem");
    // Only the gap differs, and that is enough for a refusal.
    expect_invariant([&] { (void)problem.merge_summary(s01, other_gap.summarize_block(1, 2)); },
                     "semi-global summaries must belong to the same problem");
    // A default boundary carries no selection.
    expect_invariant([&] { (void)problem.terminal_score(problem.init_frontier(), {}); },
                     "semi-global terminal boundary must carry selection");

    // The selection ends at row 4, column 3: the last query row and the target's length.
    const SemiGlobalSelection selection{.start = {0, 0}, .end = {4, 3}, .score = 1};
    const SemiGlobalBoundary a0{};
    const SemiGlobalBoundary b4{.selection = selection, .row = 4, .col = 3};
    // a0 sits on row 0, but the interval starts at row 1.
    expect_invariant([&] { (void)problem.choose_split(1, 2, 4, a0, b4, s01, s24); },
                     "left boundary row must match interval start");
    // b4 sits on row 4, but the interval ends at row 3.
    expect_invariant([&] { (void)problem.choose_split(0, 2, 3, a0, b4, s01, s24); },
                     "right boundary row must match interval end");
    // Split row 5 lies outside rows 0..4.
    expect_invariant([&] { (void)problem.choose_split(0, 5, 4, a0, b4, s01, s24); },
                     "split must lie inside interval");
    // The right boundary has no selection.
    expect_invariant(
        [&] {
            (void)problem.choose_split(0, 2, 4, a0, {.selection = std::nullopt, .row = 4, .col = 3},
                                       s01, s24);
        },
        "semi-global reconstruction requires a selected interval");
    // The left column 3 lies past the right column 1.
    expect_invariant(
        [&] {
            (void)problem.choose_split(0, 2, 4, {.selection = selection, .row = 0, .col = 3},
                                       {.selection = selection, .row = 4, .col = 1}, s01, s24);
        },
        "invalid semi-global selected target interval");
    // The leaf starts at row 0, but its left boundary sits on row 1.
    expect_invariant(
        [&] { (void)problem.reconstruct_leaf(0, 4, {.selection = std::nullopt, .row = 1}, b4); },
        "leaf start row must match beta_a");
    // The leaf ends at row 3, but b4 sits on row 4.
    expect_invariant([&] { (void)problem.reconstruct_leaf(0, 3, a0, b4); },
                     "leaf end row must match beta_b");
    // Columns run from 3 back to 1.
    expect_invariant(
        [&] {
            (void)problem.reconstruct_leaf(0, 2, {.selection = selection, .row = 0, .col = 3},
                                           {.selection = selection, .row = 2, .col = 1});
        },
        "semi-global leaf boundaries must be ordered");
    // Column 5 lies past the target's 3 columns.
    expect_invariant(
        [&] {
            (void)problem.reconstruct_leaf(0, 2, a0, {.selection = selection, .row = 2, .col = 5});
        },
        "semi-global endpoint out of bounds");
}

}  // namespace
}  // namespace rux_dp
