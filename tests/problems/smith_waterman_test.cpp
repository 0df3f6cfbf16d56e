/*
 * Checks the Smith–Waterman local alignment problem run through RuxEngine. Pinned cases check
 * scores and paths. Random pairs are checked against a plain full-table recurrence. Frontiers and
 * paths must match under scalar, AVX2 and AVX-512BW caps. find_terminal and
 * find_terminal_and_splits must reproduce the forward pass's terminal boundary and the engine's
 * own splits. Invariant violations must carry exact texts. The reference terminal comes from
 * summarizing the whole query as one block and applying it to the initial frontier; the reference
 * end cell comes from bf_best_end.
 */
#include "rux_dp/problems/smith_waterman.hpp"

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

// Passes only if fn throws InvariantViolation whose what() equals text exactly; any other
// exception type propagates out of the test.
void expect_invariant(const auto& fn, const char* text) {
    try {
        fn();
        // Reached only when fn returned normally, so the missing violation is recorded as a
        // failure.
        ADD_FAILURE() << "no invariant violation, expected: " << text;
    } catch (const InvariantViolation& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// A fresh engine per call, so each block size is tried independently of earlier runs.
EngineRun<PathCell> run_sw(const SmithWatermanProblem& problem, std::uint64_t block_size) {
    return RuxEngine<SmithWatermanProblem>::make(problem, block_size).run_with_stats();
}

// Match 2, mismatch 3; under it TTACGTT against CACGA scores 6 from three matched symbols at 2
// each.
const SubstitutionScoring mm23 = SubstitutionScoring::match_mismatch(2, 3);

// The forward pass's selection: all rows [0, m) summarized as a single block, applied to row 0's
// frontier, then turned into the terminal boundary that find_terminal and the splits are compared
// against.
SwBoundary terminal_of(const SmithWatermanProblem& problem) {
    return problem.terminal_boundary(
        problem.summarize_block(0, problem.query.size()).apply(problem.init_frontier()));
}

// The first cell in row-major order holding the best local score, and that score.
std::pair<PathCell, std::int64_t> bf_best_end(std::string_view q, std::string_view t,
                                              const ts::PairScore& s, std::int64_t gap) {
    const std::size_t m = q.size(), n = t.size();
    // Row 0 and column 0 stay 0, so a local alignment may start on any border cell.
    std::vector<std::vector<std::int64_t>> d(m + 1, std::vector<std::int64_t>(n + 1, 0));
    // Stays {0, 0} with best 0 when no cell is positive, which includes empty query or target.
    PathCell at{0, 0};
    std::int64_t best = 0;
    for (std::size_t i = 1; i <= m; ++i)
        for (std::size_t j = 1; j <= n; ++j) {
            // The 0 term restarts the alignment wherever every extension would go negative.
            d[i][j] = std::max({std::int64_t{0}, d[i - 1][j - 1] + s(q[i - 1], t[j - 1]),
                                d[i - 1][j] + gap, d[i][j - 1] + gap});
            // Strict comparison keeps the earliest cell in row-major order on ties, as the tie
            // cases in KnownCases pin.
            if (d[i][j] > best)
                best = d[i][j], at = {i, j};
        }
    return {at, best};
}

TEST(SmithWatermanProblem, KnownCases) {
    struct Case {
        std::string query, target;
        std::uint64_t block_size;
        std::int32_t score;
        Cells path;
    };
    // Paths list table corners from the alignment's start to its end; an empty path goes with
    // score 0. In the gap case, eight matches give 16 and the single vertical step (3,3)→(4,3)
    // costs -2, giving 14.
    const Case cases[] = {
        {"TTACGTT", "CACGA", 2, 6, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"TTACGTT", "CACGA", 1, 6, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"TTACGTT", "CACGA", 7, 6, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"A", "C", 1, 0, {}},
        {"", "", 1, 0, {}},
        {"", "ACGT", 1, 0, {}},
        {"ACGT", "", 3, 0, {}},
        // Two equally good alignments: the end cell first in row-major order wins.
        {"AC", "ACTTAC", 1, 4, {{0, 0}, {1, 1}, {2, 2}}},
        {"ACTTAC", "AC", 2, 4, {{0, 0}, {1, 1}, {2, 2}}},
        // A gap inside the local alignment.
        {"ACGTTACGT",
         "ACGTACGT",
         3,
         14,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}},
    };
    // Each case is checked four ways: the engine's score and path, the problem's own rescoring of
    // that path, and the block-free full table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " | " + c.target + " block " + std::to_string(c.block_size));
        const SmithWatermanProblem problem{
            .scoring = mm23, .query = c.query, .target = c.target, .gap = -2};
        const auto run = run_sw(problem, c.block_size);
        EXPECT_EQ(run.score, c.score);
        EXPECT_EQ(run.path, c.path);
        // score_path must judge the path valid and give back the same score.
        EXPECT_EQ(problem.score_path(run.path), (PathScore{true, c.score}));
        EXPECT_EQ(problem.full_table_score(), c.score);
    }
}

