#pragma once

// Sharded runs. Shard K of N reads every input, so indexes and input error records are exactly
// those of the whole run, and handles only the items whose index i has i mod N = K - 1: results
// and error records alike, so each item is written by exactly one shard. Its output lines are the
// single run's lines of those items, unchanged; what `merge` needs to interleave the shards again
// (who owns what, which items were error records, how many items the run had, what run this is)
// goes into a small manifest beside the output, "OUTPUT.shard.json", written only when the shard
// completed.

#include "rux_align/options.hpp"
#include "rux_align/progress.hpp"
#include "rux_align/run.hpp"
#include "rux_dp/base/result.hpp"
#include "rux_dp/base/version.hpp"
#include "rux_dp/batch/error_record.hpp"
#include "rux_dp/batch/ordered_runner.hpp"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace rux_align {

/// Incremental SHA-256 of length-prefixed fields: the identity of a run.
class RunDigest {
public:
    RunDigest();
    ~RunDigest();
    RunDigest(const RunDigest&) = delete;
    RunDigest& operator=(const RunDigest&) = delete;

    void add(std::string_view field);
    void add(const rux_dp::ErrorRecord& record);
    /// 64 lower-case hexadecimal digits; ends the digest.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

/// A job with the index of its item in the whole run.
template <class J>
struct Indexed {
    std::uint64_t index = 0;
    J job;
    std::uint64_t cost() const { return job.cost(); }
};

/// The input stream of one shard: pulls every item of `inner` (feeding each to `identify` when
/// the run is digested) and yields the ones the shard owns. After a non-recoverable error record
/// it ends, whoever owns the record: the whole run stops there too.
template <class Stream, class Identify>
class ShardStream {
public:
    using Job = rux_dp::detail::StreamJob<Stream>;

    ShardStream(Stream& inner, Shard shard, RunDigest* digest, Identify identify)
        : inner_(inner), shard_(shard), digest_(digest), identify_(std::move(identify)) {}

    std::optional<std::variant<Indexed<Job>, rux_dp::ErrorRecord>> next() {
        while (!finished_) {
            auto item = inner_.next();
            if (!item) {
                finished_ = true;
                break;
            }
            const std::uint64_t index = pulled_++;
            // `shard_.owns(index)` counted along instead of a division per item.
            const bool owned = place_ == shard_.index - 1;
            if (++place_ == shard_.count)
                place_ = 0;
            if (digest_ != nullptr)
                identify_(*digest_, *item);
            if (auto* error = std::get_if<rux_dp::ErrorRecord>(&*item)) {
                if (!error->error.recoverable)
                    finished_ = true;
                if (owned)
                    return std::move(*error);
                continue;
            }
            if (owned)
                return Indexed<Job>{.index = index, .job = std::move(std::get<Job>(*item))};
        }
        return std::nullopt;
    }

    /// Items of the whole run seen so far (all of them once the stream has ended).
    std::uint64_t pulled() const { return pulled_; }

private:
    Stream& inner_;
    Shard shard_;
    RunDigest* digest_;
    Identify identify_;
    std::uint64_t pulled_ = 0;
    std::uint64_t place_ = 0;  // `pulled_` modulo the shard count
    bool finished_ = false;
};

/// The job function over `Indexed` jobs. A job that throws becomes the "worker_panic" record of
/// its index in the whole run, not of its place in the shard. The job thread's kernel scratch is
/// handed on to `fn` when it takes one.
template <class Fn>
auto indexed_job(Fn fn) {
    return [fn]<class Settings, class J>(const Settings& settings, Indexed<J>&& indexed,
                                         rux_dp::KernelScratch& scratch) {
        using Item = decltype(rux_dp::invoke_job(fn, settings, std::move(indexed.job), scratch));
        try {
            return rux_dp::invoke_job(fn, settings, std::move(indexed.job), scratch);
        } catch (...) {
            return Item(rux_dp::worker_panic_record(indexed.index));
        }
    };
}

/// What one shard wrote, as `merge` reads it back; its members are described in shard.cpp, in
/// the order they are written.
struct ShardManifest {
    std::string schema_version{rux_dp::schema_version};
    std::string record_type{"shard_manifest"};
    std::string command;  ///< "solve", "verify" or "compare"
    Shard shard{};
    std::string run;          ///< SHA-256 of the settings and of every input item
    std::uint64_t items = 0;  ///< items of the whole run
    std::uint64_t emitted = 0;
    std::vector<std::uint64_t> error_items;  ///< indexes of the error records among them
    bool saw_error = false;
    bool saw_failure = false;
    bool saw_inconclusive = false;
    std::optional<std::uint64_t> output_bytes;  ///< absent when the output is not a regular file
    /// The error sidecar, relative to the manifest's directory when it can be; absent without one.
    std::optional<std::string> errors_file;
    std::optional<std::uint64_t> errors_bytes;

