#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace rux_dp::detail {

/// A word threads sleep on until it changes, for waits decided under a mutex: the waiter reads
/// `value()` and checks its condition under the lock, unlocks, and sleeps while the word still
/// holds what it read; the waker changes the state under the lock, unlocks, then calls `bump`.
/// Unlike a condition variable, the woken thread does not wake into a mutex marked contended
/// (one more system call per wake-up for whoever unlocks it next), and the waker never waits
/// for earlier waiters to leave.
class WakeWord {
public:
    std::uint32_t value() const { return word_.load(std::memory_order_acquire); }
    /// Returns once the word differs from `seen` (at once if it already does).
    void wait(std::uint32_t seen);
    /// Changes the word and wakes up to `count` of its sleepers.
    void bump(std::uint32_t count);

private:
    std::atomic<std::uint32_t> word_{0};
};

/// A first-in first-out queue over one array that doubles when full: pushing and popping
/// allocate nothing once it has grown. Popping resets the front element, so every element
/// outside the queue holds a default `T`.
template <class T>
class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& front() { return items_[head_]; }
    T& operator[](std::size_t k) { return items_[(head_ + k) & (items_.size() - 1)]; }

    void push_back(T&& item) {
        if (count_ == items_.size())
            grow();
        (*this)[count_] = std::move(item);
        ++count_;
    }
    /// Appends a default `T` and returns it: the element is already one, so nothing is built
    /// or assigned.
    T& push_back_default() {
        if (count_ == items_.size())
            grow();
        return (*this)[count_++];
    }
    T& back() { return (*this)[count_ - 1]; }
    void pop_front() {
        items_[head_] = T();
        head_ = (head_ + 1) & (items_.size() - 1);
        --count_;
    }
    void pop_back() {
        back() = T();
        --count_;
    }
    void clear() {
        while (!empty())
            pop_front();
    }

private:
    void grow() {
        std::vector<T> larger(items_.empty() ? 16 : items_.size() * 2);
        for (std::size_t k = 0; k < count_; ++k)
            larger[k] = std::move((*this)[k]);
        items_.swap(larger);
        head_ = 0;
    }

    std::vector<T> items_;  // a power of two in size
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

/// FIFO of (index, job) shared by the main thread and the workers. `closed` tells idle workers to
/// end; `poisoned` records that a worker failed while holding the lock, leaving the queue suspect.
template <class J>
class JobQueue {
public:
    using Entry = std::pair<std::uint64_t, J>;
    static constexpr std::size_t max_claim = 16;
    static constexpr std::uint32_t all_waiters = 1U << 30;
    static constexpr std::uint64_t claim_bases = 4096;

    JobQueue() { used_.reserve(max_used); }  // so that keeping a used batch never allocates

    /// Appends the jobs of `batch` in one piece and leaves an empty batch (an earlier one with
    /// its room, when one was used up) in its place; wakes as many idle workers as there are new
    /// jobs. False when the queue is poisoned. The lock is held only to hand the batch over,
    /// and there is one lock and at most one wake-up per batch, not per job, so the main thread
    /// and the workers do not take turns on the lock or send each other to sleep for every job.
    [[nodiscard]] bool push_all(std::vector<Entry>& batch) {
        const std::size_t count = batch.size();
        if (count == 0)
            return true;
        std::uint64_t bases = 0;
        for (const Entry& entry : batch)
            bases += entry.second.cost();
        std::size_t wake = 0;
        {
            std::lock_guard lock(mutex_);
            if (poisoned_)
                return false;
            batches_.push_back(std::move(batch));
            queued_ += count;
            queued_bases_ += bases;
            batch = std::vector<Entry>();
            if (!used_.empty()) {
                batch.swap(used_.back());
                used_.pop_back();
            }
            // Only workers not woken already: one woken but not yet running would otherwise be
            // woken again by every push until it runs.
            wake = std::min(idle_ - waking_, count);
            waking_ += wake;
        }
        if (wake != 0)
            ready_.bump(static_cast<std::uint32_t>(std::min<std::size_t>(wake, all_waiters)));
        return true;
    }

