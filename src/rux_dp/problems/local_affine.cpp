#include "rux_dp/problems/local_affine.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/local_affine_ends.hpp"
#include "rux_dp/problems/nw_affine_simd.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace rux_dp {

using detail::affine_gaps;
using detail::AffineGaps;
using detail::OriginCandidate;
using detail::pick_last_greatest;

AffineOriginRow AffineOriginRow::filled(std::size_t width) {
    return AffineOriginRow{.scores = NwAffineFrontier::filled(width),
                           .match_origins = std::vector<PathCell>(width),
                           .gap_in_t_origins = std::vector<PathCell>(width),
                           .gap_in_s_origins = std::vector<PathCell>(width)};
}

void detail::check_origin_row_width(const AffineOriginRow& row, std::size_t width,
                                    const char* message) {
    invariant(row.scores.match.size() == width && row.scores.gap_in_t.size() == width
                  && row.scores.gap_in_s.size() == width && row.match_origins.size() == width
                  && row.gap_in_t_origins.size() == width && row.gap_in_s_origins.size() == width,
              message);
}

namespace {

// Raises the best (cell, state) when a state of cell (row, j) beats it; states in their order.
void track_best(LocalAffineFrontier& f, std::uint64_t row, std::size_t j) {
    const NwAffineFrontier& s = f.row.scores;
    const std::int32_t values[3] = {s.match[j], s.gap_in_t[j], s.gap_in_s[j]};
    const PathCell* origins[3] = {f.row.match_origins.data(), f.row.gap_in_t_origins.data(),
                                  f.row.gap_in_s_origins.data()};
    for (std::size_t k = 0; k < 3; ++k) {
        // Strictly greater: the first (cell, state) to reach the maximum stays selected.
        if (values[k] > f.best_score) {
            f.best_score = values[k];
            f.best_start = origins[k][j];
            f.best_end = {row, j};
            f.best_state = static_cast<AffineState>(k);
        }
    }
}

// GapInS of cell j from its left neighbour in the same row.
void horizontal_cell(AffineOriginRow& r, std::size_t j, AffineGaps g, PathCell self) {
    const OriginCandidate gs =
        pick_last_greatest({{affine_add(g.oe, r.scores.match[j - 1]), r.match_origins[j - 1]},
                            {affine_add(g.e, r.scores.gap_in_s[j - 1]), r.gap_in_s_origins[j - 1]}},
                           self);
    r.scores.gap_in_s[j] = gs.value;
    r.gap_in_s_origins[j] = gs.origin;
}

// Row `row` of the table from the row above (`prev`) into `next`; srow[j] = s(query symbol,
// target[j]). The candidates and ties of `pick_last_greatest`, written out per cell: this loop is
// the whole forward pass.
void advance_local_affine(const LocalAffineFrontier& prev, LocalAffineFrontier& next,
                          const std::int32_t* srow, std::size_t n, std::uint64_t row,
                          AffineGaps g) {
    next.best_start = prev.best_start;
    next.best_end = prev.best_end;
    next.best_state = prev.best_state;
    next.best_score = prev.best_score;
    const detail::OriginRowPointers above = detail::pointers_of(prev.row);
    const std::int32_t* pm = above.scores[0];
    const std::int32_t* pt = above.scores[1];
    const PathCell* pom = above.origins[0];
    const PathCell* pot = above.origins[1];
    std::int32_t* nm = next.row.scores.match.data();
    std::int32_t* nt = next.row.scores.gap_in_t.data();
    std::int32_t* ns = next.row.scores.gap_in_s.data();
    PathCell* nom = next.row.match_origins.data();
    PathCell* not_ = next.row.gap_in_t_origins.data();
    PathCell* nos = next.row.gap_in_s_origins.data();
    // The later of two candidates on a tie; an impossible winner hands on the cell itself.
    const auto pick2 = [](std::int32_t a, PathCell oa, std::int32_t b, PathCell ob, PathCell self,
                          std::int32_t& value, PathCell& origin) {
        if (b >= a) {
            a = b;
            oa = ob;
        }
        if (a < affine_usable_min) {
            value = neg_inf;
            origin = self;
        } else {
            value = a;
            origin = oa;
        }
    };
    std::int32_t best = next.best_score;
    for (std::size_t j = 0; j <= n; ++j) {
        const PathCell self{row, j};
        if (j == 0) {
            nm[0] = 0;
            nom[0] = self;
            ns[0] = neg_inf;
            nos[0] = self;
        } else {
            const OriginCandidate diagonal = detail::diagonal_candidate(srow[j - 1], above, j - 1);
            // Only a positive candidate continues an alignment; otherwise one starts here.
            if (diagonal.value > 0) {
                nm[j] = diagonal.value;
                nom[j] = diagonal.origin;
            } else {
                nm[j] = 0;
                nom[j] = self;
            }
            pick2(affine_add(g.oe, nm[j - 1]), nom[j - 1], affine_add(g.e, ns[j - 1]), nos[j - 1],
                  self, ns[j], nos[j]);
        }
        pick2(affine_add(g.oe, pm[j]), pom[j], affine_add(g.e, pt[j]), pot[j], self, nt[j],
              not_[j]);
        if (nm[j] > best || nt[j] > best || ns[j] > best) {
            track_best(next, row, j);
            best = next.best_score;
        }
    }
}

void check_width(const LocalAffineFrontier& frontier, std::size_t n) {
    detail::check_origin_row_width(frontier.row, n + 1, "local affine frontier width mismatch");
}

LocalAffineFrontier advance_rows(LocalAffineFrontier frontier, const LocalAffineProblem& p,
                                 std::uint64_t begin, std::uint64_t end) {
    const std::size_t n = p.target.size();
    check_width(frontier, n);
    if (begin == end)
        return frontier;
    const AffineGaps g = affine_gaps(p.gap_open, p.gap_extend);
    LocalAffineFrontier next{.row = AffineOriginRow::filled(n + 1)};
    std::vector<std::int32_t> srow(n);
    const detail::SubstitutionRows rows(p.scoring, p.target);
    for (std::uint64_t i = begin; i < end; ++i) {
        rows.fill(p.query[i], srow.data());
        advance_local_affine(frontier, next, srow.data(), n, i + 1, g);
        std::swap(frontier, next);
    }
    RUX_INJECT_FAULT(++frontier.best_score;)
    return frontier;
}

const LocalAffineBoundary& selection_of(const LocalAffineBoundary& alpha,
                                        const LocalAffineBoundary& beta) {
    return beta.score >= 1 ? beta : alpha;
}

// The region of the selected alignment between two boundaries: its first cell (with the states a
// path may have there) and its last.
struct Region {
    NwAffineBoundary from;
    NwAffineBoundary to;
};

Region region_of(const LocalAffineBoundary& alpha, const LocalAffineBoundary& beta,
                 const LocalAffineBoundary& selection) {
    Region region;
    region.from =
        alpha.state == SwState::before
            ? NwAffineBoundary{.row = selection.start.first,
                               .col = selection.start.second,
                               .states = state_bit(AffineState::match)}
            : NwAffineBoundary{.row = alpha.row, .col = alpha.col, .states = alpha.states};
    region.to = beta.state == SwState::after
                    ? NwAffineBoundary{.row = selection.end.first,
                                       .col = selection.end.second,
                                       .states = state_bit(selection.end_state)}
                    : NwAffineBoundary{.row = beta.row, .col = beta.col, .states = beta.states};
    return region;
}

}  // namespace

