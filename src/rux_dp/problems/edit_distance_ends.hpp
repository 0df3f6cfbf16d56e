#pragma once

// Unit-cost edit distance of the whole query against part of the target: any substring
// (infix, edlib's HW) or any prefix (edlib's SHW). Leading (infix) and trailing (both) target
// symbols outside the aligned span are free.
//
// Tie rules, which fix the alignment records carry:
// - end: the smallest target end position among those an optimal alignment can end at;
// - start (infix): the smallest target start position from which the query aligns to the target
//   up to that end at the optimal distance, so the longest such span; prefix alignments start at 0;
// - path: between those two positions, the path of the global edit distance over the span
//   (`trace_adaptive_banded`: diagonal, then vertical, then horizontal from the end).
// These are edlib's start and end positions (first end location, start found from it).

#include "rux_dp/problems/edit_distance.hpp"

#include <cstdint>
#include <string_view>

namespace rux_dp {

/// Which target ends are free.
enum class FreeEnds : std::uint8_t {
    infix,   // both: the query against any substring of the target
    prefix,  // the end only: the query against any prefix of the target
};

/// The least distance over the allowed spans, by Myers' bit-parallel algorithm (query as the
/// pattern, blocks of 64 rows), with the end position the tie rules choose.
struct EndedDistance {
    std::uint32_t distance = 0;
    std::uint64_t end = 0;  // exclusive end position in the target

    bool operator==(const EndedDistance&) const = default;
};

[[nodiscard]] EndedDistance distance_myers_ends(FreeEnds ends, std::string_view query,
                                                std::string_view target);

/// The distance of `distance_myers_ends`.
[[nodiscard]] std::uint32_t distance_myers_infix(std::string_view query, std::string_view target);
[[nodiscard]] std::uint32_t distance_myers_prefix(std::string_view query, std::string_view target);

/// The optimal alignment the tie rules choose: `cells` from (0, start) to (m, end) in unit moves,
/// `distance` its cost, `band` the band of the global traceback over the span. The end comes from
/// one bit-parallel pass over the target; the infix start from a second pass, over the reversed
/// query against the reversed target ending there (at most m + distance symbols); the path from
/// the global banded traceback over the span, so memory grows with the span, not the target.
[[nodiscard]] BandedTrace trace_adaptive_banded_ends(FreeEnds ends, std::string_view query,
                                                     std::string_view target);

/// Row m of the full table with free target ends (row 0 all 0 for infix, 0..n for prefix), by
/// the plain two-row recurrence: the reference the fast kernels are checked against.
[[nodiscard]] std::vector<std::uint32_t> edit_last_row_ends(FreeEnds ends, std::string_view query,
                                                            std::string_view target);

}  // namespace rux_dp
