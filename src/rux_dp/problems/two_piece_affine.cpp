/*
 * Computes global alignments under a two-piece affine gap score, where each gap run is scored with
 * one of two open/extend pairs, over five states per cell: Match plus a vertical and a horizontal
 * gap state for each piece. The problem plugs into RuxEngine: a summary is only a row range that
 * apply replays with advance_rows, choose_split meets a forward pass from alpha's row with a
 * backward pass (backward_rows) from beta's row at the split row, and reconstruct_leaf fills and
 * traces back a whole leaf table. A gap state opens only from Match, so a path changes piece or
 * direction only through a Match cell. select_two_piece carries start cells to pick a local or
 * end-free selection, and run_two_piece realigns that rectangle globally through the engine.
 */
#include "rux_dp/problems/two_piece_affine.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace rux_dp {

using detail::wrap_add;

namespace {

// Index of Match in every state-indexed array and the bit that has() tests for it in a
// TwoPieceStateSet.
constexpr std::size_t kMatch = 0;
// Turns a state index back into its enum value when cells are pushed onto a path; the same index
// selects rows[index] in a frontier.
constexpr std::array<TwoPieceState, two_piece_state_count> all_states = {
    TwoPieceState::match, TwoPieceState::gap_in_t, TwoPieceState::gap_in_t2,
    TwoPieceState::gap_in_s, TwoPieceState::gap_in_s2};
// The GapInT and GapInS state of each piece.
constexpr std::array<std::size_t, 2> vertical = {1, 2};
constexpr std::array<std::size_t, 2> horizontal = {3, 4};

std::size_t index_of(TwoPieceState state) {
    return static_cast<std::size_t>(state);
}
// Bit `state` counted from the least significant bit; for example, set 0b00101 holds states 0 and
// 2.
bool has(TwoPieceStateSet set, std::size_t state) {
    return (set >> state & 1u) != 0;
}

// Per piece: open + extend (the first symbol of a run) and extend (every further one).
struct Pieces {
    std::array<std::int32_t, 2> oe;
    std::array<std::int32_t, 2> e;
};

// For example, gap_open -10 and gap_extend -1 give oe[0] = -11, so a three-symbol run in that
// piece costs -11 - 1 - 1 = -13.
Pieces pieces_of(const TwoPieceGapValues& g) {
    return Pieces{.oe = {affine_normalise(affine_add(g.gap_open, g.gap_extend)),
                         affine_normalise(affine_add(g.gap_open2, g.gap_extend2))},
                  .e = {g.gap_extend, g.gap_extend2}};
}

// The piece of a gap state (0 or 1); Match has none.
std::size_t piece_of(std::size_t state) {
    // Indices 1 and 3 (the first piece's vertical and horizontal states) give 0, and 2 and 4 give
    // 1; Match (0) would also give 1, so only gap states are passed.
    return state == 1 || state == 3 ? 0 : 1;
}

using Rows = std::array<std::int32_t*, two_piece_state_count>;
using ConstRows = std::array<const std::int32_t*, two_piece_state_count>;

// Raw pointers so the kernels index rows[state][column]; they stay valid only while the frontier's
// vectors keep their buffers, so they are taken again after every swap.
Rows rows_of(TwoPieceFrontier& f) {
    Rows r{};
    for (std::size_t s = 0; s < two_piece_state_count; ++s)
        r[s] = f.rows[s].data();
    return r;
}
ConstRows rows_of(const TwoPieceFrontier& f) {
    ConstRows r{};
    for (std::size_t s = 0; s < two_piece_state_count; ++s)
        r[s] = f.rows[s].data();
    return r;
}

// A gap state's value from Match (open) and from itself (extend).
inline std::int32_t gap_value(std::int32_t from_match, std::int32_t from_self, std::size_t piece,
                              const Pieces& p) {
    // Both candidates are compared after their affine sums. For example, with oe -11, e -1,
    // from_match 5 and from_self -4, opening gives -6 and extending gives -5, so -5 is kept.
    return affine_normalise(
        std::max(affine_add(p.oe[piece], from_match), affine_add(p.e[piece], from_self)));
}

// One row (w + 1 columns) from the row above; srow[j] = s(q, target[j]).
void advance(ConstRows prev, Rows next, const std::int32_t* srow, std::size_t w, const Pieces& p) {
    // Column 0 below the start row: no diagonal or leftward step reaches it, so Match and both
    // horizontal states are infeasible there and only the vertical states continue straight down.
    next[kMatch][0] = neg_inf;
    for (std::size_t piece = 0; piece < 2; ++piece) {
        const std::size_t v = vertical[piece];
        next[horizontal[piece]][0] = neg_inf;
        next[v][0] = gap_value(prev[kMatch][0], prev[v][0], piece, p);
    }
    // Columns must run left to right because each horizontal state reads Match and itself at j - 1
    // on the row being built.
    for (std::size_t j = 1; j <= w; ++j) {
        const std::int32_t s = srow[j - 1];
        std::int32_t match = neg_inf;
        // A substitution score below affine_usable_min is treated as forbidding the pair, so Match
        // stays neg_inf at that cell.
        if (s >= affine_usable_min)
            for (std::size_t state = 0; state < two_piece_state_count; ++state)
                match = std::max(match, affine_add(s, prev[state][j - 1]));
        next[kMatch][j] = match;
        for (std::size_t piece = 0; piece < 2; ++piece) {
            const std::size_t v = vertical[piece];
            const std::size_t h = horizontal[piece];
            // A vertical state opens only from Match on the row above and extends only itself, so
            // the pieces never feed each other directly.
            next[v][j] = gap_value(prev[kMatch][j], prev[v][j], piece, p);
            next[h][j] = gap_value(next[kMatch][j - 1], next[h][j - 1], piece, p);
        }
    }
}

// Only the states in start_states are feasible at column 0 (value 0). The rest of the row is
// reachable only through horizontal gaps opened from that Match or extended from a horizontal
// start state. For example, with start {Match}, oe -11 and e -1, piece 0's horizontal row reads
// 0-free: -11, -12, -13 at columns 1 to 3, while Match and the vertical states stay neg_inf there.
void fill_start_row(Rows row, std::size_t w, TwoPieceStateSet start_states, const Pieces& p) {
    for (std::size_t state = 0; state < two_piece_state_count; ++state) {
        std::fill(row[state], row[state] + w + 1, neg_inf);
        if (has(start_states, state))
            row[state][0] = 0;
    }
    for (std::size_t j = 1; j <= w; ++j)
        for (std::size_t piece = 0; piece < 2; ++piece) {
            const std::size_t h = horizontal[piece];
            row[h][j] = gap_value(row[kMatch][j - 1], row[h][j - 1], piece, p);
        }
}

TwoPieceFrontier start_frontier(std::size_t w, TwoPieceStateSet start_states, const Pieces& p) {
    TwoPieceFrontier frontier = TwoPieceFrontier::filled(w + 1);
    fill_start_row(rows_of(frontier), w, start_states, p);
    return frontier;
}

// Rolls over query rows [begin, end) with two frontiers swapped each row, so memory stays at two
// rows whatever the span; an empty span returns the frontier unchanged. Its rows must be
// target.size() + 1 wide.
TwoPieceFrontier advance_rows(TwoPieceFrontier frontier, std::string_view query, std::size_t begin,
                              std::size_t end, std::string_view target,
                              const SubstitutionScoring& scoring, const Pieces& p) {
    const std::size_t w = target.size();
    TwoPieceFrontier next = TwoPieceFrontier::filled(w + 1);
    std::vector<std::int32_t> srow(w);
    const detail::SubstitutionRows rows(scoring, target);
    for (std::size_t i = begin; i < end; ++i) {
        rows.fill(query[i], srow.data());
        advance(rows_of(std::as_const(frontier)), rows_of(next), srow.data(), w, p);
        RUX_INJECT_FAULT(detail::inject_row_fault(next.rows[kMatch]);)
        std::swap(frontier, next);
    }
    return frontier;
}

// B of the row of rows.front() from B of the row under rows.back() (`below`): the best score of
// the rest of a path in each state at each column; rows from the last to the first, columns from
// the right end to the left.
TwoPieceFrontier backward_rows(TwoPieceFrontier below, std::string_view rows, std::string_view t,
                               const SubstitutionScoring& scoring, const Pieces& p) {
    const std::size_t w = t.size();
    TwoPieceFrontier current = TwoPieceFrontier::filled(w + 1);
    std::vector<std::int32_t> srow(w);
    const detail::SubstitutionRows subs(scoring, t);
    // r-- > 0 walks r from rows.size() - 1 down to 0 without unsigned underflow; an empty `rows`
    // returns `below` unchanged.
    for (std::size_t r = rows.size(); r-- > 0;) {
        subs.fill(rows[r], srow.data());
        const ConstRows b = rows_of(std::as_const(below));
        const Rows c = rows_of(current);
        // k runs from w down to 0 because horizontal states read column k + 1 of the same row,
        // which must already be done.
        for (std::size_t k = w + 1; k-- > 0;) {
            std::int32_t d = neg_inf;
            // d is the best remainder when the next step is the diagonal into Match at column k +
            // 1 of the row below; at k == w there is no column to the right.
            if (k < w && srow[k] >= affine_usable_min)
                d = affine_add(srow[k], b[kMatch][k + 1]);
            std::int32_t match = d;
            for (std::size_t piece = 0; piece < 2; ++piece) {
                const std::size_t v = vertical[piece];
                const std::size_t h = horizontal[piece];
                // A vertical state may next step diagonally into Match or extend itself downward,
                // but may not open another gap, matching advance where gaps open only from Match.
                c[v][k] = affine_normalise(std::max(d, affine_add(p.e[piece], b[v][k])));
                c[h][k] = k < w ? affine_normalise(std::max(d, affine_add(p.e[piece], c[h][k + 1])))
                                : neg_inf;
                // From Match a path may also open either piece's vertical gap below or horizontal
                // gap to the right, paying oe for the first symbol.
                match = std::max(match, affine_add(p.oe[piece], b[v][k]));
                if (k < w)
                    match = std::max(match, affine_add(p.oe[piece], c[h][k + 1]));
            }
            c[kMatch][k] = affine_normalise(match);
        }
        // After the swap `below` holds the row just computed, which the next row up reads, and
        // which is returned after the first row.
        std::swap(below, current);
    }
    return below;
}

// Problems are the same only when they view the same query and target memory (pointer and length)
// with equal gaps and scoring; equal text in different buffers does not count.
bool same_problem(const NwTwoPieceProblem& l, const NwTwoPieceProblem& r) {
    return l.query.data() == r.query.data() && l.query.size() == r.query.size()
           && l.target.data() == r.target.data() && l.target.size() == r.target.size()
           && l.gaps == r.gaps && detail::same_scoring(l.scoring, r.scoring);
}

}  // namespace

