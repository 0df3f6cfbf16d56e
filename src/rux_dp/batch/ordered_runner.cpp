#include "rux_dp/batch/ordered_runner.hpp"

#include <utility>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace rux_dp {

ErrorRecord worker_panic_record(std::uint64_t index) {
    ErrorContext context;
    context.pair_index = index;
    return ErrorRecord::make(ErrorStage::worker, "worker_panic", "batch worker panicked",
                             std::move(context));
}

namespace detail {

// Straight onto the futex: no spinning or yielding first (the waits here are long, and a spin
// takes the processor from the thread being waited for when threads outnumber cores).
void WakeWord::wait(std::uint32_t seen) {
    while (word_.load(std::memory_order_acquire) == seen) {
#if defined(__linux__)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen,
                nullptr, nullptr, 0);
#else
        word_.wait(seen, std::memory_order_acquire);
#endif
    }
}

void WakeWord::bump(std::uint32_t count) {
    word_.fetch_add(1, std::memory_order_release);
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE,
            static_cast<int>(count), nullptr, nullptr, 0);
#else
    if (count == 1)
        word_.notify_one();
    else
        word_.notify_all();
#endif
}

}  // namespace detail

}  // namespace rux_dp