TEST(SmithWatermanProblem, TerminalBoundaryCarriesTheSelection) {
    const std::string q = "TTACGTT", t = "CACGA";
    const SmithWatermanProblem problem{.scoring = mm23, .query = q, .target = t, .gap = -2};
    // Row 7 is the query length; the selected alignment ends on row 5, so the state is after.
    EXPECT_EQ(terminal_of(problem), (SwBoundary{.row = 7,
                                                .col = 4,
                                                .start = {2, 1},
                                                .end = {5, 4},
                                                .score = 6,
                                                .state = SwState::after}));
    const std::string a = "A", c = "C";
    const SmithWatermanProblem none{.scoring = mm23, .query = a, .target = c, .gap = -2};
    // With no positive cell, start, end and score keep their defaults and the state stays before.
    EXPECT_EQ(terminal_of(none), (SwBoundary{.row = 1, .col = 0, .state = SwState::before}));
}

TEST(SmithWatermanProblem, TiesBetweenCandidatesKeepTheGapOrigin) {
    // With gap 0, cell (2, 1) of AA against A is reached as well by the diagonal from (1, 0) as
    // by the vertical from (1, 1); the vertical candidate's origin (0, 0) is kept.
    const std::string q = "AA", t = "A";
    const SmithWatermanProblem problem{.scoring = mm23, .query = q, .target = t, .gap = 0};
    // Row 1: column 0 is its own origin (1,0); column 1 matches A–A for 2 along the diagonal from
    // (0,0).
    const SwFrontier row1 = advance_sw_row('A', 1, t, mm23, 0, problem.init_frontier());
    EXPECT_EQ(row1.H, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(row1.origins, (Cells{{1, 0}, {0, 0}}));
    // Row 2, column 1: diagonal from (1,0) gives 0+2, vertical from (1,1) gives 2+0; both give 2
    // and the vertical origin (0,0) is kept.
    const SwFrontier row2 = advance_sw_row('A', 2, t, mm23, 0, row1);
    EXPECT_EQ(row2.H, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(row2.origins, (Cells{{2, 0}, {0, 0}}));
    // The first cell to reach the best score stays selected.
    EXPECT_EQ(row2.best_end, PathCell(1, 1));
    EXPECT_EQ(row2.best_start, PathCell(0, 0));
}

// Pairs the engine's scoring with a brute-force score function that must agree with it, a linear
// gap value, and the alphabet random sequences are drawn from.
struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    ts::PairScore score;
    std::int32_t gap;
    std::string_view alphabet;
};

std::vector<Scheme> schemes() {
    const auto blosum = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    // The lambda captures its own copy of blosum, so it stays usable after schemes() returns.
    const ts::PairScore blosum_score = [blosum](char a, char b) { return blosum.score(a, b); };
    return {
        {"match 2 mismatch 3 gap -2", mm23, ts::match_mismatch_score(2, 3), -2, "ACGT"},
        {"match 1 mismatch 1 gap -1", SubstitutionScoring::match_mismatch(1, 1),
         ts::match_mismatch_score(1, 1), -1, "ACGT"},
        {"gap 0", mm23, ts::match_mismatch_score(2, 3), 0, "ACGT"},
        {"positive gap 1", SubstitutionScoring::match_mismatch(1, 2),
         ts::match_mismatch_score(1, 2), 1, "ACGT"},
        {"BLOSUM62 gap -4", blosum, blosum_score, -4, "AWCH"},
        // A positive gap with substitutions worth more than two gap symbols: every path starts on
        // row 0 or column 0, along which the forward pass takes no gap step.
        {"BLOSUM62 positive gap 1", blosum, blosum_score, 1, "RDFWPC"},
    };
}

// For m = 10 this gives 1, 2, 3, 4, 10, 15. For m = 0 the max calls lift root and m to 1. m + 5
// always gives a single block larger than the query.
std::vector<std::uint64_t> block_sizes_for(std::uint64_t m) {
    const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
    return {1, 2, 3, std::max<std::uint64_t>(root, 1), std::max<std::uint64_t>(m, 1), m + 5};
}

TEST(SmithWatermanProblem, RandomPairsAgreeWithFullTables) {
    std::mt19937_64 rng(5150);
    for (const auto& scheme : schemes()) {
        for (int round = 0; round < 60; ++round) {
            // Lengths 0 to 40, so empty query or target occur.
            const std::string q = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            const std::string t = ts::random_sequence(rng, rng() % 41, scheme.alphabet);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SmithWatermanProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const auto [end, expected] = bf_best_end(q, t, scheme.score, scheme.gap);
            // Cross-checks the local brute force against the test_support one before either is
            // trusted as the expectation.
            EXPECT_EQ(expected, ts::bf_local_linear(q, t, scheme.score, scheme.gap));
            EXPECT_EQ(problem.full_table_score(), expected);
            const SwBoundary terminal = terminal_of(problem);
            // End cells are compared only for a positive score; at 0 no cell is selected.
            if (expected > 0) {
                EXPECT_EQ(terminal.end, end);
            }
            for (const std::uint64_t block_size : block_sizes_for(q.size())) {
                SCOPED_TRACE(block_size);
                const auto run = run_sw(problem, block_size);
                ASSERT_EQ(run.score, expected);
                // A zero score must give an empty path, at every block size.
                if (expected == 0) {
                    EXPECT_TRUE(run.path.empty());
                    continue;
                }
                ASSERT_FALSE(run.path.empty());
                // The engine's path must start at the forward pass's selected start and end at the
                // first best cell.
                EXPECT_EQ(run.path.front(), terminal.start);
                EXPECT_EQ(run.path.back(), end);
                // Connectivity and an independent rescoring guard against a path that only has the
                // right endpoints.
                EXPECT_TRUE(ts::bf_connected(run.path));
                EXPECT_EQ(ts::bf_rescore_linear(run.path, q, t, scheme.score, scheme.gap),
                          expected);
                EXPECT_EQ(problem.score_path(run.path), (PathScore{true, run.score}));
            }
        }
    }
}

// The vector rows carry origins and the best cell from predecessor bits; they must give the
// scalar rows' frontiers exactly (origins, ties and the first best cell in row-major order), from
// row 0 and from a row inside the table, in 16-bit and 32-bit lanes, and the engine the same
// paths.
TEST(SmithWatermanProblem, FrontiersAreTheSameOnEveryInstructionSet) {
    std::mt19937_64 rng(4343);
    auto cases = schemes();
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    // Up to 200 matches at 300 reach 60000, past what a signed 16-bit value holds.
    cases.push_back({"32-bit scores", SubstitutionScoring::match_mismatch(300, 200),
                     ts::match_mismatch_score(300, 200), -250, "ACGT"});
    const std::vector<std::size_t> lengths = {1, 2, 7, 8, 9, 15, 16, 17, 33, 64, 65, 100, 170};
    for (const auto& scheme : cases) {
        for (int round = 0; round < 12; ++round) {
            const std::string q = ts::random_sequence(rng, 1 + rng() % 200, scheme.alphabet);
            const std::string t = ts::vector_rows_target(rng, q, round, scheme.alphabet, lengths);
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SmithWatermanProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            // Splitting at m/3 makes the second summary start inside the table. For queries of 1
            // or 2 symbols mid is 0 and the first block is empty.
            const std::uint64_t mid = q.size() / 3;
            const auto frontiers = [&] {
                const SwFrontier first =
                    problem.summarize_block(0, mid).apply(problem.init_frontier());
                return std::pair(first, problem.summarize_block(mid, q.size()).apply(first));
            };
            const auto path = [&] {
                return RuxEngine<SmithWatermanProblem>::make(problem, 7).run_with_stats().path;
            };
            // The scalar cap is held for the whole round, so the results computed under it are the
            // reference for both vector caps.
            simd::ScopedIsaCap scalar(simd::Isa::scalar);
            const auto expected = frontiers();
            const auto expected_path = path();
            for (const simd::Isa isa : {simd::Isa::avx2, simd::Isa::avx512bw}) {
                // The nested cap selects each vector instruction set in turn while the outer
                // scalar cap is still alive.
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                EXPECT_EQ(frontiers(), expected);
                EXPECT_EQ(path(), expected_path);
            }
        }
    }
}

// `find_terminal` stands in for the forward pass on long pairs: it must give the forward pass's
// terminal boundary exactly (the first best cell, its origin under the ties), on every
// instruction set, and the engine the same path from it.
TEST(SmithWatermanProblem, FindTerminalIsTheForwardPassSelection) {
    std::mt19937_64 rng(2424);
    auto cases = schemes();
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    cases.push_back({"32-bit scores", SubstitutionScoring::match_mismatch(300, 200),
                     ts::match_mismatch_score(300, 200), -250, "ACGT"});
    for (const auto& scheme : cases) {
        for (const auto& [q, t] : ts::search_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SmithWatermanProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const SwBoundary expected = terminal_of(problem);
            // Built once outside the instruction-set loop; its full run's path is the reference
            // that each found terminal must reproduce.
            const auto engine = RuxEngine<SmithWatermanProblem>::make(problem, 17);
            const auto expected_path = engine.run_with_stats().path;
            for (const simd::Isa isa : {simd::Isa::scalar, simd::Isa::avx2, simd::Isa::avx512bw}) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                const auto found = problem.find_terminal();
                // With a positive gap find_terminal gives nothing on every instruction set, and
                // the case is skipped.
                if (scheme.gap > 0) {
                    EXPECT_FALSE(found.has_value());
                    continue;
                }
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(*found, expected);
                // Rebuilding from the found terminal and its score must give the same path as the
                // engine's own full run.
                EXPECT_EQ(engine.run_from_terminal(*found, found->score).path, expected_path);
            }
        }
    }
}

