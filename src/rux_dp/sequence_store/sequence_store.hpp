#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"
#include "rux_dp/sequence_store/record_feed.hpp"
#include "rux_dp/sequence_store/sequence_file.hpp"
#include "rux_dp/sequence_store/temporary_directory.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct MDB_env;

namespace rux_dp {

/// Which table of the store: the queries or the targets.
enum class SequenceSide { query, target };

/// Query and target sequences by id in a temporary on-disk store ("rux-align-sequences-XXXXXX"),
/// so memory use does not grow with the inputs: the sequences' bytes in a file appended to in
/// arrival order, and an index (LMDB) from each id to where its sequence lies and what was
/// computed once for it. The store's files are unlinked once open, so it lives in open
/// descriptors and nothing outlasts the process. Filled from one thread, then read;
/// move-only. Releasing it closes the store and removes its directory.
class SequenceStore {
public:
    /// Records per write transaction.
    static constexpr std::size_t batch_size = 4096;

    /// Creates the store inside `temp_dir`, or the system's temporary directory when not given.
    [[nodiscard]] static Result<SequenceStore> create(
        const std::optional<std::filesystem::path>& temp_dir);

    SequenceStore(SequenceStore&& other) noexcept;
    SequenceStore& operator=(SequenceStore&& other) noexcept;
    SequenceStore(const SequenceStore&) = delete;
    SequenceStore& operator=(const SequenceStore&) = delete;
    ~SequenceStore();

    /// Stores every record of `source` in the side's table and returns how many. Stops at the
    /// first source error ("{message} (line {line})") or an id already in the table
    /// ("duplicate {query|target} id '{id}'"); batches committed before then stay. The source is
    /// read on a second thread as `reading` says (see `RecordFeed`); the store and its errors are
    /// the same either way.
    [[nodiscard]] Result<std::uint64_t> ingest(SequenceSide side, SequenceSource source,
                                               ReadingThread reading = ReadingThread::automatic);
    /// A copy of the sequence stored under `id`, nullopt if there is none.
    [[nodiscard]] Result<std::optional<std::string>> get(SequenceSide side,
                                                         std::string_view id) const;
    /// The sequence stored under `id` without a copy, with the digest and symbol set computed
    /// when it was stored; nullopt if there is none. The bytes stay valid while any copy of the
    /// result lives, from any thread, even after the store is released: they belong to one read
    /// snapshot of the store, opened at the first call after the last `ingest`. Not to be called
    /// concurrently with itself or `ingest`.
    [[nodiscard]] Result<std::optional<SourceSequence>> borrow(SequenceSide side,
                                                               std::string_view id) const;

    /// The bytes the store has written to its files so far: sequences and index.
    [[nodiscard]] std::uint64_t stored_bytes() const;

    const std::filesystem::path& directory() const { return directory_.path(); }

private:
    struct EnvClose {
        void operator()(MDB_env* env) const;
    };
    struct Snapshot;
    SequenceStore(TemporaryDirectory directory, std::unique_ptr<MDB_env, EnvClose> env,
                  SequenceFile file);

    // Declared first so that it is destroyed last, after the environment is closed (unless a
    // borrowed sequence still holds it open; an unlinked file stays readable while mapped).
    TemporaryDirectory directory_;
    std::shared_ptr<MDB_env> env_;
    SequenceFile file_;
    std::size_t max_key_size_ = 0;
    std::size_t page_size_ = 4096;
    mutable std::shared_ptr<const Snapshot> snapshot_;
    mutable std::uint64_t borrows_ = 0;
    // The greatest key stored in each table (queries, targets): a larger one is appended.
    std::string last_keys_[2];
    std::string short_key_;  // kept to reuse its buffer
};

}  // namespace rux_dp
