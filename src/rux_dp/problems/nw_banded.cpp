// The global linear engine over a certified diagonal band.
//
// Why the band gives the engine's own path. Say every path from (0, 0) to (m, n) that leaves the
// band scores strictly less than the best path inside it. Then every optimal path lies inside
// the band. Every cell the engine's reconstruction picks lies on an optimal path: a split cell
// maximises forward + backward, which equals the optimum exactly on optimal paths, and a
// traceback step takes a predecessor that realises the cell's value, which keeps the path
// optimal. On a cell c of an optimal path the band's value (cells outside at minus infinity)
// equals the whole table's: the best path to c continues into an optimal path, so it lies in the
// band. Elsewhere the band's values are at most the whole table's. So a predecessor test on c
// (value of c = predecessor + step) holds in the band exactly when it holds in the whole table:
// if it holds in the band it holds in the table (the predecessor can only be higher there, and c
// is already its best), and if it holds in the table the predecessor is on an optimal path too,
// hence inside the band with the same value. The leftmost optimal path that gives the split
// columns, and each block's traceback, read such tests on optimal cells only, so they take the
// same steps, ties included; cells outside the band never tie because they are never read.
//
// The certificate. A path that reaches diagonal hi + 1 (d = j - i) has taken at least hi + 1
// horizontal steps by then and needs hi + 1 - (n - m) vertical ones to come back to the end
// diagonal n - m: at least G = 2 (hi + 1) - (n - m) gap symbols; below the band, at least
// 2 (1 - lo) + (n - m). With g gap symbols a path aligns (m + n - g) / 2 pairs, each scoring at
// most S (the best substitution score of a query symbol against a target symbol), so with
// gap <= 0 it scores at most a S + (m + n - 2a) gap for some a in [0, (m + n - G) / 2]: a linear
// function of a, largest at one end. The band certifies when its best score is strictly above
// that bound. The global affine "auto" backend argues the same way (with >=, since it keeps the
// band's own path); here equality would let an optimal path leave the band, so it is strict.

#include "rux_dp/problems/nw_banded.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/kernels/nw_band_kernels.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>

namespace rux_dp {

namespace {

using detail::from_diagonal;
using detail::from_left;
using detail::from_up;

using detail::nw_band::kLanes;
using detail::nw_band::kRebase16;

// Diagonals a band needs (less one) before the 16-bit sweep runs it by default.
constexpr std::int64_t kWide16 = 128;

std::uint64_t stride_for(const LinearBand& band) {
    const auto cells = static_cast<std::uint64_t>((band.hi - band.lo) / 2 + 1);
    return (cells + 32 + kLanes - 1) / kLanes * kLanes;
}

}  // namespace

std::uint64_t detail::band_stride(const LinearBand& band) {
    return stride_for(band);
}

std::int64_t detail::gaps_to_leave(const LinearBand& band, std::int64_t m, std::int64_t n) {
    std::int64_t gaps = std::numeric_limits<std::int64_t>::max();
    if (band.hi < n)  // above: hi + 1 horizontal steps out, hi + 1 - (n - m) vertical ones back
        gaps = std::min(gaps, 2 * (band.hi + 1) - (n - m));
    if (band.lo > -m)  // below
        gaps = std::min(gaps, 2 * (1 - band.lo) + (n - m));
    return gaps;
}

std::int32_t detail::best_substitution(const SubstitutionScoring& scoring, std::string_view query,
                                       std::string_view target) {
    if (!scoring.is_matrix()) {
        const auto& mm = scoring.match_mismatch_values();
        return std::max(mm.match_score, scoring.score('A', 'C'));
    }
    // Only the symbols present can meet.
    std::bitset<256> in_query;
    std::bitset<256> in_target;
    std::vector<std::uint8_t> q_symbols;
    std::vector<std::uint8_t> t_symbols;
    for (const char c : query) {
        const auto b = static_cast<std::uint8_t>(c);
        if (!in_query[b])
            q_symbols.push_back(b);
        in_query[b] = true;
    }
    for (const char c : target) {
        const auto b = static_cast<std::uint8_t>(c);
        if (!in_target[b])
            t_symbols.push_back(b);
        in_target[b] = true;
    }
    std::int32_t best = std::numeric_limits<std::int32_t>::min();
    for (const std::uint8_t a : q_symbols)
        for (const std::uint8_t b : t_symbols)
            best = std::max(best, scoring.score(a, b));
    return best;
}

LinearBand linear_band(std::uint64_t m, std::uint64_t n, std::uint64_t width) {
    const auto sm = static_cast<std::int64_t>(m);
    const auto sn = static_cast<std::int64_t>(n);
    const auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(width, std::max(m, n)));
    return {.lo = std::max(-sm, std::min<std::int64_t>(0, sn - sm) - w),
            .hi = std::min(sn, std::max<std::int64_t>(0, sn - sm) + w)};
}

