/*
 * Tests free-end edit distance against references built separately from the library: a plain
 * unit-cost table with its own traceback, a brute force over every allowed target span, and the
 * library's plain last row. Each pair goes through check_pair. There the bit-parallel distance,
 * its infix and prefix shortcuts, and the adaptive banded trace must all give the same distance,
 * end and path. In infix the span may start at any column up to its end; in prefix it starts at 0.
 * Ties go to the least distance, then the smallest end, then the smallest start, and every
 * reference keeps that order.
 */
#include "rux_dp/problems/edit_distance_ends.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rux_dp {
namespace {

using Cells = std::vector<PathCell>;

// Global unit-cost table, written out independently of the library.
std::vector<std::vector<std::uint32_t>> global_table(std::string_view q, std::string_view t) {
    std::vector<std::vector<std::uint32_t>> d(q.size() + 1,
                                              std::vector<std::uint32_t>(t.size() + 1));
    for (std::size_t i = 0; i <= q.size(); ++i) {
        for (std::size_t j = 0; j <= t.size(); ++j) {
            // Row 0 and column 0 cost i + j because one side is empty, so every symbol of the
            // other is an edit. For example, d[0][3] = 3 and d[2][0] = 2.
            if (i == 0 || j == 0) {
                d[i][j] = static_cast<std::uint32_t>(i + j);
                continue;
            }
            const std::uint32_t sub = d[i - 1][j - 1] + (q[i - 1] == t[j - 1] ? 0u : 1u);
            d[i][j] = std::min({sub, d[i - 1][j] + 1, d[i][j - 1] + 1});
        }
    }
    return d;
}

// Builds the whole table only to read one corner, so it is meant for short strings and the brute
// force.
std::uint32_t global_distance(std::string_view q, std::string_view t) {
    return global_table(q, t)[q.size()][t.size()];
}

// The global traceback from (m, n): diagonal, then vertical, then horizontal.
Cells global_traceback(std::string_view q, std::string_view t) {
    const auto d = global_table(q, t);
    std::size_t i = q.size();
    std::size_t j = t.size();
    // The path holds every cell from (m, n) down to (0, 0), one step at a time. It is reversed at
    // the end so that it runs forward, as the library's trace does.
    Cells cells{{i, j}};
    while (i > 0 || j > 0) {
        // The order of these tests is the tie rule. A diagonal step wins over a vertical one,
        // which wins over a horizontal one. The kernels' paths must follow the same preference to
        // compare equal.
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (q[i - 1] == t[j - 1] ? 0u : 1u)) {
            --i;
            --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
        cells.emplace_back(i, j);
    }
    std::reverse(cells.begin(), cells.end());
    return cells;
}

// A target span [start, end) with its distance. For prefix the start stays 0.
struct Expected {
    std::uint32_t distance;
    std::uint64_t start;
    std::uint64_t end;
};

// Every allowed span tried: the least distance, then the smallest end, then the smallest start.
Expected brute_force(FreeEnds ends, std::string_view q, std::string_view t) {
    // ~0u is above any real distance, so the first span tried always replaces it.
    Expected best{.distance = ~0u, .start = 0, .end = 0};
    for (std::uint64_t e = 0; e <= t.size(); ++e) {
        // Prefix allows only start 0. Infix allows every start up to e, including e itself, which
        // gives the empty span.
        const std::uint64_t last_start = ends == FreeEnds::infix ? e : 0;
        for (std::uint64_t s = 0; s <= last_start; ++s) {
            const std::uint32_t d = global_distance(q, t.substr(s, e - s));
            // The loops go by ascending end, then ascending start. Because the test is strict, a
            // later span with an equal distance never replaces an earlier one, so the smallest end
            // and then the smallest start win.
            if (d < best.distance)
                best = Expected{.distance = d, .start = s, .end = e};
        }
    }
    return best;
}

// The same result for longer pairs: the end from the plain last row, the start by trying spans
// ending there from the left.
Expected by_last_row(FreeEnds ends, std::string_view q, std::string_view t) {
    // min_element returns the first least value, which gives the smallest end, as in brute_force.
    const std::vector<std::uint32_t> row = edit_last_row_ends(ends, q, t);
    const auto least = std::min_element(row.begin(), row.end());
    Expected found{
        .distance = *least, .start = 0, .end = static_cast<std::uint64_t>(least - row.begin())};
    if (ends == FreeEnds::infix) {
        // Starts are tried upward from 0, so the first one that reaches the row's distance is the
        // leftmost start. This matches brute_force's tie rule without building a table for every
        // span.
        while (global_distance(q, t.substr(found.start, found.end - found.start)) != found.distance)
            ++found.start;
    }
    return found;
}

// Checks every kernel on one pair against the expected distance and span, and the path against
// the global traceback over the span.
void check_pair(FreeEnds ends, const std::string& q, const std::string& t, const Expected& want) {
    SCOPED_TRACE((ends == FreeEnds::infix ? "infix " : "prefix ") + q + " / " + t);
    const EndedDistance got = distance_myers_ends(ends, q, t);
    ASSERT_EQ(got.distance, want.distance);
    ASSERT_EQ(got.end, want.end);
    ASSERT_EQ(ends == FreeEnds::infix ? distance_myers_infix(q, t) : distance_myers_prefix(q, t),
              want.distance);
    const BandedTrace trace = trace_adaptive_banded_ends(ends, q, t);
    ASSERT_EQ(trace.distance, want.distance);
    // The reference path is traced over the chosen substring only, so its target columns count
    // from the span's start.
    Cells expected =
        global_traceback(q, std::string_view(t).substr(want.start, want.end - want.start));
    // Shifting each column by start puts the path in whole-target coordinates, which is how the
    // trace reports its cells.
    for (PathCell& cell : expected)
        cell.second += want.start;
    ASSERT_EQ(trace.cells, expected);
}

std::string random_sequence(std::mt19937_64& rng, std::size_t length, std::string_view alphabet) {
    std::string s(length, 'A');
    for (char& c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

std::string mutate(std::mt19937_64& rng, std::string s, std::size_t edits) {
    // The loop stops early if deletions empty the string, because rng() % s.size() would then
    // divide by zero.
    for (std::size_t k = 0; k < edits && !s.empty(); ++k) {
        const std::size_t pos = rng() % s.size();
        switch (rng() % 3) {
            case 0:
                s[pos] = "ACGT"[rng() % 4];
                break;
            case 1:
                // Insertion goes before pos, never after the last symbol. Case 0 always writes
                // from "ACGT" whatever alphabet built the string.
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), "ACGT"[rng() % 4]);
                break;
            default:
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(pos));
                break;
        }
    }
    return s;
}

