#pragma once

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/engine/rux_problem.hpp"
#include "rux_dp/engine/summary_tree.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rux_dp {

/// The result of one engine run.
template <class PathElement>
struct EngineRun {
    std::vector<PathElement> path;  // from the start boundary's cell to the terminal one's
    std::int32_t score = 0;
    double forward_ms = 0.0;    // wall-clock time of the forward pass
    double traceback_ms = 0.0;  // wall-clock time of the reconstruction
};

/// The paths of the two halves of a split, joined at the split's cell.
template <class PathElement>
std::vector<PathElement> join_split_paths(std::vector<PathElement> lhs,
                                          std::vector<PathElement> rhs) {
    if (lhs.empty())
        return rhs;
    if (rhs.empty())
        return lhs;
    invariant(lhs.back() == rhs.front(),
              "reconstructed path segments must join at the split boundary");
    lhs.insert(lhs.end(), std::make_move_iterator(rhs.begin() + 1),
               std::make_move_iterator(rhs.end()));
    return lhs;
}

/// The boundary of `given` on `row`, if any (boundaries without a row are never given).
template <class Boundary>
const Boundary* given_split(std::span<const Boundary> given, std::uint64_t row) {
    if constexpr (requires(const Boundary& b) { b.row; }) {
        for (const Boundary& boundary : given)
            if (boundary.row == row)
                return &boundary;
    }
    return nullptr;
}

/// An optimal path through blocks [start, end) from `alpha` (on block start's first row) to `beta`
/// (on block end - 1's last row): split at the middle block boundary, recurse, trace single blocks.
/// A boundary of `given` on a split's row is that split, as `choose_split` would return it (found
/// by the problem's own passes): it is used as is.
template <RuxProblem Problem>
std::vector<typename Problem::PathElement> reconstruct_path_on_blocks(
    const Problem& problem, std::span<const BlockSummary<typename Problem::Summary>> blocks,
    const SummaryTree<Problem>& tree, std::uint64_t start, std::uint64_t end,
    const typename Problem::Boundary& alpha, const typename Problem::Boundary& beta,
    std::span<const typename Problem::Boundary> given = {}) {
    if (start >= end)
        return {};
    if (end == start + 1)
        return problem.reconstruct_leaf(blocks[start].start_row, blocks[start].end_row, alpha,
                                        beta);
    invariant(tree.root.has_value(), "left interval must be non-empty");
    const std::uint64_t mid = start + (end - start) / 2;
    const std::uint64_t split_row = blocks[mid - 1].end_row;
    const auto* known = given_split(given, split_row);
    const auto split = [&] {
        if (known != nullptr)
            return *known;
        auto left = tree.query_node(problem, *tree.root, start, mid);
        invariant(left.has_value(), "left interval must be non-empty");
        auto right = tree.query_node(problem, *tree.root, mid, end);
        invariant(right.has_value(), "right interval must be non-empty");
        return problem.choose_split(blocks[start].start_row, split_row, blocks[end - 1].end_row,
                                    alpha, beta, *left, *right);
    }();
    // Left half first (named, as arguments have no evaluation order).
    auto lhs = reconstruct_path_on_blocks(problem, blocks, tree, start, mid, alpha, split, given);
    auto rhs = reconstruct_path_on_blocks(problem, blocks, tree, mid, end, split, beta, given);
    return join_split_paths(std::move(lhs), std::move(rhs));
}

/// Solves one problem exactly: a forward pass over blocks of `block_size` query rows gives the
/// score, and a divide-and-conquer over a summary tree of the blocks gives an optimal path, in
/// memory for one frontier plus one block's table.
template <RuxProblem Problem>
class RuxEngine {
public:
    using PathElement = typename Problem::PathElement;
    using Summary = typename Problem::Summary;

    /// `block_size` rows per block; 0 is an invariant violation.
    RuxEngine(Problem problem, std::uint64_t block_size)
        : problem_(std::move(problem)), block_size_(block_size) {
        invariant(block_size_ > 0, "block_size must be positive");
    }
    static RuxEngine make(Problem problem, std::uint64_t block_size) {
        return RuxEngine(std::move(problem), block_size);
    }

    const Problem& problem() const { return problem_; }