// Every state of every column starts infeasible; callers set the feasible entries.
TwoPieceFrontier TwoPieceFrontier::filled(std::size_t width) {
    TwoPieceFrontier f;
    for (auto& row : f.rows)
        row.assign(width, neg_inf);
    return f;
}

// A summary keeps only its row range and problem pointer, so apply reruns those rows from the
// given frontier; its cost grows with the rows, not with how the summary was merged.
TwoPieceFrontier NwTwoPieceSummary::apply(const TwoPieceFrontier& frontier) const {
    const std::size_t width = problem->target.size() + 1;
    for (const auto& row : frontier.rows)
        invariant(row.size() == width, "two-piece frontier width mismatch");
    return advance_rows(frontier, problem->query, start_row, end_row, problem->target,
                        problem->scoring, pieces_of(problem->gaps));
}

TwoPieceFrontier NwTwoPieceProblem::init_frontier() const {
    return start_frontier(target.size(), two_piece_bit(TwoPieceState::match), pieces_of(gaps));
}

NwTwoPieceSummary NwTwoPieceProblem::summarize_block(std::uint64_t start_row,
                                                     std::uint64_t end_row) const {
    invariant(start_row <= end_row && end_row <= query.size(), "invalid two-piece interval");
    return NwTwoPieceSummary{.problem = this, .start_row = start_row, .end_row = end_row};
}

