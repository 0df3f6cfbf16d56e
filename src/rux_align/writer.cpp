#include "rux_align/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace rux_align {

std::string os_error_text(int err) {
    return std::strerror(err);
}

Writer::Writer() : Writer(1, false) {}

Writer::Writer(int fd, bool owned) : fd_(fd), owned_(owned) {
    buffer_.reserve(buffer_size);
}

Writer::Writer(Writer&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      buffer_(std::move(other.buffer_)),
      taken_lines_(std::move(other.taken_lines_)),
      taken_(std::exchange(other.taken_, 0)),
      taken_bytes_(std::exchange(other.taken_bytes_, 0)),
      pieces_(std::move(other.pieces_)),
      hold_(std::move(other.hold_)) {
    other.fd_ = -1;
    other.owned_ = false;
    other.buffer_.clear();
    other.taken_lines_.clear();
}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        buffer_ = std::move(other.buffer_);
        taken_lines_ = std::move(other.taken_lines_);
        taken_ = std::exchange(other.taken_, 0);
        taken_bytes_ = std::exchange(other.taken_bytes_, 0);
        pieces_ = std::move(other.pieces_);
        hold_ = std::move(other.hold_);
        other.buffer_.clear();
        other.taken_lines_.clear();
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

// Writes the pieces in order. The output is held from the first byte until it ends with a line
// end again; a failed write releases it, as nothing more will be written.
rux_dp::Result<void> Writer::write_pieces(iovec* pieces, std::size_t count) {
    while (count != 0 && pieces[count - 1].iov_len == 0)
        --count;
    if (count == 0)
        return {};
    hold_.hold();
    const iovec& last = pieces[count - 1];
    const bool line_end = static_cast<const char*>(last.iov_base)[last.iov_len - 1] == '\n';
    while (count != 0) {
        const ssize_t written =
            ::writev(fd_, pieces, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            hold_.release();
            return std::unexpected(os_error_text(error));
        }
        auto left = static_cast<std::size_t>(written);
        while (count != 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count != 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    if (line_end)
        hold_.release();
    return {};
}

void Writer::drop_taken() {
    for (std::size_t k = 0; k < taken_; ++k) {
        std::string& line = taken_lines_[k].line;
        if (line.capacity() > max_kept_line)
            line = std::string();
        else
            line.clear();
    }
    taken_ = 0;
    taken_bytes_ = 0;
}

rux_dp::Result<void> Writer::write_pending(std::size_t buffered, std::string_view extra) {
    pieces_.clear();
    pieces_.reserve(2 * taken_ + 2);
    const auto add = [this](const char* data, std::size_t size) {
        if (size != 0)
            pieces_.push_back(iovec{const_cast<char*>(data), size});
    };
    std::size_t from = 0;
    for (std::size_t k = 0; k < taken_; ++k) {
        const Taken& taken = taken_lines_[k];
        add(buffer_.data() + from, taken.at - from);
        add(taken.line.data(), taken.line.size());
        from = taken.at;
    }
    add(buffer_.data() + from, buffered - from);
    add(extra.data(), extra.size());
    auto written = write_pieces(pieces_.data(), pieces_.size());
    drop_taken();
    if (written)
        buffer_.erase(0, buffered);
    else
        buffer_.clear();
    return written;
}

rux_dp::Result<void> Writer::write_all(std::string_view bytes) {
    if (fd_ < 0)
        return std::unexpected(os_error_text(EBADF));
    if (buffer_.size() + taken_bytes_ + bytes.size() <= buffer_size) {
        buffer_.append(bytes);
        return {};
    }
    // Only whole lines go out; the unfinished line waits in the buffer unless it is itself too
    // long for it. The new piece is written from where it is, not copied.
    const std::size_t line_end = bytes.rfind('\n');
    if (line_end != std::string_view::npos) {
        if (auto written = write_pending(buffer_.size(), bytes.substr(0, line_end + 1)); !written)
            return written;
        const std::string_view rest = bytes.substr(line_end + 1);
        if (rest.size() >= buffer_size)
            return write_pending(0, rest);
        buffer_.append(rest);
        return {};
    }
    // The pending bytes up to their last line end: in the buffer past the last taken line, or
    // the end of that line (taken lines end with one).
    const std::size_t buffered_end = buffer_.rfind('\n');
    const std::size_t last_taken = taken_ == 0 ? 0 : taken_lines_[taken_ - 1].at;
    std::size_t through = std::string::npos;
    if (buffered_end != std::string::npos && buffered_end >= last_taken)
        through = buffered_end + 1;
    else if (taken_ != 0)
        through = last_taken;
    if (through != std::string::npos) {
        if (auto written = write_pending(through, {}); !written)
            return written;
        if (buffer_.size() + bytes.size() <= buffer_size) {
            buffer_.append(bytes);
            return {};
        }
    }
    return write_pending(buffer_.size(), bytes);
}

rux_dp::Result<void> Writer::flush() {
    if (fd_ < 0)
        return std::unexpected(os_error_text(EBADF));
    return write_pending(buffer_.size(), {});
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
