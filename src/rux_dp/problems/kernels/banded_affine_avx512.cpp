// The banded global affine kernels on AVX-512BW: the row sweep (32-bit lanes) and the 16-bit
// anti-diagonal pass, described in banded_affine.cpp.

#include "rux_dp/problems/kernels/banded_affine_kernels.hpp"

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

namespace rux_dp::detail::banded {

namespace {

inline __m512i clamp_impossible16(__m512i v) {
    return _mm512_mask_mov_epi32(v,
                                 _mm512_cmplt_epi32_mask(v, _mm512_set1_epi32(affine_usable_min)),
                                 _mm512_set1_epi32(neg_inf));
}

inline __mmask16 live_lanes(std::size_t remaining) {
    return remaining >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << remaining) - 1u);
}

// The same row with 16 lanes, in one sweep. GapInS(d) = max(Match(d - 1) + oe, GapInS(d - 1) + e)
// is a max-plus prefix scan: four shift-and-max steps inside a vector, then the carry from the
// vector before. Only the last vector of a row stores under a mask, so the pads after it keep
// their values.
template <bool with_codes, bool from_target>
void banded_row_avx512(const RowArgs& a) {
    const __m512i oe = _mm512_set1_epi32(a.oe);
    const __m512i e = _mm512_set1_epi32(a.e);
    const __m512i e2 = _mm512_add_epi32(e, e);
    const __m512i e4 = _mm512_add_epi32(e2, e2);
    const __m512i e8 = _mm512_add_epi32(e4, e4);
    const __m512i e16 = _mm512_add_epi32(e8, e8);
    const __m512i neg = _mm512_set1_epi32(neg_inf);
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i ramp = _mm512_mullo_epi32(_mm512_add_epi32(lane, _mm512_set1_epi32(1)), e);
    const __m512i last = _mm512_set1_epi32(15);
    const __m512i code_t = _mm512_set1_epi32(from_gap_in_t);
    const __m512i code_s = _mm512_set1_epi32(from_gap_in_s);
    const __m512i code_t_extends = _mm512_set1_epi32(t_extends);
    const __m512i code_s_extends = _mm512_set1_epi32(s_extends);
    const __m128i symbol = _mm_set1_epi8(a.symbol);
    const __m512i if_match = _mm512_set1_epi32(a.match_score);
    const __m512i if_mismatch = _mm512_set1_epi32(a.mismatch_score);

    const std::size_t count = a.d1 - a.d0 + 1;
    __m512i carry = neg;  // GapInS before the vector, every lane
    __m512i match_before = _mm512_set1_epi32(a.cm[a.d0 - 1]);  // Match before the vector, lane 15
    for (std::size_t k = 0; k < count; k += 16) {
        const std::size_t d = a.d0 + k;
        const bool full = count - k >= 16;
        const __mmask16 live = live_lanes(count - k);
        const __m512i pm = _mm512_maskz_loadu_epi32(live, a.pm + d);
        const __m512i pt = _mm512_maskz_loadu_epi32(live, a.pt + d);
        const __m512i ps = _mm512_maskz_loadu_epi32(live, a.ps + d);
        const __m512i best = _mm512_max_epi32(pm, _mm512_max_epi32(pt, ps));
        __m512i code = _mm512_setzero_si512();
        if constexpr (with_codes) {
            code = _mm512_mask_mov_epi32(code_s, _mm512_cmpeq_epi32_mask(pt, best), code_t);
            code = _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(pm, best), code);
        }
        __m512i subst;
        if constexpr (from_target) {
            // Lane l of the first vector of a row that starts at column 0 takes the symbol
            // before its own; that lane has no diagonal and any score leaves it impossible.
            const __m128i symbols =
                a.col0 + static_cast<std::int64_t>(k) >= 0
                    ? _mm_maskz_loadu_epi8(live, a.target + a.col0 + static_cast<std::int64_t>(k))
                    : _mm_bslli_si128(_mm_maskz_loadu_epi8(live >> 1, a.target), 1);
            subst = _mm512_mask_blend_epi32(_mm_cmpeq_epi8_mask(symbols, symbol), if_mismatch,
                                            if_match);
        } else {
            subst = _mm512_maskz_loadu_epi32(live, a.s + d);
        }
        const __m512i match = clamp_impossible16(_mm512_add_epi32(best, subst));

        const __m512i t_open = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, a.pm + d + 1), oe);
        const __m512i t_extend = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, a.pt + d + 1), e);
        if constexpr (with_codes)
            code = _mm512_mask_or_epi32(code, _mm512_cmplt_epi32_mask(t_open, t_extend), code,
                                        code_t_extends);
        const __m512i gap_t = clamp_impossible16(_mm512_max_epi32(t_open, t_extend));

        const __m512i s_open = _mm512_add_epi32(_mm512_alignr_epi32(match, match_before, 15), oe);
        __m512i x = s_open;
        x = _mm512_max_epi32(x, _mm512_add_epi32(_mm512_alignr_epi32(x, neg, 15), e));
        x = _mm512_max_epi32(x, _mm512_add_epi32(_mm512_alignr_epi32(x, neg, 14), e2));
        x = _mm512_max_epi32(x, _mm512_add_epi32(_mm512_alignr_epi32(x, neg, 12), e4));
        x = _mm512_max_epi32(x, _mm512_add_epi32(_mm512_alignr_epi32(x, neg, 8), e8));
        const __m512i scan_last = _mm512_permutexvar_epi32(last, x);
        x = _mm512_max_epi32(x, _mm512_add_epi32(carry, ramp));
        // Not clamped (the clamp sat on the chain from vector to vector): the carry is at least
        // the lowest Match plus oe, far above where a sum could wrap, and an impossible carry
        // stays under every possible value it meets, so no possible value or code changes.
        carry = _mm512_max_epi32(scan_last, _mm512_add_epi32(carry, e16));
        // Extending won where opening does not reach the value.
        if constexpr (with_codes)
            code = _mm512_mask_or_epi32(code, _mm512_cmpneq_epi32_mask(s_open, x), code,
                                        code_s_extends);
        const __m512i gap_s = clamp_impossible16(x);
        match_before = match;

        if (full) {
            _mm512_storeu_si512(a.cm + d, match);
            _mm512_storeu_si512(a.ct + d, gap_t);
            _mm512_storeu_si512(a.cs + d, gap_s);
            if constexpr (with_codes)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(a.from + d),
                                 _mm512_cvtepi32_epi8(code));
        } else {
            _mm512_mask_storeu_epi32(a.cm + d, live, match);
            _mm512_mask_storeu_epi32(a.ct + d, live, gap_t);
            _mm512_mask_storeu_epi32(a.cs + d, live, gap_s);
            if constexpr (with_codes)
                _mm_mask_storeu_epi8(a.from + d, live, _mm512_cvtepi32_epi8(code));
        }
    }
}

