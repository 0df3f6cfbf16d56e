// The global affine certified band on AVX-512BW: the anti-diagonal sweep of the three states in
// 32-bit lanes, run by nw_affine_banded.cpp.

#include "rux_dp/problems/kernels/nw_band_kernels.hpp"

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

}  // namespace rux_dp::detail::nw_band

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