// Merging computes nothing: it joins the ranges after checking that they are adjacent and view the
// same problem.
NwTwoPieceSummary NwTwoPieceProblem::merge_summary(const NwTwoPieceSummary& left,
                                                   const NwTwoPieceSummary& right) const {
    invariant(left.end_row == right.start_row, "two-piece summaries must be adjacent");
    invariant(same_problem(*left.problem, *right.problem),
              "two-piece summaries must belong to the same problem");
    return NwTwoPieceSummary{
        .problem = left.problem, .start_row = left.start_row, .end_row = right.end_row};
}

// The end cell is the last column of the last row; every state that ties for its best value joins
// the set. When all five are neg_inf they all tie and the set holds every state.
TwoPieceBoundary NwTwoPieceProblem::terminal_boundary(const TwoPieceFrontier& frontier) const {
    const std::size_t n = target.size();
    std::int32_t best = neg_inf;
    for (const auto& row : frontier.rows)
        best = std::max(best, row[n]);
    TwoPieceStateSet states = 0;
    for (std::size_t state = 0; state < two_piece_state_count; ++state)
        if (frontier.rows[state][n] == best)
            states |= static_cast<TwoPieceStateSet>(1u << state);
    return {.row = query.size(), .col = n, .states = states};
}

// Best value over the boundary's allowed states at its column; neg_inf when none of them is
// feasible.
std::int32_t NwTwoPieceProblem::terminal_score(const TwoPieceFrontier& frontier,
                                               const TwoPieceBoundary& terminal) const {
    std::int32_t best = neg_inf;
    for (std::size_t state = 0; state < two_piece_state_count; ++state)
        if (has(terminal.states, state))
            best = std::max(best, frontier.rows[state][terminal.col]);
    return best;
}