// What the sweep of one anti-diagonal reads and writes: the vectors of 32 offsets from k0 to
// k_end (multiples of 32) holding its cells lo to hi.
struct DiagonalSweep {
    const std::int16_t* dm;  // t - 2, diagonal neighbours
    const std::int16_t* dt;
    const std::int16_t* ds;
    const std::int16_t* om;  // t - 1, up and left neighbours
    const std::int16_t* ot;
    const std::int16_t* os;
    std::int16_t* cm;  // t
    std::int16_t* ct;
    std::int16_t* cs;
    const char* qs;          // query symbol of offset k at qs[k]
    const char* ts;          // target symbol of offset k at ts[k]
    std::uint8_t* code_row;  // code of offset k at code_row[k]
    std::int64_t lo, hi, k0, k_end;
};

struct DiagonalConstants {
    __m512i oe, e, none, usable, if_match, if_mismatch, down, up;
    __m256i code_t, code_s, code_t_extends, code_s_extends;
};

// One anti-diagonal; returns its best Match per lane. Every vector is stored whole, its lanes
// outside lo..hi impossible, so the stores of t - 1 and t - 2 are read back at the same offsets
// and sizes (a load that straddles two recent stores waits for them to reach the cache). The
// neighbour one lane off comes from registers: with parity 0 the left one is lane l - 1 (the
// vector before supplying lane 0), with parity 1 the up one is lane l + 1 (the vector after
// supplying lane 31).
template <bool with_codes, bool odd>
[[gnu::always_inline]] inline __m512i sweep_diagonal16(const DiagonalConstants& c,
                                                       const DiagonalSweep& a) {
    __m512i best_match = c.none;
    __m512i before_m = c.none;
    __m512i before_s = c.none;
    if (!odd && a.k0 > 0) {
        before_m = _mm512_loadu_si512(a.om + a.k0 - 32);
        before_s = _mm512_loadu_si512(a.os + a.k0 - 32);
    }
    for (std::int64_t k = a.k0; k < a.k_end; k += 32) {
        const std::uint32_t from_lo = k >= a.lo ? ~0u : ~0u << (a.lo - k);
        const std::uint32_t to_hi = a.hi - k >= 31 ? ~0u : (2u << (a.hi - k)) - 1u;
        const __mmask32 live = from_lo & to_hi;
        const __m512i diag_m = _mm512_loadu_si512(a.dm + k);
        const __m512i diag_t = _mm512_loadu_si512(a.dt + k);
        const __m512i diag_s = _mm512_loadu_si512(a.ds + k);
        const __m512i best = _mm512_max_epi16(diag_m, _mm512_max_epi16(diag_t, diag_s));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.qs + k));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.ts + k));
        const __m512i subst =
            _mm512_mask_blend_epi16(_mm256_cmpeq_epi8_mask(q, r), c.if_mismatch, c.if_match);
        __m512i match = _mm512_adds_epi16(best, subst);
        match = _mm512_mask_mov_epi16(match, _mm512_cmplt_epi16_mask(match, c.usable), c.none);

        const __m512i old_m = _mm512_loadu_si512(a.om + k);
        __m512i up_m, up_t, left_m, left_s;
        if constexpr (odd) {
            up_m = _mm512_permutex2var_epi16(old_m, c.up, _mm512_loadu_si512(a.om + k + 32));
            up_t = _mm512_permutex2var_epi16(_mm512_loadu_si512(a.ot + k), c.up,
                                             _mm512_loadu_si512(a.ot + k + 32));
            left_m = old_m;
            left_s = _mm512_loadu_si512(a.os + k);
        } else {
            const __m512i old_s = _mm512_loadu_si512(a.os + k);
            up_m = old_m;
            up_t = _mm512_loadu_si512(a.ot + k);
            left_m = _mm512_permutex2var_epi16(old_m, c.down, before_m);
            left_s = _mm512_permutex2var_epi16(old_s, c.down, before_s);
            before_m = old_m;
            before_s = old_s;
        }
        const __m512i t_open = _mm512_adds_epi16(up_m, c.oe);
        const __m512i t_extend = _mm512_adds_epi16(up_t, c.e);
        const __m512i s_open = _mm512_adds_epi16(left_m, c.oe);
        const __m512i s_extend = _mm512_adds_epi16(left_s, c.e);
        match = _mm512_mask_mov_epi16(c.none, live, match);
        best_match = _mm512_max_epi16(best_match, match);
        _mm512_storeu_si512(a.cm + k, match);
        _mm512_storeu_si512(a.ct + k, _mm512_mask_max_epi16(c.none, live, t_open, t_extend));
        _mm512_storeu_si512(a.cs + k, _mm512_mask_max_epi16(c.none, live, s_open, s_extend));
        if constexpr (with_codes) {
            __m256i code = _mm256_maskz_mov_epi8(
                _mm512_cmpneq_epi16_mask(diag_m, best),
                _mm256_mask_blend_epi8(_mm512_cmpeq_epi16_mask(diag_t, best), c.code_s, c.code_t));
            code = _mm256_or_si256(
                code,
                _mm256_maskz_mov_epi8(_mm512_cmplt_epi16_mask(t_open, t_extend), c.code_t_extends));
            code = _mm256_or_si256(
                code,
                _mm256_maskz_mov_epi8(_mm512_cmplt_epi16_mask(s_open, s_extend), c.code_s_extends));
            _mm256_mask_storeu_epi8(a.code_row + k, live, code);
        }
    }
    // The offsets next to the cells that the vectors above did not cover.
    if (a.lo == a.k0 && a.k0 > 0) {
        _mm512_storeu_si512(a.cm + a.k0 - 32, c.none);
        _mm512_storeu_si512(a.ct + a.k0 - 32, c.none);
        _mm512_storeu_si512(a.cs + a.k0 - 32, c.none);
    }
    if (a.hi + 1 == a.k_end) {
        _mm512_storeu_si512(a.cm + a.k_end, c.none);
        _mm512_storeu_si512(a.ct + a.k_end, c.none);
        _mm512_storeu_si512(a.cs + a.k_end, c.none);
    }
    return best_match;
}