LocalAffineFrontier advance_local_affine_row(char query_symbol, std::uint64_t row,
                                             std::string_view target,
                                             const SubstitutionScoring& scoring,
                                             std::int32_t gap_open, std::int32_t gap_extend,
                                             const LocalAffineFrontier& frontier) {
    const std::size_t n = target.size();
    check_width(frontier, n);
    LocalAffineFrontier next{.row = AffineOriginRow::filled(n + 1)};
    std::vector<std::int32_t> srow(n);
    detail::SubstitutionRows(scoring, target).fill(query_symbol, srow.data());
    advance_local_affine(frontier, next, srow.data(), n, row, affine_gaps(gap_open, gap_extend));
    return next;
}

LocalAffineFrontier LocalAffineSummary::apply(const LocalAffineFrontier& frontier) const {
    return advance_rows(frontier, *problem, start_row, end_row);
}

LocalAffineFrontier LocalAffineProblem::init_frontier() const {
    // Row 0: an alignment may start in Match at any cell, and run along the row in GapInS.
    const std::size_t n = target.size();
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    LocalAffineFrontier frontier{.row = AffineOriginRow::filled(n + 1)};
    AffineOriginRow& r = frontier.row;
    for (std::size_t j = 0; j <= n; ++j) {
        const PathCell self{0, j};
        r.scores.match[j] = 0;
        r.match_origins[j] = self;
        r.gap_in_t_origins[j] = self;
        r.gap_in_s_origins[j] = self;
        if (j > 0)
            horizontal_cell(r, j, g, self);
        track_best(frontier, 0, j);
    }
    return frontier;
}

