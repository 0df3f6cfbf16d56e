// The edit-distance wavefront step on AVX2: the operations of the set, and the step written once
// over them (edit_front.ipp).

#include "rux_dp/problems/kernels/edit_front.hpp"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace rux_dp::detail::edit {

namespace {

// AVX2 has no mask registers: a mask is a vector of all-ones or zero lanes.
struct Avx2Front {
    using Reg = __m256i;
    using Mask = __m256i;
    static constexpr std::size_t lanes = 8;
    static Reg iota() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static Reg set1(std::int32_t v) { return _mm256_set1_epi32(v); }
    static Reg add(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_epi32(a, b); }
    static Reg min(Reg a, Reg b) { return _mm256_min_epi32(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    template <int Bits>
    static Reg shift_right(Reg x) {
        return _mm256_srli_epi32(x, Bits);
    }
    static Mask less(Reg a, Reg b) { return _mm256_cmpgt_epi32(b, a); }
    static Reg load(Mask valid, const std::int32_t* p) { return _mm256_maskload_epi32(p, valid); }
    static void store(Mask valid, std::int32_t* p, Reg x) { _mm256_maskstore_epi32(p, valid, x); }
    static Reg gather(Mask valid, const char* base, Reg index) {
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                           reinterpret_cast<const int*>(base), index, valid, 1);
    }
    // Only a signed conversion: 2^31 becomes -2^31, whose sign bit is cut off the exponent.
    static Reg exponent(Reg p) {
        return _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(p)), 23),
                                _mm256_set1_epi32(0xff));
    }
    static Mask match_lanes(Mask valid, Reg x) {
        return _mm256_and_si256(_mm256_cmpeq_epi32(x, _mm256_setzero_si256()), valid);
    }
    static Mask below(Mask where, Reg a, Reg b) {
        return _mm256_and_si256(where, _mm256_cmpgt_epi32(b, a));
    }
    static Reg select(Mask k, Reg if_clear, Reg if_set) {
        return _mm256_blendv_epi8(if_clear, if_set, k);
    }
    static unsigned bits(Mask k) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(k)));
    }
    static std::int32_t slide(const char* query, const char* target, std::int32_t i, std::int32_t k,
                              std::int32_t end) {
        return edit::slide(query, target, i, k, end);
    }
};

#include "rux_dp/problems/kernels/edit_front.ipp"

}  // namespace

void front_avx2(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                std::int32_t low, std::int32_t high) {
    front_lanes<Avx2Front>(step, previous, current, low, high);
}

}  // namespace rux_dp::detail::edit

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
