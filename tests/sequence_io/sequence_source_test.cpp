#include "rux_dp/sequence_io/sequence_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_directory.hpp"
#include "support/sequence_items.hpp"

namespace rux_dp {
namespace {

using rux_test::drain;
using rux_test::read_error;
using rux_test::record;
using rux_test::SourceItem;

class SequenceSourceTest : public testing::Test {
protected:
    /// Opens `bytes` written to the file `name` as the query source.
    SequenceSource open_file(const std::string& name, std::string_view bytes) {
        const auto path = scratch_.write(name, bytes);
        auto source = open_sequence_source(std::nullopt, path.string(), "query");
        EXPECT_TRUE(source) << source.error();
        if (!source)
            throw std::runtime_error(source.error());
        return std::move(*source);
    }
    std::vector<SourceItem> items_of(const std::string& name, std::string_view bytes) {
        auto source = open_file(name, bytes);
        return drain(source);
    }
    std::string open_error(const std::string& name, std::string_view bytes) {
        const auto path = scratch_.write(name, bytes);
        auto source = open_sequence_source(std::nullopt, path.string(), "query");
        return source ? "opened" : source.error();
    }

    rux_test::ScratchDirectory scratch_;
};

TEST(OpenSequenceSource, NeedsExactlyOneInput) {
    auto neither = open_sequence_source(std::nullopt, std::nullopt, "query");
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error(), "missing --query or --query-file");
    auto both = open_sequence_source("ACGT", "reads.fa", "target");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), "provide either --target or --target-file, not both");
}

TEST(OpenSequenceSource, MissingFile) {
    auto source = open_sequence_source(std::nullopt, "/nonexistent/reads.fa", "target");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(),
              "failed to open target file /nonexistent/reads.fa: No such file or directory");
}

TEST(OpenSequenceSource, InlineValueIsOneNormalisedRecord) {
    auto source = open_sequence_source("ac gt\tn", std::nullopt, "query");
    ASSERT_TRUE(source);
    EXPECT_EQ(drain(*source), (std::vector<SourceItem>{record("query", "ACGTN")}));
}

TEST(OpenSequenceSource, InlineNonAsciiFailsOnFirstNext) {
    auto source = open_sequence_source("AC\xc3\xa9", std::nullopt, "target");
    ASSERT_TRUE(source) << "opening an inline value always succeeds";
    EXPECT_EQ(drain(*source),
              (std::vector<SourceItem>{read_error("target sequence contains non-ASCII data", 1)}));
}

TEST(OpenSequenceSource, EmptyInlineValueIsAnEmptySequence) {
    auto source = open_sequence_source("", std::nullopt, "query");
    ASSERT_TRUE(source);
    EXPECT_EQ(drain(*source), (std::vector<SourceItem>{record("query", "")}));
}

TEST_F(SequenceSourceTest, DirectoryFailsToRead) {
    auto source = open_sequence_source(std::nullopt, scratch_.path().string(), "query");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), "failed to read query input: Is a directory");
}

TEST_F(SequenceSourceTest, InputsWithoutRecords) {
    EXPECT_EQ(open_error("empty.fa", ""), "query input contains no records");
    EXPECT_EQ(open_error("blank.fa", "\n \n\t\r\n"), "query input contains no records");
    EXPECT_EQ(open_error("empty.gz", ""), "query input contains no records");
    EXPECT_EQ(open_error("blank.gz", rux_test::gzip_member("\n\n")),
              "query input contains no records");
}

TEST_F(SequenceSourceTest, FastaRecords) {
    const std::string fasta = ">seq1 sample=4\nacgt\nTT\n\n>seq2\n\n>\nNN nn\n>\t \n>last\nA";
    EXPECT_EQ(items_of("a.fa", fasta),
              (std::vector<SourceItem>{record("seq1", "ACGTTT"), record("seq2", ""),
                                       record("record_3", "NNNN"), record("record_4", ""),
                                       record("last", "A")}));
}

TEST_F(SequenceSourceTest, CrlfGivesTheSameRecordsAsLf) {
    const std::string lf = ">r1 x\nACGT\nacgt\n>r2\nGG\n";
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(items_of("crlf.fa", crlf), items_of("lf.fa", lf));
    EXPECT_EQ(items_of("lf.fa", lf),
              (std::vector<SourceItem>{record("r1", "ACGTACGT"), record("r2", "GG")}));
}

