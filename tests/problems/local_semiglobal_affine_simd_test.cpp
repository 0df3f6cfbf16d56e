/*
 * Checks that the vector score passes of the local and semiglobal affine problems give the same
 * answers as the scalar rows, for AVX2 and AVX-512BW where the machine has them. Each check
 * computes the scalar answer first, then repeats the same call under each vector instruction set.
 * `under` and `ScopedIsaCap` set which instruction set applies. The scheme table supplies scoring,
 * gap values and alphabets, from ordinary DNA and BLOSUM62 to positive gap values and magnitudes
 * too large for narrow lanes. Pairs come from `random_sequence` and from `similar`, whose
 * near-copies share long runs of matches. Beyond plain scores, the tests cover `find_terminal`,
 * `checked_score`, `realizes`, the lane-width choice and the band passes.
 */
#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/local_affine.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_affine_simd.hpp"
#include "rux_dp/problems/semiglobal_affine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/score_dp_brute_force.hpp"

// The vector score passes of the local and semiglobal affine problems against their scalar rows
// (the same full_table_score with the instruction set capped to scalar).

namespace rux_dp {
namespace {

namespace ts = test_support;
using simd::Isa;
using simd::Lanes;

// Collects the vector instruction sets this machine can run, in ascending order. An empty result
// makes every test below, except the lane-width checks, skip.
std::vector<Isa> vector_isas() {
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::avx2, Isa::avx512bw})
        if (static_cast<int>(isa) <= static_cast<int>(simd::machine_isa()))
            isas.push_back(isa);
    return isas;
}

// One scoring configuration shared by both problems; `open` and `extend` become `gap_open` and
// `gap_extend`, and `alphabet` is what the random sequences draw from.
struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    std::int32_t open;
    std::int32_t extend;
    std::string_view alphabet;
};

// Built once as a function-local static. Later tests pick entries by index (0, 1, 3, 4), so
// reordering this table changes which schemes they run. Mismatches in the hundreds of millions and
// gaps in the tens or hundreds of millions cannot fit a 16-bit lane.
const std::vector<Scheme>& schemes() {
    static const std::vector<Scheme> all = {
        {"mm 2/3 open -3 extend -1", SubstitutionScoring::match_mismatch(2, 3), -3, -1, "ACGT"},
        {"mm 1/1 open 0 extend -1", SubstitutionScoring::match_mismatch(1, 1), 0, -1, "ACGT"},
        {"mm 1/4 N -1 open -6 extend -1", SubstitutionScoring::match_mismatch(1, 4, -1), -6, -1,
         "ACGTN"},
        {"BLOSUM62 open -10 extend -1", SubstitutionScoring::matrix(SubstitutionMatrix::blosum62()),
         -10, -1, "ARNDCQEGHILKMFPSTWYVBZX*"},
        {"mm 20/30 open -30 extend -10", SubstitutionScoring::match_mismatch(20, 30), -30, -10,
         "ACGT"},
        {"mm 1000/1500 open -2000 extend -500", SubstitutionScoring::match_mismatch(1000, 1500),
         -2000, -500, "AC"},
        {"positive extend", SubstitutionScoring::match_mismatch(2, 3), -5, 1, "ACGT"},
        {"positive open", SubstitutionScoring::match_mismatch(2, 3), 3, -2, "ACGT"},
        {"mm 2/300000000 open -3 extend -1", SubstitutionScoring::match_mismatch(2, 300'000'000),
         -3, -1, "ACGT"},
        {"open -300000000", SubstitutionScoring::match_mismatch(2, 3), -300'000'000, -1, "ACGT"},
        {"extend -70000000", SubstitutionScoring::match_mismatch(2, 3), 0, -70'000'000, "ACGT"},
    };
    return all;
}

// Runs `f` with the instruction set capped at `isa` for exactly the duration of the call; the cap
// object is released when `under` returns.
template <class F>
std::int32_t under(Isa isa, F&& f) {
    const simd::ScopedIsaCap cap(isa);
    return f();
}

