#pragma once

// Builds configured with -DRUX_FAULT_INJECTION=ON corrupt the solver's passes on purpose: each
// score-producing pass (vector rows, anti-diagonals, bit-parallel and banded passes) adds one to
// what it hands on, so that every mode reports a wrong optimum while its tracebacks stay
// consistent. scripts/fault-injection-check runs such a build to show that the independent
// reference catches it. In every other build the macro expands to nothing.

#include <cstdint>
#include <span>

#ifdef RUX_FAULT_INJECTION
#define RUX_INJECT_FAULT(...) __VA_ARGS__

namespace rux_dp::detail {

/// Every value of a row one higher, as a faulty pass would leave it.
inline void inject_row_fault(std::span<std::int32_t> row) {
    for (std::int32_t& value : row)
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

}  // namespace rux_dp::detail
#else
#define RUX_INJECT_FAULT(...)
#endif
