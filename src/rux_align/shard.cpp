/*
 * Implements the shard side of a batch run: a SHA-256 run identity over length-prefixed fields,
 * the manifest's JSON layout, and its write and validated read. ShardRun::begin checks the
 * options, removes a stale manifest and seeds the digest with the tool version, commit, command,
 * settings and error mode. While the run goes on, the stream adds each input item to that digest.
 * ShardRun::finish then writes the manifest with the item counts, the file sizes and the digest's
 * hex. Without --shard, begin creates no digest and finish writes nothing.
 */
#include "rux_align/shard.hpp"

#include "rux_align/writer.hpp"
#include "rux_dp/base/build_commit.hpp"
#include "rux_dp/base/json_schema.hpp"
#include "rux_dp/base/version.hpp"
#include "rux_dp/batch/error_record_json.hpp"
#include "rux_dp/oracle/json_decoder.hpp"
#include "rux_dp/oracle/json_writer.hpp"

// The plain SHA-256 functions (deprecated in favour of the provider interface): see
// rux_dp::sha256.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <tuple>

namespace rux_dp {

// The manifest's members, in the order they are written; reading and writing both follow this.
template <>
struct JsonSchema<rux_align::Shard> {
    static constexpr std::string_view name = "struct Shard";
    static constexpr std::tuple members{
        member("index", &rux_align::Shard::index),
        member("count", &rux_align::Shard::count),
    };
};

template <>
struct JsonSchema<rux_align::ShardManifest> {
    using M = rux_align::ShardManifest;
    static constexpr std::string_view name = "struct ShardManifest";
    // Both write_manifest and read_manifest (through decode_json) use these names and this order,
    // so renaming a member changes the file format that merge accepts.
    static constexpr std::tuple members{
        member("schema_version", &M::schema_version),
        member("record_type", &M::record_type),
        member("command", &M::command),
        member("shard", &M::shard),
        member("run", &M::run),
        member("items", &M::items),
        member("emitted", &M::emitted),
        member("error_items", &M::error_items),
        member("saw_error", &M::saw_error),
        member("saw_failure", &M::saw_failure),
        member("saw_inconclusive", &M::saw_inconclusive),
        member("output_bytes", &M::output_bytes),
        member("errors_file", &M::errors_file),
        member("errors_bytes", &M::errors_bytes),
    };
};

}  // namespace rux_dp

namespace rux_align {

using rux_dp::Result;

// Keeps the OpenSSL context out of the header, so only this file includes openssl/sha.h.
struct RunDigest::Context {
    SHA256_CTX md{};
};

RunDigest::RunDigest() : context_(std::make_unique<Context>()) {
    if (SHA256_Init(&context_->md) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

RunDigest::~RunDigest() = default;

void RunDigest::add(std::string_view field) {
    // Length-prefixed, so that no two different field lists digest the same bytes.
    std::array<unsigned char, 8> length{};
    // The length goes in little-endian, byte k holding bits 8k to 8k+7: a 3-byte field is prefixed
    // by 03 followed by seven zero bytes.
    for (std::size_t k = 0; k < length.size(); ++k)
        length[k] = static_cast<unsigned char>(field.size() >> (8 * k));
    SHA256_Update(&context_->md, length.data(), length.size());
    SHA256_Update(&context_->md, field.data(), field.size());
}

// An error record is digested as its JSON text, as one length-prefixed field.
void RunDigest::add(const rux_dp::ErrorRecord& record) {
    std::string text;
    rux_dp::write_json(text, record);
    add(text);
}

// Each byte becomes two digits, high nibble first: 0xa5 gives "a5", so the 32 bytes give 64
// characters. SHA256_Final closes the context, which is why ShardRun::finish calls this once.
std::string RunDigest::hex() {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256_Final(digest.data(), &context_->md);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t k = 0; k < digest.size(); ++k) {
        out += digits[digest[k] >> 4];
        out += digits[digest[k] & 15];
    }
    return out;
}

std::filesystem::path manifest_path(const std::filesystem::path& output) {
    std::filesystem::path path = output;
    // Appends to the file name with no separator: "out.jsonl" gives "out.jsonl.shard.json".
    path += ".shard.json";
    return path;
}

std::uint64_t owned_items(Shard shard, std::uint64_t items) {
    const std::uint64_t first = shard.index - 1;
    // Counts the indexes i below items with i mod count = index - 1. For shard 2/3 of 10 items,
    // first = 1 and (10 - 1 - 1) / 3 + 1 = 3, which are indexes 1, 4 and 7. When items <= first,
    // the run ended before the shard's first item, so the result is 0.
    return items <= first ? 0 : (items - first - 1) / shard.count + 1;
}

namespace {

// A missing path, a non-regular file such as a pipe, or a size error gives nullopt. The manifest's
// byte count is then absent.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    return size;
}

}  // namespace

Result<void> write_manifest(const std::filesystem::path& path, const ShardManifest& manifest) {
    // Written whole under a temporary name and renamed, so a manifest is never seen half written.
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        auto writer = Writer::create(partial.string());
        if (!writer)
            return std::unexpected(writer.error());
        std::string text;
        rux_dp::write_json_value(text, manifest);
        text += '\n';
        auto written = writer->write_all(text);
        // The flush runs only after a successful write, and both failures share one message naming
        // the partial file.
        if (written)
            written = writer->flush();
        if (!written)
            return std::unexpected("failed to write shard manifest " + partial.string() + ": "
                                   + written.error());
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec)
        return std::unexpected("failed to write shard manifest " + path.string() + ": "
                               + ec.message());
    return {};
}

