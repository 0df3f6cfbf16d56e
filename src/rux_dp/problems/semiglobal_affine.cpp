#include "rux_dp/problems/semiglobal_affine.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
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

namespace {

// An impossible state hands on no start; this stands in its place.
constexpr PathCell no_origin{0, 0};

void horizontal_cell(AffineOriginRow& r, std::size_t j, AffineGaps g) {
    const OriginCandidate gs =
        pick_last_greatest({{affine_add(g.oe, r.scores.match[j - 1]), r.match_origins[j - 1]},
                            {affine_add(g.e, r.scores.gap_in_s[j - 1]), r.gap_in_s_origins[j - 1]}},
                           no_origin);
    r.scores.gap_in_s[j] = gs.value;
    r.gap_in_s_origins[j] = gs.origin;
}

// A row below row 0 from the row above; srow[j] = s(query symbol, target[j]). The candidates and
// ties of `pick_last_greatest`, written out per cell: this loop is the whole forward pass.
void advance_semiglobal_affine(const AffineOriginRow& p, AffineOriginRow& r,
                               const std::int32_t* srow, std::size_t n, AffineGaps g) {
    const detail::OriginRowPointers above = detail::pointers_of(p);
    const std::int32_t* pm = above.scores[0];
    const std::int32_t* pt = above.scores[1];
    const PathCell* pom = above.origins[0];
    const PathCell* pot = above.origins[1];
    std::int32_t* nm = r.scores.match.data();
    std::int32_t* nt = r.scores.gap_in_t.data();
    std::int32_t* ns = r.scores.gap_in_s.data();
    PathCell* nom = r.match_origins.data();
    PathCell* not_ = r.gap_in_t_origins.data();
    PathCell* nos = r.gap_in_s_origins.data();
    // The later of two candidates on a tie; an impossible winner hands on no origin.
    const auto settle = [](std::int32_t a, PathCell oa, std::int32_t& value, PathCell& origin) {
        if (a < affine_usable_min) {
            value = neg_inf;
            origin = no_origin;
        } else {
            value = a;
            origin = oa;
        }
    };
    for (std::size_t j = 0; j <= n; ++j) {
        if (j == 0) {
            nm[0] = neg_inf;
            nom[0] = no_origin;
            ns[0] = neg_inf;
            nos[0] = no_origin;
        } else {
            const OriginCandidate diagonal = detail::diagonal_candidate(srow[j - 1], above, j - 1);
            settle(diagonal.value, diagonal.origin, nm[j], nom[j]);
            const std::int32_t open = affine_add(g.oe, nm[j - 1]);
            const std::int32_t extend = affine_add(g.e, ns[j - 1]);
            if (extend >= open)
                settle(extend, nos[j - 1], ns[j], nos[j]);
            else
                settle(open, nom[j - 1], ns[j], nos[j]);
        }
        const std::int32_t open = affine_add(g.oe, pm[j]);
        const std::int32_t extend = affine_add(g.e, pt[j]);
        if (extend >= open)
            settle(extend, pot[j], nt[j], not_[j]);
        else
            settle(open, pom[j], nt[j], not_[j]);
    }
}

void check_width(const SemiGlobalAffineFrontier& frontier, std::size_t n) {
    detail::check_origin_row_width(frontier.row, n + 1,
                                   "semi-global affine frontier width mismatch");
}

SemiGlobalAffineFrontier advance_rows(SemiGlobalAffineFrontier frontier,
                                      const SemiGlobalAffineProblem& p, std::uint64_t begin,
                                      std::uint64_t end) {
    const std::size_t n = p.target.size();
    check_width(frontier, n);
    if (begin == end)
        return frontier;
    const AffineGaps g = affine_gaps(p.gap_open, p.gap_extend);
    AffineOriginRow next = AffineOriginRow::filled(n + 1);
    std::vector<std::int32_t> srow(n);
    const detail::SubstitutionRows rows(p.scoring, p.target);
    for (std::uint64_t i = begin; i < end; ++i) {
        rows.fill(p.query[i], srow.data());
        advance_semiglobal_affine(frontier.row, next, srow.data(), n, g);
        std::swap(frontier.row, next);
    }
    RUX_INJECT_FAULT(detail::inject_row_fault(frontier.row.scores.match);
                     detail::inject_row_fault(frontier.row.scores.gap_in_t);
                     detail::inject_row_fault(frontier.row.scores.gap_in_s);)
    return frontier;
}

// The first and last cells (with their states) of the region between two boundaries. A boundary
// without a selection on the selection's start row stands for the selected start, in Match.
std::pair<NwAffineBoundary, NwAffineBoundary> region_of(const SemiGlobalAffineBoundary& alpha,
                                                        const SemiGlobalAffineBoundary& beta) {
    const auto& chosen = beta.selection ? beta.selection : alpha.selection;
    invariant(chosen.has_value(), "semi-global affine reconstruction requires a selected interval");
    const SemiGlobalAffineSelection& selection = *chosen;
    const auto side = [&](const SemiGlobalAffineBoundary& b) {
        if (!b.selection && b.row == selection.start.first)
            return NwAffineBoundary{.row = b.row,
                                    .col = selection.start.second,
                                    .states = state_bit(AffineState::match)};
        return NwAffineBoundary{.row = b.row, .col = b.col, .states = b.states};
    };
    return {side(alpha), side(beta)};
}

}  // namespace