constexpr FreeEnds both_ends[] = {FreeEnds::infix, FreeEnds::prefix};

TEST(EditDistanceEnds, KnownCases) {
    struct Case {
        FreeEnds ends;
        std::string_view query, target;
        std::uint32_t distance;
        std::uint64_t start, end;
    };
    const Case cases[] = {
        // Both sequences empty; empty query; empty target: the query is all deleted.
        {FreeEnds::infix, "", "", 0, 0, 0},
        {FreeEnds::prefix, "", "", 0, 0, 0},
        {FreeEnds::infix, "", "ACGT", 0, 0, 0},
        {FreeEnds::prefix, "", "ACGT", 0, 0, 0},
        {FreeEnds::infix, "ACG", "", 3, 0, 0},
        {FreeEnds::prefix, "ACG", "", 3, 0, 0},
        // Two exact occurrences: the first end wins.
        {FreeEnds::infix, "ACGT", "TTACGTTACGT", 0, 2, 6},
        // A prefix must start at 0 and pays for the leading TT.
        {FreeEnds::prefix, "ACGT", "TTACGTTACGT", 2, 0, 6},
        {FreeEnds::prefix, "ACGT", "ACGTTTTT", 0, 0, 4},
        // Query longer than the target.
        {FreeEnds::infix, "AACCGGTT", "CCGG", 4, 0, 4},
        {FreeEnds::prefix, "AACCGGTT", "AACC", 4, 0, 4},
        // Among starts at the optimal distance for end 3, the leftmost (longest span).
        {FreeEnds::infix, "AC", "CAC", 0, 1, 3},
        {FreeEnds::infix, "AG", "AAG", 0, 1, 3},
        {FreeEnds::infix, "AT", "ACT", 1, 0, 1},
    };
    for (const Case& c : cases) {
        const Expected want{.distance = c.distance, .start = c.start, .end = c.end};
        // The hand-written answers first check brute_force itself, so the reference used by the
        // random tests is checked too.
        const Expected brute = brute_force(c.ends, c.query, c.target);
        EXPECT_EQ(brute.distance, want.distance) << c.query << " / " << c.target;
        EXPECT_EQ(brute.start, want.start) << c.query << " / " << c.target;
        EXPECT_EQ(brute.end, want.end) << c.query << " / " << c.target;
        check_pair(c.ends, std::string(c.query), std::string(c.target), want);
    }
}

