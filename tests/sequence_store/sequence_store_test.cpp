/*
 * Tests SequenceStore, which ingests query and target records from a SequenceSource into its own
 * fresh directory and serves them by side and id, either as copies (get) or as borrowed views
 * (borrow) that carry their digest and symbol set. The directory is placed under a given parent or
 * under the system temporary directory. Ingest commits records in batches, so a failure keeps only
 * the batches committed before it. Ids must be unique per side, and errors name the source line.
 * The later tests drive RecordFeed directly, including long records handed out in pieces, and
 * check that a store built with and without the reading thread ends up the same.
 */
#include "rux_dp/sequence_store/sequence_store.hpp"

#include "rux_dp/oracle/integrity.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

namespace fs = std::filesystem;

class SequenceStoreTest : public testing::Test {
protected:
    // Creates each store under the scratch directory, so the tests can check that its directory is
    // removed; a failed create becomes an exception.
    SequenceStore make_store() {
        auto store = SequenceStore::create(scratch_.path());
        if (!store)
            throw std::runtime_error(store.error());
        return std::move(*store);
    }
    SequenceSource file_source(const std::string& name, std::string_view bytes,
                               std::string_view side = "query") {
        auto source =
            open_sequence_source(std::nullopt, scratch_.write(name, bytes).string(), side);
        if (!source)
            throw std::runtime_error(source.error());
        return std::move(*source);
    }
    // Opens a single inline sequence; its record takes the side name as its id, as the duplicate
    // test's 'target' message shows.
    static SequenceSource inline_source(std::string_view value, std::string_view side) {
        auto source = open_sequence_source(value, std::nullopt, side);
        if (!source)
            throw std::runtime_error(source.error());
        return std::move(*source);
    }
    // The copy, after checking that the borrowed form agrees with it and brings the digest and
    // the symbol set of exactly those bytes.
    static std::optional<std::string> lookup(const SequenceStore& store, SequenceSide side,
                                             std::string_view id) {
        // Both lookups must succeed; an unknown id is an empty optional, not an error.
        auto sequence = store.get(side, id);
        EXPECT_TRUE(sequence) << sequence.error();
        auto borrowed = store.borrow(side, id);
        EXPECT_TRUE(borrowed) << borrowed.error();
        // A failed lookup returns nullopt, but the checks above have already failed the test.
        if (!sequence || !borrowed)
            return std::nullopt;
        // get and borrow must agree on whether the id exists.
        EXPECT_EQ(borrowed->has_value(), sequence->has_value());
        if (*sequence && *borrowed) {
            const SourceSequence& view = **borrowed;
            EXPECT_TRUE(view.is_borrowed());
            EXPECT_EQ(view.bytes(), **sequence);
            EXPECT_EQ(view.known_sha256(), sha256_hex(**sequence));
            EXPECT_EQ(view.known_symbols(), symbol_set(**sequence));
        }
        return *sequence;
    }
    // Lists the scratch directory, used to check that released stores leave nothing behind.
    std::vector<fs::path> scratch_entries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            entries.push_back(entry.path());
        return entries;
    }

    rux_test::ScratchDirectory scratch_;
};

TEST_F(SequenceStoreTest, LivesInAFreshDirectoryRemovedOnRelease) {
    fs::path directory;
    {
        SequenceStore store = make_store();
        directory = store.directory();
        EXPECT_EQ(directory.parent_path(), scratch_.path());
        const std::string name = directory.filename().string();
        // The directory name is the fixed prefix followed by six characters, each of them
        // alphanumeric.
        ASSERT_EQ(name.size(), std::string("rux-align-sequences-").size() + 6);
        EXPECT_TRUE(name.starts_with("rux-align-sequences-"));
        for (const char c : name.substr(name.size() - 6))
            EXPECT_TRUE(std::isalnum(c)) << name;
        EXPECT_TRUE(fs::is_directory(directory));
        // Two stores under the same parent get distinct directories.
        SequenceStore second = make_store();
        EXPECT_NE(second.directory(), directory);
    }
    // Leaving the scope destroys both stores, which must remove both directories and leave the
    // scratch directory empty.
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_TRUE(scratch_entries().empty());
}