SemiGlobalAffineFrontier advance_semiglobal_affine_row(char query_symbol, std::string_view target,
                                                       const SubstitutionScoring& scoring,
                                                       std::int32_t gap_open,
                                                       std::int32_t gap_extend,
                                                       const SemiGlobalAffineFrontier& frontier) {
    const std::size_t n = target.size();
    check_width(frontier, n);
    SemiGlobalAffineFrontier next{.row = AffineOriginRow::filled(n + 1)};
    std::vector<std::int32_t> srow(n);
    detail::SubstitutionRows(scoring, target).fill(query_symbol, srow.data());
    advance_semiglobal_affine(frontier.row, next.row, srow.data(), n,
                              affine_gaps(gap_open, gap_extend));
    return next;
}

SemiGlobalAffineFrontier SemiGlobalAffineSummary::apply(
    const SemiGlobalAffineFrontier& frontier) const {
    return advance_rows(frontier, *problem, start_row, end_row);
}

SemiGlobalAffineFrontier SemiGlobalAffineProblem::init_frontier() const {
    const std::size_t n = target.size();
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    SemiGlobalAffineFrontier frontier{.row = AffineOriginRow::filled(n + 1)};
    AffineOriginRow& r = frontier.row;
    for (std::size_t j = 0; j <= n; ++j) {
        r.scores.match[j] = 0;
        r.match_origins[j] = {0, j};
        if (j > 0)
            horizontal_cell(r, j, g);
    }
    return frontier;
}

SemiGlobalAffineSummary SemiGlobalAffineProblem::summarize_block(std::uint64_t start_row,
                                                                 std::uint64_t end_row) const {
    invariant(start_row <= end_row && end_row <= query.size(),
              "invalid semi-global affine interval");
    return SemiGlobalAffineSummary{.problem = this, .start_row = start_row, .end_row = end_row};
}

SemiGlobalAffineSummary SemiGlobalAffineProblem::merge_summary(
    const SemiGlobalAffineSummary& left, const SemiGlobalAffineSummary& right) const {
    invariant(left.end_row == right.start_row, "semi-global affine summaries must be adjacent");
    const SemiGlobalAffineProblem& l = *left.problem;
    const SemiGlobalAffineProblem& r = *right.problem;
    invariant(l.query.data() == r.query.data() && l.query.size() == r.query.size()
                  && l.target.data() == r.target.data() && l.target.size() == r.target.size()
                  && l.gap_open == r.gap_open && l.gap_extend == r.gap_extend
                  && detail::same_scoring(l.scoring, r.scoring),
              "semi-global affine summaries must belong to the same problem");
    return SemiGlobalAffineSummary{
        .problem = left.problem, .start_row = left.start_row, .end_row = right.end_row};
}

namespace {

// The end of the selected alignment on the last row: its first column, then first state, with the
// greatest score (NEG_INF when no alignment reaches the row).
struct LastRowBest {
    std::size_t col = 0;
    std::size_t state = 0;
    std::int32_t score = neg_inf;
};

LastRowBest last_row_best(const SemiGlobalAffineFrontier& frontier) {
    const NwAffineFrontier& s = frontier.row.scores;
    LastRowBest best{.col = 0, .state = 0, .score = s.match[0]};
    for (std::size_t j = 0; j < s.match.size(); ++j) {
        const std::int32_t values[3] = {s.match[j], s.gap_in_t[j], s.gap_in_s[j]};
        for (std::size_t k = 0; k < 3; ++k) {
            // Strictly greater: the first column, then the first state, with the maximum.
            if (values[k] > best.score)
                best = {.col = j, .state = k, .score = values[k]};
        }
    }
    return best;
}

// The terminal boundary of the selection ending at `best` on row m and starting at `start`.
SemiGlobalAffineBoundary boundary_of(const LastRowBest& best, PathCell start, std::uint64_t m) {
    const auto state = static_cast<AffineState>(best.state);
    return SemiGlobalAffineBoundary{
        .selection =
            SemiGlobalAffineSelection{
                .start = start, .end = {m, best.col}, .end_state = state, .score = best.score},
        .row = m,
        .col = best.col,
        .states = state_bit(state)};
}

}  // namespace