LocalAffineSummary LocalAffineProblem::summarize_block(std::uint64_t start_row,
                                                       std::uint64_t end_row) const {
    invariant(start_row <= end_row && end_row <= query.size(), "invalid local affine interval");
    return LocalAffineSummary{.problem = this, .start_row = start_row, .end_row = end_row};
}

LocalAffineSummary LocalAffineProblem::merge_summary(const LocalAffineSummary& left,
                                                     const LocalAffineSummary& right) const {
    invariant(left.end_row == right.start_row, "local affine summaries must be adjacent");
    const LocalAffineProblem& l = *left.problem;
    const LocalAffineProblem& r = *right.problem;
    invariant(l.query.data() == r.query.data() && l.query.size() == r.query.size()
                  && l.target.data() == r.target.data() && l.target.size() == r.target.size()
                  && l.gap_open == r.gap_open && l.gap_extend == r.gap_extend
                  && detail::same_scoring(l.scoring, r.scoring),
              "local affine summaries must belong to the same problem");
    return LocalAffineSummary{
        .problem = left.problem, .start_row = left.start_row, .end_row = right.end_row};
}

LocalAffineBoundary LocalAffineProblem::terminal_boundary(
    const LocalAffineFrontier& frontier) const {
    LocalAffineBoundary terminal{.row = query.size(),
                                 .col = 0,
                                 .states = 0,
                                 .start = frontier.best_start,
                                 .end = frontier.best_end,
                                 .end_state = frontier.best_state,
                                 .score = frontier.best_score,
                                 .state = SwState::before};
    if (frontier.best_score > 0) {
        terminal.state = SwState::after;
        terminal.col = frontier.best_end.second;
        terminal.states = state_bit(frontier.best_state);
    }
    return terminal;
}

std::int32_t LocalAffineProblem::terminal_score(const LocalAffineFrontier& frontier,
                                                const LocalAffineBoundary&) const {
    return frontier.best_score;
}

