#include "rux_dp/problems/nw_affine_banded.hpp"

#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/kernels/nw_band_kernels.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/band_pairs.hpp"
#include "support/score_dp_brute_force.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;

EngineRun<AffineCell> run_engine(const NwAffineProblem& problem, std::uint64_t block_size) {
    return RuxEngine<NwAffineProblem>::make(problem, block_size).run_with_stats();
}

struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    std::int32_t gap_open;
    std::int32_t gap_extend;
    std::string alphabet;
};

std::vector<Scheme> schemes() {
    return {
        {"dna 2/-4 gaps -4 -2", SubstitutionScoring::match_mismatch(2, 4), -4, -2, "ACGT"},
        {"two letters gaps -2 -1", SubstitutionScoring::match_mismatch(2, 2), -2, -1, "AC"},
        {"two letters gaps -1 0", SubstitutionScoring::match_mismatch(1, 1), -1, 0, "AC"},
        {"two letters gaps 0 0", SubstitutionScoring::match_mismatch(1, 1), 0, 0, "AC"},
        {"BLOSUM62 gaps -10 -1", SubstitutionScoring::matrix(SubstitutionMatrix::blosum62()), -10,
         -1, "ARNDCQEGHILKMFPSTWYV"},
        {"N scores 0 gaps -3 -1", SubstitutionScoring::match_mismatch(1, 2, 0), -3, -1, "ACGTN"},
    };
}

NwAffineProblem problem_for(const Scheme& scheme, const std::string& q, const std::string& t) {
    return {.scoring = scheme.scoring,
            .query = q,
            .target = t,
            .gap_open = scheme.gap_open,
            .gap_extend = scheme.gap_extend};
}

bool leaves_band(const NwAffineBandTable& table, const std::vector<AffineCell>& path) {
    return std::any_of(path.begin(), path.end(),
                       [&](const AffineCell& c) { return !table.inside(c.row, c.col); });
}

void expect_same_table(const NwAffineBandTable& table, const NwAffineBandTable& reference) {
    ASSERT_EQ(table.score, reference.score);
    ASSERT_EQ(table.terminal_states, reference.terminal_states);
    for (std::uint64_t i = 0; i <= reference.m; ++i) {
        for (std::uint64_t j = 0; j <= reference.n; ++j) {
            if (reference.inside(i, j)) {
                ASSERT_EQ(table.flags(i, j), reference.flags(i, j)) << " at " << i << "," << j;
            }
        }
    }
}