TwoPieceBoundary NwTwoPieceProblem::choose_split(
    std::uint64_t interval_start_row, std::uint64_t split_row, std::uint64_t interval_end_row,
    const TwoPieceBoundary& alpha, const TwoPieceBoundary& beta, const NwTwoPieceSummary&,
    const NwTwoPieceSummary&) const {
    invariant(alpha.row == interval_start_row && beta.row == interval_end_row,
              "two-piece boundaries must lie on the interval's rows");
    invariant(interval_start_row <= split_row && split_row <= interval_end_row
                  && interval_end_row <= query.size(),
              "split must lie inside interval");
    invariant(
        (alpha.states & two_piece_all_states) != 0 && (beta.states & two_piece_all_states) != 0,
        "two-piece boundaries must allow at least one state");
    invariant(alpha.col <= beta.col && beta.col <= target.size(),
              "invalid two-piece boundary columns");
    // Only the columns between alpha and beta are computed: the target is cut to [alpha.col,
    // beta.col), so relative column k stands for c0 + k.
    const Pieces p = pieces_of(gaps);
    const std::uint64_t c0 = alpha.col;
    const std::size_t w = beta.col - c0;
    const std::string_view t = target.substr(c0, w);

    // F at split_row: the best score from alpha, entered in one of its states, to each (column,
    // state).
    const TwoPieceFrontier forward = advance_rows(start_frontier(w, alpha.states, p), query,
                                                  interval_start_row, split_row, t, scoring, p);

    // The row of beta: a path there ends at beta in one of its states, or moves right first.
    TwoPieceFrontier below = TwoPieceFrontier::filled(w + 1);
    for (std::size_t state = 0; state < two_piece_state_count; ++state)
        below.rows[state][w] = has(beta.states, state) ? 0 : neg_inf;
    // Along beta's row a path can only go right to beta: a horizontal state extends to k + 1 and
    // Match opens a horizontal gap there. For example, if beta allows piece 0's horizontal state,
    // with oe -11 and e -1, that row reads 0, -1, -2 at columns w, w - 1, w - 2 and Match reads
    // -11 at w - 1 and -12 at w - 2.
    for (std::size_t k = w; k-- > 0;) {
        std::int32_t match = neg_inf;
        for (std::size_t piece = 0; piece < 2; ++piece) {
            const std::size_t h = horizontal[piece];
            below.rows[h][k] = affine_add(p.e[piece], below.rows[h][k + 1]);
            match = std::max(match, affine_add(p.oe[piece], below.rows[h][k + 1]));
        }
        below.rows[kMatch][k] = match;
    }
    // B at split_row: the best score of the rest of a path from each (column, state) down to beta.
    below = backward_rows(std::move(below), query.substr(split_row, interval_end_row - split_row),
                          t, scoring, p);

    std::int32_t best = neg_inf;
    std::optional<std::pair<std::size_t, std::size_t>> chosen;
    // F + B is the best total of a path through (k, state); columns are scanned left to right,
    // then states in index order.
    for (std::size_t k = 0; k <= w; ++k)
        for (std::size_t state = 0; state < two_piece_state_count; ++state) {
            const std::int32_t total = affine_add(forward.rows[state][k], below.rows[state][k]);
            // Strictly greater: the first optimal (column, state) in scan order wins.
            if (total > best) {
                best = total;
                chosen = std::pair{k, state};
            }
        }
    // Fails when no cell of the split row lies on a feasible path from alpha to beta.
    invariant(chosen.has_value(), "two-piece split must find a feasible midpoint state");
    return {.row = split_row,
            .col = c0 + chosen->first,
            .states = static_cast<TwoPieceStateSet>(1u << chosen->second)};
}

