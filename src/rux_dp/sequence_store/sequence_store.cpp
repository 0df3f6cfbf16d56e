#include "rux_dp/sequence_store/sequence_store.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/sequence_store/map_growth.hpp"
#include "rux_dp/sequence_store/record_feed.hpp"

#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace rux_dp {

namespace {

constexpr std::string_view directory_prefix = "rux-align-sequences-";
constexpr const char* store_file_name = "sequences.mdb";
constexpr std::string_view store_name = "temporary sequence store";
// Room made in the map before each write transaction; a batch ends early when its records
// would need more, and a single larger record gets a transaction of its own.
constexpr std::size_t batch_room = std::size_t{32} << 20;

// Each side has two tables: the sequences in arrival order under a counter (always appended, so
// LMDB fills its pages instead of splitting them when ids come unsorted), and a small index from
// id to that counter.
struct SideNames {
    const char* index;
    const char* data;
    const char* kind;
};

constexpr SideNames side_names(SequenceSide side) {
    switch (side) {
        case SequenceSide::query:
            return {"queries", "query-sequences", "query"};
        case SequenceSide::target:
            return {"targets", "target-sequences", "target"};
    }
    return {"queries", "query-sequences", "query"};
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

// Every sequence's value starts with what is computed once per sequence when it is stored, so
// that records naming it later cost nothing for it: the SHA-256 digest (its 32 bytes; the text is
// made when a sequence is borrowed) and the set of byte values the sequence holds (the 32 bytes
// of a `SymbolSet`).
constexpr std::size_t digest_size = 32;
constexpr std::size_t symbols_size = 32;
constexpr std::size_t facts_size = digest_size + symbols_size;

// LMDB keys hold at most `max_key` bytes (511 by default), but ids have no length limit. An index
// key is a tag byte and then: 's' and the id itself when it fits; 'l', the id's first bytes and
// an 8-byte hash (plus a probe count on collisions), with the full id stored after the counter in
// the index value so that ids sharing a key are told apart.
constexpr std::size_t hash_size = 8;
constexpr std::size_t id_length_size = 8;
// The sequence table's key, and the index value's first bytes.
constexpr std::size_t ordinal_size = sizeof(std::size_t);

/// A side's two tables.
struct Tables {
    MDB_dbi index = 0;
    MDB_dbi data = 0;
};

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
    return entry_footprint(page_size, key, ordinal_size + header)
           + entry_footprint(page_size, ordinal_size, facts_size + record.sequence.size());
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

std::size_t get_ordinal(const MDB_val& index_value) {
    invariant(index_value.mv_size >= ordinal_size, "sequence-store index entry without its key");
    std::size_t ordinal = 0;
    std::memcpy(&ordinal, index_value.mv_data, ordinal_size);
    return ordinal;
}

/// Where an id is, or would go, in a table.
struct Lookup {
    int rc;                     // 0 found, MDB_NOTFOUND absent, else an LMDB error
    std::string key;            // the key holding the id, or the free key for it
    std::string_view facts;     // the stored digest and symbol set (valid in the transaction)
    std::string_view sequence;  // the stored sequence when found (valid in the transaction)
};

void write_facts(char* out, RecordFeed& feed) {
    const SymbolSet symbols = feed.symbols();
    const Sha256Digest digest = feed.digest();
    std::memcpy(out, digest.data(), digest_size);
    // The store lives for one run on one machine, so the words keep their native byte order.
    std::memcpy(out + digest_size, symbols.words.data(), symbols_size);
}

std::string read_digest(std::string_view facts) {
    Sha256Digest digest;
    std::memcpy(digest.data(), facts.data(), digest_size);
    return sha256_text(digest);
}

SymbolSet read_symbols(std::string_view facts) {
    SymbolSet symbols;
    std::memcpy(symbols.words.data(), facts.data() + digest_size, symbols_size);
    return symbols;
}

// Fills in the facts and sequence of a found `lookup` from the sequence table.
void read_sequence(MDB_txn* txn, const Tables& tables, const MDB_val& index_value, Lookup& lookup) {
    std::size_t ordinal = get_ordinal(index_value);
    MDB_val key{.mv_size = ordinal_size, .mv_data = &ordinal};
    MDB_val value;
    lookup.rc = mdb_get(txn, tables.data, &key, &value);
    // Every index entry names a stored sequence: both are written in the same transaction.
    invariant(lookup.rc != MDB_NOTFOUND, "sequence-store index entry without its sequence");
    if (lookup.rc != 0)
        return;
    invariant(value.mv_size >= facts_size, "sequence-store value without its digest");
    const auto* data = static_cast<const char*>(value.mv_data);
    lookup.facts = {data, facts_size};
    lookup.sequence = {data + facts_size, value.mv_size - facts_size};
}

Lookup find(MDB_txn* txn, const Tables& tables, std::string_view id, std::size_t max_key) {
    if (fits_key(id, max_key)) {
        // Built by appending: GCC 12 at -O3 flags `"s" + std::string(id)` with a false -Wrestrict.
        std::string short_key;
        short_key.reserve(id.size() + 1);
        short_key.push_back('s');
        short_key.append(id);
        Lookup lookup{.rc = 0, .key = std::move(short_key), .facts = {}, .sequence = {}};
        MDB_val key = as_val(lookup.key);
        MDB_val value;
        lookup.rc = mdb_get(txn, tables.index, &key, &value);
        if (lookup.rc == 0)
            read_sequence(txn, tables, value, lookup);
        return lookup;
    }
    for (std::uint64_t probe = 0;; ++probe) {
        Lookup lookup{.rc = 0, .key = long_key(id, max_key, probe), .facts = {}, .sequence = {}};
        MDB_val key = as_val(lookup.key);
        MDB_val value;
        lookup.rc = mdb_get(txn, tables.index, &key, &value);
        if (lookup.rc != 0)
            return lookup;
        invariant(value.mv_size >= ordinal_size, "sequence-store index entry without its key");
        const auto* data = static_cast<const char*>(value.mv_data) + ordinal_size;
        const std::size_t size = value.mv_size - ordinal_size;
        if (size >= id_length_size && get_id_length(data) == id.size()
            && size - id_length_size >= id.size()
            && std::memcmp(data + id_length_size, id.data(), id.size()) == 0) {
            read_sequence(txn, tables, value, lookup);
            return lookup;
        }
    }
}

/// A write transaction's cursors on a side's two tables. A cursor kept over the puts of a batch
/// spares each put the descent from the root: an append finds the last page at once, and an id
/// landing on the page of the one before it is searched within that page only. LMDB closes them
/// with their transaction.
struct Writers {
    MDB_cursor* index = nullptr;
    MDB_cursor* data = nullptr;
};

int open_writers(MDB_txn* txn, const Tables& tables, Writers& writers) {
    int rc = mdb_cursor_open(txn, tables.index, &writers.index);
    if (rc == 0)
        rc = mdb_cursor_open(txn, tables.data, &writers.data);
    return rc;
}

// Stores `record` in the index under `key`, a key known to be free unless `flags` holds
// MDB_NOOVERWRITE (then MDB_KEYEXIST says it was taken), and its sequence under `ordinal`, a
// counter past every one stored in the side's sequence table.
int insert(const Writers& writers, std::string_view key_bytes, RecordFeed& feed,
           std::size_t ordinal, std::size_t max_key, unsigned flags) {
    const SequenceRecord& record = feed.record();
    MDB_val key = as_val(key_bytes);
    const std::size_t header = fits_key(record.id, max_key) ? 0 : id_length_size + record.id.size();
    MDB_val value{.mv_size = ordinal_size + header, .mv_data = nullptr};
    int rc = mdb_cursor_put(writers.index, &key, &value, MDB_RESERVE | flags);
    if (rc != 0)
        return rc;
    auto* out = static_cast<char*>(value.mv_data);
    std::memcpy(out, &ordinal, ordinal_size);
    if (header != 0) {
        put_id_length(out + ordinal_size, record.id.size());
        std::memcpy(out + ordinal_size + id_length_size, record.id.data(), record.id.size());
    }
    MDB_val data_key{.mv_size = ordinal_size, .mv_data = &ordinal};
    MDB_val data{.mv_size = facts_size + record.sequence.size(), .mv_data = nullptr};
    rc = mdb_cursor_put(writers.data, &data_key, &data, MDB_RESERVE | MDB_APPEND);
    if (rc != 0)
        return rc;
    out = static_cast<char*>(data.mv_data);
    // The bytes first: a reading thread may be computing the digest meanwhile.
    std::memcpy(out + facts_size, record.sequence.data(), record.sequence.size());
    write_facts(out, feed);
    return 0;
}

// Opens (or with MDB_CREATE in `flags`, creates) a side's two tables.
int open_tables(MDB_txn* txn, const SideNames& names, unsigned flags, Tables& tables) {
    int rc = mdb_dbi_open(txn, names.index, flags, &tables.index);
    if (rc == 0)
        rc = mdb_dbi_open(txn, names.data, flags | MDB_INTEGERKEY, &tables.data);
    return rc;
}

}  // namespace

void SequenceStore::EnvClose::operator()(MDB_env* env) const {
    mdb_env_close(env);
}

/// One read transaction kept open for borrowed sequences, with both tables opened in it. It keeps
/// the environment open; a read-only transaction may end on any thread (MDB_NOTLS).
struct SequenceStore::Snapshot {
    std::shared_ptr<MDB_env> env;
    MDB_txn* txn = nullptr;
    std::optional<Tables> tables[2];

    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (txn != nullptr)
            mdb_txn_abort(txn);
    }
};

