#include "rux_dp/sequence_store/record_feed.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/sequence_store/symbol_scan.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace rux_dp {

namespace {

std::size_t record_bytes(const SequenceRecord& record) {
    return record.id.size() + record.sequence.size() + RecordFeed::record_overhead;
}

// Whether this process may run on two processors at once (a job pinned to one, by its scheduler
// or `taskset`, reads on its own thread).
bool two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    return CPU_COUNT(&set) >= 2;
}

// A record to read into when the next one may be long: the first of an input (a reference's
// first chromosome) and any after a long one. Its room is reserved ahead, so that a long sequence
// grows without copying what was read at each doubling (and touching the new pages of each copy);
// only the pages written to take memory. Huge pages would spare most page faults too, but on a
// fragmented machine their faults stall now and then for far longer than they spare. Where the
// room cannot be had, or a limit on the process's address space says to keep it in proportion
// to the data (a cluster's job limits), an empty record.
constexpr std::size_t long_record_room = std::size_t{256} << 20;

bool address_space_limited() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
            return true;
    }
    return false;
}

SequenceRecord roomy_spare() {
    static const bool limited = address_space_limited();
    SequenceRecord spare;
    if (limited)
        return spare;
    try {
        spare.sequence.reserve(long_record_room);
    } catch (const std::bad_alloc&) {
        return SequenceRecord{};
    } catch (const std::length_error&) {
        return SequenceRecord{};
    }
    return spare;
}

/// Work cut into slices that either thread claims, one at a time, so that a writer with nothing
/// else to do shares the work of a chunk with the reading thread instead of waiting for it all.
class SlicedTask {
public:
    // Ready for `slices` slices; only while no other thread sees the task.
    void reset(unsigned slices) {
        slices_ = slices;
        next_.store(0, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        for (std::exception_ptr& failure : failures_)
            failure = nullptr;
    }
    // Runs `work(slice)` on each slice no thread has claimed yet.
    template <class Work>
    void help(Work&& work) {
        for (unsigned slice = next_.fetch_add(1, std::memory_order_relaxed); slice < slices_;
             slice = next_.fetch_add(1, std::memory_order_relaxed)) {
            try {
                work(slice);
            } catch (...) {
                failures_[slice] = std::current_exception();
            }
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == slices_)
                done_.notify_all();
        }
    }
    // Helps, then waits for the slices other threads claimed; rethrows the first slice's failure.
    template <class Work>
    void settle(Work&& work) {
        if (done_.load(std::memory_order_acquire) == slices_)
            return;
        help(std::forward<Work>(work));
        for (unsigned done = done_.load(std::memory_order_acquire); done != slices_;
             done = done_.load(std::memory_order_acquire))
            done_.wait(done, std::memory_order_acquire);
        for (const std::exception_ptr& failure : failures_)
            if (failure)
                std::rethrow_exception(failure);
    }

    static constexpr unsigned max_slices = 16;

private:
    unsigned slices_ = 0;
    std::atomic<unsigned> next_ = 0;
    std::atomic<unsigned> done_ = 0;
    std::exception_ptr failures_[max_slices];
};

// Room for a piece: `piece_bytes` and the line that crosses it (longer lines grow it).
constexpr std::size_t piece_room = RecordFeed::piece_bytes + (std::size_t{64} << 10);

}  // namespace

/// The digest of a record read in pieces. Read on the caller's thread, its bytes are added here as
/// they come. With a reading thread, that thread offers each part before handing it over, and the
/// parts are hashed in order by whichever thread takes the next one: the reading thread when it is
/// ahead of the writer, the writer when it would otherwise wait for the next piece, so that the
/// digest of a long reference does not all fall on the reading thread. The writer waits for the
/// digest once it has taken the last piece, hashing what is left.
struct RecordFeed::LongRecord {
    Sha256Stream stream;
    Sha256Digest digest{};
    std::atomic<bool> finished = false;

