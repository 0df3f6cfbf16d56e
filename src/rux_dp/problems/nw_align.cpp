/*
 * Computes global alignments with linear gaps: the last row of the table, the score of a given
 * path, and the hooks that RuxEngine<NwProblem> drives. init_frontier gives row 0. summarize_block
 * records a row interval by pointer to its problem, merge_summary joins two adjacent intervals,
 * and apply replays an interval's query rows over a frontier. choose_split and reconstruct_leaf
 * hand the boundary columns to the shared linear-row helpers, using problem scratch through
 * ScratchOrLocal. Every score sum goes through wrap_add.
 */
#include "rux_dp/problems/nw_align.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/linear_rows_detail.hpp"

#include <algorithm>
#include <utility>

namespace rux_dp {

using detail::wrap_add;

// Keeps two rows and swaps them once per query symbol. Before each row, srow is filled with the
// symbol's substitution score against every target column. An empty query returns row 0 itself.
std::vector<std::int32_t> nw_last_row_reference(std::string_view query, std::string_view target,
                                                const SubstitutionScoring& scoring,
                                                std::int32_t gap) {
    const std::size_t n = target.size();
    std::vector<std::int32_t> prev(n + 1);
    std::vector<std::int32_t> next(n + 1);
    std::vector<std::int32_t> srow(n);
    prev[0] = 0;
    // Row 0 is the running gap sum; with gap -2 and n = 3 it is 0, -2, -4, -6.
    for (std::size_t j = 1; j <= n; ++j)
        prev[j] = wrap_add(prev[j - 1], gap);
    const detail::SubstitutionRows rows(scoring, target);
    for (const char symbol : query) {
        rows.fill(symbol, srow.data());
        detail::advance_nw_row_reference(prev.data(), next.data(), srow.data(), n, gap);
        // After the swap, prev holds the row just computed, so the returned prev is the row after
        // the last query symbol.
        std::swap(prev, next);
    }
    return prev;
}

// Same result as nw_last_row_reference, but through advance_linear_rows with a global_origin
// start; row[0] starts at 0 by value-initialization.
std::vector<std::int32_t> nw_last_row(std::string_view query, std::string_view target,
                                      const SubstitutionScoring& scoring, std::int32_t gap) {
    std::vector<std::int32_t> row(target.size() + 1);
    for (std::size_t j = 1; j < row.size(); ++j)
        row[j] = wrap_add(row[j - 1], gap);
    KernelScratch scratch;
    detail::advance_linear_rows(scratch, row, query, target, scoring, gap,
                                detail::LinearStart::global_origin);
    return row;
}

// Each consecutive pair of cells must be either one diagonal step, which adds the substitution
// score of query[i0] against target[j0], or one horizontal or vertical step, which adds gap. Any
// other step ends with valid = false. The first cell and the path's endpoints are not checked, and
// a path of zero or one cell returns the default PathScore.
PathScore linear_score_path(const SubstitutionScoring& scoring, std::string_view query,
                            std::string_view target, std::int32_t gap,
                            std::span<const PathCell> cells) {
    PathScore result;
    for (std::size_t k = 1; k < cells.size(); ++k) {
        const auto [i0, j0] = cells[k - 1];
        const auto [i1, j1] = cells[k];
        // Unsigned differences: a move back wraps to a huge step and is rejected with the rest.
        const std::uint64_t di = i1 - i0;
        const std::uint64_t dj = j1 - j0;
        if (di == 1 && dj == 1) {
            // A diagonal step starting on the last row or last column would read past a sequence,
            // so it makes the path invalid.
            if (i0 >= query.size() || j0 >= target.size()) {
                result.valid = false;
                return result;
            }
            result.score = wrap_add(result.score, scoring.score(query[i0], target[j0]));
        } else if ((di == 1 && dj == 0) || (di == 0 && dj == 1)) {
            // With gap -2, the path (0,0) (1,1) (1,2) scores score(query[0], target[0]) - 2.
            result.score = wrap_add(result.score, gap);
        } else {
            result.valid = false;
            return result;
        }
    }
    return result;
}

NwFrontier NwSummary::apply(const NwFrontier& frontier) const {
    invariant(frontier.values.size() == problem->target.size() + 1, "NW frontier width mismatch");
    // Works on a copy, so the caller's frontier is left as it was.
    NwFrontier current = frontier;
    ScratchOrLocal scratch(problem->scratch);
    detail::advance_linear_rows(
        scratch.get(), current.values, problem->query.substr(start_row, end_row - start_row),
        problem->target, problem->scoring, problem->gap, detail::LinearStart::any_row);
    return current;
}

NwFrontier NwProblem::init_frontier() const {
    NwFrontier frontier{std::vector<std::int32_t>(target.size() + 1)};
    for (std::size_t j = 1; j <= target.size(); ++j)
        frontier.values[j] = wrap_add(frontier.values[j - 1], gap);
    return frontier;
}

NwSummary NwProblem::summarize_block(std::uint64_t start_row, std::uint64_t end_row) const {
    invariant(start_row <= end_row && end_row <= query.size(), "invalid NW interval");
    // A summary stores only the problem pointer and its row bounds; all row work is deferred to
    // apply.
    return NwSummary{.problem = this, .start_row = start_row, .end_row = end_row};
}

NwSummary NwProblem::merge_summary(const NwSummary& left, const NwSummary& right) const {
    invariant(left.end_row == right.start_row, "NW summaries must be adjacent");
    const NwProblem& l = *left.problem;
    const NwProblem& r = *right.problem;
    // The problems must share the very same query and target buffers, compared by pointer and
    // size, not by contents.
    invariant(l.query.data() == r.query.data() && l.query.size() == r.query.size()
                  && l.target.data() == r.target.data() && l.target.size() == r.target.size()
                  && l.gap == r.gap && detail::same_scoring(l.scoring, r.scoring),
              "NW summaries must belong to the same problem");
    return NwSummary{
        .problem = left.problem, .start_row = left.start_row, .end_row = right.end_row};
}

// The frontier's last value is the score at the bottom-right cell; the cell argument is ignored.
std::int32_t NwProblem::terminal_score(const NwFrontier& frontier, const PathCell&) const {
    return frontier.values.back();
}

PathCell NwProblem::choose_split(std::uint64_t interval_start_row, std::uint64_t split_row,
                                 std::uint64_t interval_end_row, const PathCell& alpha,
                                 const PathCell& beta, const NwSummary&, const NwSummary&) const {
    invariant(alpha.first == interval_start_row, "left boundary row must match interval start");
    invariant(beta.first == interval_end_row, "right boundary row must match interval end");
    invariant(interval_start_row <= split_row && split_row <= interval_end_row,
              "split must lie inside interval");
    invariant(alpha.second <= beta.second && beta.second <= target.size(),
              "invalid NW boundary columns");
    ScratchOrLocal own(scratch);
    // The split cell always lies on split_row, with its column found between alpha.second and
    // beta.second.
    return {split_row,
            detail::linear_split_column(own.get(), scoring, query, target, gap, interval_start_row,
                                        split_row, interval_end_row, alpha.second, beta.second)};
}

std::vector<PathCell> NwProblem::reconstruct_leaf(std::uint64_t start_row, std::uint64_t end_row,
                                                  const PathCell& alpha,
                                                  const PathCell& beta) const {
    invariant(alpha.first == start_row, "leaf start row must match beta_a");
    invariant(beta.first == end_row, "leaf end row must match beta_b");
    invariant(start_row <= end_row && end_row <= query.size(), "invalid NW interval");
    invariant(alpha.second <= beta.second && beta.second <= target.size(),
              "invalid NW leaf columns");
    ScratchOrLocal own(scratch);
    return detail::linear_rectangle_path(own.get(), scoring, query, target, gap, alpha, beta,
                                         "NW traceback must have a horizontal predecessor");
}

PathScore NwProblem::score_path(std::span<const PathCell> cells) const {
    return linear_score_path(scoring, query, target, gap, cells);
}

std::optional<EngineRun<PathCell>> nw_whole_table_run(const NwProblem& problem,
                                                      std::uint64_t block_size) {
    ScratchOrLocal scratch(problem.scratch);
    auto whole = detail::linear_whole_table_run(scratch.get(), problem.scoring, problem.query,
                                                problem.target, problem.gap, block_size,
                                                "NW traceback must have a horizontal predecessor");
    // No run is produced when the whole-table helper declines.
    if (!whole)
        return std::nullopt;
    EngineRun<PathCell> run;
    run.score = whole->score;
    run.path = std::move(whole->path);
    return run;
}

// Explicit instantiation of the engine for this problem type.
template class RuxEngine<NwProblem>;

}  // namespace rux_dp
