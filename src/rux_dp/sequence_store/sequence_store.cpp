#include "rux_dp/sequence_store/sequence_store.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_store/map_growth.hpp"
#include "rux_dp/sequence_store/record_feed.hpp"

#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace rux_dp {

namespace {

constexpr std::string_view directory_prefix = "rux-align-sequences-";
constexpr const char* store_file_name = "sequences.mdb";
constexpr const char* sequence_file_name = "sequences.bytes";
constexpr std::string_view store_name = "temporary sequence store";
// Room made in the map before each write transaction; a batch ends early when its records
// would need more, and a single larger record gets a transaction of its own.
constexpr std::size_t batch_room = std::size_t{32} << 20;

// Each side has a table from id to where its sequence lies in the sequence file. The bytes stay
// out of LMDB's pages: copying them into pages and writing those out at each commit cost the
// build several times the reading of its input.
struct SideNames {
    const char* index;
    const char* kind;
};

constexpr SideNames side_names(SequenceSide side) {
    switch (side) {
        case SequenceSide::query:
            return {"queries", "query"};
        case SequenceSide::target:
            return {"targets", "target"};
    }
    return {"queries", "query"};
}

std::string lmdb_text(int rc) {
    return mdb_strerror(rc);
}

// Pages of the store's map stay resident in this process once touched, although the kernel could
// read them back from its cache at any time. A run touches most of the store once (every read,
// and the whole reference over many records), so the process lets go of them every so often:
// after each ingest batch and every `borrows_per_release` lookups. Borrowed bytes stay valid; the
// next access faults them back in.
constexpr std::uint64_t borrows_per_release = 512;

void release_mapped_pages(const std::filesystem::path& file) {
    // LMDB does not tell where it mapped the file, so look it up among this process's mappings.
    std::ifstream maps("/proc/self/maps");
    // The file is unlinked once open, so the kernel lists it with a " (deleted)" suffix.
    const std::string name = file.string();
    std::string line;
    while (std::getline(maps, line)) {
        if (line.ends_with(" (deleted)"))
            line.resize(line.size() - 10);
        if (!line.ends_with(name) || line.size() <= name.size()
            || line[line.size() - name.size() - 1] != ' ')
            continue;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        const char* text = line.c_str();
        char* rest = nullptr;
        start = std::strtoull(text, &rest, 16);
        if (rest == nullptr || *rest != '-')
            return;
        end = std::strtoull(rest + 1, nullptr, 16);
        if (end <= start)
            return;
        // Only a hint: a failure leaves the pages resident, nothing else.
        static_cast<void>(madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED));
        return;
    }
}

/// Aborts the transaction unless it was committed.
class Transaction {
public:
    explicit Transaction(MDB_txn* txn) : txn_(txn) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (txn_ != nullptr)
            mdb_txn_abort(txn_);
    }
    MDB_txn* get() const { return txn_; }
    int commit() {
        // mdb_txn_commit frees the transaction even when it fails.
        MDB_txn* txn = txn_;
        txn_ = nullptr;
        return mdb_txn_commit(txn);
    }

private:
    MDB_txn* txn_;
};

// In the sequence file, each sequence's bytes are followed by a trailer: their length, then what
// is computed once per sequence when it is stored, so that records naming it later cost nothing
// for it: the SHA-256 digest (its 32 bytes; the text is made when a sequence is borrowed) and the
// set of byte values the sequence holds (the 32 bytes of a `SymbolSet`). The trailer comes after
// the bytes so that they can be written while the digest is still being computed. An index value
// starts with the trailer's offset, which keeps the index as small as it can be (ids arrive in
// any order, so its pages split). The store lives for one run on one machine, so numbers keep
// their native byte order.
constexpr std::size_t length_size = sizeof(std::uint64_t);
constexpr std::size_t digest_size = 32;
constexpr std::size_t symbols_size = 32;
constexpr std::size_t trailer_size = length_size + digest_size + symbols_size;
constexpr std::size_t entry_size = sizeof(std::uint64_t);

// LMDB keys hold at most `max_key` bytes (511 by default), but ids have no length limit. An index
// key is a tag byte and then: 's' and the id itself when it fits; 'l', the id's first bytes and
// an 8-byte hash (plus a probe count on collisions), with the full id stored after the entry in
// the index value so that ids sharing a key are told apart.
constexpr std::size_t hash_size = 8;
constexpr std::size_t id_length_size = 8;