    struct Part {
        std::shared_ptr<Chunk> chunk;  // holds the bytes
        std::string_view bytes;
        bool last = false;
    };
    Queue* queue = nullptr;  // where a hashed part's chunk goes back, with a reading thread
    std::mutex hashing;      // held by the thread feeding `stream`
    std::mutex parts_mutex;
    std::deque<Part> parts;  // offered, not yet hashed, in order
    // Offered parts the reading thread lets wait for the writer, and the most it lets wait
    // before it hashes them itself (they hold memory beyond the queue's bound).
    static constexpr std::size_t parts_left = 2;
    static constexpr std::size_t parts_held = 16;

    void add(std::string_view bytes) { stream.add(bytes); }
    void finish() {
        digest = stream.finish();
        finished.store(true, std::memory_order_release);
        finished.notify_all();
    }

    void offer(std::shared_ptr<Chunk> chunk, std::string_view bytes, bool last) {
        const std::lock_guard lock(parts_mutex);
        parts.push_back({.chunk = std::move(chunk), .bytes = bytes, .last = last});
    }
    std::size_t offered() {
        const std::lock_guard lock(parts_mutex);
        return parts.size();
    }
    // Hashes the oldest part offered; the caller holds `hashing`. False when there is none.
    bool hash_one();
    // The reading thread's share after it offered a part.
    void reader_share() {
        if (offered() >= parts_held) {
            const std::lock_guard lock(hashing);
            while (offered() > parts_left && hash_one()) {
            }
            return;
        }
        const std::unique_lock lock(hashing, std::try_to_lock);
        if (lock.owns_lock() && offered() > parts_left)
            hash_one();
    }
    // One part for a writer that has nothing else to do; false when none was hashed.
    bool writer_share() {
        const std::unique_lock lock(hashing, std::try_to_lock);
        return lock.owns_lock() && hash_one();
    }
    // The writer, once it has taken the last part.
    Sha256Digest wait() {
        {
            const std::lock_guard lock(hashing);
            while (hash_one()) {
            }
        }
        while (!finished.load(std::memory_order_acquire))
            finished.wait(false, std::memory_order_acquire);
        return digest;
    }
    // Drops the parts not hashed when nothing will ask for the digest (the writer left the record,
    // or the reading stopped); they hold their chunks, which hold this.
    void abandon() {
        const std::lock_guard lock(parts_mutex);
        parts.clear();
    }
};

/// Records read together, with their digests and symbol sets once computed.
struct RecordFeed::Chunk {
    std::vector<SequenceRecord> records;
    std::size_t bytes = 0;
    std::optional<SequenceReadError> error;  // follows the records
    std::exception_ptr failure;              // follows the records
    bool last = false;                       // nothing follows
    // A long record: its first part is the last record here (`continues`), and each chunk after
    // it holds one more piece of it (`piece`), the last of them without `continues`. Their digest
    // is `long_record`'s; the writer takes the pieces' symbol sets itself.
    std::shared_ptr<LongRecord> long_record;
    bool continues = false;
    bool piece = false;
    std::vector<Sha256Digest> digests;
    std::vector<SymbolSet> symbols;
    // The digests and symbol sets, `slice_records` records a slice.
    SlicedTask facts;
    static constexpr std::size_t slice_records = 64;
    static_assert(chunk_records <= slice_records * SlicedTask::max_slices);

    // Makes a chunk the writer is done with ready to be filled again: its records become spares
    // whose memory the next records are read into, so that the two threads do not pass memory
    // back and forth through the allocator (and the process does not keep fetching fresh pages).
    // A spare holding a long sequence is let go, so that a reference does not stay in memory.
    void reuse(std::vector<SequenceRecord>& spares) {
        for (SequenceRecord& record : records) {
            if (record.sequence.capacity() <= spare_capacity)
                spares.push_back(std::move(record));
        }
        records.clear();
        bytes = 0;
        error.reset();
        failure = nullptr;
        last = false;
        long_record.reset();
        continues = false;
        piece = false;
    }
    static constexpr std::size_t spare_capacity = std::size_t{1} << 20;

