#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/batch/batch_options.hpp"
#include "rux_dp/batch/error_record.hpp"
#include "rux_dp/batch/ordered_runner_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace rux_dp {

/// What the sink receives: a job's result, or an error record in its place.
template <class T>
using BatchItem = std::variant<T, ErrorRecord>;

/// What the input stream yields: a job, or an error record for an input that cannot become one.
template <class J>
using InputItem = std::variant<J, ErrorRecord>;

/// A job reports its cost in bases (query length plus target length); windows are bounded by it.
template <class J>
concept BatchJob =
    std::move_constructible<J> && !std::same_as<J, ErrorRecord> && requires(const J& job) {
    { job.cost() } -> std::convertible_to<std::uint64_t>;
};

/// Counts over one run; `max_window_bases` is the largest total job cost of one window.
struct BatchSummary {
    std::uint64_t records = 0;  // items handed to the sink
    std::uint64_t errors = 0;   // error records among them
    std::uint64_t max_window_records = 0;
    std::uint64_t max_window_bases = 0;
    bool operator==(const BatchSummary&) const = default;
};

/// The record that replaces a job whose function threw: stage "worker", code "worker_panic",
/// context with only the pair index.
ErrorRecord worker_panic_record(std::uint64_t index);

/// A job function takes (settings, job), or (settings, job, scratch) to be handed the kernel
/// scratch of the thread that runs it.
template <class JobFn, class Settings, class J>
decltype(auto) invoke_job(const JobFn& job_fn, const Settings& settings, J&& job,
                          KernelScratch& scratch) {
    if constexpr (std::is_invocable_v<const JobFn&, const Settings&, J&&, KernelScratch&>)
        return std::invoke(job_fn, settings, std::forward<J>(job), scratch);
    else
        return std::invoke(job_fn, settings, std::forward<J>(job));
}

namespace detail {

inline constexpr const char* workers_stopped_message =
    "batch workers stopped before returning every job";
inline constexpr const char* missing_results_message =
    "batch window completed with missing results";
inline constexpr const char* queue_poisoned_message = "batch queue mutex was poisoned";

template <class Stream>
auto next_input(Stream& stream) {
    if constexpr (requires { stream.next(); }) {
        return stream.next();
    } else {
        return stream();
    }
}

template <class Opt>
struct InputTraits {};
template <class J>
struct InputTraits<std::optional<std::variant<J, ErrorRecord>>> {
    using Job = J;
};

template <class Item>
struct ItemTraits {};
template <class T>
struct ItemTraits<std::variant<T, ErrorRecord>> {
    using Value = T;
};

template <class Stream>
using StreamJob =
    typename InputTraits<std::remove_cvref_t<decltype(next_input(std::declval<Stream&>()))>>::Job;

template <class JobFn, class Settings, class J>
using JobValue = typename ItemTraits<std::remove_cvref_t<decltype(invoke_job(
    std::declval<const JobFn&>(), std::declval<const Settings&>(), std::declval<J&&>(),
    std::declval<KernelScratch&>()))>>::Value;

/// A sink may hold back what it was handed (a buffered writer) and expose `flush()`; it is called
/// once a window has been handed over, before the runner reads more input or waits again.
template <class Sink>
Result<void> flush_sink(Sink& sink) {
    if constexpr (requires {
                      { sink.flush() } -> std::same_as<Result<void>>;
                  }) {
        return sink.flush();
    } else {
        return {};
    }
}

template <class J>
std::optional<InputItem<J>> take_held_back(std::optional<J>& held_back) {
    std::optional<InputItem<J>> item(std::in_place, std::in_place_type<J>, std::move(*held_back));
    held_back.reset();
    return item;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

/// The worker pool of one run. Its destructor closes the queue and joins every worker, so no
/// way out of `run_ordered` (an exception from the stream or the sink included) leaves a thread
/// running or touching the queue and channel after they are gone.
template <class J, class T>
class WorkerPool {
public:
    using Message = std::pair<std::uint64_t, BatchItem<T>>;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { shutdown(true); }

    /// Starts the workers of `threads` job threads: when the calling thread may help and there
    /// are two or more, it is one of them (it runs queued jobs while it waits for a window), so
    /// `threads` - 1 workers are started; otherwise `threads` workers run every job. On failure
    /// the workers already started are joined and the message returned.
    template <class Settings, class JobFn>
    Result<void> start(std::uint64_t threads, bool caller_helps, const Settings& settings,
                       const JobFn& job_fn) {
        main_helps_ = caller_helps && threads >= 2;
        if (main_helps_)
            claimed_.reserve(JobQueue<J>::max_claim);
        const std::uint64_t workers = main_helps_ ? threads - 1 : threads;
        sharers_ = static_cast<std::size_t>(std::min<std::uint64_t>(threads, 1024));
        workers_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(workers, 64)));
        for (std::uint64_t k = 0; k < workers; ++k) {
            try {
                workers_.emplace_back(
                    [this, &settings, &job_fn](typename ResultChannel<Message>::Sender sender) {
                        work(std::move(sender), settings, job_fn);
                    },
                    channel_.make_sender());
            } catch (const std::system_error& e) {
                shutdown(true);
                return std::unexpected("failed to start batch worker thread: "
                                       + e.code().message());
            }
        }
        return {};
    }

