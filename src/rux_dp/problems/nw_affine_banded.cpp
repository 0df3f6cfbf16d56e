// The global affine engine over a certified diagonal band.
//
// Why the band gives the engine's own path. Think of the affine table as a graph of states (a
// cell with Match, GapInT or GapInS), each state's value the best score of a path from the start
// state (0, 0, Match); an edge is "tight" when the predecessor's value plus the step equals the
// state's value. Say every path that leaves the band scores strictly less than the best path
// inside it: then every optimal path lies inside, and on every state of an optimal path the
// band's value (states outside at minus infinity) equals the whole table's, and so do its tight
// edges (a tight edge into an optimal state comes from an optimal state). The optimal paths are
// exactly the paths of tight edges from the start to an end state whose value is the optimum.
//
// The engine picks the path by boundaries that lie on optimal paths, from the start state down:
// between an upper boundary state alpha and a lower one beta (states of the end cell: those whose
// value is the optimum), it scores every state of a middle row with F (best from alpha) + B
// (best to beta) and takes the first maximum in (column, state) order; a leaf traces back from
// beta by predecessors whose rectangle value (best from alpha) plus the step gives the state's.
// With alpha and beta on an optimal path, F + B is the best alpha-to-beta score exactly on the
// states that lie on a tight path from alpha to beta; and a leaf's predecessor test on a state x
// of such a path holds exactly when the edge into x is tight and alpha reaches the predecessor
// by tight edges (its rectangle value is then its own value less alpha's; otherwise lower). Both
// questions only follow tight edges into optimal states, which the band's flags give exactly,
// so the choices below are the engine's, ties included. Cells outside the band are never read:
// a flagged predecessor always lies inside (outside, values are minus infinity).
//
// The certificate. A path that reaches diagonal hi + 1 (d = j - i) has taken at least hi + 1
// horizontal steps and needs hi + 1 - (n - m) vertical ones to come back to the end diagonal:
// at least G = 2 (hi + 1) - (n - m) gap symbols, in at least one run each way (hi >= n - m);
// below the band, at least 2 (1 - lo) + (n - m). With g gap symbols a path aligns (m + n - g) / 2
// pairs, each scoring at most S (the best substitution score of a symbol present in the query
// against one present in the target); with gap values <= 0 it scores at most
// a S + 2 gap_open + (m + n - 2a) gap_extend for some a in [0, (m + n - G) / 2], largest at one
// end. The band certifies when its best score is strictly above that bound: with equality an
// optimal path could leave the band, and the engine could pick it.

#include "rux_dp/problems/nw_affine_banded.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rux_dp {

namespace {

namespace flag = affine_band_flag;

// Impossible states. Values stay below 2^27 in magnitude (checked before a table is built), so
// impossible plus any step stays below `kUsable` and never equals a possible value.
constexpr std::int32_t kImpossible = -(1 << 29);
constexpr std::int32_t kUsable = -(1 << 28);
constexpr std::int64_t kValueRange = std::int64_t{1} << 27;

constexpr std::int32_t kMatch = 0;
constexpr std::int32_t kGapInT = 1;
constexpr std::int32_t kGapInS = 2;

std::int64_t open_extend(const NwAffineProblem& problem) {
    return static_cast<std::int64_t>(problem.gap_open) + problem.gap_extend;
}

// Whether every value a path of this problem can take fits the table's exact 32-bit range.
bool values_fit(const NwAffineProblem& problem) {
    const std::int64_t steps =
        static_cast<std::int64_t>(problem.query.size() + problem.target.size()) + 1;
    const std::int64_t largest =
        std::max({problem.scoring.max_abs_score(), std::abs(open_extend(problem)),
                  std::abs(static_cast<std::int64_t>(problem.gap_extend))});
    return largest == 0 || steps < kValueRange / largest;
}

}  // namespace

