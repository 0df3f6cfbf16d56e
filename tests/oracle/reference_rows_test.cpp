/*
 * Checks every reference row routine against the brute-force full tables of the test support. Each
 * of four scoring models is run on 48 random query/target pairs per model. Linear, affine and
 * edit-distance results must match exactly. The random stream has a fixed seed, so a failing pair
 * comes back on every run and the scoped traces print it.
 */
#include "rux_dp/oracle/reference_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/score_dp_brute_force.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;
namespace rr = reference_rows;

// Holds one scoring model: gap is used by the linear modes, gap_open and gap_extend by the affine
// ones.
struct Model {
    const char* name;
    SubstitutionScoring scoring;
    std::string_view alphabet;
    std::int32_t gap;
    std::int32_t gap_open;
    std::int32_t gap_extend;
};

// Every reference against the 64-bit full tables of the test support, on random pairs whose query
// lengths cross the 16-row strips (shorter than one, exact multiples, remainders) and whose
// targets are empty, short or longer than a strip, under a match/mismatch model, a matrix read
// with lower-case symbols, and positive gap values.
TEST(ReferenceRows, MatchFullTablesOnRandomPairs) {
    const auto blosum = SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    // The protein alphabet ends in lower-case letters so matrix lookups of lower-case symbols are
    // exercised. The positive-gap model makes gaps score higher than mismatches.
    const Model models[] = {
        {"dna", SubstitutionScoring::match_mismatch(2, 3), "ACGT", -2, -4, -1},
        {"protein", blosum, "ARNDCQEGHILKMFPSTWYVBZX*arndc", -3, -11, -1},
        {"positive gaps", SubstitutionScoring::match_mismatch(1, 4), "AC", 1, 2, 1},
        {"two symbols", SubstitutionScoring::match_mismatch(5, 1), "AT", -7, -3, -3},
    };
    // Lengths sit below, on and past multiples of the 16-row strip: 15, 16, 17, 32, 47 and 70,
    // plus 0 and 1.
    const std::size_t query_lengths[] = {0, 1, 15, 16, 17, 32, 47, 70};
    std::mt19937_64 rng(1707);
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        // Adapts the model's scoring to the brute-force pair callback, widened to 64 bits.
        const ts::PairScore s = [&](char a, char b) -> std::int64_t {
            return model.scoring.score(a, b);
        };
        // round % 8 walks the eight query lengths, six times each over 48 rounds. Rounds 0, 6, 12
        // and so on get an empty target, and all others get 1 to 60 symbols.
        for (int round = 0; round < 48; ++round) {
            const std::string query =
                ts::random_sequence(rng, query_lengths[round % 8], model.alphabet);
            const std::string target =
                ts::random_sequence(rng, round % 6 == 0 ? 0 : 1 + rng() % 60, model.alphabet);
            SCOPED_TRACE(query + " / " + target);
            EXPECT_EQ(rr::global_linear(query, target, model.scoring, model.gap),
                      ts::bf_global_linear(query, target, s, model.gap));
            EXPECT_EQ(rr::semiglobal_linear(query, target, model.scoring, model.gap),
                      ts::bf_semiglobal_linear(query, target, s, model.gap));
            EXPECT_EQ(rr::local_linear(query, target, model.scoring, model.gap),
                      ts::bf_local_linear(query, target, s, model.gap));
            EXPECT_EQ(
                rr::global_affine(query, target, model.scoring, model.gap_open, model.gap_extend),
                ts::bf_global_affine(query, target, s, model.gap_open, model.gap_extend));
            // Local and semiglobal affine are both checked against the same start-anywhere brute
            // force, told apart only by its last flag.
            EXPECT_EQ(
                rr::local_affine(query, target, model.scoring, model.gap_open, model.gap_extend),
                ts::bf_start_anywhere_affine(query, target, s, model.gap_open, model.gap_extend,
                                             true));
            EXPECT_EQ(rr::semiglobal_affine(query, target, model.scoring, model.gap_open,
                                            model.gap_extend),
                      ts::bf_start_anywhere_affine(query, target, s, model.gap_open,
                                                   model.gap_extend, false));
            // The edit distance is compared as the negated best global score under
            // match_mismatch_score(0, 1) with gap -1, since the brute force maximises a score.
            EXPECT_EQ(-std::int64_t{rr::edit_distance(query, target)},
                      ts::bf_global_linear(query, target, ts::match_mismatch_score(0, 1), -1));
        }
    }
}

}  // namespace
}  // namespace rux_dp
