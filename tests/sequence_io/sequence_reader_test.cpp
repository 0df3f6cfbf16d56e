/*
 * These tests drive SequenceReader's line splitting, its read buffer, line counting, non-ASCII
 * detection and error reporting, and GzipByteStream's decompression of concatenated members.
 * ChunkedStream feeds a fixed byte string in pieces as small as one byte, so terminators and lines
 * fall across every refill boundary. Each expected result is checked at several chunk sizes, which
 * must all give the same lines and counts. Errors come in two kinds: content errors, which are
 * recoverable and carry the line they occur on, and stream failures, which are not.
 */
#include "rux_dp/sequence_io/sequence_reader.hpp"

#include "rux_dp/sequence_io/byte_stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

/// Hands out a fixed byte string in pieces of at most `chunk` bytes, then fails if asked to.
class ChunkedStream final : public ByteStream {
public:
    // With fail_at_end, the read after the last byte returns an error in place of the 0 that marks
    // the end of input.
    ChunkedStream(std::string bytes, std::size_t chunk, bool fail_at_end = false)
        : bytes_(std::move(bytes)), chunk_(chunk), fail_at_end_(fail_at_end) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (pos_ == bytes_.size() && fail_at_end_)
            return std::unexpected(std::string("boom"));
        // Each read is capped by the request, the chunk and what remains; for example 5 bytes with
        // chunk 2 come as 2, 2, 1 and then 0.
        const std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t chunk_;
    bool fail_at_end_;
    std::size_t pos_ = 0;
};

// Collects lines until read_line gives an empty value at end of input; an error fails the test and
// ends the list there.
std::vector<std::string> all_lines(SequenceReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.read_line();
        EXPECT_TRUE(line) << line.error().message;
        if (!line || !*line)
            return lines;
        lines.emplace_back(**line);
    }
}

struct LineCase {
    std::string_view bytes;
    std::vector<std::string> lines;
};

TEST(SequenceReader, RemovesOneTerminatorPerLine) {
    // One "\n", one "\r\n" or a lone "\r" at the very end is removed from each line; any other CR
    // stays, so "a\r\r\n" keeps one CR and "a\rb\n" is a single line; an unterminated last line
    // still counts, and empty input gives no lines.
    const LineCase cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb\r", {"a\r", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"\r", {""}},
        {"\n\n\r\n", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        // Chunk 1 splits every "\r\n" across two reads; 8192 hands out each case in a single read.
        for (const std::size_t chunk : {1, 2, 8192}) {
            SequenceReader reader(std::make_unique<ChunkedStream>(std::string(c.bytes), chunk),
                                  "query");
            EXPECT_EQ(all_lines(reader), c.lines) << "chunk " << chunk;
            EXPECT_EQ(reader.line_count(), c.lines.size());
        }
    }
}

// Lines are handed out from the read buffer: lines across its refills, lines longer than it
// (which grow it), short lines after those (it shrinks back), an unfinished last line.
TEST(SequenceReader, LinesAcrossAndBeyondTheBuffer) {
    constexpr std::size_t size = SequenceReader::buffer_size;
    std::vector<std::string> lines;
    std::string bytes;
    const auto add = [&](std::string line, std::string_view end) {
        bytes += line;
        bytes += end;
        lines.push_back(std::move(line));
    };
    // Lines of 1 to 151 bytes, every third ending in CRLF, fill more than two buffers so that
    // lines straddle refills.
    for (std::size_t k = 0; bytes.size() < 2 * size + 100; ++k)
        add(std::string(1 + k % 151, static_cast<char>('A' + k % 26)), k % 3 == 0 ? "\r\n" : "\n");
    // A line of three buffers plus 5 bytes with a CRLF, then one of exactly size - 1 bytes whose
    // "\n" brings it to size bytes, then an empty line.
    add(std::string(3 * size + 5, 'L'), "\r\n");
    add(std::string(size - 1, 'M'), "\n");
    add("", "\n");
    for (std::size_t k = 0; k < 3000; ++k)
        add(std::string(1 + k % 97, 'S'), "\n");
    // The last line ends in a lone CR with no newline, which is removed.
    add("last", "\r");
    // Chunks smaller than, equal to and larger than the buffer.
    for (const std::size_t chunk : {std::size_t{1000}, size, 4 * size}) {
        SequenceReader reader(std::make_unique<ChunkedStream>(bytes, chunk), "query");
        const std::vector<std::string> read = all_lines(reader);
        // Compared with == so that a failure prints the line counts rather than vectors several
        // buffers long.
        EXPECT_TRUE(read == lines) << "chunk " << chunk << ": " << read.size() << " lines";
        EXPECT_EQ(reader.line_count(), lines.size());
    }
}

