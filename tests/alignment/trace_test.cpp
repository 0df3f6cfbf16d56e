#include "rux_dp/alignment/trace.hpp"

#include "rux_dp/base/invariant.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace rux_dp {
namespace {

using Cells = std::vector<PathCell>;
using Op = AlignmentOpKind;

AlignmentStep pair_step(Op op, std::uint64_t i, std::uint64_t j, char32_t q, char32_t t) {
    return {.op = op, .query_pos = i, .target_pos = j, .query_base = q, .target_base = t};
}
AlignmentStep insertion(std::uint64_t i, char32_t q) {
    return {.op = Op::insertion,
            .query_pos = i,
            .target_pos = std::nullopt,
            .query_base = q,
            .target_base = std::nullopt};
}
AlignmentStep deletion(std::uint64_t j, char32_t t) {
    return {.op = Op::deletion,
            .query_pos = std::nullopt,
            .target_pos = j,
            .query_base = std::nullopt,
            .target_base = t};
}

TEST(AlignmentTrace, WorkedExample) {
    const Cells cells{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}};
    const AlignmentTrace trace = AlignmentTrace::from_cells("ACGT", "AGT", cells);
    EXPECT_EQ(trace.cigar, "1=1I2=");
    EXPECT_EQ(trace.operations, (std::vector<AlignmentStep>{
                                    pair_step(Op::match, 0, 0, 'A', 'A'),
                                    insertion(1, 'C'),
                                    pair_step(Op::match, 2, 1, 'G', 'G'),
                                    pair_step(Op::match, 3, 2, 'T', 'T'),
                                }));
    EXPECT_EQ(trace.query_span, (SpanPair{0, 4}));
    EXPECT_EQ(trace.target_span, (SpanPair{0, 3}));
}

TEST(AlignmentTrace, EmptyAndSingleCellPaths) {
    EXPECT_EQ(AlignmentTrace::from_cells("ACGT", "AGT", {}), AlignmentTrace{});
    const Cells one{{3, 2}};
    const AlignmentTrace trace = AlignmentTrace::from_cells("ACGT", "AGT", one);
    EXPECT_EQ(trace.cigar, "");
    EXPECT_TRUE(trace.operations.empty());
    EXPECT_EQ(trace.query_span, (SpanPair{3, 3}));
    EXPECT_EQ(trace.target_span, (SpanPair{2, 2}));
}

TEST(AlignmentTrace, PathStartingInsideTheTable) {
    const Cells cells{{2, 5}, {3, 6}, {3, 7}, {4, 8}, {5, 9}};
    const AlignmentTrace trace = AlignmentTrace::from_cells("GGACG", "TTTTTAGCCG", cells);
    EXPECT_EQ(trace.query_span, (SpanPair{2, 5}));
    EXPECT_EQ(trace.target_span, (SpanPair{5, 9}));
    ASSERT_EQ(trace.operations.size(), 4u);
    EXPECT_EQ(trace.operations[0], pair_step(Op::match, 2, 5, 'A', 'A'));
    EXPECT_EQ(trace.operations[1], deletion(6, 'G'));
    EXPECT_EQ(trace.operations[2], pair_step(Op::match, 3, 7, 'C', 'C'));
    EXPECT_EQ(trace.operations[3], pair_step(Op::mismatch, 4, 8, 'G', 'C'));
    EXPECT_EQ(trace.cigar, "1=1D1=1X");
}

TEST(AlignmentTrace, RunsAreEncodedWithMultiDigitLengths) {
    const std::string q = "AAAAAAAAAAAAC";
    const std::string t = "AAAAAAAAAAAAGTT";
    Cells cells;
    for (std::uint64_t k = 0; k <= q.size(); ++k)
        cells.emplace_back(k, k);
    cells.emplace_back(13, 14);
    cells.emplace_back(13, 15);
    EXPECT_EQ(AlignmentTrace::from_cells(q, t, cells).cigar, "12=1X2D");
}

TEST(AlignmentTrace, NonAsciiBytesBecomeReplacementCharacters) {
    const std::string q = {'\x80', 'A'};
    const std::string t = {'\xff', 'a'};
    const Cells cells{{0, 0}, {1, 1}, {2, 2}};
    const AlignmentTrace trace = AlignmentTrace::from_cells(q, t, cells);
    ASSERT_EQ(trace.operations.size(), 2u);
    // Bases are compared as the characters the steps hold.
    EXPECT_EQ(trace.operations[0], pair_step(Op::match, 0, 0, U'\uFFFD', U'\uFFFD'));
    EXPECT_EQ(trace.operations[1], pair_step(Op::mismatch, 1, 1, 'A', 'a'));
    EXPECT_EQ(trace.cigar, "1=1X");
}

