/*
 * Keeps an append-only byte file whose name is removed once opened, writing through a buffer and
 * reading by mapping or `pread`. `append` hands back each piece's offset at once, stages short
 * pieces in the buffer and writes long ones straight from the caller. `write_at` keeps the first
 * write error and then stops writing until `flush` reports and clears it. Only a successful
 * `flush` moves `flushed_`, which bounds what `map` and `read` may touch. A `SequenceMapping`
 * unmaps itself when released, without needing the file's descriptor.
 */
#include "rux_dp/sequence_store/sequence_file.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/base/removal_list.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace rux_dp {

SequenceMapping::~SequenceMapping() {
    // A mapping of zero bytes is never made by `map`, so there is nothing to unmap.
    if (size_ != 0)
        ::munmap(const_cast<char*>(data_), size_);
}

std::string_view SequenceMapping::bytes(std::uint64_t offset, std::uint64_t length) const {
    // Checked as a subtraction so that a huge `offset + length` cannot wrap around and pass.
    invariant(offset <= size_ && length <= size_ - offset,
              "stored sequence past the end of the sequence file");
    return {data_ + offset, static_cast<std::size_t>(length)};
}

void SequenceMapping::release_pages() const {
    // Only a hint: a failure leaves the pages resident, nothing else.
    if (size_ != 0)
        static_cast<void>(::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED));
}

Result<SequenceFile> SequenceFile::create(const std::filesystem::path& path) {
    int fd = -1;
    {
        // Listed while it has a name, so that even a killed run leaves nothing behind.
        const RemovalList::Entry listed(path.string());
        // O_EXCL fails when the path already exists, so an existing file is never taken over; the
        // name is removed only after a successful open.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlink(path.c_str());
    }
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return SequenceFile(fd);
}

SequenceFile::SequenceFile(int fd) : fd_(fd), buffer_(new char[buffer_size]) {}

SequenceFile::SequenceFile(SequenceFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffered_(other.buffered_),
      buffer_offset_(other.buffer_offset_),
      size_(other.size_),
      written_(other.written_),
      flushed_(other.flushed_),
      error_(other.error_) {}

SequenceFile& SequenceFile::operator=(SequenceFile&& other) noexcept {
    if (this != &other) {
        // The moved-from object is left with -1, so its destructor closes nothing.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        buffered_ = other.buffered_;
        buffer_offset_ = other.buffer_offset_;
        size_ = other.size_;
        written_ = other.written_;
        flushed_ = other.flushed_;
        error_ = other.error_;
    }
    return *this;
}

SequenceFile::~SequenceFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SequenceFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
    // Once `error_` is set, no further bytes are written until `flush` clears it; the caller's
    // offsets still advance.
    while (size != 0 && error_ == 0) {
        const ssize_t done = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno != EINTR)
                error_ = errno;
            continue;
        }
        // A write of zero bytes would otherwise repeat forever, so it ends the loop as a full
        // disk.
        if (done == 0) {
            error_ = ENOSPC;
            continue;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
        // Only successful bytes move `written_`, so after an error it stops at the last byte that
        // reached the file.
        written_ = std::max(written_, offset);
    }
}

void SequenceFile::write_buffer() {
    write_at(buffer_.get(), buffered_, buffer_offset_);
    buffered_ = 0;
    // The next buffered byte lands at the current end: after 100 bytes buffered from offset 0 are
    // written, `buffer_offset_` becomes 100.
    buffer_offset_ = size_;
}

std::uint64_t SequenceFile::append(std::string_view bytes) {
    const std::uint64_t offset = size_;
    // With an 8 MiB buffer, pieces of 4 MiB or more skip the buffer.
    const bool long_one = bytes.size() >= buffer_size / 2;
    // The buffer is written first so that its bytes land below the direct write. For example, a 5
    // MiB piece arriving with 1 MiB buffered sends that 1 MiB out before the piece itself.
    if (long_one || buffered_ + bytes.size() > buffer_size)
        write_buffer();
    if (long_one) {
        // A long sequence goes out from where it is, without passing through the buffer.
        write_at(bytes.data(), bytes.size(), offset);
        size_ = offset + bytes.size();
        buffer_offset_ = size_;
        return offset;
    }
    // This cannot overrun, because the buffer was emptied above whenever the piece would not fit.
    std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    size_ = offset + bytes.size();
    return offset;
}

Result<void> SequenceFile::flush() {
    write_buffer();
    if (const int error = std::exchange(error_, 0); error != 0)
        return std::unexpected(std::string(std::strerror(error)));
    // Bytes of an abandoned batch that were never written may leave a hole below this, which
    // reads as zeros; nothing past the file's end is ever mapped.
    flushed_ = written_;
    return {};
}

Result<std::shared_ptr<const SequenceMapping>> SequenceFile::map() const {
    // With nothing flushed there is no mapping, since `mmap` rejects a length of zero.
    if (flushed_ == 0)
        return std::shared_ptr<const SequenceMapping>();
    void* data = ::mmap(nullptr, flushed_, PROT_READ, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED)
        return std::unexpected(std::string(std::strerror(errno)));
    return std::make_shared<const SequenceMapping>(static_cast<const char*>(data), flushed_);
}

Result<std::string> SequenceFile::read(std::uint64_t offset, std::uint64_t length) const {
    invariant(offset <= flushed_ && length <= flushed_ - offset,
              "stored sequence past the end of the sequence file");
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(offset + done));
        // An interrupted read is retried, while a read of zero bytes means the file is shorter
        // than `flushed_` says.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::unexpected(std::string(got < 0 ? std::strerror(errno) : "unexpected end"));
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace rux_dp