bool nw_affine_band_certified(const NwAffineProblem& problem, const LinearBand& band,
                              std::int32_t banded_score) {
    const auto m = static_cast<std::int64_t>(problem.query.size());
    const auto n = static_cast<std::int64_t>(problem.target.size());
    if (band.lo > std::min<std::int64_t>(0, n - m) || band.hi < std::max<std::int64_t>(0, n - m))
        return false;  // the start or the end cell is outside
    const std::int64_t gaps = detail::gaps_to_leave(band, m, n);
    if (gaps == std::numeric_limits<std::int64_t>::max())
        return true;  // the whole table
    if (problem.gap_open > 0 || problem.gap_extend > 0)
        return false;
    const std::int64_t total = m + n;
    if (gaps > total)
        return true;  // no path can leave
    const std::int64_t pairs = (total - gaps) / 2;
    const std::int64_t s =
        detail::best_substitution(problem.scoring, problem.query, problem.target);
    const std::int64_t open = problem.gap_open;
    const std::int64_t extend = problem.gap_extend;
    const auto outside = [&](std::int64_t a) {
        return a * s + 2 * open + (total - 2 * a) * extend;
    };
    return static_cast<std::int64_t>(banded_score) > std::max(outside(0), outside(pairs));
}

bool NwAffineBandTable::inside(std::uint64_t i, std::uint64_t j) const {
    if (i > m || j > n)
        return false;
    const std::int64_t d = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i);
    return d >= band.lo && d <= band.hi;
}

std::uint64_t NwAffineBandTable::bytes_for(std::uint64_t m, std::uint64_t n,
                                           const LinearBand& band) {
    const std::uint64_t diagonals = m + n + 1;
    const std::uint64_t stride = detail::band_stride(band);
    if (diagonals > std::numeric_limits<std::uint64_t>::max() / stride)
        return std::numeric_limits<std::uint64_t>::max();
    return diagonals * stride;
}

// The table being filled and the problem's values that every fill needs.
struct NwAffineBandFill {
    const NwAffineProblem& problem;
    NwAffineBandTable table;
    std::int64_t m;
    std::int64_t n;
    std::int32_t oe;
    std::int32_t e;

    NwAffineBandFill(const NwAffineProblem& p, const LinearBand& band) : problem(p) {
        invariant(values_fit(p), "affine band values must fit their exact range");
        m = static_cast<std::int64_t>(p.query.size());
        n = static_cast<std::int64_t>(p.target.size());
        invariant(band.lo <= std::min<std::int64_t>(0, n - m)
                      && band.hi >= std::max<std::int64_t>(0, n - m),
                  "affine band must hold the start and end cells");
        oe = static_cast<std::int32_t>(open_extend(p));
        e = p.gap_extend;
        table.band = band;
        table.m = p.query.size();
        table.n = p.target.size();
        table.stride_ = detail::band_stride(band);
        // Every band cell's flags are written before any is read.
        table.flags_ = std::make_unique_for_overwrite<std::uint8_t[]>(table.entries());
        table.first_offsets_.resize(static_cast<std::size_t>(m + n + 1));
        for (std::int64_t t = 0; t <= m + n; ++t)
            table.first_offsets_[static_cast<std::size_t>(t)] =
                static_cast<std::uint32_t>(detail::band_first_offset(t, m, n, band));
    }

    std::int64_t first_offset(std::int64_t t) const {
        return static_cast<std::int64_t>(table.first_offsets_[static_cast<std::size_t>(t)]);
    }
    std::uint8_t* flags_of(std::int64_t t) {
        const auto at = static_cast<std::uint64_t>(t);
        return table.flags_.get() + at * table.stride_ - table.first_offsets_[at];
    }

    // The score and the end cell's states from the end cell's three values.
    NwAffineBandTable finish(std::int32_t match, std::int32_t gap_in_t, std::int32_t gap_in_s) {
        const std::int32_t best = std::max({match, gap_in_t, gap_in_s});
        table.score = best;
        const std::array<std::int32_t, 3> values{match, gap_in_t, gap_in_s};
        for (std::size_t s = 0; s < 3; ++s)
            if (values[s] == best)
                table.terminal_states |= state_bit(static_cast<AffineState>(s));
        return std::move(table);
    }
};