TEST_F(SequenceSourceTest, LeadingBlankLinesCountInLineNumbers) {
    EXPECT_EQ(
        items_of("a.fa", "\n\n>r1\nAC\n>r2\nA\xc3\n>r3\nG\n"),
        (std::vector<SourceItem>{record("r1", "AC"),
                                 read_error("query sequence input contains non-ASCII data", 6)}));
}

// A non-ASCII byte in the next record's header ends the source in place of the record being
// read, as one in its own sequence lines does.
TEST_F(SequenceSourceTest, NonAsciiInTheNextHeaderReplacesTheRecord) {
    EXPECT_EQ(
        items_of("a.fa", ">r1\nAC\n>r2\nGG\nTT\n>r3\xc3\nA\n"),
        (std::vector<SourceItem>{record("r1", "AC"),
                                 read_error("query sequence input contains non-ASCII data", 6)}));
}

// Records read from a file larger than the read buffer: headers and lines across its refills,
// one sequence line longer than the buffer, upper case (copied as it is) and mixed case.
TEST_F(SequenceSourceTest, RecordsAcrossAndBeyondTheReadBuffer) {
    std::mt19937_64 rng(23);
    std::vector<SourceItem> expected;
    std::string text;
    for (int r = 0; text.size() < 3 * SequenceReader::buffer_size; ++r) {
        const bool long_line = r == 1000;
        std::string sequence;
        for (std::size_t k = 0, n = long_line ? 2 * SequenceReader::buffer_size + 3 : rng() % 400;
             k < n; ++k)
            sequence.push_back("ACGTN"[rng() % 5]);
        std::string written = sequence;
        if (r % 4 == 0) {
            for (char& c : written)
                c = rng() % 2 == 0 ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const std::size_t width = long_line ? written.size() : 1 + rng() % 120;
        text += ">s" + std::to_string(r) + (r % 3 == 0 ? " desc\r\n" : "\n");
        for (std::size_t k = 0; k < written.size(); k += width)
            text += written.substr(k, width) + (r % 3 == 0 ? "\r\n" : "\n");
        expected.push_back(record("s" + std::to_string(r), sequence));
    }
    EXPECT_TRUE(items_of("big.fa", text) == expected);
}

TEST_F(SequenceSourceTest, NonAsciiInTheFirstNonBlankLineFailsOpening) {
    EXPECT_EQ(open_error("a.fa", "\n>r\xc3\nAC\n"), "query input contains non-ASCII data");
    EXPECT_EQ(open_error("a.txt", "AC\xc3\n"), "query input contains non-ASCII data");
}

TEST_F(SequenceSourceTest, FastqRecords) {
    const std::string fastq =
        "@r1 extra\nACGTA\nCGT\n+r1\nIIII\nIIII\n"  // 5 + 3 bases, 4 + 4 qualities
        "@r2\nAC\n+\n@+\n"                          // quality lines may begin with "@" or "+"
        "@\nacgt\n+\nI II\n";                       // internal blanks count as quality
    EXPECT_EQ(items_of("a.fq", fastq),
              (std::vector<SourceItem>{record("r1", "ACGTACGT"), record("r2", "AC"),
                                       record("record_3", "ACGT")}));
}

TEST_F(SequenceSourceTest, FastqQualityLongerThanSequenceContinues) {
    const std::string fastq = "@r1\nACGTA\nCGT\n+\nIIIII\nIIII\n@r2\nAC\n+\nII\n@\nA\n+\nI\n";
    EXPECT_EQ(items_of("a.fq", fastq),
              (std::vector<SourceItem>{
                  read_error("query FASTQ quality length 9 does not match sequence length 8", 6),
                  record("r2", "AC"),
                  // The failed record is counted in the record number.
                  record("record_3", "A")}));
}

TEST_F(SequenceSourceTest, FastqEmptySequenceReadsNoQuality) {
    EXPECT_EQ(items_of("a.fq", "@a\n+\n\n@b\nAC\n+\nII\n"),
              (std::vector<SourceItem>{record("a", ""),
                                       read_error("query FASTQ record does not start with '@'", 4),
                                       record("b", "AC")}));
}

TEST_F(SequenceSourceTest, FastqBlankLineAfterLastRecord) {
    EXPECT_EQ(items_of("a.fq", "@a\nAC\n+\nII\n\n"),
              (std::vector<SourceItem>{
                  record("a", "AC"), read_error("query FASTQ record does not start with '@'", 5)}));
}

TEST_F(SequenceSourceTest, FastqBadHeaderSkipsToTheNextHeader) {
    EXPECT_EQ(items_of("a.fq", "@a\nAC\n+\nII\nxx\nGG\n+\n@b\nT\n+\nI\n"),
              (std::vector<SourceItem>{record("a", "AC"),
                                       read_error("query FASTQ record does not start with '@'", 8),
                                       record("b", "T")}));
}

TEST_F(SequenceSourceTest, FastqTruncations) {
    EXPECT_EQ(items_of("a.fq", "@a\nAC\n+\nII\n@b\nACGT\nAC"),
              (std::vector<SourceItem>{
                  record("a", "AC"), read_error("query FASTQ record is truncated before '+'", 7)}));
    EXPECT_EQ(items_of("b.fq", "@a\nACGT\n+\nII\nI\n"),
              (std::vector<SourceItem>{read_error("query FASTQ quality is truncated", 5)}));
}

TEST_F(SequenceSourceTest, RawFileIsOneRecordNamedAfterTheFile) {
    EXPECT_EQ(items_of("reads.txt", "acgt\nnnnn\n"),
              (std::vector<SourceItem>{record("reads", "ACGTNNNN")}));
    EXPECT_EQ(items_of("reads.txt.gz", rux_test::gzip_member("acgt\n")),
              (std::vector<SourceItem>{record("reads", "ACGT")}));
    // A leading blank makes the content raw, whatever follows it.
    EXPECT_EQ(items_of("lead.fa", "\n >r1\nAC\n"),
              (std::vector<SourceItem>{record("lead", ">R1AC")}));
}

TEST_F(SequenceSourceTest, RawNonAsciiEndsTheSource) {
    EXPECT_EQ(
        items_of("reads.txt", "acgt\nac\xc3\nGG\n"),
        (std::vector<SourceItem>{read_error("query sequence input contains non-ASCII data", 2)}));
}

TEST(OpenSequenceSource, StandardInputIsNeverDecompressed) {
    std::istringstream raw("acgt\nnnnn\n");
    auto source = open_sequence_source(std::nullopt, "-", "query", raw);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(drain(*source), (std::vector<SourceItem>{record("-", "ACGTNNNN")}));

    std::istringstream gzip(rux_test::gzip_member(">r1\nACGT\n"));
    auto compressed = open_sequence_source(std::nullopt, "-", "query", gzip);
    ASSERT_FALSE(compressed);
    EXPECT_EQ(compressed.error(), "query input contains non-ASCII data");
}

TEST_F(SequenceSourceTest, DotSlashDashIsAFile) {
    const auto file = scratch_.write("-", ">r1\nAC\n");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    std::istringstream stdin_stream(">other\nGG\n");
    auto source = open_sequence_source(std::nullopt, "./-", "query", stdin_stream);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(drain(*source), (std::vector<SourceItem>{record("r1", "AC")}));
}

TEST_F(SequenceSourceTest, DashReadsTheProcessStandardInput) {
    const auto file = scratch_.write("stdin.fq", "@r1\nAC\n+\nII\n");
    const int saved = ::dup(0);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (fd != 0) {  // with standard input closed, open() itself returns 0
        ASSERT_EQ(::dup2(fd, 0), 0);
        ::close(fd);
    }
    auto source = open_sequence_source(std::nullopt, "-", "target");
    std::vector<SourceItem> items;
    if (source)
        items = drain(*source);
    // CI may run without a standard input at all: then leave it closed again.
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    } else {
        ::close(0);
    }
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(items, (std::vector<SourceItem>{record("r1", "AC")}));
}

