#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rux_align/interrupt.hpp"
#include "rux_dp/base/result.hpp"

namespace rux_align {

/// A byte sink with a 256 KiB buffer over a file it created or standard output. Errors are the
/// operating system's text; the caller adds its prefix. Releasing it flushes (errors ignored).
/// When the buffer overflows only whole lines are written and the rest waits, and the output is
/// held (see `OutputHold`) while a line is half written, so that an interrupted run never leaves
/// a half-written line behind.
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
        if (fd_ < 0 || bytes.size() >= buffer_size - size)
            return false;
        buffer_.resize_and_overwrite(size + bytes.size() + 1, [&](char* out, std::size_t) {
            std::memcpy(out + size, bytes.data(), bytes.size());
            out[size + bytes.size()] = '\n';
            return size + bytes.size() + 1;
        });
        return true;
    }
    [[nodiscard]] rux_dp::Result<void> flush();

private:
    [[nodiscard]] rux_dp::Result<void> write_fd(std::string_view first, std::string_view second);
    void release();

    int fd_ = 1;
    bool owned_ = false;
    std::string buffer_;
    OutputHold hold_;
};

/// `open_writer`: a buffered writer on a newly created file ("failed to create {}: {}") or on
/// standard output when no path is given.
[[nodiscard]] rux_dp::Result<Writer> open_writer(const std::optional<std::string>& path);

/// The operating system's text for `errno` value `err`.
std::string os_error_text(int err);

}  // namespace rux_align