// Row by row: cell (i, j) sits at offset k = j - i - lo of its row; its diagonal neighbour at k of
// the row above, its upper one at k + 1 there, its left one at k - 1 of its own row. Each row of
// values has one impossible entry on either side, so the neighbours outside the band read as
// minus infinity.
NwAffineBandTable nw_affine_band_table_reference(const NwAffineProblem& problem,
                                                 const LinearBand& band) {
    NwAffineBandFill fill(problem, band);
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const std::int32_t oe = fill.oe;
    const std::int32_t e = fill.e;
    const std::int64_t width = band.hi - band.lo + 1;
    const std::size_t span = static_cast<std::size_t>(width + 2);
    std::array<std::vector<std::int32_t>, 3> prev;
    std::array<std::vector<std::int32_t>, 3> cur;
    for (std::size_t s = 0; s < 3; ++s) {
        prev[s].assign(span, kImpossible);
        cur[s].assign(span, kImpossible);
    }
    const auto best_of = [](std::int32_t v) { return v < kUsable ? kImpossible : v; };
    for (std::int64_t i = 0; i <= m; ++i) {
        const std::int64_t first = std::max<std::int64_t>(0, i + band.lo);
        const std::int64_t last = std::min(n, i + band.hi);
        for (std::size_t s = 0; s < 3; ++s)
            std::fill(cur[s].begin(), cur[s].end(), kImpossible);
        for (std::int64_t j = first; j <= last; ++j) {
            const auto at = static_cast<std::size_t>(j - i - band.lo + 1);
            std::uint8_t& f = fill.flags_of(i + j)[i];
            if (i == 0 && j == 0) {
                cur[kMatch][at] = 0;
                f = 0;
                continue;
            }
            f = 0;
            std::int32_t match = kImpossible;
            if (i > 0 && j > 0) {
                const std::int32_t sub =
                    problem.scoring.score(problem.query[static_cast<std::size_t>(i - 1)],
                                          problem.target[static_cast<std::size_t>(j - 1)]);
                const std::int32_t dm = prev[kMatch][at] + sub;
                const std::int32_t dt = prev[kGapInT][at] + sub;
                const std::int32_t ds = prev[kGapInS][at] + sub;
                match = best_of(std::max({dm, dt, ds}));
                if (match != kImpossible)
                    f |= (dm == match ? flag::match_from_match : 0)
                         | (dt == match ? flag::match_from_gap_in_t : 0)
                         | (ds == match ? flag::match_from_gap_in_s : 0);
            }
            const std::int32_t to = prev[kMatch][at + 1] + oe;
            const std::int32_t tx = prev[kGapInT][at + 1] + e;
            const std::int32_t gap_in_t = best_of(std::max(to, tx));
            if (gap_in_t != kImpossible)
                f |= (to == gap_in_t ? flag::gap_in_t_open : 0)
                     | (tx == gap_in_t ? flag::gap_in_t_extend : 0);
            const std::int32_t so = cur[kMatch][at - 1] + oe;
            const std::int32_t sx = cur[kGapInS][at - 1] + e;
            const std::int32_t gap_in_s = best_of(std::max(so, sx));
            if (gap_in_s != kImpossible)
                f |= (so == gap_in_s ? flag::gap_in_s_open : 0)
                     | (sx == gap_in_s ? flag::gap_in_s_extend : 0);
            cur[kMatch][at] = match;
            cur[kGapInT][at] = gap_in_t;
            cur[kGapInS][at] = gap_in_s;
        }
        std::swap(prev, cur);
    }
    const auto end = static_cast<std::size_t>(n - m - band.lo + 1);
    return fill.finish(prev[kMatch][end], prev[kGapInT][end], prev[kGapInS][end]);
}

