// The global affine certified band on AVX-512BW: the anti-diagonal sweep of the three states in
// 32-bit lanes and in 16-bit lanes, run by nw_affine_banded.cpp.

#include "rux_dp/problems/kernels/nw_band_kernels.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#if defined(__x86_64__)

// GCC 12's AVX-512 headers pass _mm512_undefined values on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::nw_band {

namespace flag = affine_band_flag;

// Sixteen cells of the 32-bit sweeps from their neighbours' three states: each state's
// candidates, its best (impossible outside `live` or below `kUsable`) and the flags of the
// candidates that give it, as the cell-by-cell table forms them.
struct AffineCells32 {
    __m512i if_match;
    __m512i if_mismatch;
    __m512i oe;
    __m512i e;
    __m512i impossible = _mm512_set1_epi32(kImpossible);
    __m512i usable = _mm512_set1_epi32(kUsable);
    __m128i b_mm = _mm_set1_epi8(flag::match_from_match);
    __m128i b_mt = _mm_set1_epi8(flag::match_from_gap_in_t);
    __m128i b_ms = _mm_set1_epi8(flag::match_from_gap_in_s);
    __m128i b_to = _mm_set1_epi8(flag::gap_in_t_open);
    __m128i b_tx = _mm_set1_epi8(flag::gap_in_t_extend);
    __m128i b_so = _mm_set1_epi8(flag::gap_in_s_open);
    __m128i b_sx = _mm_set1_epi8(flag::gap_in_s_extend);

    explicit AffineCells32(const NwAffineBandFill& fill)
        : if_match(_mm512_set1_epi32(fill.problem.scoring.match_mismatch_values().match_score)),
          if_mismatch(_mm512_set1_epi32(fill.problem.scoring.score('A', 'C'))),
          oe(_mm512_set1_epi32(fill.oe)),
          e(_mm512_set1_epi32(fill.e)) {}

    // The new Match, GapInT and GapInS values into vm, vt, vs, and their flags into `code`.
    void best(__m512i corner_m, __m512i corner_t, __m512i corner_s, __m512i up_m, __m512i up_t,
              __m512i left_m, __m512i left_s, __mmask16 same, __mmask16 live, __m512i& vm,
              __m512i& vt, __m512i& vs, __m128i& code) const {
        const __m512i sub = _mm512_mask_blend_epi32(same, if_mismatch, if_match);
        const __m512i dm = _mm512_add_epi32(corner_m, sub);
        const __m512i dt = _mm512_add_epi32(corner_t, sub);
        const __m512i ds = _mm512_add_epi32(corner_s, sub);
        const __m512i bm = _mm512_max_epi32(dm, _mm512_max_epi32(dt, ds));
        const __mmask16 live_m = _mm512_mask_cmpge_epi32_mask(live, bm, usable);
        const __m512i to = _mm512_add_epi32(up_m, oe);
        const __m512i tx = _mm512_add_epi32(up_t, e);
        const __m512i bt = _mm512_max_epi32(to, tx);
        const __mmask16 live_t = _mm512_mask_cmpge_epi32_mask(live, bt, usable);
        const __m512i so = _mm512_add_epi32(left_m, oe);
        const __m512i sx = _mm512_add_epi32(left_s, e);
        const __m512i bs = _mm512_max_epi32(so, sx);
        const __mmask16 live_s = _mm512_mask_cmpge_epi32_mask(live, bs, usable);
        vm = _mm512_mask_mov_epi32(impossible, live_m, bm);
        vt = _mm512_mask_mov_epi32(impossible, live_t, bt);
        vs = _mm512_mask_mov_epi32(impossible, live_s, bs);
        code = _mm_or_si128(_mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, bm, dm), b_mm),
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, bm, dt), b_mt));
        code = _mm_or_si128(code,
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_m, bm, ds), b_ms));
        code = _mm_or_si128(code,
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_t, bt, to), b_to));
        code = _mm_or_si128(code,
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_t, bt, tx), b_tx));
        code = _mm_or_si128(code,
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_s, bs, so), b_so));
        code = _mm_or_si128(code,
                            _mm_maskz_mov_epi8(_mm512_mask_cmpeq_epi32_mask(live_s, bs, sx), b_sx));
    }
};