TEST_F(SequenceStoreTest, DefaultsToTheSystemTemporaryDirectory) {
    fs::path directory;
    {
        auto store = SequenceStore::create(std::nullopt);
        ASSERT_TRUE(store) << store.error();
        directory = store->directory();
        // With no parent given, the store is created in the system temporary directory.
        EXPECT_EQ(directory.parent_path(), fs::temp_directory_path());
    }
    EXPECT_FALSE(fs::exists(directory));
}

TEST_F(SequenceStoreTest, CreateFailures) {
    const fs::path missing = scratch_.path() / "missing";
    auto store = SequenceStore::create(missing);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "failed to create temporary sequence store in " + missing.string()
                                 + ": No such file or directory");

    // An empty path fails the same way, with nothing after "in".
    store = SequenceStore::create(fs::path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              "failed to create temporary sequence store in : No such file or directory");

    // A regular file as the parent gives "Not a directory".
    const fs::path file = scratch_.write("file", "x");
    store = SequenceStore::create(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "failed to create temporary sequence store in " + file.string()
                                 + ": Not a directory");
}

TEST_F(SequenceStoreTest, MovingKeepsOneOwner) {
    SequenceStore first = make_store();
    ASSERT_TRUE(first.ingest(SequenceSide::query, inline_source("acgt", "query")));
    const fs::path first_dir = first.directory();
    // Move construction takes over the directory, and the lookup shows the data came with it.
    SequenceStore moved(std::move(first));
    EXPECT_EQ(moved.directory(), first_dir);
    EXPECT_EQ(lookup(moved, SequenceSide::query, "query"), "ACGT");

    SequenceStore other = make_store();
    const fs::path other_dir = other.directory();
    // Move assignment removes the directory of the store being replaced and keeps the one moved
    // in.
    other = std::move(moved);
    EXPECT_FALSE(fs::exists(other_dir)) << "the replaced store's directory is removed";
    EXPECT_TRUE(fs::exists(first_dir));
    EXPECT_EQ(lookup(other, SequenceSide::query, "query"), "ACGT");
}

TEST_F(SequenceStoreTest, StoresBothSidesSeparately) {
    SequenceStore store = make_store();
    // The id ends at the first space ('r1 first' gives 'r1'), lower case is stored as upper case,
    // and r3, with an empty line, has an empty sequence yet still counts.
    auto queries =
        store.ingest(SequenceSide::query, file_source("q.fa", ">r1 first\nacgt\n>r2\nGG\n>r3\n\n"));
    ASSERT_TRUE(queries) << queries.error();
    EXPECT_EQ(*queries, 3u);
    // The same id on the target side is no duplicate, since each side keeps its own table.
    auto targets =
        store.ingest(SequenceSide::target, file_source("t.fq", "@r1\nTTTT\n+\nIIII\n", "target"));
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_EQ(*targets, 1u);

    EXPECT_EQ(lookup(store, SequenceSide::query, "r1"), "ACGT");
    EXPECT_EQ(lookup(store, SequenceSide::query, "r2"), "GG");
    EXPECT_EQ(lookup(store, SequenceSide::query, "r3"), "");
    EXPECT_EQ(lookup(store, SequenceSide::target, "r1"), "TTTT");
    // Ids match only exactly: other case, a prefix, a trailing space and the empty id all miss.
    for (const std::string_view missing : {"r4", "R1", "r", "r1 ", ""})
        EXPECT_EQ(lookup(store, SequenceSide::query, missing), std::nullopt) << missing;
    EXPECT_EQ(lookup(store, SequenceSide::target, "r2"), std::nullopt);
}

TEST_F(SequenceStoreTest, BorrowedSequencesOutliveLaterIngestsAndTheStore) {
    std::optional<SourceSequence> kept;
    {
        SequenceStore store = make_store();
        ASSERT_TRUE(store.ingest(SequenceSide::query, file_source("q.fa", ">r1\nacgtn\n")));
        auto first = store.borrow(SequenceSide::query, "r1");
        ASSERT_TRUE(first && *first);
        // The copy of the borrowed view is kept past the end of the store's scope.
        kept = **first;
        // Ids stored after a borrow are found by the next one.
        ASSERT_TRUE(store.ingest(SequenceSide::target, file_source("t.fa", ">t1\nGG\n", "target")));
        EXPECT_EQ(lookup(store, SequenceSide::target, "t1"), "GG");
        EXPECT_EQ(lookup(store, SequenceSide::query, "r1"), "ACGTN");
    }
    // The view still gives its bytes and digest after the store and its directory are gone.
    EXPECT_EQ(kept->bytes(), "ACGTN");
    EXPECT_EQ(kept->known_sha256(), sha256_hex("ACGTN"));
}