    RunFlags flags() const {
        return {.saw_error = saw_error,
                .saw_failure = saw_failure,
                .saw_inconclusive = saw_inconclusive};
    }
    bool operator==(const ShardManifest&) const = default;
};

/// "OUTPUT.shard.json".
std::filesystem::path manifest_path(const std::filesystem::path& output);
[[nodiscard]] rux_dp::Result<void> write_manifest(const std::filesystem::path& path,
                                                  const ShardManifest& manifest);
[[nodiscard]] rux_dp::Result<ShardManifest> read_manifest(const std::filesystem::path& path);

/// The items of the whole run that shard `shard` owns.
std::uint64_t owned_items(Shard shard, std::uint64_t items);

/// The shard side of one solve, verify or compare run. Without --shard it is the whole run as
/// shard 1/1 and writes nothing.
class ShardRun {
public:
    /// Turns away --shard without JSON Lines output (`format_option` names the option to set) or
    /// without --output, and removes a manifest left by an earlier run, so that a run that fails
    /// leaves none. `settings` is the text of everything else that decides the output's bytes.
    [[nodiscard]] static rux_dp::Result<ShardRun> begin(
        std::string command, const BatchArgs& batch, bool jsonl, std::string_view format_option,
        const std::optional<std::filesystem::path>& output, std::string_view settings);

    Shard shard() const { return shard_; }
    /// The digest the stream feeds; null without --shard.
    RunDigest* digest() { return digest_.get(); }
    /// Called by the sink for each item, in order.
    void count(bool error_record) {
        if (error_record && digest_)
            error_items_.push_back(shard_.index - 1 + emitted_ * shard_.count);
        ++emitted_;
    }
    /// After the outputs are finished: writes the manifest (with --shard).
    [[nodiscard]] rux_dp::Result<void> finish(std::uint64_t items, const RunFlags& flags);

private:
    std::string command_;
    Shard shard_{};
    std::optional<std::filesystem::path> output_;
    std::optional<std::filesystem::path> errors_;
    std::unique_ptr<RunDigest> digest_;
    std::uint64_t emitted_ = 0;
    std::vector<std::uint64_t> error_items_;
};

/// "shard K/N: " before the progress of a sharded run; nothing otherwise.
std::string progress_label(const BatchArgs& batch);

/// The driver's sink, with each item counted for the shard and the progress; the runner's
/// `flush()` after a window is passed on when the sink has one.
template <class Sink>
struct CountingSink {
    Sink& sink;
    ShardRun& shard;
    Progress& progress;

    template <class Item>
    rux_dp::Result<void> operator()(Item&& item) {
        shard.count(std::holds_alternative<rux_dp::ErrorRecord>(item));
        progress.tick();
        return sink(std::forward<Item>(item));
    }

    rux_dp::Result<void> flush() requires requires(Sink& s) {
        { s.flush() } -> std::same_as<rux_dp::Result<void>>;
    }
    { return sink.flush(); }
};

/// Runs the batch of one command as its shard: `stream` filtered, jobs indexed, every emitted
/// item counted; `identify(digest, item)` feeds one input item to the run's digest. Returns the
/// number of items of the whole run.
template <class Stream, class Identify, class Settings, class JobFn, class Sink>
rux_dp::Result<std::uint64_t> run_shard(ShardRun& shard, Stream& stream,
                                        const rux_dp::BatchOptions& options,
                                        const Settings& settings, JobFn job_fn, Sink& sink,
                                        Identify identify, Progress& progress) {
    ShardStream filtered(stream, shard.shard(), shard.digest(), std::move(identify));
    CountingSink<Sink> counted{.sink = sink, .shard = shard, .progress = progress};
    auto summary =
        rux_dp::run_ordered(filtered, options, settings, indexed_job(std::move(job_fn)), counted);
    if (!summary)
        return std::unexpected(std::move(summary).error());
    return filtered.pulled();
}

}  // namespace rux_align