TEST_F(SequenceSourceTest, GzipByExtensionOnly) {
    const std::string fasta = ">r1\nACGT\n>r2\nGG\n";
    const std::string gzip = rux_test::gzip_member(fasta);
    EXPECT_EQ(items_of("a.fa.gz", gzip),
              (std::vector<SourceItem>{record("r1", "ACGT"), record("r2", "GG")}));
    EXPECT_EQ(open_error("a.fa.GZ", gzip), "query input contains non-ASCII data");
    EXPECT_EQ(open_error("a.fa.gzip", gzip), "query input contains non-ASCII data");
    EXPECT_EQ(open_error("plain.gz", fasta), "failed to read query input: incorrect header check");
}

TEST_F(SequenceSourceTest, GzipMembersSplitInsideARecord) {
    const std::string a = ">r1\nAC", b = "GT\n>r2\n", c = "GG\n";
    EXPECT_EQ(items_of("a.fa.gz", rux_test::gzip_member(a) + rux_test::gzip_member(b)
                                      + rux_test::gzip_member(c)),
              (std::vector<SourceItem>{record("r1", "ACGT"), record("r2", "GG")}));
}

TEST_F(SequenceSourceTest, TruncatedGzipEndsWithAStreamError) {
    const std::string gzip = rux_test::gzip_member(">r1\nAC\n>r2\nGT\n");
    EXPECT_EQ(items_of("cut.fa.gz", gzip.substr(0, gzip.size() - 4)),
              (std::vector<SourceItem>{
                  record("r1", "AC"),
                  read_error("query failed to read input stream: unexpected end of gzip data", 4,
                             false)}));
}