SemiGlobalAffineBoundary SemiGlobalAffineProblem::terminal_boundary(
    const SemiGlobalAffineFrontier& frontier) const {
    const LastRowBest best = last_row_best(frontier);
    invariant(best.score >= affine_usable_min, "semi-global affine table must have a feasible end");
    const std::vector<PathCell>* origins[3] = {&frontier.row.match_origins,
                                               &frontier.row.gap_in_t_origins,
                                               &frontier.row.gap_in_s_origins};
    return boundary_of(best, (*origins[best.state])[best.col], query.size());
}

std::int32_t SemiGlobalAffineProblem::terminal_score(
    const SemiGlobalAffineFrontier&, const SemiGlobalAffineBoundary& terminal) const {
    invariant(terminal.selection.has_value(),
              "semi-global affine terminal boundary must carry selection");
    return terminal.selection->score;
}

SemiGlobalAffineBoundary SemiGlobalAffineProblem::choose_split(
    std::uint64_t interval_start_row, std::uint64_t split_row, std::uint64_t interval_end_row,
    const SemiGlobalAffineBoundary& alpha, const SemiGlobalAffineBoundary& beta,
    const SemiGlobalAffineSummary&, const SemiGlobalAffineSummary&) const {
    invariant(alpha.row == interval_start_row, "left boundary row must match interval start");
    invariant(beta.row == interval_end_row, "right boundary row must match interval end");
    invariant(interval_start_row <= split_row && split_row <= interval_end_row
                  && interval_end_row <= query.size(),
              "split must lie inside interval");
    const auto [from, to] = region_of(alpha, beta);
    invariant(from.col <= to.col && to.col <= target.size(),
              "invalid semi-global affine selected target interval");
    const NwAffineBoundary through = detail::global_affine_of(*this).choose_split(
        interval_start_row, split_row, interval_end_row, from, to, {}, {});
    return SemiGlobalAffineBoundary{.selection = beta.selection ? beta.selection : alpha.selection,
                                    .row = split_row,
                                    .col = through.col,
                                    .states = through.states};
}

std::vector<AffineCell> SemiGlobalAffineProblem::reconstruct_leaf(
    std::uint64_t start_row, std::uint64_t end_row, const SemiGlobalAffineBoundary& alpha,
    const SemiGlobalAffineBoundary& beta) const {
    invariant(alpha.row == start_row, "leaf start row must match beta_a");
    invariant(beta.row == end_row, "leaf end row must match beta_b");
    const auto [from, to] = region_of(alpha, beta);
    invariant(start_row <= end_row && from.col <= to.col,
              "semi-global affine leaf boundaries must be ordered");
    invariant(end_row <= query.size() && to.col <= target.size(),
              "semi-global affine endpoint out of bounds");
    return detail::global_affine_of(*this).reconstruct_leaf(start_row, end_row, from, to);
}

PathScore SemiGlobalAffineProblem::score_path(std::span<const AffineCell> path) const {
    return detail::global_affine_of(*this).score_path(path);
}

std::int32_t SemiGlobalAffineProblem::full_table_score() const {
    // Scores only: from this problem's row 0 on, the rows are global affine's, so its vector rows
    // give them when a lane width is exact; the scalar rows with origins otherwise.
    NwAffineFrontier last = init_frontier().row.scores;
    if (detail::affine_forward_simd(last, query, target, scoring,
                                    affine_gaps(gap_open, gap_extend)))
        return std::max({*std::ranges::max_element(last.match),
                         *std::ranges::max_element(last.gap_in_t),
                         *std::ranges::max_element(last.gap_in_s)});
    return last_row_best(advance_rows(init_frontier(), *this, 0, query.size())).score;
}

