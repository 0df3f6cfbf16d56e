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

/// A score found by the vector score passes, and whether a second pass, reversed from the
/// selected end, reaches it as well (a rescoring of the selection without its path).
struct AffineCheckedScore {
    std::int32_t score = 0;
    bool agreed = false;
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

/// Pointers to the three states' scores and origins of one row, in state order.
struct OriginRowPointers {
    const std::int32_t* scores[3];
    const PathCell* origins[3];
};

inline OriginRowPointers pointers_of(const AffineOriginRow& row) {
    return {{row.scores.match.data(), row.scores.gap_in_t.data(), row.scores.gap_in_s.data()},
            {row.match_origins.data(), row.gap_in_t_origins.data(), row.gap_in_s_origins.data()}};
}

/// The candidate into Match from column `j` of the row above: `s` plus the greatest of its three
/// states, the last listed winning ties. The value may be impossible (below `affine_usable_min`).
inline OriginCandidate diagonal_candidate(std::int32_t s, const OriginRowPointers& above,
                                          std::size_t j) {
    OriginCandidate best{affine_add(s, above.scores[0][j]), above.origins[0][j]};
    for (std::size_t k = 1; k < 3; ++k) {
        const std::int32_t value = affine_add(s, above.scores[k][j]);
        if (value >= best.value)
            best = {value, above.origins[k][j]};
    }
    return best;
}

/// Every list of the row `width` long, or `message`.
void check_origin_row_width(const AffineOriginRow& row, std::size_t width, const char* message);

/// The global affine problem over the same sequences and scoring, whose splits and leaves align
/// the rectangle of a selected local or semiglobal alignment.
template <class Problem>
NwAffineProblem global_affine_of(const Problem& p) {
    return NwAffineProblem{.scoring = p.scoring,
                           .query = p.query,
                           .target = p.target,
                           .gap_open = p.gap_open,
                           .gap_extend = p.gap_extend};
}

}  // namespace detail

}  // namespace rux_dp
