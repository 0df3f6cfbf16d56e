#include "rux_align/shard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "support/program_run.hpp"

namespace rux_align {
namespace {

using rux_dp::ErrorRecord;

struct Job {
    std::uint64_t value = 0;
    std::uint64_t cost() const { return 1; }
};

ErrorRecord error_record(std::uint64_t index, bool recoverable) {
    ErrorRecord record = ErrorRecord::make(rux_dp::ErrorStage::input_parse, "code", "message",
                                           rux_dp::ErrorContext{.pair_index = index,
                                                                .query_id = std::nullopt,
                                                                .target_id = std::nullopt,
                                                                .source_line = std::nullopt});
    record.error.recoverable = recoverable;
    return record;
}

/// Items 0..11: jobs, with a recoverable error record at 3 and a non-recoverable one at 8. Like
/// the comparison stream after a reader stopped, it goes on yielding after 8; the run must not.
struct Items {
    std::uint64_t next_index = 0;
    std::optional<std::variant<Job, ErrorRecord>> next() {
        const std::uint64_t i = next_index++;
        if (i >= 12)
            return std::nullopt;
        if (i == 3 || i == 8)
            return error_record(i, i == 3);
        return Job{.value = i};
    }
};

std::variant<std::uint64_t, ErrorRecord> job_fn(const int&, Job job) {
    if (job.value == 4)
        throw std::runtime_error("broken invariant");
    return job.value;
}

struct Seen {
    std::vector<std::uint64_t> values;
    std::vector<std::optional<std::uint64_t>> error_indexes;
};

TEST(ShardStream, EachShardTakesItsItemsAndStopsWhereTheRunStops) {
    struct Case {
        Shard shard;
        std::vector<std::uint64_t> values;
        std::vector<std::optional<std::uint64_t>> error_indexes;
        std::vector<std::uint64_t> error_items;
    };
    const std::vector<Case> cases = {
        // Job 4 throws: its worker_panic record names item 4 of the run, not item 1 of the shard.
        {{.index = 2, .count = 3}, {1, 7}, {4}, {4}},
        {{.index = 3, .count = 3}, {2, 5}, {8}, {8}},
        {{.index = 1, .count = 3}, {0, 6}, {3}, {3}},
        {{.index = 1, .count = 1}, {0, 1, 2, 5, 6, 7}, {3, 4, 8}, {3, 4, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shard.index) + "/" + std::to_string(c.shard.count));
        const std::filesystem::path output = rux_dp::test::scratch() / "stream.jsonl";
        const BatchArgs batch{.threads = 2, .shard = c.shard};
        auto shard = ShardRun::begin("solve", batch, true, "--format", output, "settings");
        ASSERT_TRUE(shard.has_value()) << shard.error();
        Items items;
        Seen seen;
        auto sink =
            [&seen](std::variant<std::uint64_t, ErrorRecord>&& item) -> rux_dp::Result<void> {
            if (auto* value = std::get_if<std::uint64_t>(&item))
                seen.values.push_back(*value);
            else
                seen.error_indexes.push_back(std::get<ErrorRecord>(item).context.pair_index);
            return {};
        };
        const rux_dp::BatchOptions options{
            .threads = 2, .max_in_flight = 2, .max_in_flight_bases = 100, .fail_fast = false};
        Progress quiet(-1, "");
        auto pulled = run_shard(
            *shard, items, options, 0, job_fn, sink,
            [](RunDigest& digest, const std::variant<Job, ErrorRecord>& item) {
                digest.add(std::to_string(item.index()));
            },
            quiet);
        ASSERT_TRUE(pulled.has_value()) << pulled.error();
        EXPECT_EQ(*pulled, 9u);  // items 0..8; the run ends with the non-recoverable record
        EXPECT_EQ(seen.values, c.values);
        EXPECT_EQ(seen.error_indexes, c.error_indexes);

        ASSERT_TRUE(shard->finish(*pulled, RunFlags{.saw_error = true}).has_value());
        auto manifest = read_manifest(manifest_path(output));
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        EXPECT_EQ(manifest->shard, c.shard);
        EXPECT_EQ(manifest->items, 9u);
        EXPECT_EQ(manifest->emitted, owned_items(c.shard, 9));
        EXPECT_EQ(manifest->emitted, c.values.size() + c.error_indexes.size());
        EXPECT_EQ(manifest->error_items, c.error_items);
        EXPECT_TRUE(manifest->flags.saw_error);
    }
}

}  // namespace
}  // namespace rux_align
