#pragma once

#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rux_dp {

/// The DP layer of a two-piece affine cell, in its fixed order (the tie order below).
enum class TwoPieceState : std::uint8_t {
    match = 0,      // entered by a diagonal step
    gap_in_t = 1,   // vertical step, first piece (gap_open, gap_extend)
    gap_in_t2 = 2,  // vertical step, second piece (gap_open2, gap_extend2)
    gap_in_s = 3,   // horizontal step, first piece
    gap_in_s2 = 4,  // horizontal step, second piece
};
inline constexpr std::size_t two_piece_state_count = 5;

/// A set of two-piece states, one bit each in the order above.
using TwoPieceStateSet = std::uint8_t;
inline constexpr TwoPieceStateSet two_piece_bit(TwoPieceState state) {
    return static_cast<TwoPieceStateSet>(1u << static_cast<unsigned>(state));
}
inline constexpr TwoPieceStateSet two_piece_all_states = 0x1f;

/// A two-piece path element: a cell with its state.
struct TwoPieceCell {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    TwoPieceState state = TwoPieceState::match;
    bool operator==(const TwoPieceCell&) const = default;
};

/// Five rows of n + 1 scores, one per state, indexed by the state's value.
struct TwoPieceFrontier {
    std::array<std::vector<std::int32_t>, two_piece_state_count> rows;

    /// Every row `width` long and NEG_INF.
    static TwoPieceFrontier filled(std::size_t width);
    bool operator==(const TwoPieceFrontier&) const = default;
};

/// A cell on a row with the states a path may have there.
struct TwoPieceBoundary {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    TwoPieceStateSet states = 0;
    bool operator==(const TwoPieceBoundary&) const = default;
};

/// The two gap pieces: a run of k symbols scores max(open + k * extend, open2 + k * extend2).
struct TwoPieceGapValues {
    std::int32_t gap_open = 0;
    std::int32_t gap_extend = 0;
    std::int32_t gap_open2 = 0;
    std::int32_t gap_extend2 = 0;
    bool operator==(const TwoPieceGapValues&) const = default;
};

struct NwTwoPieceProblem;

/// The rows [start_row, end_row) of an `NwTwoPieceProblem`; borrows the problem.
struct NwTwoPieceSummary {
    const NwTwoPieceProblem* problem = nullptr;
    std::uint64_t start_row = 0;
    std::uint64_t end_row = 0;

    TwoPieceFrontier apply(const TwoPieceFrontier& frontier) const;
};

/// Global alignment with two-piece affine gaps: Gotoh's recurrences with two gap states per
/// direction, one per piece, so a run takes the better piece. As in global affine a gap opens
/// only from Match. Scalar rows (no vector kernel).
///
/// Tie rules, as global affine's: the terminal keeps every state reaching the optimum; a split is
/// the first optimal (column, state) in scan order (states in enum order); the traceback takes
/// into Match the first predecessor state in enum order that realises the value, into a gap the
/// opening (from Match) before the extension.
struct NwTwoPieceProblem {
    using Frontier = TwoPieceFrontier;
    using Summary = NwTwoPieceSummary;
    using Boundary = TwoPieceBoundary;
    using PathElement = TwoPieceCell;

    SubstitutionScoring scoring;
    std::string_view query;   // borrowed for the run; rows
    std::string_view target;  // borrowed for the run; columns
    TwoPieceGapValues gaps;   // added as given (penalties are negative)

    std::uint64_t query_length() const { return query.size(); }
    TwoPieceFrontier init_frontier() const;
    NwTwoPieceSummary summarize_block(std::uint64_t start_row, std::uint64_t end_row) const;
    NwTwoPieceSummary merge_summary(const NwTwoPieceSummary& left,
                                    const NwTwoPieceSummary& right) const;
    TwoPieceBoundary start_boundary() const {
        return {.row = 0, .col = 0, .states = two_piece_bit(TwoPieceState::match)};
    }
    TwoPieceBoundary terminal_boundary(const TwoPieceFrontier& frontier) const;
    std::int32_t terminal_score(const TwoPieceFrontier& frontier,
                                const TwoPieceBoundary& terminal) const;
    TwoPieceBoundary choose_split(std::uint64_t interval_start_row, std::uint64_t split_row,
                                  std::uint64_t interval_end_row, const TwoPieceBoundary& alpha,
                                  const TwoPieceBoundary& beta, const NwTwoPieceSummary& left,
                                  const NwTwoPieceSummary& right) const;
    std::vector<TwoPieceCell> reconstruct_leaf(std::uint64_t start_row, std::uint64_t end_row,
                                               const TwoPieceBoundary& alpha,
                                               const TwoPieceBoundary& beta) const;

    /// The score of a path of (row, column, state): diagonals into Match add s; a vertical step
    /// into a GapInT state or a horizontal one into a GapInS state adds its piece's extend after
    /// the same state, its open + extend after Match. Any other step makes the path invalid.
    PathScore score_path(std::span<const TwoPieceCell> path) const;
    /// The optimum by rolling rows over the whole table, without a path.
    std::int32_t full_table_score() const;
};

/// Where a local or semiglobal two-piece alignment lies: its optimum and the rectangle
/// (start in Match, end) whose global two-piece alignment realises it. Empty when `score` is 0
/// for local with nothing positive.
struct TwoPieceSelection {
    std::int32_t score = 0;
    std::uint64_t start_row = 0;
    std::uint64_t start_col = 0;
    std::uint64_t end_row = 0;
    std::uint64_t end_col = 0;
    bool empty = false;
};

/// Which ends are free: local (any substring pair) or semiglobal (the whole query against any
/// part of the target).
enum class TwoPieceEnds : std::uint8_t { local, semiglobal };

/// The selection by one forward pass in which each state of each cell carries the start cell of
/// its best alignment. Local: Match restarts at 0 at every cell unless a diagonal candidate is
/// > 0; semiglobal: row 0 is Match 0 at every column, a gap state continuing along it. Ties, as in
/// the one-piece local and semiglobal affine modes, go to the later candidate: into Match in the
/// order Match, GapInT, GapInT2, GapInS, GapInS2; into a gap, extending over opening. The end is
/// the first cell in row-major order (local; semiglobal: the first column of row m), then the
/// first state, reaching the optimum. Nothing when no alignment is feasible (impossible gaps).
std::optional<TwoPieceSelection> select_two_piece(TwoPieceEnds ends,
                                                  const NwTwoPieceProblem& problem);

/// The optimal alignment of the problem with the given free ends, by `select_two_piece` and then
/// the engine over the selected rectangle (cells in the whole table's coordinates); nothing when
/// no alignment is feasible.
struct TwoPieceRun {
    std::int32_t score = 0;
    std::vector<TwoPieceCell> path;
};
std::optional<TwoPieceRun> run_two_piece(std::optional<TwoPieceEnds> ends,
                                         const NwTwoPieceProblem& problem,
                                         std::uint64_t block_size);

extern template class RuxEngine<NwTwoPieceProblem>;

}  // namespace rux_dp
