/*
 * Checks reverse_complement two ways: a case table pins each code's complement, read in reverse
 * order with its case kept, and seeded random byte strings show that applying it twice returns the
 * input.
 */
#include "rux_dp/alignment/reverse_complement.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace rux_dp {
namespace {

TEST(ReverseComplement, NucleotideAndAmbiguityCodesKeepTheirCase) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"A", "T"},
        {"ACGTN", "NACGT"},
        {"acgtn", "nacgt"},
        {"AcGt", "aCgT"},
        {"RYKMSWBDHV", "BDHVWSKMRY"},
        {"rykmswbdhv", "bdhvwskmry"},
        {"U", "A"},
        // Anything else (gaps, protein letters, digits) stands for itself.
        {"-*.EFIX0", "0XIFE.*-"},
    };
    for (const auto& [sequence, expected] : cases) {
        SCOPED_TRACE(std::string(sequence));
        EXPECT_EQ(reverse_complement(sequence), expected);
    }
}

TEST(ReverseComplement, IsItsOwnInverseOnEveryByteButU) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 0 to 39, and bytes take all 256 values, NUL and non-ASCII included.
        std::string sequence(rng() % 40, '\0');
        for (char& c : sequence) {
            c = static_cast<char>(rng() % 256);
            // U and u are replaced because U maps to A and A maps back to T, so they alone cannot
            // survive a round trip.
            if (c == 'U' || c == 'u')
                c = 'A';
        }
        EXPECT_EQ(reverse_complement(reverse_complement(sequence)), sequence);
    }
}

}  // namespace
}  // namespace rux_dp