// Random FASTA and FASTQ inputs with every line ending and line width, read plain and as
// several gzip members, against the records they were written from.
// Normalising against a plain byte-by-byte rule, on runs of bytes that pass unchanged broken by
// bytes that do not (blanks, other control bytes, lower case, the edges 0x20/0x21 and 0x60/0x61,
// bytes of 0x80 and above) at every offset; a long line with one such byte fails the same way
// from a file.
TEST_F(SequenceSourceTest, NormalisingMatchesAPlainRule) {
    std::mt19937_64 rng(22);
    const std::string odd = std::string("\t\n\f\r \v!`az{~\x7f") + '\0' + "\x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        for (std::size_t length = rng() % 70; bytes.size() < length;)
            bytes.push_back(rng() % 6 == 0 ? odd[rng() % odd.size()]
                                           : static_cast<char>(0x21 + rng() % 0x40));
        std::string plain;
        bool non_ascii = false;
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                non_ascii = true;
            else if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ')
                plain.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        }
        const auto normalised = normalize_sequence(bytes, "query");
        ASSERT_EQ(normalised.has_value(), !non_ascii) << round;
        if (normalised) {
            ASSERT_EQ(*normalised, plain) << round;
        }
    }
    for (const std::size_t at : {0, 7, 8, 9, 63, 64, 65, 150}) {
        std::string line(151, 'A');
        line[at] = '\xc3';
        EXPECT_EQ(
            items_of("h.fa", ">r1\nAC\n>r2\n" + line + "\n"),
            (std::vector<SourceItem>{
                record("r1", "AC"), read_error("query sequence input contains non-ASCII data", 4)}))
            << at;
    }
}