TEST_F(SequenceStoreTest, SideNeverIngestedHoldsNothing) {
    SequenceStore store = make_store();
    // A side that was never ingested answers with absence, not with an error.
    EXPECT_EQ(lookup(store, SequenceSide::target, "r1"), std::nullopt);
}

TEST_F(SequenceStoreTest, DuplicateIdsInOneTable) {
    SequenceStore store = make_store();
    auto queries =
        store.ingest(SequenceSide::query, file_source("q.fa", ">r1\nAC\n>r2\nG\n>r1\nT\n"));
    ASSERT_FALSE(queries);
    EXPECT_EQ(queries.error(), "duplicate query id 'r1'");

    auto targets = store.ingest(SequenceSide::target, inline_source("A", "target"));
    ASSERT_TRUE(targets);
    // Inline sources reuse the side name as their id, so a second one is a duplicate across
    // ingests.
    targets = store.ingest(SequenceSide::target, inline_source("C", "target"));
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error(), "duplicate target id 'target'");
}

// Ids in key order (shorter first, then by bytes) are appended without a search; the duplicate
// check must hold either way: the same id just after, later, or after the ids went out of order,
// also where the key order and the byte order disagree ("b" before "ab").
TEST_F(SequenceStoreTest, DuplicateIdsInAndOutOfOrder) {
    // Each pair holds the ids in input order and the duplicate that ingest must report, or an
    // empty string when all ids are distinct.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a", "b", "b"}, "b"},
        {{"a", "b", "c", "a"}, "a"},
        {{"a", "c", "b", "d", "c"}, "c"},
        {{"b", "a", "c", "a"}, "a"},
        {{"a", "c", "b", "b"}, "b"},
        {{"a", "b", "c", "d"}, ""},
        {{"c", "a", "d", "b"}, ""},
        {{"b", "ab", "b"}, "b"},
        {{"b", "ab", "ab"}, "ab"},
        {{"ab", "b", "ab"}, "ab"},
        {{"z", "ab", "ba", "ab"}, "ab"},
        {{"b", "ab", "c", "ba", "abc", "a"}, ""},
        {{"abc", "ab", "b", "ba", "c"}, ""},
    };
    for (const auto& [ids, duplicate] : cases) {
        std::string fasta;
        for (const auto& id : ids)
            fasta += ">" + id + "\n" + id + "\n";
        SequenceStore store = make_store();
        auto count = store.ingest(SequenceSide::query, file_source("q.fa", fasta));
        if (duplicate.empty()) {
            ASSERT_TRUE(count) << count.error();
            for (const auto& id : ids) {
                std::string upper = id;
                for (char& c : upper)
                    c = static_cast<char>(c - 'a' + 'A');
                EXPECT_EQ(lookup(store, SequenceSide::query, id), upper) << id;
            }
        } else {
            ASSERT_FALSE(count) << fasta;
            EXPECT_EQ(count.error(), "duplicate query id '" + duplicate + "'") << fasta;
        }
    }

    // Sorted ids over several transactions, then a second input naming one of them again.
    std::string sorted;
    char id[16];
    for (int i = 0; i < 9'000; ++i) {
        // Zero-padded to five digits, e.g. "r00042", so these ids come in both byte order and key
        // order and reach the path that appends without a search.
        std::snprintf(id, sizeof id, "r%05d", i);
        sorted += ">" + std::string(id) + "\nAC\n";
    }
    SequenceStore store = make_store();
    auto count = store.ingest(SequenceSide::query, file_source("sorted.fa", sorted));
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 9'000u);
    EXPECT_EQ(lookup(store, SequenceSide::query, "r00000"), "AC");
    EXPECT_EQ(lookup(store, SequenceSide::query, "r08999"), "AC");
    // r09000 is new; r04500 repeats an id committed by the earlier ingest, which must still be
    // found.
    auto again =
        store.ingest(SequenceSide::query, file_source("again.fa", ">r09000\nA\n>r04500\nA\n"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "duplicate query id 'r04500'");
    // The first copy of r04500 keeps its sequence.
    EXPECT_EQ(lookup(store, SequenceSide::query, "r04500"), "AC");
}