#if defined(__x86_64__)
namespace {

// GCC 12's AVX-512 headers pass _mm512_undefined values on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The band by anti-diagonals, 16 cells (32-bit lanes) per vector, for a match/mismatch model,
// laid out as the global linear band's sweep (nw_banded.cpp): cell (i, t - i) at row offset i,
// its upper neighbour at i - 1 and its left one at i of t - 1, its diagonal one at i - 1 of
// t - 2; lanes outside the band's rows stored impossible, every vector whole, so each entry next
// to the band reads as minus infinity. Three states, so three such rows per anti-diagonal. The
// values and flags are the cell-by-cell ones: the same candidates, the same 32-bit sums, compared
// the same way, an impossible value kept at exactly `kImpossible` with no flags.
__attribute__((target("avx512f,avx512bw,avx512vl"))) NwAffineBandTable sweep_avx512(
    NwAffineBandFill& fill) {
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const NwAffineProblem& problem = fill.problem;
    const LinearBand band = fill.table.band;
    constexpr std::int64_t lanes = 16;
    constexpr std::int64_t slack = 64;
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(problem.query.begin(), problem.query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(problem.target.begin(), problem.target.end(), r.begin() + slack);
    // Rows of values: [anti-diagonal mod 3][state], each with `lanes` entries before row 0 and
    // room for whole vectors after row m.
    const std::size_t span = static_cast<std::size_t>(m + 1 + 3 * lanes);
    std::vector<std::int32_t> storage(9 * span, kImpossible);
    const auto row = [&](std::int64_t t, std::int32_t state) {
        return storage.data()
               + (static_cast<std::size_t>(t % 3) * 3 + static_cast<std::size_t>(state)) * span
               + lanes;
    };
    row(0, kMatch)[0] = 0;
    fill.flags_of(0)[0] = 0;
    const auto& mm = problem.scoring.match_mismatch_values();
    const __m512i if_match = _mm512_set1_epi32(mm.match_score);
    const __m512i if_mismatch = _mm512_set1_epi32(problem.scoring.score('A', 'C'));
    const __m512i oe = _mm512_set1_epi32(fill.oe);
    const __m512i e = _mm512_set1_epi32(fill.e);
    const __m512i impossible = _mm512_set1_epi32(kImpossible);
    const __m512i usable = _mm512_set1_epi32(kUsable);
    const auto bit = [](std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const __m128i b_mm = bit(flag::match_from_match);
    const __m128i b_mt = bit(flag::match_from_gap_in_t);
    const __m128i b_ms = bit(flag::match_from_gap_in_s);
    const __m128i b_to = bit(flag::gap_in_t_open);
    const __m128i b_tx = bit(flag::gap_in_t_extend);
    const __m128i b_so = bit(flag::gap_in_s_open);
    const __m128i b_sx = bit(flag::gap_in_s_extend);
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const detail::BandRows rows = detail::band_rows(t, m, n, band);
        const std::int64_t k0 = fill.first_offset(t);
        const std::int64_t k_end = (rows.last + 1) / lanes * lanes + lanes;
        const std::int32_t* old_m = row(t - 1, kMatch);
        const std::int32_t* old_t = row(t - 1, kGapInT);
        const std::int32_t* old_s = row(t - 1, kGapInS);
        const std::int32_t* older_m = row(t + 1, kMatch);  // t - 2
        const std::int32_t* older_t = row(t + 1, kGapInT);
        const std::int32_t* older_s = row(t + 1, kGapInS);
        std::int32_t* cur_m = row(t, kMatch);
        std::int32_t* cur_t = row(t, kGapInT);
        std::int32_t* cur_s = row(t, kGapInS);
        std::uint8_t* flags = fill.flags_of(t);
        // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
        const char* const qs = q.data() + slack - 1;
        const char* const ts = r.data() + slack + (n - t);
        __m512i old_m_before = _mm512_loadu_si512(old_m + k0 - lanes);
        __m512i old_t_before = _mm512_loadu_si512(old_t + k0 - lanes);
        __m512i older_m_before = _mm512_loadu_si512(older_m + k0 - lanes);
        __m512i older_t_before = _mm512_loadu_si512(older_t + k0 - lanes);
        __m512i older_s_before = _mm512_loadu_si512(older_s + k0 - lanes);
        for (std::int64_t k = k0; k < k_end; k += lanes) {
            const __m512i left_m = _mm512_loadu_si512(old_m + k);
            const __m512i left_s = _mm512_loadu_si512(old_s + k);
            const __m512i old_t_here = _mm512_loadu_si512(old_t + k);
            const __m512i up_m = _mm512_alignr_epi32(left_m, old_m_before, 15);
            const __m512i up_t = _mm512_alignr_epi32(old_t_here, old_t_before, 15);
            old_m_before = left_m;
            old_t_before = old_t_here;
            const __m512i older_m_here = _mm512_loadu_si512(older_m + k);
            const __m512i older_t_here = _mm512_loadu_si512(older_t + k);
            const __m512i older_s_here = _mm512_loadu_si512(older_s + k);
            const __m512i corner_m = _mm512_alignr_epi32(older_m_here, older_m_before, 15);
            const __m512i corner_t = _mm512_alignr_epi32(older_t_here, older_t_before, 15);
            const __m512i corner_s = _mm512_alignr_epi32(older_s_here, older_s_before, 15);
            older_m_before = older_m_here;
            older_t_before = older_t_here;
            older_s_before = older_s_here;
            const __mmask16 same =
                _mm_cmpeq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs + k)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + k)));
            const __m512i sub = _mm512_mask_blend_epi32(same, if_mismatch, if_match);
            const std::int64_t from = std::max<std::int64_t>(rows.first - k, 0);
            const std::int64_t to = std::min<std::int64_t>(rows.last - k, lanes - 1);
            const auto live =
                to < from ? __mmask16{0}
                          : static_cast<__mmask16>((0xFFFFu << from) & (0xFFFFu >> (15 - to)));

