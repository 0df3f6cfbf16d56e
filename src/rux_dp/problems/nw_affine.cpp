/*
 * Global alignment with affine gaps (three states: Match, GapInT, GapInS), split into the pieces a
 * divide-and-conquer engine drives. Summaries only record a row range and recompute those rows
 * when applied. `choose_split` meets a forward pass from alpha and a backward pass from beta at
 * the split row. `reconstruct_leaf` fills a whole small rectangle and traces it back. Each pass
 * tries the vector kernels first and falls back to the scalar recurrences in `advance_affine` and
 * `backward_rows`. Ties are broken the same way everywhere: gaps open rather than extend, and the
 * first optimal column and state in scan order wins.
 */
#include "rux_dp/problems/nw_affine.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/nw_affine_simd.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace rux_dp {

using detail::affine_gaps;
using detail::AffineGaps;
using detail::wrap_add;

namespace {

// This order is the tie-break order for terminal states, split choices, leaf end states and Match
// predecessors in the traceback.
constexpr std::array<AffineState, 3> all_states = {AffineState::match, AffineState::gap_in_t,
                                                   AffineState::gap_in_s};

// GapInS from its left neighbour: opening from Match unless extending is strictly better (and
// possible). Ties open, which is also the traceback's preference.
inline std::int32_t gap_in_s_value(std::int32_t left_match, std::int32_t left_gap_in_s,
                                   AffineGaps g) {
    // g.oe is what the first symbol of a gap run adds and g.e what each later symbol adds, as
    // `score_path` applies them.
    const std::int32_t open = affine_normalise(affine_add(g.oe, left_match));
    const std::int32_t extend = affine_add(g.e, left_gap_in_s);
    // Example with g.oe = -5 and g.e = -1: left_match = 10 and left_gap_in_s = 7 give open 5 and
    // extend 6, so the gap extends. With left_gap_in_s = 6 both are 5 and it opens. An unusable
    // g.e or left gap value always opens.
    if (g.e < affine_usable_min || left_gap_in_s < affine_usable_min || open >= extend)
        return open;
    return extend;
}

// Row pointers of the three states of one table row.
struct AffineRow {
    std::int32_t* match;
    std::int32_t* gap_in_t;
    std::int32_t* gap_in_s;
};
struct ConstAffineRow {
    const std::int32_t* match;
    const std::int32_t* gap_in_t;
    const std::int32_t* gap_in_s;
};

// Gotoh's recurrences for one row (w + 1 columns) from the row above; srow[j] = s(q, target[j]).
void advance_affine(ConstAffineRow prev, AffineRow next, const std::int32_t* srow, std::size_t w,
                    AffineGaps g) {
    // Column 0 can only be entered vertically, so Match and GapInS are unreachable there and
    // GapInT opens or extends from the cell above.
    next.match[0] = neg_inf;
    next.gap_in_s[0] = neg_inf;
    next.gap_in_t[0] = affine_normalise(
        std::max(affine_add(g.oe, prev.match[0]), affine_add(g.e, prev.gap_in_t[0])));
    for (std::size_t j = 1; j <= w; ++j) {
        const std::int32_t s = srow[j - 1];
        // A substitution score below affine_usable_min forbids the diagonal step outright instead
        // of being added.
        if (s < affine_usable_min) {
            next.match[j] = neg_inf;
        } else {
            // Match takes any of the three states on the diagonal, so a gap closes straight into a
            // match.
            next.match[j] = std::max(
                affine_add(s, prev.match[j - 1]),
                std::max(affine_add(s, prev.gap_in_t[j - 1]), affine_add(s, prev.gap_in_s[j - 1])));
        }
        // GapInT opens only from Match above and extends only from GapInT above; GapInS never
        // turns directly into GapInT.
        next.gap_in_t[j] = affine_normalise(
            std::max(affine_add(g.oe, prev.match[j]), affine_add(g.e, prev.gap_in_t[j])));
        // This reads the Match and GapInS already written for column j - 1 of this same row, so
        // columns must go left to right.
        next.gap_in_s[j] = gap_in_s_value(next.match[j - 1], next.gap_in_s[j - 1], g);
    }
}

void fill_start_row(AffineRow row, std::size_t w, AffineStateSet start_states, AffineGaps g) {
    // Everything starts unreachable. Only the allowed start states get 0 at column 0, and the rest
    // of the row is reached only through GapInS. For example, start {Match} with g.oe = -5 and g.e
    // = -1 gives GapInS values -5, -6, -7 in columns 1 to 3.
    std::fill(row.match, row.match + w + 1, neg_inf);
    std::fill(row.gap_in_t, row.gap_in_t + w + 1, neg_inf);
    std::fill(row.gap_in_s, row.gap_in_s + w + 1, neg_inf);
    if (has_state(start_states, AffineState::match))
        row.match[0] = 0;
    if (has_state(start_states, AffineState::gap_in_t))
        row.gap_in_t[0] = 0;
    if (has_state(start_states, AffineState::gap_in_s))
        row.gap_in_s[0] = 0;
    for (std::size_t j = 1; j <= w; ++j)
        row.gap_in_s[j] = gap_in_s_value(row.match[j - 1], row.gap_in_s[j - 1], g);
}

// Raw views of the three vectors; they follow whichever buffers the frontier holds at the time of
// the call.
AffineRow rows_of(NwAffineFrontier& f) {
    return {f.match.data(), f.gap_in_t.data(), f.gap_in_s.data()};
}
ConstAffineRow rows_of(const NwAffineFrontier& f) {
    return {f.match.data(), f.gap_in_t.data(), f.gap_in_s.data()};
}

std::int32_t state_value(const NwAffineFrontier& f, AffineState state, std::size_t j) {
    switch (state) {
        case AffineState::match:
            return f.match[j];
        case AffineState::gap_in_t:
            return f.gap_in_t[j];
        case AffineState::gap_in_s:
            return f.gap_in_s[j];
    }
    // Fallback for a value outside the three states.
    return neg_inf;
}

// The frontier advanced over query[begin..end) against `target`: on vector lanes when a bound
// proves them exact for the pass, else by the scalar rows.
NwAffineFrontier advance_rows(NwAffineFrontier frontier, std::string_view query, std::size_t begin,
                              std::size_t end, std::string_view target,
                              const SubstitutionScoring& scoring, AffineGaps g) {
    // When the vector pass reports success, `frontier` already holds the advanced row and is
    // returned as is.
    if (detail::affine_forward_simd(frontier, query.substr(begin, end - begin), target, scoring, g))
        return frontier;
    const std::size_t w = target.size();
    // `next` is filled only once: `advance_affine` writes every column 0..w each row, so values
    // from two rows back never survive.
    NwAffineFrontier next = NwAffineFrontier::filled(w + 1);
    std::vector<std::int32_t> srow(w);
    const detail::SubstitutionRows rows(scoring, target);
    for (std::size_t i = begin; i < end; ++i) {
        rows.fill(query[i], srow.data());
        // The views are taken again on each iteration because the swap below exchanges the buffers
        // behind `frontier` and `next`.
        advance_affine(rows_of(std::as_const(frontier)), rows_of(next), srow.data(), w, g);
        std::swap(frontier, next);
    }
    return frontier;
}

// B of the row of rows.front() from B of the row under rows.back() (`below`), rows taken from the
// last to the first; columns from the right end to the left.
NwAffineFrontier backward_rows(NwAffineFrontier below, std::string_view rows, std::string_view t,
                               const SubstitutionScoring& scoring, AffineGaps g) {
    const std::size_t w = t.size();
    NwAffineFrontier current = NwAffineFrontier::filled(w + 1);
    std::vector<std::int32_t> srow(w);
    const detail::SubstitutionRows subs(scoring, t);
    for (std::size_t r = rows.size(); r-- > 0;) {
        subs.fill(rows[r], srow.data());
        // At column w only a vertical step can leave the cell. Match opens a GapInT, GapInT
        // extends, and GapInS cannot continue at all.
        current.match[w] = affine_add(g.oe, below.gap_in_t[w]);
        current.gap_in_t[w] = affine_add(g.e, below.gap_in_t[w]);
        current.gap_in_s[w] = neg_inf;
        // Right to left, because GapInS at k reads this row's GapInS at k + 1.
        for (std::size_t k = w; k-- > 0;) {
            const std::int32_t s = srow[k];
            // The diagonal continuation into Match below-right, shared by all three states, since
            // any state may step into Match.
            const std::int32_t d =
                s < affine_usable_min ? neg_inf : affine_add(s, below.match[k + 1]);
            // From Match a path may go diagonally, open a vertical gap, or open a horizontal gap.
            current.match[k] = std::max(d, std::max(affine_add(g.oe, below.gap_in_t[k]),
                                                    affine_add(g.oe, current.gap_in_s[k + 1])));
            // From GapInT a path may only go diagonally or extend vertically.
            current.gap_in_t[k] = affine_normalise(std::max(d, affine_add(g.e, below.gap_in_t[k])));
            const std::int32_t extend = affine_add(g.e, current.gap_in_s[k + 1]);
            const std::int32_t diagonal = affine_normalise(d);
            // Extending wins only when strictly better, so ties take the diagonal. An unusable g.e
            // or right neighbour forces the diagonal.
            current.gap_in_s[k] = g.e >= affine_usable_min
                                          && current.gap_in_s[k + 1] >= affine_usable_min
                                          && extend > diagonal
                                      ? extend
                                      : diagonal;
        }
        std::swap(below, current);
    }
    return below;
}

bool same_problem(const NwAffineProblem& l, const NwAffineProblem& r) {
    // Summaries borrow the problem, so sameness means the same query and target memory (pointer
    // and size), not just equal strings, plus equal gaps and scoring.
    return l.query.data() == r.query.data() && l.query.size() == r.query.size()
           && l.target.data() == r.target.data() && l.target.size() == r.target.size()
           && l.gap_open == r.gap_open && l.gap_extend == r.gap_extend
           && detail::same_scoring(l.scoring, r.scoring);
}

}  // namespace