std::vector<TwoPieceCell> NwTwoPieceProblem::reconstruct_leaf(std::uint64_t start_row,
                                                              std::uint64_t end_row,
                                                              const TwoPieceBoundary& alpha,
                                                              const TwoPieceBoundary& beta) const {
    invariant(alpha.row == start_row && beta.row == end_row,
              "two-piece leaf boundaries must lie on its rows");
    invariant(start_row <= end_row && end_row <= query.size(), "invalid two-piece interval");
    invariant(
        (alpha.states & two_piece_all_states) != 0 && (beta.states & two_piece_all_states) != 0,
        "two-piece leaf boundaries must allow at least one state");
    invariant(alpha.col <= beta.col && beta.col <= target.size(), "invalid two-piece leaf columns");
    const Pieces p = pieces_of(gaps);
    const std::size_t h = end_row - start_row;
    const std::uint64_t c0 = alpha.col;
    const std::size_t w = beta.col - c0;
    const std::size_t width = w + 1;
    // Leaf coordinates are relative to (start_row, c0) and shifted back only when cells are pushed
    // onto the path.
    const std::string_view q = query.substr(start_row, h);
    const std::string_view t = target.substr(c0, w);

    // The whole table of the leaf, state-major.
    const std::size_t cells = (h + 1) * width;
    // The whole leaf is held: five times (h + 1)(w + 1) values, with state s, row i, column j at s
    // * cells + i * width + j.
    std::vector<std::int32_t> table(two_piece_state_count * cells);
    const auto row_at = [&](std::size_t i) {
        Rows r{};
        for (std::size_t state = 0; state < two_piece_state_count; ++state)
            r[state] = table.data() + state * cells + i * width;
        return r;
    };
    // Row 0 is seeded from alpha's states as in choose_split's forward pass, so the leaf
    // reproduces the values the split was chosen with.
    fill_start_row(row_at(0), w, alpha.states, p);
    std::vector<std::int32_t> srow(w);
    const detail::SubstitutionRows rows(scoring, t);
    for (std::size_t i = 1; i <= h; ++i) {
        rows.fill(q[i - 1], srow.data());
        const Rows prev = row_at(i - 1);
        ConstRows prev_const{};
        for (std::size_t state = 0; state < two_piece_state_count; ++state)
            prev_const[state] = prev[state];
        advance(prev_const, row_at(i), srow.data(), w, p);
    }
    const auto value = [&](std::size_t state, std::size_t i, std::size_t j) {
        return table[state * cells + i * width + j];
    };

    std::optional<std::size_t> end_state;
    std::int32_t end_value = neg_inf;
    for (std::size_t state = 0; state < two_piece_state_count; ++state) {
        if (!has(beta.states, state))
            continue;
        const std::int32_t v = value(state, h, w);
        // The first allowed state in index order with the greatest value wins; later equal values
        // do not replace it.
        if (!end_state || v > end_value) {
            end_state = state;
            end_value = v;
        }
    }
    // neg_inf in every allowed end state means beta cannot be reached from alpha inside this
    // rectangle.
    invariant(end_value >= affine_usable_min, "two-piece leaf must have a feasible endpoint");

    std::vector<TwoPieceCell> path;
    // A monotone path from (0, 0) to (h, w) has at most h + w + 1 cells.
    path.reserve(h + w + 1);
    std::size_t i = h;
    std::size_t j = w;
    std::size_t state = *end_state;
    path.push_back({.row = start_row + i, .col = c0 + j, .state = all_states[state]});
    // Each step moves to one neighbour, so the loop runs at most h + w times and stops at the
    // top-left corner, whose state must be one of alpha's.
    while (i > 0 || j > 0) {
        const std::int32_t current = value(state, i, j);
        std::optional<std::size_t> predecessor;
        if (state == kMatch) {
            invariant(i > 0 && j > 0, "match state requires a diagonal predecessor");
            const std::int32_t s = scoring.score(q[i - 1], t[j - 1]);
            // The lowest-index state whose value plus the substitution reproduces `current`
            // becomes the predecessor.
            for (std::size_t from = 0; from < two_piece_state_count && !predecessor; ++from)
                if (affine_add(s, value(from, i - 1, j - 1)) == current)
                    predecessor = from;
            --i;
            --j;
        } else {
            // Vertical states step up a row in the same column, horizontal ones step left in the
            // same row.
            const bool down = state == vertical[0] || state == vertical[1];
            invariant(down ? i > 0 : j > 0, "gap state requires a predecessor in its direction");
            const std::size_t pi = down ? i - 1 : i;
            const std::size_t pj = down ? j : j - 1;
            const std::size_t piece = piece_of(state);
            // Opening before extending when both realise the value.
            if (affine_add(p.oe[piece], value(kMatch, pi, pj)) == current)
                predecessor = kMatch;
            else if (affine_add(p.e[piece], value(state, pi, pj)) == current)
                predecessor = state;
            i = pi;
            j = pj;
        }
        invariant(predecessor.has_value(), "two-piece traceback must have a predecessor");
        state = *predecessor;
        path.push_back({.row = start_row + i, .col = c0 + j, .state = all_states[state]});
    }
    invariant(has(alpha.states, state), "two-piece traceback ended in a disallowed start state");
    // Cells were pushed from the end backwards; reversing puts them in increasing row and column
    // order.
    std::reverse(path.begin(), path.end());
    return path;
}