TEST(AlignmentTrace, MalformedPathsBreakInvariants) {
    struct BadPath {
        std::string_view query, target;
        Cells cells;
        std::string_view message;
    };
    const BadPath cases[] = {
        {"AC", "AC", {{1, 1}, {0, 0}}, "alignment path rows must be monotone"},
        {"AC", "AC", {{0, 1}, {1, 0}}, "alignment path columns must be monotone"},
        {"AC", "AC", {{0, 0}, {1, 1}, {1, 1}}, "alignment path contains a non-unit move"},
        {"AC", "AC", {{0, 0}, {0, 2}}, "alignment path contains a non-unit move"},
        {"AC", "AC", {{0, 0}, {2, 0}}, "alignment path contains a non-unit move"},
        {"AC", "AC", {{0, 0}, {1, 2}}, "alignment path contains a non-unit move"},
        {"AC", "AC", {{0, 0}, {2, 2}}, "alignment path contains a non-unit move"},
        {"A", "A", {{0, 1}, {0, 2}}, "target path coordinate out of bounds"},
        {"A", "A", {{1, 0}, {2, 0}}, "query path coordinate out of bounds"},
        // A diagonal move checks the query position before the target position.
        {"A", "A", {{1, 1}, {2, 2}}, "query path coordinate out of bounds"},
        {"AA", "A", {{1, 1}, {2, 2}}, "target path coordinate out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        try {
            (void)AlignmentTrace::from_cells(c.query, c.target, c.cells);
            ADD_FAILURE() << "no invariant violation";
        } catch (const InvariantViolation& e) {
            EXPECT_EQ(std::string_view(e.what()), c.message);
        }
        try {
            (void)cigar_of_cells(c.query, c.target, c.cells);
            ADD_FAILURE() << "no invariant violation from cigar_of_cells";
        } catch (const InvariantViolation& e) {
            EXPECT_EQ(std::string_view(e.what()), c.message);
        }
    }
}

TEST(AlignmentTrace, CigarOfCellsIsTheTraceCigar) {
    // Random paths from random cells over bytes that include non-ASCII ones.
    std::mt19937_64 rng(23);
    const char alphabet[] = {'A', 'C', 'a', '\x80', '\xff'};
    for (int round = 0; round < 200; ++round) {
        std::string q(rng() % 12, 'A');
        std::string t(rng() % 12, 'A');
        for (char& c : q)
            c = alphabet[rng() % 5];
        for (char& c : t)
            c = alphabet[rng() % 5];
        std::uint64_t i = rng() % (q.size() + 1);
        std::uint64_t j = rng() % (t.size() + 1);
        Cells cells{{i, j}};
        while (i < q.size() || j < t.size()) {
            const auto move = rng() % 3;
            if ((move == 0 || j == t.size()) && i < q.size() && (move != 2 || j == t.size())) {
                ++i;
            } else if (move == 1 || i == q.size()) {
                ++j;
            } else {
                ++i;
                ++j;
            }
            cells.emplace_back(i, j);
        }
        const AlignmentTrace trace = AlignmentTrace::from_cells(q, t, cells, false);
        const auto parsed = Cigar::parse(trace.cigar);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(cigar_of_cells(q, t, cells), *parsed) << trace.cigar;
    }
    EXPECT_TRUE(cigar_of_cells("", "", Cells{}).empty());
}

