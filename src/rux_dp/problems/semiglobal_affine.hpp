#pragma once

#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/affine_origins.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rux_dp {

/// One row of the semiglobal affine table with the row-0 start cell of each state's best
/// alignment.
struct SemiGlobalAffineFrontier {
    AffineOriginRow row;
    bool operator==(const SemiGlobalAffineFrontier&) const = default;
};

/// The selected alignment: from (0, start column) in Match to (m, end column) in `end_state`.
struct SemiGlobalAffineSelection {
    PathCell start{0, 0};
    PathCell end{0, 0};
    AffineState end_state = AffineState::match;
    std::int32_t score = 0;
    bool operator==(const SemiGlobalAffineSelection&) const = default;
};

/// A cell on a row with the states a path may have there, and the selection once it is known.
struct SemiGlobalAffineBoundary {
    std::optional<SemiGlobalAffineSelection> selection;
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    AffineStateSet states = 0;
    bool operator==(const SemiGlobalAffineBoundary&) const = default;
};

struct SemiGlobalAffineProblem;

/// The rows [start_row, end_row) of a `SemiGlobalAffineProblem`; borrows the problem.
struct SemiGlobalAffineSummary {
    const SemiGlobalAffineProblem* problem = nullptr;
    std::uint64_t start_row = 0;
    std::uint64_t end_row = 0;

    SemiGlobalAffineFrontier apply(const SemiGlobalAffineFrontier& frontier) const;
};

/// The whole query against any contiguous part of the target with affine gaps: the best, over
/// every part of the target, of the global affine score of the query against it. Target symbols
/// before and after the aligned part are free (both ends of the target, none of the query).
///
/// Row 0 holds Match 0 at every column (a start), GapInS continuing from it along the row;
/// rows below follow Gotoh's recurrences of the global problem, each candidate handing on its
/// origin. Ties keep the last listed candidate (GapInS over GapInT over Match into Match;
/// extending over opening into a gap), as the linear problem keeps the later candidate. The
/// selected end is the first column of row m, then the first state (Match, GapInT, GapInS), with
/// the greatest score; the path is a global affine path from (0, start column) in Match to it.
struct SemiGlobalAffineProblem {
    using Frontier = SemiGlobalAffineFrontier;
    using Summary = SemiGlobalAffineSummary;
    using Boundary = SemiGlobalAffineBoundary;
    using PathElement = AffineCell;

    SubstitutionScoring scoring;
    std::string_view query;       // borrowed for the run; rows
    std::string_view target;      // borrowed for the run; columns
    std::int32_t gap_open = 0;    // added once per gap run as given (a penalty is negative)
    std::int32_t gap_extend = 0;  // added per gap symbol as given (a penalty is negative)

    std::uint64_t query_length() const { return query.size(); }
    SemiGlobalAffineFrontier init_frontier() const;
    SemiGlobalAffineSummary summarize_block(std::uint64_t start_row, std::uint64_t end_row) const;
    SemiGlobalAffineSummary merge_summary(const SemiGlobalAffineSummary& left,
                                          const SemiGlobalAffineSummary& right) const;
    SemiGlobalAffineBoundary start_boundary() const { return {}; }
    SemiGlobalAffineBoundary terminal_boundary(const SemiGlobalAffineFrontier& frontier) const;
    std::int32_t terminal_score(const SemiGlobalAffineFrontier& frontier,
                                const SemiGlobalAffineBoundary& terminal) const;
    SemiGlobalAffineBoundary choose_split(std::uint64_t interval_start_row, std::uint64_t split_row,
                                          std::uint64_t interval_end_row,
                                          const SemiGlobalAffineBoundary& alpha,
                                          const SemiGlobalAffineBoundary& beta,
                                          const SemiGlobalAffineSummary& left,
                                          const SemiGlobalAffineSummary& right) const;
    std::vector<AffineCell> reconstruct_leaf(std::uint64_t start_row, std::uint64_t end_row,
                                             const SemiGlobalAffineBoundary& alpha,
                                             const SemiGlobalAffineBoundary& beta) const;

    /// As `NwAffineProblem::score_path`.
    PathScore score_path(std::span<const AffineCell> path) const;
    /// The greatest value of the last row over the whole table (NEG_INF when no alignment reaches
    /// it, as only impossible gaps can make it).
    std::int32_t full_table_score() const;
    /// `terminal_boundary` of the forward pass, found by vector score passes without carrying
    /// origins over the whole table (only over the columns of the optimal alignments' starts
    /// and ends when the starts are several); nothing when no vector pass is exact.
    std::optional<SemiGlobalAffineBoundary> find_terminal() const;
    /// The best score from the first pass `find_terminal` runs, and whether `realizes` finds it
    /// from the selected end; nothing when no vector pass is exact.
    std::optional<AffineCheckedScore> checked_score() const;
    /// Whether an alignment of the whole query with a part of target[0, end_col) ending at
    /// end_col scores `score`, searched from that end backwards (band of diagonals first, widened
    /// as needed): false when none does, or the best found scores more; nothing when no vector
    /// pass is exact.
    std::optional<bool> realizes(std::int32_t score, std::uint64_t end_col) const;
};

/// Row i of the semiglobal affine table from row i - 1 (`frontier`), for query symbol
/// `query_symbol`: the scalar recurrences every faster pass must equal, origins and ties included.
SemiGlobalAffineFrontier advance_semiglobal_affine_row(char query_symbol, std::string_view target,
                                                       const SubstitutionScoring& scoring,
                                                       std::int32_t gap_open,
                                                       std::int32_t gap_extend,
                                                       const SemiGlobalAffineFrontier& frontier);

extern template class RuxEngine<SemiGlobalAffineProblem>;

}  // namespace rux_dp