NwAffineFrontier NwAffineFrontier::filled(std::size_t width) {
    // Callers pass the target length + 1, so there is one entry per column for each state.
    return NwAffineFrontier{.match = std::vector<std::int32_t>(width, neg_inf),
                            .gap_in_t = std::vector<std::int32_t>(width, neg_inf),
                            .gap_in_s = std::vector<std::int32_t>(width, neg_inf)};
}

NwAffineFrontier constrained_start_frontier(std::size_t width, AffineStateSet start_states,
                                            std::int32_t gap_open, std::int32_t gap_extend) {
    // Bits 0 to 2 are the three states; a set with none of them could start no path.
    invariant((start_states & 7) != 0, "affine start frontier needs at least one state");
    NwAffineFrontier frontier = NwAffineFrontier::filled(width + 1);
    fill_start_row(rows_of(frontier), width, start_states, affine_gaps(gap_open, gap_extend));
    return frontier;
}

NwAffineFrontier advance_affine_row(char query_symbol, std::string_view target,
                                    const SubstitutionScoring& scoring, std::int32_t gap_open,
                                    std::int32_t gap_extend, const NwAffineFrontier& frontier) {
    const std::size_t w = target.size();
    invariant(frontier.match.size() == w + 1 && frontier.gap_in_t.size() == w + 1
                  && frontier.gap_in_s.size() == w + 1,
              "affine frontier width mismatch");
    NwAffineFrontier next = NwAffineFrontier::filled(w + 1);
    std::vector<std::int32_t> srow(w);
    detail::SubstitutionRows(scoring, target).fill(query_symbol, srow.data());
    advance_affine(rows_of(frontier), rows_of(next), srow.data(), w,
                   affine_gaps(gap_open, gap_extend));
    return next;
}

