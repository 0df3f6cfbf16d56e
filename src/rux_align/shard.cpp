#include "rux_align/shard.hpp"

#include "rux_align/writer.hpp"
#include "rux_dp/base/build_commit.hpp"
#include "rux_dp/base/version.hpp"
#include "rux_dp/batch/error_record_json.hpp"
#include "rux_dp/oracle/json_writer.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace rux_align {

using rux_dp::Result;

struct RunDigest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

RunDigest::RunDigest() : context_(std::make_unique<Context>()) {
    // Fails only when OpenSSL cannot allocate; a run cannot go on without its identity.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

RunDigest::~RunDigest() = default;

void RunDigest::add(std::string_view field) {
    // Length-prefixed, so that no two different field lists digest the same bytes.
    std::array<unsigned char, 8> length{};
    for (std::size_t k = 0; k < length.size(); ++k)
        length[k] = static_cast<unsigned char>(field.size() >> (8 * k));
    EVP_DigestUpdate(context_->md, length.data(), length.size());
    EVP_DigestUpdate(context_->md, field.data(), field.size());
}

void RunDigest::add(const rux_dp::ErrorRecord& record) {
    std::string text;
    rux_dp::write_json(text, record);
    add(text);
}

std::string RunDigest::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int k = 0; k < size; ++k) {
        out += digits[digest[k] >> 4];
        out += digits[digest[k] & 15];
    }
    return out;
}

std::filesystem::path manifest_path(const std::filesystem::path& output) {
    std::filesystem::path path = output;
    path += ".shard.json";
    return path;
}

std::uint64_t owned_items(Shard shard, std::uint64_t items) {
    const std::uint64_t first = shard.index - 1;
    return items <= first ? 0 : (items - first - 1) / shard.count + 1;
}

namespace {

constexpr std::string_view manifest_type = "shard_manifest";

void write_member(std::string& out, std::string_view name) {
    out += out.back() == '{' ? "" : ",";
    rux_dp::write_json_string(out, name);
    out += ':';
}

void write_bool(std::string& out, std::string_view name, bool value) {
    write_member(out, name);
    out += value ? "true" : "false";
}

void write_uint(std::string& out, std::string_view name, std::uint64_t value) {
    write_member(out, name);
    rux_dp::write_json_uint(out, value);
}

void write_text(std::string& out, std::string_view name, std::string_view value) {
    write_member(out, name);
    rux_dp::write_json_string(out, value);
}

std::string manifest_json(const ShardManifest& m) {
    std::string out = "{";
    write_text(out, "schema_version", rux_dp::schema_version);
    write_text(out, "record_type", manifest_type);
    write_text(out, "command", m.command);
    write_member(out, "shard");
    out += '{';
    write_uint(out, "index", m.shard.index);
    write_uint(out, "count", m.shard.count);
    out += '}';
    write_text(out, "run", m.run);
    write_uint(out, "items", m.items);
    write_uint(out, "emitted", m.emitted);
    write_member(out, "error_items");
    out += '[';
    for (std::size_t k = 0; k < m.error_items.size(); ++k) {
        if (k > 0)
            out += ',';
        rux_dp::write_json_uint(out, m.error_items[k]);
    }
    out += ']';
    write_bool(out, "saw_error", m.flags.saw_error);
    write_bool(out, "saw_failure", m.flags.saw_failure);
    write_bool(out, "saw_inconclusive", m.flags.saw_inconclusive);
    if (m.output_bytes)
        write_uint(out, "output_bytes", *m.output_bytes);
    if (m.has_errors_file) {
        write_text(out, "errors_file", m.errors_file.string());
        if (m.errors_bytes)
            write_uint(out, "errors_bytes", *m.errors_bytes);
    }
    out += "}\n";
    return out;
}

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
        auto written = writer->write_all(manifest_json(manifest));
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
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto bad = [&path](const std::string& why) {
        return std::unexpected("shard manifest " + path.string() + " is not valid: " + why);
    };
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (!j.is_object() || j.value("record_type", "") != manifest_type)
            return bad("not a shard manifest");
        if (j.at("schema_version").get<std::string>() != rux_dp::schema_version)
            return bad("schema " + j.at("schema_version").get<std::string>());
        ShardManifest m;
        m.command = j.at("command").get<std::string>();
        m.shard.index = j.at("shard").at("index").get<std::uint64_t>();
        m.shard.count = j.at("shard").at("count").get<std::uint64_t>();
        if (m.shard.count == 0 || m.shard.index == 0 || m.shard.index > m.shard.count)
            return bad("shard " + std::to_string(m.shard.index) + "/"
                       + std::to_string(m.shard.count));
        m.run = j.at("run").get<std::string>();
        m.items = j.at("items").get<std::uint64_t>();
        m.emitted = j.at("emitted").get<std::uint64_t>();
        m.error_items = j.at("error_items").get<std::vector<std::uint64_t>>();
        m.flags.saw_error = j.at("saw_error").get<bool>();
        m.flags.saw_failure = j.at("saw_failure").get<bool>();
        m.flags.saw_inconclusive = j.at("saw_inconclusive").get<bool>();
        if (j.contains("output_bytes"))
            m.output_bytes = j.at("output_bytes").get<std::uint64_t>();
        if (j.contains("errors_file")) {
            m.has_errors_file = true;
            m.errors_file = j.at("errors_file").get<std::string>();
            if (j.contains("errors_bytes"))
                m.errors_bytes = j.at("errors_bytes").get<std::uint64_t>();
        }
        return m;
    } catch (const nlohmann::json::exception& e) {
        return bad(e.what());
    }
}

std::string progress_label(const BatchArgs& batch) {
    if (!batch.shard)
        return {};
    return "shard " + std::to_string(batch.shard->index) + "/" + std::to_string(batch.shard->count)
           + ": ";
}

Result<ShardRun> ShardRun::begin(std::string command, const BatchArgs& batch, bool jsonl,
                                 std::string_view format_option,
                                 const std::optional<std::filesystem::path>& output,
                                 std::string_view settings) {
    ShardRun run;
    run.command_ = std::move(command);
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
    std::filesystem::remove(manifest, ec);
    if (ec)
        return std::unexpected("failed to remove the old shard manifest " + manifest.string() + ": "
                               + ec.message());
    run.digest_ = std::make_unique<RunDigest>();
    run.digest_->add(rux_dp::tool_version);
    run.digest_->add(rux_dp::build_commit);
    run.digest_->add(run.command_);
    run.digest_->add(settings);
    run.digest_->add(batch.errors ? "errors sidecar" : "errors inline");
    return run;
}

Result<void> ShardRun::finish(std::uint64_t items, const RunFlags& flags) {
    if (!digest_)
        return {};
    ShardManifest m;
    m.command = command_;
    m.shard = shard_;
    m.run = digest_->hex();
    m.items = items;
    m.emitted = emitted_;
    m.error_items = error_items_;
    m.flags = flags;
    m.output_bytes = regular_file_size(*output_);
    if (errors_) {
        m.has_errors_file = true;
        // Relative to the manifest, so the pair of files can move together.
        std::error_code ec;
        const auto base = std::filesystem::absolute(*output_, ec).parent_path();
        const auto target = std::filesystem::absolute(*errors_, ec);
        const auto relative = target.lexically_relative(base);
        m.errors_file = ec || relative.empty() ? target : relative;
        m.errors_bytes = regular_file_size(*errors_);
    }
    return write_manifest(manifest_path(*output_), m);
}

}  // namespace rux_align