    // Sets up the facts to be computed for the records now in the chunk; before anything else
    // sees it. A piece has none: its symbols are gathered by the writer, its digest is the
    // record's.
    void prepare_facts() {
        digests.resize(records.size());
        symbols.resize(records.size());
        facts.reset(
            piece ? 0
                  : static_cast<unsigned>((records.size() + slice_records - 1) / slice_records));
    }
    // `scanner` belongs to the calling thread, and learns from every chunk it scans.
    void compute_slice(unsigned slice, SymbolScanner& scanner) {
        const std::size_t begin = slice * slice_records;
        const std::size_t end = std::min(records.size(), begin + slice_records);
        // A record that continues is digested whole, with its pieces.
        const std::size_t whole = records.size() - (continues ? 1 : 0);
        const std::size_t hashed = std::min(end, whole);
        // Two at a time: a short read's digest is a few rounds of compression whose latency the
        // other's rounds fill.
        std::size_t k = begin;
        for (; k + 1 < hashed; k += 2) {
            const auto both = sha256_pair(records[k].sequence, records[k + 1].sequence);
            digests[k] = both[0];
            digests[k + 1] = both[1];
        }
        if (k < hashed)
            digests[k] = sha256(records[k].sequence);
        for (k = begin; k < end; ++k)
            symbols[k] = scanner.scan(records[k].sequence);
    }
    // The reading thread's share, right after it hands the chunk over: whatever slices the
    // writer has not claimed.
    void help(SymbolScanner& scanner) {
        facts.help([this, &scanner](unsigned slice) { compute_slice(slice, scanner); });
    }
    // The writer's: the slices left, then the wait for those the reading thread took.
    void settle(SymbolScanner& scanner) {
        facts.settle([this, &scanner](unsigned slice) { compute_slice(slice, scanner); });
    }
};

/// The chunks between the reading thread and the writer.
struct RecordFeed::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Chunk>> chunks;
    std::size_t bytes = 0;
    std::atomic<bool> stopping = false;
    // Chunks the writer is done with, for the reading thread to fill again. As many as can wait
    // in the queue: the writer drains a full queue faster than the reader refills it, and a chunk
    // let go then is one the reader allocates afresh, record by record, when the queue fills up
    // again (with 8, over half the chunks of a million reads were new). The spares hold at most
    // as much memory as a full queue.
    std::vector<std::shared_ptr<Chunk>> spent;
    static constexpr std::size_t spent_chunks = queue_bytes / chunk_bytes + 2;

    void give_back(std::shared_ptr<Chunk> chunk) {
        const std::lock_guard lock(mutex);
        if (spent.size() < spent_chunks)
            spent.push_back(std::move(chunk));
    }
    std::shared_ptr<Chunk> take_spent() {
        const std::lock_guard lock(mutex);
        if (spent.empty())
            return nullptr;
        std::shared_ptr<Chunk> chunk = std::move(spent.back());
        spent.pop_back();
        return chunk;
    }

    // Hands `chunk` over once it fits in the bound (at once when nothing waits, or when `force`).
    // False when the feed is stopping.
    bool push(std::shared_ptr<Chunk> chunk, bool force) {
        std::unique_lock lock(mutex);
        if (!force)
            changed.wait(lock, [&] {
                return stopping.load(std::memory_order_relaxed) || chunks.empty()
                       || bytes + chunk->bytes <= queue_bytes;
            });
        if (stopping.load(std::memory_order_relaxed))
            return false;
        bytes += chunk->bytes;
        chunks.push_back(std::move(chunk));
        lock.unlock();
        changed.notify_all();
        return true;
    }
    bool empty() {
        const std::lock_guard lock(mutex);
        return chunks.empty();
    }
    // The records read in pieces on the thread, whose parts not yet hashed are dropped when the
    // feed is released (a part holds its chunk, which holds the record).
    std::vector<std::weak_ptr<LongRecord>> long_records;
    void keep(const std::shared_ptr<LongRecord>& record) {
        const std::lock_guard lock(mutex);
        long_records.push_back(record);
    }
    std::shared_ptr<Chunk> pop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !chunks.empty(); });
        std::shared_ptr<Chunk> chunk = std::move(chunks.front());
        chunks.pop_front();
        bytes -= chunk->bytes;
        lock.unlock();
        changed.notify_all();
        return chunk;
    }
    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopping.store(true, std::memory_order_relaxed);
        }
        changed.notify_all();
    }
};