    /// Moves the next jobs into `claimed` (empty, with room for `max_claim` entries reserved),
    /// blocking while the queue is empty and open; false once it is closed and drained, or
    /// poisoned. Each lock taken per job is a cache line pulled from the thread that touched it
    /// last, so short jobs are taken several at a time, but only while the queue is long: at
    /// most a quarter of one thread's share of it (of `sharers` threads) and together at most
    /// `claim_bases` bases, so that the other threads always find jobs left and a slow job holds
    /// back at most a few short ones behind it.
    bool pop_some(std::vector<Entry>& claimed, std::size_t sharers) {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return poisoned_ || closed_ || !batches_.empty(); };
        while (!ready()) {
            const std::uint32_t seen = ready_.value();
            ++idle_;
            lock.unlock();
            ready_.wait(seen);
            lock.lock();
            --idle_;
            if (waking_ != 0)
                --waking_;
        }
        claim(lock, claimed, sharers, 0);
        return !claimed.empty();
    }

    /// Like `pop_some` without waiting, for a thread with other work of its own (reading and
    /// emitting): it takes short jobs (at most `claim_bases`), and a longer one only while the
    /// `others` threads that do nothing else have at least its bases each queued besides it, so
    /// that it does not sit in a long job while they run out of work and what it should read or
    /// emit waits. A long job at the front that it may not take is left to them, and the jobs
    /// are taken from the back instead. False when nothing was taken.
    bool try_pop_some(std::vector<Entry>& claimed, std::size_t sharers, std::uint64_t others) {
        std::unique_lock lock(mutex_);
        claim(lock, claimed, sharers, std::max<std::uint64_t>(others, 1));
        return !claimed.empty();
    }

    /// The next job if one is queued, without waiting.
    std::optional<Entry> try_pop() {
        std::unique_lock lock(mutex_);
        return take_front(lock);
    }

    /// Closes the queue (dropping queued jobs when `discard`) and wakes every worker. A poisoned
    /// queue is left as it is; its workers end on waking.
    void close(bool discard) {
        {
            std::lock_guard lock(mutex_);
            if (!poisoned_) {
                if (discard) {
                    batches_.clear();
                    next_ = 0;
                    queued_ = 0;
                    queued_bases_ = 0;
                }
                closed_ = true;
            }
        }
        ready_.bump(all_waiters);
    }

private:
    // Moves jobs into `claimed` under the lock held, by the rules of `pop_some`; with `others`
    // above 0, by those of `try_pop_some` too.
    void claim(std::unique_lock<std::mutex>& lock, std::vector<Entry>& claimed, std::size_t sharers,
               std::uint64_t others) {
        const std::size_t count = std::clamp<std::size_t>(
            queued_ / (4 * std::max<std::size_t>(sharers, 1)), 1, max_claim);
        // Whether the calling thread may take a job of `cost`.
        const auto may_take = [&](std::uint64_t cost) {
            return others == 0 || cost <= claim_bases || cost <= (queued_bases_ - cost) / others;
        };
        bool back = false;
        std::uint64_t bases = 0;
        while (claimed.size() < count && !poisoned_ && !batches_.empty()) {
            std::uint64_t cost = batches_.front()[next_].second.cost();
            if (!back && claimed.empty() && !may_take(cost)) {
                back = true;
                cost = batches_.back().back().second.cost();
            } else if (back) {
                cost = batches_.back().back().second.cost();
            }
            if (!claimed.empty() && (cost > claim_bases || bases + cost > claim_bases))
                break;
            if (!may_take(cost))
                break;
            bases += cost;
            claimed.push_back(std::move(*(back ? take_back(lock) : take_front(lock))));
        }
    }

    // A batch that has handed out its last job goes back to the main thread to be filled again:
    // its memory is neither freed on a worker nor allocated anew for every batch.
    void recycle(std::vector<Entry>&& batch) {
        std::vector<Entry> used = std::move(batch);
        used.clear();
        if (used_.size() < max_used)
            used_.push_back(std::move(used));
    }

    // The job last queued.
    std::optional<Entry> take_back(std::unique_lock<std::mutex>& lock) {
        if (poisoned_ || batches_.empty())
            return std::nullopt;
        try {
            std::vector<Entry>& last = batches_.back();
            std::optional<Entry> entry(std::move(last.back()));
            last.pop_back();
            --queued_;
            queued_bases_ -= entry->second.cost();
            // The last batch is also the front one when alone, with `next_` of it handed out.
            if (last.size() == (batches_.size() == 1 ? next_ : 0)) {
                recycle(std::move(last));
                batches_.pop_back();
                if (batches_.empty())
                    next_ = 0;
            }
            return entry;
        } catch (...) {
            poison(lock);
            throw;
        }
    }

    std::optional<Entry> take_front(std::unique_lock<std::mutex>& lock) {
        if (poisoned_ || batches_.empty())
            return std::nullopt;
        try {
            std::vector<Entry>& front = batches_.front();
            std::optional<Entry> entry(std::move(front[next_]));
            --queued_;
            queued_bases_ -= entry->second.cost();
            if (++next_ == front.size()) {
                recycle(std::move(front));
                batches_.pop_front();
                next_ = 0;
            }
            return entry;
        } catch (...) {
            poison(lock);
            throw;
        }
    }

    // An entry may be half moved: nobody may trust the queue any more, and the other workers
    // must not wait for jobs that will never be handed out.
    void poison(std::unique_lock<std::mutex>& lock) {
        poisoned_ = true;
        lock.unlock();
        ready_.bump(all_waiters);
    }

    std::mutex mutex_;
    WakeWord ready_;
    // Batches of jobs in arrival order; the next job is `next_` of the front batch.
    Ring<std::vector<Entry>> batches_;
    std::size_t next_ = 0;
    std::size_t queued_ = 0;          // jobs in `batches_` not yet taken
    std::uint64_t queued_bases_ = 0;  // and their bases
    static constexpr std::size_t max_used = 64;
    std::vector<std::vector<Entry>> used_;  // emptied batches, for the next push
    std::size_t idle_ = 0;                  // workers waiting for a job
    std::size_t waking_ = 0;                // of them, woken and not yet back under the lock
    bool closed_ = false;
    bool poisoned_ = false;
};