// Each step is checked against the recurrence: a diagonal step into Match adds the substitution; a
// vertical step into a vertical state or a horizontal step into a horizontal state adds e after
// the same state and oe after Match. Any other step, such as a gap following another gap state,
// marks the path invalid. The first cell is not checked.
PathScore NwTwoPieceProblem::score_path(std::span<const TwoPieceCell> path) const {
    const Pieces p = pieces_of(gaps);
    PathScore result;
    for (std::size_t k = 1; k < path.size(); ++k) {
        const TwoPieceCell& prev = path[k - 1];
        const TwoPieceCell& cur = path[k];
        // Unsigned differences: a step that moves back wraps to a huge value and matches none of
        // the tests below, so it is invalid.
        const std::uint64_t di = cur.row - prev.row;
        const std::uint64_t dj = cur.col - prev.col;
        const std::size_t state = index_of(cur.state);
        std::int32_t add = 0;
        bool ok = false;
        if (di == 1 && dj == 1 && cur.state == TwoPieceState::match) {
            ok = prev.row < query.size() && prev.col < target.size();
            if (ok)
                add = scoring.score(query[prev.row], target[prev.col]);
        } else if ((di == 1 && dj == 0 && (state == vertical[0] || state == vertical[1]))
                   || (di == 0 && dj == 1 && (state == horizontal[0] || state == horizontal[1]))) {
            const std::size_t piece = piece_of(state);
            if (prev.state == cur.state) {
                add = p.e[piece];
                ok = true;
            } else if (prev.state == TwoPieceState::match) {
                add = p.oe[piece];
                ok = true;
            }
            ok = ok && add >= affine_usable_min;
        }
        if (!ok) {
            result.valid = false;
            return result;
        }
        result.score = wrap_add(result.score, add);
    }
    return result;
}

