/*
 * Checks the read-ahead path for sequence records. sequence_symbols must give the same set as
 * symbol_set over many alphabets and lengths. A ReadAhead built from a FASTA or FASTQ source must
 * hand back each record in file order, together with its SHA-256 digest and symbol set. next()
 * returns a record, or an empty optional once input ends and on every call after that, or an
 * error, which comes only after every record that precedes it. Destroying a ReadAhead part-way
 * through the input must return rather than hang.
 */
#include "rux_dp/sequence_store/read_ahead.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

// symbol_set is the reference here, and sequence_symbols must agree with it byte set for byte set.
TEST(SequenceSymbolsTest, MatchesSymbolSet) {
    // Alphabets below, at and past the values compared a block at a time, and every byte value;
    // lengths around the block size, and values first met late in a long sequence.
    std::string every_byte;
    // Each byte value from 0 to 255 appears once, so the last alphabet covers the whole byte
    // range, high bytes included.
    for (int c = 0; c < 256; ++c)
        every_byte.push_back(static_cast<char>(c));
    const std::vector<std::string> alphabets = {"A",        "ACGT",           "ACGTN",
                                                "ACGTNRYK", "ACGTNRYKMSWBDH", every_byte};
    // The seed is fixed, so a failing case repeats with the same bytes and its message can be
    // traced.
    std::mt19937_64 rng(22);
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 300; ++round) {
            // The first 200 rounds use lengths under 70 bytes; the last 100 rounds reach up to
            // 1,999 bytes.
            const std::size_t length = round < 200 ? rng() % 70 : rng() % 2000;
            // Mostly the first four values, so that later ones arrive in otherwise clean blocks.
            std::string bytes(length, alphabet[0]);
            // About one byte in eight is drawn from the whole alphabet, the rest from its first
            // min(4, size) values; with "A" every byte is 'A'.
            for (char& c : bytes)
                c = alphabet[rng() % 8 == 0 ? rng() % alphabet.size()
                                            : rng() % std::min<std::size_t>(4, alphabet.size())];
            ASSERT_EQ(sequence_symbols(bytes), symbol_set(bytes))
                << "alphabet of " << alphabet.size() << ", length " << length;
        }
    }
    // The string is 'A' everywhere except a high byte at position 2000 and a 'C' in the last
    // position, so both are met only far into the sequence.
    std::string late(4096, 'A');
    late[4095] = 'C';
    late[2000] = '\x80';
    EXPECT_EQ(sequence_symbols(late), symbol_set(late));
    // The empty sequence must give the same set through both functions.
    EXPECT_EQ(sequence_symbols(""), symbol_set(""));
}

class ReadAheadTest : public testing::Test {
protected:
    SequenceSource file_source(std::string_view bytes) {
        // Writes the bytes into the scratch directory and opens them as a query source; a refused
        // open becomes an exception, so that callers can take the source by value.
        auto source =
            open_sequence_source(std::nullopt, scratch_.write("in.fa", bytes).string(), "query");
        if (!source)
            throw std::runtime_error(source.error());
        return std::move(*source);
    }
    rux_test::ScratchDirectory scratch_;
};

TEST_F(ReadAheadTest, KeepsTheSourceOrderAcrossChunks) {
    // More records than a chunk holds, and one record larger than a chunk's bytes in between.
    std::vector<SequenceRecord> expected;
    std::string fasta;
    // Five times chunk_records records, so the reader fills several chunks.
    for (std::size_t i = 0; i < 5 * ReadAhead::chunk_records; ++i) {
        // Record 1500 is three times chunk_bytes long; the others run from 1 to 37 bytes, e.g. i =
        // 40 gives 1 + 40 % 37 = 4.
        const std::size_t length = i == 1500 ? 3 * ReadAhead::chunk_bytes : 1 + i % 37;
        std::string sequence(length, "ACGTN"[i % 5]);
        // The first byte cycles with period 4 and the rest with period 5, so neighbouring records
        // differ in content and in symbol set.
        sequence[0] = "ACGT"[i % 4];
        expected.push_back({.id = "r" + std::to_string(i), .sequence = sequence});
        fasta += ">r" + std::to_string(i) + "\n" + sequence + "\n";
    }
    ReadAhead ahead(file_source(fasta));
    for (const SequenceRecord& record : expected) {
        auto item = ahead.next();
        // The outer test catches an error and the inner one the end of input; both must pass here.
        ASSERT_TRUE(item && *item) << record.id;
        const PreparedRecord& prepared = **item;
        ASSERT_EQ(prepared.record, record);
        ASSERT_EQ(prepared.digest, sha256(record.sequence)) << record.id;
        ASSERT_EQ(prepared.symbols, symbol_set(record.sequence)) << record.id;
    }
    // Past the end, next() keeps returning an empty value rather than an error.
    for (int k = 0; k < 2; ++k) {
        auto end = ahead.next();
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->has_value());
    }
}

TEST_F(ReadAheadTest, ErrorComesAfterTheRecordsBeforeIt) {
    std::string fastq;
    for (int i = 0; i < 3000; ++i)
        fastq += "@q" + std::to_string(i) + "\nAC\n+\nII\n";
    fastq += "@bad\nACGT\n+\nII\n";
    ReadAhead ahead(file_source(fastq));
    for (int i = 0; i < 3000; ++i) {
        auto item = ahead.next();
        ASSERT_TRUE(item && *item) << i;
        ASSERT_EQ((*item)->record.id, "q" + std::to_string(i));
    }
    auto error = ahead.next();
    // The error arrives only after all 3,000 good records; its line is a field separate from the
    // message.
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message, "query FASTQ quality is truncated");
    EXPECT_EQ(error.error().line, 12'004u);
    auto end = ahead.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
}

TEST_F(ReadAheadTest, ReleasedEarlyStopsReading) {
    std::string fasta;
    // 200,000 records, so reading is still under way when the reader is destroyed.
    for (int i = 0; i < 200'000; ++i)
        fasta += ">r" + std::to_string(i) + "\nACGT\n";
    // Destroyed after 0, 1 or 2 records; the test finishes only if destruction stops the reading.
    for (int taken = 0; taken < 3; ++taken) {
        ReadAhead ahead(file_source(fasta));
        for (int k = 0; k < taken; ++k)
            ASSERT_TRUE(ahead.next());
    }
}

}  // namespace
}  // namespace rux_dp