bool RecordFeed::LongRecord::hash_one() {
    Part part;
    {
        const std::lock_guard lock(parts_mutex);
        if (parts.empty())
            return false;
        part = std::move(parts.front());
        parts.pop_front();
    }
    stream.add(part.bytes);
    if (part.last)
        finish();
    // The last holder gives the chunk back for the reading thread to refill.
    if (queue != nullptr && part.chunk.use_count() == 1)
        queue->give_back(std::move(part.chunk));
    return true;
}

RecordFeed::RecordFeed(SequenceSource source, ReadingThread mode)
    : mode_(mode), source_(std::move(source)) {
    if (mode_ == ReadingThread::on)
        start_thread(nullptr);
}

RecordFeed::~RecordFeed() {
    if (thread_.joinable()) {
        queue_->stop();
        thread_.join();
    }
    if (queue_ != nullptr) {
        for (const std::weak_ptr<LongRecord>& kept : queue_->long_records)
            if (const std::shared_ptr<LongRecord> record = kept.lock())
                record->abandon();
    }
}

void RecordFeed::start_thread(std::shared_ptr<Chunk> help_first) {
    auto queue = std::make_unique<Queue>();
    // The record the caller is reading in pieces goes on with the thread's.
    LongRecord* const open_record = help_first != nullptr ? help_first->long_record.get() : nullptr;
    if (open_record != nullptr) {
        open_record->queue = queue.get();
        queue->keep(help_first->long_record);
    }
    try {
        // Only the thread reads the source from now on; it and `queue_` outlive it (joined in
        // the destructor).
        thread_ = std::thread(
            [waiting = queue.get(), source = &*source_, help = std::move(help_first)]() mutable {
                read(*waiting, *source, std::move(help));
            });
    } catch (const std::system_error&) {
        // No thread to be had (a process or user limit): read on here, as with `off`.
        if (open_record != nullptr)
            open_record->queue = nullptr;
        mode_ = ReadingThread::off;
        return;
    }
    queue_ = std::move(queue);
}

