// The edit-distance wavefront step on AVX-512BW: the operations of the set, and the step written
// once over them (edit_front.ipp).

#include "rux_dp/problems/kernels/edit_front.hpp"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::edit {

namespace {

// The masked forms with every lane set: the plain ones of GCC 12 start from an undefined
// register, which -Wmaybe-uninitialized reports.
struct Avx512Front {
    using Reg = __m512i;
    using Mask = __mmask16;
    static constexpr std::size_t lanes = 16;
    static constexpr Mask every = 0xffff;
    static Reg iota() {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    static Reg set1(std::int32_t v) { return _mm512_set1_epi32(v); }
    static Reg add(Reg a, Reg b) { return _mm512_add_epi32(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm512_sub_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_maskz_max_epi32(every, a, b); }
    static Reg min(Reg a, Reg b) { return _mm512_maskz_min_epi32(every, a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
    template <int Bits>
    static Reg shift_right(Reg x) {
        return _mm512_maskz_srli_epi32(every, x, Bits);
    }
    static Mask less(Reg a, Reg b) { return _mm512_cmplt_epi32_mask(a, b); }
    static Reg load(Mask valid, const std::int32_t* p) {
        return _mm512_maskz_loadu_epi32(valid, p);
    }
    static void store(Mask valid, std::int32_t* p, Reg x) { _mm512_mask_storeu_epi32(p, valid, x); }
    static Reg gather(Mask valid, const char* base, Reg index) {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, index, base, 1);
    }
    // The unsigned conversion keeps 2^31 positive.
    static Reg exponent(Reg p) {
        return _mm512_maskz_srli_epi32(every,
                                       _mm512_castps_si512(_mm512_maskz_cvtepu32_ps(every, p)), 23);
    }
    static Mask match_lanes(Mask valid, Reg x) {
        return _mm512_mask_cmpeq_epi32_mask(valid, x, _mm512_setzero_si512());
    }
    static Mask below(Mask where, Reg a, Reg b) {
        return _mm512_mask_cmplt_epi32_mask(where, a, b);
    }
    static Reg select(Mask k, Reg if_clear, Reg if_set) {
        return _mm512_mask_mov_epi32(if_clear, k, if_set);
    }
    static unsigned bits(Mask k) { return static_cast<unsigned>(k); }
    // 64 bytes at a time: a run almost always ends inside the first block, so the loop is left
    // where a predictor expects it (the 8-byte steps of `slide` leave it after a varying count).
    // The margins of the padded pair hold the bytes read past either end.
    static std::int32_t slide(const char* query, const char* target, std::int32_t i, std::int32_t k,
                              std::int32_t end) {
        while (true) {
            const __m512i x = _mm512_loadu_si512(query + i);
            const __m512i y = _mm512_loadu_si512(target + i + k);
            const __mmask64 differ = _mm512_cmpneq_epi8_mask(x, y);
            if (differ != 0)
                return std::min(i + static_cast<std::int32_t>(std::countr_zero(differ)), end);
            i += 64;
            if (i >= end)
                return end;
        }
    }
};

#include "rux_dp/problems/kernels/edit_front.ipp"

}  // namespace

void front_avx512(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                  std::int32_t low, std::int32_t high) {
    front_lanes<Avx512Front>(step, previous, current, low, high);
}

}  // namespace rux_dp::detail::edit

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