// A summary stores no rows. `apply` recomputes query rows [start_row, end_row) from the given
// frontier every time, at the cost of that block.
NwAffineFrontier NwAffineSummary::apply(const NwAffineFrontier& frontier) const {
    const std::size_t width = problem->target.size() + 1;
    invariant(frontier.match.size() == width && frontier.gap_in_t.size() == width
                  && frontier.gap_in_s.size() == width,
              "affine NW frontier width mismatch");
    return advance_rows(frontier, problem->query, start_row, end_row, problem->target,
                        problem->scoring, affine_gaps(problem->gap_open, problem->gap_extend));
}

NwAffineFrontier NwAffineProblem::init_frontier() const {
    // A global alignment starts at (0, 0) in Match only.
    return constrained_start_frontier(target.size(), state_bit(AffineState::match), gap_open,
                                      gap_extend);
}

NwAffineSummary NwAffineProblem::summarize_block(std::uint64_t start_row,
                                                 std::uint64_t end_row) const {
    invariant(start_row <= end_row && end_row <= query.size(), "invalid affine NW interval");
    // Only the interval is recorded; nothing is computed until `apply`.
    return NwAffineSummary{.problem = this, .start_row = start_row, .end_row = end_row};
}

NwAffineSummary NwAffineProblem::merge_summary(const NwAffineSummary& left,
                                               const NwAffineSummary& right) const {
    // The left block must end where the right one starts; the merged summary spans both.
    invariant(left.end_row == right.start_row, "affine NW summaries must be adjacent");
    invariant(same_problem(*left.problem, *right.problem),
              "affine NW summaries must belong to the same problem");
    return NwAffineSummary{
        .problem = left.problem, .start_row = left.start_row, .end_row = right.end_row};
}

