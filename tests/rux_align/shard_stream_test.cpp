/*
 * Tests run_shard and the shard manifest. The first test pulls a fixed stream of twelve jobs and
 * error records through run_shard under several shard splits. It checks which values and error
 * indexes reach the sink, how many items were pulled, and what `finish` writes to the manifest.
 * The second test writes a manifest and reads it back unchanged, checks the exact bytes, then
 * corrupts the text one way per case. Each corruption must make reading fail with a message that
 * names the cause.
 */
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
    // The recoverable flag is overwritten after make, so one helper gives both kinds: index 3 is
    // recoverable and index 8 is not.
    record.error.recoverable = recoverable;
    return record;
}

/// Items 0..11: jobs, with a recoverable error record at 3 and a non-recoverable one at 8. Like
/// the comparison stream after a reader stopped, it goes on yielding after 8; the run must not.
struct Items {
    std::uint64_t next_index = 0;
    std::optional<std::variant<Job, ErrorRecord>> next() {
        // The post-increment makes the first call yield item 0; every call from the thirteenth on
        // returns nullopt.
        const std::uint64_t i = next_index++;
        if (i >= 12)
            return std::nullopt;
        if (i == 3 || i == 8)
            return error_record(i, i == 3);
        return Job{.value = i};
    }
};

std::variant<std::uint64_t, ErrorRecord> job_fn(const int&, Job job) {
    // Job 4 throws instead of returning, so the test also sees how a thrown job reaches the sink
    // as an error record.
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
    // By these cases, shard index/count owns item k when k mod count equals index minus 1. Shard
    // 2/3 owns 1, 4 and 7: 1 and 7 are values, and 4 throws. Shard 3/3 owns 2, 5 and 8, where 8 is
    // the non-recoverable record. Shard 1/1 owns all of 0..8.
    const std::vector<Case> cases = {
        // Job 4 throws: its worker_panic record names item 4 of the run, not item 1 of the shard.
        {{.index = 2, .count = 3}, {1, 7}, {4}, {4}},
        {{.index = 3, .count = 3}, {2, 5}, {8}, {8}},
        {{.index = 1, .count = 3}, {0, 6}, {3}, {3}},
        {{.index = 1, .count = 1}, {0, 1, 2, 5, 6, 7}, {3, 4, 8}, {3, 4, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shard.index) + "/" + std::to_string(c.shard.count));
        // Every case writes to the same output path, so each `finish` replaces the previous case's
        // manifest.
        const std::filesystem::path output = rux_dp::test::scratch() / "stream.jsonl";
        const BatchArgs batch{.threads = 2, .shard = c.shard};
        auto shard = ShardRun::begin("solve", batch, true, "--format", output, "settings");
        ASSERT_TRUE(shard.has_value()) << shard.error();
        Items items;
        Seen seen;
        auto sink =
            [&seen](std::variant<std::uint64_t, ErrorRecord>&& item) -> rux_dp::Result<void> {
            // Values are kept as they are; error records are kept as their run-wide pair_index, so
            // shard-local numbering would show up as a mismatch.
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
                // The digest gets the variant index of each pulled item (0 for a job, 1 for an
                // error record).
                digest.add(std::to_string(item.index()));
            },
            quiet);
        ASSERT_TRUE(pulled.has_value()) << pulled.error();
        // Every shard reads the same stream and stops after item 8, so the count is 9 whatever the
        // split, and items 9..11 are never pulled.
        EXPECT_EQ(*pulled, 9u);  // items 0..8; the run ends with the non-recoverable record
        EXPECT_EQ(seen.values, c.values);
        EXPECT_EQ(seen.error_indexes, c.error_indexes);

        ASSERT_TRUE(shard->finish(*pulled, RunFlags{.saw_error = true}).has_value());
        auto manifest = read_manifest(manifest_path(output));
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        EXPECT_EQ(manifest->shard, c.shard);
        EXPECT_EQ(manifest->items, 9u);
        // Shard 2/3 owns 3 of the 9 pulled items and shard 1/1 owns all 9; that share must equal
        // the values plus the error records the sink received.
        EXPECT_EQ(manifest->emitted, owned_items(c.shard, 9));
        EXPECT_EQ(manifest->emitted, c.values.size() + c.error_indexes.size());
        // error_items holds run-wide indexes, such as 4 for shard 2/3, not positions within the
        // shard.
        EXPECT_EQ(manifest->error_items, c.error_items);
        EXPECT_TRUE(manifest->saw_error);
    }
}