TEST(SequenceReader, UnreadLineComesBackOnceCountedOnce) {
    SequenceReader reader(std::make_unique<ChunkedStream>("a\n>b\nc", 2), "query");
    const auto next = [&reader]() -> std::string {
        auto line = reader.read_line();
        return line && *line ? std::string(**line) : "(none)";
    };
    ASSERT_EQ(next(), "a");
    ASSERT_EQ(next(), ">b");
    // After "a" and ">b" the count is 2; the unread line comes back on the next read without being
    // counted again, so "c" makes it 3.
    reader.unread_line();
    EXPECT_EQ(reader.line_count(), 2u);
    EXPECT_EQ(next(), ">b");
    EXPECT_EQ(next(), "c");
    EXPECT_EQ(reader.line_count(), 3u);
}

TEST(SequenceReader, NonAsciiLineIsAContentError) {
    SequenceReader reader(std::make_unique<ChunkedStream>("ok\nbad\xc3\n", 8192), "target");
    ASSERT_TRUE(reader.read_line());
    auto line = reader.read_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(),
              (SequenceReadError{.message = "target sequence input contains non-ASCII data",
                                 .line = 2,
                                 .recoverable = true}));
}

// Every length a text of whole-word and block loads can have, with one high byte (0x80, 0xff)
// at every offset or none; the bytes sit at an odd address so that no load is aligned.
TEST(SequenceReader, HasNonAsciiAtEveryLengthAndOffset) {
    for (std::size_t length = 0; length <= 70; ++length) {
        std::string text(length + 1, 'A');
        // The view starts one byte into the string, so its data sits at an odd address.
        const std::string_view view = std::string_view(text).substr(1);
        EXPECT_FALSE(SequenceReader::has_non_ascii(view)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char high : {'\x80', '\xff'}) {
                text[1 + at] = high;
                EXPECT_TRUE(SequenceReader::has_non_ascii(view)) << length << " " << at;
                // 0x7f, the highest ASCII byte, is left behind at each offset and must not count
                // as non-ASCII.
                text[1 + at] = '\x7f';
                EXPECT_FALSE(SequenceReader::has_non_ascii(view)) << length << " " << at;
            }
        }
        // A high byte just outside the text is not the text's.
        text[0] = '\xc3';
        EXPECT_FALSE(SequenceReader::has_non_ascii(view)) << length;
    }
}

TEST(SequenceReader, StreamFailureIsNotRecoverable) {
    SequenceReader reader(std::make_unique<ChunkedStream>("a\nb", 8192, true), "query");
    ASSERT_TRUE(reader.read_line());
    auto line = reader.read_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), (SequenceReadError{.message = "query failed to read input stream: boom",
                                               .line = 1,
                                               .recoverable = false}));
}

TEST(SequenceReader, FirstLineSkipsBlankLines) {
    SequenceReader reader(std::make_unique<ChunkedStream>("\n \t\r\n\f\n>r1\nAC\n", 3), "query");
    auto first = reader.read_first_line();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, ">r1");
    EXPECT_EQ(reader.line_count(), 4u);
}

