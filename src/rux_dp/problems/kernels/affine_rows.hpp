#pragma once

// The vector row kernels of the affine passes (nw_affine_simd.cpp runs them), one file per
// instruction set: affine_rows_avx2.cpp and affine_rows_avx512.cpp each define the lane types of
// their set and include the rows written once over a lane type (kernels/affine_rows.ipp, then
// kernels/local_affine_rows.ipp) inside one `#pragma GCC target` region, and export them here.

#include "rux_dp/problems/nw_affine_simd.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace rux_dp::detail {

template <class Lane>
struct LaneTraits;
template <>
struct LaneTraits<std::int16_t> {
    static constexpr std::int16_t sentinel = std::numeric_limits<std::int16_t>::min();
    static constexpr std::int32_t impossible_below = AffineLeafTable::impossible_below16;
};
template <>
struct LaneTraits<std::int32_t> {
    static constexpr std::int32_t sentinel = neg_inf;
    static constexpr std::int32_t impossible_below = affine_usable_min;
};

// One row kernel: (above or below: M, T, scanned state), (current: the same), carry, substitution
// profile, vectors per row, oe, e.
template <class Lane>
using RowKernel = void (*)(const Lane*, const Lane*, const Lane*, Lane*, Lane*, Lane*, Lane*,
                           const Lane*, std::size_t, std::int32_t, std::int32_t);

template <class Lane>
struct RowKernels {
    std::size_t lanes;
    RowKernel<Lane> forward;
    RowKernel<Lane> backward;
    void (*settle)(Lane* scanned, Lane* carry, std::size_t seg, std::int32_t e);
    void (*settle_backward)(Lane* bm, Lane* q, Lane* carry, std::size_t seg, std::int32_t oe,
                            std::int32_t e);
};

// The local score row: forward_row's arguments, then the running best lanes.
template <class Lane>
struct LocalRowKernels {
    void (*forward)(const Lane*, const Lane*, const Lane*, Lane*, Lane*, Lane*, Lane*, const Lane*,
                    std::size_t, std::int32_t, std::int32_t, Lane*);
    void (*raise_best)(const Lane*, const Lane*, const Lane*, std::size_t, Lane*);
};

namespace avx2_rows {
extern const RowKernels<std::int16_t> rows16;
extern const RowKernels<std::int32_t> rows32;
extern const LocalRowKernels<std::int16_t> local16;
extern const LocalRowKernels<std::int32_t> local32;
}  // namespace avx2_rows

namespace avx512_rows {
extern const RowKernels<std::int16_t> rows16;
extern const RowKernels<std::int32_t> rows32;
extern const LocalRowKernels<std::int16_t> local16;
extern const LocalRowKernels<std::int32_t> local32;
}  // namespace avx512_rows

}  // namespace rux_dp::detail
