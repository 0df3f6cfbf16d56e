#pragma once

// The end of the local affine selection found by vector score rows: the best value, the first row
// that reaches it, and that row's values (defined in nw_affine_simd.cpp, beside the row kernels
// it drives).

#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_affine_simd.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace rux_dp::detail {

/// The local affine table's best value, its first row, and whether a later row reaches it too.
struct LocalAffineFirstBest {
    std::int32_t best = 0;
    std::uint64_t row = 0;          // the first row holding `best` in some column and state
    NwAffineFrontier values;        // that row's Match, GapInT and GapInS values, columns 0..n
    bool later_rows_reach = false;  // some row after `row` holds `best` too (maybe in the padding)
    std::uint64_t last_row = 0;     // the last row holding `best` (maybe in the padding)
};

/// The local affine pass of `local_affine_best_simd` that also keeps the first row reaching the
/// best value; nothing when no vector pass is exact (or none is available, or a sequence is
/// empty).
std::optional<LocalAffineFirstBest> local_affine_first_best_simd(std::string_view query,
                                                                 std::string_view target,
                                                                 const SubstitutionScoring& scoring,
                                                                 AffineGaps gaps);

}  // namespace rux_dp::detail
