#include "rux_dp/problems/nw_banded.hpp"

#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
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

EngineRun<PathCell> run_engine(const NwProblem& problem, std::uint64_t block_size) {
    return RuxEngine<NwProblem>::make(problem, block_size).run_with_stats();
}

struct Scheme {
    const char* name;
    SubstitutionScoring scoring;
    std::int32_t gap;
    std::string alphabet;
};

std::vector<Scheme> schemes() {
    return {
        {"dna 2/-4 gap -4", SubstitutionScoring::match_mismatch(2, 4), -4, "ACGT"},
        {"two letters gap -1", SubstitutionScoring::match_mismatch(2, 2), -1, "AC"},
        {"two letters gap 0", SubstitutionScoring::match_mismatch(1, 1), 0, "AC"},
        {"BLOSUM62 gap -4", SubstitutionScoring::matrix(SubstitutionMatrix::blosum62()), -4,
         "ARNDCQEGHILKMFPSTWYV"},
        {"N scores 0", SubstitutionScoring::match_mismatch(1, 2, 0), -2, "ACGTN"},
    };
}

void expect_same_table(const NwBandTable& table, const NwBandTable& reference) {
    ASSERT_EQ(table.score, reference.score);
    for (std::uint64_t i = 0; i <= reference.m; ++i) {
        for (std::uint64_t j = 0; j <= reference.n; ++j) {
            if (reference.inside(i, j) && (i > 0 || j > 0)) {
                ASSERT_EQ(table.flags(i, j), reference.flags(i, j)) << " at " << i << "," << j;
            }
        }
    }
}

