// The plain cell-by-cell fill of the banded global affine table, recording each predecessor
// state: the reference every banded affine kernel is checked against.

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/banded_affine.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/nw_affine_simd.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace rux_dp {

using detail::affine_gaps;
using detail::AffineGaps;

// Fills three states per band cell (match, a gap entered from the cell above, a gap entered from
// the cell to the left), then walks the recorded predecessors back from (m, n). Returns nullopt
// when the band cannot hold the corner, when the best end score is below affine_usable_min, or
// when the walk finds no predecessor.
std::optional<BandedAffineTrace> trace_banded_affine_reference(const NwAffineProblem& problem,
                                                               std::uint64_t band) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    // The corner (m, n) lies |m - n| diagonals off the main one, so a narrower band cannot reach
    // it; e.g. m = 10, n = 4 needs band >= 6.
    if (band < (m > n ? m - n : n - m))
        return std::nullopt;
    const AffineGaps g = affine_gaps(problem.gap_open, problem.gap_extend);
    // Marks a cell state with no recorded predecessor; the real states are 0 to 2.
    constexpr std::uint8_t none = 3;

    // Row i keeps columns lo(i) to hi(i), flat, starting at offset[i].
    const auto lo_of = [&](std::uint64_t i) { return i > band ? i - band : 0; };
    const auto hi_of = [&](std::uint64_t i) {
        // band > n is tested first so that n - band never wraps; e.g. n = 5, band = 2 gives hi 5
        // for i = 4 and hi 4 for i = 2.
        return band > n || i > n - band ? n : i + band;  // min(i + band, n) without overflow
    };
    // m + 2 entries make offset[m + 1] the total cell count; offset[0] stays 0 from
    // value-initialisation.
    std::vector<std::size_t> offset(m + 2);
    for (std::uint64_t i = 0; i <= m; ++i) {
        invariant(lo_of(i) <= hi_of(i), "current band cell must exist while filling");
        offset[i + 1] = offset[i] + (hi_of(i) - lo_of(i) + 1);
    }
    const std::size_t cells = offset[m + 1];
    std::array<std::vector<std::int32_t>, 3> score;
    std::array<std::vector<std::uint8_t>, 3> from;
    for (std::size_t s = 0; s < 3; ++s) {
        score[s].assign(cells, neg_inf);
        from[s].assign(cells, none);
    }
    constexpr std::size_t mt = 0;
    constexpr std::size_t gt = 1;
    constexpr std::size_t gs = 2;
    // Only the match state at the origin starts a path, which the check after the traceback relies
    // on.
    score[mt][0] = 0;

    // The first strictly greatest candidate wins; an impossible operand gives NEG_INF, which never
    // beats the start.
    const auto pick = [](std::int32_t& best, std::uint8_t& pred, std::int32_t candidate,
                         std::uint8_t state) {
        if (candidate > best) {
            best = candidate;
            pred = state;
        }
    };

    // One row's substitution scores, indexed by j - first_scored and refilled for each row.
    std::vector<std::int32_t> srow(2 * std::min<std::uint64_t>(band, n) + 1);
    const detail::SubstitutionRows rows(problem.scoring, problem.target);
    for (std::uint64_t i = 0; i <= m; ++i) {
        const std::uint64_t lo = lo_of(i);
        const std::uint64_t hi = hi_of(i);
        const std::uint64_t up_lo = i > 0 ? lo_of(i - 1) : 0;
        const std::uint64_t up_hi = i > 0 ? hi_of(i - 1) : 0;
        // Column 0 has no target byte, so substitution scores start at column 1.
        const std::uint64_t first_scored = std::max<std::uint64_t>(lo, 1);
        if (i > 0 && first_scored <= hi)
            rows.fill(problem.query[i - 1], srow.data(), first_scored - 1, hi);
        for (std::uint64_t j = lo; j <= hi; ++j) {
            if (i == 0 && j == 0)
                continue;
            const std::size_t at = offset[i] + (j - lo);
            // The diagonal predecessor (i - 1, j - 1) must lie inside the previous row's band.
            if (i > 0 && j > 0 && j - 1 >= up_lo && j - 1 <= up_hi) {
                const std::int32_t s = srow[j - first_scored];
                // A substitution score below affine_usable_min leaves the match state at neg_inf
                // and its predecessor at none.
                if (s >= affine_usable_min) {
                    const std::size_t diag = offset[i - 1] + (j - 1 - up_lo);
                    std::int32_t best = neg_inf;
                    std::uint8_t pred = none;
                    // With pick's strict comparison, ties go to the lowest state: match, then gt,
                    // then gs.
                    for (std::uint8_t p = 0; p < 3; ++p)
                        pick(best, pred, affine_add(score[p][diag], s), p);
                    score[mt][at] = best;
                    from[mt][at] = pred;
                }
            }
            // Only match (opening, g.oe) and gt itself (extending, g.e) feed gt; gs never turns
            // directly into gt.
            if (i > 0 && j >= up_lo && j <= up_hi) {
                const std::size_t up = offset[i - 1] + (j - up_lo);
                std::int32_t best = neg_inf;
                std::uint8_t pred = none;
                pick(best, pred, affine_add(score[mt][up], g.oe), mt);
                pick(best, pred, affine_add(score[gt][up], g.e), gt);
                score[gt][at] = best;
                from[gt][at] = pred;
            }
            // j > lo keeps the left neighbour in the same row, so it sits one slot before at in
            // the flat layout.
            if (j > lo) {
                const std::size_t left = at - 1;
                std::int32_t best = neg_inf;
                std::uint8_t pred = none;
                pick(best, pred, affine_add(score[mt][left], g.oe), mt);
                pick(best, pred, affine_add(score[gs][left], g.e), gs);
                score[gs][at] = best;
                from[gs][at] = pred;
            }
        }
    }

    // Row m ends at column n because hi_of(m) is n whenever band >= |m - n|.
    const std::size_t end_at = offset[m] + (n - lo_of(m));
    // On equal end scores match wins over gt, and gt over gs.
    std::size_t state = mt;
    if (score[gt][end_at] > score[state][end_at])
        state = gt;
    if (score[gs][end_at] > score[state][end_at])
        state = gs;
    const std::int32_t best = score[state][end_at];
    if (best < affine_usable_min)
        return std::nullopt;

    BandedAffineTrace trace;
    trace.score = best;
    trace.path.reserve(m + n + 1);
    std::uint64_t i = m;
    std::uint64_t j = n;
    trace.path.push_back({.row = i, .col = j, .state = static_cast<AffineState>(state)});
    // Each step moves by the current state's direction, then switches to the predecessor recorded
    // for it.
    while (i > 0 || j > 0) {
        if (j < lo_of(i) || j > hi_of(i))
            return std::nullopt;
        const std::uint8_t pred = from[state][offset[i] + (j - lo_of(i))];
        if (pred == none)
            return std::nullopt;
        if (state == mt) {
            if (i == 0 || j == 0)
                return std::nullopt;
            --i;
            --j;
        } else if (state == gt) {
            if (i == 0)
                return std::nullopt;
            --i;
        } else {
            if (j == 0)
                return std::nullopt;
            --j;
        }
        state = pred;
        trace.path.push_back({.row = i, .col = j, .state = static_cast<AffineState>(state)});
    }
    // A path must begin in the match state at (0, 0).
    if (state != mt)
        return std::nullopt;
    // The walk collected cells from (m, n) back, so reversing makes the path run from (0, 0).
    std::reverse(trace.path.begin(), trace.path.end());
    return trace;
}

}  // namespace rux_dp