NwAffineBoundary NwAffineProblem::terminal_boundary(const NwAffineFrontier& frontier) const {
    const std::size_t n = target.size();
    const std::int32_t best =
        std::max(frontier.match[n], std::max(frontier.gap_in_t[n], frontier.gap_in_s[n]));
    AffineStateSet states = 0;
    // Every tied state is kept. For example, Match 3, GapInT 3 and GapInS 1 give {Match, GapInT},
    // so the path may end in either.
    for (const AffineState state : all_states)
        if (state_value(frontier, state, n) == best)
            states |= state_bit(state);
    return {.row = query.size(), .col = n, .states = states};
}

std::int32_t NwAffineProblem::terminal_score(const NwAffineFrontier& frontier,
                                             const NwAffineBoundary& terminal) const {
    std::int32_t best = neg_inf;
    bool any = false;
    // Takes the best value over the allowed states at the boundary column, or neg_inf when the set
    // allows none.
    for (const AffineState state : all_states) {
        if (!has_state(terminal.states, state))
            continue;
        const std::int32_t value = state_value(frontier, state, terminal.col);
        if (!any || value > best)
            best = value;
        any = true;
    }
    return best;
}

NwAffineBoundary NwAffineProblem::choose_split(std::uint64_t interval_start_row,
                                               std::uint64_t split_row,
                                               std::uint64_t interval_end_row,
                                               const NwAffineBoundary& alpha,
                                               const NwAffineBoundary& beta, const NwAffineSummary&,
                                               const NwAffineSummary&) const {
    invariant(alpha.row == interval_start_row, "left boundary row must match interval start");
    invariant(beta.row == interval_end_row, "right boundary row must match interval end");
    invariant(interval_start_row <= split_row && split_row <= interval_end_row
                  && interval_end_row <= query.size(),
              "split must lie inside interval");
    invariant((alpha.states & 7) != 0 && (beta.states & 7) != 0,
              "affine boundaries must allow at least one state");
    invariant(alpha.col <= beta.col && beta.col <= target.size(),
              "invalid affine NW boundary columns");
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    // The work is confined to the column strip from alpha.col to beta.col. For example, alpha.col
    // = 2 and beta.col = 5 give w = 3, t = target[2..5), and k = 0..3 for columns 2..5.
    const std::uint64_t c0 = alpha.col;
    const std::size_t w = beta.col - c0;
    const std::string_view t = target.substr(c0, w);

    // These are forward values at split_row for paths that start at alpha's column in one of
    // alpha's states.
    const NwAffineFrontier forward =
        advance_rows(constrained_start_frontier(w, alpha.states, gap_open, gap_extend), query,
                     interval_start_row, split_row, t, scoring, g);

    // B(state, k): the best score of the rest of a path that is at column c0 + k of the current
    // row in that state and ends at beta in one of beta's states; rows from beta's up to the split.
    NwAffineFrontier below = NwAffineFrontier::filled(w + 1);
    // Seed of beta's row: 0 only for beta's states at its column.
    below.match[w] = has_state(beta.states, AffineState::match) ? 0 : neg_inf;
    below.gap_in_t[w] = has_state(beta.states, AffineState::gap_in_t) ? 0 : neg_inf;
    below.gap_in_s[w] = has_state(beta.states, AffineState::gap_in_s) ? 0 : neg_inf;
    // Left of beta's column, a path on beta's row can only move right through GapInS: Match opens,
    // GapInS extends, and GapInT has no horizontal move. If beta allows only Match, this whole row
    // is unreachable.
    for (std::size_t k = w; k-- > 0;) {
        below.match[k] = affine_add(g.oe, below.gap_in_s[k + 1]);
        below.gap_in_t[k] = neg_inf;
        below.gap_in_s[k] = affine_add(g.e, below.gap_in_s[k + 1]);
    }
    // The backward pass runs from beta's row up to split_row: the vector pass first, otherwise the
    // scalar rows.
    const std::string_view back_rows = query.substr(split_row, interval_end_row - split_row);
    if (!detail::affine_backward_simd(below, back_rows, t, scoring, g))
        below = backward_rows(std::move(below), back_rows, t, scoring, g);

    std::int32_t best = neg_inf;
    std::optional<std::pair<std::size_t, AffineState>> chosen;
    for (std::size_t k = 0; k <= w; ++k) {
        for (const AffineState state : all_states) {
            // The forward value counts everything up to entering this state at this cell, and the
            // backward value counts everything after it. The sum is therefore the best full path
            // through that (cell, state).
            const std::int32_t total =
                affine_add(state_value(forward, state, k), state_value(below, state, k));
            // Strictly greater: the first optimal (column, state) in scan order wins.
            if (total > best) {
                best = total;
                chosen = std::pair{k, state};
            }
        }
    }
    // If every total stays at neg_inf, no path joins alpha and beta.
    invariant(chosen.has_value(), "affine split must find a feasible midpoint state");
    // The split boundary carries a single state, so later intervals are narrowed to it.
    return {.row = split_row, .col = c0 + chosen->first, .states = state_bit(chosen->second)};
}

