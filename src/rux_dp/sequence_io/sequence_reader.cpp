/*
 * Reads sequence input line by line from a ByteStream through one growable buffer. refill compacts
 * or grows the buffer and reads more bytes. fetch_line finds the next line end and sets line_ as a
 * view into the buffer. read_line and read_first_line add the non-ASCII check and build messages
 * that carry the reader's name and the line count. A line view stays valid only until the next
 * fetch, because refill may move or replace the buffer.
 */
#include "rux_dp/sequence_io/sequence_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rux_dp {

namespace {

bool is_blank_line(std::string_view line) {
    return std::all_of(line.begin(), line.end(), is_sequence_blank);
}

}  // namespace

// For example, with 6 bytes, half(0) reads bytes 0..3 and half(2) reads bytes 2..5, so two loads
// cover all six. With SSE2 and 40 bytes, the loop ORs the blocks at 0 and 16 into the block at 24,
// covering bytes 0..39. The movemask then gathers each byte's top bit.
bool SequenceReader::has_non_ascii(std::string_view text) {
    // The high bits of all bytes at once, no early exit; a short text (a header) as two words
    // that overlap rather than byte by byte.
    const char* data = text.data();
    const std::size_t size = text.size();
    const auto word = [data](std::size_t at) {
        std::uint64_t w = 0;
        std::memcpy(&w, data + at, sizeof w);
        return w;
    };
    const auto half = [data](std::size_t at) {
        std::uint32_t w = 0;
        std::memcpy(&w, data + at, sizeof w);
        return w;
    };
    if (size < 4) {
        unsigned high = 0;
        for (std::size_t k = 0; k < size; ++k)
            high |= static_cast<unsigned char>(data[k]);
        return (high & 0x80u) != 0;
    }
    if (size < 8)
        return ((half(0) | half(size - 4)) & 0x80808080u) != 0;
    if (size < 16)
        return ((word(0) | word(size - 8)) & 0x8080808080808080ull) != 0;
#if defined(__SSE2__)
    const auto block = [data](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    __m128i wide = block(size - 16);
    for (std::size_t k = 0; size - k > 16; k += 16)
        wide = _mm_or_si128(wide, block(k));
    return _mm_movemask_epi8(wide) != 0;
#else
    std::uint64_t high = word(size - 8);
    for (std::size_t k = 0; size - k > 8; k += 8)
        high |= word(k);
    return (high & 0x8080808080808080ull) != 0;
#endif
}

SequenceReader::SequenceReader(std::unique_ptr<ByteStream> stream, std::string name)
    : stream_(std::move(stream)),
      name_(std::move(name)),
      buffer_(new char[buffer_size]),
      capacity_(buffer_size) {}

// Returns false only on a stream error, and keeps its text in failure_. The buffer is compacted
// only when less than half of buffer_size is free past end_, and each read asks for at most
// buffer_size bytes.
bool SequenceReader::refill() {
    // The end is sticky: a terminal or pipe could yield more after a zero-byte read.
    if (eof_)
        return true;
    const std::size_t kept = end_ - pos_;
    if (capacity_ - end_ < buffer_size / 2) {
        // The unfinished line moves to the front; a line longer than the buffer grows it, and a
        // buffer grown for an earlier long line shrinks back once the line it holds is short.
        std::size_t capacity = capacity_;
        // For example, when kept is above half the capacity, the capacity doubles so a long line
        // fits. A grown buffer that holds less than half of buffer_size drops back to buffer_size.
        if (kept > capacity / 2)
            capacity *= 2;
        else if (capacity > buffer_size && kept < buffer_size / 2)
            capacity = buffer_size;
        if (capacity != capacity_) {
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), buffer_.get() + pos_, kept);
            buffer_ = std::move(grown);
            capacity_ = capacity;
        } else {
            std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
        }
        pos_ = 0;
        end_ = kept;
    }
    auto n = stream_->read(buffer_.get() + end_, std::min(capacity_ - end_, buffer_size));
    if (!n) {
        failure_ = std::move(n).error();
        return false;
    }
    // A zero-byte read marks the end of input, and fetch_line then hands out whatever bytes
    // remain.
    if (*n == 0)
        eof_ = true;
    end_ += *n;
    return true;
}

SequenceReader::Fetch SequenceReader::fetch_line() {
    // A line marked to be returned again is the current line_. It is handed out again without
    // rescanning and without being counted twice.
    if (again_) {
        again_ = false;
        again_checked_ = false;
        return Fetch::line;
    }
    std::size_t scanned = pos_;  // bytes before it hold no line end
    for (;;) {
        const char* begin = buffer_.get();
        const auto* newline =
            static_cast<const char*>(std::memchr(begin + scanned, '\n', end_ - scanned));
        if (newline != nullptr) {
            const auto stop = static_cast<std::size_t>(newline - begin);
            line_ = std::string_view(begin + pos_, stop - pos_);
            pos_ = stop + 1;
            // One terminator only: "\n" then a "\r" before it.
            if (!line_.empty() && line_.back() == '\r')
                line_.remove_suffix(1);
            break;
        }
        if (eof_) {
            if (pos_ == end_)
                return Fetch::end;
            // A last line without "\n" loses only a lone "\r".
            line_ = std::string_view(begin + pos_, end_ - pos_);
            pos_ = end_;
            if (line_.back() == '\r')
                line_.remove_suffix(1);
            break;
        }
        // refill may move the unfinished bytes, so the scan resumes at the same distance from pos_
        // rather than at an offset that is no longer valid.
        const std::size_t offset = scanned - pos_;
        if (!refill())
            return Fetch::failed;
        scanned = pos_ + offset;
    }
    ++line_count_;
    return Fetch::line;
}

// Skips blank lines, checking each one for non-ASCII bytes. It returns a copy, because line_ may
// not survive the next fetch. An input that holds only blank lines is reported as having no
// records.
Result<std::string> SequenceReader::read_first_line() {
    for (;;) {
        switch (fetch_line()) {
            case Fetch::failed:
                return std::unexpected("failed to read " + name_ + " input: " + failure_);
            case Fetch::end:
                return std::unexpected(name_ + " input contains no records");
            case Fetch::line:
                if (has_non_ascii(line_))
                    return std::unexpected(name_ + " input contains non-ASCII data");
                if (!is_blank_line(line_))
                    return std::string(line_);
                break;
        }
    }
}

SequenceReader::Line SequenceReader::read_line() {
    // Read before fetching, because fetch_line clears again_ and again_checked_. A line served
    // again that was already checked is not scanned a second time.
    const bool checked = again_ && again_checked_;
    Line line = read_line_unchecked();
    if (!checked && line && *line && has_non_ascii(**line))
        return std::unexpected(non_ascii_error());
    return line;
}

SequenceReader::Line SequenceReader::read_line_unchecked() {
    // A stream failure is not recoverable, and the end of input is an empty optional rather than
    // an error.
    switch (fetch_line()) {
        case Fetch::failed:
            return std::unexpected(
                SequenceReadError{.message = name_ + " failed to read input stream: " + failure_,
                                  .line = line_count_,
                                  .recoverable = false});
        case Fetch::end:
            return std::optional<std::string_view>();
        case Fetch::line:
            break;
    }
    return std::optional<std::string_view>(line_);
}

SequenceReadError SequenceReader::non_ascii_error() const {
    return error("sequence input contains non-ASCII data");
}

// Errors built here are recoverable and carry the number of lines fetched so far.
SequenceReadError SequenceReader::error(std::string_view text) const {
    return SequenceReadError{
        .message = name_ + " " + std::string(text), .line = line_count_, .recoverable = true};
}

}  // namespace rux_dp