TEST(EditDistanceEnds, LastRow) {
    // For "AC" against "CAC", column 0 costs 2 (both query symbols deleted), and infix end 3 costs
    // 0 with span [1, 3). Prefix must start at 0: end 1 ("C") costs 1 and end 3 ("CAC") costs 1.
    EXPECT_EQ(edit_last_row_ends(FreeEnds::infix, "AC", "CAC"),
              std::vector<std::uint32_t>({2, 1, 1, 0}));
    EXPECT_EQ(edit_last_row_ends(FreeEnds::prefix, "AC", "CAC"),
              std::vector<std::uint32_t>({2, 1, 2, 1}));
    EXPECT_EQ(edit_last_row_ends(FreeEnds::infix, "", "AC"), std::vector<std::uint32_t>({0, 0, 0}));
    EXPECT_EQ(edit_last_row_ends(FreeEnds::prefix, "", "AC"),
              std::vector<std::uint32_t>({0, 1, 2}));
}

TEST(EditDistanceEnds, SmallRandomPairsAgainstBruteForce) {
    std::mt19937_64 rng(2101);
    for (int round = 0; round < 1500; ++round) {
        const std::string_view alphabet = round % 2 == 0 ? "AC" : "ACGT";
        const std::string q = random_sequence(rng, rng() % 9, alphabet);
        const std::string t = random_sequence(rng, rng() % 13, alphabet);
        for (const FreeEnds ends : both_ends)
            check_pair(ends, q, t, brute_force(ends, q, t));
        // check_pair uses ASSERT. Once an assertion fails the test returns, so one fault does not
        // flood the log over many rounds.
        if (HasFatalFailure())
            return;
    }
}

// Lengths across the one-word and several-word passes (63, 64, 65, 128, 129), targets holding a
// mutated copy of the query between random flanks, or unrelated, or shorter than the query.
TEST(EditDistanceEnds, LongerPairsAgainstPlainRows) {
    std::mt19937_64 rng(2102);
    for (const std::size_t m : {1, 63, 64, 65, 128, 129, 200}) {
        for (int round = 0; round < 4; ++round) {
            const std::string q = random_sequence(rng, m, "ACGT");
            std::string t;
            switch (round) {
                case 0:
                    // Round 0 hides a copy with about a tenth of its length mutated between flanks
                    // of 40 symbols. Round 1 is a prefix copy with a trailing flank. Round 2 is
                    // unrelated. Round 3 is a short mutated middle piece of the query.
                    t = random_sequence(rng, 40, "ACGT") + mutate(rng, q, m / 10)
                        + random_sequence(rng, 40, "ACGT");
                    break;
                case 1:
                    t = mutate(rng, q, m / 5) + random_sequence(rng, 30, "ACGT");
                    break;
                case 2:
                    t = random_sequence(rng, m + 50, "ACGT");
                    break;
                default:
                    t = mutate(rng, q.substr(m / 3, m / 2), 3);
                    break;
            }
            for (const FreeEnds ends : both_ends)
                check_pair(ends, q, t, by_last_row(ends, q, t));
            if (HasFatalFailure())
                return;
        }
    }
}