            const __m512i dm = _mm512_add_epi32(corner_m, sub);
            const __m512i dt = _mm512_add_epi32(corner_t, sub);
            const __m512i ds = _mm512_add_epi32(corner_s, sub);
            const __m512i vm = _mm512_max_epi32(dm, _mm512_max_epi32(dt, ds));
            const __mmask16 live_m = _mm512_mask_cmpge_epi32_mask(live, vm, usable);
            const __m512i to_ = _mm512_add_epi32(up_m, oe);
            const __m512i tx = _mm512_add_epi32(up_t, e);
            const __m512i vt = _mm512_max_epi32(to_, tx);
            const __mmask16 live_t = _mm512_mask_cmpge_epi32_mask(live, vt, usable);
            const __m512i so = _mm512_add_epi32(left_m, oe);
            const __m512i sx = _mm512_add_epi32(left_s, e);
            const __m512i vs = _mm512_max_epi32(so, sx);
            const __mmask16 live_s = _mm512_mask_cmpge_epi32_mask(live, vs, usable);
            _mm512_storeu_si512(cur_m + k, _mm512_mask_mov_epi32(impossible, live_m, vm));
            _mm512_storeu_si512(cur_t + k, _mm512_mask_mov_epi32(impossible, live_t, vt));
            _mm512_storeu_si512(cur_s + k, _mm512_mask_mov_epi32(impossible, live_s, vs));

            __m128i code = _mm_or_si128(
                _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, vm, dm), b_mm),
                _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, vm, dt), b_mt));
            code = _mm_or_si128(
                code, _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, vm, ds), b_ms));
            code = _mm_or_si128(
                code, _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_t, vt, to_), b_to));
            code = _mm_or_si128(
                code, _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_t, vt, tx), b_tx));
            code = _mm_or_si128(
                code, _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_s, vs, so), b_so));
            code = _mm_or_si128(
                code, _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_s, vs, sx), b_sx));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + k), code);
        }
    }
    const std::int64_t t_end = m + n;
    return fill.finish(row(t_end, kMatch)[m], row(t_end, kGapInT)[m], row(t_end, kGapInS)[m]);
}

#pragma GCC diagnostic pop

}  // namespace
#endif

bool nw_affine_band_sweeps_in_vectors(const NwAffineProblem& problem) {
#if defined(__x86_64__)
    return !problem.scoring.is_matrix() && simd::active_isa() == simd::Isa::avx512bw;
#else
    (void)problem;
    return false;
#endif
}

NwAffineBandTable nw_affine_band_table(const NwAffineProblem& problem, const LinearBand& band) {
#if defined(__x86_64__)
    if (nw_affine_band_sweeps_in_vectors(problem)) {
        NwAffineBandFill fill(problem, band);
        return sweep_avx512(fill);
    }
#endif
    return nw_affine_band_table_reference(problem, band);
}

