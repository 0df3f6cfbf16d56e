/*
 * Works out the default batch settings from the processors this process may run on and checks that
 * user-given settings are usable. `available_processors` feeds `defaults`, which derives the
 * thread count and window size from it.
 */
#include "rux_dp/batch/batch_options.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>

namespace rux_dp {

std::uint64_t available_processors() {
    // A fixed cpu_set_t covers 1,024 processors and sched_getaffinity rejects it with EINVAL on
    // larger machines, so grow the set until the kernel accepts it.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        // An allocation failure is treated as an unknown count.
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        // Saved before `CPU_FREE`, which may change errno.
        const int error = errno;
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0)
            return count > 0 ? static_cast<std::uint64_t>(count) : 0;
        // Only a set too small for the kernel is retried, at twice the size; any other failure, or
        // exceeding 1 << 20 processors, gives 0.
        if (error != EINVAL)
            return 0;
    }
    return 0;
}

std::uint64_t default_max_in_flight(std::uint64_t threads) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Doubling is skipped when it would overflow; e.g. 8 threads give 16, raised to 1024, while
    // 600 give 1200.
    return std::max<std::uint64_t>(threads > max / 2 ? max : 2 * threads, 1024);
}

BatchOptions BatchOptions::defaults() {
    const std::uint64_t processors = available_processors();
    BatchOptions options;
    // E.g. 32 available processors give 8 threads and, from them, 1024 items in flight.
    options.threads = processors == 0 ? 1 : std::min<std::uint64_t>(processors, 8);
    options.max_in_flight = default_max_in_flight(options.threads);
    options.max_in_flight_bases = 64'000'000;
    options.fail_fast = false;
    return options;
}

// Returns the first failed check only.
Result<void> BatchOptions::validate() const {
    if (threads == 0)
        return std::unexpected("--threads must be greater than zero");
    if (max_in_flight == 0)
        return std::unexpected("--max-in-flight must be greater than zero");
    if (max_in_flight_bases == 0)
        return std::unexpected("--max-in-flight-bases must be greater than zero");
    return {};
}

}  // namespace rux_dp