// The splits the selection's passes give, where they give them, are the engine's own: alone at
// any row, each is `choose_split`'s at the root; for the engine's split rows (all of them, or the
// first few), each is the split the engine chooses on that row at whatever level, and the engine's
// path from them is the whole run's. Both kinds of split row are reached: settled by the passes,
// and left to the engine's own search (several starts).
TEST(SmithWatermanProblem, SplitsFromTheSelectionPassesAreTheEngineSplits) {
    std::mt19937_64 rng(2426);
    auto cases = schemes();
    cases.push_back({"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1),
                     ts::match_mismatch_score(1, 1), 0, "AC"});
    // given counts splits compared; searched counts engine split rows inside the alignment that
    // the passes left to the engine, and the final check needs at least one.
    std::size_t given = 0;
    std::size_t searched = 0;
    for (const auto& scheme : cases) {
        // Positive gaps are skipped, since find_terminal gives nothing for them in the test above.
        if (scheme.gap > 0)
            continue;
        for (const auto& [q, t] : ts::search_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const SmithWatermanProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const SwBoundary expected = terminal_of(problem);
            const std::uint64_t m = q.size();
            // The engine's own runs, in blocks of 17 and 5 rows: its path and every split.
            struct EngineCase {
                std::uint64_t block_size;
                std::vector<PathCell> path;
                std::map<std::uint64_t, SwBoundary> splits;
            };
            std::vector<EngineCase> engine_cases;
            // Block sizes 17 and 5 give different split rows. engine_splits records, per row, the
            // split the engine itself chose.
            for (const std::uint64_t block_size : {std::uint64_t{17}, std::uint64_t{5}})
                engine_cases.push_back({block_size,
                                        RuxEngine<SmithWatermanProblem>::make(problem, block_size)
                                            .run_with_stats()
                                            .path,
                                        ts::engine_splits(problem, block_size)});
            for (const simd::Isa isa : {simd::Isa::scalar, simd::Isa::avx512bw}) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE(static_cast<int>(isa));
                // Rows of every kind at once: each split given is the root's on its row.
                std::vector<std::uint64_t> rows;
                // Rows outside [1, m] are dropped; m - 1 wraps around for m = 0 and is removed.
                // Duplicates such as 1, 1, 1, 2 for m = 2 stay in the list.
                for (const std::uint64_t row : {std::uint64_t{1}, m / 3, m / 2, m - 1, m})
                    if (row >= 1 && row <= m)
                        rows.push_back(row);
                const auto root_row = RuxEngine<SmithWatermanProblem>::split_rows(m, 17);
                // Adds at most the first root split row at block 17, so a row the engine also
                // splits is mixed in.
                rows.insert(rows.end(), root_row.begin(),
                            root_row.begin() + std::min<std::ptrdiff_t>(1, std::ssize(root_row)));
                const auto at_rows = problem.find_terminal_and_splits(rows);
                ASSERT_TRUE(at_rows.has_value());
                EXPECT_EQ(at_rows->terminal, expected);
                for (const SwBoundary& split : at_rows->splits) {
                    SCOPED_TRACE(split.row);
                    ++given;
                    // Every split given, whatever its row, must equal choose_split over the root
                    // interval [0, m] from the start boundary to the expected terminal.
                    EXPECT_EQ(split,
                              problem.choose_split(0, split.row, m, problem.start_boundary(),
                                                   expected, problem.summarize_block(0, split.row),
                                                   problem.summarize_block(split.row, m)));
                }
                for (const auto& [block_size, expected_path, chosen] : engine_cases) {
                    SCOPED_TRACE(block_size);
                    const auto engine = RuxEngine<SmithWatermanProblem>::make(problem, block_size);
                    const auto all_rows = engine.split_rows(m, block_size);
                    // All of them, and (blocks of 17) the first three only.
                    for (const std::size_t first :
                         {all_rows.size(), block_size == 17 ? std::size_t{3} : all_rows.size()}) {
                        const auto found = problem.find_terminal_and_splits(
                            std::span(all_rows).first(std::min(first, all_rows.size())));
                        ASSERT_TRUE(found.has_value());
                        EXPECT_EQ(found->terminal, expected);
                        for (const SwBoundary& split : found->splits) {
                            ++given;
                            // A split may be given only on a row the engine split, and it must be
                            // that exact boundary.
                            ASSERT_TRUE(chosen.contains(split.row)) << split.row;
                            EXPECT_EQ(split, chosen.at(split.row));
                        }
                        // Counted only on the all-rows run, so rows dropped from the first-three
                        // list are not taken as searched.
                        if (first == all_rows.size()) {
                            for (const auto& [row, split] : chosen) {
                                const bool passed = std::ranges::any_of(
                                    found->splits, [&](const auto& s) { return s.row == row; });
                                // A row counts only if it falls within the alignment's start and
                                // end rows with state inside and no pass gave it.
                                searched += !passed && split.state == SwState::inside
                                                    && expected.start.first <= row
                                                    && row <= expected.end.first
                                                ? 1
                                                : 0;
                            }
                        }
                        // Feeding the given splits back must not change the path from the engine's
                        // own run at that block size.
                        EXPECT_EQ(engine
                                      .run_from_terminal(found->terminal, found->terminal.score,
                                                         found->splits)
                                      .path,
                                  expected_path);
                    }
                }
            }
        }
    }
    // Guards that enough splits were compared and that the engine's own search was really reached.
    EXPECT_GT(given, 100u);
    EXPECT_GT(searched, 0u);
}