LocalAffineBoundary LocalAffineProblem::choose_split(
    std::uint64_t interval_start_row, std::uint64_t split_row, std::uint64_t interval_end_row,
    const LocalAffineBoundary& alpha, const LocalAffineBoundary& beta, const LocalAffineSummary&,
    const LocalAffineSummary&) const {
    invariant(alpha.row == interval_start_row, "left boundary row must match interval start");
    invariant(beta.row == interval_end_row, "right boundary row must match interval end");
    invariant(interval_start_row <= split_row && split_row <= interval_end_row
                  && interval_end_row <= query.size(),
              "split must lie inside interval");
    const LocalAffineBoundary& selection = selection_of(alpha, beta);
    LocalAffineBoundary split = selection;
    split.row = split_row;
    split.col = 0;
    split.states = 0;
    split.state = SwState::before;
    if (selection.score < 1)
        return split;
    if (beta.state == SwState::before) {
        split.col = selection.start.second;
        return split;
    }
    if (alpha.state == SwState::after) {
        split.state = SwState::after;
        split.col = selection.end.second;
        return split;
    }
    const Region region = region_of(alpha, beta, selection);
    if (split_row < region.from.row) {
        split.col = selection.start.second;
        return split;
    }
    if (region.to.row < split_row) {
        split.state = SwState::after;
        split.col = selection.end.second;
        return split;
    }
    invariant(region.from.col <= region.to.col && region.to.col <= target.size(),
              "invalid local affine selected target interval");
    const NwAffineBoundary through = detail::global_affine_of(*this).choose_split(
        region.from.row, split_row, region.to.row, region.from, region.to, {}, {});
    split.state = SwState::inside;
    split.col = through.col;
    split.states = through.states;
    return split;
}

std::vector<AffineCell> LocalAffineProblem::reconstruct_leaf(
    std::uint64_t start_row, std::uint64_t end_row, const LocalAffineBoundary& alpha,
    const LocalAffineBoundary& beta) const {
    invariant(alpha.row == start_row, "leaf start row must match beta_a");
    invariant(beta.row == end_row, "leaf end row must match beta_b");
    const LocalAffineBoundary& selection = beta.score > 0 ? beta : alpha;
    if (selection.score <= 0 || beta.state == SwState::before || alpha.state == SwState::after)
        return {};
    const Region region = region_of(alpha, beta, selection);
    invariant(region.from.row <= region.to.row && region.from.col <= region.to.col
                  && region.to.row <= query.size() && region.to.col <= target.size(),
              "local affine endpoint out of bounds");
    return detail::global_affine_of(*this).reconstruct_leaf(region.from.row, region.to.row,
                                                            region.from, region.to);
}

PathScore LocalAffineProblem::score_path(std::span<const AffineCell> path) const {
    return detail::global_affine_of(*this).score_path(path);
}

std::int32_t LocalAffineProblem::full_table_score() const {
    // Scores only: the vector rows when a lane width is exact, the scalar rows with origins
    // otherwise.
    if (const std::optional<std::int32_t> best = detail::local_affine_best_simd(
            query, target, scoring, affine_gaps(gap_open, gap_extend)))
        return *best;
    return advance_rows(init_frontier(), *this, 0, query.size()).best_score;
}