// A copy of `q` with about one symbol in six substituted, deleted or followed by an insertion,
// cut or filled up to n symbols: pairs with long diagonals of matches.
std::string similar(std::mt19937_64& rng, const std::string& q, std::size_t n,
                    std::string_view alphabet) {
    std::string out;
    for (const char c : q) {
        // Roll per symbol: 0 substitutes a random symbol (which may equal `c`), 1 deletes it, 2
        // keeps it and inserts a random symbol after it, and 3 to 5 copy it unchanged.
        switch (rng() % 6) {
            case 0:
                out += alphabet[rng() % alphabet.size()];
                break;
            case 1:
                break;
            case 2:
                out += c;
                out += alphabet[rng() % alphabet.size()];
                break;
            default:
                out += c;
        }
    }
    // After the cut `out.size()` is at most `n`, so the fill length cannot underflow and the
    // result has exactly `n` symbols; e.g. 12 symbols built with `n` 15 get 3 random ones
    // appended.
    out = out.substr(0, n);
    return out + ts::random_sequence(rng, n - out.size(), alphabet);
}

// Lengths just below, at and above 8, 16, 32 and 64, plus the empty and one-symbol cases and one
// longer length. Every pair of them is tried, so partial vectors and empty rows or columns occur
// on both sides.
constexpr std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 300};

TEST(LocalSemiGlobalAffineSimd, ScoresMatchScalarRowsAroundVectorWidths) {
    const std::vector<Isa> isas = vector_isas();
    if (isas.empty())
        GTEST_SKIP() << "this machine has neither AVX2 nor AVX-512BW";
    // A fixed seed makes any failure reproducible from the trace.
    std::mt19937_64 rng(20261213);
    for (const Scheme& s : schemes()) {
        for (const std::size_t m : lengths) {
            for (const std::size_t n : lengths) {
                const std::string q = ts::random_sequence(rng, m, s.alphabet);
                // Half the targets are unrelated random sequences and half are near-copies of the
                // query, so both weak and long diagonal optima are checked.
                const std::string t = rng() % 2 ? ts::random_sequence(rng, n, s.alphabet)
                                                : similar(rng, q, n, s.alphabet);
                SCOPED_TRACE(std::string(s.name) + " | " + q + " | " + t);
                const LocalAffineProblem local{.scoring = s.scoring,
                                               .query = q,
                                               .target = t,
                                               .gap_open = s.open,
                                               .gap_extend = s.extend};
                const SemiGlobalAffineProblem semi{.scoring = s.scoring,
                                                   .query = q,
                                                   .target = t,
                                                   .gap_open = s.open,
                                                   .gap_extend = s.extend};
                // The lambdas capture the problems by reference, so each `under` call recomputes
                // the score under its own cap rather than reusing a value.
                const auto local_score = [&] { return local.full_table_score(); };
                const auto semi_score = [&] { return semi.full_table_score(); };
                // The scalar result is the reference that every vector instruction set must match
                // exactly.
                const std::int32_t want_local = under(Isa::scalar, local_score);
                const std::int32_t want_semi = under(Isa::scalar, semi_score);
                for (const Isa isa : isas) {
                    SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)));
                    EXPECT_EQ(under(isa, local_score), want_local);
                    EXPECT_EQ(under(isa, semi_score), want_semi);
                }
            }
        }
    }
}

