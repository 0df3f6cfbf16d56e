#pragma once

// The global affine engine run over a diagonal band that a bound proves holds every optimal path.

#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_banded.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace rux_dp {

/// Which predecessors realise each state's value in a cell of the affine band table, one bit
/// each, in the order the engine's traceback tries them.
namespace affine_band_flag {
inline constexpr std::uint8_t match_from_match = 1;
inline constexpr std::uint8_t match_from_gap_in_t = 2;
inline constexpr std::uint8_t match_from_gap_in_s = 4;
inline constexpr std::uint8_t gap_in_t_open = 8;     // from Match above
inline constexpr std::uint8_t gap_in_t_extend = 16;  // from GapInT above
inline constexpr std::uint8_t gap_in_s_open = 32;    // from Match on the left
inline constexpr std::uint8_t gap_in_s_extend = 64;  // from GapInS on the left
}  // namespace affine_band_flag

namespace detail {
/// Bytes of a global affine band's table or walk marks: the scratch's kept mapping `kept` when
/// it is large enough (taken while in use, handed back after), else a mapping of its own (large,
/// kept for the next one in `kept` if that is smaller; huge pages asked for if `huge_pages`) or
/// an allocation (small). Zero on request (a kept mapping of marks is zero: each walk clears what
/// it marked).
class BandBytes {
public:
    BandBytes() = default;
    BandBytes(std::size_t count, TableMapping* kept, bool zeroed, bool huge_pages);
    ~BandBytes();
    BandBytes(BandBytes&& other) noexcept;
    BandBytes& operator=(BandBytes&& other) noexcept;
    std::uint8_t* data() const { return data_; }
    /// Not handed back to `kept` (its contents are not what the next user expects).
    void discard() { kept_ = nullptr; }

private:
    void give_back();

    TableMapping* kept_ = nullptr;
    TableMapping mapping_;
    std::unique_ptr<std::uint8_t[]> owned_;
    std::uint8_t* data_ = nullptr;
};
}  // namespace detail

/// Whether every global affine path that leaves `band` scores strictly less than
/// `banded_score`, the best score of a path inside it. Then every optimal path lies inside.
bool nw_affine_band_certified(const NwAffineProblem& problem, const LinearBand& band,
                              std::int32_t banded_score);

/// The band's cells of the global affine table, computed with every cell outside the band at
/// minus infinity: the best score inside the band, the end cell's states that reach it, and each
/// cell's `affine_band_flag`s. On every state of an optimal path of a certified band these equal
/// the whole table's.
class NwAffineBandTable {
public:
    std::int32_t score = 0;
    AffineStateSet terminal_states = 0;  // the states of (m, n) whose value is `score`
    LinearBand band;
    std::uint64_t m = 0;
    std::uint64_t n = 0;

    /// Whether (i, j) is a cell of the table inside the band.
    bool inside(std::uint64_t i, std::uint64_t j) const;
    /// The flags of a cell inside the band.
    std::uint8_t flags(std::uint64_t i, std::uint64_t j) const {
        return flags_.data()[index(i, j)];
    }
    /// Where the entry of a cell inside the band lies among `entries()` (by anti-diagonals).
    std::uint64_t index(std::uint64_t i, std::uint64_t j) const {
        const std::uint64_t t = i + j;
        return t * stride_ + (i - first_offsets_[t]);
    }
    std::uint64_t entries() const { return (m + n + 1) * stride_; }

    /// Bytes the table of `band` keeps for an m x n problem (saturating).
    static std::uint64_t bytes_for(std::uint64_t m, std::uint64_t n, const LinearBand& band);

private:
    friend struct NwAffineBandFill;

    std::uint64_t stride_ = 0;  // entries per anti-diagonal
    detail::BandBytes flags_;
    std::vector<std::uint32_t> first_offsets_;  // the first row each anti-diagonal keeps
};

/// Whether `nw_affine_band_table` sweeps this problem's band in vector lanes on this machine (a
/// match/mismatch model on AVX-512).
bool nw_affine_band_sweeps_in_vectors(const NwAffineProblem& problem);

/// The band's table: by anti-diagonals in vector lanes where `nw_affine_band_sweeps_in_vectors`,
/// else cell by cell; both give the same table. The problem's values must fit the table's exact
/// range (`nw_affine_banded_run` declines problems whose values could leave it).
NwAffineBandTable nw_affine_band_table(const NwAffineProblem& problem, const LinearBand& band);

/// The same table cell by cell, row by row, as written: the reference the vector sweep is tested
/// against.
NwAffineBandTable nw_affine_band_table_reference(const NwAffineProblem& problem,
                                                 const LinearBand& band);

namespace detail {
/// The band's table swept by anti-diagonals on AVX-512BW in 32-bit lanes, for a match/mismatch
/// model. The caller guarantees that the machine has AVX-512BW.
NwAffineBandTable nw_affine_band_table_avx512(const NwAffineProblem& problem,
                                              const LinearBand& band);
/// The same in 16-bit lanes where the steps are small enough and every value stays in the lanes'
/// exact range (checked as it sweeps), else in 32-bit lanes: the same table either way.
NwAffineBandTable nw_affine_band_table16_avx512(const NwAffineProblem& problem,
                                                const LinearBand& band);
}  // namespace detail

/// One way of filling the global affine band's table and the instruction set it needs.
struct NwAffineBandKernel {
    std::string_view name;
    simd::Isa isa;
    NwAffineBandTable (*table)(const NwAffineProblem& problem, const LinearBand& band);
};

/// Every way of filling the band's table, the plain reference first (the vector one takes
/// match/mismatch models only).
inline constexpr std::array<NwAffineBandKernel, 3> nw_affine_band_kernels{{
    {"reference", simd::Isa::scalar, &nw_affine_band_table_reference},
    {"anti_diagonals_avx512", simd::Isa::avx512bw, &detail::nw_affine_band_table_avx512},
    {"anti_diagonals16_avx512", simd::Isa::avx512bw, &detail::nw_affine_band_table16_avx512},
}};

/// The path of `RuxEngine<NwAffineProblem>` with `block_size` from the table of a certified band
/// (m >= 1).
std::vector<AffineCell> nw_affine_band_path(const NwAffineProblem& problem,
                                            const NwAffineBandTable& table,
                                            std::uint64_t block_size);

/// The run of `RuxEngine<NwAffineProblem>` with `block_size` (the same score and path) over a
/// band that certifies: the first width, then at most one wider band, the narrowest at which the
/// first band's score would certify. Nothing when no such band fits `budget_bytes` or would cost
/// a good part of the whole table, when a gap value is positive, when a sequence is empty, or when
/// the scores could leave the table's exact range; then the whole engine runs.
std::optional<EngineRun<AffineCell>> nw_affine_banded_run(
    const NwAffineProblem& problem, std::uint64_t block_size,
    std::uint64_t budget_bytes = nw_band_budget_bytes);

}  // namespace rux_dp