void RecordFeed::read(Queue& queue, SequenceSource& source, std::shared_ptr<Chunk> help_first) {
    std::shared_ptr<Chunk> chunk;
    std::vector<SequenceRecord> spares;
    SymbolScanner scanner;
    // The input's first record, or the one after the record the caller read before starting
    // the thread, which may be long if that one was.
    bool long_before =
        help_first == nullptr || help_first->records.back().sequence.size() > Chunk::spare_capacity;
    // The long record being read in pieces (the caller may have read its first part).
    std::shared_ptr<LongRecord> open_record =
        help_first != nullptr && help_first->continues ? help_first->long_record : nullptr;

    bool pushed = true;
    try {
        // The record the caller read last, whose facts it is about to need.
        if (help_first)
            help_first->help(scanner);
        help_first.reset();
        const auto take_spare = [&spares] {
            SequenceRecord spare;
            if (!spares.empty()) {
                spare = std::move(spares.back());
                spares.pop_back();
            }
            return spare;
        };
        for (;;) {
            chunk = queue.take_spent();
            if (chunk != nullptr)
                chunk->reuse(spares);
            else
                chunk = std::make_shared<Chunk>();
            pushed = false;
            if (open_record != nullptr) {
                // The next piece of a long record, a chunk of its own.
                if (queue.stopping.load(std::memory_order_relaxed))
                    return;
                SequenceRecord spare = take_spare();
                spare.sequence.reserve(piece_room);
                const SequenceStatus more = source.read_piece(spare.sequence, piece_bytes);
                if (!more) {
                    chunk->error = more.error();
                    chunk->last = true;
                } else {
                    chunk->piece = true;
                    chunk->continues = *more;
                    chunk->long_record = open_record;
                    chunk->bytes += record_bytes(spare);
                    chunk->records.push_back(std::move(spare));
                }
            }
            while (!chunk->last && !chunk->piece && chunk->records.size() < chunk_records
                   && chunk->bytes < chunk_bytes) {
                if (queue.stopping.load(std::memory_order_relaxed))
                    return;
                SequenceRecord spare = long_before ? roomy_spare() : take_spare();
                const SequenceStatus status = source.read_into(spare, piece_bytes);
                if (!status) {
                    chunk->error = status.error();
                    chunk->last = true;
                } else if (!*status) {
                    chunk->last = true;
                } else {
                    long_before = spare.sequence.size() > Chunk::spare_capacity;
                    chunk->bytes += record_bytes(spare);
                    chunk->records.push_back(std::move(spare));
                    if (source.record_continues()) {
                        // The rest follows in chunks of their own.
                        chunk->continues = true;
                        chunk->long_record = std::make_shared<LongRecord>();
                        chunk->long_record->queue = &queue;
                        queue.keep(chunk->long_record);
                        break;
                    }
                }
            }
            chunk->prepare_facts();
            // Offered before it is handed over, so that the writer finds every part once it has
            // taken the last.
            if (chunk->long_record != nullptr) {
                chunk->long_record->offer(chunk, chunk->records.back().sequence, !chunk->continues);
            }
            if (!queue.push(chunk, false))
                return;
            pushed = true;
            // Handed over first, so that a writer with nothing to do takes part of it.
            chunk->help(scanner);
            if (chunk->long_record != nullptr) {
                // The writer copies this part into the store meanwhile.
                chunk->long_record->reader_share();
                open_record = chunk->continues ? chunk->long_record : nullptr;
            }
            if (chunk->last)
                return;
        }
    } catch (...) {
        // Thrown by the writer where it reaches it, after the records read before it.
        if (pushed || chunk == nullptr)
            chunk = std::make_shared<Chunk>();
        chunk->failure = std::current_exception();
        chunk->last = true;
        static_cast<void>(queue.push(std::move(chunk), true));
    }
}

