#include "rux_dp/base/source_sequence.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace rux_dp {
namespace {

// The packed set against a bit set built one byte at a time, on byte strings over narrow and
// full alphabets (every word and every bit position of the packing).
TEST(SymbolSetTest, MatchesOneBitPerByte) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        const unsigned span = round % 4 == 0 ? 256 : 1 + static_cast<unsigned>(rng() % 16);
        const unsigned base = static_cast<unsigned>(rng() % (257 - span));
        std::string bytes(rng() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(base + rng() % span);
        SymbolSet plain;
        for (const char c : bytes) {
            const auto value = static_cast<unsigned char>(c);
            plain.words[value / 64] |= std::uint64_t{1} << (value % 64);
        }
        const SymbolSet packed = symbol_set(bytes);
        ASSERT_EQ(packed, plain) << "round " << round;
        for (unsigned value = 0; value < 256; ++value)
            ASSERT_EQ(packed.contains(static_cast<std::uint8_t>(value)),
                      bytes.find(static_cast<char>(value)) != std::string::npos);
    }
}

}  // namespace
}  // namespace rux_dp
