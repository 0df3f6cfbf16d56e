#include "rux_align/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace rux_align {

std::string os_error_text(int err) {
    return std::strerror(err);
}

Writer::Writer() {
    buffer_.reserve(buffer_size);
}

Writer::Writer(int fd, bool owned) : fd_(fd), owned_(owned) {
    buffer_.reserve(buffer_size);
}

Writer::Writer(Writer&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      buffer_(std::move(other.buffer_)),
      hold_(std::move(other.hold_)) {
    other.fd_ = -1;
    other.owned_ = false;
    other.buffer_.clear();
}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        buffer_ = std::move(other.buffer_);
        hold_ = std::move(other.hold_);
        other.buffer_.clear();
    }
    return *this;
}

Writer::~Writer() {
    release();
}

void Writer::release() {
    if (fd_ >= 0) {
        (void)flush();
        if (owned_)
            ::close(fd_);
    }
    hold_.release();
    fd_ = -1;
    owned_ = false;
}

rux_dp::Result<Writer> Writer::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(os_error_text(errno));
    Writer writer(fd, true);
    // A file that is empty already (one made to receive the output) is not truncated: ext4
    // treats a file truncated to nothing as one being replaced and writes it all out to disk
    // when it is closed, a cost the run would pay at its end. Its modification time is set as
    // truncating would have set it (as a courtesy: a failure there fails nothing).
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(os_error_text(errno));
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                   {.tv_sec = 0, .tv_nsec = UTIME_NOW}};
        (void)::futimens(fd, times);
    } else if (S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return writer;
}

// Writes `first` then `second`. The output is held from the first byte until it ends with a line
// end again; a failed write releases it, as nothing more will be written.
rux_dp::Result<void> Writer::write_fd(std::string_view first, std::string_view second) {
    if (first.empty() && second.empty())
        return {};
    hold_.hold();
    const bool line_end = (second.empty() ? first : second).back() == '\n';
    while (!first.empty() || !second.empty()) {
        iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                           {const_cast<char*>(second.data()), second.size()}};
        const int count = first.empty() ? 1 : 2;
        ssize_t written = ::writev(fd_, first.empty() ? pieces + 1 : pieces, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            hold_.release();
            return std::unexpected(os_error_text(error));
        }
        const auto from_first = std::min(first.size(), static_cast<std::size_t>(written));
        first.remove_prefix(from_first);
        second.remove_prefix(static_cast<std::size_t>(written) - from_first);
    }
    if (line_end)
        hold_.release();
    return {};
}

rux_dp::Result<void> Writer::write_all(std::string_view bytes) {
    if (fd_ < 0)
        return std::unexpected(os_error_text(EBADF));
    if (buffer_.size() + bytes.size() <= buffer_size) {
        buffer_.append(bytes);
        return {};
    }
    // Only whole lines go out; the unfinished line waits in the buffer unless it is itself too
    // long for it. The new piece is written from where it is, not copied.
    const std::size_t line_end = bytes.rfind('\n');
    if (line_end != std::string_view::npos) {
        auto written = write_fd(buffer_, bytes.substr(0, line_end + 1));
        buffer_.clear();
        if (!written)
            return written;
        const std::string_view rest = bytes.substr(line_end + 1);
        if (rest.size() >= buffer_size)
            return write_fd(rest, {});
        buffer_.append(rest);
        return {};
    }
    if (const std::size_t buffered_end = buffer_.rfind('\n'); buffered_end != std::string::npos) {
        auto written = write_fd(std::string_view(buffer_).substr(0, buffered_end + 1), {});
        buffer_.erase(0, buffered_end + 1);
        if (!written) {
            buffer_.clear();
            return written;
        }
        if (buffer_.size() + bytes.size() <= buffer_size) {
            buffer_.append(bytes);
            return {};
        }
    }
    auto written = write_fd(buffer_, bytes);
    buffer_.clear();
    return written;
}

rux_dp::Result<void> Writer::flush() {
    if (fd_ < 0)
        return std::unexpected(os_error_text(EBADF));
    if (buffer_.empty())
        return {};
    auto written = write_fd(buffer_, {});
    buffer_.clear();
    return written;
}

rux_dp::Result<Writer> open_writer(const std::optional<std::string>& path) {
    if (!path)
        return Writer();
    auto writer = Writer::create(*path);
    if (!writer)
        return std::unexpected("failed to create " + *path + ": " + writer.error());
    return writer;
}

}  // namespace rux_align
