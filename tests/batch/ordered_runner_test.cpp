#include "rux_dp/batch/ordered_runner.hpp"

#include "rux_dp/base/invariant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rux_dp {
namespace {

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

enum class Behaviour { value, error_record, throw_invariant, throw_other };

/// Copying is deleted so that the runner is seen to move jobs only.
struct MoveOnly {
    MoveOnly() = default;
    MoveOnly(MoveOnly&&) = default;
    MoveOnly& operator=(MoveOnly&&) = default;
    MoveOnly(const MoveOnly&) = delete;
    MoveOnly& operator=(const MoveOnly&) = delete;
};

struct Job {
    std::uint64_t id = 0;
    std::uint64_t bases = 0;
    std::uint32_t sleep_us = 0;
    Behaviour behaviour = Behaviour::value;
    MoveOnly token{};
    std::uint64_t cost() const { return bases; }
};

ErrorContext context_at(std::uint64_t index) {
    ErrorContext context;
    context.pair_index = index;
    return context;
}

struct Settings {
    std::uint64_t offset = 0;  // added to every job id, to show the settings reach the job
};

struct Output {
    std::uint64_t value = 0;
};

/// What the jobs and the sink saw, shared across threads.
struct Probe {
    explicit Probe(std::size_t jobs) : emitted_at_start(jobs) {}
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint64_t> emitted{0};
    // Per job id: how many items the sink had received when the job began; jobs of one window
    // share the value.
    std::vector<std::atomic<std::uint64_t>> emitted_at_start;
};

auto make_job_fn(Probe& probe) {
    return [&probe](const Settings& settings, Job&& job) -> BatchItem<Output> {
        probe.started.fetch_add(1);
        probe.emitted_at_start.at(job.id).store(probe.emitted.load());
        const int now = probe.running.fetch_add(1) + 1;
        int seen = probe.max_running.load();
        while (now > seen && !probe.max_running.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(job.sleep_us));
        probe.running.fetch_sub(1);
        probe.finished.fetch_add(1);
        switch (job.behaviour) {
            case Behaviour::value:
                break;
            case Behaviour::error_record:
                return ErrorRecord::make(ErrorStage::solve, "solve_failed", "no solution",
                                         context_at(job.id));
            case Behaviour::throw_invariant:
                invariant(false, "block_size must be positive");
                break;
            case Behaviour::throw_other:
                throw 7;
        }
        return Output{.value = job.id + settings.offset};
    };
}

/// An input stream over prepared items that counts how many were pulled.
class ItemStream {
public:
    std::optional<InputItem<Job>> next() {
        if (items.empty())
            return std::nullopt;
        ++pulled;
        InputItem<Job> item = std::move(items.front());
        items.pop_front();
        return item;
    }