// The forward pass's selection without its origins, from two vector score passes: the last row
// gives the end E (its first column, then state, with the greatest value S). Every alignment
// scoring S and ending at E starts on row 0 at a column up to E's; reversing the query and the
// target before E turns them into the paths from (0, 0) of a global affine table (started as the
// global problem's, a gap along row 0 allowed) that reach its last row with S, ending where the
// forward ones start. The forward pass's origin at E is the start of one of them; when exactly one
// cell of that last row holds S, it is the origin, whatever the tie rules. Otherwise the origins
// are carried over the columns from the first start to E only.
namespace {

// The two vector passes of the selection: the last row's best, and the last row of the reversed
// pass from its end.
struct SemiGlobalAffineEnds {
    LastRowBest best;
    NwAffineFrontier ends;
};

// The forward pass's end alone.
std::optional<LastRowBest> semiglobal_affine_end(const SemiGlobalAffineProblem& p) {
    SemiGlobalAffineFrontier last = p.init_frontier();
    if (!detail::affine_forward_simd(last.row.scores, p.query, p.target, p.scoring,
                                     affine_gaps(p.gap_open, p.gap_extend)))
        return std::nullopt;
    const LastRowBest best = last_row_best(last);
    if (best.score < affine_usable_min)
        return std::nullopt;
    return best;
}

std::optional<SemiGlobalAffineEnds> semiglobal_affine_ends(const SemiGlobalAffineProblem& p) {
    const AffineGaps g = affine_gaps(p.gap_open, p.gap_extend);
    const std::optional<LastRowBest> end = semiglobal_affine_end(p);
    if (!end)
        return std::nullopt;
    const LastRowBest& best = *end;
    const std::string reversed_query(p.query.rbegin(), p.query.rend());
    const std::string reversed_target(p.target.rend() - static_cast<std::ptrdiff_t>(best.col),
                                      p.target.rend());
    const NwAffineProblem reversed{.scoring = p.scoring,
                                   .query = reversed_query,
                                   .target = reversed_target,
                                   .gap_open = p.gap_open,
                                   .gap_extend = p.gap_extend};
    SemiGlobalAffineEnds out{.best = best, .ends = reversed.init_frontier()};
    if (!detail::affine_forward_simd(out.ends, reversed_query, reversed_target, p.scoring, g))
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<AffineCheckedScore> SemiGlobalAffineProblem::checked_score() const {
    const std::optional<LastRowBest> end = semiglobal_affine_end(*this);
    if (!end)
        return std::nullopt;
    const std::optional<bool> realized = realizes(end->score, end->col);
    if (!realized)
        return std::nullopt;
    return AffineCheckedScore{.score = end->score, .agreed = *realized};
}

std::optional<bool> SemiGlobalAffineProblem::realizes(std::int32_t score,
                                                      std::uint64_t end_col) const {
    invariant(end_col <= target.size(), "semi-global affine end out of bounds");
    // Reversed, the alignments ending at the end's column are the paths of a global table from
    // (0, 0) to its last row; the band follows the diagonal of (0, 0) (widening_band_reach says
    // why a band is enough). Every path must reach the last row: no pass stops early.
    const std::string reversed_query(query.rbegin(), query.rend());
    const std::string reversed_target(target.rend() - static_cast<std::ptrdiff_t>(end_col),
                                      target.rend());
    const NwAffineProblem reversed{.scoring = scoring,
                                   .query = reversed_query,
                                   .target = reversed_target,
                                   .gap_open = gap_open,
                                   .gap_extend = gap_extend};
    const NwAffineFrontier start = reversed.init_frontier();
    const AffineGaps g = affine_gaps(gap_open, gap_extend);
    const auto reach =
        detail::widening_band_reach(query.size(), end_col, [&](std::size_t half_width) {
            return detail::affine_band_reach_simd(start, reversed_query, reversed_target, scoring,
                                                  g, score, half_width);
        });
    if (!reach)
        return std::nullopt;
    return *reach == detail::BandReach::reached;
}

std::optional<SemiGlobalAffineBoundary> SemiGlobalAffineProblem::find_terminal() const {
    const auto found = semiglobal_affine_ends(*this);
    if (!found)
        return std::nullopt;
    const LastRowBest& best = found->best;
    const NwAffineFrontier& ends = found->ends;
    std::optional<std::size_t> start_col;  // the reversed column of the last start
    std::size_t starts = 0;
    for (std::size_t c = 0; c < ends.match.size(); ++c) {
        if (ends.match[c] != best.score && ends.gap_in_t[c] != best.score
            && ends.gap_in_s[c] != best.score)
            continue;
        ++starts;
        start_col = c;
    }
    if (!start_col)
        return std::nullopt;
    std::uint64_t origin = best.col - *start_col;
    if (starts > 1) {
        // Several starts: the origins decide, carried over the columns from the first start on.
        // Every cell of an alignment scoring S and ending at E has there its value in the whole
        // table, and so do the candidates that reach it (each lies on such an alignment), so each
        // such cell picks the same predecessor and origin as in the whole table; the others only
        // lose, as they do there.
        const std::uint64_t first = best.col - *start_col;
        const SemiGlobalAffineProblem right{.scoring = scoring,
                                            .query = query,
                                            .target = target.substr(first, best.col - first),
                                            .gap_open = gap_open,
                                            .gap_extend = gap_extend};
        const SemiGlobalAffineFrontier rows =
            advance_rows(right.init_frontier(), right, 0, query.size());
        const std::vector<PathCell>* origins[3] = {
            &rows.row.match_origins, &rows.row.gap_in_t_origins, &rows.row.gap_in_s_origins};
        origin = first + (*origins[best.state])[best.col - first].second;
    }
    return boundary_of(best, {0, origin}, query.size());
}

template class RuxEngine<SemiGlobalAffineProblem>;

}  // namespace rux_dp