// 16-bit lanes up to a best local score of 30,000, exact there; wider or riskier passes go to
// 32-bit lanes or stay scalar.
TEST(LocalSemiGlobalAffineSimd, LocalLaneWidthFollowsTheBound) {
    // Gap open and extend are both -100, so with match 100 any gap costs at least as much as a
    // match gains.
    const auto gaps = detail::affine_gaps(-100, -100);
    const auto mm100 = SubstitutionScoring::match_mismatch(100, 100);
    const std::string a300(300, 'A');
    const std::string a301(301, 'A');
    // 300 matching symbols at 100 each give a best local score of exactly 30,000, the 16-bit limit
    // from the comment above. One more symbol gives 30,100, which needs 32-bit lanes.
    EXPECT_EQ(detail::local_affine_pass_lanes(a300, a300, mm100, gaps), Lanes::bits16);
    EXPECT_EQ(detail::local_affine_pass_lanes(a301, a301, mm100, gaps), Lanes::bits32);
    // Ten thousand matches at 2 give 20,000, still within the 16-bit bound.
    const std::string dna(10'000, 'C');
    EXPECT_EQ(detail::local_affine_pass_lanes(dna, dna, SubstitutionScoring::match_mismatch(2, 3),
                                              detail::affine_gaps(-3, -1)),
              Lanes::bits16);
    // The bound counts the largest positive value (match 2), not the mismatch 4.
    EXPECT_EQ(detail::local_affine_pass_lanes(dna, dna, SubstitutionScoring::match_mismatch(2, 4),
                                              detail::affine_gaps(-4, -2)),
              Lanes::bits16);
    // A positive gap value, in extend here and in open in the next check, gives no vector pass at
    // all.
    EXPECT_EQ(detail::local_affine_pass_lanes(a300, a300, mm100, detail::affine_gaps(-5, 1)),
              Lanes::scalar);
    EXPECT_EQ(detail::local_affine_pass_lanes(a300, a300, mm100, detail::affine_gaps(3, -2)),
              Lanes::scalar);
    // A against C is all mismatches, so the best local score is 0. Even so, a mismatch of
    // 300,000,000 keeps the pass scalar.
    EXPECT_EQ(
        detail::local_affine_pass_lanes(a300, std::string(300, 'C'),
                                        SubstitutionScoring::match_mismatch(2, 300'000'000), gaps),
        Lanes::scalar);

    // The lane choices above are plain functions that need no vector hardware, so they run before
    // the skip.
    const std::vector<Isa> isas = vector_isas();
    if (isas.empty())
        GTEST_SKIP() << "this machine has neither AVX2 nor AVX-512BW";
    for (const std::string* q : {&a300, &a301}) {
        const LocalAffineProblem p{
            .scoring = mm100, .query = *q, .target = *q, .gap_open = -100, .gap_extend = -100};
        const auto score = [&] { return p.full_table_score(); };
        // The expected score is 30,000 or 30,100, so each vector run is checked at the 16-bit
        // bound and one step past it.
        const std::int32_t want = static_cast<std::int32_t>(q->size()) * 100;
        EXPECT_EQ(under(Isa::scalar, score), want);
        for (const Isa isa : isas)
            EXPECT_EQ(under(isa, score), want);
    }
}

// `find_terminal` stands in for the forward pass with origins: where it answers, it must give the
// forward pass's terminal boundary exactly (the first best cell and state, its origin under the
// ties), on every instruction set, and the engine the same path from it; `checked_score` its
// score, agreed by the reversed pass. It must answer for most
// pairs of the schemes with vector passes, and never on the scalar rows.
TEST(LocalSemiGlobalAffineSimd, FindTerminalIsTheForwardPassSelection) {
    const std::vector<Isa> isas = vector_isas();
    if (isas.empty())
        GTEST_SKIP() << "this machine has neither AVX2 nor AVX-512BW";
    // Fixed seed, so the pair list is reproducible.
    std::mt19937_64 rng(1224);
    for (const Scheme& s : schemes()) {
        std::size_t pairs = 0;
        std::size_t local_found = 0;
        std::size_t semi_found = 0;
        auto cases = ts::search_pairs(rng, s.alphabet);
        for (const std::size_t n : {40, 300, 900}) {
            const std::string q = ts::random_sequence(rng, n, s.alphabet);
            // Three near-copy targets a third longer than their queries, e.g. a query of 300
            // against a target of 400, so the optimum lies on a long diagonal with extra target on
            // either side.
            cases.emplace_back(q, similar(rng, q, n + n / 3, s.alphabet));
        }
        for (const auto& [q, t] : cases) {
            SCOPED_TRACE(std::string(s.name) + " | " + q + " | " + t);
            const LocalAffineProblem local{.scoring = s.scoring,
                                           .query = q,
                                           .target = t,
                                           .gap_open = s.open,
                                           .gap_extend = s.extend};
            const SemiGlobalAffineProblem semi{.scoring = s.scoring,
                                               .query = q,
                                               .target = t,
                                               .gap_open = s.open,
                                               .gap_extend = s.extend};
            // Everything in this iteration runs under the scalar cap, so both `find_terminal`
            // calls must decline here; the loop below sets a vector cap per instruction set inside
            // this scope.
            const simd::ScopedIsaCap scalar(Isa::scalar);
            EXPECT_FALSE(local.find_terminal().has_value());
            EXPECT_FALSE(semi.find_terminal().has_value());
            // Block size 17 is arbitrary; these paths only serve as the reference for
            // `run_from_terminal`.
            const auto local_engine = RuxEngine<LocalAffineProblem>::make(local, 17);
            // The reference terminal comes from summarizing every query row at once from the
            // initial frontier, then selecting from that last frontier.
            const auto local_expected = local.terminal_boundary(
                local.summarize_block(0, q.size()).apply(local.init_frontier()));
            const auto local_path = local_engine.run_with_stats().path;
            const auto semi_engine = RuxEngine<SemiGlobalAffineProblem>::make(semi, 17);
            std::optional<SemiGlobalAffineBoundary> semi_expected;
            std::vector<AffineCell> semi_path;
            const SemiGlobalAffineFrontier semi_last =
                semi.summarize_block(0, q.size()).apply(semi.init_frontier());
            const NwAffineFrontier& last_row = semi_last.row.scores;
            // The semiglobal reference exists only when some state in the last row reaches
            // `affine_usable_min`. Otherwise `semi_expected` stays empty, and any vector answer
            // would fail the asserts below.
            if (std::max({std::ranges::max(last_row.match), std::ranges::max(last_row.gap_in_t),
                          std::ranges::max(last_row.gap_in_s)})
                >= affine_usable_min) {
                semi_expected = semi.terminal_boundary(semi_last);
                semi_path = semi_engine.run_with_stats().path;
            }
            ++pairs;
            for (const Isa isa : isas) {
                // This cap is set per iteration and replaces the scalar cap for the calls that
                // follow in the same iteration.
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)));
                // `checked_score` may decline. When it answers, its score must equal the forward
                // pass's, and `agreed` must hold.
                if (const auto checked = local.checked_score()) {
                    EXPECT_EQ(checked->score, local_expected.score);
                    EXPECT_TRUE(checked->agreed);
                }
                if (const auto checked = semi.checked_score()) {
                    ASSERT_TRUE(semi_expected.has_value());
                    EXPECT_EQ(checked->score, semi_expected->selection->score);
                    EXPECT_TRUE(checked->agreed);
                }
                if (const auto found = local.find_terminal()) {
                    ++local_found;
                    EXPECT_EQ(*found, local_expected);
                    // Tracing back from the found terminal and its score must reproduce, cell for
                    // cell, the path of the full engine run.
                    EXPECT_EQ(local_engine.run_from_terminal(*found, found->score).path,
                              local_path);
                }
                if (const auto found = semi.find_terminal()) {
                    ++semi_found;
                    ASSERT_TRUE(semi_expected.has_value());
                    EXPECT_EQ(*found, *semi_expected);
                    EXPECT_EQ(semi_engine.run_from_terminal(*found, found->selection->score).path,
                              semi_path);
                }
            }
        }
        // The schemes in the lanes' range answer on every pair with both sequences non-empty
        // (three of the pairs have an empty one).
        const bool in_range =
            s.open > -1'000 && s.extend > -1'000 && s.open + s.extend <= 0 && s.extend <= 0
            && std::string_view(s.name).find("300000000") == std::string_view::npos;
        if (in_range) {
            // The found counters add up over every instruction set, hence the multiplication.
            // Local may miss up to four pairs per set and semiglobal up to three.
            EXPECT_GE(local_found, (pairs - 4) * isas.size()) << s.name;
            EXPECT_GE(semi_found, (pairs - 3) * isas.size()) << s.name;
        }
    }
}

