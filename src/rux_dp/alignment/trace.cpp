#include "rux_dp/alignment/trace.hpp"

#include "rux_dp/base/invariant.hpp"

#include <algorithm>

namespace rux_dp {

std::string_view op_kind_name(AlignmentOpKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < op_kind_names.size() ? op_kind_names[index] : op_kind_names[0];
}

namespace {

// Calls `step(op, i0, j0)` for each move of `cells`, in order, after checking that it is a unit
// move inside the sequences.
template <class Step>
void for_each_step(std::string_view query, std::string_view target, std::span<const PathCell> cells,
                   Step&& step) {
    for (std::size_t k = 1; k < cells.size(); ++k) {
        const auto [i0, j0] = cells[k - 1];
        const auto [i1, j1] = cells[k];
        invariant(i1 >= i0, "alignment path rows must be monotone");
        invariant(j1 >= j0, "alignment path columns must be monotone");
        AlignmentOpKind op;
        if (i1 == i0) {
            invariant(j1 == j0 + 1, "alignment path contains a non-unit move");
            invariant(j0 < target.size(), "target path coordinate out of bounds");
            op = AlignmentOpKind::deletion;
        } else {
            invariant(i1 == i0 + 1, "alignment path contains a non-unit move");
            if (j1 == j0) {
                invariant(i0 < query.size(), "query path coordinate out of bounds");
                op = AlignmentOpKind::insertion;
            } else {
                invariant(j1 == j0 + 1, "alignment path contains a non-unit move");
                invariant(i0 < query.size(), "query path coordinate out of bounds");
                invariant(j0 < target.size(), "target path coordinate out of bounds");
                op = step_base(query[i0]) == step_base(target[j0]) ? AlignmentOpKind::match
                                                                   : AlignmentOpKind::mismatch;
            }
        }
        step(op, i0, j0);
    }
}

}  // namespace

AlignmentTrace AlignmentTrace::from_cells(std::string_view query, std::string_view target,
                                          std::span<const PathCell> cells, bool with_operations) {
    AlignmentTrace trace;
    if (cells.empty())
        return trace;
    trace.query_span = {cells.front().first, cells.back().first};
    trace.target_span = {cells.front().second, cells.back().second};
    if (with_operations)
        trace.operations.reserve(cells.size() - 1);

    // The CIGAR is run-length encoded as the steps go; the op orders of AlignmentOpKind and
    // CigarOp agree.
    std::size_t run = 0;
    AlignmentOpKind run_op = AlignmentOpKind::match;
    for_each_step(query, target, cells,
                  [&](AlignmentOpKind op, std::uint64_t i0, std::uint64_t j0) {
                      if (with_operations) {
                          AlignmentStep step;
                          step.op = op;
                          if (op != AlignmentOpKind::deletion) {
                              step.query_pos = i0;
                              step.query_base = step_base(query[i0]);
                          }
                          if (op != AlignmentOpKind::insertion) {
                              step.target_pos = j0;
                              step.target_base = step_base(target[j0]);
                          }
                          trace.operations.push_back(step);
                      }
                      if (run > 0 && op != run_op) {
                          push_cigar_run(trace.cigar, run, static_cast<CigarOp>(run_op));
                          run = 0;
                      }
                      run_op = op;
                      ++run;
                  });
    if (run > 0)
        push_cigar_run(trace.cigar, run, static_cast<CigarOp>(run_op));
    return trace;
}

std::optional<PathWalk> walk_path(std::string_view query, std::string_view target,
                                  std::span<const PathCell> cells) {
    PathWalk walk;
    if (cells.size() < 2)
        return walk;
    // With every move a unit step forwards, a last cell inside the table keeps every cell inside
    // it. The bytes are read only inside the sequences even on a path found malformed later.
    if (cells.back().first > query.size() || cells.back().second > target.size())
        return std::nullopt;
    walk.runs.reserve(16);
    const char* q = query.data();
    const char* t = target.data();
    const PathCell* cell = cells.data();
    const PathCell* const last = cells.data() + cells.size() - 1;
    std::uint64_t cost = 0;
    while (cell != last) {
        const auto [i0, j0] = cell[0];
        // Wraps to a large value for a move backwards.
        const std::uint64_t di = cell[1].first - i0;
        const std::uint64_t dj = cell[1].second - j0;
        CigarOp op;
        std::uint64_t run = 1;
        if (di == 1 && dj == 1) {
            if (i0 >= query.size() || j0 >= target.size())
                return std::nullopt;
            if (q[i0] == t[j0]) {
                // A run of matches: diagonal moves between equal bytes.
                op = CigarOp::match;
                const std::uint64_t available = std::min({static_cast<std::uint64_t>(last - cell),
                                                          query.size() - i0, target.size() - j0});
                while (run < available && cell[run + 1].first == i0 + run + 1
                       && cell[run + 1].second == j0 + run + 1 && q[i0 + run] == t[j0 + run])
                    ++run;
            } else {
                ++cost;
                // Distinct bytes are one step base only when both are outside ASCII.
                op = step_base(q[i0]) == step_base(t[j0]) ? CigarOp::match : CigarOp::mismatch;
            }
        } else if (di == 0 && dj == 1) {
            op = CigarOp::deletion;
            ++cost;
        } else if (di == 1 && dj == 0) {
            op = CigarOp::insertion;
            ++cost;
        } else {
            return std::nullopt;
        }
        cell += run;
        if (!walk.runs.empty() && walk.runs.back().op == op)
            walk.runs.back().length += run;
        else
            walk.runs.push_back(CigarRun{.length = run, .op = op});
    }
    walk.unit_cost = cost;
    return walk;
}

Cigar cigar_of_cells(std::string_view query, std::string_view target,
                     std::span<const PathCell> cells) {
    std::vector<CigarRun> runs;
    if (auto walk = walk_path(query, target, cells)) {
        runs = std::move(walk->runs);
    } else {
        // A malformed path: the step-by-step checks say what is wrong with it.
        for_each_step(query, target, cells, [&](AlignmentOpKind op, std::uint64_t, std::uint64_t) {
            const auto cigar_op = static_cast<CigarOp>(op);
            if (!runs.empty() && runs.back().op == cigar_op) {
                ++runs.back().length;
            } else {
                runs.push_back(CigarRun{.length = 1, .op = cigar_op});
            }
        });
    }
    auto cigar = Cigar::make(std::move(runs));
    invariant(cigar.has_value(), "a path's CIGAR runs are positive and fit 64 bits");
    return std::move(*cigar);
}

}  // namespace rux_dp