    /// The rows of the reconstruction's splits over `m` rows in blocks of `block_size`, level by
    /// level from the root (the first split), each level from the left: a problem that finds some
    /// of them by its own passes keeps the ones it can afford in this order.
    static std::vector<std::uint64_t> split_rows(std::uint64_t m, std::uint64_t block_size) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> level{{0, block_count(m, block_size)}};
        std::vector<std::uint64_t> rows;
        while (!level.empty()) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> next;
            for (const auto& [start, end] : level) {
                if (end - start < 2)
                    continue;
                const std::uint64_t mid = start + (end - start) / 2;
                rows.push_back(std::min(m, mid * block_size));
                next.emplace_back(start, mid);
                next.emplace_back(mid, end);
            }
            level = std::move(next);
        }
        return rows;
    }
    std::uint64_t block_size() const { return block_size_; }

    /// Runs the forward pass and the reconstruction once.
    EngineRun<PathElement> run_with_stats() const {
        using Clock = std::chrono::steady_clock;
        const auto forward_start = Clock::now();
        const std::uint64_t m = problem_.query_length();
        const std::uint64_t count = block_count(m, block_size_);

        std::vector<BlockSummary<Summary>> blocks;
        blocks.reserve(count);
        auto frontier = problem_.init_frontier();
        // Small blocks are applied to the frontier a run at a time, through their merged summary:
        // the frontier is the same, and each apply has a set-up cost of the order of one row.
        constexpr std::uint64_t rows_per_apply = 256;
        std::optional<Summary> pending;
        std::uint64_t pending_start = 0;
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t start_row = k * block_size_;
            const std::uint64_t end_row =
                m - start_row <= block_size_ ? m : start_row + block_size_;
            Summary summary = problem_.summarize_block(start_row, end_row);
            if (pending) {
                pending = problem_.merge_summary(*pending, summary);
            } else {
                pending = summary;
                pending_start = start_row;
            }
            if (end_row - pending_start >= rows_per_apply || k + 1 == count) {
                frontier = pending->apply(frontier);
                pending.reset();
            }
            blocks.push_back(BlockSummary<Summary>{
                .summary = std::move(summary), .start_row = start_row, .end_row = end_row});
        }
        const auto tree = SummaryTree<Problem>::over(problem_, blocks);
        const auto forward_end = Clock::now();

        const auto alpha = problem_.start_boundary();
        const auto beta = problem_.terminal_boundary(frontier);
        EngineRun<PathElement> run;
        run.score = problem_.terminal_score(frontier, beta);

        const auto traceback_start = Clock::now();
        if (count > 0)
            run.path =
                reconstruct_path_on_blocks(problem_, std::span<const BlockSummary<Summary>>(blocks),
                                           tree, 0, count, alpha, beta);
        else
            run.path = problem_.reconstruct_leaf(0, 0, alpha, beta);
        const auto traceback_end = Clock::now();

        using Ms = std::chrono::duration<double, std::milli>;
        run.forward_ms = std::chrono::duration_cast<Ms>(forward_end - forward_start).count();
        run.traceback_ms = std::chrono::duration_cast<Ms>(traceback_end - traceback_start).count();
        return run;
    }

    /// `run_with_stats` for a terminal boundary and score found without the forward pass (a
    /// problem that finds its final selection by cheaper passes): the same blocks, summary tree
    /// and reconstruction, so the same path.
    /// A boundary of `given` on one of the rows of `split_rows` is the split `choose_split`
    /// returns there (found by the problem's own passes): it is used as is.
    EngineRun<PathElement> run_from_terminal(
        const typename Problem::Boundary& beta, std::int32_t score,
        std::span<const typename Problem::Boundary> given = {}) const {
        using Clock = std::chrono::steady_clock;
        const auto forward_start = Clock::now();
        const std::uint64_t m = problem_.query_length();
        const std::uint64_t count = block_count(m, block_size_);
        std::vector<BlockSummary<Summary>> blocks;
        blocks.reserve(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t start_row = k * block_size_;
            const std::uint64_t end_row =
                m - start_row <= block_size_ ? m : start_row + block_size_;
            blocks.push_back(
                BlockSummary<Summary>{.summary = problem_.summarize_block(start_row, end_row),
                                      .start_row = start_row,
                                      .end_row = end_row});
        }
        const auto tree = SummaryTree<Problem>::over(problem_, blocks);
        const auto traceback_start = Clock::now();
        EngineRun<PathElement> run;
        run.score = score;
        const auto alpha = problem_.start_boundary();
        const std::span<const BlockSummary<Summary>> all(blocks);
        run.path = count > 0 ? reconstruct_path_on_blocks(problem_, all, tree, 0, count, alpha,
                                                          beta, given)
                             : problem_.reconstruct_leaf(0, 0, alpha, beta);
        const auto traceback_end = Clock::now();
        using Ms = std::chrono::duration<double, std::milli>;
        run.forward_ms = std::chrono::duration_cast<Ms>(traceback_start - forward_start).count();
        run.traceback_ms = std::chrono::duration_cast<Ms>(traceback_end - traceback_start).count();
        return run;
    }

private:
    Problem problem_;
    std::uint64_t block_size_;
};

}  // namespace rux_dp
