#pragma once

#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"
#include "rux_dp/sequence_store/symbol_scan.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace rux_dp {

/// Whether a store build reads its input on a second thread.
enum class ReadingThread {
    automatic,  // once the input has shown itself large, when the process may use two processors
    off,        // never
    on,         // from the start (tests use it on small inputs)
};

/// The records of a source in order, each with what the store computes once per sequence (its
/// SHA-256 and symbol set), for the thread that writes them to the store.
///
/// With a reading thread, the source is read and normalised there, a little ahead, so that
/// parsing overlaps the store's writes (which stay on the caller's thread: LMDB's write
/// transactions belong to the thread that began them). The digests and symbol sets of a chunk of
/// records are computed once, in slices of a few dozen records that either thread claims: the
/// reading thread turns to them as soon as it has handed the chunk over, and a writer waiting for
/// the chunk takes the slices left, so that the two split the work whichever is ahead. A long
/// record's digest is fed piece by piece by the reading thread while the writer copies the pieces
/// into the store.
///
/// Memory: at most `queue_bytes` of records wait between the threads, counting ids, sequences and
/// `record_overhead` a record; a chunk is always let in when none waits, so a record larger than
/// the bound passes alone. Beyond that, the chunk being filled and the one being written, each at
/// most `chunk_bytes` plus one record, and the spent chunks kept for the reading thread to refill
/// (their records' memory, at most as much again as the queue holds).
///
/// Errors come in input order: the source's error after the records before it, and an exception
/// on the reading thread is thrown by `advance` where the single-thread reading would have thrown
/// it. Releasing the feed stops the reading (after the record being read) and joins the thread,
/// whatever path the caller leaves by.
class RecordFeed {
public:
    static constexpr std::size_t chunk_bytes = std::size_t{64} << 10;
    static constexpr std::size_t chunk_records = 512;
    static constexpr std::size_t queue_bytes = std::size_t{4} << 20;
    static constexpr std::size_t record_overhead = 64;
    /// With `ReadingThread::automatic`, the thread starts once this much has been read on the
    /// caller's thread: a small input is read without one.
    static constexpr std::size_t thread_after_bytes = std::size_t{1} << 20;
    /// A FASTA record longer than this is read in pieces of about this size: each goes to the
    /// store's file in one write of its own.
    static constexpr std::size_t piece_bytes = std::size_t{512} << 10;

    RecordFeed(SequenceSource source, ReadingThread mode);
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;
    ~RecordFeed();

    /// Moves to the next record: true when there is one, false at the end (then always), or the
    /// source's error (then the end).
    [[nodiscard]] std::expected<bool, SequenceReadError> advance();
    /// The current record; valid until the next `advance`.
    const SequenceRecord& record() const;
    /// Whether the current record's sequence goes on past `record().sequence`: a long FASTA
    /// record, handed out in pieces so that it never sits whole in one fresh allocation.
    bool continues() const { return continues_; }
    /// The next piece of the current record (valid until the next call here), or the source's
    /// error (then the end). Only while `continues()`.
    [[nodiscard]] std::expected<std::string_view, SequenceReadError> next_piece();
    /// Reads and drops what is left of the current record (its error, if the source fails).
    [[nodiscard]] std::expected<void, SequenceReadError> skip_rest();
    /// The current record's digest and symbol set, computed here or waited for; for a record in
    /// pieces, once the last piece was taken.
    Sha256Digest digest();
    SymbolSet symbols();

    /// Whether a reading thread was started.
    bool threaded() const { return thread_.joinable(); }

private:
    struct Chunk;
    struct Queue;
    struct LongRecord;

    void start_thread(std::shared_ptr<Chunk> help_first);
    static void read(Queue& queue, SequenceSource& source, std::shared_ptr<Chunk> help_first);

    ReadingThread mode_;
    std::optional<SequenceSource> source_;  // read by the reading thread once it is started
    std::size_t read_here_ = 0;             // bytes read on this thread
    bool long_before_ = false;              // the last record read on this thread was long
    std::shared_ptr<Chunk> current_;
    std::size_t index_ = 0;  // of the current record in `current_`
    bool ended_ = false;
    // The current record in pieces: whether more follow, what is computed over all of them, the
    // symbols of the pieces taken so far, and the piece taken last (with a reading thread, its
    // chunk; else read here).
    bool continues_ = false;
    std::shared_ptr<LongRecord> long_record_;
    SymbolSet piece_symbols_;
    std::shared_ptr<Chunk> piece_chunk_;
    std::string piece_;
    SymbolScanner scanner_;  // for the facts this thread computes
    std::unique_ptr<Queue> queue_;
    std::thread thread_;
};

}  // namespace rux_dp
