/*
 * Builds a SAM file whose header must list every target before any alignment line, although the
 * targets arrive one record at a time. Each push stores the target's id and length in a private
 * LMDB table, checking that a repeated id has the same length, and buffers the record's SAM line
 * into an unlinked body file. finish then sends the "@HD" line, one "@SQ" line per stored target
 * in key order, and finally the body, copied back from its start to a sink. State owns the
 * directory, the LMDB environment, the body descriptor and the write buffer, and its destructor
 * releases all of them whichever path ends the spool. create must succeed before push, and finish
 * consumes the spool, so a later push or finish fails the invariant.
 */
#include "rux_dp/record_io/sam_spool.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/base/removal_list.hpp"
#include "rux_dp/oracle/sam.hpp"
#include "rux_dp/sequence_store/map_growth.hpp"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace rux_dp {

namespace {

// The only named table in the environment, since create limits the environment to a single named
// database. push creates it on first use and finish opens it read-only.
constexpr const char* table_name = "sam_references";
// finish sends this line first. Body lines keep the order they were pushed in, so the header
// declares no sort order.
constexpr std::string_view header_line = "@HD\tVN:1.6\tSO:unknown\n";
// Body writes, body copies and batches of "@SQ" lines all move this much at a time, so memory
// stays bounded however many records arrive.
constexpr std::size_t chunk_size = 64 * 1024;

// Gives the text of an errno value, for messages about file calls.
std::string os_error(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Gives the text of an LMDB return code.
std::string store_error(int code) {
    return mdb_strerror(code);
}

// Writes all of `bytes` to `fd`, resuming after partial writes and signals.
Result<void> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal that arrives before any byte is written is retried rather than reported.
            if (errno == EINTR)
                continue;
            return std::unexpected(os_error(errno));
        }
        // After a short write, the unwritten rest of the view is left for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// MDB_val holds a non-const pointer, hence the cast. The values built here are passed only as
// lookup and insert keys.
MDB_val val_of(std::string_view bytes) {
    return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}

// Aborts a transaction unless it was committed (a commit frees it, even when it fails).
class Transaction {
public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (txn_ != nullptr)
            mdb_txn_abort(txn_);
    }
    MDB_txn** out() { return &txn_; }
    MDB_txn* get() const { return txn_; }
    // The handle is cleared before mdb_txn_commit runs, so the destructor never aborts a
    // transaction that the commit has already freed, whether the commit succeeded or failed.
    int commit() { return mdb_txn_commit(std::exchange(txn_, nullptr)); }

private:
    MDB_txn* txn_ = nullptr;
};

// Closes its cursor on scope exit. In finish it lives in an inner block, so it closes before the
// read transaction that owns it is aborted.
class Cursor {
public:
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() {
        if (cursor_ != nullptr)
            mdb_cursor_close(cursor_);
    }
    MDB_cursor** out() { return &cursor_; }
    MDB_cursor* get() const { return cursor_; }

private:
    MDB_cursor* cursor_ = nullptr;
};

}  // namespace