    /// Queues `jobs` (left empty) in one go.
    [[nodiscard]] bool submit(std::vector<typename JobQueue<J>::Entry>& jobs) {
        return queue_.push_all(jobs);
    }

    /// Runs queued jobs on the calling thread, when it is one of the job threads, until the
    /// queue is empty, handing each index and result to `store`; returns how many it ran. A job
    /// that cannot be taken off the queue ends the help: the queue is then poisoned, the workers
    /// end, and `receive` reports the results that never came.
    template <class Settings, class JobFn, class Store>
    std::uint64_t help(const Settings& settings, const JobFn& job_fn, Store&& store) {
        const auto next = [this]() -> std::optional<typename JobQueue<J>::Entry> {
            try {
                return queue_.try_pop();
            } catch (...) {
                main_helps_ = false;
                return std::nullopt;
            }
        };
        std::uint64_t ran = 0;
        while (main_helps_) {
            std::optional<typename JobQueue<J>::Entry> entry = next();
            if (!entry)
                break;
            const std::uint64_t index = entry->first;
            store(index, run_job(index, std::move(entry->second), settings, job_fn, scratch_));
            ++ran;
        }
        return ran;
    }

    /// Runs a few queued jobs on the calling thread, when it is one of the job threads, handing
    /// each index and result to `store`; returns how many it ran. It takes only short jobs, or
    /// jobs with enough queued behind them to keep the workers busy as long (see
    /// `JobQueue::try_pop_some`), and as few as a worker would take at once, so that it is soon
    /// back to reading and emitting. A failure to take a job ends its help, as in `help`.
    template <class Settings, class JobFn, class Store>
    std::uint64_t help_some(const Settings& settings, const JobFn& job_fn, Store&& store) {
        if (!main_helps_)
            return 0;
        claimed_.clear();
        try {
            if (!queue_.try_pop_some(claimed_, sharers_, workers_.size()))
                return 0;
        } catch (...) {
            main_helps_ = false;
            claimed_.clear();
            return 0;
        }
        for (typename JobQueue<J>::Entry& entry : claimed_) {
            const std::uint64_t index = entry.first;
            store(index, run_job(index, std::move(entry.second), settings, job_fn, scratch_));
        }
        const std::uint64_t ran = claimed_.size();
        claimed_.clear();
        return ran;
    }

    template <class Take>
    std::uint64_t receive(std::uint64_t count, Take&& take) {
        return channel_.receive(count, std::forward<Take>(take));
    }