// The walk that takes runs of matches at once, against the step-by-step trace: long paths over
// mostly equal bytes (long runs, non-ASCII bytes among them), and the same paths with one cell
// moved, which the walk refuses exactly when the step-by-step checks do.
TEST(AlignmentTrace, PathWalkMatchesTheStepByStepTrace) {
    std::mt19937_64 rng(2026);
    const char alphabet[] = {'A', 'A', 'A', 'C', '\x80', '\xff'};
    for (int round = 0; round < 400; ++round) {
        std::string q(rng() % 200, 'A');
        for (char& c : q)
            c = rng() % 8 == 0 ? alphabet[rng() % 6] : 'A';
        std::string t = q;
        for (char& c : t)
            if (rng() % 10 == 0)
                c = alphabet[rng() % 6];
        std::uint64_t i = 0;
        std::uint64_t j = 0;
        Cells cells{{i, j}};
        while (i < q.size() || j < t.size()) {
            const auto move = rng() % 12;
            if (i < q.size() && (move == 0 || j == t.size())) {
                ++i;
            } else if (j < t.size() && (move == 1 || i == q.size())) {
                ++j;
            } else {
                ++i;
                ++j;
            }
            cells.emplace_back(i, j);
        }
        if (round % 2 == 1) {
            // One cell moved: may make the path malformed, or leave the table.
            auto& cell = cells[rng() % cells.size()];
            (rng() % 2 == 0 ? cell.first : cell.second) += rng() % 3 == 0 ? -1 : 1;
        }
        std::optional<AlignmentTrace> trace;
        try {
            trace = AlignmentTrace::from_cells(q, t, cells, true);
        } catch (const InvariantViolation&) {
        }
        const std::optional<PathWalk> walk = walk_path(q, t, cells);
        ASSERT_EQ(walk.has_value(), trace.has_value()) << "round " << round;
        if (!trace)
            continue;
        std::uint64_t cost = 0;
        for (const AlignmentStep& step : trace->operations) {
            cost += step.op == Op::insertion || step.op == Op::deletion
                    || q[*step.query_pos] != t[*step.target_pos];
        }
        EXPECT_EQ(walk->unit_cost, cost) << "round " << round;
        const auto parsed = Cigar::parse(trace->cigar);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(walk->runs, parsed->runs()) << trace->cigar;
        // The rescore from the runs alone agrees on every path from (0, 0) to (m, n).
        if (cells.front() == PathCell(0, 0) && cells.back() == PathCell(q.size(), t.size())) {
            EXPECT_EQ(global_runs_unit_cost(q, t, walk->runs), cost) << "round " << round;
        }
    }
}

