#pragma once

// The sliding run in which the job threads write: the thread that completes the next item in
// input order hands it, and every done item after it, to the sink, while the calling thread only
// reads input and admits it. A record is then written by the core that built it, and the calling
// thread neither receives results nor copies them into the output.

#include "rux_dp/base/result.hpp"
#include "rux_dp/batch/batch_options.hpp"
#include "rux_dp/batch/error_record.hpp"
#include "rux_dp/batch/ordered_runner_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace rux_dp::detail {

/// State shared by the calling thread and the job threads of one run, all under one lock:
/// the queued jobs, the items admitted but not emitted (by index), and who holds the sink.
///
/// Only the holder of the emission turn (`emitting_`) touches the sink, the summary's counts and
/// the flush counter; the turn passes under the lock, so each holder sees what the last one did.
/// A thread that completes an item takes the turn if it is free and the next item to emit is done;
/// otherwise the holder finds the item when it next looks under the lock. So no done item is left
/// waiting, and the lock is never held while the sink writes.
template <class J, class T, class Settings, class JobFn, class Sink>
class EmittingRun {
public:
    EmittingRun(const BatchOptions& options, const Settings& settings, const JobFn& job_fn,
                Sink& sink)
        : options_(options), settings_(settings), job_fn_(job_fn), sink_(sink) {}
    EmittingRun(const EmittingRun&) = delete;
    EmittingRun& operator=(const EmittingRun&) = delete;
    ~EmittingRun() { stop_and_join(); }

    template <class Input>
    Result<BatchSummary> run(Input& input) {
        const std::uint64_t threads = options_.threads;
        workers_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(threads, 64)));
        for (std::uint64_t k = 0; k < threads; ++k) {
            try {
                {
                    std::lock_guard lock(mutex_);
                    ++live_;
                }
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                {
                    std::lock_guard lock(mutex_);
                    --live_;
                }
                stop_and_join();
                return std::unexpected("failed to start batch worker thread: "
                                       + e.code().message());
            }
        }

        std::optional<J> held_back;
        std::uint64_t next_index = 0;  // of the next item admitted
        // Read outside the lock into these, then handed over in one piece.
        std::vector<Admitted> new_slots;
        std::vector<Entry> new_jobs;

        std::unique_lock lock(mutex_);
        for (;;) {
            if (!main_may_go_on()) {
                main_waiting_ = true;
                main_ready_.wait(lock, [this] { return main_may_go_on(); });
                main_waiting_ = false;
            }
            if (stopped_)
                break;
            if (live_ == 0 && (outstanding_ != 0 || !jobs_.empty())) {
                stop(workers_stopped_message);
                break;
            }
            if (exhausted_) {
                if (held_items() != 0)
                    stop(missing_results_message);
                break;
            }

            // Admission, reading outside the lock. Items in flight only go down meanwhile, so the
            // counts taken here bound what is held at every pull.
            const std::uint64_t held = held_items();
            std::uint64_t bases = in_flight_bases_;
            const std::uint64_t emissions = emissions_;
            bool ended = false;
            lock.unlock();
            while (!ended && held + new_slots.size() < options_.max_in_flight) {
                const bool alone = held + new_slots.size() == 0;
                if (held_back && !alone
                    && saturating_add(bases, held_back->cost()) > options_.max_in_flight_bases)
                    break;
                std::optional<InputItem<J>> item =
                    held_back ? take_held_back(held_back) : next_input(input);
                if (!item) {
                    ended = true;
                    break;
                }
                const std::uint64_t index = next_index++;
                if (ErrorRecord* record = std::get_if<ErrorRecord>(&*item)) {
                    new_slots.push_back(Admitted{.cost = 0, .error = std::move(*record)});
                    continue;
                }
                J& job = std::get<J>(*item);
                const std::uint64_t cost = job.cost();
                const std::uint64_t total = saturating_add(bases, cost);
                if (!alone && total > options_.max_in_flight_bases) {
                    held_back.emplace(std::move(job));
                    --next_index;
                    break;
                }
                bases = total;
                new_slots.push_back(Admitted{.cost = cost, .error = std::nullopt});
                new_jobs.emplace_back(index, std::move(job));
            }
            lock.lock();
            exhausted_ = ended;
            // Nothing admitted (no room, or the next job waits for bases): the next round waits
            // for an emission after the counts above were taken.
            awaited_emissions_ = new_slots.empty() ? std::optional(emissions) : std::nullopt;
            if (new_slots.empty())
                continue;
            // The bases emitted meanwhile were taken off `in_flight_bases_`, not off `bases`.
            for (Admitted& admitted : new_slots) {
                in_flight_bases_ += admitted.cost;
                if (admitted.error)
                    slots_.push_back(Slot{.item = BatchItem<T>(std::in_place_type<ErrorRecord>,
                                                               std::move(*admitted.error)),
                                          .cost = 0});
                else
                    slots_.push_back(Slot{.item = std::nullopt, .cost = admitted.cost});
            }
            new_slots.clear();
            max_window_records_ = std::max<std::uint64_t>(max_window_records_, held_items());
            max_window_bases_ = std::max(max_window_bases_, in_flight_bases_);
            const std::size_t count = new_jobs.size();
            outstanding_ += count;
            for (Entry& entry : new_jobs)
                jobs_.push_back(std::move(entry));
            new_jobs.clear();
            const std::size_t wake = std::min(idle_, count);
            if (wake == 1)
                work_ready_.notify_one();
            else if (wake > 1)
                work_ready_.notify_all();
            // Error records of the input are done as they are admitted: when one is next in
            // order, no job thread would find it.
            emit(lock);
        }
        lock.unlock();
        stop_and_join();
        if (failure_exception_)
            std::rethrow_exception(failure_exception_);
        if (failure_)
            return std::unexpected(std::move(*failure_));
        BatchSummary summary = summary_;
        summary.max_window_records = max_window_records_;
        summary.max_window_bases = max_window_bases_;
        return summary;
    }