// Anti-diagonals first to last after the two in s.older and s.old, restricted to the cells with
// i <= rows and j <= cols (every cell such a cell depends on obeys the same bounds). The codes
// of anti-diagonal t go to codes + (t - first) code_width, by offset from the first cell of
// the whole anti-diagonal, unless codes is null. On return s.older and s.old hold the last two.
template <bool with_codes>
void diagonals16_avx512(Diagonals16& p, DiagonalSlots& s, std::int64_t first, std::int64_t last,
                        std::int64_t rows, std::int64_t cols, std::uint8_t* codes) {
    const __m512i iota = _mm512_loadu_si512(lane_index16.data());
    const DiagonalConstants c{
        .oe = _mm512_set1_epi16(p.oe),
        .e = _mm512_set1_epi16(p.e),
        .none = _mm512_set1_epi16(none16),
        .usable = _mm512_set1_epi16(usable16),
        .if_match = _mm512_set1_epi16(p.match_score),
        .if_mismatch = _mm512_set1_epi16(p.mismatch_score),
        // Lane l from lane l - 1, lane 0 from the last lane of the second operand.
        .down =
            _mm512_and_si512(_mm512_sub_epi16(iota, _mm512_set1_epi16(1)), _mm512_set1_epi16(63)),
        // Lane l from lane l + 1, lane 31 from the first lane of the second operand.
        .up = _mm512_add_epi16(iota, _mm512_set1_epi16(1)),
        .code_t = _mm256_set1_epi8(from_gap_in_t),
        .code_s = _mm256_set1_epi8(from_gap_in_s),
        .code_t_extends = _mm256_set1_epi8(t_extends),
        .code_s_extends = _mm256_set1_epi8(s_extends),
    };
    const __m512i high = _mm512_set1_epi16(rebase16);
    const __m512i low = _mm512_set1_epi16(-rebase16);
    const std::int64_t band = p.band;
    const auto len = static_cast<std::int64_t>(p.len);

    for (std::int64_t t = first; t <= last; ++t) {
        const DiagonalRange cells = diagonal_range(t, band, rows, cols);
        std::int16_t* const next = s.next;
        __m512i best_match = c.none;
        if (cells.lo > cells.hi) {
            // Only a band of 0 has empty anti-diagonals (every other one); the offsets its
            // neighbours read are outside the band.
            for (std::int64_t state = 0; state < 3; ++state)
                _mm512_storeu_si512(next + state * len + diagonal_front, c.none);
        } else {
            const std::int64_t parity = (t + band) & 1;
            std::uint8_t* code_row = nullptr;
            if constexpr (with_codes)
                code_row = codes + (t - first) * static_cast<std::int64_t>(p.code_width)
                           - diagonal_range(t, band, p.m, p.n).lo;
            // Offset k is the cell (i, j) = ((t + band - parity) / 2 - k,
            // (t + parity - band) / 2 + k), scored on query[i - 1] = query_rev[m - i] and
            // target[j - 1].
            const DiagonalSweep a{
                .dm = s.older + diagonal_front,
                .dt = s.older + len + diagonal_front,
                .ds = s.older + 2 * len + diagonal_front,
                .om = s.old + diagonal_front,
                .ot = s.old + len + diagonal_front,
                .os = s.old + 2 * len + diagonal_front,
                .cm = next + diagonal_front,
                .ct = next + len + diagonal_front,
                .cs = next + 2 * len + diagonal_front,
                .qs = p.query_rev + (p.m - (t + band - parity) / 2),
                .ts = p.target + ((t + parity - band) / 2 - 1),
                .code_row = code_row,
                .lo = cells.lo,
                .hi = cells.hi,
                .k0 = cells.lo & ~std::int64_t{31},
                .k_end = (cells.hi & ~std::int64_t{31}) + 32,
            };
            best_match = parity != 0 ? sweep_diagonal16<with_codes, true>(c, a)
                                     : sweep_diagonal16<with_codes, false>(c, a);
        }
        s.next = s.older;
        s.older = s.old;
        s.old = next;
        const bool above = _mm512_cmpgt_epi16_mask(best_match, high) != 0;
        const bool below = _mm512_cmpge_epi16_mask(best_match, low) == 0
                           && _mm512_cmpge_epi16_mask(best_match, c.usable) != 0;
        if (above || below) {
            alignas(64) std::array<std::int16_t, 32> lanes{};
            _mm512_store_si512(lanes.data(), best_match);
            rebase_diagonals16(p, s, *std::max_element(lanes.begin(), lanes.end()));
        }
    }
}

}  // namespace

const BandedAvx512Kernels avx512_kernels{
    .row = {{{&banded_row_avx512<false, false>, &banded_row_avx512<false, true>},
             {&banded_row_avx512<true, false>, &banded_row_avx512<true, true>}}},
    .diagonals16 = {&diagonals16_avx512<false>, &diagonals16_avx512<true>},
};

}  // namespace rux_dp::detail::banded

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