// Everything the spool owns. SamSpool holds it through a pointer, so a move transfers it whole,
// and finish can take it out and leave state_ null.
struct SamSpool::State {
    std::filesystem::path directory;  // empty until created
    RemovalList::Entry listed;        // the directory, for a run ended by a signal
    MDB_env* env = nullptr;
    // Holds -1 until create opens the body file. The destructor closes the descriptor only when it
    // is 0 or more.
    int body = -1;
    std::string buffer;  // body bytes not yet in the file

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Closes the environment and the descriptor before removing the directory, so a spool
    // abandoned at any step after mkdtemp leaves no directory behind. Removal errors are ignored.
    ~State() {
        if (env != nullptr)
            mdb_env_close(env);
        if (body >= 0)
            ::close(body);
        if (!directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }

    // Writes out and empties the buffer. The buffer is cleared even when the write fails.
    Result<void> flush_body() {
        if (buffer.empty())
            return {};
        auto written = write_fd(body, buffer);
        buffer.clear();
        return written;
    }

    // Keeps file order equal to push order. A line that would overflow the buffer flushes the
    // buffer first, and a line of chunk_size bytes or more is then written directly, which happens
    // only when the buffer is empty. For example, with 60000 bytes buffered, a 10000-byte line
    // flushes the 60000 (since 70000 > 65536) and is then buffered. A 70000-byte line flushes the
    // buffer and goes straight to the file. The buffer never exceeds chunk_size.
    Result<void> append_body(std::string_view line) {
        if (buffer.size() + line.size() > chunk_size) {
            if (auto flushed = flush_body(); !flushed)
                return flushed;
        }
        if (line.size() >= chunk_size)
            return write_fd(body, line);
        buffer.append(line);
        return {};
    }
};

SamSpool::SamSpool(std::unique_ptr<State> state) : state_(std::move(state)) {}
SamSpool::SamSpool(SamSpool&& other) noexcept = default;
SamSpool& SamSpool::operator=(SamSpool&& other) noexcept = default;
// These are defined here, where State is complete, because unique_ptr<State> needs the full type
// to delete it.
SamSpool::~SamSpool() = default;

Result<SamSpool> SamSpool::create(const std::optional<std::filesystem::path>& temp_dir) {
    std::filesystem::path parent;
    // An explicit directory is used as given. Otherwise the system temporary directory is used,
    // and looking it up can fail.
    if (temp_dir) {
        parent = *temp_dir;
    } else {
        std::error_code ec;
        parent = std::filesystem::temp_directory_path(ec);
        if (ec)
            return std::unexpected("failed to create SAM spool: " + ec.message());
    }
    // mkdtemp replaces the trailing XXXXXX in this buffer in place, so pattern then holds the name
    // of the directory it created.
    std::string pattern = (parent / "rux-align-sam-XXXXXX").string();
    // From here on the state's destructor removes the directory if anything fails.
    auto state = std::make_unique<State>();
    {
        const RemovalList::Deferral deferral;
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected("failed to create SAM spool: " + os_error(errno));
        // The directory is recorded only after mkdtemp succeeds, so the destructor never removes a
        // path that this call did not create.
        state->directory = pattern;
        state->listed = RemovalList::Entry(state->directory);
    }

    const std::string references = (state->directory / "references.mdb").string();
    const std::string body = (state->directory / "body.sam").string();
    // Both files lose their names as soon as they are open (see below); until then they are
    // listed, so that a signal in between leaves nothing either.
    const RemovalList::Entry listed_references(references);
    const RemovalList::Entry listed_body(body);
    const auto unlink_files = [&] {
        ::unlink(references.c_str());
        ::unlink(body.c_str());
    };
    // On failure env is reset to null, so the destructor does not close a handle that was never
    // created.
    int rc = mdb_env_create(&state->env);
    if (rc != 0) {
        state->env = nullptr;
        return std::unexpected("failed to create SAM reference spool: " + store_error(rc));
    }
    // The spool uses only one named table, and the map starts at initial_map_size. push calls
    // reserve_map before each write.
    rc = mdb_env_set_maxdbs(state->env, 1);
    if (rc == 0)
        rc = mdb_env_set_mapsize(state->env, initial_map_size);
    // The file is private to this process, read back by it alone and deleted at the end, so it
    // needs no lock file, no syncing and no crash safety.
    if (rc == 0)
        rc = mdb_env_open(state->env, references.c_str(),
                          MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOSYNC | MDB_NOMETASYNC, 0600);
    // If any of these three calls fails, the file names are removed. An env that was created is
    // closed by the destructor.
    if (rc != 0) {
        unlink_files();
        return std::unexpected("failed to create SAM reference spool: " + store_error(rc));
    }

    state->body = ::open(body.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // errno is saved before unlink_files runs, because its calls can overwrite errno.
    const int open_error = errno;
    // The spool lives on in the open descriptors: even a killed run leaves no data behind.
    unlink_files();
    if (state->body < 0)
        return std::unexpected("failed to create SAM body spool: " + os_error(open_error));
    // Reserves a full chunk, which is the most the buffer ever holds, so appends do not
    // reallocate.
    state->buffer.reserve(chunk_size);
    return SamSpool(std::move(state));
}

// The table update commits before the line is rendered. A rendering or body-write failure
// therefore still leaves the target stored, while a length conflict returns before anything is
// written to the body.
Result<void> SamSpool::push(const AlignmentRecord& record, std::string_view query) {
    invariant(state_ != nullptr, "SAM spool used after finish");
    const SequenceIdentity& target = record.pair.target;

    // Runs before the write transaction begins. The size asked for is one entry's footprint, for
    // the id with an 8-byte length, plus transaction_overhead. A failure stops push with nothing
    // written.
    if (auto reserved = reserve_map(
            state_->env, entry_footprint(state_->env, target.id.size(), 8) + transaction_overhead,
            "SAM reference spool");
        !reserved)
        return std::unexpected(std::move(reserved).error());
    // Any return before the commit below aborts this transaction through the wrapper, so a failed
    // push stores nothing from it.
    Transaction txn;
    int rc = mdb_txn_begin(state_->env, nullptr, 0, txn.out());
    if (rc != 0)
        return std::unexpected("failed to begin SAM reference write: " + store_error(rc));
    MDB_dbi table = 0;
    // With MDB_CREATE, the first push creates the table and later pushes open the existing one.
    rc = mdb_dbi_open(txn.get(), table_name, MDB_CREATE, &table);
    if (rc != 0)
        return std::unexpected("failed to open SAM reference spool: " + store_error(rc));

    MDB_val key = val_of(target.id);
    MDB_val value{};
    rc = mdb_get(txn.get(), table, &key, &value);
    // A first sighting stores the length as 8 native-order bytes. MDB_NOOVERWRITE cannot trip,
    // because the lookup in the same transaction found no entry.
    if (rc == MDB_NOTFOUND) {
        std::uint64_t length = target.length;
        MDB_val stored{sizeof length, &length};
        rc = mdb_put(txn.get(), table, &key, &stored, MDB_NOOVERWRITE);
        if (rc != 0)
            return std::unexpected("failed to update SAM reference spool: "
                                   + store_error_text(state_->env, rc));
    } else if (rc != 0) {
        return std::unexpected("failed to read SAM reference spool: " + store_error(rc));
    } else {
        // A repeated target is checked against its stored length, which memcpy copies out without
        // assuming the stored bytes are aligned. For example, a target first pushed with length
        // 500 and later with 501 fails here, and the second record's line is not written.
        std::uint64_t length = 0;
        if (value.mv_size != sizeof length)
            return std::unexpected("failed to read SAM reference spool: stored length of '"
                                   + target.id + "' has " + std::to_string(value.mv_size)
                                   + " bytes");
        std::memcpy(&length, value.mv_data, sizeof length);
        if (length != target.length)
            return std::unexpected("target '" + target.id
                                   + "' has inconsistent lengths in SAM records");
    }
    rc = txn.commit();
    if (rc != 0)
        return std::unexpected("failed to commit SAM reference spool: "
                               + store_error_text(state_->env, rc));

    auto line = record_to_sam(record, query);
    if (!line)
        return std::unexpected(std::move(line).error());
    if (auto appended = state_->append_body(*line); !appended)
        return std::unexpected("failed to write SAM body spool: " + appended.error());
    return {};
}

// The steps run in a fixed order. Buffered body bytes reach the file first, so the later copy sees
// them. Then the header, the "@SQ" lines and the body go to the sink in that order. The first sink
// failure stops the output.
Result<void> SamSpool::finish(const SamSink& sink) && {
    invariant(state_ != nullptr, "SAM spool used after finish");
    // Released on every return: the spool is consumed whatever the outcome.
    const std::unique_ptr<State> state = std::move(state_);

    if (auto flushed = state->flush_body(); !flushed)
        return std::unexpected("failed to write SAM body spool: " + flushed.error());
    if (auto written = sink(header_line); !written)
        return std::unexpected("failed to write SAM header: " + written.error());

    {
        Transaction txn;
        // This read-only transaction lives inside the block, which ends before the body copy
        // starts.
        int rc = mdb_txn_begin(state->env, nullptr, MDB_RDONLY, txn.out());
        if (rc != 0)
            return std::unexpected("failed to read SAM references: " + store_error(rc));
        MDB_dbi table = 0;
        rc = mdb_dbi_open(txn.get(), table_name, 0, &table);
        // The table is created by the first push; without it there are no targets, and a SAM
        // file of the header line alone is still a valid (empty) result.
        const bool empty = rc == MDB_NOTFOUND;
        if (rc != 0 && !empty)
            return std::unexpected("failed to open SAM references: " + store_error(rc));

        if (!empty) {
            Cursor cursor;
            rc = mdb_cursor_open(txn.get(), table, cursor.out());
            if (rc != 0)
                return std::unexpected("failed to iterate SAM references: " + store_error(rc));
            // Lines are batched and sent once a batch reaches chunk_size, so a batch can exceed it
            // by one line. For example, target t1 with length 500 adds "@SQ\tSN:t1\tLN:500" and a
            // newline.
            std::string lines;
            lines.reserve(chunk_size);
            MDB_val key{};
            MDB_val value{};
            // LMDB's default key order is byte-wise (memcmp, shorter prefix first).
            while ((rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT)) == 0) {
                std::uint64_t length = 0;
                if (value.mv_size != sizeof length)
                    return std::unexpected("failed to read SAM reference: stored length has "
                                           + std::to_string(value.mv_size) + " bytes");
                std::memcpy(&length, value.mv_data, sizeof length);
                lines.append("@SQ\tSN:");
                // The key is the target id exactly as pushed, written without escaping.
                lines.append(static_cast<const char*>(key.mv_data), key.mv_size);
                lines.append("\tLN:");
                lines.append(std::to_string(length));
                lines.push_back('\n');
                if (lines.size() >= chunk_size) {
                    if (auto written = sink(lines); !written)
                        return std::unexpected("failed to write SAM reference: " + written.error());
                    lines.clear();
                }
            }
            // MDB_NOTFOUND is the normal end of iteration. Any other code is a read error.
            if (rc != MDB_NOTFOUND)
                return std::unexpected("failed to read SAM reference: " + store_error(rc));
            // Sends the last, partial batch.
            if (!lines.empty()) {
                if (auto written = sink(lines); !written)
                    return std::unexpected("failed to write SAM reference: " + written.error());
            }
        }
    }

    // After the writes the descriptor sits at the end of the file, so it is rewound before the
    // copy.
    if (::lseek(state->body, 0, SEEK_SET) < 0)
        return std::unexpected("failed to rewind SAM body spool: " + os_error(errno));
    std::vector<char> chunk(chunk_size);
    for (;;) {
        // Each read of up to chunk_size bytes goes to the sink as it arrives. EINTR retries the
        // read, and a zero-byte read ends the copy.
        const ssize_t got = ::read(state->body, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected("failed to copy SAM body: " + os_error(errno));
        }
        if (got == 0)
            break;
        if (auto written = sink(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            !written)
            return std::unexpected("failed to copy SAM body: " + written.error());
    }
    return {};
}

}  // namespace rux_dp
