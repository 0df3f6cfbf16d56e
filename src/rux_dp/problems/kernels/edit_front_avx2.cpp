// The edit-distance wavefront step on AVX2 (edit_front.hpp describes it).

#include "rux_dp/problems/kernels/edit_front.hpp"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace rux_dp::detail::edit {

void front_avx2(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                std::int32_t low, std::int32_t high) {
    // Narrow wavefronts, the first costs of every pair, go faster one diagonal at a time.
    if (high - low < 8) {
        front_scalar(step, previous, current, low, high);
        return;
    }
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i rows = _mm256_set1_epi32(step.m);
    const __m256i columns = _mm256_set1_epi32(step.n);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto* query = reinterpret_cast<const int*>(step.query);
    const auto* target = reinterpret_cast<const int*>(step.target);
    for (std::int32_t k = low; k <= high; k += 8) {
        const __m256i diagonal = _mm256_add_epi32(_mm256_set1_epi32(k), lanes);
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(high + 1), diagonal);
        // Masked loads: the last lanes may lie past the stored wavefront.
        const __m256i same = _mm256_maskload_epi32(previous + k, valid);
        const __m256i left = _mm256_maskload_epi32(previous + k - 1, valid);
        const __m256i right = _mm256_maskload_epi32(previous + k + 1, valid);
        const __m256i from = _mm256_max_epi32(_mm256_add_epi32(same, one),
                                              _mm256_max_epi32(left, _mm256_add_epi32(right, one)));
        const __m256i end = _mm256_min_epi32(rows, _mm256_sub_epi32(columns, diagonal));
        __m256i i = _mm256_min_epi32(from, end);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i a = _mm256_mask_i32gather_epi32(zero, query, i, valid, 1);
        const __m256i b =
            _mm256_mask_i32gather_epi32(zero, target, _mm256_add_epi32(i, diagonal), valid, 1);
        const __m256i x = _mm256_xor_si256(a, b);
        const __m256i lowest = _mm256_and_si256(x, _mm256_sub_epi32(zero, x));
        const __m256i exponent =
            _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lowest)), 23),
                             _mm256_set1_epi32(0xff));
        const __m256i bytes =
            _mm256_srli_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(127)), 3);
        const __m256i all = _mm256_cmpeq_epi32(x, zero);
        i = _mm256_add_epi32(i, _mm256_blendv_epi8(bytes, four, all));
        const __m256i more =
            _mm256_and_si256(_mm256_and_si256(all, valid), _mm256_cmpgt_epi32(end, i));
        i = _mm256_min_epi32(i, end);
        _mm256_maskstore_epi32(current + k, valid, i);
        auto rest = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(more)));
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