namespace {

struct Node {
    std::int64_t i = 0;
    std::int64_t j = 0;
    std::int32_t s = kMatch;
    bool operator==(const Node&) const = default;
};

// The predecessors of `x` along tight edges, in the order the engine's traceback tries them.
struct TightPredecessors {
    std::array<Node, 3> at;
    std::size_t count = 0;
    const Node* begin() const { return at.data(); }
    const Node* end() const { return at.data() + count; }
};

TightPredecessors tight_predecessors(const Node& x, std::uint8_t f) {
    TightPredecessors out;
    const auto add = [&](bool tight, std::int64_t i, std::int64_t j, std::int32_t s) {
        if (tight)
            out.at[out.count++] = Node{i, j, s};
    };
    if (x.s == kMatch) {
        add((f & flag::match_from_match) != 0, x.i - 1, x.j - 1, kMatch);
        add((f & flag::match_from_gap_in_t) != 0, x.i - 1, x.j - 1, kGapInT);
        add((f & flag::match_from_gap_in_s) != 0, x.i - 1, x.j - 1, kGapInS);
    } else if (x.s == kGapInT) {
        add((f & flag::gap_in_t_open) != 0, x.i - 1, x.j, kMatch);
        add((f & flag::gap_in_t_extend) != 0, x.i - 1, x.j, kGapInT);
    } else {
        add((f & flag::gap_in_s_open) != 0, x.i, x.j - 1, kMatch);
        add((f & flag::gap_in_s_extend) != 0, x.i, x.j - 1, kGapInS);
    }
    return out;
}

// A walk's marks, one byte per entry of the table each. A walk clears every mark it sets, so
// the thread's next walk takes them as they are (no clearing, no fresh pages for each pair);
// large ones are not kept.
struct WalkerMarks {
    std::vector<std::uint8_t> reach;
    std::vector<std::uint8_t> ancestor;
    bool clean = true;
};

constexpr std::uint64_t kKeptMarkBytes = std::uint64_t{16} << 20;

WalkerMarks& marks_for(std::uint64_t entries, WalkerMarks& own) {
    thread_local WalkerMarks kept;
    WalkerMarks& marks = entries <= kKeptMarkBytes ? kept : own;
    if (!marks.clean) {
        std::fill(marks.reach.begin(), marks.reach.end(), 0);
        std::fill(marks.ancestor.begin(), marks.ancestor.end(), 0);
    }
    if (marks.reach.size() < entries) {
        marks.reach.resize(entries, 0);
        marks.ancestor.resize(entries, 0);
    }
    marks.clean = false;
    return marks;
}

// The engine's reconstruction read from the flags of a certified band. Whether alpha reaches a
// state by tight edges is worked out backwards from the states asked about (memoised), and the
// states that reach beta by tight edges backwards from beta, so only the states around the
// optimal paths are visited; the marks are cleared after each boundary or leaf.
class BandWalker {
public:
    explicit BandWalker(const NwAffineBandTable& table)
        : table_(table),
          marks_(marks_for(table.entries(), own_)),
          reach_(marks_.reach),
          ancestor_(marks_.ancestor) {}
    BandWalker(const BandWalker&) = delete;
    BandWalker& operator=(const BandWalker&) = delete;
    ~BandWalker() {
        // Only a walk that finished leaves every mark cleared.
        marks_.clean = finished_;
    }

    std::vector<AffineCell> path(std::uint64_t block_size) {
        const std::uint64_t m = table_.m;
        block_size_ = block_size;
        count_ = block_count(m, block_size);
        std::vector<AffineCell> out;
        out.reserve(table_.m + table_.n + 1);
        walk(0, count_, Node{0, 0, kMatch}, table_.terminal_states, out);
        clear_reach();
        finished_ = true;
        return out;
    }

private:
    enum : std::uint8_t { unknown = 0, reached = 1, unreached = 2 };

    std::uint64_t end_row_of(std::uint64_t block) const {
        const std::uint64_t start = block * block_size_;
        return table_.m - start <= block_size_ ? table_.m : start + block_size_;
    }

