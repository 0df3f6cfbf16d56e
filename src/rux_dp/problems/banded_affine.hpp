#pragma once

// The banded global affine kernels (banded_affine.cpp, problems/kernels/banded_affine_*), by
// technique and instruction set, beside the plain reference they are checked against.
// `trace_banded_affine`, its reference and its sizes are declared in nw_affine.hpp with the
// problem they solve.

#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rux_dp {

namespace detail {

/// `trace_banded_affine` on the kernels of instruction set I only: row after row when
/// `kRowsOnly`, else by anti-diagonals in 16-bit lanes where the band and the scoring allow it
/// (AVX-512BW, a match/mismatch model, gap values <= 0), as `trace_banded_affine` does. The caller
/// guarantees that the machine has I.
template <simd::Isa I, bool kRowsOnly>
std::optional<BandedAffineTrace> banded_affine_kernel(const NwAffineProblem& problem,
                                                      std::uint64_t band);

}  // namespace detail

/// One banded global affine kernel and the instruction set it needs.
struct BandedAffineKernel {
    std::string_view name;
    simd::Isa isa;
    std::optional<BandedAffineTrace> (*run)(const NwAffineProblem& problem, std::uint64_t band);
};

/// Every banded global affine kernel, the plain reference first.
inline constexpr std::array<BandedAffineKernel, 4> banded_affine_kernels{{
    {"reference", simd::Isa::scalar, &trace_banded_affine_reference},
    {"rows", simd::Isa::scalar, &detail::banded_affine_kernel<simd::Isa::scalar, true>},
    {"rows_avx512", simd::Isa::avx512bw, &detail::banded_affine_kernel<simd::Isa::avx512bw, true>},
    {"diagonals16_avx512", simd::Isa::avx512bw,
     &detail::banded_affine_kernel<simd::Isa::avx512bw, false>},
}};

}  // namespace rux_dp
