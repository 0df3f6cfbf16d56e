// Anti-diagonal passes of the linear-gap recurrence on AVX-512BW: the lane types of the set, and
// the passes written once over them (linear_diagonal.ipp).

#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's intrinsics headers start some forms from an undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::linear {

namespace {

// The operations of one lane width.
struct Diagonal16 {
    using Lane = std::int16_t;
    using Reg = __m512i;
    using Mask = __mmask32;
    static constexpr std::size_t lanes = 32;
    // The aligned load needs p on a 64-byte boundary, as does store below; a row of 32 lanes spans
    // exactly one 64-byte vector.
    [[gnu::always_inline]] static Reg load(const Lane* p) { return _mm512_load_si512(p); }
    [[gnu::always_inline]] static void store(Lane* p, Reg x) { _mm512_store_si512(p, x); }
    // The value is cut to its low 16 bits, so callers must pass values that fit an int16_t.
    [[gnu::always_inline]] static __m512i set1(std::int32_t v) {
        return _mm512_set1_epi16(static_cast<std::int16_t>(v));
    }
    [[gnu::always_inline]] static __m512i add(__m512i a, __m512i b) {
        return _mm512_add_epi16(a, b);
    }
    [[gnu::always_inline]] static __m512i max(__m512i a, __m512i b) {
        return _mm512_max_epi16(a, b);
    }
    // Lane l from lane l - 1 of x, lane 0 from the last lane of before.
    [[gnu::always_inline]] static __m512i shifted(__m512i x, __m512i before, __m512i index) {
        // Bit 5 of each index chooses the table (clear: x, set: before) and bits 0 to 4 choose the
        // lane, so shift_index's lane 0 index of 63 picks lane 31 of before.
        return _mm512_permutex2var_epi16(x, index, before);
    }
    [[gnu::always_inline]] static __m512i shift_index() {
        // Each lane l gets (l - 1) & 63. Lane 5 gets 4, taken from lane 4 of x. Lane 0 gets -1 &
        // 63 = 63, taken from the last lane of before.
        return _mm512_and_si512(
            _mm512_sub_epi16(_mm512_loadu_si512(kIota16.data()), _mm512_set1_epi16(1)),
            _mm512_set1_epi16(63));
    }
    // Compares 32 bytes of a with 32 of b unaligned, one mask bit per lane, so both pointers need
    // 32 readable bytes.
    [[gnu::always_inline]] static Mask same(const char* a, const char* b) {
        return _mm256_cmpeq_epi8_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    }
    [[gnu::always_inline]] static __m512i blend(Mask k, __m512i if_clear, __m512i if_set) {
        return _mm512_mask_blend_epi16(k, if_clear, if_set);
    }
    // Lanes with a set bit of k take v; the others keep x.
    [[gnu::always_inline]] static __m512i put(__m512i x, Mask k, __m512i v) {
        return _mm512_mask_mov_epi16(x, k, v);
    }
    // Lanes outside k keep x unchanged rather than taking the maximum.
    [[gnu::always_inline]] static __m512i max_where(__m512i x, Mask k, __m512i v) {
        return _mm512_mask_max_epi16(x, k, x, v);
    }
    [[gnu::always_inline]] static std::int32_t highest(__m512i x) {
        // The arithmetic shift right sign-extends the upper 16-bit lane of each 32-bit pair.
        const __m512i high = _mm512_srai_epi32(x, 16);
        // The shift left then right sign-extends the lower one; for the pair 0xFFFE0003 the two
        // are -2 and 3, and the maximum taken next is 3.
        const __m512i low = _mm512_srai_epi32(_mm512_slli_epi32(x, 16), 16);
        return _mm512_reduce_max_epi32(_mm512_max_epi32(high, low));
    }
};

// The same operations for 16 lanes of 32 bits, where a mask bit covers one 32-bit lane.
struct Diagonal32 {
    using Lane = std::int32_t;
    using Reg = __m512i;
    using Mask = __mmask16;
    static constexpr std::size_t lanes = 16;
    [[gnu::always_inline]] static Reg load(const Lane* p) { return _mm512_load_si512(p); }
    [[gnu::always_inline]] static void store(Lane* p, Reg x) { _mm512_store_si512(p, x); }
    [[gnu::always_inline]] static __m512i set1(std::int32_t v) { return _mm512_set1_epi32(v); }
    [[gnu::always_inline]] static __m512i add(__m512i a, __m512i b) {
        return _mm512_add_epi32(a, b);
    }
    [[gnu::always_inline]] static __m512i max(__m512i a, __m512i b) {
        // With every mask bit set this is the plain 32-bit maximum.
        return _mm512_maskz_max_epi32(0xFFFF, a, b);
    }
    [[gnu::always_inline]] static __m512i shifted(__m512i x, __m512i before, __m512i) {
        // alignr over the pair (x high, before low) moved 15 lanes gives lane 0 from lane 15 of
        // before and lane l from lane l - 1 of x, so the index argument is not needed.
        return _mm512_maskz_alignr_epi32(0xFFFF, x, before, 15);
    }
    // Zero only fills the shared signature; shifted ignores it.
    [[gnu::always_inline]] static __m512i shift_index() { return _mm512_setzero_si512(); }
    // Compares 16 bytes, one per 32-bit lane.
    [[gnu::always_inline]] static Mask same(const char* a, const char* b) {
        return _mm_cmpeq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    }
    [[gnu::always_inline]] static __m512i blend(Mask k, __m512i if_clear, __m512i if_set) {
        return _mm512_mask_blend_epi32(k, if_clear, if_set);
    }
    [[gnu::always_inline]] static __m512i put(__m512i x, Mask k, __m512i v) {
        return _mm512_mask_mov_epi32(x, k, v);
    }
    [[gnu::always_inline]] static __m512i max_where(__m512i x, Mask k, __m512i v) {
        return _mm512_mask_max_epi32(x, k, x, v);
    }
    [[gnu::always_inline]] static std::int32_t highest(__m512i x) {
        return _mm512_reduce_max_epi32(x);
    }
};

#include "rux_dp/problems/kernels/linear_diagonal.ipp"

}  // namespace

// Index 0 of each pair is the global pass and index 1 the local one (kLocal true).
const LinearDiagonalKernels avx512_diagonal_kernels{
    .lanes16 = {&diagonal_pass<Diagonal16, false>, &diagonal_pass<Diagonal16, true>},
    .lanes32 = {&diagonal_pass<Diagonal32, false>, &diagonal_pass<Diagonal32, true>},
};

}  // namespace rux_dp::detail::linear

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