// Score-only global run over the whole table from Match at the origin; the result is the best
// state at the bottom-right cell, or neg_inf when none reaches it.
std::int32_t NwTwoPieceProblem::full_table_score() const {
    const TwoPieceFrontier last =
        advance_rows(init_frontier(), query, 0, query.size(), target, scoring, pieces_of(gaps));
    std::int32_t best = neg_inf;
    for (const auto& row : last.rows)
        best = std::max(best, row[target.size()]);
    return best;
}

namespace {

// A state's value with the start cell of the alignment it stands for.
struct Scored {
    // neg_inf marks an infeasible state; row and col are the start cell of the alignment the value
    // stands for.
    std::int32_t value = neg_inf;
    std::uint64_t row = 0;
    std::uint64_t col = 0;
};
using OriginRow = std::array<std::vector<Scored>, two_piece_state_count>;

OriginRow origin_row(std::size_t width) {
    OriginRow row;
    for (auto& state : row)
        state.assign(width, Scored{});
    return row;
}

// A gap state from Match (open) and from itself (extend): extending wins ties.
Scored gap_from(const Scored& match, const Scored& self, std::size_t piece, const Pieces& p) {
    // For example, open -6 and extend -6 keep the extend with self's origin; when both are below
    // affine_usable_min the result is infeasible with origin (0, 0).
    const std::int32_t open = affine_add(p.oe[piece], match.value);
    const std::int32_t extend = affine_add(p.e[piece], self.value);
    if (extend >= affine_usable_min && extend >= open)
        return Scored{.value = extend, .row = self.row, .col = self.col};
    if (open >= affine_usable_min)
        return Scored{.value = open, .row = match.row, .col = match.col};
    return Scored{};
}

}  // namespace

