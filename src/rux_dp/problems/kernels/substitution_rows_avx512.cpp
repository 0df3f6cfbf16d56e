// Substitution rows of a match/mismatch model on AVX-512BW.

#include "rux_dp/problems/kernels/substitution_rows.hpp"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which its own uninitialised
// checks flag once inlined (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105593, fixed in 13).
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

namespace rux_dp::detail {

// Match and mismatch rows with AVX-512BW: one byte compare gives the lanes of a blend.
void fill_match_avx512(char symbol, const char* target, std::size_t n, std::int16_t match,
                       std::int16_t mismatch, std::int16_t* out) {
    const __m256i query = _mm256_set1_epi8(symbol);
    const __m512i hit = _mm512_set1_epi16(match);
    const __m512i miss = _mm512_set1_epi16(mismatch);
    for (std::size_t j = 0; j < n; j += 32) {
        const auto live = static_cast<__mmask32>(n - j >= 32 ? ~std::uint32_t{0}
                                                             : (std::uint32_t{1} << (n - j)) - 1u);
        const __mmask32 equal =
            _mm256_mask_cmpeq_epi8_mask(live, _mm256_maskz_loadu_epi8(live, target + j), query);
        _mm512_mask_storeu_epi16(out + j, live, _mm512_mask_blend_epi16(equal, miss, hit));
    }
}

void fill_match_avx512(char symbol, const char* target, std::size_t n, std::int32_t match,
                       std::int32_t mismatch, std::int32_t* out) {
    const __m128i query = _mm_set1_epi8(symbol);
    const __m512i hit = _mm512_set1_epi32(match);
    const __m512i miss = _mm512_set1_epi32(mismatch);
    for (std::size_t j = 0; j < n; j += 16) {
        const auto live = static_cast<__mmask16>(n - j >= 16 ? 0xFFFFu : (1u << (n - j)) - 1u);
        const __mmask16 equal =
            _mm_mask_cmpeq_epi8_mask(live, _mm_maskz_loadu_epi8(live, target + j), query);
        _mm512_mask_storeu_epi32(out + j, live, _mm512_mask_blend_epi32(equal, miss, hit));
    }
}

}  // namespace rux_dp::detail

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
