#pragma once

#include "rux_dp/engine/rux_engine.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace rux_dp::test_support {

/// A problem that is `Problem` in every step and writes down each split the engine chooses, by
/// row: the engine's own splits at every level, to hold splits found another way against.
template <class Problem>
struct SplitRecorder {
    using Frontier = typename Problem::Frontier;
    using Summary = typename Problem::Summary;
    using Boundary = typename Problem::Boundary;
    using PathElement = typename Problem::PathElement;

    const Problem* problem = nullptr;
    std::map<std::uint64_t, Boundary>* splits = nullptr;

    std::uint64_t query_length() const { return problem->query_length(); }
    Frontier init_frontier() const { return problem->init_frontier(); }
    Summary summarize_block(std::uint64_t a, std::uint64_t b) const {
        return problem->summarize_block(a, b);
    }
    Summary merge_summary(const Summary& l, const Summary& r) const {
        return problem->merge_summary(l, r);
    }
    Boundary start_boundary() const { return problem->start_boundary(); }
    Boundary terminal_boundary(const Frontier& f) const { return problem->terminal_boundary(f); }
    std::int32_t terminal_score(const Frontier& f, const Boundary& b) const {
        return problem->terminal_score(f, b);
    }
    Boundary choose_split(std::uint64_t a, std::uint64_t mid, std::uint64_t c,
                          const Boundary& alpha, const Boundary& beta, const Summary& left,
                          const Summary& right) const {
        const Boundary split = problem->choose_split(a, mid, c, alpha, beta, left, right);
        splits->insert_or_assign(mid, split);
        return split;
    }
    std::vector<PathElement> reconstruct_leaf(std::uint64_t a, std::uint64_t b,
                                              const Boundary& alpha, const Boundary& beta) const {
        return problem->reconstruct_leaf(a, b, alpha, beta);
    }
};

/// The splits the engine chooses over `problem` in blocks of `block_size` rows, by row.
template <class Problem>
std::map<std::uint64_t, typename Problem::Boundary> engine_splits(const Problem& problem,
                                                                  std::uint64_t block_size) {
    std::map<std::uint64_t, typename Problem::Boundary> splits;
    (void)RuxEngine<SplitRecorder<Problem>>::make(
        SplitRecorder<Problem>{.problem = &problem, .splits = &splits}, block_size)
        .run_with_stats();
    return splits;
}

}  // namespace rux_dp::test_support
