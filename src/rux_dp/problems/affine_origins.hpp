#pragma once

#include "rux_dp/problems/nw_affine.hpp"

#include <cstdint>
#include <vector>

namespace rux_dp {

/// One row of an affine table (Match, GapInT, GapInS scores) with, for each state of each cell,
/// the start cell of the best alignment that reaches it.
struct AffineOriginRow {
    NwAffineFrontier scores;
    std::vector<PathCell> match_origins;
    std::vector<PathCell> gap_in_t_origins;
    std::vector<PathCell> gap_in_s_origins;

    /// All scores NEG_INF and all origins (0, 0), `width` columns.
    static AffineOriginRow filled(std::size_t width);
    bool operator==(const AffineOriginRow&) const = default;
};

namespace detail {

/// A scored candidate with the origin it would hand on.
struct OriginCandidate {
    std::int32_t value;
    PathCell origin;
};

/// The greatest of the candidates, the last listed winning ties (the order in which the local and
/// semiglobal linear problems prefer their candidates: the later one). An impossible winner
/// (below `affine_usable_min`) comes back as NEG_INF with origin `impossible`.
template <std::size_t N>
OriginCandidate pick_last_greatest(const OriginCandidate (&candidates)[N], PathCell impossible) {
    OriginCandidate best = candidates[0];
    for (std::size_t k = 1; k < N; ++k)
        if (candidates[k].value >= best.value)
            best = candidates[k];
    if (best.value < affine_usable_min)
        return {neg_inf, impossible};
    return best;
}

}  // namespace detail

}  // namespace rux_dp