TEST_F(SequenceStoreTest, SourceErrorsCarryTheirLine) {
    SequenceStore store = make_store();
    auto targets = store.ingest(
        SequenceSide::target,
        file_source("t.fq", "@t1\nAC\n+\nII\n@t2\nA\n+\nI\n@t3\nACGT\n+\nII\n", "target"));
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error(), "target FASTQ quality is truncated (line 12)");

    auto queries = store.ingest(SequenceSide::query, inline_source("a\xc3", "query"));
    ASSERT_FALSE(queries);
    EXPECT_EQ(queries.error(), "query sequence contains non-ASCII data (line 1)");
}

// Ids run from r0 to r(count-1), with record duplicate_at renamed r<duplicate_of>; duplicate_at 0
// means no duplicate, since record 0 is never renamed. Record i holds 1 + i % 7 copies of "ACGT"[i
// % 4], e.g. i = 9 gives "CCC".
std::string numbered_fasta(std::size_t count, std::size_t duplicate_at = 0,
                           std::size_t duplicate_of = 0) {
    std::string fasta;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t id = i == duplicate_at && duplicate_at != 0 ? duplicate_of : i;
        fasta += ">r" + std::to_string(id) + "\n" + std::string(1 + i % 7, "ACGT"[i % 4]) + "\n";
    }
    return fasta;
}