// Runs that do not describe a global alignment of the two sequences, or whose operations
// contradict the bytes, have no cost.
TEST(AlignmentTrace, GlobalRunsCostRefusesWhatIsNotAnAlignment) {
    using R = std::vector<CigarRun>;
    constexpr auto M = CigarOp::match;
    constexpr auto X = CigarOp::mismatch;
    constexpr auto I = CigarOp::insertion;
    constexpr auto D = CigarOp::deletion;
    const std::string long_q = std::string(20, 'A') + "C" + std::string(20, 'A');
    const std::string long_t = std::string(20, 'A') + "G" + std::string(20, 'A');
    struct Case {
        std::string q, t;
        R runs;
        std::optional<std::uint64_t> cost;
    };
    const Case cases[] = {
        {"", "", {}, 0},
        {"ACGT", "ACGT", {{4, M}}, 0},
        {"ACGT", "AGT", {{1, M}, {1, I}, {2, M}}, 1},
        {"AGT", "ACGT", {{1, M}, {1, D}, {2, M}}, 1},
        {"ACGT", "ACCT", {{2, M}, {1, X}, {1, M}}, 1},
        {"\x80\x81", "\xff\x80", {{2, M}}, 2},  // distinct bytes, both U+FFFD
        {long_q, long_t, {{20, M}, {1, X}, {20, M}}, 1},
        {"ACGT", "ACGT", {{3, M}}, std::nullopt},                  // stops short
        {"ACGT", "ACGT", {{5, M}}, std::nullopt},                  // runs past both
        {"ACGT", "ACG", {{4, M}}, std::nullopt},                   // runs past the target
        {"ACGT", "ACGT", {{2, M}, {0, X}, {2, M}}, std::nullopt},  // an empty run
        {"ACGT", "ACCT", {{4, M}}, std::nullopt},                  // "=" over C and G
        {long_q, long_t, {{41, M}}, std::nullopt},                 // the same, mid-word
        {"ACGT", "ACGT", {{2, M}, {1, X}, {1, M}}, std::nullopt},  // "X" over equal bytes
        {"\x80", "\xff", {{1, X}}, std::nullopt},                  // "X" over alike bytes
        {"A", "", {{1, D}}, std::nullopt},
        // Long "X" runs, tested a word at a time: one equal or alike pair anywhere refuses.
        {std::string(20, 'A'), std::string(20, 'C'), {{20, X}}, 20},
        {std::string(20, 'A'),
         std::string(9, 'C') + "A" + std::string(10, 'C'),
         {{20, X}},
         std::nullopt},
        {std::string(19, 'A') + "\x80", std::string(19, 'C') + "\xff", {{20, X}}, std::nullopt},
        {"\x80" + std::string(19, 'A'), "\x80" + std::string(19, 'C'), {{20, X}}, std::nullopt},
        // Runs over several 64-pair blocks: the fault in the last pair of a later block.
        {std::string(129, 'A') + "C", std::string(129, 'A') + "G", {{130, M}}, std::nullopt},
        {std::string(129, 'A') + "C", std::string(129, 'A') + "G", {{129, M}, {1, X}}, 1},
        {std::string(67, 'A') + "\x80" + "AA",
         std::string(67, 'C') + "\xff" + "CC",
         {{70, X}},
         std::nullopt},
        // Runs that end on a block's last pair or one past it, with the fault there.
        {std::string(63, 'A') + "C", std::string(63, 'A') + "G", {{64, M}}, std::nullopt},
        {std::string(64, 'A') + "C", std::string(64, 'A') + "G", {{65, M}}, std::nullopt},
        {std::string(64, 'A') + "C", std::string(64, 'A') + "G", {{64, M}, {1, X}}, 1},
        {std::string(64, 'C'), std::string(63, 'A') + "C", {{64, X}}, std::nullopt},
        // Alike pairs (costing one each) in a later block and after a clean run.
        {"AC" + std::string(100, 'A') + "\x80",
         "AG" + std::string(100, 'A') + "\xff",
         {{1, M}, {1, X}, {101, M}},
         2},
        // A wrong run after an alike one: refused, not costed.
        {std::string("\x80") + "AC", std::string("\xff") + "AG", {{3, M}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(global_runs_unit_cost(c.q, c.t, c.runs), c.cost)
            << c.q << " / " << c.t << " / " << Cigar::make(c.runs).value_or(Cigar{}).text();
        for (const auto route : {detail::RunsCostRoute::blocks, detail::RunsCostRoute::padded,
                                 detail::RunsCostRoute::masked}) {
            if (detail::runs_cost_route_available(route)) {
                EXPECT_EQ(detail::runs_unit_cost_by(route, c.q, c.t, c.runs), c.cost)
                    << c.q << " / " << c.t << ", route " << static_cast<int>(route);
            }
        }
    }
}

TEST(AlignmentTrace, OperationNames) {
    EXPECT_EQ(op_kind_name(Op::match), "match");
    EXPECT_EQ(op_kind_name(Op::mismatch), "mismatch");
    EXPECT_EQ(op_kind_name(Op::insertion), "insertion");
    EXPECT_EQ(op_kind_name(Op::deletion), "deletion");
}

// The unit cost of runs one aligned pair at a time: the plain reading of what the runs claim.
std::optional<std::uint64_t> plain_runs_cost(std::string_view q, std::string_view t,
                                             const std::vector<CigarRun>& runs) {
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    std::uint64_t cost = 0;
    for (const CigarRun& run : runs) {
        if (run.length == 0)
            return std::nullopt;
        for (std::uint64_t k = 0; k < run.length; ++k) {
            const bool along_query = run.op != CigarOp::deletion;
            const bool along_target = run.op != CigarOp::insertion;
            if ((along_query && i == q.size()) || (along_target && j == t.size()))
                return std::nullopt;
            if (run.op == CigarOp::match && step_base(q[i]) != step_base(t[j]))
                return std::nullopt;
            if (run.op == CigarOp::mismatch && step_base(q[i]) == step_base(t[j]))
                return std::nullopt;
            if (run.op != CigarOp::match || q[i] != t[j])
                ++cost;
            i += along_query ? 1 : 0;
            j += along_target ? 1 : 0;
        }
    }
    if (i != q.size() || j != t.size())
        return std::nullopt;
    return cost;
}

// The block-wise rescore against the plain one on random alignments of similar sequences, over
// an alphabet with distinct bytes that read alike (0x80, 0xff), long "=" runs, short and long
// pairs, and runs spoiled
// now and then (an operation swapped, a length off by one, a run dropped). The sequences sit in
// buffers of their exact size, so a read past a run's bytes at either end shows under ASan.
TEST(AlignmentTrace, GlobalRunsCostAgreesWithThePlainCostOnRandomRuns) {
    std::mt19937_64 rng(20261213);
    const std::string alphabets[] = {"ACGT", "AC", std::string("A\x80\xff", 3)};
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string& alphabet = alphabets[rng() % 3];
        // Mostly short pairs, now and then long ones (beyond a thousand bytes).
        const std::size_t m = round % 8 == 0 ? 900 + rng() % 1500 : rng() % 300;
        std::string q(m, 'A');
        for (char& c : q)
            c = alphabet[rng() % alphabet.size()];
        const std::uint64_t per_mille = 1 + rng() % 200;
        std::string t;
        for (const char c : q) {
            const std::uint64_t r = rng() % 1000;
            if (r >= per_mille) {
                t.push_back(c);
            } else if (r % 3 == 0) {
                t.push_back(alphabet[rng() % alphabet.size()]);
            } else if (r % 3 == 1) {
                t.push_back(alphabet[rng() % alphabet.size()]);
                t.push_back(c);
            }
        }
        // Runs that follow the bytes: a diagonal run as long as its pairs classify alike (up to
        // a random cap), gaps now and then, and what is left of either sequence as gaps.
        std::vector<CigarRun> runs;
        const auto add = [&](CigarOp op, std::uint64_t length) {
            if (!runs.empty() && runs.back().op == op) {
                runs.back().length += length;
            } else {
                runs.push_back(CigarRun{.length = length, .op = op});
            }
        };
        std::uint64_t i = 0;
        std::uint64_t j = 0;
        while (i < q.size() && j < t.size()) {
            const std::uint64_t r = rng() % 20;
            if (r == 0) {
                const std::uint64_t take = std::min<std::uint64_t>(1 + rng() % 3, q.size() - i);
                add(CigarOp::insertion, take);
                i += take;
            } else if (r == 1) {
                const std::uint64_t take = std::min<std::uint64_t>(1 + rng() % 3, t.size() - j);
                add(CigarOp::deletion, take);
                j += take;
            } else {
                const bool alike = step_base(q[i]) == step_base(t[j]);
                const std::uint64_t cap = 1 + rng() % 80;
                std::uint64_t length = 0;
                while (length < cap && i < q.size() && j < t.size()
                       && (step_base(q[i]) == step_base(t[j])) == alike) {
                    ++length;
                    ++i;
                    ++j;
                }
                add(alike ? CigarOp::match : CigarOp::mismatch, length);
            }
        }
        if (i < q.size())
            add(CigarOp::insertion, q.size() - i);
        if (j < t.size())
            add(CigarOp::deletion, t.size() - j);
        if (!runs.empty() && rng() % 3 == 0) {
            CigarRun& run = runs[rng() % runs.size()];
            switch (rng() % 4) {
                case 0:
                    run.op = run.op == CigarOp::match ? CigarOp::mismatch : CigarOp::match;
                    break;
                case 1:
                    ++run.length;
                    break;
                case 2:
                    --run.length;
                    break;
                default:
                    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(&run - runs.data()));
                    break;
            }
        }
        const std::vector<char> qb(q.begin(), q.end());
        const std::vector<char> tb(t.begin(), t.end());
        const std::string_view qv(qb.data(), qb.size());
        const std::string_view tv(tb.data(), tb.size());
        const std::optional<std::uint64_t> expected = plain_runs_cost(qv, tv, runs);
        ASSERT_EQ(global_runs_unit_cost(qv, tv, runs), expected)
            << "round " << round << ": " << Cigar::make(runs).value_or(Cigar{}).text();
        // Every route this processor can take, not only the one chosen for these lengths.
        for (const auto route : {detail::RunsCostRoute::blocks, detail::RunsCostRoute::padded,
                                 detail::RunsCostRoute::masked}) {
            const bool fits =
                route != detail::RunsCostRoute::padded || (qv.size() <= 1024 && tv.size() <= 1024);
            if (detail::runs_cost_route_available(route) && fits) {
                ASSERT_EQ(detail::runs_unit_cost_by(route, qv, tv, runs), expected)
                    << "round " << round << ", route " << static_cast<int>(route);
            }
        }
        ++(expected ? accepted : refused);
    }
    // Both outcomes must be exercised for the comparison to mean anything.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 500u);
}

}  // namespace
}  // namespace rux_dp