// The forward pass's selection without its origins, from two vector score passes.
// - The end E: the first row r reaching the best value S, then the first column and state of that
//   row holding S (the order in which the forward pass keeps the first maximum).
// - The start: every start of an alignment scoring S and ending at E lies in the rectangle [0, r]
//   x [0, E's column], and every alignment inside it scoring S ends at E (a cell before E in
//   row-major order cannot reach S, and the vector passes keep gaps <= 0, so an alignment ending
//   in a gap at E could be cut short to one ending before E with at least S). Reversing both
//   prefixes turns these alignments into the local alignments of the reversed rectangle that
//   score S, ending where the forward ones start. The forward pass's origin at E is the start of
//   one of them; when the reversed table reaches S at exactly one cell, that cell is the origin,
//   whatever the tie rules. Otherwise the origins are carried over the rows from the first start
//   to E only.
namespace {

// The two vector passes of the selection: the forward one with its end (column, state) of the
// best value, and the reversed one over the rectangle before that end.
struct LocalAffineEnds {
    detail::LocalAffineFirstBest forward;
    std::size_t end_col = 0;
    std::size_t end_state = 0;
    std::optional<detail::LocalAffineFirstBest> backward;  // none when the best is 0
};

// The forward pass and its end alone (`backward` left empty).
std::optional<LocalAffineEnds> local_affine_end(const LocalAffineProblem& p) {
    const AffineGaps g = affine_gaps(p.gap_open, p.gap_extend);
    auto forward = detail::local_affine_first_best_simd(p.query, p.target, p.scoring, g);
    if (!forward)
        return std::nullopt;
    LocalAffineEnds ends{.forward = std::move(*forward), .backward = std::nullopt};
    const std::int32_t best = ends.forward.best;
    if (best == 0)
        return ends;
    const NwAffineFrontier& row = ends.forward.values;
    for (std::size_t j = 0; j < row.match.size(); ++j) {
        const std::int32_t values[3] = {row.match[j], row.gap_in_t[j], row.gap_in_s[j]};
        for (std::size_t k = 0; k < 3; ++k) {
            if (values[k] == best) {
                ends.end_col = j;
                ends.end_state = k;
                return ends;
            }
        }
    }
    return std::nullopt;
}

std::optional<LocalAffineEnds> local_affine_ends(const LocalAffineProblem& p) {
    const AffineGaps g = affine_gaps(p.gap_open, p.gap_extend);
    auto found = local_affine_end(p);
    if (!found || found->forward.best == 0)
        return found;
    LocalAffineEnds& ends = *found;
    const std::string reversed_query(p.query.rend() - static_cast<std::ptrdiff_t>(ends.forward.row),
                                     p.query.rend());
    const std::string reversed_target(p.target.rend() - static_cast<std::ptrdiff_t>(ends.end_col),
                                      p.target.rend());
    ends.backward =
        detail::local_affine_first_best_simd(reversed_query, reversed_target, p.scoring, g);
    if (!ends.backward)
        return std::nullopt;
    return found;
}

}  // namespace

std::optional<AffineCheckedScore> LocalAffineProblem::checked_score() const {
    const auto end = local_affine_end(*this);
    if (!end)
        return std::nullopt;
    const std::int32_t best = end->forward.best;
    if (best == 0)  // the empty alignment
        return AffineCheckedScore{.score = 0, .agreed = true};
    const std::optional<bool> realized = realizes(best, end->forward.row, end->end_col);
    if (!realized)
        return std::nullopt;
    return AffineCheckedScore{.score = best, .agreed = *realized};
}

std::optional<bool> LocalAffineProblem::realizes(std::int32_t score, std::uint64_t end_row,
                                                 std::uint64_t end_col) const {
    invariant(end_row <= query.size() && end_col <= target.size(),
              "local affine end out of bounds");
    // Reversed, the alignments ending at the corner start at (0, 0): the band follows its
    // diagonal (widening_band_reach says why a band is enough).
    const std::string reversed_query(query.rend() - static_cast<std::ptrdiff_t>(end_row),
                                     query.rend());
    const std::string reversed_target(target.rend() - static_cast<std::ptrdiff_t>(end_col),
                                      target.rend());
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    const auto reach = detail::widening_band_reach(end_row, end_col, [&](std::size_t half_width) {
        return detail::local_affine_band_reach_simd(reversed_query, reversed_target, scoring, g,
                                                    score, half_width);
    });
    if (!reach)
        return std::nullopt;
    return *reach == detail::BandReach::reached;
}

