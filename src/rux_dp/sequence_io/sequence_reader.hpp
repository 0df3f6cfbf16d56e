#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/sequence_io/byte_stream.hpp"
#include "rux_dp/sequence_io/sequence_record.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rux_dp {

/// Bytes of ASCII whitespace for sequence input: 0x09, 0x0A, 0x0C, 0x0D, 0x20 (not 0x0B).
constexpr bool is_sequence_blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

/// Reads a byte stream line by line. Lines are handed out where they lie in the read buffer, so
/// a line is not copied on its way to the caller; the buffer grows to hold a line longer than it.
class SequenceReader {
public:
    /// Bytes asked of the stream at once (and the buffer's size while lines fit in it).
    static constexpr std::size_t buffer_size = 256 * 1024;

    /// A line (valid until the next read), the end of the input, or an error.
    using Line = std::expected<std::optional<std::string_view>, SequenceReadError>;

    SequenceReader(std::unique_ptr<ByteStream> stream, std::string name);

    /// Skips blank lines up to the first non-blank one and returns a copy of it. Fails with the
    /// opening messages: "failed to read {} input: {}", "{} input contains no records",
    /// "{} input contains non-ASCII data".
    [[nodiscard]] Result<std::string> read_first_line();
    /// The next line without its terminator ("\n", "\r\n", or a final lone "\r"); a line with a
    /// byte of 0x80 or above is the error `non_ascii_error()`.
    [[nodiscard]] Line read_line();
    /// `read_line` without the check of its bytes, for a caller that looks at each byte anyway
    /// and reports `non_ascii_error()` itself.
    [[nodiscard]] Line read_line_unchecked();
    /// "{name} sequence input contains non-ASCII data" at the current line.
    [[nodiscard]] SequenceReadError non_ascii_error() const;
    /// Whether `text` holds a byte of 0x80 or above.
    static bool has_non_ascii(std::string_view text);
    /// Hands the line just returned by `read_line` out again on the next call, counted once (a
    /// record's reader that met the next record's header).
    void unread_line() {
        again_ = true;
        again_checked_ = false;
    }
    /// `unread_line` of a line the caller found free of bytes of 0x80 and above: `read_line`
    /// hands it out again without checking it twice.
    void unread_checked_line() {
        again_ = true;
        again_checked_ = true;
    }
    /// The bytes read and not yet handed out as lines, for a caller that takes whole lines
    /// straight from the buffer (`take_lines`, `hold_checked_line`); empty while a line waits to
    /// be handed out again. Valid until the next read.
    std::string_view buffered() const {
        return again_ ? std::string_view() : std::string_view(buffer_.get() + pos_, end_ - pos_);
    }
    /// Takes the first `size` bytes of `buffered()`, `lines` whole lines with their terminators,
    /// as if read one by one.
    void take_lines(std::size_t size, std::uint64_t lines) {
        pos_ += size;
        line_count_ += lines;
    }
    /// Takes the first line of `buffered()`, whose "\n" lies at `newline`, and holds it as
    /// `unread_checked_line` does (the caller found it free of bytes of 0x80 and above).
    [[gnu::always_inline]] void hold_checked_line(std::size_t newline) {
        line_ = std::string_view(buffer_.get() + pos_, newline);
        if (!line_.empty() && line_.back() == '\r')
            line_.remove_suffix(1);
        pos_ += newline + 1;
        ++line_count_;
        again_ = true;
        again_checked_ = true;
    }
    /// Whether a line handed back by `unread_checked_line` waits; `take_held_line` takes it.
    bool holds_checked_line() const { return again_ && again_checked_; }
    std::string_view take_held_line() {
        again_ = false;
        again_checked_ = false;
        return line_;
    }
    /// A content error at the current line: "{name} {text}", recoverable.
    [[nodiscard]] SequenceReadError error(std::string_view text) const;

    const std::string& name() const { return name_; }
    std::uint64_t line_count() const { return line_count_; }
    std::uint64_t record_count() const { return record_count_; }
    /// Counts one more record started (records that end in an error count too).
    void count_record() { ++record_count_; }

private:
    enum class Fetch { line, end, failed };
    Fetch fetch_line();
    /// Keeps the unfinished line at the front of the buffer and reads more after it; false with
    /// `failure_` set when the stream fails.
    bool refill();

    std::unique_ptr<ByteStream> stream_;
    std::string name_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;  // the next line's first byte
    std::size_t end_ = 0;  // the end of the bytes read
    bool eof_ = false;
    bool again_ = false;
    bool again_checked_ = false;
    std::string_view line_;  // the last line, inside the buffer
    std::string failure_;
    std::uint64_t line_count_ = 0;
    std::uint64_t record_count_ = 0;
};

}  // namespace rux_dp