// Every band's table is the same from every kernel of the table, on every instruction set and
// lane width: its score and the flags of every cell.
TEST(NwBanded, VectorSweepEqualsTheCellByCellTable) {
    static_assert(nw_band_kernels[0].name == "reference");
    std::string missing;
    for (const auto& kernel : nw_band_kernels)
        if (kernel.isa > simd::machine_isa())
            missing += " " + std::string(kernel.name);
    std::mt19937_64 rng(24);
    for (const auto& scheme : schemes()) {
        for (const auto& [q, t] : ts::band_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const NwProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            for (const std::uint64_t width : ts::band_widths(q.size(), t.size())) {
                const LinearBand band = linear_band(q.size(), t.size(), width);
                const NwBandTable reference = nw_band_table_reference(problem, band);
                for (const auto& kernel : nw_band_kernels) {
                    // The vector sweeps take match/mismatch models only.
                    if (kernel.isa <= simd::machine_isa()
                        && (kernel.isa == simd::Isa::scalar || !scheme.scoring.is_matrix())) {
                        SCOPED_TRACE(kernel.name);
                        expect_same_table(kernel.table(problem, band), reference);
                    }
                }
                for (const simd::Isa isa : {simd::Isa::avx512bw, simd::Isa::avx2}) {
                    for (const auto lanes :
                         {NwBandLanes::automatic, NwBandLanes::bits16, NwBandLanes::bits32}) {
                        const simd::ScopedIsaCap cap(isa);
                        expect_same_table(nw_band_table(problem, band, lanes), reference);
                    }
                }
            }
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "this machine lacks the instruction set of:" << missing
                     << " (the other kernels were checked)";
}

// The 16-bit lanes at the edge of what they may hold: large scores, so that the widest band they
// take has values near their limit and moves its base all along a long pair, and the next band
// goes to 32-bit lanes; both tables equal the cell-by-cell one.
TEST(NwBanded, SixteenBitLanesAtTheirLimit) {
    if (simd::active_isa() != simd::Isa::avx512bw)
        GTEST_SKIP() << "no AVX-512 here";
    std::mt19937_64 rng(16);
    struct Case {
        SubstitutionScoring scoring;
        std::int32_t gap;
        double divergence;
    };
    const std::vector<Case> cases = {
        {SubstitutionScoring::match_mismatch(100, 100), -100, 0.02},  // rising scores
        {SubstitutionScoring::match_mismatch(1, 120), -120, 0.3},     // falling scores
        {SubstitutionScoring::match_mismatch(3, 3), -1, 0.05},        // wide bands
    };
    for (const auto& c : cases) {
        const std::string q = ts::random_sequence(rng, 900, "ACGT");
        const std::string t = ts::mutated(rng, q, c.divergence, "ACGT");
        const NwProblem problem{.scoring = c.scoring, .query = q, .target = t, .gap = c.gap};
        std::uint64_t widest = 0;  // the widest band the 16-bit lanes take
        while (widest < q.size()
               && nw_band_fits_16_bit_lanes(problem, linear_band(q.size(), t.size(), widest + 1)))
            ++widest;
        ASSERT_TRUE(widest > 0 && widest < q.size());
        for (const std::uint64_t width : {widest, widest + 1}) {
            SCOPED_TRACE(width);
            const LinearBand band = linear_band(q.size(), t.size(), width);
            const NwBandTable reference = nw_band_table_reference(problem, band);
            expect_same_table(nw_band_table(problem, band, NwBandLanes::bits16), reference);
            expect_same_table(nw_band_table(problem, band, NwBandLanes::bits32), reference);
        }
    }
}

// Many tiny pairs over two letters, under scorings full of ties, over the whole table: the path
// is the engine's for every block size.
TEST(NwBanded, TinyPairsWithTiesGiveTheEnginePath) {
    struct Tied {
        std::int32_t match;
        std::int32_t mismatch;
        std::int32_t gap;
    };
    const std::vector<Tied> scorings = {{1, 1, -1}, {2, 2, -1}, {0, 1, -1}, {1, 1, 0},
                                        {2, 1, -1}, {3, 3, -3}, {1, 3, -2}};
    std::mt19937_64 rng(1730);
    for (int round = 0; round < 2000; ++round) {
        const Tied& c = scorings[rng() % scorings.size()];
        const std::string q = ts::random_sequence(rng, 1 + rng() % 10, "AC");
        const std::string t = ts::random_sequence(rng, 1 + rng() % 10, "AC");
        SCOPED_TRACE(q + " | " + t);
        const NwProblem problem{.scoring = SubstitutionScoring::match_mismatch(c.match, c.mismatch),
                                .query = q,
                                .target = t,
                                .gap = c.gap};
        const LinearBand whole = linear_band(q.size(), t.size(), std::max(q.size(), t.size()));
        // The cell-by-cell table (its walk marks the optimal cells) and, where the machine has
        // it, the one-register sweep's (its walk finds each block's reach forwards).
        std::vector<NwBandTable> tables;
        tables.push_back(nw_band_table_reference(problem, whole));
        if (simd::active_isa() == simd::Isa::avx512bw) {
            tables.push_back(detail::nw_band_table_narrow_avx512(problem, whole));
            ASSERT_TRUE(tables.back().one_vector());
        }
        for (const NwBandTable& table : tables) {
            ASSERT_TRUE(nw_band_certified(problem, whole, table.score));
            for (std::uint64_t block_size = 1; block_size <= q.size(); ++block_size) {
                const auto engine = run_engine(problem, block_size);
                ASSERT_EQ(table.score, engine.score);
                ASSERT_EQ(nw_band_path(problem, table, block_size), engine.path)
                    << "block size " << block_size << ", match " << c.match << " mismatch -"
                    << c.mismatch << " gap " << c.gap << ", one register " << table.one_vector();
            }
        }
    }
}

// The one-register sweep at its widest bands (16 cells an anti-diagonal) and one past them, under
// tie-heavy scorings: the same table as cell by cell, and its walk the same path as the cell-by-
// cell table's, for several block sizes (the band need not certify for the two to agree).
TEST(NwBanded, OneRegisterSweepAtItsWidestBands) {
    if (simd::active_isa() != simd::Isa::avx512bw)
        GTEST_SKIP() << "no AVX-512 here";
    std::mt19937_64 rng(30);
    const std::vector<std::pair<std::int32_t, std::int32_t>> scorings = {{2, 4}, {0, 1}, {1, 0}};
    for (const auto& [match, mismatch] : scorings) {
        for (const std::int32_t gap : {-4, -1, 0}) {
            for (const std::size_t extra : {0u, 1u, 2u}) {
                const std::string q = ts::random_sequence(rng, 120, "AC");
                const std::string t = ts::mutated(rng, q, 0.05, "AC") + std::string(extra, 'A');
                const NwProblem problem{
                    .scoring = SubstitutionScoring::match_mismatch(match, mismatch),
                    .query = q,
                    .target = t,
                    .gap = gap};
                for (std::uint64_t width = 13; width <= 16; ++width) {
                    const LinearBand band = linear_band(q.size(), t.size(), width);
                    SCOPED_TRACE(::testing::Message() << match << "/-" << mismatch << " gap " << gap
                                                      << ", band " << band.lo << ".." << band.hi);
                    const NwBandTable reference = nw_band_table_reference(problem, band);
                    const NwBandTable narrow = detail::nw_band_table_narrow_avx512(problem, band);
                    EXPECT_EQ(narrow.one_vector(), band.hi - band.lo <= 30);
                    expect_same_table(narrow, reference);
                    if (reference.score < -(1 << 20))
                        continue;  // no path inside the band
                    for (const std::uint64_t block_size : {1u, 7u, 11u, 120u})
                        ASSERT_EQ(nw_band_path(problem, narrow, block_size),
                                  nw_band_path(problem, reference, block_size))
                            << "block size " << block_size;
                }
            }
        }
    }
}

// The heart of it: wherever the certificate holds, the band gives the engine's score and path to
// the cell (ties included), for every block size; wherever the engine's path leaves the band, or
// the band's best is below the optimum, the certificate is refused.
TEST(NwBanded, CertifiedBandsGiveTheEnginePath) {
    std::mt19937_64 rng(2024);
    std::size_t certified = 0;
    std::size_t refused = 0;
    for (const auto& scheme : schemes()) {
        for (const auto& [q, t] : ts::band_pairs(rng, scheme.alphabet)) {
            SCOPED_TRACE(std::string(scheme.name) + ": " + q + " | " + t);
            const NwProblem problem{
                .scoring = scheme.scoring, .query = q, .target = t, .gap = scheme.gap};
            const auto root = static_cast<std::uint64_t>(std::ceil(std::sqrt(double(q.size()))));
            const std::vector<std::uint64_t> block_sizes{1, 3, root, q.size()};
            std::vector<EngineRun<PathCell>> engine;
            for (const std::uint64_t block_size : block_sizes)
                engine.push_back(run_engine(problem, block_size));
            for (const std::uint64_t width : ts::band_widths(q.size(), t.size())) {
                SCOPED_TRACE(width);
                const LinearBand band = linear_band(q.size(), t.size(), width);
                const NwBandTable table = nw_band_table(problem, band);
                const bool leaves =
                    std::any_of(engine.begin(), engine.end(), [&](const EngineRun<PathCell>& run) {
                        return std::any_of(run.path.begin(), run.path.end(), [&](PathCell c) {
                            return !table.inside(c.first, c.second);
                        });
                    });
                if (!nw_band_certified(problem, band, table.score)) {
                    ++refused;
                    continue;
                }
                ++certified;
                ASSERT_FALSE(leaves);
                ASSERT_EQ(table.score, engine.front().score);
                for (std::size_t k = 0; k < block_sizes.size(); ++k)
                    ASSERT_EQ(nw_band_path(problem, table, block_sizes[k]), engine[k].path)
                        << "block size " << block_sizes[k];
            }
            for (std::size_t k = 0; k < block_sizes.size(); ++k) {
                const auto run = nw_banded_run(problem, block_sizes[k]);
                ASSERT_EQ(run.has_value(), scheme.gap <= 0 && nw_band_sweeps_in_vectors(problem));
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

// An optimum that runs 30 diagonals off the main one and comes back: a band of 10 holds a
// complete alignment but not the optimum, and must be refused; the band the run settles on holds
// it.
TEST(NwBanded, RefusesABandTheOptimumLeaves) {
    std::mt19937_64 rng(7);
    const std::string a = ts::random_sequence(rng, 200, "ACGT");
    const std::string b = ts::random_sequence(rng, 200, "ACGT");
    const std::string detour = ts::random_sequence(rng, 30, "ACGT");
    const std::string q = a + b + detour;
    const std::string t = a + detour + b;
    const NwProblem problem{
        .scoring = SubstitutionScoring::match_mismatch(2, 4), .query = q, .target = t, .gap = -4};
    const auto engine = run_engine(problem, 21);
    const LinearBand narrow = linear_band(q.size(), t.size(), 10);
    const NwBandTable table = nw_band_table(problem, narrow);
    EXPECT_LT(table.score, engine.score);
    EXPECT_FALSE(nw_band_certified(problem, narrow, table.score));
    const auto run = nw_banded_run(problem, 21);
    ASSERT_EQ(run.has_value(), nw_band_sweeps_in_vectors(problem));
    if (!run)
        return;
    EXPECT_EQ(run->score, engine.score);
    EXPECT_EQ(run->path, engine.path);
}

// Left to the whole table: an empty sequence, a positive gap (no bound), a band past the budget,
// a band that would be swept cell by cell (a matrix model).
TEST(NwBanded, DeclinesWhatItCannotCertify) {
    const auto mm = SubstitutionScoring::match_mismatch(2, 4);
    EXPECT_FALSE(
        nw_banded_run(NwProblem{.scoring = mm, .query = "", .target = "ACG", .gap = -4}, 1));
    EXPECT_FALSE(
        nw_banded_run(NwProblem{.scoring = mm, .query = "ACG", .target = "", .gap = -4}, 1));
    EXPECT_FALSE(
        nw_banded_run(NwProblem{.scoring = mm, .query = "ACGT", .target = "ACGT", .gap = 1}, 1));
    const std::string q(2000, 'A');
    const std::string t(2000, 'C');
    EXPECT_FALSE(
        nw_banded_run(NwProblem{.scoring = mm, .query = q, .target = t, .gap = -4}, 45, 4096));
    const NwProblem unlike{.scoring = mm, .query = q, .target = t, .gap = -4};
    EXPECT_EQ(nw_banded_run(unlike, 45).has_value(), nw_band_sweeps_in_vectors(unlike));
    const NwProblem protein{.scoring = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62()),
                            .query = "HEAGAWGHEE",
                            .target = "HEAGAWGHEE",
                            .gap = -4};
    EXPECT_FALSE(nw_band_sweeps_in_vectors(protein));
    EXPECT_FALSE(nw_banded_run(protein, 3));
}

}  // namespace
}  // namespace rux_dp