SequenceStore::SequenceStore(TemporaryDirectory directory, std::unique_ptr<MDB_env, EnvClose> env)
    : directory_(std::move(directory)), env_(std::move(env)) {
    max_key_size_ = static_cast<std::size_t>(mdb_env_get_maxkeysize(env_.get()));
    page_size_ = store_page_size(env_.get());
}

SequenceStore::SequenceStore(SequenceStore&& other) noexcept
    : directory_(std::move(other.directory_)),
      env_(std::move(other.env_)),
      max_key_size_(other.max_key_size_),
      page_size_(other.page_size_),
      snapshot_(std::move(other.snapshot_)),
      borrows_(other.borrows_),
      last_keys_{std::move(other.last_keys_[0]), std::move(other.last_keys_[1])},
      next_ordinals_{other.next_ordinals_[0], other.next_ordinals_[1]} {}

SequenceStore& SequenceStore::operator=(SequenceStore&& other) noexcept {
    if (this != &other) {
        // Close the environment before its directory goes.
        snapshot_.reset();
        env_.reset();
        directory_ = std::move(other.directory_);
        env_ = std::move(other.env_);
        max_key_size_ = other.max_key_size_;
        page_size_ = other.page_size_;
        snapshot_ = std::move(other.snapshot_);
        borrows_ = other.borrows_;
        last_keys_[0] = std::move(other.last_keys_[0]);
        last_keys_[1] = std::move(other.last_keys_[1]);
        next_ordinals_[0] = other.next_ordinals_[0];
        next_ordinals_[1] = other.next_ordinals_[1];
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
    return SequenceStore(std::move(*directory), std::move(env));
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
        Tables tables;
        rc = open_tables(txn.get(), names, MDB_CREATE, tables);
        Writers writers;
        if (rc == 0)
            rc = open_writers(txn.get(), tables, writers);
        if (rc != 0)
            return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
        std::size_t spent = transaction_overhead;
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
            // Numbers left unused by a failed batch leave gaps, which appending allows.
            const std::size_t ordinal = next_ordinals_[static_cast<int>(side)]++;
            const auto duplicate = [&] {
                return std::unexpected("duplicate " + std::string(names.kind) + " id '" + record.id
                                       + "'");
            };
            if (fits_key(record.id, max_key_size_)) {
                // An id that fits is its own key, so the put itself finds a duplicate. A key past
                // every key stored so far (ids in sorted order) goes at the end without a search,
                // and fills its pages instead of splitting them in half.
                short_key_.assign(1, 's');
                short_key_.append(record.id);
                const bool last = short_key_ > last_key;
                rc = insert(writers, short_key_, feed, ordinal, max_key_size_,
                            last ? MDB_APPEND | MDB_NOOVERWRITE : MDB_NOOVERWRITE);
                if (rc == MDB_KEYEXIST)
                    return duplicate();
                if (rc == 0 && last)
                    last_key = short_key_;
            } else {
                const Lookup lookup = find(txn.get(), tables, record.id, max_key_size_);
                if (lookup.rc == 0)
                    return duplicate();
                if (lookup.rc != MDB_NOTFOUND)
                    return std::unexpected("failed to query sequence store: "
                                           + lmdb_text(lookup.rc));
                rc = insert(writers, lookup.key, feed, ordinal, max_key_size_, 0);
                if (rc == 0 && lookup.key > last_key)
                    last_key = lookup.key;
            }
            if (rc != 0)
                return std::unexpected("failed to write temporary sequence store: "
                                       + store_error_text(env_.get(), rc));
            carried = false;
            ++count;
        }
        rc = txn.commit();
        if (rc != 0)
            return std::unexpected("failed to commit temporary sequence store: "
                                   + store_error_text(env_.get(), rc));
        release_mapped_pages(directory_.path() / store_file_name);
    }
    return count;
}