std::optional<LocalAffineBoundary> LocalAffineProblem::find_terminal() const {
    const auto ends = local_affine_ends(*this);
    if (!ends)
        return std::nullopt;
    if (!ends->backward)  // nothing scores above the empty alignment: the first best of row 0
        return terminal_boundary(init_frontier());
    const detail::LocalAffineFirstBest* forward = &ends->forward;
    const detail::LocalAffineFirstBest* backward = &*ends->backward;
    const std::int32_t best = forward->best;
    const std::size_t end_col = ends->end_col;
    const std::size_t end_state = ends->end_state;
    if (backward->best != best)
        return std::nullopt;
    std::optional<PathCell> start;
    if (!backward->later_rows_reach) {
        const NwAffineFrontier& starts = backward->values;
        for (std::size_t c = 0; c < starts.match.size(); ++c) {
            if (starts.match[c] != best && starts.gap_in_t[c] != best && starts.gap_in_s[c] != best)
                continue;
            if (start) {
                start.reset();
                break;
            }
            start = PathCell{forward->row - backward->row, end_col - c};
        }
    }
    if (!start) {
        // Several starts: the origins decide, carried from a row of zeros at the first start's
        // row. Every cell of an alignment scoring S and ending at E has there its value in the
        // whole table, and so do the candidates that reach it (each lies on such an alignment),
        // so each such cell picks the same predecessor and origin as in the whole table; the
        // others only lose, as they do there.
        const std::uint64_t first = forward->row - backward->last_row;
        const std::uint64_t last_start = forward->row - backward->row;
        const auto origin_rows = [&](std::uint64_t to_row) {
            const LocalAffineProblem above{.scoring = scoring,
                                           .query = query.substr(first, to_row - first),
                                           .target = target.substr(0, end_col),
                                           .gap_open = gap_open,
                                           .gap_extend = gap_extend};
            return advance_rows(above.init_frontier(), above, 0, above.query.size());
        };
        const auto origin_at = [&](const LocalAffineFrontier& rows, std::size_t state,
                                   std::size_t col) {
            const std::vector<PathCell>* origins[3] = {
                &rows.row.match_origins, &rows.row.gap_in_t_origins, &rows.row.gap_in_s_origins};
            const PathCell origin = (*origins[state])[col];
            return PathCell{first + origin.first, origin.second};
        };
        // On the row below the last start, every alignment scoring S and ending at E passes a
        // (cell, state) whose value there plus the best rest of a path to E (B, by a backward
        // pass from E) is S; the forward pass's origin at E is the origin of one of them. When
        // they all share one origin, that is E's, without carrying origins down to E.
        const std::uint64_t probe = last_start + 1;
        if (probe < forward->row) {
            const LocalAffineFrontier rows = origin_rows(probe);
            const AffineGaps g = affine_gaps(gap_open, gap_extend);
            NwAffineFrontier below = NwAffineFrontier::filled(end_col + 1);
            std::int32_t* end_values[3] = {below.match.data(), below.gap_in_t.data(),
                                           below.gap_in_s.data()};
            end_values[end_state][end_col] = 0;
            for (std::size_t k = end_col; k-- > 0;) {
                below.match[k] = affine_add(g.oe, below.gap_in_s[k + 1]);
                below.gap_in_s[k] = affine_add(g.e, below.gap_in_s[k + 1]);
            }
            if (detail::affine_backward_simd(below, query.substr(probe, forward->row - probe),
                                             target.substr(0, end_col), scoring, g)) {
                const NwAffineFrontier& h = rows.row.scores;
                const std::int32_t* ahead[3] = {h.match.data(), h.gap_in_t.data(),
                                                h.gap_in_s.data()};
                const std::int32_t* rest[3] = {below.match.data(), below.gap_in_t.data(),
                                               below.gap_in_s.data()};
                std::optional<PathCell> shared;
                bool agree = true;
                for (std::size_t k = 0; k <= end_col && agree; ++k) {
                    for (std::size_t st = 0; st < 3 && agree; ++st) {
                        if (affine_add(ahead[st][k], rest[st][k]) != best)
                            continue;
                        const PathCell origin = origin_at(rows, st, k);
                        agree = !shared || *shared == origin;
                        shared = origin;
                    }
                }
                if (agree && shared)
                    start = shared;
            }
        }
        if (!start)
            start = origin_at(origin_rows(forward->row), end_state, end_col);
    }
    LocalAffineFrontier selected;
    selected.best_score = best;
    selected.best_start = *start;
    selected.best_end = {forward->row, end_col};
    selected.best_state = static_cast<AffineState>(end_state);
    return terminal_boundary(selected);
}

template class RuxEngine<LocalAffineProblem>;

}  // namespace rux_dp