    std::deque<InputItem<Job>> items;
    std::uint64_t pulled = 0;
};

ErrorRecord input_error(std::uint64_t index, bool recoverable = true) {
    ErrorRecord record = ErrorRecord::make(ErrorStage::input_parse, "invalid_sequence_record",
                                           "query: bad record", context_at(index));
    record.error.recoverable = recoverable;
    return record;
}

Job job(std::uint64_t id, std::uint64_t bases = 10, Behaviour behaviour = Behaviour::value,
        std::uint32_t sleep_us = 0) {
    return Job{.id = id, .bases = bases, .sleep_us = sleep_us, .behaviour = behaviour};
}

/// One line per item the sink received: "value N" or "error CODE at N".
std::string describe(const BatchItem<Output>& item) {
    if (const Output* output = std::get_if<Output>(&item)) {
        return "value " + std::to_string(output->value);
    }
    const ErrorRecord& record = std::get<ErrorRecord>(item);
    return "error " + record.error.code + " at "
           + (record.context.pair_index ? std::to_string(*record.context.pair_index) : "-");
}

struct Outcome {
    Result<BatchSummary> summary;
    std::vector<std::string> emitted;
};

/// Runs `stream` through the runner with a sink that logs every item and bumps `probe.emitted`.
Outcome run_logged(ItemStream& stream, const BatchOptions& options, Probe& probe,
                   Settings settings = Settings{}) {
    Outcome out;
    out.summary = run_ordered(stream, options, settings, make_job_fn(probe),
                              [&](BatchItem<Output>&& item) -> Result<void> {
                                  out.emitted.push_back(describe(item));
                                  probe.emitted.fetch_add(1);
                                  return {};
                              });
    return out;
}

BatchOptions options_of(std::uint64_t threads, std::uint64_t max_in_flight,
                        std::uint64_t max_in_flight_bases = no_limit, bool fail_fast = false) {
    return BatchOptions{.threads = threads,
                        .max_in_flight = max_in_flight,
                        .max_in_flight_bases = max_in_flight_bases,
                        .fail_fast = fail_fast};
}

TEST(OrderedRunner, EmitsInInputOrderWhateverTheCompletionOrder) {
    constexpr std::uint64_t items = 48;
    for (const std::uint64_t threads : {1, 2, 8}) {
        for (const std::uint64_t max_in_flight : {1, 3, 16}) {
            for (const std::uint64_t max_bases : {no_limit, std::uint64_t{250}}) {
                const std::uint64_t seed = threads * 1000 + max_in_flight * 10 + (max_bases & 7);
                SCOPED_TRACE("threads " + std::to_string(threads) + ", max_in_flight "
                             + std::to_string(max_in_flight) + ", max_bases "
                             + std::to_string(max_bases) + ", seed " + std::to_string(seed));
                std::mt19937_64 rng(seed);
                ItemStream stream;
                std::vector<std::string> expected;
                std::uint64_t errors = 0;
                for (std::uint64_t k = 0; k < items; ++k) {
                    // About one item in six is an input error record, kept at its position.
                    if (rng() % 6 == 0) {
                        stream.items.emplace_back(input_error(k));
                        expected.push_back("error invalid_sequence_record at " + std::to_string(k));
                        ++errors;
                    } else {
                        stream.items.emplace_back(job(k, rng() % 200, Behaviour::value,
                                                      static_cast<std::uint32_t>(rng() % 400)));
                        expected.push_back("value " + std::to_string(k + 100));
                    }
                }
                Probe probe(items);
                const BatchOptions options = options_of(threads, max_in_flight, max_bases);
                const Outcome result = run_logged(stream, options, probe, Settings{.offset = 100});
                ASSERT_TRUE(result.summary) << result.summary.error();
                EXPECT_EQ(result.emitted, expected);
                EXPECT_EQ(result.summary->records, items);
                EXPECT_EQ(result.summary->errors, errors);
                EXPECT_LE(result.summary->max_window_records, max_in_flight);
                EXPECT_LE(result.summary->max_window_bases, max_bases);
                EXPECT_LE(probe.max_running.load(), static_cast<int>(max_in_flight));
            }
        }
    }
}

TEST(OrderedRunner, OneItemInFlightNeverOverlapsJobs) {
    ItemStream stream;
    for (std::uint64_t k = 0; k < 20; ++k) {
        stream.items.emplace_back(job(k, 10, Behaviour::value, 200));
    }
    Probe probe(20);
    const Outcome result = run_logged(stream, options_of(4, 1), probe);
    ASSERT_TRUE(result.summary) << result.summary.error();
    EXPECT_EQ(probe.max_running.load(), 1);
    EXPECT_EQ(result.emitted.size(), 20U);
    EXPECT_EQ(result.summary->max_window_records, 1U);
}

TEST(OrderedRunner, OversizedJobRunsAloneAsTheFirstOfItsWindow) {
    // Bases budget 100: windows {0}, {1: 150 alone}, {2, 3}, {4}.
    const std::uint64_t costs[] = {30, 150, 40, 50, 20};
    ItemStream stream;
    for (std::uint64_t k = 0; k < 5; ++k) {
        stream.items.emplace_back(job(k, costs[k], Behaviour::value, 100));
    }
    Probe probe(5);
    const Outcome result = run_logged(stream, options_of(4, 8, 100), probe);
    ASSERT_TRUE(result.summary) << result.summary.error();
    EXPECT_EQ(result.emitted.size(), 5U);
    const std::uint64_t expected_windows[] = {0, 1, 2, 2, 4};
    for (std::uint64_t k = 0; k < 5; ++k) {
        EXPECT_EQ(probe.emitted_at_start[k].load(), expected_windows[k]) << "job " << k;
    }
    EXPECT_EQ(result.summary->max_window_bases, 150U);
    EXPECT_EQ(result.summary->max_window_records, 2U);
}

TEST(OrderedRunner, InputErrorRecordsKeepTheirPositionsAndCountTowardTheWindow) {
    ItemStream stream;
    stream.items.emplace_back(job(0));
    stream.items.emplace_back(input_error(1));
    stream.items.emplace_back(job(2, 10, Behaviour::value, 300));
    stream.items.emplace_back(input_error(3));
    stream.items.emplace_back(input_error(4));
    stream.items.emplace_back(job(5));
    Probe probe(6);
    const Outcome result = run_logged(stream, options_of(2, 2), probe);
    ASSERT_TRUE(result.summary) << result.summary.error();
    EXPECT_EQ(result.emitted,
              (std::vector<std::string>{"value 0", "error invalid_sequence_record at 1", "value 2",
                                        "error invalid_sequence_record at 3",
                                        "error invalid_sequence_record at 4", "value 5"}));
    EXPECT_EQ(
        *result.summary,
        (BatchSummary{.records = 6, .errors = 3, .max_window_records = 2, .max_window_bases = 10}));
    // Windows {0, 1}, {2, 3}, {4, 5}: job 5 starts once four items are out.
    EXPECT_EQ(probe.emitted_at_start[5].load(), 4U);
}

TEST(OrderedRunner, NonRecoverableErrorRecordStopsTheRunAfterIt) {
    // Windows of three: {0, 1, 2}, {3, 4, 5}; the error at 4 is emitted, job 5 is discarded and
    // nothing after it is pulled.
    ItemStream stream;
    for (std::uint64_t k = 0; k < 10; ++k) {
        if (k == 4) {
            stream.items.emplace_back(input_error(k, false));
        } else {
            stream.items.emplace_back(job(k));
        }
    }
    Probe probe(10);
    const Outcome result = run_logged(stream, options_of(2, 3), probe);
    ASSERT_TRUE(result.summary) << result.summary.error();
    EXPECT_EQ(result.emitted, (std::vector<std::string>{"value 0", "value 1", "value 2", "value 3",
                                                        "error invalid_sequence_record at 4"}));
    EXPECT_EQ(stream.pulled, 6U);
    EXPECT_EQ(result.summary->records, 5U);
    EXPECT_EQ(result.summary->errors, 1U);
}

TEST(OrderedRunner, FailFastStopsAtTheFirstErrorRecord) {
    struct Case {
        const char* name;
        std::uint64_t error_at;
        bool from_job;  // the job function returns it, rather than the input stream
        std::vector<std::string> emitted;
    };
    const Case cases[] = {
        {"input error", 2, false, {"value 0", "value 1", "error invalid_sequence_record at 2"}},
        {"job error", 3, true, {"value 0", "value 1", "value 2", "error solve_failed at 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemStream stream;
        for (std::uint64_t k = 0; k < 8; ++k) {
            if (k == c.error_at && !c.from_job) {
                stream.items.emplace_back(input_error(k));
            } else {
                stream.items.emplace_back(
                    job(k, 10, k == c.error_at ? Behaviour::error_record : Behaviour::value));
            }
        }
        Probe probe(8);
        const Outcome result = run_logged(stream, options_of(2, 2, no_limit, true), probe);
        ASSERT_TRUE(result.summary) << result.summary.error();
        EXPECT_EQ(result.emitted, c.emitted);
        EXPECT_EQ(stream.pulled, 4U);
        EXPECT_EQ(result.summary->errors, 1U);
    }
}

TEST(OrderedRunner, ThrowingJobBecomesWorkerPanicAtItsIndex) {
    ItemStream stream;
    stream.items.emplace_back(job(0));
    stream.items.emplace_back(input_error(1));
    stream.items.emplace_back(job(2, 10, Behaviour::throw_invariant, 100));
    stream.items.emplace_back(job(3));
    stream.items.emplace_back(job(4, 10, Behaviour::throw_other));
    stream.items.emplace_back(job(5, 10, Behaviour::value, 100));
    std::vector<BatchItem<Output>> seen;
    Probe probe(6);
    const Result<BatchSummary> summary =
        run_ordered(stream, options_of(2, 4), Settings{}, make_job_fn(probe),
                    [&](BatchItem<Output>&& item) -> Result<void> {
                        seen.push_back(std::move(item));
                        return {};
                    });
    ASSERT_TRUE(summary) << summary.error();
    ASSERT_EQ(seen.size(), 6U);
    std::vector<std::string> emitted;
    for (const BatchItem<Output>& item : seen)
        emitted.push_back(describe(item));
    EXPECT_EQ(emitted, (std::vector<std::string>{"value 0", "error invalid_sequence_record at 1",
                                                 "error worker_panic at 2", "value 3",
                                                 "error worker_panic at 4", "value 5"}));
    for (const std::size_t at : {2U, 4U}) {
        const ErrorRecord& record = std::get<ErrorRecord>(seen[at]);
        EXPECT_EQ(record.error.stage, ErrorStage::worker);
        EXPECT_EQ(record.error.message, "batch worker panicked");
        EXPECT_TRUE(record.error.recoverable);
        EXPECT_EQ(record.context, context_at(at));
        EXPECT_EQ(record.producer.backend, "batch");
    }
    EXPECT_EQ(summary->errors, 3U);
}

TEST(OrderedRunner, EmptyInputRunsNothingAndCallsNoSink) {
    for (const std::uint64_t threads : {1, 4}) {
        Probe probe(0);
        std::uint64_t sink_calls = 0;
        std::uint64_t pulls = 0;
        // The stream may also be a plain callable.
        const Result<BatchSummary> summary = run_ordered(
            [&pulls]() -> std::optional<InputItem<Job>> {
                ++pulls;
                return std::nullopt;
            },
            options_of(threads, 2), Settings{}, make_job_fn(probe),
            [&](BatchItem<Output>&&) -> Result<void> {
                ++sink_calls;
                return {};
            });
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(*summary, BatchSummary{});
        EXPECT_EQ(sink_calls, 0U);
        EXPECT_EQ(pulls, 1U);
        EXPECT_EQ(probe.started.load(), 0U);
    }
}

TEST(OrderedRunner, SinkMessageFailsTheRunAfterEveryWorkerIsDone) {
    ItemStream stream;
    for (std::uint64_t k = 0; k < 12; ++k) {
        stream.items.emplace_back(job(k, 10, Behaviour::value, 200));
    }
    Probe probe(12);
    std::uint64_t sink_calls = 0;
    const Result<BatchSummary> summary =
        run_ordered(stream, options_of(3, 3), Settings{}, make_job_fn(probe),
                    [&](BatchItem<Output>&&) -> Result<void> {
                        if (++sink_calls == 5) {
                            return std::unexpected("failed to write JSON output: No space left");
                        }
                        return {};
                    });
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "failed to write JSON output: No space left");
    EXPECT_EQ(sink_calls, 5U);
    // Windows {0, 1, 2}, {3, 4, 5}: nothing after the failing window is pulled or run, and no job
    // is left running once the runner has returned.
    EXPECT_EQ(stream.pulled, 6U);
    EXPECT_EQ(probe.started.load(), 6U);
    EXPECT_EQ(probe.finished.load(), 6U);
}

TEST(OrderedRunner, ExceptionFromTheSinkPropagatesAfterTheWorkersAreJoined) {
    ItemStream stream;
    for (std::uint64_t k = 0; k < 8; ++k) {
        stream.items.emplace_back(job(k, 10, Behaviour::value, 100));
    }
    Probe probe(8);
    EXPECT_THROW(
        static_cast<void>(run_ordered(
            stream, options_of(2, 4), Settings{}, make_job_fn(probe),
            [](BatchItem<Output>&&) -> Result<void> { throw std::runtime_error("sink broke"); })),
        std::runtime_error);
    EXPECT_EQ(probe.started.load(), probe.finished.load());
    EXPECT_EQ(stream.pulled, 4U);
}

TEST(OrderedRunner, InvalidOptionsFailBeforeAnythingRuns) {
    struct Case {
        BatchOptions options;
        const char* message;
    };
    const Case cases[] = {
        {options_of(0, 2, 100), "--threads must be greater than zero"},
        {options_of(0, 0, 0), "--threads must be greater than zero"},
        {options_of(2, 0, 100), "--max-in-flight must be greater than zero"},
        {options_of(2, 0, 0), "--max-in-flight must be greater than zero"},
        {options_of(2, 2, 0), "--max-in-flight-bases must be greater than zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ItemStream stream;
        stream.items.emplace_back(job(0));
        Probe probe(1);
        const Outcome result = run_logged(stream, c.options, probe);
        ASSERT_FALSE(result.summary);
        EXPECT_EQ(result.summary.error(), c.message);
        EXPECT_EQ(stream.pulled, 0U);
        EXPECT_TRUE(result.emitted.empty());
    }
}

// A job function that takes a scratch gets the one of the thread it runs on, never another
// thread's, and finds it trimmed to its small buffers: a large buffer of the job before is gone.
TEST(OrderedRunner, EachJobThreadHandsItsOwnScratchTrimmedBetweenJobs) {
    for (const std::uint64_t threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ItemStream stream;
        for (std::uint64_t k = 0; k < 40; ++k)
            stream.items.emplace_back(job(k, 10, Behaviour::value, 300));
        std::mutex mutex;
        std::map<const KernelScratch*, std::thread::id> owner;
        std::uint64_t reused = 0;
        std::atomic<std::uint64_t> untrimmed{0};
        const auto job_fn = [&](const Settings&, Job&& j, KernelScratch& scratch) {
            if (scratch.row_bits.capacity() * sizeof(std::uint32_t)
                > KernelScratch::kept_buffer_bytes)
                untrimmed.fetch_add(1);
            {
                const std::lock_guard lock(mutex);
                const auto [at, added] = owner.emplace(&scratch, std::this_thread::get_id());
                EXPECT_EQ(at->second, std::this_thread::get_id());
                if (!added && scratch.whole_row.capacity() >= 1000)
                    ++reused;
            }
            scratch.whole_row.resize(1000);
            scratch.row_bits.reserve(KernelScratch::kept_buffer_bytes);  // 4 bytes each
            std::this_thread::sleep_for(std::chrono::microseconds(j.sleep_us));
            return BatchItem<Output>(Output{.value = j.id});
        };
        std::uint64_t emitted = 0;
        const Result<BatchSummary> summary =
            run_ordered(stream, options_of(threads, 8), Settings{}, job_fn,
                        [&](BatchItem<Output>&&) -> Result<void> {
                            ++emitted;
                            return {};
                        });
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(emitted, 40U);
        EXPECT_LE(owner.size(), threads);
        EXPECT_EQ(untrimmed.load(), 0U);
        // Every job after a scratch's first found the small buffer it left.
        EXPECT_EQ(reused, 40U - owner.size());
    }
}

BatchOptions sliding_of(std::uint64_t threads, std::uint64_t max_in_flight,
                        std::uint64_t max_in_flight_bases = no_limit, bool fail_fast = false) {
    BatchOptions options = options_of(threads, max_in_flight, max_in_flight_bases, fail_fast);
    options.admission = BatchAdmission::sliding;
    return options;
}

/// Counts, on the calling thread, what the runner holds: items (and jobs, and their bases)
/// pulled from the stream but not yet handed to the sink. The runner pulls only once the item
/// pulled before is admitted, so at a pull these are exactly the items submitted but not
/// emitted; at an emission the last one pulled may still be held back for want of room.
struct InFlightCheck {
    std::uint64_t max_items = 0;
    std::uint64_t max_bases = 0;
    std::uint64_t items = 0;
    std::uint64_t jobs = 0;
    std::uint64_t bases = 0;
    std::vector<std::uint64_t> costs;  // by index, 0 for error records
    std::uint64_t violations = 0;

    void check_at_pull() {
        // Only a job alone in flight may exceed the bases budget.
        if (items > max_items || (bases > max_bases && jobs > 1))
            ++violations;
    }
    void check_at_emission() {
        if (items > max_items)
            ++violations;
    }
};

TEST(OrderedRunnerSliding, KeepsInputOrderAndTheBoundsUnderRandomDelays) {
    constexpr std::uint64_t items = 60;
    for (const std::uint64_t threads : {1, 2, 4}) {
        for (const std::uint64_t max_in_flight : {1, 3, 16, 64}) {
            for (const std::uint64_t max_bases : {no_limit, std::uint64_t{250}}) {
                const std::uint64_t seed = threads * 1000 + max_in_flight * 10 + (max_bases & 7);
                SCOPED_TRACE("threads " + std::to_string(threads) + ", max_in_flight "
                             + std::to_string(max_in_flight) + ", max_bases "
                             + std::to_string(max_bases));
                std::mt19937_64 rng(seed);
                std::deque<InputItem<Job>> input;
                std::vector<std::string> expected;
                InFlightCheck held;
                held.max_items = max_in_flight;
                held.max_bases = max_bases;
                for (std::uint64_t k = 0; k < items; ++k) {
                    if (rng() % 6 == 0) {
                        input.emplace_back(input_error(k));
                        held.costs.push_back(0);
                        expected.push_back("error invalid_sequence_record at " + std::to_string(k));
                    } else {
                        // One job in ten is larger than the whole budget.
                        const std::uint64_t cost = rng() % 10 == 0 ? 300 : rng() % 200;
                        input.emplace_back(job(k, cost, Behaviour::value,
                                               static_cast<std::uint32_t>(rng() % 400)));
                        held.costs.push_back(cost);
                        expected.push_back("value " + std::to_string(k));
                    }
                }
                std::uint64_t pulled = 0;
                const auto stream = [&]() -> std::optional<InputItem<Job>> {
                    held.check_at_pull();
                    if (input.empty())
                        return std::nullopt;
                    InputItem<Job> item = std::move(input.front());
                    input.pop_front();
                    ++held.items;
                    if (std::holds_alternative<Job>(item)) {
                        ++held.jobs;
                        held.bases += held.costs[pulled];
                    }
                    ++pulled;
                    return item;
                };
                Probe probe(items);
                std::vector<std::string> emitted;
                const Result<BatchSummary> summary =
                    run_ordered(stream, sliding_of(threads, max_in_flight, max_bases), Settings{},
                                make_job_fn(probe), [&](BatchItem<Output>&& item) -> Result<void> {
                                    const std::uint64_t index = emitted.size();
                                    held.check_at_emission();
                                    --held.items;
                                    if (std::holds_alternative<Output>(item)) {
                                        --held.jobs;
                                        held.bases -= held.costs[index];
                                    }
                                    emitted.push_back(describe(item));
                                    return {};
                                });
                ASSERT_TRUE(summary) << summary.error();
                EXPECT_EQ(emitted, expected);
                EXPECT_EQ(held.violations, 0U);
                EXPECT_LE(summary->max_window_records, max_in_flight);
                EXPECT_LE(probe.max_running.load(), static_cast<int>(threads));
            }
        }
    }
}

// The ring behind the runner's slots and the job queue's batches, against a deque on random
// pushes and pops at either end across its wrap-around and growth: order kept, and a slot
// appended by `push_back_default` always starts empty, as the runner relies on (a stale item
// there would be emitted in another's place).
TEST(Ring, KeepsOrderAndHandsOutEmptyElements) {
    std::mt19937 random(23);
    detail::Ring<std::optional<int>> ring;
    std::deque<int> plain;
    for (int step = 0; step < 20000; ++step) {
        const bool push = plain.empty() || random() % 100 < (step < 10000 ? 55 : 45);
        if (push && step % 3 == 0) {
            std::optional<int>& added = ring.push_back_default();
            ASSERT_FALSE(added.has_value()) << step;
            added = step;
            plain.push_back(step);
        } else if (push) {
            ring.push_back(std::optional<int>(step));
            plain.push_back(step);
        } else if (step % 4 == 0) {
            ASSERT_EQ(ring.back(), plain.back()) << step;
            ring.pop_back();
            plain.pop_back();
        } else {
            ASSERT_EQ(ring.front(), plain.front()) << step;
            ring.pop_front();
            plain.pop_front();
        }
        ASSERT_EQ(ring.size(), plain.size());
        if (!plain.empty()) {
            ASSERT_EQ(ring[plain.size() - 1], plain.back()) << step;
        }
    }
}

// A job thread takes several short jobs at once only from a long queue: never more than a
// quarter of its share, 16, or 4096 bases together (a first job above that goes alone), and in
// queue order, so the next taker goes on where it stopped. With `others` above 0 the taker is the
// calling thread (`try_pop_some`), which never waits and takes a long job only with as much per
// other thread queued besides it; a long job it may not take at the front is left there, and it
// takes from the back instead.
TEST(JobQueue, TakesFewJobsAtOnceAndOnlyFromALongQueue) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> costs;
        std::size_t sharers;
        std::uint64_t others;
        std::vector<std::uint64_t> claimed;  // indices, in the order taken
    };
    const auto costs = [](std::size_t count, std::uint64_t cost, std::size_t at,
                          std::uint64_t other) {
        std::vector<std::uint64_t> all(count, cost);
        all.at(at) = other;
        return all;
    };
    const auto first = [](std::uint64_t count) {
        std::vector<std::uint64_t> indices(count);
        for (std::uint64_t k = 0; k < count; ++k)
            indices[k] = k;
        return indices;
    };
    const Case cases[] = {
        {"short queue", costs(8, 10, 0, 10), 2, 0, first(1)},
        {"a quarter of one thread's share", costs(64, 10, 0, 10), 2, 0, first(8)},
        {"at most 16", costs(400, 10, 0, 10), 1, 0, first(16)},
        {"at most 4096 bases", costs(400, 1000, 0, 1000), 1, 0, first(4)},
        {"a long first job alone", costs(400, 10, 0, 5000), 1, 0, first(1)},
        {"a long second job left", costs(400, 10, 1, 5000), 1, 0, first(1)},
        {"caller: short jobs as a worker", costs(64, 10, 0, 10), 2, 1, first(8)},
        {"caller: the last short job", costs(1, 10, 0, 10), 2, 1, first(1)},
        {"caller: a long job with as long besides it", costs(2, 5000, 0, 5000), 2, 1, first(1)},
        {"caller: a long job left, a short one from the back", costs(3, 10, 0, 5000), 2, 1, {2}},
        {"caller: a long job alone", costs(1, 5000, 0, 5000), 2, 1, {}},
        {"caller: twice as long besides it, two others", costs(3, 5000, 0, 5000), 3, 2, first(1)},
        {"caller: less, two others", costs(2, 5000, 0, 5000), 3, 2, {}},
        {"caller: an empty queue", {}, 2, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::JobQueue<Job> queue;
        std::vector<detail::JobQueue<Job>::Entry> batch;
        for (std::uint64_t k = 0; k < c.costs.size(); ++k)
            batch.emplace_back(k, job(k, c.costs[k]));
        ASSERT_TRUE(queue.push_all(batch));
        std::vector<detail::JobQueue<Job>::Entry> claimed;
        claimed.reserve(detail::JobQueue<Job>::max_claim);
        if (c.others != 0) {
            EXPECT_EQ(queue.try_pop_some(claimed, c.sharers, c.others), !c.claimed.empty());
            queue.close(false);
        } else {
            queue.close(false);
            ASSERT_TRUE(queue.pop_some(claimed, c.sharers));
        }
        std::vector<std::uint64_t> taken;
        for (const auto& entry : claimed)
            taken.push_back(entry.first);
        EXPECT_EQ(taken, c.claimed);
        // The workers then get every other job, in order.
        std::vector<std::uint64_t> rest;
        for (std::uint64_t k = 0; k < c.costs.size(); ++k) {
            if (std::find(c.claimed.begin(), c.claimed.end(), k) == c.claimed.end())
                rest.push_back(k);
        }
        claimed.clear();
        std::vector<std::uint64_t> drained;
        while (queue.pop_some(claimed, c.sharers)) {
            for (const auto& entry : claimed)
                drained.push_back(entry.first);
            claimed.clear();
        }
        EXPECT_EQ(drained, rest);
    }
}

// The queue against a deque of the jobs not yet taken, on random batches pushed (a job in eight
// long) and random takes by workers (at the front) and by the calling thread (at the front, or
// at the back past a long job): every job is handed out once, from the end its taker takes from,
// across batches pushed, used up and recycled.
TEST(JobQueue, HandsOutEveryJobOnceFromEitherEnd) {
    std::mt19937_64 rng(99);
    detail::JobQueue<Job> queue;
    std::deque<std::uint64_t> plain;
    std::vector<detail::JobQueue<Job>::Entry> batch;
    std::vector<detail::JobQueue<Job>::Entry> claimed;
    claimed.reserve(detail::JobQueue<Job>::max_claim);
    std::uint64_t next = 0;
    std::vector<std::uint64_t> cost_of;  // by index
    std::uint64_t queued_bases = 0;
    std::uint64_t back_takes = 0;
    for (int step = 0; step < 3000; ++step) {
        const auto roll = rng() % 10;
        if (roll < 2 || (plain.empty() && roll < 9)) {
            const std::uint64_t count = 1 + rng() % 8;
            for (std::uint64_t k = 0; k < count; ++k) {
                cost_of.push_back(rng() % 8 == 0 ? 5000 + rng() % 5000 : 1 + rng() % 300);
                queued_bases += cost_of.back();
                batch.emplace_back(next, job(next, cost_of.back()));
                plain.push_back(next++);
            }
            ASSERT_TRUE(queue.push_all(batch));
            ASSERT_TRUE(batch.empty());
        } else {
            const bool caller = roll % 2 == 0;
            const std::size_t sharers = 1 + rng() % 3;
            if (caller) {
                const bool took = queue.try_pop_some(claimed, sharers, 1);
                ASSERT_EQ(took, !claimed.empty()) << step;
            } else if (!plain.empty()) {
                ASSERT_TRUE(queue.pop_some(claimed, sharers)) << step;
            }
            // The calling thread leaves a long front job with less than as much besides it.
            const std::uint64_t front_cost = plain.empty() ? 0 : cost_of[plain.front()];
            const bool back = caller && front_cost > detail::JobQueue<Job>::claim_bases
                              && front_cost > queued_bases - front_cost;
            if (back) {
                ++back_takes;
            }
            for (const auto& entry : claimed) {
                ASSERT_FALSE(plain.empty()) << step;
                ASSERT_EQ(entry.first, back ? plain.back() : plain.front()) << step;
                queued_bases -= cost_of[entry.first];
                if (back)
                    plain.pop_back();
                else
                    plain.pop_front();
            }
            claimed.clear();
        }
    }
    queue.close(false);
    while (queue.pop_some(claimed, 1)) {
        for (const auto& entry : claimed) {
            ASSERT_EQ(entry.first, plain.front());
            plain.pop_front();
        }
        claimed.clear();
    }
    EXPECT_TRUE(plain.empty());
    EXPECT_GT(back_takes, 0U);
}

// Job 3 is slow (and long: the calling thread, which helps with short jobs, leaves it to the
// worker); the items after it keep being admitted and run up to the in-flight bound (3 to 10 in
// flight), where windows of 8 would have run none past 7.
TEST(OrderedRunnerSliding, SlowJobDoesNotHoldBackTheJobsAdmittedAfterIt) {
    ItemStream stream;
    for (std::uint64_t k = 0; k < 30; ++k)
        stream.items.emplace_back(
            job(k, k == 3 ? 5000 : 10, Behaviour::value, k == 3 ? 300'000 : 0));
    Probe probe(30);
    std::atomic<std::uint64_t> started_when_slow_ended{0};
    auto inner = make_job_fn(probe);
    const auto job_fn = [&](const Settings& settings, Job&& j) {
        const bool slow = j.id == 3;
        BatchItem<Output> item = inner(settings, std::move(j));
        if (slow)
            started_when_slow_ended.store(probe.started.load());
        return item;
    };
    std::vector<std::string> emitted;
    const Result<BatchSummary> summary = run_ordered(stream, sliding_of(2, 8), Settings{}, job_fn,
                                                     [&](BatchItem<Output>&& item) -> Result<void> {
                                                         emitted.push_back(describe(item));
                                                         probe.emitted.fetch_add(1);
                                                         return {};
                                                     });
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(emitted.size(), 30U);
    EXPECT_EQ(started_when_slow_ended.load(), 11U);
    // Items 0 to 2 went out while job 3 ran.
    EXPECT_EQ(probe.emitted_at_start[10].load(), 3U);
}

// With two or more threads the calling thread runs short jobs between reading and emitting, so
// that no more threads than asked for run: one worker here, and the calling thread; a long job
// with too little queued behind it to keep the worker as busy is left to the worker.
TEST(OrderedRunnerSliding, CallingThreadRunsShortJobsOnly) {
    constexpr std::uint64_t items = 300;
    constexpr std::uint64_t long_job = 150;
    ItemStream stream;
    for (std::uint64_t k = 0; k < items; ++k)
        stream.items.emplace_back(job(k, k == long_job ? 100'000 : 10, Behaviour::value, 50));
    Probe probe(items);
    std::mutex mutex;
    std::map<std::thread::id, std::uint64_t> jobs_by_thread;
    std::optional<std::thread::id> long_job_thread;
    auto inner = make_job_fn(probe);
    const auto job_fn = [&](const Settings& settings, Job&& j) {
        {
            const std::lock_guard lock(mutex);
            ++jobs_by_thread[std::this_thread::get_id()];
            if (j.id == long_job)
                long_job_thread = std::this_thread::get_id();
        }
        return inner(settings, std::move(j));
    };
    std::uint64_t emitted = 0;
    const Result<BatchSummary> summary =
        run_ordered(stream, sliding_of(2, 64), Settings{}, job_fn,
                    [&](BatchItem<Output>&& item) -> Result<void> {
                        EXPECT_EQ(describe(item), "value " + std::to_string(emitted));
                        ++emitted;
                        return {};
                    });
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(emitted, items);
    EXPECT_LE(probe.max_running.load(), 2);
    EXPECT_EQ(jobs_by_thread.size(), 2U);
    EXPECT_GT(jobs_by_thread[std::this_thread::get_id()], 0U);
    ASSERT_TRUE(long_job_thread.has_value());
    EXPECT_NE(*long_job_thread, std::this_thread::get_id());
}

// Budget 100: the job of 150 is admitted only once nothing is in flight, and nothing after it
// until it is emitted; jobs 2, 3 and 4 then share the budget.
TEST(OrderedRunnerSliding, OversizedJobRunsAlone) {
    const std::uint64_t costs[] = {30, 150, 40, 50, 10};
    ItemStream stream;
    for (std::uint64_t k = 0; k < 5; ++k)
        stream.items.emplace_back(job(k, costs[k], Behaviour::value, 2000));
    Probe probe(5);
    const Outcome result = run_logged(stream, sliding_of(3, 8, 100), probe);
    ASSERT_TRUE(result.summary) << result.summary.error();
    EXPECT_EQ(result.emitted.size(), 5U);
    EXPECT_EQ(probe.emitted_at_start[1].load(), 1U);
    EXPECT_EQ(probe.emitted_at_start[2].load(), 2U);
    EXPECT_EQ(result.summary->max_window_bases, 150U);
    EXPECT_EQ(result.summary->max_window_records, 3U);
}

// The stop rules hold with many items in flight: what follows the stopping item is never
// emitted, no job is left running once the runner returns, and input is read at most one
// in-flight budget past the stop.
TEST(OrderedRunnerSliding, StopRulesHoldMidFlight) {
    struct Case {
        const char* name;
        Behaviour behaviour;  // of job 5, unless it is an input error
        bool input_error;
        bool recoverable;
        bool fail_fast;
        std::uint64_t sink_fails_at;  // 0: never
        std::vector<std::string> emitted;
        std::optional<std::string> failure;
    };
    const std::vector<std::string> first_five = {"value 0", "value 1", "value 2", "value 3",
                                                 "value 4"};
    const auto with = [&](std::string last) {
        std::vector<std::string> emitted = first_five;
        emitted.push_back(std::move(last));
        return emitted;
    };
    std::vector<std::string> all_values;
    for (std::uint64_t k = 0; k < 20; ++k)
        all_values.push_back(k == 5 ? "error worker_panic at 5" : "value " + std::to_string(k));
    const Case cases[] = {
        {"fail-fast, input error", Behaviour::value, true, true, true, 0,
         with("error invalid_sequence_record at 5"), std::nullopt},
        {"fail-fast, job error", Behaviour::error_record, false, true, true, 0,
         with("error solve_failed at 5"), std::nullopt},
        {"non-recoverable input error", Behaviour::value, true, false, false, 0,
         with("error invalid_sequence_record at 5"), std::nullopt},
        {"fail-fast, worker panic", Behaviour::throw_other, false, true, true, 0,
         with("error worker_panic at 5"), std::nullopt},
        {"worker panic goes on", Behaviour::throw_invariant, false, true, false, 0, all_values,
         std::nullopt},
        {"sink failure", Behaviour::value, false, true, false, 6, with("value 5"),
         "failed to write JSON output: No space left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint64_t threads : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ItemStream stream;
            for (std::uint64_t k = 0; k < 20; ++k) {
                if (k == 5 && c.input_error)
                    stream.items.emplace_back(input_error(k, c.recoverable));
                else
                    stream.items.emplace_back(job(k, 10, k == 5 ? c.behaviour : Behaviour::value,
                                                  static_cast<std::uint32_t>((k * 37) % 5) * 200));
            }
            Probe probe(20);
            std::vector<std::string> emitted;
            const Result<BatchSummary> summary = run_ordered(
                stream, sliding_of(threads, 6, no_limit, c.fail_fast), Settings{},
                make_job_fn(probe), [&](BatchItem<Output>&& item) -> Result<void> {
                    emitted.push_back(describe(item));
                    if (emitted.size() == c.sink_fails_at)
                        return std::unexpected("failed to write JSON output: No space left");
                    return {};
                });
            EXPECT_EQ(emitted, c.emitted);
            if (c.failure) {
                ASSERT_FALSE(summary);
                EXPECT_EQ(summary.error(), *c.failure);
            } else {
                ASSERT_TRUE(summary) << summary.error();
                EXPECT_EQ(summary->records, c.emitted.size());
            }
            EXPECT_EQ(probe.started.load(), probe.finished.load());
            if (c.emitted.size() < 20) {
                EXPECT_LE(stream.pulled, 6U + 6U);
            }
        }
    }
}

/// A job whose move fails on any thread but the one that created it, i.e. as a worker takes it
/// off the queue.
struct FragileJob {
    explicit FragileJob(std::atomic<bool>& failed) : failed_(&failed) {}
    FragileJob(FragileJob&& other) : owner_(other.owner_), failed_(other.failed_) {
        if (std::this_thread::get_id() != owner_) {
            failed_->store(true);
            throw std::runtime_error("cannot move");
        }
    }
    FragileJob& operator=(FragileJob&&) = delete;
    std::uint64_t cost() const { return 1; }

    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool>* failed_;
};

Result<BatchSummary> run_fragile(std::uint64_t max_in_flight, bool wait_for_failure) {
    std::atomic<bool> failed{false};
    std::uint64_t pulled = 0;
    auto stream = [&]() -> std::optional<InputItem<FragileJob>> {
        if (pulled++ == 1 && wait_for_failure) {
            // Let the worker fail on the first job before the second is submitted.
            for (int k = 0; k < 100'000 && !failed.load(); ++k) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        return InputItem<FragileJob>(std::in_place_type<FragileJob>, failed);
    };
    return run_ordered(
        stream, options_of(1, max_in_flight), Settings{},
        [](const Settings&, FragileJob&&) -> BatchItem<Output> { return Output{}; },
        [](BatchItem<Output>&&) -> Result<void> { return {}; });
}

TEST(OrderedRunner, WorkersThatDieWithJobsOutstandingFailTheRun) {
    const Result<BatchSummary> summary = run_fragile(1, false);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "batch workers stopped before returning every job");
}

TEST(OrderedRunner, SubmittingToAQueueBrokenByAWorkerFailsTheRun) {
    const Result<BatchSummary> summary = run_fragile(2, true);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "batch queue mutex was poisoned");
}

TEST(WorkerPanicRecord, HoldsOnlyThePairIndex) {
    const ErrorRecord record = worker_panic_record(41);
    EXPECT_EQ(record.error, (ErrorDetail{.stage = ErrorStage::worker,
                                         .code = "worker_panic",
                                         .message = "batch worker panicked",
                                         .recoverable = true}));
    EXPECT_EQ(record.context, context_at(41));
    EXPECT_EQ(record.schema_version, "rux-align.v2");
    EXPECT_EQ(record.record_type, "error");
}

}  // namespace
}  // namespace rux_dp