bool nw_band_certified(const NwProblem& problem, const LinearBand& band,
                       std::int32_t banded_score) {
    const auto m = static_cast<std::int64_t>(problem.query.size());
    const auto n = static_cast<std::int64_t>(problem.target.size());
    const std::int64_t gaps = detail::gaps_to_leave(band, m, n);
    if (gaps == std::numeric_limits<std::int64_t>::max())
        return true;  // the whole table
    if (problem.gap > 0)
        return false;
    const std::int64_t total = m + n;
    if (gaps > total)
        return true;  // no path can leave
    const std::int64_t pairs = (total - gaps) / 2;
    const std::int64_t s =
        detail::best_substitution(problem.scoring, problem.query, problem.target);
    const std::int64_t gap = problem.gap;
    const auto outside = [&](std::int64_t a) { return a * s + (total - 2 * a) * gap; };
    return static_cast<std::int64_t>(banded_score) > std::max(outside(0), outside(pairs));
}

bool NwBandTable::inside(std::uint64_t i, std::uint64_t j) const {
    if (i > m || j > n)
        return false;
    const std::int64_t d = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i);
    return d >= band.lo && d <= band.hi;
}

std::uint64_t NwBandTable::first_offset(std::uint64_t t) const {
    return detail::band_first_offset(static_cast<std::int64_t>(t), static_cast<std::int64_t>(m),
                                     static_cast<std::int64_t>(n), band);
}

std::uint64_t NwBandTable::bytes_for(std::uint64_t m, std::uint64_t n, const LinearBand& band) {
    const std::uint64_t diagonals = m + n + 1;
    const std::uint64_t stride = stride_for(band);
    if (diagonals > std::numeric_limits<std::uint64_t>::max() / stride)
        return std::numeric_limits<std::uint64_t>::max();
    return diagonals * stride;
}

NwBandTable nw_band_table_reference(const NwProblem& problem, const LinearBand& band) {
    NwBandFill fill(problem, band);
    for (std::int64_t t = 1; t <= fill.m + fill.n; ++t)
        fill.scalar(t, detail::band_rows(t, fill.m, fill.n, band));
    fill.finish();
    return std::move(fill.table);
}

NwBandTable detail::nw_band_table_avx512(const NwProblem& problem, const LinearBand& band) {
    invariant(!problem.scoring.is_matrix(), "the band sweeps take a match/mismatch model");
#if defined(__x86_64__)
    NwBandFill fill(problem, band);
    nw_band::sweep_avx512(fill);
    fill.finish();
    return std::move(fill.table);
#else
    (void)band;
    invariant(false, "the AVX-512 band sweep needs an x86-64 machine");
    return {};
#endif
}

NwBandTable detail::nw_band_table_narrow_avx512(const NwProblem& problem, const LinearBand& band) {
    if (!nw_band_fits_one_vector(band))
        return nw_band_table_avx512(problem, band);
#if defined(__x86_64__)
    NwBandFill fill(problem, band, NwBandFill::Layout::one_vector);
    fill.table.score = nw_band::sweep_narrow_avx512(fill);
    return std::move(fill.table);
#else
    invariant(false, "the AVX-512 band sweep needs an x86-64 machine");
    return {};
#endif
}

