// The affine row kernels on AVX-512BW: the lane types of the set, and the rows written once over
// them (affine_rows.hpp).

#include "rux_dp/problems/kernels/affine_rows.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace rux_dp::detail {

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif
namespace avx512_rows {

// GCC 12's _mm512_max_epi32 and _mm512_alignr_epi32 pass _mm512_undefined_epi32() and trip
// -Wuninitialized (gcc.gnu.org/bugzilla/show_bug.cgi?id=105593); the zero-masked forms with a
// full mask compile to the same instructions.
template <int Shift>
__m512i align32(__m512i high, __m512i low) {
    return _mm512_maskz_alignr_epi32(0xffff, high, low, Shift);
}

struct V16 {
    using Lane = std::int16_t;
    using Reg = __m512i;
    static constexpr std::size_t lanes = 32;
    static constexpr Lane sentinel = LaneTraits<Lane>::sentinel;
    static Reg load(const Lane* p) { return _mm512_load_si512(p); }
    static void store(Lane* p, Reg v) { _mm512_store_si512(p, v); }
    static Reg set1(std::int32_t v) { return _mm512_set1_epi16(static_cast<std::int16_t>(v)); }
    static Reg add(Reg a, Reg b) { return _mm512_adds_epi16(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_max_epi16(a, b); }
    template <std::size_t D>
    static Reg shift_up(Reg x, Reg fill) {
        if constexpr (D % 2 == 0) {
            return align32<16 - D / 2>(x, fill);
        } else {
            static_assert(D == 1);
            // x moved up by one 128-bit block, then a byte shift within each block.
            return _mm512_alignr_epi8(x, align32<12>(x, fill), 14);
        }
    }
};

struct V32 {
    using Lane = std::int32_t;
    using Reg = __m512i;
    static constexpr std::size_t lanes = 16;
    static constexpr Lane sentinel = LaneTraits<Lane>::sentinel;
    static Reg load(const Lane* p) { return _mm512_load_si512(p); }
    static void store(Lane* p, Reg v) { _mm512_store_si512(p, v); }
    static Reg set1(std::int32_t v) { return _mm512_set1_epi32(v); }
    static Reg add(Reg a, Reg b) { return _mm512_add_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_maskz_max_epi32(0xffff, a, b); }
    template <std::size_t D>
    static Reg shift_up(Reg x, Reg fill) {
        return align32<16 - D>(x, fill);
    }
};

#include "rux_dp/problems/kernels/affine_rows.ipp"
// The local row uses the helpers of the rows above: it comes after them.
#include "rux_dp/problems/kernels/local_affine_rows.ipp"

const RowKernels<std::int16_t> rows16{V16::lanes, &forward_row<V16>, &backward_row<V16>,
                                      &settle_row<V16>, &settle_backward<V16>};
const RowKernels<std::int32_t> rows32{V32::lanes, &forward_row<V32>, &backward_row<V32>,
                                      &settle_row<V32>, &settle_backward<V32>};
const LocalRowKernels<std::int16_t> local16{&local_forward_row<V16>, &raise_best<V16>};
const LocalRowKernels<std::int32_t> local32{&local_forward_row<V32>, &raise_best<V32>};

}  // namespace avx512_rows
#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

}  // namespace rux_dp::detail
