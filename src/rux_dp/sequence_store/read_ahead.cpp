/*
 * Moves a sequence source onto a reader thread, which groups records into chunks, each record with
 * its SHA-256 digest and symbol set. The chunks pass through a mutex-guarded deque to the caller's
 * `next`, which takes one chunk at a time. One condition variable serves both sides: the reader
 * waits while `chunks_ahead` chunks wait, the caller while none does, and the destructor sets
 * `stopping_` and joins. The last chunk carries the end, the source's error, or an exception
 * thrown on the reader.
 */
#include "rux_dp/sequence_store/read_ahead.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace rux_dp {

SymbolSet sequence_symbols(std::string_view bytes) {
    using Block = unsigned char __attribute__((vector_size(16)));
    using Mask = signed char __attribute__((vector_size(16)));
    constexpr std::size_t block_size = sizeof(Block);
    // Four bases, N and a few IUPAC codes; a value met later only costs its blocks the slow pass.
    constexpr std::size_t tracked_limit = 8;
    // `seen` marks the values already in `distinct`; `tracked` holds blocks filled with each of
    // the first eight values, and each block is compared against them.
    bool seen[256] = {};
    char distinct[256];
    std::size_t distinct_count = 0;
    Block tracked[tracked_limit];
    std::size_t tracked_count = 0;
    const auto note = [&](char c) {
        const auto value = static_cast<unsigned char>(c);
        if (seen[value])
            return;
        seen[value] = true;
        distinct[distinct_count++] = c;
        if (tracked_count < tracked_limit)
            tracked[tracked_count++] = Block{} + value;
    };
    std::size_t k = 0;
    for (; k + block_size <= bytes.size(); k += block_size) {
        Block block;
        std::memcpy(&block, bytes.data() + k, block_size);
        Mask hit{};
        for (std::size_t t = 0; t < tracked_count; ++t)
            hit |= block == tracked[t];
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        // ANDing the two 64-bit halves and testing for all ones skips the block. Otherwise each of
        // its bytes goes through `note`, which adds any new value.
        if ((halves[0] & halves[1]) == ~std::uint64_t{0})
            continue;
        for (std::size_t j = 0; j < block_size; ++j)
            note(bytes[k + j]);
    }
    // The tail shorter than 16 bytes is noted byte by byte.
    for (; k < bytes.size(); ++k)
        note(bytes[k]);
    return symbol_set(std::string_view(distinct, distinct_count));
}

ReadAhead::ReadAhead(SequenceSource source)
    : thread_([this, source = std::move(source)]() mutable { read(source); }) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool ReadAhead::hand_over(Chunk chunk, bool wait) {
    {
        std::unique_lock lock(mutex_);
        // The failure chunk passes `wait` as false, so it is queued even when two chunks already
        // wait.
        if (wait)
            changed_.wait(lock, [&] { return stopping_ || waiting_.size() < chunks_ahead; });
        // Checked after waiting, so the destructor's notify releases a reader blocked on a full
        // deque without queueing its chunk.
        if (stopping_)
            return false;
        waiting_.push_back(std::move(chunk));
    }
    changed_.notify_all();
    return true;
}

void ReadAhead::read(SequenceSource& source) {
    try {
        for (;;) {
            Chunk chunk;
            std::size_t bytes = 0;
            // A chunk closes at 1,024 records, at 1 MiB of id and sequence bytes, or at the end or
            // an error. Bytes are checked before each record, so the last record can take a chunk
            // past 1 MiB.
            while (!chunk.last && chunk.records.size() < chunk_records && bytes < chunk_bytes) {
                // `stopping_` is atomic and read without the lock, so reading stops before the
                // next record once release begins.
                if (stopping_)
                    return;
                auto item = source.next();
                if (!item) {
                    chunk.error = std::move(item).error();
                    chunk.last = true;
                } else if (!*item) {
                    chunk.last = true;
                } else {
                    PreparedRecord prepared{
                        .record = std::move(**item), .digest = {}, .symbols = {}};
                    prepared.digest = sha256(prepared.record.sequence);
                    prepared.symbols = sequence_symbols(prepared.record.sequence);
                    bytes += prepared.record.id.size() + prepared.record.sequence.size();
                    chunk.records.push_back(std::move(prepared));
                }
            }
            const bool last = chunk.last;
            if (!hand_over(std::move(chunk), true) || last)
                return;
        }
    } catch (...) {
        // The caller throws it when it gets there; it does not wait for room.
        Chunk failed;
        failed.failure = std::current_exception();
        failed.last = true;
        static_cast<void>(hand_over(std::move(failed), false));
    }
}

PreparedItem ReadAhead::next() {
    // A loop, because a chunk can hold no records and only mark the end, as when the end follows a
    // chunk that filled exactly.
    while (taken_ == current_.records.size()) {
        if (current_.last) {
            if (current_.failure)
                std::rethrow_exception(std::exchange(current_.failure, nullptr));
            if (current_.error) {
                SequenceReadError error = std::move(*current_.error);
                current_.error.reset();
                return std::unexpected(std::move(error));
            }
            return std::optional<PreparedRecord>();
        }
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !waiting_.empty(); });
            current_ = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Wakes the reader if it is waiting for room in the deque.
        changed_.notify_all();
        taken_ = 0;
    }
    return std::optional<PreparedRecord>(std::move(current_.records[taken_++]));
}

}  // namespace rux_dp
