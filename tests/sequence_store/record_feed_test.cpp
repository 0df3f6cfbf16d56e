#include "rux_dp/sequence_store/record_feed.hpp"

#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_store/sequence_store.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

constexpr ReadingThread every_mode[] = {ReadingThread::off, ReadingThread::on,
                                        ReadingThread::automatic};

const char* mode_name(ReadingThread mode) {
    switch (mode) {
        case ReadingThread::off:
            return "off";
        case ReadingThread::on:
            return "on";
        case ReadingThread::automatic:
            return "automatic";
    }
    return "?";
}

class RecordFeedTest : public testing::Test {
protected:
    SequenceSource file_source(const std::string& name, std::string_view bytes,
                               std::string_view side = "query") {
        auto source =
            open_sequence_source(std::nullopt, scratch_.write(name, bytes).string(), side);
        if (!source)
            throw std::runtime_error(source.error());
        return std::move(*source);
    }

    rux_test::ScratchDirectory scratch_;
};

// Many chunks of reads of varied lengths and alphabets, one record larger than the bound on the
// records waiting between the threads in the middle, and one long record last (the case where
// the two threads split its digest and symbol set).
TEST_F(RecordFeedTest, EveryRecordInOrderWithItsDigestAndSymbols) {
    std::mt19937_64 rng(22);
    std::vector<SequenceRecord> expected;
    std::string fasta;
    const std::size_t count = 6 * RecordFeed::chunk_records;
    for (std::size_t i = 0; i <= count; ++i) {
        std::size_t length = 1 + rng() % 400;
        if (i == count / 2)
            length = RecordFeed::queue_bytes + 12'345;
        else if (i == count)
            length = 3 * RecordFeed::chunk_bytes + 7;
        std::string sequence(length, 'A');
        const std::string_view alphabet = i % 5 == 0 ? "ACGTNRY*" : "ACGT";
        for (char& c : sequence)
            c = alphabet[rng() % alphabet.size()];
        expected.push_back({.id = "r" + std::to_string(i), .sequence = sequence});
        fasta += ">r" + std::to_string(i) + " note\n" + sequence + "\n";
    }
    for (const ReadingThread mode : every_mode) {
        SCOPED_TRACE(mode_name(mode));
        RecordFeed feed(file_source("in.fa", fasta), mode);
        for (const SequenceRecord& record : expected) {
            auto more = feed.advance();
            ASSERT_TRUE(more && *more) << record.id;
            ASSERT_EQ(feed.record(), record);
            // The writer asks for the symbol set first, then the digest.
            ASSERT_EQ(feed.symbols(), symbol_set(record.sequence)) << record.id;
            ASSERT_EQ(feed.digest(), sha256(record.sequence)) << record.id;
        }
        for (int k = 0; k < 2; ++k) {
            auto end = feed.advance();
            ASSERT_TRUE(end);
            EXPECT_FALSE(*end);
        }
        EXPECT_EQ(feed.threaded(), mode != ReadingThread::off);
    }
}

TEST_F(RecordFeedTest, SmallInputsAreReadWithoutAThread) {
    RecordFeed feed(file_source("in.fa", ">a\nAC\n>b\nGT\n"), ReadingThread::automatic);
    while (feed.advance().value_or(false)) {
    }
    EXPECT_FALSE(feed.threaded());
}

// Released after any number of records, the feed stops its thread, which may be waiting for room,
// reading, or done; the test ends only if it does.
TEST_F(RecordFeedTest, ReleasedEarlyStopsTheThread) {
    std::string fasta;
    for (int i = 0; i < 100'000; ++i)
        fasta += ">r" + std::to_string(i) + "\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
    fasta += ">long\n" + std::string(RecordFeed::queue_bytes * 2, 'C') + "\n";
    for (const int taken : {0, 1, 700, 99'999, 100'001}) {
        RecordFeed feed(file_source("in.fa", fasta), ReadingThread::on);
        for (int k = 0; k < taken; ++k)
            ASSERT_TRUE(feed.advance().value_or(false)) << k;
        if (taken > 0) {
            EXPECT_EQ(feed.digest(), sha256(feed.record().sequence));
        }
    }
}

// The store built with the reading thread holds the same and fails the same as on one thread:
// the same message for the first error in input order, the same batches committed before it.
class ReadingThreadStoreTest : public RecordFeedTest {
protected:
    SequenceStore make_store() {
        auto store = SequenceStore::create(scratch_.path());
        if (!store)
            throw std::runtime_error(store.error());
        return std::move(*store);
    }
};

std::string numbered_reads(std::size_t count) {
    std::string fasta;
    for (std::size_t i = 0; i < count; ++i)
        fasta += ">r" + std::to_string(i) + "\n" + std::string(1 + i % 90, "ACGT"[i % 4]) + "\n";
    return fasta;
}

TEST_F(ReadingThreadStoreTest, SameStoreAndErrorsAsOneThread) {
    const std::string reads = numbered_reads(6'000);
    const std::string big = ">big\n" + std::string(RecordFeed::queue_bytes + 1, 'T') + "\n";
    struct Case {
        const char* name;
        std::string input;
        std::string error;  // empty: succeeds
    };
    const std::vector<Case> cases = {
        {"clean", reads + big + ">after\nA\n", ""},
        // Refused when opened, whatever the mode; a file of one empty record reaches the store.
        {"empty file", "", ""},
        {"one empty record", ">only\n", ""},
        {"error in the middle", reads + ">bad\nAC\xc3GT\n" + reads,
         "query sequence input contains non-ASCII data (line 12002)"},
        {"error on the last record", reads + big + ">bad\nA\xff\n",
         "query sequence input contains non-ASCII data (line 12004)"},
        // The duplicate comes before the error that follows it.
        {"duplicate, then an error", reads + ">r5\nA\n>bad\n\xc3\n", "duplicate query id 'r5'"},
        {"duplicate after a large record", big + reads + ">big\nA\n", "duplicate query id 'big'"},
        {"error right after a large record", big + ">bad\n\xc3\n",
         "query sequence input contains non-ASCII data (line 4)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::pair<Result<std::uint64_t>, std::vector<std::optional<std::string>>>> seen;
        for (const ReadingThread mode : every_mode) {
            SequenceStore store = make_store();
            std::vector<std::optional<std::string>> contents;
            auto source = open_sequence_source(
                std::nullopt, scratch_.write("in.fa", test.input).string(), "query");
            if (!source) {
                // An input the source refuses at opening never reaches the store.
                seen.emplace_back(std::unexpected(source.error()), contents);
                continue;
            }
            auto count = store.ingest(SequenceSide::query, std::move(*source), mode);
            for (const std::string id : {"r0", "r4095", "r4096", "r5999", "big", "after"}) {
                auto sequence = store.get(SequenceSide::query, id);
                ASSERT_TRUE(sequence) << sequence.error();
                contents.push_back(*sequence);
            }
            if (test.error.empty())
                EXPECT_TRUE(count) << mode_name(mode) << ": " << count.error();
            else
                EXPECT_EQ(count ? "" : count.error(), test.error) << mode_name(mode);
            seen.emplace_back(std::move(count), std::move(contents));
        }
        for (std::size_t k = 1; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].first, seen[0].first) << mode_name(every_mode[k]);
            EXPECT_EQ(seen[k].second, seen[0].second) << mode_name(every_mode[k]);
        }
    }
}

}  // namespace
}  // namespace rux_dp