TEST_F(SequenceStoreTest, ManyRecordsSpanSeveralTransactions) {
    SequenceStore store = make_store();
    // 10,000 records is more than two batches of 4,096.
    auto count = store.ingest(SequenceSide::query, file_source("q.fa", numbered_fasta(10'000)));
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 10'000u);
    for (std::size_t i = 0; i < 10'000; ++i) {
        ASSERT_EQ(lookup(store, SequenceSide::query, "r" + std::to_string(i)),
                  std::string(1 + i % 7, "ACGT"[i % 4]))
            << i;
    }
}

// The map starts small and grows with the data (a fixed huge map fails under a virtual-memory
// limit): a record larger than the first map and than one transaction's room, between small ones.
TEST_F(SequenceStoreTest, GrowsWithItsData) {
    // 72 MiB of 'G' on a single line.
    const std::string big(std::size_t{72} << 20, 'G');
    std::string fasta = numbered_fasta(3'000) + ">big\n" + big + "\n>after\nTT\n";
    SequenceStore store = make_store();
    auto count = store.ingest(SequenceSide::target, file_source("t.fa", fasta, "target"));
    ASSERT_TRUE(count) << count.error();
    // 3,000 numbered records plus "big" and "after".
    EXPECT_EQ(*count, 3'002u);
    EXPECT_EQ(lookup(store, SequenceSide::target, "big"), big);
    EXPECT_EQ(lookup(store, SequenceSide::target, "after"), "TT");
    // r2999 holds 1 + 2999 % 7 = 4 copies of "ACGT"[2999 % 4], that is "TTTT".
    EXPECT_EQ(lookup(store, SequenceSide::target, "r2999"), std::string(1 + 2999 % 7, "ACGT"[3]));
}

TEST_F(SequenceStoreTest, FailureKeepsOnlyCommittedBatches) {
    // The duplicate at record 5,000 repeats one from the first batch of 4,096: that batch stays
    // committed, the second one is abandoned.
    SequenceStore store = make_store();
    auto count =
        store.ingest(SequenceSide::query, file_source("q.fa", numbered_fasta(6'000, 5'000, 10)));
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "duplicate query id 'r10'");
    EXPECT_EQ(lookup(store, SequenceSide::query, "r0"), "A");
    // r4095 is the last record of the first batch and is kept; r4096, the first of the second
    // batch, is gone.
    EXPECT_TRUE(lookup(store, SequenceSide::query, "r4095").has_value());
    EXPECT_EQ(lookup(store, SequenceSide::query, "r4096"), std::nullopt);
    EXPECT_EQ(lookup(store, SequenceSide::query, "r4999"), std::nullopt);
}

// A write the file system refuses (here the file-size limit, standing for a full disk) is an
// error of the batch that wrote it, reported after what that batch's records found first; it is
// never a fault on a page the file lacks, and the batches committed before it stay readable.
// Run in a child process, whose limit cannot touch the other tests.
TEST_F(SequenceStoreTest, RefusedWriteFailsItsBatchOnly) {
    // The 6 MiB record is larger than the 4 MiB file-size limit set in the child.
    const std::string big(std::size_t{6} << 20, 'C');
    const std::string clean = numbered_fasta(5'000) + ">big\n" + big + "\n>after\nA\n";
    // The same input with r4500 repeated after "big", in the same batch as the write that fails.
    const std::string duplicate_after = numbered_fasta(5'000) + ">big\n" + big + "\n>r4500\nA\n";
    const fs::path clean_file = scratch_.write("clean.fa", clean);
    const fs::path duplicate_file = scratch_.write("duplicate.fa", duplicate_after);
    const fs::path report = scratch_.path() / "report.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Caps each file the child writes at 4 MiB.
        const rlimit limit{.rlim_cur = rlim_t{4} << 20, .rlim_max = rlim_t{4} << 20};
        // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        std::string out;
        // If setrlimit fails, nothing is ingested and the report stays empty, which fails the
        // comparison below.
        if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
            for (const fs::path& file : {clean_file, duplicate_file}) {
                auto store = SequenceStore::create(scratch_.path());
                auto source = open_sequence_source(std::nullopt, file.string(), "target");
                if (!store || !source)
                    std::_Exit(3);
                auto count = store->ingest(SequenceSide::target, std::move(*source));
                // Per file, one line holds "stored" or the ingest error, followed by one line per
                // id holding its bytes, "absent" or the lookup error.
                out += (count ? std::string("stored") : count.error()) + "\n";
                for (const char* id : {"r0", "r4095", "r4096", "big"}) {
                    auto borrowed = store->borrow(SequenceSide::target, id);
                    out += std::string(id) + " "
                           + (!borrowed   ? borrowed.error()
                              : *borrowed ? std::string((*borrowed)->bytes())
                                          : std::string("absent"))
                           + "\n";
                }
            }
        }
        // The report goes through a file because the parent sees nothing else from the child but
        // its exit status.
        std::FILE* written = std::fopen(report.c_str(), "w");
        if (written == nullptr)
            std::_Exit(3);
        std::fputs(out.c_str(), written);
        std::fclose(written);
        // _Exit skips destructors and exit handlers, so the child runs none of the test program's
        // shutdown.
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal here would mean a write or a read hit a fault instead of returning an error.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(report);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // r4095 holds one 'T' (4095 % 7 = 0, 4095 % 4 = 3); r4096 and "big" belong to the batch that
    // failed.
    const std::string kept = "r0 A\nr4095 " + std::string(1 + 4095 % 7, "ACGT"[4095 % 4])
                             + "\nr4096 absent\nbig absent\n";
    // The clean file fails at commit, while the other reports the duplicate its batch found first;
    // both keep the same first batch.
    EXPECT_EQ(got, "failed to commit temporary sequence store: File too large\n" + kept
                       + "duplicate target id 'r4500'\n" + kept);
}

TEST_F(SequenceStoreTest, IdsLongerThanAStoreKey) {
    // Store keys are limited (511 bytes by default); these ids share long prefixes.
    std::mt19937_64 rng(99);
    const std::string base(600, 'x');
    // Ids past the key limit that share a 600-byte prefix, 'y' ids of 509, 510 and 511 bytes
    // around the limit, and one id of 5,000 bytes.
    const std::vector<std::string> ids = {base,
                                          base + "a",
                                          base + "b",
                                          std::string(510, 'y'),
                                          std::string(511, 'y'),
                                          std::string(5000, 'z'),
                                          std::string(509, 'y')};
    std::string fasta;
    std::vector<std::string> sequences;
    for (const auto& id : ids) {
        std::string sequence;
        // Sequences of 0 to 49 bases, so some are empty.
        for (std::size_t k = rng() % 50; k > 0; --k)
            sequence.push_back("ACGT"[rng() % 4]);
        sequences.push_back(sequence);
        fasta += ">" + id + "\n" + sequence + "\n";
    }
    SequenceStore store = make_store();
    auto count = store.ingest(SequenceSide::query, file_source("long.fa", fasta));
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(lookup(store, SequenceSide::query, ids[i]), sequences[i]) << ids[i].size();
    // Both must miss: an id that shares base's 600 bytes but differs after them, and a 600-byte
    // run of 'y' that begins like the stored 'y' ids.
    EXPECT_EQ(lookup(store, SequenceSide::query, base + "c"), std::nullopt);
    EXPECT_EQ(lookup(store, SequenceSide::query, std::string(600, 'y')), std::nullopt);

    // A long id repeated in a later ingest is still found as a duplicate.
    auto again = store.ingest(SequenceSide::query, file_source("again.fa", ">" + base + "b\nA\n"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "duplicate query id '" + base + "b'");
}

constexpr ReadingThread every_mode[] = {ReadingThread::off, ReadingThread::on,
                                        ReadingThread::automatic};

// Used to label traces and failure messages.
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

/// The current record of `feed` whole: its first part and every piece that follows.
SequenceRecord whole_record(RecordFeed& feed) {
    // record() holds the first part; while continues() is true, next_piece() yields the next
    // piece, and a piece error becomes an exception.
    SequenceRecord record = feed.record();
    while (feed.continues()) {
        auto piece = feed.next_piece();
        if (!piece)
            throw std::runtime_error(piece.error().message);
        record.sequence += *piece;
    }
    return record;
}

/// `sequence` in lines of `width` bytes.
std::string in_lines(std::string_view sequence, std::size_t width) {
    std::string text;
    // The last line may be shorter; each line ends in '\n', and an empty sequence gives no text.
    for (std::size_t k = 0; k < sequence.size(); k += width) {
        text += sequence.substr(k, width);
        text += '\n';
    }
    return text;
}

// Many chunks of reads of varied lengths and alphabets, one record larger than the bound on the
// records waiting between the threads in the middle, one long record last (the case where the
// two threads split its digest and symbol set), and long records in lines, read in pieces, among
// them (one of them with a symbol only in its last piece).
TEST_F(SequenceStoreTest, FeedGivesEveryRecordInOrderWithItsFacts) {
    std::mt19937_64 rng(22);
    std::vector<SequenceRecord> expected;
    std::string fasta;
    // The loop runs to count inclusive, so there are count + 1 records.
    const std::size_t count = 6 * RecordFeed::chunk_records;
    for (std::size_t i = 0; i <= count; ++i) {
        std::size_t length = 1 + rng() % 400;
        // Every 97th record starting at i = 3 is empty; the first matching condition wins, so
        // empty takes precedence over the cases below.
        if (i % 97 == 3)
            length = 0;
        else if (i == count / 2)
            length = RecordFeed::queue_bytes + 12'345;
        else if (i == count)
            length = 3 * RecordFeed::chunk_bytes + 7;
        else if (i % 1000 == 999)
            length = 2 * RecordFeed::piece_bytes + rng() % RecordFeed::piece_bytes;
        std::string sequence(length, 'A');
        const std::string_view alphabet = i % 5 == 0 ? "ACGTNRY*" : "ACGT";
        for (char& c : sequence)
            c = alphabet[rng() % alphabet.size()];
        // Record 999's only 'X' is its last byte, so the symbol set must cover its last piece.
        if (i == 999)
            sequence.back() = 'X';
        expected.push_back({.id = "r" + std::to_string(i), .sequence = sequence});
        fasta += ">r" + std::to_string(i) + " note\n"
                 + (i % 1000 == 999 ? in_lines(sequence, 61 + i % 20) : sequence + "\n");
    }
    for (const ReadingThread mode : every_mode) {
        SCOPED_TRACE(mode_name(mode));
        RecordFeed feed(file_source("in.fa", fasta), mode);
        for (const SequenceRecord& record : expected) {
            auto more = feed.advance();
            ASSERT_TRUE(more && *more) << record.id;
            // Pieces are joined before comparing, so the whole record must match.
            ASSERT_EQ(whole_record(feed), record);
            // The writer asks for the symbol set first, then the digest.
            ASSERT_EQ(feed.symbols(), symbol_set(record.sequence)) << record.id;
            ASSERT_EQ(feed.digest(), sha256(record.sequence)) << record.id;
        }
        for (int k = 0; k < 2; ++k) {
            auto end = feed.advance();
            ASSERT_TRUE(end);
            EXPECT_FALSE(*end);
        }
        // Only off reads without a thread; automatic uses one on input this large.
        EXPECT_EQ(feed.threaded(), mode != ReadingThread::off);
    }
}

TEST_F(SequenceStoreTest, FeedReadsSmallInputsWithoutAThread) {
    // Two tiny records, too small for automatic to start a thread.
    RecordFeed feed(file_source("in.fa", ">a\nAC\n>b\nGT\n"), ReadingThread::automatic);
    while (feed.advance().value_or(false)) {
    }
    EXPECT_FALSE(feed.threaded());
}

// Released after any number of records, the feed stops its thread, which may be waiting for room,
// reading, or done; the test ends only if it does.
TEST_F(SequenceStoreTest, FeedReleasedEarlyStopsItsThread) {
    std::string fasta;
    // 100,000 short records followed by one long record twice queue_bytes in size.
    for (int i = 0; i < 100'000; ++i)
        fasta += ">r" + std::to_string(i) + "\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
    fasta += ">long\n" + std::string(RecordFeed::queue_bytes * 2, 'C') + "\n";
    // Released after none, one, some, all but one short record, and past the long record
    // (100,001).
    for (const int taken : {0, 1, 700, 99'999, 100'001}) {
        RecordFeed feed(file_source("in.fa", fasta), ReadingThread::on);
        for (int k = 0; k < taken; ++k)
            ASSERT_TRUE(feed.advance().value_or(false)) << k;
        if (taken > 0) {
            // The current record is read whole before its digest is asked for.
            const SequenceRecord record = whole_record(feed);
            EXPECT_EQ(feed.digest(), sha256(record.sequence));
        }
    }
}

// Long records read in pieces (lower case, CRLF, lines of every width, a symbol only near the
// end) are stored with the bytes, digest and symbol set of the whole sequence, between short
// records, on one thread and with the reading thread.
TEST_F(SequenceStoreTest, LongRecordsInPiecesKeepTheirBytesAndFacts) {
    std::mt19937_64 rng(8);
    std::vector<SequenceRecord> records;
    std::string fasta;
    for (int r = 0; r < 8; ++r) {
        // Even records stay under 300 bytes; odd ones are at least piece_bytes long, so they come
        // in pieces.
        std::size_t length = r % 2 == 0 ? rng() % 300 : RecordFeed::piece_bytes + rng() % 1'500'000;
        // Record 3 is exactly two pieces long and is written in lines of 60 bytes.
        if (r == 3)
            length = 2 * RecordFeed::piece_bytes;
        std::string sequence(length, 'A');
        for (char& c : sequence)
            c = "ACGTN"[rng() % (r == 5 ? 5 : 4)];
        if (r == 7 && !sequence.empty())
            sequence[sequence.size() - 3] = 'R';
        std::string text = sequence;
        // About a third of the bytes are written in lower case; the stored bytes must still be
        // upper case.
        for (char& c : text)
            if (rng() % 3 == 0)
                c = static_cast<char>(c - 'A' + 'a');
        // Record 1 uses CRLF line ends.
        const std::string newline = r == 1 ? "\r\n" : "\n";
        // Line widths run from 1 to 4000 bytes, except record 3's 60.
        const std::size_t width = r == 3 ? 60 : 1 + rng() % 4000;
        fasta += ">long" + std::to_string(r) + " description" + newline;
        for (std::size_t k = 0; k < text.size(); k += width)
            fasta += text.substr(k, width) + newline;
        records.push_back({.id = "long" + std::to_string(r), .sequence = sequence});
    }
    for (const ReadingThread mode : every_mode) {
        SCOPED_TRACE(mode_name(mode));
        SequenceStore store = make_store();
        // Each mode gets a fresh store, and the bytes, digest and symbols of the whole sequence
        // must match.
        auto count = store.ingest(SequenceSide::target, file_source("t.fa", fasta, "target"), mode);
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(*count, records.size());
        for (const SequenceRecord& record : records) {
            auto borrowed = store.borrow(SequenceSide::target, record.id);
            ASSERT_TRUE(borrowed && *borrowed) << record.id;
            EXPECT_TRUE((*borrowed)->bytes() == record.sequence) << record.id;
            EXPECT_EQ((*borrowed)->known_sha256(), sha256_hex(record.sequence)) << record.id;
            EXPECT_EQ((*borrowed)->known_symbols(), symbol_set(record.sequence)) << record.id;
        }
    }
}

// The store built with the reading thread holds the same and fails the same as on one thread:
// the same message for the first error in input order, the same batches committed before it.
TEST_F(SequenceStoreTest, ReadingThreadKeepsTheStoreAndErrors) {
    const std::string reads = numbered_fasta(6'000);
    // One byte more than queue_bytes, so "big" exceeds the bound on records waiting between the
    // threads.
    const std::string big = ">big\n" + std::string(RecordFeed::queue_bytes + 1, 'T') + "\n";
    // Read in pieces, with a byte the source refuses in its middle, or right at its end.
    const std::string lines = in_lines(std::string(3 * RecordFeed::piece_bytes, 'G'), 80);
    // Error lines below are 12,000 for the reads, plus 1 for the big header, plus lines_count,
    // plus 1 for the line after them.
    const auto lines_count = std::count(lines.begin(), lines.end(), '\n');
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
        {"long records in lines", reads + ">big\n" + lines + ">after\n" + lines, ""},
        {"error inside a long record in lines",
         reads + ">big\n" + lines + "AC\xc3\n" + lines + ">after\nA\n",
         "query sequence input contains non-ASCII data (line "
             + std::to_string(12'000 + 2 + lines_count) + ")"},
        {"error at the end of a long record in lines", reads + ">big\n" + lines + "\xff",
         "query sequence input contains non-ASCII data (line "
             + std::to_string(12'000 + 2 + lines_count) + ")"},
        // The error in the rest of the record comes first, as when it was read whole.
        {"duplicate long record, then its error", reads + ">r7\n" + lines + "\xc3\n",
         "query sequence input contains non-ASCII data (line "
             + std::to_string(12'000 + 2 + lines_count) + ")"},
        {"duplicate long record", reads + ">r7\n" + lines + ">after\nA\n",
         "duplicate query id 'r7'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The count or the error, and the sequences of a few ids.
        std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>> seen;
        for (const ReadingThread mode : every_mode) {
            SequenceStore store = make_store();
            std::vector<std::optional<std::string>> contents;
            auto source = open_sequence_source(
                std::nullopt, scratch_.write("in.fa", test.input).string(), "query");
            // The empty file is refused on open in every mode, and its message stands in the
            // result.
            if (!source) {
                // An input the source refuses at opening never reaches the store.
                seen.emplace_back(source.error(), contents);
                continue;
            }
            auto count = store.ingest(SequenceSide::query, std::move(*source), mode);
            // Ids on both sides of the 4,096-record batch edge, plus "big" and "after"; a missing
            // id is recorded as nullopt.
            for (const std::string id : {"r0", "r4095", "r4096", "r5999", "big", "after"}) {
                auto sequence = store.get(SequenceSide::query, id);
                ASSERT_TRUE(sequence) << sequence.error();
                contents.push_back(*sequence);
            }
            if (test.error.empty())
                EXPECT_TRUE(count) << mode_name(mode) << ": " << count.error();
            else
                EXPECT_EQ(count ? "" : count.error(), test.error) << mode_name(mode);
            seen.emplace_back(count ? std::to_string(*count) : count.error(), std::move(contents));
        }
        // Every mode must match off, the first one, in both result and contents.
        for (std::size_t k = 1; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].first, seen[0].first) << mode_name(every_mode[k]);
            EXPECT_EQ(seen[k].second, seen[0].second) << mode_name(every_mode[k]);
        }
    }
}

}  // namespace
}  // namespace rux_dp