std::expected<bool, SequenceReadError> RecordFeed::advance() {
    if (ended_)
        return false;
    if (continues_) {
        if (auto skipped = skip_rest(); !skipped)
            return std::unexpected(std::move(skipped).error());
    }
    if (long_record_ != nullptr)
        long_record_->abandon();
    long_record_.reset();
    if (piece_chunk_ != nullptr && piece_chunk_.use_count() == 1)
        queue_->give_back(std::move(piece_chunk_));
    piece_chunk_.reset();
    if (!thread_.joinable()) {
        SequenceRecord record = read_here_ == 0 || long_before_ ? roomy_spare() : SequenceRecord{};
        const SequenceStatus status = source_->read_into(record, piece_bytes);
        if (!status || !*status) {
            ended_ = true;
            if (!status)
                return std::unexpected(status.error());
            return false;
        }
        // A chunk of one record, reused while nothing else sees it.
        if (current_ == nullptr || current_.use_count() != 1)
            current_ = std::make_shared<Chunk>();
        current_->records.resize(1);
        current_->records[0] = std::move(record);
        current_->continues = source_->record_continues();
        current_->long_record.reset();
        current_->prepare_facts();
        index_ = 0;
        read_here_ += record_bytes(current_->records[0]);
        long_before_ = current_->records[0].sequence.size() > Chunk::spare_capacity;
        if (current_->continues) {
            continues_ = true;
            piece_symbols_ = SymbolSet{};
            long_record_ = std::make_shared<LongRecord>();
            long_record_->add(current_->records[0].sequence);
            current_->long_record = long_record_;
        }
        // A long record shows the input large at once: its pieces are read on the thread.
        if (mode_ == ReadingThread::automatic
            && (read_here_ >= thread_after_bytes || current_->continues) && two_processors())
            start_thread(current_);
        return true;
    }
    ++index_;
    while (current_ == nullptr || index_ >= current_->records.size()) {
        if (current_ != nullptr && current_->last) {
            ended_ = true;
            if (current_->failure)
                std::rethrow_exception(current_->failure);
            if (current_->error)
                return std::unexpected(std::move(*current_->error));
            return false;
        }
        // Handed back only when nothing else holds it (the reading thread may still).
        if (current_ != nullptr && current_.use_count() == 1)
            queue_->give_back(std::move(current_));
        current_ = queue_->pop();
        index_ = 0;
    }
    if (current_->continues && index_ + 1 == current_->records.size()) {
        continues_ = true;
        piece_symbols_ = SymbolSet{};
        long_record_ = current_->long_record;
    }
    return true;
}

std::expected<std::string_view, SequenceReadError> RecordFeed::next_piece() {
    invariant(continues_, "piece asked of a record that has no more");
    std::string_view piece;
    if (!thread_.joinable()) {
        const SequenceStatus more = source_->read_piece(piece_, piece_bytes);
        if (!more) {
            continues_ = false;
            ended_ = true;
            return std::unexpected(more.error());
        }
        continues_ = *more;
        long_record_->add(piece_);
        if (!continues_)
            long_record_->finish();
        read_here_ += piece_.size();
        piece = piece_;
    } else {
        if (piece_chunk_ != nullptr && piece_chunk_.use_count() == 1)
            queue_->give_back(std::move(piece_chunk_));
        piece_chunk_.reset();
        // Parts of the digest while the next piece is not there yet.
        while (queue_->empty() && long_record_->writer_share()) {
        }
        piece_chunk_ = queue_->pop();
        const Chunk& chunk = *piece_chunk_;
        if (chunk.failure || chunk.error) {
            continues_ = false;
            ended_ = true;
            if (chunk.failure)
                std::rethrow_exception(chunk.failure);
            return std::unexpected(*chunk.error);
        }
        invariant(chunk.piece && chunk.records.size() == 1,
                  "piece expected from the reading thread");
        continues_ = chunk.continues;
        piece = chunk.records[0].sequence;
    }
    piece_symbols_ = piece_symbols_ | scan_symbols(piece);
    return piece;
}

std::expected<void, SequenceReadError> RecordFeed::skip_rest() {
    while (continues_) {
        if (auto piece = next_piece(); !piece)
            return std::unexpected(std::move(piece).error());
    }
    return {};
}

const SequenceRecord& RecordFeed::record() const {
    return current_->records[index_];
}

Sha256Digest RecordFeed::digest() {
    if (long_record_ != nullptr) {
        invariant(!continues_, "digest asked of a record before its last piece");
        return long_record_->wait();
    }
    Chunk& chunk = *current_;
    chunk.settle(scanner_);
    return chunk.digests[index_];
}

SymbolSet RecordFeed::symbols() {
    Chunk& chunk = *current_;
    chunk.settle(scanner_);
    if (long_record_ != nullptr) {
        invariant(!continues_, "symbols asked of a record before its last piece");
        return chunk.symbols[index_] | piece_symbols_;
    }
    return chunk.symbols[index_];
}

}  // namespace rux_dp