    /// Closes the queue, dropping jobs not yet taken when `discard`, and joins the workers in
    /// start order.
    void shutdown(bool discard) {
        queue_.close(discard);
        for (std::thread& worker : workers_) {
            if (worker.joinable())
                worker.join();
        }
        workers_.clear();
    }

private:
    template <class Settings, class JobFn>
    void work(typename ResultChannel<Message>::Sender sender, const Settings& settings,
              const JobFn& job_fn) noexcept {
        try {
            KernelScratch scratch;
            // The jobs are taken and their results sent a few at a time, one lock each way.
            std::vector<typename JobQueue<J>::Entry> claimed;
            std::vector<Message> done;
            claimed.reserve(JobQueue<J>::max_claim);
            done.reserve(JobQueue<J>::max_claim);
            while (queue_.pop_some(claimed, sharers_)) {
                for (typename JobQueue<J>::Entry& entry : claimed) {
                    const std::uint64_t index = entry.first;
                    done.emplace_back(
                        index, run_job(index, std::move(entry.second), settings, job_fn, scratch));
                }
                claimed.clear();
                sender.send_all(done);
            }
        } catch (...) {
            // A failure outside the job function (taking a job, allocating its record) ends
            // this worker only; the main thread sees a worker that stopped early.
        }
    }

    // Runs one job with the thread's scratch, which keeps only small buffers for the next job.
    template <class Settings, class JobFn>
    static BatchItem<T> run_job(std::uint64_t index, J&& job, const Settings& settings,
                                const JobFn& job_fn, KernelScratch& scratch) {
        try {
            BatchItem<T> item = invoke_job(job_fn, settings, std::move(job), scratch);
            scratch.trim();
            return item;
        } catch (...) {
            scratch.trim();
            return worker_panic_record(index);
        }
    }

    // Declared before the threads: both must outlive every worker.
    JobQueue<J> queue_;
    ResultChannel<Message> channel_;
    std::vector<std::thread> workers_;
    bool main_helps_ = false;
    std::size_t sharers_ = 1;  // the job threads taking from the queue, the caller included
    KernelScratch scratch_;    // the calling thread's, while it helps
    std::vector<typename JobQueue<J>::Entry> claimed_;  // the calling thread's jobs, while it helps
};

}  // namespace detail