// The band by anti-diagonals, 16 cells (32-bit lanes) per vector, for a match/mismatch model,
// laid out as the global linear band's sweep (nw_banded.cpp): cell (i, t - i) at row offset i,
// its upper neighbour at i - 1 and its left one at i of t - 1, its diagonal one at i - 1 of
// t - 2; lanes outside the band's rows stored impossible, every vector whole, so each entry next
// to the band reads as minus infinity. Three states, so three such rows per anti-diagonal. The
// values and flags are the cell-by-cell ones: the same candidates, the same 32-bit sums, compared
// the same way, an impossible value kept at exactly `kImpossible` with no flags.
NwAffineBandTable affine_sweep_avx512(NwAffineBandFill& fill) {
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
    const AffineCells32 cells(fill);
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const detail::BandRows rows = band_rows(t, m, n, band);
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
            const std::int64_t from = std::max<std::int64_t>(rows.first - k, 0);
            const std::int64_t to = std::min<std::int64_t>(rows.last - k, lanes - 1);
            const auto live =
                to < from ? __mmask16{0}
                          : static_cast<__mmask16>((0xFFFFu << from) & (0xFFFFu >> (15 - to)));

            __m512i vm;
            __m512i vt;
            __m512i vs;
            __m128i code;
            cells.best(corner_m, corner_t, corner_s, up_m, up_t, left_m, left_s, same, live, vm, vt,
                       vs, code);
            _mm512_storeu_si512(cur_m + k, vm);
            _mm512_storeu_si512(cur_t + k, vt);
            _mm512_storeu_si512(cur_s + k, vs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + k), code);
        }
    }
    const std::int64_t t_end = m + n;
    return fill.finish(row(t_end, kMatch)[m], row(t_end, kGapInT)[m], row(t_end, kGapInS)[m]);
}

// The same values for a band of at most 16 cells an anti-diagonal (hi - lo <= 30), each state of
// an anti-diagonal one vector kept in a register: lane x holds row f(t) + x, f(t) the band's first
// row on anti-diagonal t. f never falls and grows by at most 1 a step (a maximum of three terms
// that do), so the upper, left and diagonal neighbours of lane x sit in lanes x - 1 + (f(t) -
// f(t - 1)), x + (f(t) - f(t - 1)) and x - 1 + (f(t) - f(t - 2)) of the vectors before: each a
// shift by at most one lane, the lane shifted in impossible. The band's rows of an anti-diagonal
// all lie in its vector and its lanes past them are kept impossible, so every neighbour outside
// the band reads minus infinity as in the sweep above; the candidates and their 32-bit sums are
// the same, so are the values and the flags. Only the flags of the band's cells are stored; no
// values go through memory, so an anti-diagonal waits on the one before through registers only.
// With `WithFlags` false, the score only: no flags are computed or stored (the fill keeps none).
template <bool WithFlags>
NwAffineBandTable sweep_narrow(NwAffineBandFill& fill) {
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const NwAffineProblem& problem = fill.problem;
    const LinearBand band = fill.table.band;
    constexpr std::int64_t lanes = 16;
    invariant(band.hi - band.lo <= 2 * (lanes - 1), "the narrow band sweep takes 16 cells");
    // The sequences padded by a vector on either side (the target reversed).
    constexpr std::int64_t slack = lanes;
    const PaddedPair<slack> padded(problem.query, problem.target);
    const char* const q = padded.query();
    const char* const r = padded.target();
    const AffineCells32 cells(fill);
    const __m512i impossible = cells.impossible;
    // Anti-diagonal 0 holds the start state; the one before it nothing.
    __m512i old_m = _mm512_mask_mov_epi32(impossible, 1, _mm512_setzero_si512());
    __m512i old_t = impossible;
    __m512i old_s = impossible;
    __m512i older_m = impossible;
    __m512i older_t = impossible;
    __m512i older_s = impossible;
    if constexpr (WithFlags)
        fill.flags_of(0)[0] = 0;
    std::int64_t f_old = 0;
    std::int64_t f_older = 0;
    const char* const qs = q + slack - 1;
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const detail::BandRows rows = band_rows(t, m, n, band);
        const std::int64_t f = rows.first;
        const bool moved = f != f_old;
        const std::int64_t moved2 = f - f_older;
        // Lane x takes lane x - 1 of v (`down`, impossible into lane 0) or x + 1 (`up`, impossible
        // into lane 15). GCC does not apply the target region to lambdas returning vectors, so
        // the shifts are spelled out.
        const __m512i up_m = moved ? old_m : _mm512_alignr_epi32(old_m, impossible, 15);
        const __m512i up_t = moved ? old_t : _mm512_alignr_epi32(old_t, impossible, 15);
        const __m512i left_m = moved ? _mm512_alignr_epi32(impossible, old_m, 1) : old_m;
        const __m512i left_s = moved ? _mm512_alignr_epi32(impossible, old_s, 1) : old_s;
        __m512i corner_m;
        __m512i corner_t;
        __m512i corner_s;
        if (moved2 == 0) {
            corner_m = _mm512_alignr_epi32(older_m, impossible, 15);
            corner_t = _mm512_alignr_epi32(older_t, impossible, 15);
            corner_s = _mm512_alignr_epi32(older_s, impossible, 15);
        } else if (moved2 == 1) {
            corner_m = older_m;
            corner_t = older_t;
            corner_s = older_s;
        } else {
            corner_m = _mm512_alignr_epi32(impossible, older_m, 1);
            corner_t = _mm512_alignr_epi32(impossible, older_t, 1);
            corner_s = _mm512_alignr_epi32(impossible, older_s, 1);
        }
        // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
        const __mmask16 same = _mm_cmpeq_epi8_mask(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs + f)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + slack + (n - t) + f)));
        const std::int64_t count = rows.last - f + 1;
        const auto live =
            count <= 0 ? __mmask16{0} : static_cast<__mmask16>(0xFFFFu >> (lanes - count));

        older_m = old_m;
        older_t = old_t;
        older_s = old_s;
        f_older = f_old;
        f_old = f;
        __m128i code;
        cells.best(corner_m, corner_t, corner_s, up_m, up_t, left_m, left_s, same, live, old_m,
                   old_t, old_s, code);
        // The band's cells only: the entries of the anti-diagonal's room are its own.
        if constexpr (WithFlags)
            _mm_mask_storeu_epi8(fill.flags_of(t) + f, live, code);
    }
    // The last anti-diagonal holds the end cell alone, in lane 0.
    return fill.finish(_mm_cvtsi128_si32(_mm512_castsi512_si128(old_m)),
                       _mm_cvtsi128_si32(_mm512_castsi512_si128(old_t)),
                       _mm_cvtsi128_si32(_mm512_castsi512_si128(old_s)));
}