NwBandTable detail::nw_band_table16_avx512(const NwProblem& problem, const LinearBand& band) {
    if (!nw_band_fits_16_bit_lanes(problem, band))
        return nw_band_table_avx512(problem, band);
#if defined(__x86_64__)
    NwBandFill fill(problem, band);
    nw_band::sweep16_avx512(fill);
    return std::move(fill.table);
#else
    invariant(false, "the AVX-512 band sweep needs an x86-64 machine");
    return {};
#endif
}

bool nw_band_fits_one_vector(const LinearBand& band) {
    return band.hi - band.lo <= 2 * (kLanes - 1);
}

bool nw_band_sweeps_in_vectors(const NwProblem& problem) {
#if defined(__x86_64__)
    return !problem.scoring.is_matrix() && simd::active_isa() == simd::Isa::avx512bw;
#else
    (void)problem;
    return false;
#endif
}

// Two possible values of the band on anti-diagonals at most 2 apart differ by at most
// W = (3 B + 8) step, B = hi - lo the band's diagonals less one, step the largest magnitude of a
// substitution score or the gap (gap <= 0). Take cells c = (i, j) and c' and the best path to c'
// in the band; their rows differ by at most B / 2 + 1, and so do their columns. Where that path
// last leaves the quadrant of rows <= min(i, i') and columns <= min(j, j'), at cell p, it is on
// that row or column, inside the band, so p lies at most B / 2 + 1 rows and 1.5 B + 1 columns
// (or the other way round) from c and from c'. From p the path gains at most (B / 2 + 1) step
// (one substitution per row crossed), and a path inside the band from p to c (gaps to c's
// diagonal first, then substitutions) loses at most (2 B + 2) step. After the check that keeps
// an anti-diagonal's best value within kRebase16 of 0, every value of it, the one before and the
// next lies within kRebase16 + W of 0, every candidate formed within kRebase16 + W + step; kept
// with W counted twice below 29,000 it never saturates and stays far above the impossible value.
bool nw_band_fits_16_bit_lanes(const NwProblem& problem, const LinearBand& band) {
    if (problem.gap > 0 || problem.scoring.is_matrix())
        return false;
    const auto& mm = problem.scoring.match_mismatch_values();
    const long double step =
        std::max({static_cast<long double>(problem.scoring.max_abs_score()),
                  std::abs(static_cast<long double>(mm.match_score)),
                  std::abs(static_cast<long double>(problem.scoring.score('A', 'C'))),
                  -static_cast<long double>(problem.gap)});
    const long double spread = (3.0L * static_cast<long double>(band.hi - band.lo) + 8.0L) * step;
    return kRebase16 + 2.0L * spread + 2.0L * step <= 29000.0L;
}

NwBandTable nw_band_table(const NwProblem& problem, const LinearBand& band, NwBandLanes lanes) {
#if defined(__x86_64__)
    if (nw_band_sweeps_in_vectors(problem)) {
        // Narrower bands take one or two vectors an anti-diagonal either way, and the 16-bit
        // sweep's fixed work per anti-diagonal makes it the slower there (measured, 150-bp pairs).
        if (lanes != NwBandLanes::bits16 && nw_band_fits_one_vector(band))
            return detail::nw_band_table_narrow_avx512(problem, band);
        const bool wide = band.hi - band.lo >= kWide16;
        if (lanes != NwBandLanes::bits32 && (wide || lanes == NwBandLanes::bits16))
            return detail::nw_band_table16_avx512(problem, band);
        return detail::nw_band_table_avx512(problem, band);
    }
#else
    (void)lanes;
#endif
    return nw_band_table_reference(problem, band);
}