    std::uint8_t reach_mark(const Node& x) const {
        return static_cast<std::uint8_t>(
            (reach_[table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j))]
             >> (2 * x.s))
            & 3);
    }
    void set_reach(const Node& x, std::uint8_t mark) {
        const std::uint64_t at =
            table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
        if (reach_[at] == 0)
            touched_reach_.push_back(at);
        reach_[at] = static_cast<std::uint8_t>(reach_[at] | (mark << (2 * x.s)));
    }
    std::uint8_t flags(const Node& x) const {
        return table_.flags(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
    }

    // Whether alpha_ reaches x by tight edges within the rectangle below and right of alpha_.
    bool reaches(const Node& x0) {
        const auto outside = [&](const Node& x) { return x.i < alpha_.i || x.j < alpha_.j; };
        if (outside(x0))
            return false;
        if (reach_mark(x0) != unknown)
            return reach_mark(x0) == reached;
        pending_.assign(1, x0);
        while (!pending_.empty()) {
            const Node x = pending_.back();
            if (reach_mark(x) != unknown) {
                pending_.pop_back();
                continue;
            }
            if (x == alpha_) {
                set_reach(x, reached);
                pending_.pop_back();
                continue;
            }
            bool waiting = false;
            bool any = false;
            for (const Node& p : tight_predecessors(x, flags(x))) {
                if (outside(p))
                    continue;
                const std::uint8_t known = reach_mark(p);
                if (known == reached) {
                    any = true;
                    break;
                }
                if (known == unknown) {
                    pending_.push_back(p);
                    waiting = true;
                }
            }
            if (any || !waiting) {
                set_reach(x, any ? reached : unreached);
                pending_.pop_back();
            }
        }
        return reach_mark(x0) == reached;
    }

    void clear_reach() {
        for (const std::uint64_t at : touched_reach_)
            reach_[at] = 0;
        touched_reach_.clear();
    }

    // The engine's split on `row` between alpha_ and the states `beta_states` of (c, beta_col):
    // the first (column, state) on the row that lies on a tight path from alpha_ to beta.
    Node split(std::int64_t row, std::int64_t c, std::int64_t beta_col,
               AffineStateSet beta_states) {
        std::vector<Node>& candidates = candidates_;
        candidates.clear();
        stack_.clear();
        std::vector<std::uint64_t>& touched = touched_ancestor_;
        const auto mark = [&](const Node& x) {
            const std::uint64_t at =
                table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
            const auto bit = static_cast<std::uint8_t>(1u << x.s);
            if ((ancestor_[at] & bit) != 0)
                return;
            if (ancestor_[at] == 0)
                touched.push_back(at);
            ancestor_[at] |= bit;
            stack_.push_back(x);
        };
        for (std::int32_t s = 0; s < 3; ++s)
            if (has_state(beta_states, static_cast<AffineState>(s)))
                mark(Node{c, beta_col, s});
        while (!stack_.empty()) {
            const Node x = stack_.back();
            stack_.pop_back();
            if (x.i == row)
                candidates.push_back(x);
            for (const Node& p : tight_predecessors(x, flags(x)))
                if (p.i >= row && p.j >= alpha_.j)
                    mark(p);
        }
        for (const std::uint64_t at : touched)
            ancestor_[at] = 0;
        touched.clear();
        std::sort(candidates.begin(), candidates.end(),
                  [](const Node& l, const Node& r) { return l.j != r.j ? l.j < r.j : l.s < r.s; });
        for (const Node& x : candidates)
            if (reaches(x))
                return x;
        invariant(false, "affine band split must find a state on an optimal path");
        return alpha_;
    }

    // The leaf's path from alpha_ to the states `beta_states` of (b, beta_col), appended to out.
    void leaf(std::int64_t b, std::int64_t beta_col, AffineStateSet beta_states,
              std::vector<AffineCell>& out) {
        std::optional<Node> x;
        for (std::int32_t s = 0; s < 3 && !x; ++s)
            if (has_state(beta_states, static_cast<AffineState>(s)) && reaches({b, beta_col, s}))
                x = Node{b, beta_col, s};
        invariant(x.has_value(), "affine band leaf must reach its end");
        cells_.clear();
        cells_.push_back(*x);
        while (x->i > alpha_.i || x->j > alpha_.j) {
            std::optional<Node> next;
            for (const Node& p : tight_predecessors(*x, flags(*x))) {
                if (reaches(p)) {
                    next = p;
                    break;
                }
            }
            invariant(next.has_value(), "affine band traceback must have a predecessor");
            x = next;
            cells_.push_back(*x);
        }
        invariant(*x == alpha_, "affine band traceback must end at its start");
        const bool joined = !out.empty();
        for (std::size_t k = cells_.size() - (joined ? 1 : 0); k-- > 0;) {
            const Node& c = cells_[k];
            out.push_back({.row = static_cast<std::uint64_t>(c.i),
                           .col = static_cast<std::uint64_t>(c.j),
                           .state = static_cast<AffineState>(c.s)});
        }
    }

    // Blocks [start, end) from alpha to the beta states of (end row, beta_col), as
    // `reconstruct_path_on_blocks` halves them.
    void walk(std::uint64_t start, std::uint64_t end, const Node& alpha, AffineStateSet beta_states,
              std::vector<AffineCell>& out, std::optional<std::int64_t> beta_col = std::nullopt) {
        const auto c = static_cast<std::int64_t>(end_row_of(end - 1));
        const std::int64_t col = beta_col.value_or(static_cast<std::int64_t>(table_.n));
        // What alpha reaches does not depend on beta: the marks hold down the left halves,
        // which keep alpha.
        if (!(alpha == alpha_)) {
            clear_reach();
            alpha_ = alpha;
        }
        if (end == start + 1) {
            leaf(c, col, beta_states, out);
            return;
        }
        const std::uint64_t mid = start + (end - start) / 2;
        const Node chosen =
            split(static_cast<std::int64_t>(end_row_of(mid - 1)), c, col, beta_states);
        walk(start, mid, alpha, state_bit(static_cast<AffineState>(chosen.s)), out, chosen.j);
        walk(mid, end, chosen, beta_states, out, col);
    }

    const NwAffineBandTable& table_;
    WalkerMarks own_;
    WalkerMarks& marks_;
    std::vector<std::uint8_t>& reach_;     // two bits a state: unknown, reached, unreached
    std::vector<std::uint8_t>& ancestor_;  // a bit a state: reaches beta
    bool finished_ = false;
    std::vector<std::uint64_t> touched_reach_;
    std::vector<std::uint64_t> touched_ancestor_;
    std::vector<Node> candidates_;
    std::vector<Node> pending_;
    std::vector<Node> stack_;
    std::vector<Node> cells_;
    Node alpha_{-1, -1, kMatch};  // the start the reach marks are for
    std::uint64_t block_size_ = 1;
    std::uint64_t count_ = 0;
};

}  // namespace

