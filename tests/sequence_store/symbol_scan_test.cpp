#include "rux_dp/sequence_store/symbol_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace rux_dp {
namespace {

// The block-wise scan against the plain `symbol_set` on random sequences: lengths around the
// 32-byte blocks, alphabets from one value to all 256, a new value late (in the overlapping last
// block), and values of 0x80 and above, which the block test never passes.
TEST(SymbolScan, MatchesThePlainSet) {
    std::mt19937_64 rng(22);
    const std::string alphabets[] = {"A", "ACGT", "ACGTN", "acgtnACGTN-*", "\x01\x7f\x80\xff"};
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const bool avx2 = scan_symbols_has_avx2();
    std::size_t checked = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t size = round < 200 ? static_cast<std::size_t>(round) : rng() % 5000;
        const std::string& alphabet = round % 6 == 5 ? all : alphabets[round % 5];
        std::string bytes(size, 'A');
        for (char& c : bytes)
            c = alphabet[rng() % alphabet.size()];
        if (size > 0 && round % 3 == 0)
            bytes[size - 1 - rng() % std::min<std::size_t>(size, 40)] =
                static_cast<char>(rng() % 256);
        const SymbolSet expected = symbol_set(bytes);
        ASSERT_EQ(scan_symbols(bytes), expected) << "size " << size << " round " << round;
        if (avx2) {
            ASSERT_EQ(scan_symbols_avx2(bytes), expected) << "size " << size << " round " << round;
            ++checked;
        }
    }
    // A value first met in a later block, one whose low half or high half matches a value seen.
    for (const std::string& bytes :
         {std::string(100, '\x05').append("\x85"), std::string(64, 'A').append("Q").append(40, 'A'),
          std::string(70, 'C').append("c"),
          std::string(33, '\x7f').append("\xff").append(31, '\x7f')}) {
        ASSERT_EQ(scan_symbols(bytes), symbol_set(bytes)) << bytes;
        if (avx2) {
            ASSERT_EQ(scan_symbols_avx2(bytes), symbol_set(bytes)) << bytes;
        }
    }
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor: only the dispatching scan was checked";
    EXPECT_GT(checked, 0u);
}

// The scanner checks each sequence against the values of those before it: a run of sequences
// whose alphabet grows, shrinks, changes outright, passes the number of values it keeps, or
// holds values of 0x80 and above, must still give each one its own set.
TEST(SymbolScan, ScannerGivesEachSequenceItsOwnSet) {
    std::mt19937_64 rng(23);
    const std::string alphabets[] = {
        "ACGT", "AC", "ACGTN", "acgtn", "ACGTNRYKM-", "\x01\x7f\x80\xff", "T", "ACGTNRYKMSWBDHV*"};
    SymbolScanner scanner;
    for (int round = 0; round < 4000; ++round) {
        // Mostly one alphabet for a stretch, as in a file of reads, then another.
        const std::string& alphabet = alphabets[(round / 50 + (rng() % 10 == 0 ? 1 : 0)) % 8];
        const std::size_t size = round % 7 == 0 ? rng() % 40 : 32 + rng() % 300;
        std::string bytes(size, alphabet[0]);
        for (char& c : bytes)
            c = alphabet[rng() % alphabet.size()];
        // Some sequences use only part of the alphabet, some add one value, late.
        if (size > 0 && round % 5 == 0)
            bytes.assign(size, alphabet[rng() % alphabet.size()]);
        if (size > 0 && round % 11 == 0)
            bytes[size - 1 - rng() % std::min<std::size_t>(size, 40)] =
                static_cast<char>(rng() % 256);
        ASSERT_EQ(scanner.scan(bytes), symbol_set(bytes)) << "size " << size << " round " << round;
    }
}

}  // namespace
}  // namespace rux_dp
