// The plain recurrences of the linear-gap passes: the references every kernel is checked against.

#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/linear_rows_detail.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace rux_dp::detail {

// Computes one row of the global linear-gap table from the row above. `srow[j - 1]` scores the
// current query symbol against `target[j - 1]`. For example, with prev = {0, -2}, srow = {3} and
// gap = -2, this gives next[0] = -2 and next[1] = max(0 + 3, -2 - 2, -2 - 2) = 3.
void advance_nw_row_reference(const std::int32_t* prev, std::int32_t* next,
                              const std::int32_t* srow, std::size_t n, std::int32_t gap) {
    // Column 0 can only be reached by a vertical gap from the cell above.
    next[0] = wrap_add(prev[0], gap);
    for (std::size_t j = 1; j <= n; ++j) {
        const std::int32_t diagonal = wrap_add(prev[j - 1], srow[j - 1]);
        const std::int32_t vertical = wrap_add(prev[j], gap);
        const std::int32_t horizontal = wrap_add(next[j - 1], gap);
        next[j] = std::max(diagonal, std::max(vertical, horizontal));
    }
}

namespace {

// `linear_pass_reference` without the scratch it does not need.
std::int32_t reference_pass(std::span<std::int32_t> row, std::string_view query,
                            std::string_view target, const SubstitutionScoring& scoring,
                            std::int32_t gap, bool local) {
    const std::size_t n = target.size();
    // Works on a copy, so the caller's row changes only once the whole pass is done.
    std::vector<std::int32_t> prev(row.begin(), row.end());
    std::vector<std::int32_t> next(n + 1, 0);
    std::vector<std::int32_t> srow(n);
    const SubstitutionRows rows(scoring, target);
    // Only the local branch updates `best`, so a global pass returns 0 and leaves its result in
    // `row`.
    std::int32_t best = 0;
    for (const char symbol : query) {
        rows.fill(symbol, srow.data());
        if (!local) {
            advance_nw_row_reference(prev.data(), next.data(), srow.data(), n, gap);
        } else {
            // Column 0 and the clamp at 0 below let a local alignment start at any cell.
            next[0] = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                const std::int32_t diagonal = wrap_add(prev[j - 1], srow[j - 1]);
                const std::int32_t vertical = wrap_add(prev[j], gap);
                const std::int32_t horizontal = wrap_add(next[j - 1], gap);
                next[j] = std::max(std::max(0, diagonal), std::max(vertical, horizontal));
                best = std::max(best, next[j]);
            }
        }
        // After the loop, `prev` holds the last row. If the query is empty, it is still the input
        // row.
        std::swap(prev, next);
    }
    // `row` must hold n + 1 entries.
    std::copy(prev.begin(), prev.end(), row.begin());
    return best;
}

}  // namespace

std::int32_t local_linear_best_reference(std::string_view query, std::string_view target,
                                         const SubstitutionScoring& scoring, std::int32_t gap) {
    // An all-zero first row lets a local alignment start anywhere along the top edge.
    std::vector<std::int32_t> row(target.size() + 1, 0);
    return reference_pass(row, query, target, scoring, gap, true);
}

// The scratch is unused.
std::int32_t linear_pass_reference(KernelScratch&, std::span<std::int32_t> row,
                                   std::string_view query, std::string_view target,
                                   const SubstitutionScoring& scoring, std::int32_t gap,
                                   bool local) {
    return reference_pass(row, query, target, scoring, gap, local);
}

}  // namespace rux_dp::detail