Result<std::optional<std::string>> SequenceStore::get(SequenceSide side,
                                                      std::string_view id) const {
    invariant(env_ != nullptr, "sequence store used after it was moved from");
    MDB_txn* raw = nullptr;
    int rc = mdb_txn_begin(env_.get(), nullptr, MDB_RDONLY, &raw);
    if (rc != 0)
        return std::unexpected("failed to begin sequence-store read: " + lmdb_text(rc));
    Transaction txn(raw);
    Tables tables;
    rc = open_tables(txn.get(), side_names(side), 0, tables);
    // A side never ingested has no table, so it holds no id.
    if (rc == MDB_NOTFOUND)
        return std::optional<std::string>();
    if (rc != 0)
        return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
    const Lookup lookup = find(txn.get(), tables, id, max_key_size_);
    if (lookup.rc == MDB_NOTFOUND)
        return std::optional<std::string>();
    if (lookup.rc != 0)
        return std::unexpected("failed to read temporary sequence store: " + lmdb_text(lookup.rc));
    return std::optional<std::string>(std::string(lookup.sequence));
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
            Tables tables;
            rc = open_tables(snapshot->txn, side_names(each), 0, tables);
            // A side never ingested has no table, so it holds no id.
            if (rc == 0)
                snapshot->tables[static_cast<int>(each)] = tables;
            else if (rc != MDB_NOTFOUND)
                return std::unexpected("failed to open sequence-store table: " + lmdb_text(rc));
        }
        snapshot_ = std::move(snapshot);
    }
    if (++borrows_ % borrows_per_release == 0)
        release_mapped_pages(directory_.path() / store_file_name);
    const std::optional<Tables>& tables = snapshot_->tables[static_cast<int>(side)];
    if (!tables)
        return std::optional<SourceSequence>();
    const Lookup lookup = find(snapshot_->txn, *tables, id, max_key_size_);
    if (lookup.rc == MDB_NOTFOUND)
        return std::optional<SourceSequence>();
    if (lookup.rc != 0)
        return std::unexpected("failed to read temporary sequence store: " + lmdb_text(lookup.rc));
    return std::optional<SourceSequence>(SourceSequence::borrowed(
        lookup.sequence, snapshot_, read_digest(lookup.facts), read_symbols(lookup.facts)));
}

}  // namespace rux_dp
