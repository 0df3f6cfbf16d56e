#pragma once

#include <sys/uio.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rux_align/interrupt.hpp"
#include "rux_dp/base/result.hpp"

namespace rux_align {

/// A byte sink with a 256 KiB buffer over a file it created or standard output. Errors are the
/// operating system's text; the caller adds its prefix. Releasing it flushes (errors ignored).
/// When the buffer overflows only whole lines are written and the rest waits, and the output is
/// held (see `OutputHold`) while a line is half written, so that an interrupted run never leaves
/// a half-written line behind. Lines handed over whole (`take_line`) are written from their own
/// memory, in their place among the buffered bytes, rather than copied into the buffer; what is
/// written when is the same as if they had been copied.
class Writer {
public:
    static constexpr std::size_t buffer_size = 256 * 1024;

    /// Standard output.
    Writer();
    /// Takes ownership of `fd` (closed on release).
    explicit Writer(int fd, bool owned);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    ~Writer();

    /// Creates (truncating) `path` with mode 0666 before the umask.
    [[nodiscard]] static rux_dp::Result<Writer> create(const std::string& path);

    [[nodiscard]] rux_dp::Result<void> write_all(std::string_view bytes);
    /// Appends `bytes` and a line end in one copy when both fit in the buffer; false (nothing
    /// changed) otherwise, for the caller to go through `write_all`. One record per call on the
    /// thread that writes every record: the common case is kept to a bounds test and a copy.
    [[nodiscard]] bool append_line(std::string_view bytes) {
        const std::size_t size = buffer_.size();
        if (fd_ < 0 || bytes.size() >= buffer_size - size - taken_bytes_)
            return false;
        buffer_.resize_and_overwrite(size + bytes.size() + 1, [&](char* out, std::size_t) {
            std::memcpy(out + size, bytes.data(), bytes.size());
            out[size + bytes.size()] = '\n';
            return size + bytes.size() + 1;
        });
        return true;
    }
    /// `append_line` of `line` itself: the writer keeps the string until its bytes are written
    /// (with a line end added to them) and hands `line` an empty string in exchange, one whose
    /// memory an earlier line left. The same test of room as `append_line`; false (nothing
    /// changed) when it fails or too many lines are kept already.
    [[nodiscard]] bool take_line(std::string& line) {
        if (fd_ < 0 || line.size() >= buffer_size - buffer_.size() - taken_bytes_)
            return false;
        if (taken_ == taken_lines_.size()) {
            if (taken_ == max_taken)
                return false;
            taken_lines_.emplace_back();
        }
        line.push_back('\n');
        taken_bytes_ += line.size();
        Taken& taken = taken_lines_[taken_++];
        taken.at = buffer_.size();
        taken.line.swap(line);
        return true;
    }
    [[nodiscard]] rux_dp::Result<void> flush();

private:
    // A line taken whole: it goes out before `buffer_`'s bytes from `at` on. Past the lines
    // taken, the strings wait emptied, to be handed out in exchange.
    struct Taken {
        std::string line;
        std::size_t at = 0;
    };
    // At most one write's pieces: a buffered stretch before each line, the lines, the buffered
    // rest and one more piece stay within IOV_MAX.
    static constexpr std::size_t max_taken = 511;
    // A taken line's memory is kept for a later line only while it is small.
    static constexpr std::size_t max_kept_line = 64 * 1024;

    /// Writes the first `buffered` bytes of the buffer with every taken line in its place,
    /// then `extra`; forgets what it wrote (or, failing, everything pending).
    [[nodiscard]] rux_dp::Result<void> write_pending(std::size_t buffered, std::string_view extra);
    [[nodiscard]] rux_dp::Result<void> write_pieces(iovec* pieces, std::size_t count);
    void drop_taken();
    void release();

    int fd_ = 1;
    bool owned_ = false;
    std::string buffer_;
    std::vector<Taken> taken_lines_;
    std::size_t taken_ = 0;
    std::size_t taken_bytes_ = 0;
    std::vector<iovec> pieces_;
    OutputHold hold_;
};

/// `open_writer`: a buffered writer on a newly created file ("failed to create {}: {}") or on
/// standard output when no path is given.
[[nodiscard]] rux_dp::Result<Writer> open_writer(const std::optional<std::string>& path);

/// The operating system's text for `errno` value `err`.
std::string os_error_text(int err);

}  // namespace rux_align
