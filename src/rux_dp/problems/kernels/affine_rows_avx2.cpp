// The affine row kernels on AVX2: the lane types of the set, and the rows written once over
// them (affine_rows.hpp).

#include "rux_dp/problems/kernels/affine_rows.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace rux_dp::detail {

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif
namespace avx2_rows {

struct V16 {
    using Lane = std::int16_t;
    using Reg = __m256i;
    static constexpr std::size_t lanes = 16;
    static constexpr Lane sentinel = LaneTraits<Lane>::sentinel;
    static Reg load(const Lane* p) { return _mm256_load_si256(reinterpret_cast<const Reg*>(p)); }
    static void store(Lane* p, Reg v) { _mm256_store_si256(reinterpret_cast<Reg*>(p), v); }
    static Reg set1(std::int32_t v) { return _mm256_set1_epi16(static_cast<std::int16_t>(v)); }
    static Reg add(Reg a, Reg b) { return _mm256_adds_epi16(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
    template <std::size_t D>
    static Reg shift_up(Reg x, Reg fill) {
        // [fill's low half, x's low half], then byte shifts within each half.
        const Reg low = _mm256_permute2x128_si256(x, fill, 0x02);
        if constexpr (D == 8)
            return low;
        else
            return _mm256_alignr_epi8(x, low, 16 - 2 * D);
    }
};

struct V32 {
    using Lane = std::int32_t;
    using Reg = __m256i;
    static constexpr std::size_t lanes = 8;
    static constexpr Lane sentinel = LaneTraits<Lane>::sentinel;
    static Reg load(const Lane* p) { return _mm256_load_si256(reinterpret_cast<const Reg*>(p)); }
    static void store(Lane* p, Reg v) { _mm256_store_si256(reinterpret_cast<Reg*>(p), v); }
    static Reg set1(std::int32_t v) { return _mm256_set1_epi32(v); }
    static Reg add(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_epi32(a, b); }
    template <std::size_t D>
    static Reg shift_up(Reg x, Reg fill) {
        // Lane l takes lane l - D (mod 8); the first D lanes are replaced by fill.
        constexpr int d = static_cast<int>(D);
        const Reg index = _mm256_setr_epi32(-d & 7, (1 - d) & 7, (2 - d) & 7, (3 - d) & 7,
                                            (4 - d) & 7, (5 - d) & 7, (6 - d) & 7, (7 - d) & 7);
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, index), fill, (1 << D) - 1);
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

}  // namespace avx2_rows
#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

}  // namespace rux_dp::detail