/// Unbounded many-to-one channel. Senders are counted, so the receiver learns when every sender
/// has gone instead of waiting forever for results that cannot come.
template <class M>
class ResultChannel {
public:
    /// A sending end; releasing it (destruction) counts the sender out.
    class Sender {
    public:
        Sender(Sender&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
        Sender& operator=(Sender&&) = delete;
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() {
            if (channel_ != nullptr)
                channel_->release_sender();
        }

        /// Sends every message of `batch` under one lock, in order, and leaves it empty.
        void send_all(std::vector<M>& batch) { channel_->push_all(batch); }

    private:
        friend class ResultChannel;
        explicit Sender(ResultChannel* channel) : channel_(channel) {}
        ResultChannel* channel_;
    };

    Sender make_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
        return Sender(this);
    }

    /// Blocks until `count` messages are queued or no sender is left, then hands every queued
    /// message to `take` in arrival order; returns how many it handed over. A `count` of 0 takes
    /// what is there without waiting.
    template <class Take>
    std::uint64_t receive(std::uint64_t count, Take&& take) {
        // The two vectors change places: the workers fill one while the receiver empties the
        // other, and neither is allocated again once grown (no memory allocated on one thread
        // and freed on the other per message).
        {
            std::unique_lock lock(mutex_);
            while (messages_.size() < count && senders_ != 0) {
                const std::uint32_t seen = arrived_.value();
                wanted_ = count;
                lock.unlock();
                arrived_.wait(seen);
                lock.lock();
                wanted_ = 0;
            }
            received_.swap(messages_);
        }
        for (M& message : received_)
            take(std::move(message));
        const std::uint64_t handed = received_.size();
        received_.clear();
        return handed;
    }

private:
    void push_all(std::vector<M>& batch) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            for (M& message : batch)
                messages_.push_back(std::move(message));
            // Waking the receiver once it has enough rather than per message keeps the main
            // thread off the CPU the workers need.
            wake = wanted_ != 0 && messages_.size() >= wanted_;
            if (wake)
                wanted_ = 0;  // woken once; the receiver asks again if it must wait on
        }
        batch.clear();
        if (wake)
            arrived_.bump(1);
    }

    void release_sender() {
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --senders_ == 0;
        }
        if (last)
            arrived_.bump(1);
    }

    std::mutex mutex_;
    WakeWord arrived_;
    std::vector<M> messages_;
    std::vector<M> received_;  // the receiver's alone
    std::uint64_t senders_ = 0;
    std::uint64_t wanted_ = 0;
};

}  // namespace rux_dp::detail
