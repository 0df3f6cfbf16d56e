// The edit-distance wavefront step on AVX-512BW (edit_front.hpp describes it).

#include "rux_dp/problems/kernels/edit_front.hpp"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::edit {

void front_avx512(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                  std::int32_t low, std::int32_t high) {
    // Narrow wavefronts, the first costs of every pair, go faster one diagonal at a time.
    if (high - low < 8) {
        front_scalar(step, previous, current, low, high);
        return;
    }
    // The masked forms with every lane set: the plain ones of GCC 12 start from an undefined
    // register, which -Wmaybe-uninitialized reports.
    constexpr __mmask16 every = 0xffff;
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i rows = _mm512_set1_epi32(step.m);
    const __m512i columns = _mm512_set1_epi32(step.n);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::int32_t k = low; k <= high; k += 16) {
        const __m512i diagonal = _mm512_add_epi32(_mm512_set1_epi32(k), lanes);
        const __mmask16 valid = _mm512_cmplt_epi32_mask(diagonal, _mm512_set1_epi32(high + 1));
        // Masked loads: the last lanes may lie past the stored wavefront.
        const __m512i same = _mm512_maskz_loadu_epi32(valid, previous + k);
        const __m512i left = _mm512_maskz_loadu_epi32(valid, previous + k - 1);
        const __m512i right = _mm512_maskz_loadu_epi32(valid, previous + k + 1);
        const __m512i from = _mm512_maskz_max_epi32(
            every, _mm512_add_epi32(same, one),
            _mm512_maskz_max_epi32(every, left, _mm512_add_epi32(right, one)));
        const __m512i end =
            _mm512_maskz_min_epi32(every, rows, _mm512_sub_epi32(columns, diagonal));
        __m512i i = _mm512_maskz_min_epi32(every, from, end);
        const __m512i zero = _mm512_setzero_si512();
        const __m512i a = _mm512_mask_i32gather_epi32(zero, valid, i, step.query, 1);
        const __m512i b =
            _mm512_mask_i32gather_epi32(zero, valid, _mm512_add_epi32(i, diagonal), step.target, 1);
        const __m512i x = _mm512_xor_si512(a, b);
        const __m512i lowest = _mm512_and_si512(x, _mm512_sub_epi32(zero, x));
        const __m512i exponent = _mm512_maskz_srli_epi32(
            every, _mm512_castps_si512(_mm512_maskz_cvtepu32_ps(every, lowest)), 23);
        __m512i bytes =
            _mm512_maskz_srli_epi32(every, _mm512_sub_epi32(exponent, _mm512_set1_epi32(127)), 3);
        const __mmask16 all = _mm512_mask_cmpeq_epi32_mask(valid, x, zero);
        bytes = _mm512_mask_mov_epi32(bytes, all, _mm512_set1_epi32(4));
        i = _mm512_add_epi32(i, bytes);
        const __mmask16 more = _mm512_mask_cmplt_epi32_mask(all, i, end);
        i = _mm512_maskz_min_epi32(every, i, end);
        _mm512_mask_storeu_epi32(current + k, valid, i);
        auto rest = static_cast<unsigned>(more);
        while (rest != 0) {
            const auto lane = static_cast<std::int32_t>(std::countr_zero(rest));
            rest &= rest - 1;
            const std::int32_t d = k + lane;
            current[d] =
                slide(step.query, step.target, current[d], d, std::min(step.m, step.n - d));
        }
    }
}
}  // namespace rux_dp::detail::edit

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