namespace {

// Marks the optimal cells (those on an optimal path: the cells that reach (m, n) by steps that
// keep the value, found backwards from it) and counts, per row, the optimal cells entered from
// the row above (a diagonal or vertical predecessor that keeps the value, itself optimal).
void mark_optimal(const NwBandTable& table, detail::BandWalkBuffers& s) {
    const auto m = static_cast<std::int64_t>(table.m);
    const auto n = static_cast<std::int64_t>(table.n);
    s.entries.assign(static_cast<std::size_t>(m + 1), 0);
    s.stack.clear();
    const std::int64_t row_width = table.band.hi - table.band.lo + 1;
    const auto mark = [&](std::int64_t i, std::int64_t j) {
        const auto at = static_cast<std::size_t>(i * row_width + (j - i - table.band.lo));
        std::uint64_t& word = s.optimal[at / 64];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((word & bit) != 0)
            return;
        if (word == 0)
            s.touched.push_back(at / 64);
        word |= bit;
        s.stack.emplace_back(i, j);
    };
    mark(m, n);
    while (!s.stack.empty()) {
        const auto [i, j] = s.stack.back();
        s.stack.pop_back();
        if (i == 0 && j == 0)
            continue;
        const std::uint8_t f =
            table.flags(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j));
        if ((f & (from_diagonal | from_up)) != 0) {
            auto& count = s.entries[static_cast<std::size_t>(i)];
            count = static_cast<std::uint8_t>(std::min(count + 1, 2));
        }
        if ((f & from_diagonal) != 0)
            mark(i - 1, j - 1);
        if ((f & from_up) != 0)
            mark(i - 1, j);
        if ((f & from_left) != 0)
            mark(i, j - 1);
    }
}

// One block's path from `start` to `end`, as `linear_rectangle_path` traces it over the block's
// own table: within the rectangle a predecessor keeps the rectangle's value exactly when it keeps
// the whole table's and the block's start reaches it by such steps. Whether the start reaches a
// cell is worked out backwards from the cells the traceback asks about, through predecessors that
// keep the value, so only the few cells around the optimal paths are visited. A predecessor that
// keeps the value lies inside the band (outside it the values are minus infinity).
//
// Every cell asked about is optimal. On a row below the start whose optimal cells hold one cell
// entered from above (a cut), every optimal path enters the row there and moves right: so the
// start, on an optimal path, reaches every optimal cell of that row, and the search stops there.
void trace_block(const NwBandTable& table, PathCell start, PathCell end, detail::BandWalkBuffers& s,
                 std::vector<PathCell>& cells) {
    enum : std::uint8_t { unknown = 0, reached = 1, unreached = 2 };
    const std::int64_t a = static_cast<std::int64_t>(start.first);
    const std::int64_t h = static_cast<std::int64_t>(end.first) - a;
    const std::int64_t c0 = static_cast<std::int64_t>(start.second);
    const std::int64_t c1 = static_cast<std::int64_t>(end.second);
    const std::int64_t lo = table.band.lo;
    const std::int64_t row_width = table.band.hi - lo + 1;
    const auto size = static_cast<std::size_t>((h + 1) * row_width);
    if (s.reach.size() < size)
        s.reach.resize(size, unknown);
    const auto slot = [&](std::int64_t r, std::int64_t j) {
        return static_cast<std::size_t>(r * row_width + (j - a - r - lo));
    };
    const auto state = [&](std::int64_t r, std::int64_t j) -> std::uint8_t {
        if (r > 0 && s.entries[static_cast<std::size_t>(a + r)] == 1)
            return reached;
        return s.reach[slot(r, j)];
    };
    const auto set_state = [&](std::int64_t r, std::int64_t j, std::uint8_t v) {
        s.reach[slot(r, j)] = v;
        s.touched_reach.push_back(slot(r, j));
    };
    const auto flags = [&](std::int64_t r, std::int64_t j) {
        return table.flags(static_cast<std::uint64_t>(a + r), static_cast<std::uint64_t>(j));
    };
    set_state(0, c0, reached);
    const auto reaches = [&](std::int64_t r0, std::int64_t j0) {
        if (state(r0, j0) != unknown)
            return state(r0, j0) == reached;
        s.pending.assign(1, {r0, j0});
        while (!s.pending.empty()) {
            const auto [r, j] = s.pending.back();
            if (state(r, j) != unknown) {
                s.pending.pop_back();
                continue;
            }
            const std::uint8_t f = flags(r, j);
            bool waiting = false;
            bool any = false;
            // Predecessors within the block that keep the value: diagonal, up, left.
            const std::array<std::pair<bool, std::pair<std::int64_t, std::int64_t>>, 3> preds{{
                {r > 0 && j > c0 && (f & from_diagonal) != 0, {r - 1, j - 1}},
                {r > 0 && (f & from_up) != 0, {r - 1, j}},
                {j > c0 && (f & from_left) != 0, {r, j - 1}},
            }};
            for (const auto& [tight, q] : preds) {
                if (!tight)
                    continue;
                const std::uint8_t known = state(q.first, q.second);
                if (known == reached) {
                    any = true;
                    break;
                }
                if (known == unknown) {
                    s.pending.push_back(q);
                    waiting = true;
                }
            }
            if (any || !waiting) {
                set_state(r, j, any ? reached : unreached);
                s.pending.pop_back();
            }
        }
        return state(r0, j0) == reached;
    };
    invariant(reaches(h, c1), "NW block end must be reached");
    cells.clear();
    std::int64_t r = h;
    std::int64_t j = c1;
    cells.emplace_back(a + r, j);
    while (r > 0 || j > c0) {
        const std::uint8_t f = flags(r, j);
        if (r > 0 && j > c0 && (f & from_diagonal) != 0 && reaches(r - 1, j - 1)) {
            --r;
            --j;
        } else if (r > 0 && (f & from_up) != 0 && reaches(r - 1, j)) {
            --r;
        } else {
            invariant(j > c0 && (f & from_left) != 0 && reaches(r, j - 1),
                      "NW traceback must have a horizontal predecessor");
            --j;
        }
        cells.emplace_back(a + r, j);
    }
    std::reverse(cells.begin(), cells.end());
    for (const std::size_t at : s.touched_reach)
        s.reach[at] = unknown;
    s.touched_reach.clear();
}