// Every band's table is the same from every kernel of the table and on every instruction set:
// its score, the end cell's states and the flags of every cell.
TEST(NwAffineBanded, VectorSweepEqualsTheCellByCellTable) {
    static_assert(nw_affine_band_kernels[0].name == "reference");
    std::string missing;
    for (const auto& kernel : nw_affine_band_kernels)
        if (kernel.isa > simd::machine_isa())
            missing += " " + std::string(kernel.name);
    std::mt19937_64 rng(24);
    for (const auto& scheme : schemes()) {
        for (const auto& [q, t] : ts::band_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const NwAffineProblem problem = problem_for(scheme, q, t);
            for (const std::uint64_t width : ts::band_widths(q.size(), t.size())) {
                SCOPED_TRACE(width);
                const LinearBand band = linear_band(q.size(), t.size(), width);
                const NwAffineBandTable reference = nw_affine_band_table_reference(problem, band);
                for (const auto& kernel : nw_affine_band_kernels) {
                    // The vector sweep takes match/mismatch models only.
                    if (kernel.isa <= simd::machine_isa()
                        && (kernel.isa == simd::Isa::scalar || !scheme.scoring.is_matrix())) {
                        SCOPED_TRACE(kernel.name);
                        expect_same_table(kernel.table(problem, band), reference);
                    }
                }
                for (const simd::Isa isa : {simd::Isa::avx512bw, simd::Isa::avx2}) {
                    const simd::ScopedIsaCap cap(isa);
                    expect_same_table(nw_affine_band_table(problem, band), reference);
                }
            }
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "this machine lacks the instruction set of:" << missing
                     << " (the other kernels were checked)";
}

// The 16-bit sweep either gives the cell-by-cell table exactly (and, swept for the score alone,
// its score) or gives way (and the entry then sweeps in 32-bit lanes): steps at and past its limit,
// values that move its base up and down many times, spreads that pass its guard, long gaps at the
// band's edge, unequal and empty pairs.
TEST(NwAffineBanded, SixteenBitSweepIsExactOrGivesWay) {
    if (simd::machine_isa() < simd::Isa::avx512bw)
        GTEST_SKIP() << "this machine lacks AVX-512BW";
    struct Steps {
        std::int32_t match, mismatch, open, extend;
    };
    const std::vector<Steps> steps{
        {2, 4, -4, -2},            // the peer scoring
        {20, 30, -40, -20},        // the best value passes the base bound again and again
        {1, 900, -100, -20},       // values fall past it
        {1000, 1024, -1000, -24},  // every step at the limit
        {1000, 1025, -1000, -24},  // one past it: 32-bit lanes only
        {300, 700, -524, -500},
    };
    std::mt19937_64 rng(1616);
    std::vector<std::pair<std::string, std::string>> pairs{{"", "ACGT"}, {"ACG", ""}, {"", ""}};
    for (const std::size_t length : {40u, 300u, 700u}) {
        for (const double rate : {0.01, 0.1, 0.4}) {
            const std::string q = ts::random_sequence(rng, length, "ACGT");
            pairs.emplace_back(q, ts::mutated(rng, q, rate, "ACGT"));
        }
        const std::string a = ts::random_sequence(rng, length, "ACGT");
        const std::string insert = ts::random_sequence(rng, length / 4, "ACGT");
        pairs.emplace_back(a, a.substr(0, length / 2) + insert + a.substr(length / 2));
        pairs.emplace_back(a + insert, a.substr(0, 7));
    }
    std::size_t exact = 0;
    std::size_t gave_way = 0;
    for (const Steps& st : steps) {
        for (const auto& [q, t] : pairs) {
            SCOPED_TRACE(std::to_string(st.match) + "/" + std::to_string(st.mismatch) + " "
                         + std::to_string(st.open) + "/" + std::to_string(st.extend) + ": " + q
                         + " | " + t);
            const NwAffineProblem problem{
                .scoring = SubstitutionScoring::match_mismatch(st.match, st.mismatch),
                .query = q,
                .target = t,
                .gap_open = st.open,
                .gap_extend = st.extend};
            const bool fits = detail::nw_band::affine_fits_16_bit_steps(problem);
            EXPECT_EQ(fits, st.mismatch <= 1024);
            for (const std::uint64_t width : {std::uint64_t{3}, std::uint64_t{40},
                                              std::max<std::uint64_t>(q.size(), t.size())}) {
                SCOPED_TRACE(width);
                const LinearBand band = linear_band(q.size(), t.size(), width);
                const NwAffineBandTable reference = nw_affine_band_table_reference(problem, band);
                expect_same_table(detail::nw_affine_band_table16_avx512(problem, band), reference);
                if (!fits)
                    continue;
                NwAffineBandFill fill(problem, band);
                NwAffineBandFill score_fill(problem, band, false);
                const auto score = detail::nw_band::affine_score16_avx512(score_fill);
                if (auto table = detail::nw_band::affine_sweep16_avx512(fill)) {
                    ++exact;
                    expect_same_table(*table, reference);
                    EXPECT_EQ(score, reference.score);
                } else {
                    ++gave_way;
                    EXPECT_FALSE(score.has_value());
                }
            }
        }
    }
    // Both outcomes were met.
    EXPECT_GT(exact, 100u);
    EXPECT_GT(gave_way, 5u);
}

// Wherever the certificate holds, the band gives the engine's score and path, states included,
// for every block size; wherever the engine's path leaves the band, or the band's best is below
// the optimum, the certificate is refused. The run (first band, one widening) does the same.
TEST(NwAffineBanded, CertifiedBandsGiveTheEnginePath) {
    std::mt19937_64 rng(2426);
    std::size_t certified = 0;
    std::size_t refused = 0;
    for (const auto& scheme : schemes()) {
        for (const auto& [q, t] : ts::band_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const NwAffineProblem problem = problem_for(scheme, q, t);
            const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(double(q.size()))));
            const std::vector<std::uint64_t> block_sizes{1, 3, root, q.size()};
            std::vector<EngineRun<AffineCell>> engine;
            for (const std::uint64_t block_size : block_sizes)
                engine.push_back(run_engine(problem, block_size));
            for (const std::uint64_t width : ts::band_widths(q.size(), t.size())) {
                SCOPED_TRACE(width);
                const LinearBand band = linear_band(q.size(), t.size(), width);
                const NwAffineBandTable table = nw_affine_band_table(problem, band);
                if (!nw_affine_band_certified(problem, band, table.score)) {
                    ++refused;
                    continue;
                }
                ++certified;
                ASSERT_EQ(table.score, engine.front().score);
                for (std::size_t k = 0; k < block_sizes.size(); ++k) {
                    ASSERT_FALSE(leaves_band(table, engine[k].path));
                    ASSERT_EQ(nw_affine_band_path(problem, table, block_sizes[k]), engine[k].path)
                        << "block size " << block_sizes[k];
                }
            }
            for (std::size_t k = 0; k < block_sizes.size(); ++k) {
                const auto run = nw_affine_banded_run(problem, block_sizes[k]);
                if (!run)
                    continue;
                EXPECT_EQ(run->score, engine[k].score);
                EXPECT_EQ(run->path, engine[k].path);
            }
        }
    }
    // Both outcomes were met many times.
    EXPECT_GT(certified, 500u);
    EXPECT_GT(refused, 500u);
}