namespace {

// The optimal path when it is the only one: one end state of the optimum, and one tight
// predecessor at every state back to the start. Every optimal path is then this one, and the
// engine returns an optimal path, so this is the engine's whatever its blocks.
std::optional<std::vector<AffineCell>> only_optimal_path(const NwAffineBandTable& table) {
    if (std::popcount(table.terminal_states) != 1)
        return std::nullopt;
    std::vector<AffineCell> path;
    path.reserve(table.m + table.n + 1);
    Node x{static_cast<std::int64_t>(table.m), static_cast<std::int64_t>(table.n),
           std::countr_zero(table.terminal_states)};
    path.push_back({.row = table.m, .col = table.n, .state = static_cast<AffineState>(x.s)});
    while (x.i > 0 || x.j > 0) {
        const TightPredecessors p = tight_predecessors(
            x, table.flags(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j)));
        if (p.count > 1)
            return std::nullopt;  // a tie: more than one optimal path
        invariant(p.count == 1, "affine band traceback must have a predecessor");
        x = p.at[0];
        path.push_back({.row = static_cast<std::uint64_t>(x.i),
                        .col = static_cast<std::uint64_t>(x.j),
                        .state = static_cast<AffineState>(x.s)});
    }
    invariant(x.s == kMatch, "affine band traceback must end at the start state");
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

std::vector<AffineCell> nw_affine_band_path(const NwAffineProblem& problem,
                                            const NwAffineBandTable& table,
                                            std::uint64_t block_size) {
    invariant(problem.query.size() > 0 && table.m == problem.query.size()
                  && table.n == problem.target.size(),
              "affine band table must belong to the problem");
    invariant(block_size > 0, "block_size must be positive");
    if (auto only = only_optimal_path(table))
        return std::move(*only);
    return BandWalker(table).path(block_size);
}

std::optional<EngineRun<AffineCell>> nw_affine_banded_run(const NwAffineProblem& problem,
                                                          std::uint64_t block_size,
                                                          std::uint64_t budget_bytes) {
    invariant(block_size > 0, "block_size must be positive");
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    if (m == 0 || n == 0 || problem.gap_open > 0 || problem.gap_extend > 0 || !values_fit(problem))
        return std::nullopt;
    const std::uint64_t whole = std::max(m, n);
    std::uint64_t width = std::min(nw_first_band_width(m, n), whole);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const LinearBand band = linear_band(m, n, width);
        // The band pays only while it is a small part of the table, whose passes the engine
        // runs in vector lanes.
        const auto diagonals = static_cast<std::uint64_t>(band.hi - band.lo + 1);
        if (NwAffineBandTable::bytes_for(m, n, band) > budget_bytes || 4 * diagonals > n + 1)
            return std::nullopt;
        const NwAffineBandTable table = nw_affine_band_table(problem, band);
        if (nw_affine_band_certified(problem, band, table.score)) {
            EngineRun<AffineCell> run;
            run.score = table.score;
            RUX_INJECT_FAULT(++run.score;)
            run.path = nw_affine_band_path(problem, table, block_size);
            return run;
        }
        if (width >= whole)
            break;
        // A wider band scores at least as well and its bound is no higher, so the narrowest
        // width at which this score certifies is certified for sure.
        std::uint64_t lo = width;
        std::uint64_t hi = whole;
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (nw_affine_band_certified(problem, linear_band(m, n, mid), table.score) ? hi : lo) =
                mid;
        }
        width = hi;
    }
    return std::nullopt;
}

}  // namespace rux_dp