// The realisation check behind scope score: a reported score counts as realised only when some
// alignment reaches it. Held against the scalar rows: the true optimum of the rectangle (local) or
// of the alignments ending at the column (semiglobal) is realised, one more never is (a pass
// reporting one more than the optimum must fail the check). Pairs longer than the first bands,
// with long insertions that take the optimal path out of them, make the band widen.
TEST(LocalSemiGlobalAffineSimd, RealizesExactlyTheScoresSomeAlignmentReaches) {
    const std::vector<Isa> isas = vector_isas();
    if (isas.empty())
        GTEST_SKIP() << "this machine has neither AVX2 nor AVX-512BW";
    std::mt19937_64 rng(20261213);
    // The indices select entries of `schemes()` in the first file's table.
    for (const std::size_t k : {0, 1, 3}) {  // mm 2/3, N -1, BLOSUM62: in the lanes' range
        const Scheme& s = schemes()[k];
        for (int round = 0; round < 4; ++round) {
            // The core has 300 to 799 symbols. Both sequences are independent near-copies of it,
            // so they share long diagonals with scattered differences.
            const std::string core = ts::random_sequence(rng, 300 + rng() % 500, s.alphabet);
            std::string q = similar(rng, core, core.size(), s.alphabet);
            std::string t = similar(rng, core, core.size(), s.alphabet);
            // Odd rounds insert 150 to 449 random symbols into the target at a random place; round
            // 3 also replaces the query with a random sequence of the same length, leaving only a
            // weak optimum.
            if (round % 2 == 1)  // a long insertion: the optimal path leaves the first bands
                t.insert(rng() % t.size(), ts::random_sequence(rng, 150 + rng() % 300, s.alphabet));
            if (round == 3)
                q = ts::random_sequence(rng, q.size(), s.alphabet);
            SCOPED_TRACE(std::string(s.name) + " | round " + std::to_string(round));
            const SemiGlobalAffineProblem semi{.scoring = s.scoring,
                                               .query = q,
                                               .target = t,
                                               .gap_open = s.open,
                                               .gap_extend = s.extend};
            // For column c, the best score of an alignment of the whole query ending there. It is
            // the maximum of the three states in the scalar last row, computed in a block so the
            // scalar cap ends before the vector checks.
            std::vector<std::int32_t> ends_at(t.size() + 1);  // best alignment ending at a column
            {
                const simd::ScopedIsaCap scalar(Isa::scalar);
                const NwAffineFrontier last =
                    semi.summarize_block(0, q.size()).apply(semi.init_frontier()).row.scores;
                for (std::size_t c = 0; c <= t.size(); ++c)
                    ends_at[c] = std::max({last.match[c], last.gap_in_t[c], last.gap_in_s[c]});
            }
            // `max_element` returns the first maximum, so `semi_end` is the smallest best end
            // column.
            const std::size_t semi_end =
                static_cast<std::size_t>(std::ranges::max_element(ends_at) - ends_at.begin());
            // Local rectangles: the whole table, and two random corners.
            std::vector<std::pair<std::size_t, std::size_t>> corners = {{q.size(), t.size()}};
            for (int c = 0; c < 2; ++c)
                corners.emplace_back(1 + rng() % q.size(), 1 + rng() % t.size());
            std::vector<std::int32_t> local_best;
            for (const auto& [r, c] : corners) {
                const LocalAffineProblem part{.scoring = s.scoring,
                                              .query = std::string_view(q).substr(0, r),
                                              .target = std::string_view(t).substr(0, c),
                                              .gap_open = s.open,
                                              .gap_extend = s.extend};
                // Each rectangle's true optimum comes from a scalar full table over just the query
                // and target prefixes.
                local_best.push_back(under(Isa::scalar, [&] { return part.full_table_score(); }));
            }
            const LocalAffineProblem local{.scoring = s.scoring,
                                           .query = q,
                                           .target = t,
                                           .gap_open = s.open,
                                           .gap_extend = s.extend};
            for (const Isa isa : isas) {
                const simd::ScopedIsaCap cap(isa);
                SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)));
                for (std::size_t i = 0; i < corners.size(); ++i) {
                    const auto [r, c] = corners[i];
                    // For each rectangle, the optimum must count as realised and one more must
                    // not.
                    EXPECT_EQ(local.realizes(local_best[i], r, c), true) << r << " x " << c;
                    EXPECT_EQ(local.realizes(local_best[i] + 1, r, c), false) << r << " x " << c;
                }
                // Columns checked: the best end, the middle, and column 0, where the query can
                // only be placed against an empty part of the target.
                for (const std::size_t c : {semi_end, t.size() / 2, std::size_t{0}}) {
                    EXPECT_EQ(semi.realizes(ends_at[c], c), true) << c;
                    EXPECT_EQ(semi.realizes(ends_at[c] + 1, c), false) << c;
                }
                const auto local_checked = local.checked_score();
                ASSERT_TRUE(local_checked.has_value());
                // With the cap set to a vector instruction set, `checked_score` must answer for
                // these schemes and give the whole-table optimum.
                EXPECT_EQ(local_checked->score, local_best[0]);
                EXPECT_TRUE(local_checked->agreed);
                const auto semi_checked = semi.checked_score();
                ASSERT_TRUE(semi_checked.has_value());
                EXPECT_EQ(semi_checked->score, ends_at[semi_end]);
                EXPECT_TRUE(semi_checked->agreed);
            }
        }
    }
}