Result<ShardManifest> read_manifest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("no shard manifest " + path.string()
                               + " (is it the output of a completed --shard run?)");
    // Reads the whole file as bytes.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto bad = [&path](const std::string& why) {
        return std::unexpected("shard manifest " + path.string() + " is not valid: " + why);
    };
    auto document = rux_dp::parse_json_strictly(text);
    if (!document)
        return bad(document.error());
    // Told apart from other JSON files first, and from other schemas before their members are
    // judged.
    const auto& json = *document;
    // Gives the member's string, or null when the member is absent or not a string.
    const auto text_member = [&json](std::string_view name) -> const std::string* {
        const auto found = json.find(name);
        return found != json.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                         : nullptr;
    };
    // A non-object document, or one without a string record_type equal to the default
    // "shard_manifest", is turned away before any other member is looked at.
    const std::string* record_type = json.is_object() ? text_member("record_type") : nullptr;
    if (record_type == nullptr || *record_type != ShardManifest{}.record_type)
        return bad("not a shard manifest");
    // A missing schema_version passes this check and is left to decode_json. A different one is
    // reported by its value, so the message names the schema rather than whichever member fails to
    // decode.
    if (const std::string* version = text_member("schema_version");
        version != nullptr && *version != rux_dp::schema_version)
        return bad("schema " + *version);
    auto manifest = rux_dp::decode_json<ShardManifest>(*document);
    if (!manifest)
        return bad(manifest.error());
    const Shard shard = manifest->shard;
    // Only a 1-based index within the count is accepted, so 0/3 and 4/3 are rejected. owned_items
    // and ShardRun::count subtract 1 from the index.
    if (shard.count == 0 || shard.index == 0 || shard.index > shard.count)
        return bad("shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count));
    return manifest;
}

std::string progress_label(const BatchArgs& batch) {
    if (!batch.shard)
        return {};
    // For example "shard 2/3: ".
    return "shard " + std::to_string(batch.shard->index) + "/" + std::to_string(batch.shard->count)
           + ": ";
}

Result<ShardRun> ShardRun::begin(std::string command, const BatchArgs& batch, bool jsonl,
                                 std::string_view format_option,
                                 const std::optional<std::filesystem::path>& output,
                                 std::string_view settings) {
    ShardRun run;
    run.command_ = std::move(command);
    // Without --shard no digest is made, so finish later writes nothing.
    if (!batch.shard)
        return run;
    if (!jsonl)
        return std::unexpected("--shard needs JSON Lines output (" + std::string(format_option)
                               + " jsonl): only its records can be merged back in order");
    if (!output)
        return std::unexpected("--shard needs --output: the shard's manifest is written beside it");
    run.shard_ = *batch.shard;
    run.output_ = output;
    run.errors_ = batch.errors;
    const std::filesystem::path manifest = manifest_path(*output);
    std::error_code ec;
    // Removed up front so that a run that fails leaves no manifest from an earlier run. Removing a
    // file that does not exist is not an error here.
    std::filesystem::remove(manifest, ec);
    if (ec)
        return std::unexpected("failed to remove the old shard manifest " + manifest.string() + ": "
                               + ec.message());
    // The fields go in a fixed order. The errors mode is included because it decides whether error
    // records land in the output.
    run.digest_ = std::make_unique<RunDigest>();
    run.digest_->add(rux_dp::tool_version);
    run.digest_->add(rux_dp::build_commit);
    run.digest_->add(run.command_);
    run.digest_->add(settings);
    run.digest_->add(batch.errors ? "errors sidecar" : "errors inline");
    return run;
}

Result<void> ShardRun::finish(std::uint64_t items, const RunFlags& flags) {
    // digest_ is set only when begin went through the sharded path, which also set output_, so
    // *output_ below is always engaged.
    if (!digest_)
        return {};
    ShardManifest m;
    m.command = command_;
    m.shard = shard_;
    m.run = digest_->hex();
    m.items = items;
    m.emitted = emitted_;
    m.error_items = error_items_;
    m.saw_error = flags.saw_error;
    m.saw_failure = flags.saw_failure;
    m.saw_inconclusive = flags.saw_inconclusive;
    m.output_bytes = regular_file_size(*output_);
    if (errors_) {
        // Relative to the manifest, so the pair of files can move together.
        std::error_code ec;
        // For output /r/out.jsonl and errors /r/e/x.jsonl, the stored name is "e/x.jsonl". When
        // the path cannot be made absolute or has no relative form, the absolute path is stored
        // instead.
        const auto base = std::filesystem::absolute(*output_, ec).parent_path();
        const auto target = std::filesystem::absolute(*errors_, ec);
        const auto relative = target.lexically_relative(base);
        m.errors_file = (ec || relative.empty() ? target : relative).string();
        m.errors_bytes = regular_file_size(*errors_);
    }
    // Goes through write_manifest, so a reader sees either the complete manifest or none.
    return write_manifest(manifest_path(*output_), m);
}

}  // namespace rux_align