bool fits_key(std::string_view id, std::size_t max_key) {
    return id.size() + 1 <= max_key;
}

// The key size for an id of `id_size` bytes (see above).
std::size_t fits_key_size(std::size_t id_size, std::size_t max_key) {
    return id_size + 1 <= max_key ? id_size + 1 : max_key;
}

std::size_t record_footprint(std::size_t page_size, const SequenceRecord& record,
                             std::size_t max_key) {
    const std::size_t key = fits_key_size(record.id.size(), max_key);
    const std::size_t header = key == record.id.size() + 1 ? 0 : id_length_size + record.id.size();
    return entry_footprint(page_size, key, entry_size + header);
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string long_key(std::string_view id, std::size_t max_key, std::uint64_t probe) {
    std::string key = "l";
    key.append(id.substr(0, max_key - 1 - hash_size));
    const std::uint64_t hash = fnv1a(id) + probe;
    for (std::size_t i = 0; i < hash_size; ++i)
        key.push_back(static_cast<char>((hash >> (8 * (hash_size - 1 - i))) & 0xff));
    return key;
}

// The tables order their keys by length, then bytes. Numbered ids ("read1", ..., "read1000000")
// then arrive in key order whatever their digit count, so each goes at the end of its table
// (MDB_APPEND), filling pages instead of splitting them. Nothing walks a table in key order, and
// the store lives for one run, so the order is set on every open of a table.
// `memcmp` of two keys of one size, inline: a key is an id of a few bytes, and a build compares
// each one twice (to choose an append, and in LMDB's check of it), which through the library call
// cost about as much as the put's own work.
int same_size_order(const char* a, const char* b, std::size_t size) {
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = std::byteswap(x);
                y = std::byteswap(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; k < size; ++k) {
        const auto x = static_cast<unsigned char>(a[k]);
        const auto y = static_cast<unsigned char>(b[k]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int key_order(const MDB_val* a, const MDB_val* b) {
    if (a->mv_size != b->mv_size)
        return a->mv_size < b->mv_size ? -1 : 1;
    return same_size_order(static_cast<const char*>(a->mv_data),
                           static_cast<const char*>(b->mv_data), a->mv_size);
}

bool key_after(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size()
                                : same_size_order(a.data(), b.data(), a.size()) > 0;
}

// Opens a side's table (see `key_order`).
int open_table(MDB_txn* txn, const char* name, unsigned flags, MDB_dbi* table) {
    const int rc = mdb_dbi_open(txn, name, flags, table);
    return rc == 0 ? mdb_set_compare(txn, *table, key_order) : rc;
}

MDB_val as_val(std::string_view bytes) {
    return MDB_val{.mv_size = bytes.size(), .mv_data = const_cast<char*>(bytes.data())};
}

void put_id_length(char* out, std::uint64_t length) {
    for (std::size_t i = 0; i < id_length_size; ++i)
        out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

std::uint64_t get_id_length(const char* in) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < id_length_size; ++i)
        length |= std::uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
    return length;
}

/// Where an id is, or would go, in a table.
struct Lookup {
    int rc;                     // 0 found, MDB_NOTFOUND absent, else an LMDB error
    std::string key;            // the key holding the id, or the free key for it
    std::uint64_t trailer = 0;  // where the sequence's trailer lies in the file, when found
};

// Fills in a found `lookup` from its index value.
void read_entry(const MDB_val& index_value, Lookup& lookup) {
    invariant(index_value.mv_size >= entry_size, "sequence-store index entry without its sequence");
    std::memcpy(&lookup.trailer, index_value.mv_data, entry_size);
}

/// A stored sequence: where its bytes lie and what its trailer says.
struct Stored {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string digest;  // text
    SymbolSet symbols;
};

Stored read_trailer(std::string_view trailer, std::uint64_t trailer_offset) {
    invariant(trailer.size() == trailer_size, "sequence-store trailer cut short");
    Stored stored;
    std::memcpy(&stored.length, trailer.data(), length_size);
    invariant(stored.length <= trailer_offset, "sequence-store trailer past its sequence");
    stored.offset = trailer_offset - stored.length;
    Sha256Digest digest;
    std::memcpy(digest.data(), trailer.data() + length_size, digest_size);
    stored.digest = sha256_text(digest);
    std::memcpy(stored.symbols.words.data(), trailer.data() + length_size + digest_size,
                symbols_size);
    return stored;
}

Lookup find(MDB_txn* txn, MDB_dbi table, std::string_view id, std::size_t max_key) {
    if (fits_key(id, max_key)) {
        // Built by appending: GCC 12 at -O3 flags `"s" + std::string(id)` with a false -Wrestrict.
        std::string short_key;
        short_key.reserve(id.size() + 1);
        short_key.push_back('s');
        short_key.append(id);
        Lookup lookup{.rc = 0, .key = std::move(short_key)};
        MDB_val key = as_val(lookup.key);
        MDB_val value;
        lookup.rc = mdb_get(txn, table, &key, &value);
        if (lookup.rc == 0)
            read_entry(value, lookup);
        return lookup;
    }
    for (std::uint64_t probe = 0;; ++probe) {
        Lookup lookup{.rc = 0, .key = long_key(id, max_key, probe)};
        MDB_val key = as_val(lookup.key);
        MDB_val value;
        lookup.rc = mdb_get(txn, table, &key, &value);
        if (lookup.rc != 0)
            return lookup;
        invariant(value.mv_size >= entry_size, "sequence-store index entry without its sequence");
        const auto* data = static_cast<const char*>(value.mv_data) + entry_size;
        const std::size_t size = value.mv_size - entry_size;
        if (size >= id_length_size && get_id_length(data) == id.size()
            && size - id_length_size >= id.size()
            && std::memcmp(data + id_length_size, id.data(), id.size()) == 0) {
            read_entry(value, lookup);
            return lookup;
        }
    }
}

// Returned by `insert` when the source failed within a record read in pieces (`read_failure`).
constexpr int read_failed = -1;

// Stores `record` in the index under `key`, a key known to be free unless `flags` holds
// MDB_NOOVERWRITE (then MDB_KEYEXIST says it was taken), and appends its sequence to `file`. The
// cursor, kept over a batch, spares each put the descent from the root: an append finds the last
// page at once, and an id landing on the page of the one before it is searched within that page.
int insert(MDB_cursor* cursor, std::string_view key_bytes, RecordFeed& feed, SequenceFile& file,
           std::size_t max_key, unsigned flags, std::optional<SequenceReadError>& read_failure) {
    const SequenceRecord& record = feed.record();
    MDB_val key = as_val(key_bytes);
    const std::size_t header = fits_key(record.id, max_key) ? 0 : id_length_size + record.id.size();
    MDB_val value{.mv_size = entry_size + header, .mv_data = nullptr};
    const int rc = mdb_cursor_put(cursor, &key, &value, MDB_RESERVE | flags);
    if (rc != 0)
        return rc;
    auto* out = static_cast<char*>(value.mv_data);
    if (header != 0) {
        put_id_length(out + entry_size, record.id.size());
        std::memcpy(out + entry_size + id_length_size, record.id.data(), record.id.size());
    }
    // The bytes first: a reading thread may be computing the digest meanwhile. A long record's
    // pieces follow its first part, each written as it arrives.
    file.append(record.sequence);
    std::uint64_t length = record.sequence.size();
    while (feed.continues()) {
        auto piece = feed.next_piece();
        if (!piece) {
            read_failure = std::move(piece).error();
            return read_failed;
        }
        file.append(*piece);
        length += piece->size();
    }
    std::array<char, trailer_size> trailer;
    std::memcpy(trailer.data(), &length, length_size);
    const SymbolSet symbols = feed.symbols();
    const Sha256Digest digest = feed.digest();
    std::memcpy(trailer.data() + length_size, digest.data(), digest_size);
    std::memcpy(trailer.data() + length_size + digest_size, symbols.words.data(), symbols_size);
    const std::uint64_t trailer_offset = file.append({trailer.data(), trailer.size()});
    std::memcpy(out, &trailer_offset, entry_size);
    return 0;
}

}  // namespace

void SequenceStore::EnvClose::operator()(MDB_env* env) const {
    mdb_env_close(env);
}

/// One read transaction kept open for borrowed sequences, with both tables opened in it, and a
/// mapping of the sequence file as it was then. It keeps the environment open; a read-only
/// transaction may end on any thread (MDB_NOTLS).
struct SequenceStore::Snapshot {
    std::shared_ptr<MDB_env> env;
    MDB_txn* txn = nullptr;
    std::optional<MDB_dbi> tables[2];
    std::shared_ptr<const SequenceMapping> sequences;

    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (txn != nullptr)
            mdb_txn_abort(txn);
    }
};

SequenceStore::SequenceStore(TemporaryDirectory directory, std::unique_ptr<MDB_env, EnvClose> env,
                             SequenceFile file)
    : directory_(std::move(directory)), env_(std::move(env)), file_(std::move(file)) {
    max_key_size_ = static_cast<std::size_t>(mdb_env_get_maxkeysize(env_.get()));
    page_size_ = store_page_size(env_.get());
}

SequenceStore::SequenceStore(SequenceStore&& other) noexcept
    : directory_(std::move(other.directory_)),
      env_(std::move(other.env_)),
      file_(std::move(other.file_)),
      max_key_size_(other.max_key_size_),
      page_size_(other.page_size_),
      snapshot_(std::move(other.snapshot_)),
      borrows_(other.borrows_),
      last_keys_{std::move(other.last_keys_[0]), std::move(other.last_keys_[1])} {}

SequenceStore& SequenceStore::operator=(SequenceStore&& other) noexcept {
    if (this != &other) {
        // Close the environment before its directory goes.
        snapshot_.reset();
        env_.reset();
        directory_ = std::move(other.directory_);
        env_ = std::move(other.env_);
        file_ = std::move(other.file_);
        max_key_size_ = other.max_key_size_;
        page_size_ = other.page_size_;
        snapshot_ = std::move(other.snapshot_);
        borrows_ = other.borrows_;
        last_keys_[0] = std::move(other.last_keys_[0]);
        last_keys_[1] = std::move(other.last_keys_[1]);
    }
    return *this;
}

SequenceStore::~SequenceStore() {
    snapshot_.reset();
    env_.reset();
}

Result<SequenceStore> SequenceStore::create(const std::optional<std::filesystem::path>& temp_dir) {
    std::filesystem::path parent;
    if (temp_dir) {
        parent = *temp_dir;
    } else {
        std::error_code ec;
        parent = std::filesystem::temp_directory_path(ec);
        if (ec)
            return std::unexpected("failed to create temporary sequence store: " + ec.message());
    }
    auto directory = TemporaryDirectory::create(parent, directory_prefix);
    if (!directory) {
        if (temp_dir)
            return std::unexpected("failed to create temporary sequence store in "
                                   + temp_dir->string() + ": " + directory.error());
        return std::unexpected("failed to create temporary sequence store: " + directory.error());
    }

    // On failure `directory` is released here, which removes it again.
    MDB_env* raw = nullptr;
    int rc = mdb_env_create(&raw);
    if (rc != 0)
        return std::unexpected("failed to create temporary sequence database: " + lmdb_text(rc));
    std::unique_ptr<MDB_env, EnvClose> env(raw);
    rc = mdb_env_set_maxdbs(env.get(), 4);
    if (rc == 0)
        rc = mdb_env_set_mapsize(env.get(), initial_map_size);
    // No durability is needed for a file that never outlives the run. MDB_WRITEMAP is left out:
    // a full disk would then surface as SIGBUS instead of a commit error. The file is private to
    // this process and unlinked, so LMDB need not clear the unused parts of the pages it writes.
    const std::string file = (directory->path() / store_file_name).string();
    const std::string lock_file = file + "-lock";
    {
        // The files are listed while they have names, and lose them as soon as they are open:
        // the store lives on in the open descriptors, so even a killed run leaves no data behind.
        const RemovalList::Entry listed_file(file);
        const RemovalList::Entry listed_lock(lock_file);
        if (rc == 0)
            rc = mdb_env_open(
                env.get(), file.c_str(),
                MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS | MDB_NOMEMINIT, 0600);
        ::unlink(file.c_str());
        ::unlink(lock_file.c_str());
    }
    if (rc != 0)
        return std::unexpected("failed to create temporary sequence database: " + lmdb_text(rc));
    auto sequences = SequenceFile::create(directory->path() / sequence_file_name);
    if (!sequences)
        return std::unexpected("failed to create temporary sequence database: "
                               + sequences.error());
    return SequenceStore(std::move(*directory), std::move(env), std::move(*sequences));
}

Result<std::uint64_t> SequenceStore::ingest(SequenceSide side, SequenceSource source,
                                            ReadingThread reading) {
    invariant(env_ != nullptr, "sequence store used after it was moved from");
    // Later lookups must see what is written now; sequences already borrowed keep their snapshot.
    snapshot_.reset();
    const SideNames names = side_names(side);
    std::uint64_t count = 0;
    bool ended = false;
    // Joined on every way out of this function.
    RecordFeed feed(std::move(source), reading);
    // The feed's record was read but left for the next transaction, which is then made room for.
    bool carried = false;
    while (!ended) {
        const std::size_t room = std::max(batch_room, carried ? record_footprint(
                                                          page_size_, feed.record(), max_key_size_)
                                                              : std::size_t{0})
                                 + transaction_overhead;
        if (auto reserved = reserve_map(env_.get(), room, store_name); !reserved)
            return std::unexpected(std::move(reserved).error());
        MDB_txn* raw = nullptr;
        int rc = mdb_txn_begin(env_.get(), nullptr, 0, &raw);
        if (rc != 0)
            return std::unexpected("failed to begin sequence-store write: " + lmdb_text(rc));
        Transaction txn(raw);
        MDB_dbi table = 0;
        rc = open_table(txn.get(), names.index, MDB_CREATE, &table);
        MDB_cursor* cursor = nullptr;
        if (rc == 0)
            rc = mdb_cursor_open(txn.get(), table, &cursor);
        if (rc != 0)
            return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
        std::size_t spent = transaction_overhead;
        // A write error of a batch abandoned for another error is not this batch's.
        file_.forget_error();
        for (std::size_t taken = 0; taken < batch_size; ++taken) {
            if (!carried) {
                auto more = feed.advance();
                if (!more)
                    return std::unexpected(more.error().message + " (line "
                                           + std::to_string(more.error().line) + ")");
                if (!*more) {
                    ended = true;
                    break;
                }
                carried = true;
            }
            const SequenceRecord& record = feed.record();
            const std::size_t footprint = record_footprint(page_size_, record, max_key_size_);
            if (spent + footprint > room)
                break;  // the record waits for a transaction with room for it
            spent += footprint;
            std::string& last_key = last_keys_[static_cast<int>(side)];
            const auto read_error = [](const SequenceReadError& error) {
                return std::unexpected(error.message + " (line " + std::to_string(error.line)
                                       + ")");
            };
            // What the rest of a record read in pieces holds comes first, as when it was read
            // whole before it was stored.
            const auto failed = [&](std::string message) -> Result<std::uint64_t> {
                if (auto skipped = feed.skip_rest(); !skipped)
                    return read_error(skipped.error());
                return std::unexpected(std::move(message));
            };
            const auto duplicate = [&] {
                return failed("duplicate " + std::string(names.kind) + " id '" + record.id + "'");
            };
            std::optional<SequenceReadError> read_failure;
            if (fits_key(record.id, max_key_size_)) {
                // An id that fits is its own key, so the put itself finds a duplicate. A key past
                // every key stored so far (ids in order, see `key_order`) goes at the end without a
                // search, and fills its pages instead of splitting them in half.
                short_key_.assign(1, 's');
                short_key_.append(record.id);
                const bool last = key_after(short_key_, last_key);
                rc = insert(cursor, short_key_, feed, file_, max_key_size_,
                            last ? MDB_APPEND | MDB_NOOVERWRITE : MDB_NOOVERWRITE, read_failure);
                if (rc == MDB_KEYEXIST)
                    return duplicate();
                // The key is built afresh for the next record: its buffer is reused either way.
                if (rc == 0 && last)
                    std::swap(last_key, short_key_);
            } else {
                const Lookup lookup = find(txn.get(), table, record.id, max_key_size_);
                if (lookup.rc == 0)
                    return duplicate();
                if (lookup.rc != MDB_NOTFOUND)
                    return failed("failed to query sequence store: " + lmdb_text(lookup.rc));
                rc = insert(cursor, lookup.key, feed, file_, max_key_size_, 0, read_failure);
                if (rc == 0 && key_after(lookup.key, last_key))
                    last_key = lookup.key;
            }
            if (rc == read_failed)
                return read_error(*read_failure);
            if (rc != 0)
                return failed("failed to write temporary sequence store: "
                              + store_error_text(env_.get(), rc));
            carried = false;
            ++count;
        }
        // Every sequence the batch's entries name is written before they are committed, so that
        // a committed entry always lies in the file. (A failed write is reported here, as a
        // failed commit, after whatever the batch's records found first.)
        if (auto written = file_.flush(); !written)
            return std::unexpected("failed to commit temporary sequence store: "
                                   + std::move(written).error());
        rc = txn.commit();
        if (rc != 0)
            return std::unexpected("failed to commit temporary sequence store: "
                                   + store_error_text(env_.get(), rc));
        release_mapped_pages(directory_.path() / store_file_name);
    }
    return count;
}

std::uint64_t SequenceStore::stored_bytes() const {
    invariant(env_ != nullptr, "sequence store used after it was moved from");
    MDB_envinfo info{};
    mdb_env_info(env_.get(), &info);
    return file_.size() + (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * page_size_;
}

Result<std::optional<std::string>> SequenceStore::get(SequenceSide side,
                                                      std::string_view id) const {
    invariant(env_ != nullptr, "sequence store used after it was moved from");
    MDB_txn* raw = nullptr;
    int rc = mdb_txn_begin(env_.get(), nullptr, MDB_RDONLY, &raw);
    if (rc != 0)
        return std::unexpected("failed to begin sequence-store read: " + lmdb_text(rc));
    Transaction txn(raw);
    MDB_dbi table = 0;
    rc = open_table(txn.get(), side_names(side).index, 0, &table);
    // A side never ingested has no table, so it holds no id.
    if (rc == MDB_NOTFOUND)
        return std::optional<std::string>();
    if (rc != 0)
        return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
    const Lookup lookup = find(txn.get(), table, id, max_key_size_);
    if (lookup.rc == MDB_NOTFOUND)
        return std::optional<std::string>();
    if (lookup.rc != 0)
        return std::unexpected("failed to read temporary sequence store: " + lmdb_text(lookup.rc));
    auto trailer = file_.read(lookup.trailer, trailer_size);
    if (!trailer)
        return std::unexpected("failed to read temporary sequence store: " + trailer.error());
    const Stored stored = read_trailer(*trailer, lookup.trailer);
    auto bytes = file_.read(stored.offset, stored.length);
    if (!bytes)
        return std::unexpected("failed to read temporary sequence store: " + bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<SourceSequence>> SequenceStore::borrow(SequenceSide side,
                                                            std::string_view id) const {
    invariant(env_ != nullptr, "sequence store used after it was moved from");
    if (snapshot_ == nullptr) {
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->env = env_;
        int rc = mdb_txn_begin(env_.get(), nullptr, MDB_RDONLY, &snapshot->txn);
        if (rc != 0) {
            snapshot->txn = nullptr;
            return std::unexpected("failed to begin sequence-store read: " + lmdb_text(rc));
        }
        for (const SequenceSide each : {SequenceSide::query, SequenceSide::target}) {
            MDB_dbi table = 0;
            rc = open_table(snapshot->txn, side_names(each).index, 0, &table);
            // A side never ingested has no table, so it holds no id.
            if (rc == 0)
                snapshot->tables[static_cast<int>(each)] = table;
            else if (rc != MDB_NOTFOUND)
                return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
        }
        auto sequences = file_.map();
        if (!sequences)
            return std::unexpected("failed to read temporary sequence store: "
                                   + std::move(sequences).error());
        snapshot->sequences = std::move(*sequences);
        snapshot_ = std::move(snapshot);
    }
    if (++borrows_ % borrows_per_release == 0) {
        release_mapped_pages(directory_.path() / store_file_name);
        if (snapshot_->sequences != nullptr)
            snapshot_->sequences->release_pages();
    }
    const std::optional<MDB_dbi>& table = snapshot_->tables[static_cast<int>(side)];
    if (!table)
        return std::optional<SourceSequence>();
    const Lookup lookup = find(snapshot_->txn, *table, id, max_key_size_);
    if (lookup.rc == MDB_NOTFOUND)
        return std::optional<SourceSequence>();
    if (lookup.rc != 0)
        return std::unexpected("failed to read temporary sequence store: " + lmdb_text(lookup.rc));
    // Every entry committed before the snapshot lies in its mapping.
    invariant(snapshot_->sequences != nullptr, "sequence-store entry past the sequence file");
    const SequenceMapping& sequences = *snapshot_->sequences;
    Stored stored = read_trailer(sequences.bytes(lookup.trailer, trailer_size), lookup.trailer);
    return std::optional<SourceSequence>(
        SourceSequence::borrowed(sequences.bytes(stored.offset, stored.length), snapshot_,
                                 std::move(stored.digest), stored.symbols));
}

}  // namespace rux_dp