std::optional<TwoPieceSelection> select_two_piece(TwoPieceEnds ends,
                                                  const NwTwoPieceProblem& problem) {
    // One rolling pass like advance that also carries each value's start cell. Match may start
    // with value 0 at every column of row 0; local mode also restarts Match at any later cell and
    // considers every row, while the other mode considers only row m, so its alignment starts
    // anywhere on the first row and ends anywhere on the last.
    const bool local = ends == TwoPieceEnds::local;
    const std::string_view query = problem.query;
    const std::string_view target = problem.target;
    const std::size_t m = query.size();
    const std::size_t n = target.size();
    const Pieces p = pieces_of(problem.gaps);

    OriginRow prev = origin_row(n + 1);
    OriginRow next = origin_row(n + 1);
    std::optional<TwoPieceSelection> best;
    // In local mode the empty selection is the fallback that only a higher-scoring cell replaces;
    // otherwise best stays empty until the first feasible cell is considered.
    if (local)
        best = TwoPieceSelection{.empty = true};
    // Strictly greater replaces: the first cell in row-major order, then the first state.
    const auto consider = [&](const OriginRow& row, std::size_t i) {
        for (std::size_t j = 0; j <= n; ++j)
            for (std::size_t state = 0; state < two_piece_state_count; ++state) {
                const Scored& cell = row[state][j];
                if (cell.value < affine_usable_min || (best && cell.value <= best->score))
                    continue;
                best = TwoPieceSelection{.score = cell.value,
                                         .start_row = cell.row,
                                         .start_col = cell.col,
                                         .end_row = i,
                                         .end_col = j};
            }
    };

    // Horizontal states on row 0 extend from these Match starts and take their origins.
    for (std::size_t j = 0; j <= n; ++j) {
        prev[kMatch][j] = Scored{.value = 0, .row = 0, .col = j};
        if (j > 0)
            for (std::size_t piece = 0; piece < 2; ++piece) {
                const std::size_t h = horizontal[piece];
                prev[h][j] = gap_from(prev[kMatch][j - 1], prev[h][j - 1], piece, p);
            }
    }
    // With m == 0, row 0 is also the last row, so the non-local mode must end there.
    if (local || m == 0)
        consider(prev, 0);
    std::vector<std::int32_t> srow(n);
    const detail::SubstitutionRows rows(problem.scoring, target);
    for (std::size_t i = 1; i <= m; ++i) {
        rows.fill(query[i - 1], srow.data());
        // Column 0: local mode restarts Match here with origin (i, 0); otherwise Match is
        // unreachable at column 0 below row 0.
        next[kMatch][0] = local ? Scored{.value = 0, .row = i, .col = 0} : Scored{};
        for (std::size_t piece = 0; piece < 2; ++piece) {
            const std::size_t v = vertical[piece];
            next[horizontal[piece]][0] = Scored{};
            next[v][0] = gap_from(prev[kMatch][0], prev[v][0], piece, p);
        }
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int32_t s = srow[j - 1];
            Scored match;
            // For equal diagonal candidates the state with the higher index supplies the origin.
            if (s >= affine_usable_min)
                for (std::size_t state = 0; state < two_piece_state_count; ++state) {
                    const Scored& from = prev[state][j - 1];
                    const std::int32_t v = affine_add(s, from.value);
                    // The later candidate wins ties.
                    if (v >= affine_usable_min && v >= match.value)
                        match = Scored{.value = v, .row = from.row, .col = from.col};
                }
            // Local: a restart at this cell unless a diagonal candidate is positive.
            if (local && match.value <= 0)
                match = Scored{.value = 0, .row = i, .col = j};
            next[kMatch][j] = match;
            for (std::size_t piece = 0; piece < 2; ++piece) {
                const std::size_t v = vertical[piece];
                const std::size_t h = horizontal[piece];
                next[v][j] = gap_from(prev[kMatch][j], prev[v][j], piece, p);
                next[h][j] = gap_from(next[kMatch][j - 1], next[h][j - 1], piece, p);
            }
        }
        if (local || i == m)
            consider(next, i);
        std::swap(prev, next);
    }
    RUX_INJECT_FAULT(if (best)++ best->score;)
    return best;
}

std::optional<TwoPieceRun> run_two_piece(std::optional<TwoPieceEnds> ends,
                                         const NwTwoPieceProblem& problem,
                                         std::uint64_t block_size) {
    // Without ends the engine aligns the whole problem globally; a score below affine_usable_min
    // means no feasible alignment and gives nothing.
    if (!ends) {
        const auto run = RuxEngine<NwTwoPieceProblem>::make(problem, block_size).run_with_stats();
        if (run.score < affine_usable_min)
            return std::nullopt;
        return TwoPieceRun{.score = run.score, .path = run.path};
    }
    const std::optional<TwoPieceSelection> selection = select_two_piece(*ends, problem);
    if (!selection)
        return std::nullopt;
    // An empty selection, in local mode when no cell beat it, gives a run with the default score
    // and no path.
    if (selection->empty)
        return TwoPieceRun{};
    // The rectangle spans from the selected start cell to the end cell, so a global run of it
    // rebuilds a path between them; its cells are then shifted into the full problem's
    // coordinates.
    NwTwoPieceProblem rectangle = problem;
    rectangle.query =
        problem.query.substr(selection->start_row, selection->end_row - selection->start_row);
    rectangle.target =
        problem.target.substr(selection->start_col, selection->end_col - selection->start_col);
    auto run = RuxEngine<NwTwoPieceProblem>::make(rectangle, block_size).run_with_stats();
    for (TwoPieceCell& cell : run.path) {
        cell.row += selection->start_row;
        cell.col += selection->start_col;
    }
    // The selection's score is reported; the rectangle run's own score is not used.
    return TwoPieceRun{.score = selection->score, .path = std::move(run.path)};
}

template class RuxEngine<NwTwoPieceProblem>;

}  // namespace rux_dp