// Many tiny pairs over two letters, under scorings full of ties, over the whole table: the path
// is the engine's for every block size. Ties are where the engine's choices depend on its
// boundaries: the first optimal state of a row on the optimal paths from the boundary above is
// not always the first optimal state of that row (e.g. "CCCACC" against "ACACAACA", match 1,
// mismatch -1, open -2, extend -1, block size 1: the engine splits row 4 at column 6, while
// column 5 holds an optimal Match state that its boundary above does not reach).
TEST(NwAffineBanded, TinyPairsWithTiesGiveTheEnginePath) {
    struct Tied {
        std::int32_t match;
        std::int32_t mismatch;
        std::int32_t gap_open;
        std::int32_t gap_extend;
    };
    const std::vector<Tied> scorings = {{1, 1, -1, -1}, {1, 1, -2, -1}, {2, 2, -2, -1},
                                        {0, 1, -1, 0},  {1, 1, 0, -1},  {2, 1, -3, -1},
                                        {1, 1, 0, 0},   {3, 3, -3, -3}};
    std::mt19937_64 rng(1729);
    for (int round = 0; round < 2000; ++round) {
        const Tied& c = scorings[rng() % scorings.size()];
        const std::string q = ts::random_sequence(rng, 1 + rng() % 10, "AC");
        const std::string t = ts::random_sequence(rng, 1 + rng() % 10, "AC");
        SCOPED_TRACE(q + " | " + t);
        const NwAffineProblem problem{
            .scoring = SubstitutionScoring::match_mismatch(c.match, c.mismatch),
            .query = q,
            .target = t,
            .gap_open = c.gap_open,
            .gap_extend = c.gap_extend};
        const LinearBand whole = linear_band(q.size(), t.size(), std::max(q.size(), t.size()));
        const NwAffineBandTable table = nw_affine_band_table_reference(problem, whole);
        ASSERT_TRUE(nw_affine_band_certified(problem, whole, table.score));
        for (std::uint64_t block_size = 1; block_size <= q.size(); ++block_size) {
            const auto engine = run_engine(problem, block_size);
            ASSERT_EQ(table.score, engine.score);
            ASSERT_EQ(nw_affine_band_path(problem, table, block_size), engine.path)
                << "block size " << block_size << ", match " << c.match << " mismatch -"
                << c.mismatch << " open " << c.gap_open << " extend " << c.gap_extend;
        }
    }
}