std::vector<AffineCell> NwAffineProblem::reconstruct_leaf(std::uint64_t start_row,
                                                          std::uint64_t end_row,
                                                          const NwAffineBoundary& alpha,
                                                          const NwAffineBoundary& beta) const {
    invariant(alpha.row == start_row, "leaf start row must match beta_a");
    invariant(beta.row == end_row, "leaf end row must match beta_b");
    invariant(start_row <= end_row && end_row <= query.size(), "invalid affine NW interval");
    invariant((alpha.states & 7) != 0 && (beta.states & 7) != 0,
              "affine leaf boundaries must allow at least one state");
    invariant(alpha.col <= beta.col && beta.col <= target.size(), "invalid affine NW leaf columns");
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    const std::size_t h = end_row - start_row;
    const std::uint64_t c0 = alpha.col;
    const std::size_t w = beta.col - c0;
    const std::size_t width = w + 1;
    const std::string_view q = query.substr(start_row, h);
    const std::string_view t = target.substr(c0, w);

    // The table on vector lanes when a bound proves them exact, else by the scalar rows.
    const std::optional<detail::AffineLeafTable> lanes = detail::AffineLeafTable::fill(
        constrained_start_frontier(w, alpha.states, gap_open, gap_extend), q, t, scoring, g);
    // When the vector table is available, the scalar arrays are allocated empty.
    const std::size_t cells = lanes ? 0 : (h + 1) * width;
    std::vector<std::int32_t> match(cells);
    std::vector<std::int32_t> gap_in_t(cells);
    std::vector<std::int32_t> gap_in_s(cells);
    if (!lanes) {
        const auto row_at = [&](std::size_t i) {
            // Row i of the flat arrays starts at offset i * width.
            return AffineRow{match.data() + i * width, gap_in_t.data() + i * width,
                             gap_in_s.data() + i * width};
        };
        fill_start_row(row_at(0), w, alpha.states, g);
        std::vector<std::int32_t> srow(w);
        const detail::SubstitutionRows rows(scoring, t);
        for (std::size_t i = 1; i <= h; ++i) {
            rows.fill(q[i - 1], srow.data());
            const AffineRow prev = row_at(i - 1);
            advance_affine({prev.match, prev.gap_in_t, prev.gap_in_s}, row_at(i), srow.data(), w,
                           g);
        }
    }
    const auto value = [&](AffineState state, std::size_t i, std::size_t j) {
        if (lanes)
            return lanes->value(state, i, j);
        const std::size_t at = i * width + j;
        switch (state) {
            case AffineState::match:
                return match[at];
            case AffineState::gap_in_t:
                return gap_in_t[at];
            case AffineState::gap_in_s:
                return gap_in_s[at];
        }
        return neg_inf;
    };

    // The end is the best of beta's states at the bottom-right cell, the first in all_states order
    // on ties.
    std::optional<AffineState> end_state;
    std::int32_t end_value = neg_inf;
    for (const AffineState state : all_states) {
        if (!has_state(beta.states, state))
            continue;
        const std::int32_t v = value(state, h, w);
        if (!end_state || v > end_value) {
            end_state = state;
            end_value = v;
        }
    }
    invariant(end_value >= affine_usable_min, "affine leaf must have a feasible endpoint");

    std::vector<AffineCell> path;
    // Each step lowers i, j or both, so the path holds at most h + w steps plus the end cell.
    path.reserve(h + w + 1);
    std::size_t i = h;
    std::size_t j = w;
    AffineState state = *end_state;
    path.push_back({.row = start_row + i, .col = c0 + j, .state = state});
    // Walks back to the rectangle's top-left corner, which is alpha's cell.
    while (i > 0 || j > 0) {
        const std::int32_t current = value(state, i, j);
        std::optional<AffineState> predecessor;
        switch (state) {
            case AffineState::match: {
                invariant(i > 0 && j > 0, "match state requires a diagonal predecessor");
                const std::int32_t s = scoring.score(q[i - 1], t[j - 1]);
                // The first state in all_states order that reproduces the value wins, so Match is
                // preferred over the gaps.
                for (const AffineState p : all_states) {
                    if (affine_add(s, value(p, i - 1, j - 1)) == current) {
                        predecessor = p;
                        break;
                    }
                }
                --i;
                --j;
                break;
            }
            case AffineState::gap_in_t:
                invariant(i > 0, "gap-in-t state requires a vertical predecessor");
                // Opening before extending when both realise the value.
                if (affine_add(g.oe, value(AffineState::match, i - 1, j)) == current)
                    predecessor = AffineState::match;
                else if (affine_add(g.e, value(AffineState::gap_in_t, i - 1, j)) == current)
                    predecessor = AffineState::gap_in_t;
                --i;
                break;
            case AffineState::gap_in_s:
                invariant(j > 0, "gap-in-s state requires a horizontal predecessor");
                // Opening is preferred here too, the same as the tie rule in gap_in_s_value.
                if (affine_add(g.oe, value(AffineState::match, i, j - 1)) == current)
                    predecessor = AffineState::match;
                else if (affine_add(g.e, value(AffineState::gap_in_s, i, j - 1)) == current)
                    predecessor = AffineState::gap_in_s;
                --j;
                break;
        }
        // With no matching predecessor, the stored values would not follow the recurrences.
        invariant(predecessor.has_value(), "affine traceback must have a predecessor");
        state = *predecessor;
        path.push_back({.row = start_row + i, .col = c0 + j, .state = state});
    }
    // The walk must end in one of alpha's states. The path is then reversed so it runs from alpha
    // to beta.
    invariant(has_state(alpha.states, state), "affine traceback ended in a disallowed start state");
    std::reverse(path.begin(), path.end());
    return path;
}