// The manifest is read as strictly as any record: written and read back whole, and every member
// unknown, missing, given twice or of the wrong type is turned away, naming it.
TEST(ShardManifest, ReadsBackWhatWasWrittenAndNothingElse) {
    using rux_dp::test::slurp;
    const std::filesystem::path path = rux_dp::test::scratch() / "manifest.shard.json";
    ShardManifest full{.command = "verify",
                       .shard = {.index = 2, .count = 3},
                       .run = "abc",
                       .items = 7,
                       .emitted = 2,
                       .error_items = {4},
                       .saw_error = true,
                       .saw_failure = false,
                       .saw_inconclusive = true,
                       .output_bytes = 120,
                       .errors_file = "out.err",
                       .errors_bytes = 0};
    // `bare` clears the three optional members, to check that a manifest without them also reads
    // back equal.
    ShardManifest bare = full;
    bare.output_bytes.reset();
    bare.errors_file.reset();
    bare.errors_bytes.reset();
    for (const ShardManifest& manifest : {full, bare}) {
        ASSERT_TRUE(write_manifest(path, manifest).has_value());
        auto read = read_manifest(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, manifest);
    }
    ASSERT_TRUE(write_manifest(path, full).has_value());
    const std::string text = slurp(path);
    // Members are written compactly in a fixed order, with the optional ones last and a single
    // trailing newline.
    EXPECT_EQ(text,
              "{\"schema_version\":\"rux-align.v2\",\"record_type\":\"shard_manifest\","
              "\"command\":\"verify\",\"shard\":{\"index\":2,\"count\":3},\"run\":\"abc\","
              "\"items\":7,\"emitted\":2,\"error_items\":[4],\"saw_error\":true,"
              "\"saw_failure\":false,\"saw_inconclusive\":true,\"output_bytes\":120,"
              "\"errors_file\":\"out.err\",\"errors_bytes\":0}\n");

    struct Case {
        std::string from;
        std::string to;
        std::string why;  // the start of what follows "is not valid: "
    };
    // Each case breaks one rule: an unknown, missing, nested-missing or duplicated member, a wrong
    // type, a negative count, the wrong or absent record_type, another schema, shard index 4 of 3,
    // or text after the object.
    const std::vector<Case> cases = {
        {"\"items\":", "\"extra\":1,\"items\":",
         "unknown field `extra`, expected one of `schema_version`, `record_type`, `command`, "
         "`shard`, `run`, `items`, `emitted`, `error_items`, `saw_error`, `saw_failure`, "
         "`saw_inconclusive`, `output_bytes`, `errors_file`, `errors_bytes`"},
        {"\"emitted\":2,", "", "missing field `emitted`"},
        {",\"count\":3", "", "shard: missing field `count`"},
        {"\"run\":", "\"run\":\"x\",\"run\":", "duplicate field `run`"},
        {"\"saw_error\":true", "\"saw_error\":1",
         "saw_error: invalid type: integer `1`, expected a boolean"},
        {"\"items\":7", "\"items\":-7", "items: invalid value: integer `-7`, expected u64"},
        {"[4]", "[\"4\"]", "error_items[0]: invalid type: string \"4\", expected u64"},
        {"\"shard_manifest\"", "\"alignment\"", "not a shard manifest"},
        {"\"record_type\":\"shard_manifest\",", "", "not a shard manifest"},
        {"rux-align.v2", "rux-align.v1", "schema rux-align.v1"},
        {"\"index\":2", "\"index\":4", "shard 4/3"},
        {"}\n", "} {}\n", "parse error at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        std::string broken = text;
        ASSERT_NE(broken.find(c.from), std::string::npos);
        // Only the first occurrence is replaced; the assert above makes sure that occurrence
        // exists, so the text really changes.
        broken.replace(broken.find(c.from), c.from.size(), c.to);
        // The file is written by bare name, and the read below expects to find it at `path` in the
        // scratch directory.
        rux_dp::test::write_file("manifest.shard.json", broken);
        auto read = read_manifest(path);
        ASSERT_FALSE(read.has_value());
        const std::string prefix = "shard manifest " + path.string() + " is not valid: ";
        // rfind with position 0 succeeds only at the start, so the message must begin with the
        // prefix plus the reason, and may have more text after it.
        EXPECT_EQ(read.error().rfind(prefix + c.why, 0), 0u) << read.error();
    }
}

}  // namespace
}  // namespace rux_align