// Long queries, where the bit-parallel pass computes only the blocks that can hold a value under
// its cut-off and doubles the cut-off until row m is reached: distance, end and start against the
// plain rows (the start from the reversed pairs' prefix row), and the path's cost.
TEST(EditDistanceEnds, LongPairsAcrossCutOffs) {
    std::mt19937_64 rng(2104);
    for (const std::size_t m : {500, 1300}) {
        for (const std::size_t edits : {std::size_t{5}, m / 6, m}) {
            const std::string q = random_sequence(rng, m, "ACGT");
            const std::string t = random_sequence(rng, m / 3, "ACGT") + mutate(rng, q, edits)
                                  + random_sequence(rng, m / 4, "ACGT");
            for (const FreeEnds ends : both_ends) {
                SCOPED_TRACE(std::to_string(m) + " symbols, " + std::to_string(edits) + " edits");
                const std::vector<std::uint32_t> row = edit_last_row_ends(ends, q, t);
                const auto least = std::min_element(row.begin(), row.end());
                const auto end = static_cast<std::uint64_t>(least - row.begin());
                std::uint64_t start = 0;
                if (ends == FreeEnds::infix) {
                    // The start comes from running backwards. The prefix row of the reversed query
                    // against the reversed t[0, end) gives, at j, the distance of the span [end -
                    // j, end).
                    const std::string rq(q.rbegin(), q.rend());
                    const std::string rt(t.rbegin() + static_cast<std::ptrdiff_t>(t.size() - end),
                                         t.rend());
                    const std::vector<std::uint32_t> back =
                        edit_last_row_ends(FreeEnds::prefix, rq, rt);
                    std::uint64_t longest = 0;
                    // The last j with the optimal distance is the longest span ending at end, so
                    // start = end - longest is the leftmost start, as in the tie rule.
                    for (std::uint64_t j = 0; j < back.size(); ++j)
                        if (back[j] == *least)
                            longest = j;
                    start = end - longest;
                }
                const EndedDistance got = distance_myers_ends(ends, q, t);
                EXPECT_EQ(got.distance, *least);
                EXPECT_EQ(got.end, end);
                const BandedTrace trace = trace_adaptive_banded_ends(ends, q, t);
                EXPECT_EQ(trace.distance, *least);
                ASSERT_FALSE(trace.cells.empty());
                EXPECT_EQ(trace.cells.front(), PathCell(0, start));
                EXPECT_EQ(trace.cells.back(), PathCell(m, end));
                // The path's cost is rebuilt from its steps. A diagonal step costs 0 on equal
                // bytes and 1 otherwise, and any other step costs 1.
                std::uint32_t cost = 0;
                for (std::size_t k = 1; k < trace.cells.size(); ++k) {
                    const auto [i0, j0] = trace.cells[k - 1];
                    const auto [i1, j1] = trace.cells[k];
                    // The cells are unsigned, so a step backwards wraps around to a huge sum and
                    // fails here, as does any jump longer than one diagonal.
                    ASSERT_LE(i1 - i0 + j1 - j0, 2u);
                    cost += i1 == i0 + 1 && j1 == j0 + 1 ? (q[i0] == t[j0] ? 0u : 1u) : 1u;
                }
                EXPECT_EQ(cost, *least);
            }
        }
    }
}

TEST(EditDistanceEnds, BytesComparedExactly) {
    // Bytes are compared as they are, so lowercase never matches uppercase. "acg" matches nothing
    // in "TTACGTT" and costs all 3 of its symbols.
    EXPECT_EQ(distance_myers_infix("acg", "TTACGTT"), 3u);
    EXPECT_EQ(distance_myers_infix("ACG", "TTACGTT"), 0u);
}

}  // namespace
}  // namespace rux_dp
