#pragma once

#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace rux_dp {

/// The set of byte values in `bytes`: the same as `symbol_set`, faster on sequences, which hold
/// few distinct values. Blocks of 16 bytes that hold only the first few values met are passed
/// with one compare per value instead of a store per byte.
SymbolSet sequence_symbols(std::string_view bytes);

/// A record read from a source with what is computed once per sequence when it is stored.
struct PreparedRecord {
    SequenceRecord record;
    Sha256Digest digest{};
    SymbolSet symbols;
};

using PreparedItem = std::expected<std::optional<PreparedRecord>, SequenceReadError>;

/// Reads a source on a thread of its own, a little ahead of the caller, and computes each
/// sequence's digest and symbol set there: parsing the input and those passes over its bytes then
/// overlap the store's writes, which stay on the caller's thread (LMDB writes from the thread that
/// began the transaction). Records come in the source's order; at most `chunks_ahead` chunks of
/// up to `chunk_records` records or `chunk_bytes` bytes wait, so memory beyond the record being
/// read stays within a few MiB. Releasing it stops the reading (after the record being read) and
/// waits for the thread.
class ReadAhead {
public:
    static constexpr std::size_t chunk_records = 1024;
    static constexpr std::size_t chunk_bytes = std::size_t{1} << 20;
    static constexpr std::size_t chunks_ahead = 2;

    explicit ReadAhead(SequenceSource source);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    /// The next record, the end (nullopt, then forever), or the source's error (then the end).
    /// An exception on the reading thread is thrown here.
    [[nodiscard]] PreparedItem next();

private:
    struct Chunk {
        std::vector<PreparedRecord> records;
        std::optional<SequenceReadError> error;  // after the records
        std::exception_ptr failure;
        bool last = false;  // nothing follows
    };
    void read(SequenceSource& source);
    // Hands `chunk` over once fewer than `chunks_ahead` wait; false when stopping.
    bool hand_over(Chunk chunk, bool wait);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> waiting_;
    std::atomic<bool> stopping_ = false;
    Chunk current_;  // the caller's
    std::size_t taken_ = 0;
    // Last, so that it starts once the members it uses exist.
    std::thread thread_;
};

}  // namespace rux_dp