TEST_F(SequenceSourceTest, RandomInputsRoundTrip) {
    std::mt19937_64 rng(20261211);
    for (int round = 0; round < 12; ++round) {
        const bool fastq = round % 2 == 1;
        const std::string newline = round % 3 == 0 ? "\r\n" : "\n";
        std::vector<SourceItem> expected;
        std::string text;
        const int records = 1 + static_cast<int>(rng() % 40);
        for (int r = 0; r < records; ++r) {
            const std::string id = "id" + std::to_string(r);
            std::string sequence;
            const std::size_t length = rng() % 3 == 0 ? rng() % 20'000 : rng() % 100;
            for (std::size_t k = 0; k < length; ++k)
                sequence.push_back("ACGT"[rng() % 4]);
            expected.push_back(record(id, sequence));
            const std::size_t width = 1 + rng() % 9000;
            text += (fastq ? "@" : ">") + id + " desc" + newline;
            std::string lowered = sequence;
            for (char& ch : lowered)
                if (rng() % 2 == 0)
                    ch = static_cast<char>(ch - 'A' + 'a');
            for (std::size_t k = 0; k < lowered.size(); k += width)
                text += lowered.substr(k, width) + newline;
            if (fastq) {
                text += "+" + newline;
                const std::string quality(sequence.size(), 'I');
                for (std::size_t k = 0; k < quality.size(); k += width)
                    text += quality.substr(k, width) + newline;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(items_of(fastq ? "r.fq" : "r.fa", text), expected);
        std::string members;
        for (std::size_t k = 0; k < text.size(); k += 5000)
            members += rux_test::gzip_member(std::string_view(text).substr(k, 5000));
        EXPECT_EQ(items_of(fastq ? "r.fq.gz" : "r.fa.gz", members), expected);
    }
}

/// Hands out a byte string in pieces of 1 to `longest` bytes (a random length each time), or
/// with `longest` 0 a line at a time (up to and with its "\n").
class PiecesStream final : public ByteStream {
public:
    PiecesStream(std::string bytes, std::size_t longest, std::uint64_t seed)
        : bytes_(std::move(bytes)), longest_(longest), rng_(seed) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        const std::size_t line = bytes_.find('\n', pos_);
        const std::size_t piece = longest_ != 0         ? 1 + rng_() % longest_
                                  : line == bytes_.npos ? bytes_.size() - pos_
                                                        : line + 1 - pos_;
        const std::size_t n = std::min({size, piece, bytes_.size() - pos_});
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t longest_;
    std::mt19937_64 rng_;
    std::size_t pos_ = 0;
};

/// Every item of `bytes` read as the query, from a stream handing out pieces of at most
/// `longest` bytes; an opening error is the one item.
std::vector<SourceItem> items_in_pieces(const std::string& bytes, std::size_t longest) {
    auto opened = StreamingSequenceSource::open(std::make_unique<PiecesStream>(bytes, longest, 7),
                                                "query", "q");
    if (!opened)
        return {rux_test::read_error(opened.error(), 0)};
    SequenceSource source(std::move(*opened));
    return drain(source);
}

/// `items_in_pieces` with each record's sequence read in pieces of at least `limit` bytes
/// (`read_into` with a limit, then `read_piece`) and put back together. A piece that is not the
/// last must end at a line's end at or past the limit, so it holds at least `limit` bytes.
std::vector<SourceItem> items_read_in_pieces(const std::string& bytes, std::size_t longest,
                                             std::size_t limit) {
    auto opened = StreamingSequenceSource::open(std::make_unique<PiecesStream>(bytes, longest, 7),
                                                "query", "q");
    if (!opened)
        return {rux_test::read_error(opened.error(), 0)};
    SequenceSource source(std::move(*opened));
    std::vector<SourceItem> items;
    SequenceRecord record;
    std::string piece = "stale piece";
    for (;;) {
        const SequenceStatus status = source.read_into(record, limit);
        if (!status) {
            items.emplace_back(status.error());
            continue;
        }
        if (!*status)
            return items;
        bool more = source.record_continues();
        EXPECT_TRUE(!more || record.sequence.size() >= limit) << record.sequence.size();
        std::optional<SequenceReadError> failed;
        while (more) {
            const SequenceStatus next = source.read_piece(piece, limit);
            if (!next) {
                failed = next.error();
                break;
            }
            more = *next;
            EXPECT_EQ(more, source.record_continues());
            EXPECT_TRUE(!more || piece.size() >= limit) << piece.size();
            record.sequence += piece;
        }
        if (failed)
            items.emplace_back(*failed);
        else
            items.emplace_back(record);
    }
}

// Read a line at a time, no line ever lies whole in the read buffer after the one being read, so
// every line goes the plain line-by-line way; read in large pieces, most lines are taken straight
// from the buffer.
// Both must give the same records, errors and line numbers, on FASTA with every odd byte at
// every offset (ids of every short length, some ending in odd bytes): CRLF, lone CR, lower case,
// IUPAC codes, blanks, empty lines, '>' inside lines, bytes of 0x80 and above in headers and
// sequences, lines longer than the buffer, no final newline.
TEST(FastaLines, BufferedLinesMatchLineByLineReading) {
    std::mt19937_64 rng(20261213);
    const std::string odd = std::string("\t \f\r\v>!`az{~\x7f") + '\0' + "\x80\xc3\xff";
    const auto symbols = [&](std::size_t n, int flavour) {
        std::string text;
        for (std::size_t k = 0; k < n; ++k) {
            const auto pick = rng() % 100;
            if (flavour == 0 || pick < 80)
                text.push_back("ACGT"[rng() % 4]);
            else if (flavour == 1 || pick < 90)
                text.push_back("acgtnRYKMSWBDHVN-*"[rng() % 18]);
            else
                text.push_back(odd[rng() % (odd.size() - (flavour == 2 ? 3 : 0))]);
        }
        return text;
    };
    for (int round = 0; round < 400; ++round) {
        const std::string newline = round % 4 == 0 ? "\r\n" : "\n";
        const int flavour = static_cast<int>(rng() % 4);  // 3: may hold non-ASCII bytes
        std::string text = rng() % 8 == 0 ? newline + " " + newline : "";
        const int records = 1 + static_cast<int>(rng() % 30);
        for (int r = 0; r < records; ++r) {
            // Ids of every short length, some with odd bytes and no blank before them.
            text += rng() % 10 == 0  ? ">"
                    : rng() % 3 == 0 ? ">" + symbols(1 + rng() % 40, flavour)
                                     : ">id" + std::to_string(r);
            if (rng() % 3 == 0)
                text += (rng() % 2 == 0 ? " " : "\t") + symbols(rng() % 30, flavour);
            text += newline;
            const std::size_t width = 1 + rng() % 200;
            // Some records without sequence lines: the next header's bytes may all pass as bases.
            const std::size_t length = rng() % 8 == 0    ? 0
                                       : rng() % 10 == 0 ? rng() % 5000
                                                         : rng() % 400;
            const std::string sequence = symbols(length, flavour);
            for (std::size_t k = 0; k < sequence.size(); k += width) {
                text += sequence.substr(k, width) + newline;
                if (rng() % 20 == 0)
                    text += newline;
            }
        }
        if (rng() % 4 == 0)
            text.resize(text.size() - newline.size());
        if (round == 7) {
            // One sequence line twice as long as the read buffer, in the middle.
            text = ">a" + newline + "AC" + newline + ">long" + newline
                   + std::string(2 * SequenceReader::buffer_size + 5, 'G') + newline + text;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<SourceItem> plain = items_in_pieces(text, 0);
        ASSERT_EQ(items_in_pieces(text, std::size_t{1} << 20), plain);
        ASSERT_EQ(items_in_pieces(text, 1 + rng() % 300), plain);
        // A record's sequence in pieces gives the same bytes, ids, errors and line numbers.
        ASSERT_EQ(items_read_in_pieces(text, 1 + rng() % 300, 1 + rng() % 700), plain);
        ASSERT_EQ(items_read_in_pieces(text, std::size_t{1} << 20, 1 + rng() % 3000), plain);
        // Lines copied 16 bytes a step too, where the processor copies 32 at a time.
        const bool wide = detail::wide_line_copy;
        detail::wide_line_copy = false;
        const std::vector<SourceItem> narrow = items_in_pieces(text, std::size_t{1} << 20);
        detail::wide_line_copy = wide;
        ASSERT_EQ(narrow, plain);
    }
}

// A record left before its last piece is skipped to the next record; an error in the part left
// unread is still reported, at its line, by the next read (and ends the input, as it would have).
TEST(FastaLines, ReadingOnDropsTheRestOfARecordInPieces) {
    struct Case {
        std::string text;
        std::vector<SourceItem> after_head;  // what reading on (without a limit) gives
    };
    const std::vector<Case> cases = {
        {">a\nAC\nGT\n>b\nTT\n", {record("b", "TT")}},
        {">a\nAC\nGT\nGG", {}},
        {">a\nAC\nG\xc3\n>b\nTT\n",
         {read_error("query sequence input contains non-ASCII data", 3)}},
        {">a\nAC\nGT\n>\xc3\n>b\nTT\n",
         {read_error("query sequence input contains non-ASCII data", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::size_t longest : {std::size_t{0}, std::size_t{1} << 20}) {
            auto opened = StreamingSequenceSource::open(
                std::make_unique<PiecesStream>(c.text, longest, 7), "query", "q");
            ASSERT_TRUE(opened);
            SequenceSource source(std::move(*opened));
            SequenceRecord head;
            ASSERT_EQ(source.read_into(head, 1), SequenceStatus(true));
            EXPECT_EQ(head, (SequenceRecord{.id = "a", .sequence = "AC"}));
            EXPECT_TRUE(source.record_continues());
            EXPECT_EQ(drain(source), c.after_head);
            EXPECT_FALSE(source.record_continues());
        }
    }
}

}  // namespace
}  // namespace rux_dp
