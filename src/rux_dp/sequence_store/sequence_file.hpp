#pragma once

#include "rux_dp/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace rux_dp {

/// A read-only mapping of the first `size()` bytes of a `SequenceFile`; unmapped on release. It
/// does not need the file to stay open.
class SequenceMapping {
public:
    SequenceMapping(const char* data, std::size_t size) : data_(data), size_(size) {}
    SequenceMapping(const SequenceMapping&) = delete;
    SequenceMapping& operator=(const SequenceMapping&) = delete;
    ~SequenceMapping();

    std::string_view bytes(std::uint64_t offset, std::uint64_t length) const;
    std::size_t size() const { return size_; }
    /// Lets the kernel take back the pages touched so far (they stay in its cache and fault back
    /// in on the next access), so that reading a whole store does not keep it all resident.
    void release_pages() const;

private:
    const char* data_;
    std::size_t size_;
};

/// The bytes of a store's sequences, appended one after another to a file of their own, so that
/// the index (LMDB) holds only where each one lies. Appends go through a buffer and `pwrite`, and
/// readers map only what has been written: a full disk is a write error, never a fault on a page
/// the file does not have. The file is unlinked once open; it lives in its descriptor. Filled
/// from one thread; move-only.
class SequenceFile {
public:
    /// Creates `path` (which must not exist), opens it and removes its name again.
    [[nodiscard]] static Result<SequenceFile> create(const std::filesystem::path& path);

    SequenceFile(SequenceFile&& other) noexcept;
    SequenceFile& operator=(SequenceFile&& other) noexcept;
    SequenceFile(const SequenceFile&) = delete;
    SequenceFile& operator=(const SequenceFile&) = delete;
    ~SequenceFile();

    /// Appends `bytes` and returns their offset. A write error is kept for `flush`, and nothing
    /// is written after it until then (the offsets go on, so the caller's numbering holds).
    std::uint64_t append(std::string_view bytes);
    /// Writes what is buffered. The operating system's text of the first write error since the
    /// last call, if any; only bytes appended before a successful call are ever mapped.
    [[nodiscard]] Result<void> flush();
    /// Drops a write error kept for appends the caller has given up on (a batch abandoned for
    /// another error), so that it is not reported against later ones.
    void forget_error() { error_ = 0; }
    /// A mapping of every byte written before the last successful `flush`; nullptr when there
    /// are none.
    [[nodiscard]] Result<std::shared_ptr<const SequenceMapping>> map() const;
    /// Bytes appended so far.
    std::uint64_t size() const { return size_; }
    /// A copy of `length` bytes at `offset` (written before the last successful `flush`).
    [[nodiscard]] Result<std::string> read(std::uint64_t offset, std::uint64_t length) const;

private:
    explicit SequenceFile(int fd);
    void write_at(const char* data, std::size_t size, std::uint64_t offset);
    void write_buffer();

    // Large writes leave the file in large page-cache folios, which a reader's fault maps many
    // pages at a time: with a long record written in 512 KiB pieces, verifying reads against it
    // took ~2.8x the page faults and ~20 % more wall than with 8 MiB writes.
    static constexpr std::size_t buffer_size = std::size_t{8} << 20;

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t buffer_offset_ = 0;  // where the buffer's bytes go
    std::uint64_t size_ = 0;           // bytes appended
    std::uint64_t written_ = 0;        // the end of the furthest successful write
    std::uint64_t flushed_ = 0;        // `written_` at the last successful flush
    int error_ = 0;                    // first write error since the last flush
};

}  // namespace rux_dp