// Long gaps at the edge of the band the run starts with, on longer pairs (where the band is a
// small part of the table): the run's record is the engine's for every block size.
TEST(NwAffineBanded, RunsGiveTheEnginePathOnLongPairs) {
    std::mt19937_64 rng(99);
    const NwAffineProblem base{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                               .query = "",
                               .target = "",
                               .gap_open = -6,
                               .gap_extend = -2};
    std::size_t banded = 0;
    for (const std::size_t gap : {0u, 12u, 15u, 16u, 17u, 40u}) {
        const std::string a = ts::random_sequence(rng, 700, "ACGT");
        const std::string b = ts::random_sequence(rng, 700, "ACGT");
        const std::string insert = ts::random_sequence(rng, gap, "ACGT");
        const std::vector<std::pair<std::string, std::string>> pairs{
            {a + b, ts::mutated(rng, a + insert + b, 0.03, "ACGT")},
            {a + b + insert, ts::mutated(rng, a + insert + b, 0.03, "ACGT")},
            {insert + a + b, a + b + insert}};
        for (const auto& [q, t] : pairs) {
            NwAffineProblem problem = base;
            problem.query = q;
            problem.target = t;
            for (const std::uint64_t block_size : {1u, 37u, 1400u}) {
                const auto run = nw_affine_banded_run(problem, block_size);
                if (!run)
                    continue;
                ++banded;
                const auto engine = run_engine(problem, block_size);
                ASSERT_EQ(run->score, engine.score) << gap << " " << block_size;
                ASSERT_EQ(run->path, engine.path) << gap << " " << block_size;
            }
        }
    }
    EXPECT_GT(banded, 30u);
}

// Pairs long enough (m + n >= 8192) that the run sweeps its first band's score alone first: the
// first band certifies (near-identical), or the run widens once (1 %, a long insert).
TEST(NwAffineBanded, LongPairsSweepTheFirstScoreAloneAndGiveTheEnginePath) {
    std::mt19937_64 rng(8192);
    const std::string a = ts::random_sequence(rng, 4100, "ACGT");
    const std::string insert = ts::random_sequence(rng, 90, "ACGT");
    const std::vector<std::pair<std::string, std::string>> pairs{
        {a, ts::mutated(rng, a, 0.002, "ACGT")},
        {a, ts::mutated(rng, a, 0.01, "ACGT")},
        {a, ts::mutated(rng, a, 0.04, "ACGT")},
        {a, ts::mutated(rng, a.substr(0, 2000) + insert + a.substr(2000), 0.01, "ACGT")}};
    std::size_t widened = 0;
    for (const auto& [q, t] : pairs) {
        const NwAffineProblem problem{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                                      .query = q,
                                      .target = t,
                                      .gap_open = -4,
                                      .gap_extend = -2};
        const LinearBand first =
            linear_band(q.size(), t.size(), nw_first_band_width(q.size(), t.size()));
        if (!nw_affine_band_certified(problem, first, nw_affine_band_table(problem, first).score))
            ++widened;
        const auto run = nw_affine_banded_run(problem, 64);
        ASSERT_TRUE(run.has_value());
        const auto engine = run_engine(problem, 64);
        EXPECT_EQ(run->score, engine.score);
        EXPECT_EQ(run->path, engine.path);
    }
    EXPECT_GT(widened, 0u);
}