TEST(SequenceReader, FirstLineFailures) {
    struct Case {
        std::string bytes;
        bool fail_at_end;
        std::string message;
    };
    // read_first_line reports plain strings, worded without the "sequence" of read_line's content
    // error; a stream failure reads "failed to read query input: ...".
    const Case cases[] = {
        {"", false, "query input contains no records"},
        {"\n  \n\t\r\n", false, "query input contains no records"},
        {"\n\xc3"
         "AC\n",
         false, "query input contains non-ASCII data"},
        {"\n\n", true, "failed to read query input: boom"},
        // 0x0B is not blank, so this line is the first one and holds a non-ASCII byte.
        {"\x0b\x80\n", false, "query input contains non-ASCII data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        SequenceReader reader(std::make_unique<ChunkedStream>(c.bytes, 8192, c.fail_at_end),
                              "query");
        auto first = reader.read_first_line();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), c.message);
    }
}

// Reads `request` bytes at a time until a read gives 0; an error fails the test and returns what
// was read so far.
std::string read_all(ByteStream& stream, std::size_t request) {
    std::string out;
    std::vector<char> buffer(request);
    for (;;) {
        auto n = stream.read(buffer.data(), buffer.size());
        EXPECT_TRUE(n) << n.error();
        if (!n || *n == 0)
            return out;
        out.append(buffer.data(), *n);
    }
}

TEST(GzipByteStream, ConcatenatedMembersAreOneStream) {
    std::mt19937_64 rng(7);
    std::string plain;
    for (int i = 0; i < 100'000; ++i)
        plain.push_back("ACGT\n"[rng() % 5]);
    // Members of uneven sizes, an empty one among them.
    const std::size_t cuts[] = {0, 1, 1, 40'000, 99'999, 100'000};
    std::string compressed;
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k)
        compressed +=
            rux_test::gzip_member(std::string_view(plain).substr(cuts[k], cuts[k + 1] - cuts[k]));
    // Chunk 1 feeds the compressed data a byte at a time, and request 1 takes the output a byte at
    // a time.
    for (const std::size_t chunk : {1, 7, 8192}) {
        for (const std::size_t request : {1, 8192}) {
            auto gzip = GzipByteStream::make(std::make_unique<ChunkedStream>(compressed, chunk));
            ASSERT_TRUE(gzip);
            EXPECT_EQ(read_all(**gzip, request), plain)
                << "chunk " << chunk << " request " << request;
        }
    }
}

TEST(GzipByteStream, EmptyInputIsAnEmptyStream) {
    // Empty compressed input ends cleanly with no error, unlike a truncated member.
    auto gzip = GzipByteStream::make(std::make_unique<ChunkedStream>("", 8192));
    ASSERT_TRUE(gzip);
    EXPECT_EQ(read_all(**gzip, 8192), "");
}

// Gives the first read error's message, or "no error" when the stream ends cleanly.
std::string read_until_error(ByteStream& stream) {
    char buffer[8192];
    for (;;) {
        auto n = stream.read(buffer, sizeof buffer);
        if (!n)
            return n.error();
        if (*n == 0)
            return "no error";
    }
}

TEST(GzipByteStream, RejectsDataThatIsNotGzip) {
    const std::string member = rux_test::gzip_member(">r1\nACGT\n");
    struct Case {
        std::string name, bytes, error;
    };
    // Plain text fails the gzip header check; dropping the last 4 bytes cuts the member's trailer;
    // bytes after a complete member are read as the header of a next member, which fails the same
    // check.
    const Case cases[] = {
        {"plain text", ">r1\nACGT\n", "incorrect header check"},
        {"truncated member", member.substr(0, member.size() - 4), "unexpected end of gzip data"},
        {"garbage after a member", member + "junk", "incorrect header check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gzip = GzipByteStream::make(std::make_unique<ChunkedStream>(c.bytes, 8192));
        // Opening never inspects the data; each error appears only on reading.
        ASSERT_TRUE(gzip);
        EXPECT_EQ(read_until_error(**gzip), c.error);
    }
}

}  // namespace
}  // namespace rux_dp
