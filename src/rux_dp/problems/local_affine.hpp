#pragma once

#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/affine_origins.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/smith_waterman.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rux_dp {

/// One row of the local affine table with the start cell of each state's best alignment, and the
/// best (cell, state) of all rows so far: the first in row-major order, then in state order
/// (Match, GapInT, GapInS), to reach the maximum.
struct LocalAffineFrontier {
    AffineOriginRow row;  // Match never below 0: an alignment may start at any cell
    PathCell best_start{0, 0};
    PathCell best_end{0, 0};
    AffineState best_state = AffineState::match;
    std::int32_t best_score = 0;
    bool operator==(const LocalAffineFrontier&) const = default;
};

/// A cell on a row with the states a path may have there (when inside the selected alignment),
/// and the selected alignment (start cell in Match, end cell and state, score) carried across
/// splits; `state` says where the row lies relative to that alignment, as for the linear problem.
struct LocalAffineBoundary {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    AffineStateSet states = 0;
    PathCell start{0, 0};
    PathCell end{0, 0};
    AffineState end_state = AffineState::match;
    std::int32_t score = 0;
    SwState state = SwState::before;
    bool operator==(const LocalAffineBoundary&) const = default;
};

struct LocalAffineProblem;

/// The rows [start_row, end_row) of a `LocalAffineProblem`; borrows the problem.
struct LocalAffineSummary {
    const LocalAffineProblem* problem = nullptr;
    std::uint64_t start_row = 0;
    std::uint64_t end_row = 0;

    LocalAffineFrontier apply(const LocalAffineFrontier& frontier) const;
};

/// Local alignment with affine gaps (Smith-Waterman-Gotoh): the best, over every pair of
/// substrings, of their global affine score (a run of k gap symbols scores gap_open +
/// k * gap_extend, a gap opens only from Match); never below 0, the empty alignment.
///
/// An alignment starts at any cell in Match with value 0. Recurrences at (i, j), each candidate
/// with the origin it hands on:
///   Match  = the greatest of M, T, S at (i - 1, j - 1) plus s(query[i - 1], target[j - 1]),
///            kept only when greater than 0; otherwise 0 with the cell itself as origin;
///   GapInT = Match + gap_open + gap_extend or GapInT + gap_extend at (i - 1, j);
///   GapInS = Match + gap_open + gap_extend or GapInS + gap_extend at (i, j - 1).
/// Ties between candidates keep the last listed (GapInS over GapInT over Match into Match;
/// extending over opening into a gap), as the linear problem keeps the later candidate. The
/// selected alignment ends at the first (cell, state) in row-major, then state, order to reach
/// the best score; the path is a global affine path from its start cell (in Match) to that end
/// cell and state, found by `NwAffineProblem`'s splits and leaves inside the rectangle.
struct LocalAffineProblem {
    using Frontier = LocalAffineFrontier;
    using Summary = LocalAffineSummary;
    using Boundary = LocalAffineBoundary;
    using PathElement = AffineCell;

    SubstitutionScoring scoring;
    std::string_view query;       // borrowed for the run; rows
    std::string_view target;      // borrowed for the run; columns
    std::int32_t gap_open = 0;    // added once per gap run as given (a penalty is negative)
    std::int32_t gap_extend = 0;  // added per gap symbol as given (a penalty is negative)

    std::uint64_t query_length() const { return query.size(); }
    LocalAffineFrontier init_frontier() const;
    LocalAffineSummary summarize_block(std::uint64_t start_row, std::uint64_t end_row) const;
    LocalAffineSummary merge_summary(const LocalAffineSummary& left,
                                     const LocalAffineSummary& right) const;
    LocalAffineBoundary start_boundary() const { return {}; }
    LocalAffineBoundary terminal_boundary(const LocalAffineFrontier& frontier) const;
    std::int32_t terminal_score(const LocalAffineFrontier& frontier,
                                const LocalAffineBoundary& terminal) const;
    LocalAffineBoundary choose_split(std::uint64_t interval_start_row, std::uint64_t split_row,
                                     std::uint64_t interval_end_row,
                                     const LocalAffineBoundary& alpha,
                                     const LocalAffineBoundary& beta,
                                     const LocalAffineSummary& left,
                                     const LocalAffineSummary& right) const;
    /// The part of the selected alignment within these rows; empty when it does not cross them
    /// or nothing scores positive.
    std::vector<AffineCell> reconstruct_leaf(std::uint64_t start_row, std::uint64_t end_row,
                                             const LocalAffineBoundary& alpha,
                                             const LocalAffineBoundary& beta) const;

    /// As `NwAffineProblem::score_path`.
    PathScore score_path(std::span<const AffineCell> path) const;
    /// The best local score over the whole table (0 when nothing scores positive).
    std::int32_t full_table_score() const;
    /// `terminal_boundary` of the forward pass, found by vector score passes without carrying
    /// origins over the whole table (only over the rows of the optimal alignments' starts when
    /// they are several); nothing when no vector pass is exact.
    std::optional<LocalAffineBoundary> find_terminal() const;
    /// The best score from the first pass `find_terminal` runs, and whether `realizes` finds it
    /// from the selected end; nothing when no vector pass is exact.
    std::optional<AffineCheckedScore> checked_score() const;
    /// Whether a local alignment of query[0, end_row) and target[0, end_col) scores `score`,
    /// searched from that corner backwards (band of diagonals first, widened as needed): false
    /// when none does, or one found first scores more; nothing when no vector pass is exact.
    std::optional<bool> realizes(std::int32_t score, std::uint64_t end_row,
                                 std::uint64_t end_col) const;
};

/// Row `row` of the local affine table from row `row` - 1 (`frontier`), for query symbol
/// `query_symbol`: the scalar recurrences every faster pass must equal, origins and ties included.
LocalAffineFrontier advance_local_affine_row(char query_symbol, std::uint64_t row,
                                             std::string_view target,
                                             const SubstitutionScoring& scoring,
                                             std::int32_t gap_open, std::int32_t gap_extend,
                                             const LocalAffineFrontier& frontier);

extern template class RuxEngine<LocalAffineProblem>;

}  // namespace rux_dp