private:
    using Entry = std::pair<std::uint64_t, J>;
    struct Slot {
        std::optional<BatchItem<T>> item;
        std::uint64_t cost = 0;
    };
    // An item read but not yet in the slots: a job's cost, or an error record of the input.
    struct Admitted {
        std::uint64_t cost = 0;
        std::optional<ErrorRecord> error;
    };

    // Ends the run: nothing more is emitted, queued jobs are dropped, everyone wakes.
    void stop(std::optional<std::string> failure) {
        if (stopped_)
            return;
        stopped_ = true;
        failure_ = std::move(failure);
        jobs_.clear();
        work_ready_.notify_all();
        main_ready_.notify_all();
    }

    void stop_and_join() {
        {
            std::lock_guard lock(mutex_);
            stop(std::nullopt);
        }
        for (std::thread& worker : workers_) {
            if (worker.joinable())
                worker.join();
        }
        workers_.clear();
    }

    // Whether the calling thread has something to do: admit input (room for a quarter of the
    // budget, or the jobs left to the workers run low; after a round that admitted nothing, once
    // something was emitted since), or, at the end of input, return once everything is emitted.
    bool main_may_go_on() const {
        if (stopped_ || (live_ == 0 && (outstanding_ != 0 || !jobs_.empty())))
            return true;
        if (exhausted_)
            return slots_.empty() && in_hand_ == 0;
        if (awaited_emissions_ && emissions_ == *awaited_emissions_)
            return false;
        return held_items() + refill_ <= options_.max_in_flight || outstanding_ < refill_;
    }

    // Admitted and not yet handed to the sink.
    std::uint64_t held_items() const { return slots_.size() + in_hand_; }

    void wake_main_if_ready() {
        if (main_waiting_ && main_may_go_on())
            main_ready_.notify_one();
    }

    void work() noexcept {
        std::unique_lock lock(mutex_);
        try {
            KernelScratch scratch;
            for (;;) {
                while (!stopped_ && jobs_.empty()) {
                    ++idle_;
                    work_ready_.wait(lock);
                    --idle_;
                }
                if (stopped_)
                    break;
                Entry entry(std::move(jobs_.front()));
                jobs_.pop_front();
                lock.unlock();
                BatchItem<T> item = run_one_job<T>(entry.first, std::move(entry.second), settings_,
                                                   job_fn_, scratch);
                lock.lock();
                store(entry.first, std::move(item));
                emit(lock);
                wake_main_if_ready();
            }
        } catch (...) {
            // A failure outside the job function (taking a job, storing its result) leaves an
            // item that will never be done: the run ends.
            if (!lock.owns_lock())
                lock.lock();
            stop(workers_stopped_message);
        }
        --live_;
        wake_main_if_ready();
    }

    void store(std::uint64_t index, BatchItem<T>&& item) {
        --outstanding_;
        fill_slot(slots_, emit_next_, index, std::move(item));
    }

    bool head_done() { return !slots_.empty() && slots_.front().item.has_value(); }

    // Takes the emission turn when it is free and the next item is done, and hands the sink every
    // item done in order, a run at a time with the lock released while the sink works.
    void emit(std::unique_lock<std::mutex>& lock) {
        if (emitting_ || stopped_ || !head_done())
            return;
        emitting_ = true;
        while (!stopped_ && head_done()) {
            // Taken out of the slots but held until handed over: they still count against the
            // bounds, so the calling thread does not read past them meanwhile.
            std::uint64_t bases = 0;
            while (head_done() && batch_.size() < max_batch) {
                batch_.push_back(std::move(*slots_.front().item));
                bases += slots_.front().cost;
                slots_.pop_front();
                ++emit_next_;
            }
            in_hand_ = batch_.size();
            const bool drained = slots_.empty();
            lock.unlock();
            std::optional<std::optional<std::string>> end;  // set when the run ends here
            std::exception_ptr thrown;
            try {
                end = hand_over(drained);
            } catch (...) {
                thrown = std::current_exception();
            }
            batch_.clear();
            lock.lock();
            in_hand_ = 0;
            in_flight_bases_ -= bases;
            ++emissions_;
            if (thrown) {
                failure_exception_ = thrown;
                stop(std::nullopt);
            } else if (end) {
                stop(std::move(*end));
            }
            wake_main_if_ready();
        }
        emitting_ = false;
    }

    // The sink's part of `emit`, without the lock: nothing when the run goes on, else the
    // failure that ends it (none for a stop rule's clean end).
    std::optional<std::optional<std::string>> hand_over(bool drained) {
        for (BatchItem<T>& item : batch_) {
            const ErrorRecord* record = std::get_if<ErrorRecord>(&item);
            const bool is_error = record != nullptr;
            const bool stops = is_error && (!record->error.recoverable || options_.fail_fast);
            Result<void> sunk = sink_(std::move(item));
            if (!sunk)
                return std::optional<std::string>(std::move(sunk).error());
            ++summary_.records;
            ++since_flush_;
            if (is_error)
                ++summary_.errors;
            if (stops) {
                if (Result<void> flushed = flush_sink(sink_); !flushed)
                    return std::optional<std::string>(std::move(flushed).error());
                return std::optional<std::string>();
            }
        }
        // Flushed once nothing is left in flight (so nothing waits in a buffer while input is
        // awaited), and at least every `max_in_flight` items.
        if (drained || since_flush_ >= options_.max_in_flight) {
            since_flush_ = 0;
            if (Result<void> flushed = flush_sink(sink_); !flushed)
                return std::optional<std::string>(std::move(flushed).error());
        }
        return std::nullopt;
    }

    // Items handed to the sink per turn of the lock.
    static constexpr std::size_t max_batch = 64;

    const BatchOptions& options_;
    const Settings& settings_;
    const JobFn& job_fn_;
    Sink& sink_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable main_ready_;
    std::deque<Entry> jobs_;
    Ring<Slot> slots_;  // index `emit_next_` + k in slot k
    std::uint64_t emit_next_ = 0;
    std::uint64_t in_flight_bases_ = 0;  // of the items held, those in hand included
    std::uint64_t in_hand_ = 0;          // items out of the slots, being handed to the sink
    std::uint64_t outstanding_ = 0;      // jobs admitted whose result is not stored
    std::uint64_t emissions_ = 0;        // emission rounds, so the calling thread sees progress
    std::uint64_t max_window_records_ = 0;
    std::uint64_t max_window_bases_ = 0;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;
    bool stopped_ = false;
    bool emitting_ = false;
    // The calling thread's, read by the job threads to know when to wake it.
    const std::uint64_t refill_ = std::max<std::uint64_t>(options_.max_in_flight / 4, 1);
    bool exhausted_ = false;
    std::optional<std::uint64_t> awaited_emissions_;
    bool main_waiting_ = false;
    std::optional<std::string> failure_;
    std::exception_ptr failure_exception_;

    // The emission turn's own.
    std::vector<BatchItem<T>> batch_;
    BatchSummary summary_;
    std::uint64_t since_flush_ = 0;

    std::vector<std::thread> workers_;  // last: joined before the state above goes
};

}  // namespace rux_dp::detail
