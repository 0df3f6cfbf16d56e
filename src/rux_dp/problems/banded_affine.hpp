#pragma once

// The banded global affine aligner (banded_affine.cpp), its kernels by technique and instruction
// set (problems/kernels/banded_affine_*), and the plain reference they are checked against
// (problems/kernels/banded_affine_reference.cpp).

#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rux_dp {

/// The best global affine alignment that stays within |i - j| <= band.
struct BandedAffineTrace {
    std::vector<AffineCell> path;  // (0, 0, Match) to (m, n, end state)
    std::int32_t score = 0;
    bool operator==(const BandedAffineTrace&) const = default;
};

/// Bytes a whole traceback table of this band would take (one byte per stored offset,
/// 2 band + 1 of them per row), saturating: the measure of a band's cost, however it is traced.
std::uint64_t banded_affine_table_bytes(std::uint64_t m, std::uint64_t n, std::uint64_t band);

/// Bytes of the tables `trace_banded_affine` actually keeps for this problem and band (0 when the
/// band cannot hold an alignment): the whole table of codes when it is small, else checkpoints and
/// the codes of one block of rows or anti-diagonals.
std::uint64_t banded_affine_trace_bytes(const NwAffineProblem& problem, std::uint64_t band);

/// The problem aligned inside the diagonal band |i - j| <= band with a full traceback of the band;
/// nothing when no complete alignment fits inside it (band < |m - n| among others).
std::optional<BandedAffineTrace> trace_banded_affine(const NwAffineProblem& problem,
                                                     std::uint64_t band);

namespace detail {
/// `trace_banded_affine` traced from checkpoints every `block_rows` rows (or anti-diagonals, when
/// the band is swept by anti-diagonals; at least 1), whatever the table size: the same result as
/// the whole table.
std::optional<BandedAffineTrace> trace_banded_affine_in_blocks(const NwAffineProblem& problem,
                                                               std::uint64_t band,
                                                               std::uint64_t block_rows);
}  // namespace detail

/// The same result from the plain cell-by-cell fill that records each predecessor state: the
/// reference the kernel above is tested against.
std::optional<BandedAffineTrace> trace_banded_affine_reference(const NwAffineProblem& problem,
                                                               std::uint64_t band);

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
