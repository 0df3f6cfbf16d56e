// `merge`: the JSON Lines outputs of the shards of one run, interleaved back into the single run's
// output. Every line is copied byte for byte; the manifests say which shard holds which item, and
// which items went to the error sidecars.
#include "rux_align/progress.hpp"
#include "rux_align/run.hpp"
#include "rux_align/shard.hpp"
#include "rux_align/writer.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace rux_align {

namespace {

using rux_dp::Result;
namespace fs = std::filesystem;

// Formats a shard for messages as index over count, so index 3 of count 8 reads "3/8".
std::string shard_name(Shard shard) {
    return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

/// The lines of one shard file, each with its "\n".
class LineReader {
public:
    // Opens the shard file in binary mode so line bytes are copied unchanged; a failure is
    // reported with the errno text of the failed open.
    static Result<LineReader> open(const fs::path& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return std::unexpected("failed to open " + path.string() + ": " + os_error_text(errno));
        return LineReader(path, file);
    }
    // Leaves the source without a file or buffer, so only the moved-to reader closes and frees
    // them; assignment is deleted, so a reader that owns a file is never overwritten.
    LineReader(LineReader&& other) noexcept
        : path_(std::move(other.path_)),
          file_(std::exchange(other.file_, nullptr)),
          line_(std::exchange(other.line_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    LineReader& operator=(LineReader&&) = delete;
    // The line buffer is grown by getline through malloc-family allocation, hence free rather than
    // delete.
    ~LineReader() {
        if (file_ != nullptr)
            std::fclose(file_);
        std::free(line_);
    }

    /// The next line, nothing at the end; a last line without its newline is an error.
    Result<std::optional<std::string_view>> next() {
        // getline returns -1 both at the end and on a read error, so errno is cleared first and
        // ferror tells the two apart; plain end of file yields an empty optional.
        errno = 0;
        const ssize_t size = getline(&line_, &capacity_, file_);
        if (size < 0) {
            if (std::ferror(file_))
                return std::unexpected("failed to read " + path_.string() + ": "
                                       + os_error_text(errno));
            return std::optional<std::string_view>();
        }
        // The view points into the reused buffer and is valid only until the next call, so callers
        // must write it out before reading again. A successful getline returns at least one byte,
        // so back() has a character to read.
        const std::string_view line(line_, static_cast<std::size_t>(size));
        if (line.back() != '\n')
            return std::unexpected(path_.string() + " ends inside a line (truncated?)");
        return std::optional<std::string_view>(line);
    }

    const fs::path& path() const { return path_; }

private:
    LineReader(fs::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}

    fs::path path_;
    std::FILE* file_ = nullptr;
    char* line_ = nullptr;
    std::size_t capacity_ = 0;
};

/// A merged output: standard output, or a file written under a temporary name and renamed into
/// place once complete, so a failed merge never leaves a file that looks finished.
class MergedFile {
public:
    static Result<MergedFile> open(const std::optional<fs::path>& path) {
        // Without a path nothing is renamed or removed: commit only flushes, and the destructor
        // has no partial file to delete.
        if (!path)
            return MergedFile(Writer(), std::nullopt, std::nullopt);
        // The suffix is appended to the whole file name, so out.jsonl is written as
        // out.jsonl.partial until commit renames it.
        fs::path partial = *path;
        partial += ".partial";
        auto writer = Writer::create(partial.string());
        if (!writer)
            return std::unexpected("failed to create " + path->string() + ": " + writer.error());
        return MergedFile(std::move(*writer), path, partial);
    }
    MergedFile(MergedFile&&) noexcept = default;
    MergedFile(const MergedFile&) = delete;
    MergedFile& operator=(const MergedFile&) = delete;
    MergedFile& operator=(MergedFile&&) = delete;
    // A partial name still set means commit never renamed it, so the half-written file is removed;
    // the error-code overload keeps a failed removal from throwing out of the destructor.
    ~MergedFile() {
        if (partial_) {
            std::error_code ec;
            fs::remove(*partial_, ec);
        }
    }

    Result<void> write(std::string_view line) {
        auto written = writer_.write_all(line);
        if (!written)
            return std::unexpected("failed to write " + name() + ": " + written.error());
        return {};
    }

    // Flushing comes before the rename, so the final name only ever appears on a file that holds
    // every line written.
    Result<void> commit() {
        if (auto flushed = writer_.flush(); !flushed)
            return std::unexpected("failed to flush " + name() + ": " + flushed.error());
        if (!partial_)
            return {};
        std::error_code ec;
        fs::rename(*partial_, *final_, ec);
        if (ec)
            return std::unexpected("failed to write " + name() + ": " + ec.message());
        // Cleared so the destructor does not try to remove the partial name after it has been
        // renamed into place.
        partial_.reset();
        return {};
    }

private:
    MergedFile(Writer writer, std::optional<fs::path> final_path, std::optional<fs::path> partial)
        : writer_(std::move(writer)), final_(std::move(final_path)), partial_(std::move(partial)) {}

    std::string name() const { return final_ ? final_->string() : "merged output"; }

    Writer writer_;
    std::optional<fs::path> final_;
    std::optional<fs::path> partial_;
};

// One shard as given on the command line: its output path, its manifest, and its sidecar path
// resolved against the output's directory.
struct ShardInput {
    fs::path output;
    ShardManifest manifest;
    fs::path errors;  // meaningful when the manifest names a sidecar
};

// A manifest without a recorded size skips the check; otherwise the file's current byte count must
// equal the count its shard wrote.
Result<void> check_size(const fs::path& path, const std::optional<std::uint64_t>& expected) {
    if (!expected)
        return {};
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return std::unexpected("failed to open " + path.string() + ": " + ec.message());
    if (size != *expected)
        return std::unexpected(path.string() + " has " + std::to_string(size)
                               + " bytes, its shard wrote " + std::to_string(*expected)
                               + " (truncated or changed since)");
    return {};
}

/// Why two shards cannot be of one run, or nothing.
std::optional<std::string> run_difference(const ShardManifest& a, const ShardManifest& b) {
    // The checks run in this order, and the first difference found is the one reported.
    if (a.command != b.command)
        return "a '" + a.command + "' and a '" + b.command + "' run";
    if (a.shard.count != b.shard.count)
        return "shards of " + std::to_string(a.shard.count) + " and of "
               + std::to_string(b.shard.count);
    if (a.errors_file.has_value() != b.errors_file.has_value())
        return "one wrote an error sidecar, the other did not";
    if (a.run != b.run || a.items != b.items)
        return "different inputs, settings or builds";
    return std::nullopt;
}

/// Checks that the shards are exactly the N shards of one run, complete and unchanged; returns
/// them ordered by shard index.
Result<std::vector<ShardInput>> check_shards(const MergeCommand& command) {
    std::vector<ShardInput> inputs;
    for (const fs::path& file : command.shards) {
        auto manifest = read_manifest(manifest_path(file));
        if (!manifest)
            return std::unexpected(std::move(manifest).error());
        ShardInput input{.output = file, .manifest = std::move(*manifest), .errors = {}};
        // A relative sidecar name in the manifest is taken relative to the shard output's
        // directory, so the two files can be moved together.
        if (input.manifest.errors_file) {
            const fs::path named = *input.manifest.errors_file;
            input.errors = named.is_absolute() ? named : file.parent_path() / named;
        }
        inputs.push_back(std::move(input));
    }
    const ShardInput& first = inputs.front();
    // Each shard is compared with the first; every compared field is tested for equality, so
    // agreeing with the first makes all shards agree with one another.
    for (const ShardInput& other : inputs) {
        if (auto why = run_difference(first.manifest, other.manifest))
            return std::unexpected(first.output.string() + " and " + other.output.string()
                                   + " are not shards of one run: " + *why);
    }
    const std::uint64_t count = first.manifest.shard.count;
    // A map keyed by shard index both detects duplicates and later yields the inputs in ascending
    // index order.
    std::map<std::uint64_t, std::size_t> by_shard;  // shard index -> input
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Shard shard = inputs[k].manifest.shard;
        const auto [at, fresh] = by_shard.emplace(shard.index, k);
        if (!fresh)
            return std::unexpected("shards overlap: " + inputs[at->second].output.string() + " and "
                                   + inputs[k].output.string() + " are both shard "
                                   + shard_name(shard));
    }
    // With no duplicates, the set is complete when its size equals the run's count. At most eight
    // missing shards are named, followed by ", ..." if more are missing: with count 12 and two
    // given, eight are listed and then the ellipsis.
    if (by_shard.size() != count) {
        std::string missing;
        std::size_t listed = 0;
        // Shard indexes start at 1.
        for (std::uint64_t k = 1; k <= count && listed < 8; ++k) {
            if (by_shard.contains(k))
                continue;
            missing += (listed++ == 0 ? "" : ", ") + shard_name(Shard{.index = k, .count = count});
        }
        if (count - by_shard.size() > listed)
            missing += ", ...";
        return std::unexpected("missing shards of the run: " + missing + " ("
                               + std::to_string(by_shard.size()) + " of " + std::to_string(count)
                               + " given)");
    }
    std::vector<ShardInput> ordered;
    for (const auto& [index, k] : by_shard)
        ordered.push_back(std::move(inputs[k]));
    for (const ShardInput& input : ordered) {
        const ShardManifest& m = input.manifest;
        // The manifest's emitted count must equal the number of items this shard owns in a run of
        // that many items.
        const std::uint64_t owned = owned_items(m.shard, m.items);
        if (m.emitted != owned)
            return std::unexpected(input.output.string() + ": shard " + shard_name(m.shard)
                                   + " holds " + std::to_string(m.emitted) + " items, the run has "
                                   + std::to_string(owned) + " for it");
        // Error items must lie inside the run, belong to this shard and be strictly increasing,
        // because the merge loop matches them against ascending items with one cursor per shard.
        for (std::size_t k = 0; k < m.error_items.size(); ++k) {
            const std::uint64_t i = m.error_items[k];
            if (i >= m.items || !m.shard.owns(i) || (k > 0 && i <= m.error_items[k - 1]))
                return std::unexpected("shard manifest " + manifest_path(input.output).string()
                                       + " is not valid: error item " + std::to_string(i));
        }
        if (auto sized = check_size(input.output, m.output_bytes); !sized)
            return std::unexpected(std::move(sized).error());
        if (m.errors_file) {
            if (auto sized = check_size(input.errors, m.errors_bytes); !sized)
                return std::unexpected(std::move(sized).error());
        }
    }
    // Writing the merge over one of its own inputs would destroy the shard while it is read.
    for (const auto& merged : {command.output, command.errors}) {
        if (!merged)
            continue;
        for (const ShardInput& input : ordered) {
            for (const fs::path& shard_file : {input.output, input.errors}) {
                std::error_code ec;
                // An empty shard_file is the sidecar path of a shard that wrote none, so it is
                // skipped.
                if (!shard_file.empty() && fs::equivalent(*merged, shard_file, ec))
                    return std::unexpected(merged->string() + " is one of the shard files: the "
                                                              "merge must go to a new file");
            }
        }
    }
    // run_difference has already made every shard agree on whether it wrote a sidecar, so the
    // first one speaks for all.
    const bool sidecars = ordered.front().manifest.errors_file.has_value();
    if (sidecars && !command.errors)
        return std::unexpected(
            "the shards wrote their error records to sidecars: give --errors FILE to merge them");
    if (!sidecars && command.errors)
        return std::unexpected(
            "--errors: the shards wrote no error sidecar (their error records "
            "are inline in their outputs)");
    return ordered;
}

/// Where the item goes: the shard's output, or its error sidecar.
struct ShardFiles {
    LineReader output;
    std::optional<LineReader> errors;
    // Points into the manifests held by the checked shards, which outlive these readers in
    // run_merge.
    const std::vector<std::uint64_t>* error_items;
    // Position in error_items of the shard's next error item not yet reached.
    std::size_t next_error = 0;
};

// Copies one line for the given run item; a reader already at its end means the shard file is
// shorter than its manifest promised.
Result<void> copy_line(LineReader& from, MergedFile& to, std::uint64_t item) {
    auto line = from.next();
    if (!line)
        return std::unexpected(std::move(line).error());
    if (!*line)
        return std::unexpected(from.path().string() + " ends before item " + std::to_string(item)
                               + " of the run");
    return to.write(**line);
}

}  // namespace

Result<int> run_merge(const MergeCommand& command) {
    auto shards = check_shards(command);
    if (!shards)
        return std::unexpected(std::move(shards).error());
    // Every shard file is opened before any merged output is created, so a missing or unreadable
    // shard leaves no partial file behind.
    std::vector<ShardFiles> files;
    for (const ShardInput& input : *shards) {
        auto output = LineReader::open(input.output);
        if (!output)
            return std::unexpected(std::move(output).error());
        std::optional<LineReader> errors;
        if (input.manifest.errors_file) {
            auto opened = LineReader::open(input.errors);
            if (!opened)
                return std::unexpected(std::move(opened).error());
            errors.emplace(std::move(*opened));
        }
        files.push_back(ShardFiles{.output = std::move(*output),
                                   .errors = std::move(errors),
                                   .error_items = &input.manifest.error_items,
                                   .next_error = 0});
    }
    // On any later error return, the MergedFile destructors remove the partial files.
    auto merged = MergedFile::open(command.output);
    if (!merged)
        return std::unexpected(std::move(merged).error());
    std::optional<MergedFile> merged_errors;
    if (command.errors) {
        auto opened = MergedFile::open(command.errors);
        if (!opened)
            return std::unexpected(std::move(opened).error());
        merged_errors.emplace(std::move(*opened));
    }

    // Every manifest agrees on the item and shard counts, so the first one describes the run.
    const ShardManifest& run = shards->front().manifest;
    Progress progress = Progress::on_stderr("merge: ");
    // Items are dealt round-robin: item i is in shard i mod N + 1, which sits at files[i mod N]
    // because the shards are ordered by index. With 3 shards, item 7 comes from files[1], shard
    // 2/3.
    for (std::uint64_t i = 0; i < run.items; ++i) {
        ShardFiles& shard = files[static_cast<std::size_t>(i % run.shard.count)];
        // Items are visited in ascending order and each shard's error items are ascending, so
        // comparing with the next pending one is enough.
        const bool error_record = shard.next_error < shard.error_items->size()
                                  && (*shard.error_items)[shard.next_error] == i;
        if (error_record)
            ++shard.next_error;
        // Without sidecars an error record sits inline in the shard output, so it is copied from
        // there into the main merged output.
        const bool to_sidecar = error_record && shard.errors;
        // The sidecar branch is only taken when the shards wrote sidecars, and check_shards then
        // required --errors, so merged_errors is set whenever it is used here.
        auto copied = to_sidecar ? copy_line(*shard.errors, *merged_errors, i)
                                 : copy_line(shard.output, *merged, i);
        if (!copied)
            return std::unexpected(std::move(copied).error());
        progress.tick();
    }
    progress.finish();
    // After the last item every reader must be at its end; a further line means the shard file
    // holds more records than the run gave it.
    for (ShardFiles& shard : files) {
        for (LineReader* reader : {&shard.output, shard.errors ? &*shard.errors : nullptr}) {
            if (reader == nullptr)
                continue;
            auto extra = reader->next();
            if (!extra)
                return std::unexpected(std::move(extra).error());
            if (*extra)
                return std::unexpected(reader->path().string()
                                       + " holds more lines than its shard's items");
        }
    }
    // Outputs are renamed into place only after every line has been copied and every end check has
    // passed.
    if (auto committed = merged->commit(); !committed)
        return std::unexpected(std::move(committed).error());
    if (merged_errors) {
        if (auto committed = merged_errors->commit(); !committed)
            return std::unexpected(std::move(committed).error());
    }
    // A flag is set for the merge when any shard saw it, and the exit status is derived from the
    // combined flags.
    RunFlags flags;
    for (const ShardInput& input : *shards) {
        flags.saw_error = flags.saw_error || input.manifest.saw_error;
        flags.saw_failure = flags.saw_failure || input.manifest.saw_failure;
        flags.saw_inconclusive = flags.saw_inconclusive || input.manifest.saw_inconclusive;
    }
    return static_cast<int>(exit_status(flags));
}

}  // namespace rux_align