#if defined(__x86_64__)
// The same block traceback over a table of the one-register layout, with the start's reach
// found forwards over the block's anti-diagonals (`block_reach_avx512`) instead of searched
// backwards: the same cells are reached (those the start reaches by steps that keep the value,
// within the block), so the same steps are taken. It costs a few word operations per
// anti-diagonal, and the optimal cells need no marks.
void trace_block_one_vector(const NwBandTable& table, PathCell start, PathCell end,
                            std::vector<std::uint16_t>& reach, std::vector<PathCell>& cells) {
    const std::uint64_t a = start.first;
    const std::uint64_t h = end.first - a;
    const std::uint64_t c0 = start.second;
    const std::uint64_t c1 = end.second;
    const std::uint64_t t0 = a + c0;
    reach.resize(static_cast<std::size_t>(h + c1 - c0 + 1));
    detail::nw_band::block_reach_avx512(table, a, h, c0, c1, reach.data());
    const auto reaches = [&](std::uint64_t i, std::uint64_t j) {
        const std::uint64_t t = i + j;
        return ((reach[t - t0] >> (i - table.first_row(t))) & 1u) != 0;
    };
    invariant(reaches(a + h, c1), "NW block end must be reached");
    cells.clear();
    std::uint64_t i = a + h;
    std::uint64_t j = c1;
    cells.emplace_back(i, j);
    while (i > a || j > c0) {
        const std::uint8_t f = table.flags(i, j);
        if (i > a && j > c0 && (f & from_diagonal) != 0 && reaches(i - 1, j - 1)) {
            --i;
            --j;
        } else if (i > a && (f & from_up) != 0 && reaches(i - 1, j)) {
            --i;
        } else {
            invariant(j > c0 && (f & from_left) != 0 && reaches(i, j - 1),
                      "NW traceback must have a horizontal predecessor");
            --j;
        }
        cells.emplace_back(i, j);
    }
    std::reverse(cells.begin(), cells.end());
}
#endif

}  // namespace