// The band passes themselves on small random pairs, any half-width: a value they report is
// reached by some alignment (never above the table's), and over the whole table they answer
// exactly.
TEST(LocalSemiGlobalAffineSimd, BandPassesNeverClaimMoreThanTheTableHolds) {
    const std::vector<Isa> isas = vector_isas();
    if (isas.empty())
        GTEST_SKIP() << "this machine has neither AVX2 nor AVX-512BW";
    std::mt19937_64 rng(77);
    // These four schemes are the first, second, fourth and fifth entries of the table, all with
    // gaps that 16-bit lanes can hold.
    for (const std::size_t k : {0, 1, 3, 4}) {
        const Scheme& s = schemes()[k];
        // The gap pair is converted once into the form the detail band passes take.
        const detail::AffineGaps g = detail::affine_gaps(s.open, s.extend);
        for (int round = 0; round < 60; ++round) {
            // Both sequences have 1 to 200 symbols, so neither is empty.
            const std::string q = ts::random_sequence(rng, 1 + rng() % 200, s.alphabet);
            const std::string t = rng() % 2 ? ts::random_sequence(rng, 1 + rng() % 200, s.alphabet)
                                            : similar(rng, q, 1 + rng() % 200, s.alphabet);
            SCOPED_TRACE(std::string(s.name) + " | " + q + " | " + t);
            const LocalAffineProblem local{.scoring = s.scoring,
                                           .query = q,
                                           .target = t,
                                           .gap_open = s.open,
                                           .gap_extend = s.extend};
            const NwAffineProblem global{.scoring = s.scoring,
                                         .query = q,
                                         .target = t,
                                         .gap_open = s.open,
                                         .gap_extend = s.extend};
            const simd::ScopedIsaCap scalar(Isa::scalar);
            const std::int32_t local_best = local.full_table_score();
            // The global reference is the largest value in any state of the scalar global last
            // row.
            const NwAffineFrontier last =
                global.summarize_block(0, q.size()).apply(global.init_frontier());
            const std::int32_t global_best =
                std::max({std::ranges::max(last.match), std::ranges::max(last.gap_in_t),
                          std::ranges::max(last.gap_in_s)});
            for (const Isa isa : isas) {
                const simd::ScopedIsaCap cap(isa);
                for (const std::size_t w : {0, 1, 3, 17, 64, 1000}) {
                    // Only a half-width of at least the two lengths combined covers the whole
                    // table; e.g. with 150 and 120 symbols only `w` 1000 does.
                    const bool whole = w >= q.size() + t.size();
                    // Each pass is given a goal of the best score plus `d`. A goal one above the
                    // best must come back below. A goal equal to the best may never come back
                    // above, and must be reached over the whole table. A lower goal must not come
                    // back below over the whole table.
                    for (const std::int32_t d : {-2, -1, 0, 1}) {
                        SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)) + " w "
                                     + std::to_string(w) + " goal best" + std::to_string(d));
                        const auto lr = detail::local_affine_band_reach_simd(q, t, s.scoring, g,
                                                                             local_best + d, w);
                        const auto gr = detail::affine_band_reach_simd(
                            global.init_frontier(), q, t, s.scoring, g, global_best + d, w);
                        // For these schemes both passes must answer, so a missing result is a
                        // failure rather than a skip.
                        ASSERT_TRUE(lr.has_value() && gr.has_value());
                        for (const detail::BandReach reach : {*lr, *gr}) {
                            if (d > 0) {
                                EXPECT_EQ(reach, detail::BandReach::below);
                            } else if (d == 0) {
                                EXPECT_NE(reach, detail::BandReach::above);
                                if (whole) {
                                    EXPECT_EQ(reach, detail::BandReach::reached);
                                }
                            } else if (whole) {
                                EXPECT_NE(reach, detail::BandReach::below);
                            }
                        }
                        // The global pass has no early stop: over the whole table, above.
                        if (whole && d < 0) {
                            EXPECT_EQ(*gr, detail::BandReach::above);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace rux_dp