NwAffineBandTable affine_sweep_narrow_avx512(NwAffineBandFill& fill) {
    return sweep_narrow<true>(fill);
}

std::int32_t affine_score_narrow_avx512(NwAffineBandFill& fill) {
    return sweep_narrow<false>(fill).score;
}

// The same sweep in 16-bit lanes, 32 cells per vector, laid out by diagonals: anti-diagonal t keeps
// row i at position i - floor(t / 2) (plus a constant), so cell (i, j) sits near -(j - i) / 2, a
// row of values holds the band's width, and each vector starts on a multiple of 32 positions.
// Then a cell's diagonal neighbour (row i - 1 of t - 2) sits at the cell's own position, and of
// its neighbours on t - 1 one does too: the upper one (row i - 1) when t is even, the left one
// (row i) when t is odd; the other sits one position after (left, t even) or before (up, t odd).
// Each load reads exactly what one store of an earlier anti-diagonal wrote.
//
// The values are kept relative to a base that moves when the best of the last two anti-diagonals
// drifts past kRebase16 either way. The values and flags are the 32-bit sweep's (less the base)
// as long as every possible value stays at or above `kGuard16`, which is checked on every store
// (and on every move of the base); the first value below it ends the sweep with nothing, and the
// caller sweeps in 32-bit lanes.
//
// Why that holds. Every step is at most `kStep16` in magnitude (`affine_fits_16_bit_steps`) and
// the gap steps are <= 0. Say every possible value read so far is exact and in [kGuard16, high],
// high = kRebase16 + 2 kStep16, and an impossible one is exactly kNone16. A candidate from a
// possible value is then exact (no saturation: it lies in [kGuard16 - kStep16, high + kStep16]),
// above kUsable16; a candidate from an impossible value saturates into
// [kNone16, kNone16 + kStep16], below kUsable16. So a state is possible exactly when its best
// candidate is at least kUsable16, as in the 32-bit sweep, its value is exact, and a flag's
// equality holds exactly where it holds in 32 bits. If the new value is below kGuard16 the sweep
// stops; else the induction goes on. The upper end: the best of anti-diagonals t and t - 1 is at
// most the best of t - 1 and t - 2 plus kStep16 (a Match gains at most kStep16 from t - 2, a gap
// state gains nothing from t - 1), and the base moves whenever it passes kRebase16.
// With `WithFlags` false, the score only: no flags are computed or stored (the fill keeps none).
template <bool WithFlags>
std::optional<NwAffineBandTable> sweep16(NwAffineBandFill& fill) {
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const NwAffineProblem& problem = fill.problem;
    const LinearBand band = fill.table.band;
    constexpr std::int64_t lanes = 32;
    constexpr std::int64_t slack = 128;
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(problem.query.begin(), problem.query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(problem.target.begin(), problem.target.end(), r.begin() + slack);
    // Row i of anti-diagonal t at position i - floor(t / 2) + shift: rows first - 1 .. last + 1
    // of every anti-diagonal lie between (hi + 1) / 2 + 2 before `shift` and (1 - lo) / 2 + 2 after
    // it; room for the vector before the first and after the last.
    const std::int64_t shift = (band.hi + 1) / 2 + 8 + 2 * lanes;
    const std::size_t span = static_cast<std::size_t>(shift + (1 - band.lo) / 2 + 8 + 3 * lanes);
    std::vector<std::int16_t> storage(9 * span, kNone16);
    const auto row = [&](std::int64_t t, std::int32_t state) {
        return storage.data()
               + (static_cast<std::size_t>(t % 3) * 3 + static_cast<std::size_t>(state)) * span;
    };
    row(0, kMatch)[shift] = 0;
    if constexpr (WithFlags)
        fill.flags_of(0)[0] = 0;
    std::int64_t base = 0;
    const auto& mm = problem.scoring.match_mismatch_values();
    // The steps fit 16 bits (`affine_fits_16_bit_steps`).
    const __m512i if_match = _mm512_set1_epi16(static_cast<std::int16_t>(mm.match_score));
    const __m512i if_mismatch =
        _mm512_set1_epi16(static_cast<std::int16_t>(problem.scoring.score('A', 'C')));
    const __m512i oe = _mm512_set1_epi16(static_cast<std::int16_t>(fill.oe));
    const __m512i e = _mm512_set1_epi16(static_cast<std::int16_t>(fill.e));
    const __m512i none = _mm512_set1_epi16(kNone16);
    const __m512i usable = _mm512_set1_epi16(kUsable16);
    const __m512i guard = _mm512_set1_epi16(kGuard16);
    const __m512i high = _mm512_set1_epi16(kRebase16);
    const __m512i low = _mm512_set1_epi16(static_cast<std::int16_t>(-kRebase16));
    // One back: lane 0 takes lane 31 of the vector before, lane x lane x - 1 of this one. One
    // ahead: lane x takes lane x + 1 of this one, lane 31 lane 0 of the vector after.
    alignas(64) std::array<std::int16_t, lanes> back{};
    alignas(64) std::array<std::int16_t, lanes> ahead{};
    for (std::int64_t x = 0; x < lanes; ++x) {
        back[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(x == 0 ? 31 : 31 + x);
        ahead[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(x + 1);
    }
    const __m512i one_back = _mm512_load_si512(back.data());
    const __m512i one_ahead = _mm512_load_si512(ahead.data());
    const __m256i b_mm = _mm256_set1_epi8(flag::match_from_match);
    const __m256i b_mt = _mm256_set1_epi8(flag::match_from_gap_in_t);
    const __m256i b_ms = _mm256_set1_epi8(flag::match_from_gap_in_s);
    const __m256i b_to = _mm256_set1_epi8(flag::gap_in_t_open);
    const __m256i b_tx = _mm256_set1_epi8(flag::gap_in_t_extend);
    const __m256i b_so = _mm256_set1_epi8(flag::gap_in_s_open);
    const __m256i b_sx = _mm256_set1_epi8(flag::gap_in_s_extend);
    __m512i best_before = none;  // lane by lane, the best value of anti-diagonal t - 1
    std::int64_t start_before = 0;
    std::int64_t end_before = 0;
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const detail::BandRows rows = band_rows(t, m, n, band);
        const std::int64_t half = t >> 1;
        const bool even = (t & 1) == 0;
        // Positions of rows first - 1 .. last + 1, in whole vectors.
        const std::int64_t p_start = (rows.first - 1 - half + shift) / lanes * lanes;
        const std::int64_t p_end =
            p_start + (rows.last + 1 - half + shift - p_start + lanes) / lanes * lanes;
        const std::int64_t k0 = WithFlags ? fill.first_offset(t) : 0;
        const std::int16_t* old_m = row(t - 1, kMatch);
        const std::int16_t* old_t = row(t - 1, kGapInT);
        const std::int16_t* old_s = row(t - 1, kGapInS);
        const std::int16_t* older_m = row(t + 1, kMatch);  // t - 2
        const std::int16_t* older_t = row(t + 1, kGapInT);
        const std::int16_t* older_s = row(t + 1, kGapInS);
        std::int16_t* cur_m = row(t, kMatch);
        std::int16_t* cur_t = row(t, kGapInT);
        std::int16_t* cur_s = row(t, kGapInS);
        std::uint8_t* flags = WithFlags ? fill.flags_of(t) : nullptr;
        __m512i best = none;
        __mmask32 below_guard = 0;
        for (std::int64_t p = p_start; p < p_end; p += lanes) {
            const std::int64_t i0 = p + half - shift;  // lane x: row i0 + x
            __m512i up_m;
            __m512i up_t;
            __m512i left_m;
            __m512i left_s;
            if (even) {
                up_m = _mm512_loadu_si512(old_m + p);
                up_t = _mm512_loadu_si512(old_t + p);
                left_m = _mm512_permutex2var_epi16(up_m, one_ahead,
                                                   _mm512_loadu_si512(old_m + p + lanes));
                left_s = _mm512_permutex2var_epi16(_mm512_loadu_si512(old_s + p), one_ahead,
                                                   _mm512_loadu_si512(old_s + p + lanes));
            } else {
                left_m = _mm512_loadu_si512(old_m + p);
                left_s = _mm512_loadu_si512(old_s + p);
                up_m = _mm512_permutex2var_epi16(_mm512_loadu_si512(old_m + p - lanes), one_back,
                                                 left_m);
                up_t = _mm512_permutex2var_epi16(_mm512_loadu_si512(old_t + p - lanes), one_back,
                                                 _mm512_loadu_si512(old_t + p));
            }
            const __m512i corner_m = _mm512_loadu_si512(older_m + p);
            const __m512i corner_t = _mm512_loadu_si512(older_t + p);
            const __m512i corner_s = _mm512_loadu_si512(older_s + p);
            // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
            const __mmask32 same = _mm256_cmpeq_epi8_mask(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.data() + slack - 1 + i0)),
                _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(r.data() + slack + (n - t) + i0)));
            const __m512i sub = _mm512_mask_blend_epi16(same, if_mismatch, if_match);
            const std::int64_t from = std::max<std::int64_t>(rows.first - i0, 0);
            const std::int64_t to = std::min<std::int64_t>(rows.last - i0, lanes - 1);
            const auto live =
                to < from
                    ? __mmask32{0}
                    : static_cast<__mmask32>((0xFFFFFFFFu << from) & (0xFFFFFFFFu >> (31 - to)));

            const __m512i dm = _mm512_adds_epi16(corner_m, sub);
            const __m512i dt = _mm512_adds_epi16(corner_t, sub);
            const __m512i ds = _mm512_adds_epi16(corner_s, sub);
            const __m512i vm = _mm512_max_epi16(dm, _mm512_max_epi16(dt, ds));
            const __mmask32 live_m = _mm512_mask_cmpge_epi16_mask(live, vm, usable);
            const __m512i to_ = _mm512_adds_epi16(up_m, oe);
            const __m512i tx = _mm512_adds_epi16(up_t, e);
            const __m512i vt = _mm512_max_epi16(to_, tx);
            const __mmask32 live_t = _mm512_mask_cmpge_epi16_mask(live, vt, usable);
            const __m512i so = _mm512_adds_epi16(left_m, oe);
            const __m512i sx = _mm512_adds_epi16(left_s, e);
            const __m512i vs = _mm512_max_epi16(so, sx);
            const __mmask32 live_s = _mm512_mask_cmpge_epi16_mask(live, vs, usable);
            below_guard |= _mm512_mask_cmplt_epi16_mask(live_m, vm, guard)
                           | _mm512_mask_cmplt_epi16_mask(live_t, vt, guard)
                           | _mm512_mask_cmplt_epi16_mask(live_s, vs, guard);
            const __m512i sm = _mm512_mask_mov_epi16(none, live_m, vm);
            const __m512i st = _mm512_mask_mov_epi16(none, live_t, vt);
            const __m512i ss = _mm512_mask_mov_epi16(none, live_s, vs);
            _mm512_storeu_si512(cur_m + p, sm);
            _mm512_storeu_si512(cur_t + p, st);
            _mm512_storeu_si512(cur_s + p, ss);
            best = _mm512_max_epi16(best, _mm512_max_epi16(sm, _mm512_max_epi16(st, ss)));

            if constexpr (WithFlags) {
                // The bits are distinct, so adding one sets it.
                __m256i code =
                    _mm256_maskz_mov_epi8(_mm512_mask_cmpeq_epi16_mask(live_m, vm, dm), b_mm);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_m, vm, dt),
                                            code, b_mt);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_m, vm, ds),
                                            code, b_ms);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_t, vt, to_),
                                            code, b_to);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_t, vt, tx),
                                            code, b_tx);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_s, vs, so),
                                            code, b_so);
                code = _mm256_mask_add_epi8(code, _mm512_mask_cmpeq_epi16_mask(live_s, vs, sx),
                                            code, b_sx);
                // The first vector may start up to 31 rows before the anti-diagonal's first offset
                // (those entries belong to the one before); the last may pass its room, which the
                // table keeps for it.
                const auto kept =
                    static_cast<__mmask32>(0xFFFFFFFFu << std::clamp<std::int64_t>(k0 - i0, 0, 31));
                _mm256_mask_storeu_epi8(flags + i0, i0 + lanes > k0 ? kept : __mmask32{0}, code);
            }
        }
        if (below_guard != 0)
            return std::nullopt;
        const __m512i recent = _mm512_max_epi16(best, best_before);
        if (_mm512_cmpgt_epi16_mask(recent, high) != 0
            || (_mm512_cmpge_epi16_mask(recent, usable) != 0
                && _mm512_cmpge_epi16_mask(recent, low) == 0)) {
            // Move the base to the best of the two anti-diagonals the next one reads; their
            // possible values stay at or above kGuard16, or the sweep stops.
            alignas(64) std::array<std::int16_t, lanes> values{};
            _mm512_store_si512(values.data(), recent);
            const std::int16_t mu = *std::max_element(values.begin(), values.end());
            for (const std::int64_t u : {t - 1, t}) {
                const std::int64_t from = u == t ? p_start : start_before;
                const std::int64_t to = u == t ? p_end : end_before;
                for (std::int32_t s = 0; s < 3; ++s) {
                    std::int16_t* slot = row(u, s);
                    for (std::int64_t x = from; x < to; ++x) {
                        if (slot[x] == kNone16)
                            continue;
                        const std::int32_t v = slot[x] - mu;
                        if (v < kGuard16)
                            return std::nullopt;
                        slot[x] = static_cast<std::int16_t>(v);
                    }
                }
            }
            base += mu;
            best = _mm512_mask_sub_epi16(best, _mm512_cmpneq_epi16_mask(best, none), best,
                                         _mm512_set1_epi16(mu));
        }
        best_before = best;
        start_before = p_start;
        end_before = p_end;
    }
    const std::int64_t t_end = m + n;
    const std::int64_t at = m - (t_end >> 1) + shift;
    const auto value = [&](std::int32_t state) {
        const std::int16_t v = row(t_end, state)[at];
        return v == kNone16 ? kImpossible : static_cast<std::int32_t>(v + base);
    };
    return fill.finish(value(kMatch), value(kGapInT), value(kGapInS));
}

std::optional<NwAffineBandTable> affine_sweep16_avx512(NwAffineBandFill& fill) {
    return sweep16<true>(fill);
}

std::optional<std::int32_t> affine_score16_avx512(NwAffineBandFill& fill) {
    auto table = sweep16<false>(fill);
    return table ? std::optional<std::int32_t>(table->score) : std::nullopt;
}

}  // namespace rux_dp::detail::nw_band

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
