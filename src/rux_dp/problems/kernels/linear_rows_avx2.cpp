// The linear-gap row kernels on AVX2 (the technique is described in linear_rows_detail.cpp).

#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's intrinsics headers start some forms from an undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace rux_dp::detail::linear {

namespace {

// --- AVX2. Shifts move lanes up across the two 128-bit halves and fill the low lanes from a
// sentinel vector. The 16-bit sentinel is the lowest value and is moved with saturating adds; the
// 32-bit one is -2^30. Either stays below every real value: the bounds of linear_lanes_for leave
// more room than the few gaps a shift adds.

template <int kBytes>
inline __m256i shift_up(__m256i x, __m256i sentinel) {
    const __m256i low = _mm256_permute2x128_si256(x, sentinel, 0x02);  // [sentinel.lo, x.lo]
    if constexpr (kBytes == 16)
        return low;
    else
        return _mm256_alignr_epi8(x, low, 16 - kBytes);
}

inline std::int32_t hmax_epi32_avx2(__m256i v) {
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

template <bool kLocal>
void row16_avx2(const std::int16_t* up, std::int16_t* cur, const std::int16_t* s, std::size_t n,
                std::int16_t gap, std::int16_t* best) {
    constexpr std::size_t kLanes = 16;
    cur[0] = kLocal ? std::int16_t{0} : static_cast<std::int16_t>(up[0] + gap);
    const __m256i iota = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIota16.data()));
    const __m256i g = _mm256_set1_epi16(gap);
    const __m256i ramp = _mm256_mullo_epi16(_mm256_add_epi16(iota, _mm256_set1_epi16(1)), g);
    const __m256i g_lanes = _mm256_set1_epi16(static_cast<std::int16_t>(gap * 16));
    const __m256i g2 = _mm256_set1_epi16(static_cast<std::int16_t>(gap * 2));
    const __m256i g4 = _mm256_set1_epi16(static_cast<std::int16_t>(gap * 4));
    const __m256i g8 = _mm256_set1_epi16(static_cast<std::int16_t>(gap * 8));
    const __m256i sentinel = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::min());
    // Bytes 14 and 15 of each 128-bit half: the highest 16-bit lane once both halves hold the
    // upper one.
    const __m256i last_word = _mm256_set1_epi16(0x0F0E);
    const __m256i zero = _mm256_setzero_si256();
    __m256i top = zero;
    __m256i carry = _mm256_set1_epi16(cur[0]);
    // The last vector runs whole over the padding after column n; only the lanes of real columns
    // reach the stores that are kept and the best cell.
    for (std::size_t j = 1; j <= n; j += kLanes) {
        const __m256i diagonal =
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + j - 1)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j - 1)));
        const __m256i vertical =
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + j)), g);
        __m256i x = _mm256_max_epi16(diagonal, vertical);
        if constexpr (kLocal)
            x = _mm256_max_epi16(x, zero);
        x = _mm256_max_epi16(x, _mm256_adds_epi16(shift_up<2>(x, sentinel), g));
        x = _mm256_max_epi16(x, _mm256_adds_epi16(shift_up<4>(x, sentinel), g2));
        x = _mm256_max_epi16(x, _mm256_adds_epi16(shift_up<8>(x, sentinel), g4));
        x = _mm256_max_epi16(x, _mm256_adds_epi16(shift_up<16>(x, sentinel), g8));
        const __m256i scan_last = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xFF), last_word);
        x = _mm256_max_epi16(x, _mm256_add_epi16(carry, ramp));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + j), x);
        carry = _mm256_max_epi16(scan_last, _mm256_add_epi16(carry, g_lanes));
        if constexpr (kLocal) {
            if (j + kLanes > n + 1)
                x = _mm256_and_si256(
                    x, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<std::int16_t>(n + 1 - j)),
                                          iota));
            top = _mm256_max_epi16(top, x);
        }
    }
    if constexpr (kLocal) {
        const __m256i hi = _mm256_srai_epi32(top, 16);
        const __m256i lo = _mm256_srai_epi32(_mm256_slli_epi32(top, 16), 16);
        *best =
            std::max(*best, static_cast<std::int16_t>(hmax_epi32_avx2(_mm256_max_epi32(hi, lo))));
    }
}

template <bool kLocal>
void row32_avx2(const std::int32_t* up, std::int32_t* cur, const std::int32_t* s, std::size_t n,
                std::int32_t gap, std::int32_t* best) {
    constexpr std::size_t kLanes = 8;
    cur[0] = kLocal ? 0 : up[0] + gap;
    const __m256i iota = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIota32.data()));
    const __m256i g = _mm256_set1_epi32(gap);
    const __m256i ramp = _mm256_mullo_epi32(_mm256_add_epi32(iota, _mm256_set1_epi32(1)), g);
    const __m256i g_lanes = _mm256_set1_epi32(gap * 8);
    const __m256i g2 = _mm256_set1_epi32(gap * 2);
    const __m256i g4 = _mm256_set1_epi32(gap * 4);
    const __m256i sentinel = _mm256_set1_epi32(-(std::int32_t{1} << 30));
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i zero = _mm256_setzero_si256();
    __m256i top = zero;
    __m256i carry = _mm256_set1_epi32(cur[0]);
    // The last vector runs whole over the padding after column n; only the lanes of real columns
    // reach the stores that are kept and the best cell.
    for (std::size_t j = 1; j <= n; j += kLanes) {
        const __m256i diagonal =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + j - 1)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j - 1)));
        const __m256i vertical =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + j)), g);
        __m256i x = _mm256_max_epi32(diagonal, vertical);
        if constexpr (kLocal)
            x = _mm256_max_epi32(x, zero);
        x = _mm256_max_epi32(x, _mm256_add_epi32(shift_up<4>(x, sentinel), g));
        x = _mm256_max_epi32(x, _mm256_add_epi32(shift_up<8>(x, sentinel), g2));
        x = _mm256_max_epi32(x, _mm256_add_epi32(shift_up<16>(x, sentinel), g4));
        const __m256i scan_last = _mm256_permutevar8x32_epi32(x, last);
        x = _mm256_max_epi32(x, _mm256_add_epi32(carry, ramp));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + j), x);
        carry = _mm256_max_epi32(scan_last, _mm256_add_epi32(carry, g_lanes));
        if constexpr (kLocal) {
            if (j + kLanes > n + 1)
                x = _mm256_and_si256(
                    x, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(n + 1 - j)),
                                          iota));
            top = _mm256_max_epi32(top, x);
        }
    }
    if constexpr (kLocal)
        *best = std::max(*best, hmax_epi32_avx2(top));
}

// The lowest and highest value of a non-empty row. Only asked for when the machine has AVX2 (a
// vector kernel may run), which has the 32-bit min and max that the baseline lacks.
std::pair<std::int32_t, std::int32_t> row_range(std::span<const std::int32_t> row) {
    std::int32_t lo = row[0];
    std::int32_t hi = row[0];
    for (const std::int32_t v : row) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

}  // namespace

const LinearAvx2Kernels avx2_kernels{
    .rows = {.row16 = {&row16_avx2<false>, &row16_avx2<true>},
             .row32 = {&row32_avx2<false>, &row32_avx2<true>}},
    .row_range = &row_range,
};

}  // namespace rux_dp::detail::linear

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
