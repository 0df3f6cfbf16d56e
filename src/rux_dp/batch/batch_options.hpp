#pragma once

#include <cstdint>

#include "rux_dp/base/result.hpp"

namespace rux_dp {

/// How items are admitted and emitted, both within the bounds of `max_in_flight` items and
/// `max_in_flight_bases` bases submitted but not emitted.
/// - `windows`: a window is filled, all its jobs finish, then it is emitted as a whole, and the
///   next window is filled only then; a slow job holds up the whole window.
/// - `sliding`: an item is admitted as soon as the bounds allow, and each result is emitted as
///   soon as it and every earlier item are done, so a slow job holds up only the output behind
///   it while the other threads go on with the items admitted after it.
/// The output is the same either way; only how far input is read ahead and when jobs start differ.
enum class BatchAdmission { windows, sliding };

/// How a batch runs: worker count, in-flight bounds (items and query+target bases), fail-fast,
/// admission.
struct BatchOptions {
    std::uint64_t threads = 1;
    std::uint64_t max_in_flight = 2;
    std::uint64_t max_in_flight_bases = 64'000'000;
    bool fail_fast = false;
    BatchAdmission admission = BatchAdmission::windows;

    /// threads = min(processors available to this process, 8), or 1 when unknown;
    /// max_in_flight = `default_max_in_flight(threads)`.
    static BatchOptions defaults();
    /// Checks threads, max_in_flight, max_in_flight_bases in that order.
    [[nodiscard]] Result<void> validate() const;

    bool operator==(const BatchOptions&) const = default;
};

/// Items per window when none is asked for: max(2 x threads, 1024), saturating. Every window ends
/// with a handover and a wait for its slowest job, which costs as much as a short job itself; a
/// thousand items make that negligible, and `max_in_flight_bases` still bounds the memory a window
/// holds whatever its count.
std::uint64_t default_max_in_flight(std::uint64_t threads);

/// Processors this process may run on (its CPU affinity mask), or 0 when unknown.
std::uint64_t available_processors();

}  // namespace rux_dp