std::vector<PathCell> nw_band_path(const NwProblem& problem, const NwBandTable& table,
                                   std::uint64_t block_size) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    invariant(m > 0 && table.m == m && table.n == n, "NW band table must belong to the problem");
    const std::vector<std::uint64_t> columns = detail::linear_split_columns_from_flags(
        m, n, block_size, [&](std::size_t i, std::size_t j) { return table.flags(i, j); });
    ScratchOrLocal own(problem.scratch);
    KernelScratch& scratch = own.get();
    detail::BandWalkBuffers& walk = scratch.band_walk;
    std::vector<PathCell>& cells = scratch.block_cells;
    std::vector<PathCell> path;
    path.reserve(m + n + 1);
    const auto join = [&] {
        if (path.empty()) {
            path = cells;
        } else {
            invariant(path.back() == cells.front(),
                      "reconstructed path segments must join at the split boundary");
            path.insert(path.end(), cells.begin() + 1, cells.end());
        }
    };
#if defined(__x86_64__)
    if (table.one_vector()) {  // only the AVX-512 sweep lays a table out so
        for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
            const std::uint64_t start_row = k * block_size;
            const std::uint64_t end_row = m - start_row <= block_size ? m : start_row + block_size;
            trace_block_one_vector(table, {start_row, columns[k]}, {end_row, columns[k + 1]},
                                   walk.lanes, cells);
            join();
        }
        return path;
    }
#endif
    // Marks are cleared by the walk that set them; one that did not finish (a broken invariant)
    // leaves them to the next, and a buffer released in between leaves none.
    if (!walk.clean) {
        std::fill(walk.optimal.begin(), walk.optimal.end(), 0);
        std::fill(walk.reach.begin(), walk.reach.end(), 0);
        walk.touched.clear();
        walk.touched_reach.clear();
    }
    const auto words = static_cast<std::size_t>(
        ((m + 1) * static_cast<std::uint64_t>(table.band.hi - table.band.lo + 1) + 63) / 64);
    if (walk.optimal.size() < words)
        walk.optimal.resize(words, 0);
    walk.clean = false;
    mark_optimal(table, walk);
    for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
        const std::uint64_t start_row = k * block_size;
        const std::uint64_t end_row = m - start_row <= block_size ? m : start_row + block_size;
        trace_block(table, {start_row, columns[k]}, {end_row, columns[k + 1]}, walk, cells);
        join();
    }
    for (const std::size_t at : walk.touched)
        walk.optimal[at] = 0;
    walk.touched.clear();
    walk.clean = true;
    return path;
}

std::uint64_t nw_first_band_width(std::uint64_t m, std::uint64_t n) {
    // Wide enough for most pairs of a few percent divergence to certify at once, narrow enough
    // that a pair needing more pays little for the first try.
    return std::clamp<std::uint64_t>((m + n) / 128, 8, 64);
}

std::optional<EngineRun<PathCell>> nw_banded_run(const NwProblem& problem, std::uint64_t block_size,
                                                 std::uint64_t budget_bytes) {
    invariant(block_size > 0, "block_size must be positive");
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    // Cell by cell the band loses to the whole table's vector rows unless it is very narrow, and
    // a matrix's bound (its best pair) rarely certifies one that narrow.
    if (m == 0 || n == 0 || problem.gap > 0 || !nw_band_sweeps_in_vectors(problem))
        return std::nullopt;
    const std::uint64_t whole = std::max(m, n);
    std::uint64_t width = std::min(nw_first_band_width(m, n), whole);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const LinearBand band = linear_band(m, n, width);
        if (NwBandTable::bytes_for(m, n, band) > budget_bytes)
            return std::nullopt;
        NwBandTable table = nw_band_table(problem, band);
        if (nw_band_certified(problem, band, table.score)) {
            EngineRun<PathCell> run;
            run.score = table.score;
            RUX_INJECT_FAULT(++run.score;)
            run.path = nw_band_path(problem, table, block_size);
            return run;
        }
        if (width >= whole)
            break;
        // A wider band scores at least as well and its bound is no higher, so the narrowest
        // width at which this score certifies is certified for sure.
        std::uint64_t lo = width;  // does not certify
        std::uint64_t hi = whole;  // the whole table
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (nw_band_certified(problem, linear_band(m, n, mid), table.score) ? hi : lo) = mid;
        }
        width = hi;
    }
    return std::nullopt;
}

}  // namespace rux_dp