/// Runs the jobs of `input` on `options.threads` worker threads and hands every item to `sink`
/// in input order, admitting and emitting window by window or sliding (`options.admission`).
///
/// - `input`: `next()` (or a call) returns `std::optional<InputItem<J>>`, nothing at the end;
///   only the calling thread pulls from it, and never again after it ran out or the run stopped.
/// - `job_fn(settings, J&&)` returns `BatchItem<T>`; it runs on the workers, concurrently, and
///   gets `settings` read-only. Whatever it throws becomes a "worker_panic" record. A
///   `job_fn(settings, J&&, KernelScratch&)` is also handed the kernel scratch of its job thread,
///   one per thread, trimmed to its small buffers after every job.
/// - `sink(BatchItem<T>&&)` returns `Result<void>`; it runs on the calling thread, once per item
///   in index order; its message ends the run and is returned. A sink with a `flush()` member
///   returning `Result<void>` has it called after each window it was handed (sliding: whenever
///   nothing is left in flight, and at least every `max_in_flight` items), also at the end of a
///   stopped run; its message ends the run too.
///
/// With `options.threads` of two or more the calling thread is one of the job threads and
/// `options.threads` - 1 workers are started, so at most `options.threads` jobs run at once; with
/// one, a single worker runs the jobs while the calling thread reads and emits. In windows the
/// calling thread runs queued jobs of a window while it waits for the others. Sliding, it runs a
/// few queued jobs whenever the next item to emit is not done, instead of waiting: short jobs,
/// and a long one only while the workers have as much queued behind it each (a job's cost is its
/// only measure of how long it runs), so that it is soon back to reading and emitting.
///
/// A non-recoverable error record, or any error record under `fail_fast`, is emitted and then
/// ends the run as a success. Every worker is joined before this returns, also when the stream
/// or the sink throws (the exception then propagates).
template <class Input, class Settings, class JobFn, class Sink>
requires BatchJob<detail::StreamJob<Input>>
[[nodiscard]] Result<BatchSummary> run_ordered(Input&& input, const BatchOptions& options,
                                               const Settings& settings, const JobFn& job_fn,
                                               Sink&& sink) {
    using J = detail::StreamJob<Input>;
    using T = detail::JobValue<JobFn, Settings, J>;
    static_assert(!std::same_as<T, ErrorRecord>, "a job's result must differ from ErrorRecord");
    static_assert(std::same_as<std::invoke_result_t<Sink&, BatchItem<T>&&>, Result<void>>,
                  "the sink takes a BatchItem<T>&& and returns Result<void>");

    if (Result<void> valid = options.validate(); !valid) {
        return std::unexpected(std::move(valid).error());
    }

    detail::WorkerPool<J, T> pool;
    const bool sliding = options.admission == BatchAdmission::sliding;
    if (Result<void> started = pool.start(options.threads, true, settings, job_fn); !started) {
        return std::unexpected(std::move(started).error());
    }

    BatchSummary summary;
    std::optional<J> held_back;  // the next job, admitted once the bounds allow
    bool exhausted = false;
    // The items submitted but not emitted: index `emit_next` + k in slot k, each with its cost.
    struct Slot {
        std::optional<BatchItem<T>> item;
        std::uint64_t cost = 0;
    };
    detail::Ring<Slot> slots;
    std::uint64_t emit_next = 0;
    std::uint64_t in_flight_bases = 0;
    std::uint64_t outstanding = 0;  // jobs submitted whose result has not come back
    std::uint64_t since_flush = 0;  // items handed to the sink since its last flush
    // Jobs admitted but not yet queued: they go to the workers in batches, one lock and one
    // wake-up each, yet soon enough that the workers need not wait for a whole admission round.
    const std::size_t submit_batch = sliding ? 64 : 1;
    std::vector<typename detail::JobQueue<J>::Entry> admitted;
    const std::uint64_t refill = std::max<std::uint64_t>(options.max_in_flight / 4, 1);

    const auto fail = [&pool](std::string message) -> Result<BatchSummary> {
        pool.shutdown(true);
        return std::unexpected(std::move(message));
    };
    const auto store = [&](std::uint64_t index, BatchItem<T>&& item) {
        --outstanding;
        // An index outside the slots or seen twice fills nothing, so the checks for missing
        // results catch it.
        if (index < emit_next || index - emit_next >= slots.size())
            return;
        std::optional<BatchItem<T>>& slot = slots[index - emit_next].item;
        if (!slot)
            slot.emplace(std::move(item));
    };
    const auto take = [&](typename detail::WorkerPool<J, T>::Message&& message) {
        store(message.first, std::move(message.second));
    };

    for (;;) {
        // Admission. The first item when nothing is in flight is admitted whatever its cost, so
        // an oversized job runs alone. In windows, items are admitted only into an empty window.
        // Sliding, in chunks: once a quarter of the room is free, or when the jobs left to the
        // workers run low; refilling a few items at a time would have the main thread and the
        // workers take turns on the locks instead of working side by side.
        const std::uint64_t room = options.max_in_flight - slots.size();
        if (sliding ? room >= refill || outstanding < refill : slots.empty()) {
            while (!exhausted && slots.size() < options.max_in_flight) {
                if (held_back && !slots.empty()
                    && detail::saturating_add(in_flight_bases, held_back->cost())
                           > options.max_in_flight_bases)
                    break;
                std::optional<InputItem<J>> item =
                    held_back ? detail::take_held_back(held_back) : detail::next_input(input);
                if (!item) {
                    exhausted = true;
                    break;
                }
                const std::uint64_t index = emit_next + slots.size();
                if (ErrorRecord* record = std::get_if<ErrorRecord>(&*item)) {
                    slots.push_back(Slot{
                        .item = BatchItem<T>(std::in_place_type<ErrorRecord>, std::move(*record)),
                        .cost = 0});
                    continue;
                }
                J& job = std::get<J>(*item);
                const std::uint64_t cost = job.cost();
                const std::uint64_t bases = detail::saturating_add(in_flight_bases, cost);
                if (!slots.empty() && bases > options.max_in_flight_bases) {
                    held_back.emplace(std::move(job));
                    break;
                }
                in_flight_bases = bases;
                slots.push_back_default().cost = cost;
                ++outstanding;
                admitted.emplace_back(index, std::move(job));
                if (admitted.size() >= submit_batch && !pool.submit(admitted))
                    return fail(detail::queue_poisoned_message);
            }
            if (!admitted.empty() && !pool.submit(admitted))
                return fail(detail::queue_poisoned_message);
            summary.max_window_records =
                std::max<std::uint64_t>(summary.max_window_records, slots.size());
            summary.max_window_bases = std::max(summary.max_window_bases, in_flight_bases);
        }
        if (slots.empty())
            break;

        // Results: in windows every job of the window; sliding, whatever has come back and,
        // while the next item to emit is not done, a few queued jobs run here or, with none to
        // take, a wait for at least half of the outstanding results (one wake-up for many, while
        // the workers keep the other half to go on with).
        if (!sliding) {
            pool.help(settings, job_fn, store);
            const std::uint64_t wanted = outstanding;
            if (pool.receive(wanted, take) < wanted)
                return fail(detail::workers_stopped_message);
            for (std::size_t k = 0; k < slots.size(); ++k) {
                if (!slots[k].item)
                    return fail(detail::missing_results_message);
            }
        } else {
            pool.receive(0, take);
            if (!slots.front().item) {
                if (outstanding == 0)
                    return fail(detail::missing_results_message);
                if (pool.help_some(settings, job_fn, store) == 0) {
                    const std::uint64_t wanted = std::max<std::uint64_t>(outstanding / 2, 1);
                    if (pool.receive(wanted, take) == 0)
                        return fail(detail::workers_stopped_message);
                }
            }
        }

        // Emission, in index order, of every item done with all before it. The sink is handed
        // the item where it lies, and the slot emptied after: no move into a local per item.
        while (!slots.empty() && slots.front().item) {
            Slot& front = slots.front();
            const ErrorRecord* record = std::get_if<ErrorRecord>(&*front.item);
            const bool is_error = record != nullptr;
            const bool stops = is_error && (!record->error.recoverable || options.fail_fast);
            Result<void> sunk = sink(std::move(*front.item));
            in_flight_bases -= front.cost;
            front.item.reset();
            slots.pop_front();
            ++emit_next;
            if (!sunk)
                return fail(std::move(sunk).error());
            ++summary.records;
            ++since_flush;
            if (is_error)
                ++summary.errors;
            if (stops) {
                // Jobs still queued would only be discarded: they are dropped unrun.
                pool.shutdown(options.fail_fast || sliding);
                if (Result<void> flushed = detail::flush_sink(sink); !flushed)
                    return std::unexpected(std::move(flushed).error());
                return summary;
            }
        }
        // A window is flushed once handed over; sliding, once nothing is left in flight (so
        // nothing waits in a buffer while input is awaited) or every `max_in_flight` items.
        if (!sliding || slots.empty() || since_flush >= options.max_in_flight) {
            since_flush = 0;
            if (Result<void> flushed = detail::flush_sink(sink); !flushed)
                return fail(std::move(flushed).error());
        }
    }

    pool.shutdown(options.fail_fast);
    return summary;
}

}  // namespace rux_dp