TEST(SmithWatermanProblem, InvariantTexts) {
    const std::string q = "ACGT", t = "AGT", other_q = "ACGT";
    const SmithWatermanProblem problem{.scoring = mm23, .query = q, .target = t, .gap = -2};
    const SmithWatermanProblem other{.scoring = mm23, .query = other_q, .target = t, .gap = -2};
    const SmithWatermanProblem other_scoring{
        .scoring = SubstitutionScoring::match_mismatch(2, 2), .query = q, .target = t, .gap = -2};
    const auto s01 = problem.summarize_block(0, 1);
    const auto s24 = problem.summarize_block(2, 4);
    // Begin row 1 after end row 0.
    expect_invariant([&] { (void)problem.summarize_block(1, 0); }, "invalid SW interval");
    expect_invariant(
        [&] {
            (void)s01.apply(SwFrontier{.H = {0}, .origins = {{0, 0}}});
        },
        "SW frontier width mismatch");
    expect_invariant(
        [&] {
            (void)advance_sw_row('A', 1, t, mm23, -2,
                                 SwFrontier{.H = {0, 0, 0, 0}, .origins = {{0, 0}}});
        },
        "SW frontier start width mismatch");
    // Rows 1 to 2 lie between the two summaries, so they are not adjacent.
    expect_invariant([&] { (void)problem.merge_summary(s01, s24); },
                     "SW summaries must be adjacent");
    // other's query holds the same letters, yet its summary is still rejected as belonging to
    // another problem.
    expect_invariant([&] { (void)problem.merge_summary(s01, other.summarize_block(1, 2)); },
                     "SW summaries must belong to the same problem");
    // Differs from problem only in its scoring.
    expect_invariant([&] { (void)problem.merge_summary(s01, other_scoring.summarize_block(1, 2)); },
                     "SW summaries must belong to the same problem");

    // Default boundary, on row 0.
    const SwBoundary a0{};
    const SwBoundary b4{
        .row = 4, .col = 3, .start = {1, 1}, .end = {3, 3}, .score = 4, .state = SwState::after};
    // Interval starts at row 1 while a0 is on row 0.
    expect_invariant([&] { (void)problem.choose_split(1, 2, 4, a0, b4, s01, s24); },
                     "left boundary row must match interval start");
    // Interval ends at row 3 while b4 is on row 4.
    expect_invariant([&] { (void)problem.choose_split(0, 2, 3, a0, b4, s01, s24); },
                     "right boundary row must match interval end");
    // Split row 5 lies past the interval end 4.
    expect_invariant([&] { (void)problem.choose_split(0, 5, 4, a0, b4, s01, s24); },
                     "split must lie inside interval");
    // Start column 3 lies right of end column 0.
    const SwBoundary crossed{
        .row = 4, .col = 0, .start = {1, 3}, .end = {4, 0}, .score = 5, .state = SwState::inside};
    expect_invariant([&] { (void)problem.choose_split(0, 2, 4, a0, crossed, s01, s24); },
                     "invalid SW selected target interval");
    // The leaf starts at row 0 but its left boundary is on row 1.
    expect_invariant([&] { (void)problem.reconstruct_leaf(0, 4, {.row = 1}, b4); },
                     "leaf start row must match beta_a");
    expect_invariant([&] { (void)problem.reconstruct_leaf(0, 3, a0, b4); },
                     "leaf end row must match beta_b");
    // End column 1 lies left of start column 3; the leaf rejects it with this text.
    const SwBoundary backwards{
        .row = 4, .col = 1, .start = {1, 3}, .end = {2, 1}, .score = 5, .state = SwState::after};
    expect_invariant([&] { (void)problem.reconstruct_leaf(0, 4, a0, backwards); },
                     "SW endpoint out of bounds");
}

}  // namespace
}  // namespace rux_dp