// An optimum that runs 30 diagonals off the main one and comes back: a band of 10 holds a
// complete alignment but not the optimum, and must be refused.
TEST(NwAffineBanded, RefusesABandTheOptimumLeaves) {
    std::mt19937_64 rng(7);
    const std::string a = ts::random_sequence(rng, 1000, "ACGT");
    const std::string b = ts::random_sequence(rng, 1000, "ACGT");
    const std::string detour = ts::random_sequence(rng, 30, "ACGT");
    const std::string q = a + b + detour;
    const std::string t = a + detour + b;
    const NwAffineProblem problem{.scoring = SubstitutionScoring::match_mismatch(2, 4),
                                  .query = q,
                                  .target = t,
                                  .gap_open = -4,
                                  .gap_extend = -1};
    const auto engine = run_engine(problem, 21);
    const LinearBand narrow = linear_band(q.size(), t.size(), 10);
    const NwAffineBandTable table = nw_affine_band_table(problem, narrow);
    EXPECT_LT(table.score, engine.score);
    EXPECT_FALSE(nw_affine_band_certified(problem, narrow, table.score));
    const auto run = nw_affine_banded_run(problem, 21);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->score, engine.score);
    EXPECT_EQ(run->path, engine.path);
}

// Bands that hold an optimum while the engine's path, another optimum, leaves them: their best
// equals the bound for leaving, and only a strict comparison refuses them.
TEST(NwAffineBanded, RefusesABandThatOnlyTiesTheOptimum) {
    struct Case {
        const char* query;
        const char* target;
        std::int32_t mismatch;
        std::int32_t gap_open;
        std::int32_t gap_extend;
        std::uint64_t width;
    };
    for (const Case& c :
         {Case{"CAAAAC", "CCCA", 2, 0, 0, 1}, Case{"AACCCA", "CCACC", 1, 0, 0, 1},
          Case{"AACACA", "CCCAA", 1, -1, 0, 0}, Case{"AACACA", "CCCAA", 1, -1, 0, 2}}) {
        SCOPED_TRACE(std::string(c.query) + " | " + c.target);
        const NwAffineProblem problem{.scoring = SubstitutionScoring::match_mismatch(1, c.mismatch),
                                      .query = c.query,
                                      .target = c.target,
                                      .gap_open = c.gap_open,
                                      .gap_extend = c.gap_extend};
        const auto engine = run_engine(problem, 1);
        const LinearBand band = linear_band(problem.query.size(), problem.target.size(), c.width);
        const NwAffineBandTable table = nw_affine_band_table(problem, band);
        EXPECT_EQ(table.score, engine.score);
        EXPECT_TRUE(leaves_band(table, engine.path));
        EXPECT_FALSE(nw_affine_band_certified(problem, band, table.score));
    }
}

// Left to the engine: an empty sequence, a positive gap value (no bound), a band past the
// budget or past a quarter of the table, scores that could leave the table's exact range.
TEST(NwAffineBanded, DeclinesWhatItCannotCertify) {
    const auto mm = SubstitutionScoring::match_mismatch(2, 4);
    const auto problem = [&](std::string_view q, std::string_view t, std::int32_t open,
                             std::int32_t extend) {
        return NwAffineProblem{
            .scoring = mm, .query = q, .target = t, .gap_open = open, .gap_extend = extend};
    };
    EXPECT_FALSE(nw_affine_banded_run(problem("", "ACG", -4, -1), 1));
    EXPECT_FALSE(nw_affine_banded_run(problem("ACG", "", -4, -1), 1));
    const std::string q(2000, 'A');
    EXPECT_FALSE(nw_affine_banded_run(problem(q, q, 1, -1), 1));
    EXPECT_FALSE(nw_affine_banded_run(problem(q, q, -4, 1), 1));
    EXPECT_TRUE(nw_affine_banded_run(problem(q, q, -4, -1), 45));
    EXPECT_FALSE(nw_affine_banded_run(problem(q, q, -4, -1), 45, 4096));
    EXPECT_FALSE(nw_affine_banded_run(problem("ACGTACGT", "ACGTACGT", -4, -1), 1));
    EXPECT_FALSE(nw_affine_banded_run(problem(q, q, -4, -100'000), 45));
}

}  // namespace
}  // namespace rux_dp
