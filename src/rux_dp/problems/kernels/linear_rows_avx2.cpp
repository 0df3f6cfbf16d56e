// The linear-gap row kernels on AVX2: the lane types of the set, and the rows written once over
// them (linear_rows.ipp).

#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#include <bit>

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

// x moved up by kBytes across the two 128-bit halves, the low bytes from `fill`.
template <int kBytes>
inline __m256i shift_up(__m256i x, __m256i fill) {
    const __m256i low = _mm256_permute2x128_si256(x, fill, 0x02);  // [fill.lo, x.lo]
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

// The operations both lane widths share. The last vector of a row runs whole over the padding;
// Live is the number of its lanes that are columns, which only the best cell needs.
struct Avx2Lanes {
    using Reg = __m256i;
    using Live = int;
    static constexpr bool two_per_step = false;
    static Live every() { return 0; }
    static Live live(std::size_t count) { return static_cast<Live>(count); }
    static Reg zero() { return _mm256_setzero_si256(); }
    template <class Lane>
    static Reg load_live(Live, const Lane* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    template <class Lane>
    static void store(Lane* p, Reg x) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
    }
    template <class Lane>
    static void store_live(Live, Lane* p, Reg x) {
        store(p, x);
    }
};

// 16 lanes of 16 bits. The sentinel shifted into the low lanes is the lowest value, moved with
// saturating adds.
struct V16 : Avx2Lanes {
    using Lane = std::int16_t;
    static constexpr std::size_t lanes = 16;
    static Reg set1(std::int32_t v) { return _mm256_set1_epi16(static_cast<Lane>(v)); }
    static Reg iota() { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(kIota16.data())); }
    static Reg add(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm256_mullo_epi16(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
    template <std::size_t D>
    static Reg scan_step(Reg x, Reg g) {
        const Reg sentinel = set1(std::numeric_limits<Lane>::min());
        return max(x, _mm256_adds_epi16(shift_up<2 * D>(x, sentinel), g));
    }
    static Reg last(Reg x) {
        // Bytes 14 and 15 of each 128-bit half, once both halves hold the upper one.
        return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xFF), _mm256_set1_epi16(0x0F0E));
    }
    static Reg max_live(Reg top, Live live, Reg x) {
        return max(top, _mm256_and_si256(x, _mm256_cmpgt_epi16(set1(live), iota())));
    }
    // The 16-bit maximum through the two halves of each 32-bit lane, sign-extended.
    static std::int32_t highest(Reg x) {
        const __m256i high = _mm256_srai_epi32(x, 16);
        const __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
        return hmax_epi32_avx2(_mm256_max_epi32(high, low));
    }
};

// 8 lanes of 32 bits. The sentinel is -2^30: it stays below every real value, since the bounds of
// linear_lanes_for leave more room than the few gaps a scan adds.
struct V32 : Avx2Lanes {
    using Lane = std::int32_t;
    static constexpr std::size_t lanes = 8;
    static Reg set1(std::int32_t v) { return _mm256_set1_epi32(v); }
    static Reg iota() { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(kIota32.data())); }
    static Reg add(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm256_mullo_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_epi32(a, b); }
    template <std::size_t D>
    static Reg scan_step(Reg x, Reg g) {
        const Reg sentinel = set1(-(std::int32_t{1} << 30));
        return max(x, add(shift_up<4 * D>(x, sentinel), g));
    }
    static Reg last(Reg x) { return _mm256_permutevar8x32_epi32(x, set1(7)); }
    static Reg max_live(Reg top, Live live, Reg x) {
        return max(top, _mm256_and_si256(x, _mm256_cmpgt_epi32(set1(live), iota())));
    }
    static std::int32_t highest(Reg x) { return hmax_epi32_avx2(x); }
};

#include "rux_dp/problems/kernels/linear_rows.ipp"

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
    .rows = {.row16 = {&row<V16, false>, &row<V16, true>},
             .row32 = {&row<V32, false>, &row<V32, true>}},
    .row_range = &row_range,
};

}  // namespace rux_dp::detail::linear

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
