#include "rux_dp/base/removal_list.hpp"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace rux_dp {

namespace {

enum SlotState : int { free_slot = 0, filling = 1, listed = 2 };

struct Slot {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");

// Constant-initialised, so it stays in untouched zero pages: a constructor at start-up would write
// a state into each of the 64 slots and fault in 256 KiB the process seldom uses.
constinit std::array<Slot, RemovalList::capacity> slots{};

}  // namespace

RemovalList::Entry::Entry(const std::filesystem::path& path) noexcept {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= PATH_MAX)
        return;
    for (int i = 0; i < capacity; ++i) {
        int expected = free_slot;
        if (!slots[i].state.compare_exchange_strong(expected, filling))
            continue;
        std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
        // Published only once complete: a handler never sees a half-written path.
        slots[i].state.store(listed, std::memory_order_release);
        slot_ = i;
        return;
    }
}

RemovalList::Entry::Entry(Entry&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

RemovalList::Entry& RemovalList::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

RemovalList::Entry::~Entry() {
    release();
}

void RemovalList::Entry::release() noexcept {
    if (slot_ < 0)
        return;
    slots[slot_].state.store(free_slot, std::memory_order_release);
    slot_ = -1;
}

void RemovalList::remove_all() noexcept {
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == listed)
            ::unlink(slot.path);
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == listed)
            ::rmdir(slot.path);
}

RemovalList::Deferral::Deferral() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

RemovalList::Deferral::~Deferral() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace rux_dp