PathScore NwAffineProblem::score_path(std::span<const AffineCell> path) const {
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    PathScore result;
    // Each consecutive pair must be exactly one legal step; a path of zero or one cells adds
    // nothing.
    for (std::size_t k = 1; k < path.size(); ++k) {
        const AffineCell& prev = path[k - 1];
        const AffineCell& cur = path[k];
        // The differences are unsigned, so a step backwards wraps to a huge value and matches no
        // move.
        const std::uint64_t di = cur.row - prev.row;
        const std::uint64_t dj = cur.col - prev.col;
        std::int32_t add = 0;
        bool ok = false;
        // For example, (0,0,Match) → (1,1,Match) → (2,1,GapInT) → (3,1,GapInT) scores s(query[0],
        // target[0]) + g.oe + g.e.
        if (di == 1 && dj == 1 && cur.state == AffineState::match) {
            ok = prev.row < query.size() && prev.col < target.size();
            if (ok)
                add = scoring.score(query[prev.row], target[prev.col]);
        } else if ((di == 1 && dj == 0 && cur.state == AffineState::gap_in_t)
                   || (di == 0 && dj == 1 && cur.state == AffineState::gap_in_s)) {
            // Continuing the same gap state adds g.e and coming from Match adds g.oe. Any other
            // predecessor, such as GapInS into GapInT, is illegal.
            if (prev.state == cur.state) {
                add = g.e;
                ok = true;
            } else if (prev.state == AffineState::match) {
                add = g.oe;
                ok = true;
            }
            // A gap cost below affine_usable_min also makes the step illegal.
            ok = ok && add >= affine_usable_min;
        }
        if (!ok) {
            // The first illegal step marks the path invalid and stops, leaving the score summed up
            // to that point.
            result.valid = false;
            return result;
        }
        result.score = wrap_add(result.score, add);
    }
    return result;
}

std::int32_t NwAffineProblem::full_table_score() const {
    // Runs one forward pass over all rows with no traceback and takes the best of the three states
    // at the bottom-right cell.
    const NwAffineFrontier last = advance_rows(init_frontier(), query, 0, query.size(), target,
                                               scoring, affine_gaps(gap_open, gap_extend));
    const std::size_t n = target.size();
    return std::max(last.match[n], std::max(last.gap_in_t[n], last.gap_in_s[n]));
}

// Explicit instantiation, so the engine's code for this problem is compiled in this file.
template class RuxEngine<NwAffineProblem>;

}  // namespace rux_dp
