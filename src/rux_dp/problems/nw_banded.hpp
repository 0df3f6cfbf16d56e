#pragma once

// The global linear engine run over a diagonal band that a bound proves holds every optimal path.

#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace rux_dp {

/// A diagonal band of the global linear table: the cells (i, j) with lo <= j - i <= hi.
struct LinearBand {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    bool operator==(const LinearBand&) const = default;
};

/// `width` diagonals on either side of the diagonals through (0, 0) and (m, n), clipped to the
/// table (so a band of max(m, n) is the whole table).
LinearBand linear_band(std::uint64_t m, std::uint64_t n, std::uint64_t width);

/// Whether every global path that leaves `band` scores strictly less than `banded_score`, the
/// best score of a path inside it. Then every optimal path lies inside the band.
bool nw_band_certified(const NwProblem& problem, const LinearBand& band, std::int32_t banded_score);

/// The lanes of the vector sweep: by default one register of 32-bit lanes per anti-diagonal where
/// the band fits it, 16-bit ones where the band fits them and is wide enough for them to pay,
/// else 32-bit ones; the tests ask for either where it can run.
enum class NwBandLanes { automatic, bits16, bits32 };

/// The band's cells of the global linear table, computed with every cell outside the band at
/// minus infinity: the best score inside the band and each cell's `detail::LinearFlag`s. On
/// every cell of an optimal path of a certified band these equal the whole table's.
class NwBandTable {
public:
    std::int32_t score = 0;
    LinearBand band;
    std::uint64_t m = 0;
    std::uint64_t n = 0;

    /// Whether (i, j) is a cell of the table inside the band.
    bool inside(std::uint64_t i, std::uint64_t j) const;
    /// The flags of a cell inside the band.
    std::uint8_t flags(std::uint64_t i, std::uint64_t j) const { return flags_[index(i, j)]; }
    /// Where the entry of a cell inside the band lies among `entries()` (by anti-diagonals).
    std::uint64_t index(std::uint64_t i, std::uint64_t j) const {
        const std::uint64_t t = i + j;
        return t * stride_ + (i - first_offsets_[t]);
    }
    std::uint64_t entries() const { return (m + n + 1) * stride_; }
    /// Whether the one-register sweep laid the table out: anti-diagonal t keeps 16 entries from
    /// `diagonal_flags(t)` on, those of rows `first_row(t)` onwards (the band's first row on t).
    bool one_vector() const { return one_vector_; }
    const std::uint8_t* diagonal_flags(std::uint64_t t) const { return flags_.get() + t * stride_; }
    std::uint64_t first_row(std::uint64_t t) const { return first_offsets_[t]; }

    /// Bytes the table of `band` keeps for an m x n problem (saturating).
    static std::uint64_t bytes_for(std::uint64_t m, std::uint64_t n, const LinearBand& band);

private:
    friend NwBandTable nw_band_table(const NwProblem&, const LinearBand&, NwBandLanes);
    friend NwBandTable nw_band_table_reference(const NwProblem&, const LinearBand&);
    friend struct NwBandFill;

    // Anti-diagonal t keeps the flags of rows first_offset(t) onwards at t * stride_.
    std::uint64_t first_offset(std::uint64_t t) const;

    std::uint64_t stride_ = 0;
    bool one_vector_ = false;
    std::unique_ptr<std::uint8_t[]> flags_;
    std::vector<std::uint32_t> first_offsets_;  // first_offset(t) for every anti-diagonal
};

/// Whether `nw_band_table` sweeps this problem's band in vector lanes on this machine.
bool nw_band_sweeps_in_vectors(const NwProblem& problem);

/// Whether the band holds at most 16 cells an anti-diagonal (hi - lo <= 30): then the vector
/// sweep keeps each anti-diagonal in one register.
bool nw_band_fits_one_vector(const LinearBand& band);

/// Whether the band's values provably fit the vector sweep's 16-bit lanes (decided from the band
/// and the scoring alone).
bool nw_band_fits_16_bit_lanes(const NwProblem& problem, const LinearBand& band);

/// The band's table, swept by anti-diagonals in vector lanes where the machine and the scoring
/// allow (a match/mismatch model on AVX-512), else cell by cell; all give the same table.
NwBandTable nw_band_table(const NwProblem& problem, const LinearBand& band,
                          NwBandLanes lanes = NwBandLanes::automatic);

/// The same table cell by cell, as written: the reference the vector sweep is tested against.
NwBandTable nw_band_table_reference(const NwProblem& problem, const LinearBand& band);

namespace detail {
/// The band's table swept by anti-diagonals on AVX-512BW in 32-bit lanes, and in 16-bit lanes
/// where `nw_band_fits_16_bit_lanes` holds (else 32-bit ones), for a match/mismatch model. The
/// caller guarantees that the machine has AVX-512BW.
NwBandTable nw_band_table_avx512(const NwProblem& problem, const LinearBand& band);
NwBandTable nw_band_table16_avx512(const NwProblem& problem, const LinearBand& band);
/// The same in one register of 32-bit lanes per anti-diagonal where `nw_band_fits_one_vector`
/// holds (else the 32-bit sweep).
NwBandTable nw_band_table_narrow_avx512(const NwProblem& problem, const LinearBand& band);
}  // namespace detail

/// One way of filling the global linear band's table and the instruction set it needs.
struct NwBandKernel {
    std::string_view name;
    simd::Isa isa;
    NwBandTable (*table)(const NwProblem& problem, const LinearBand& band);
};

/// Every way of filling the band's table, the plain reference first (the vector ones take
/// match/mismatch models only).
inline constexpr std::array<NwBandKernel, 4> nw_band_kernels{{
    {"reference", simd::Isa::scalar, &nw_band_table_reference},
    {"anti_diagonals_avx512", simd::Isa::avx512bw, &detail::nw_band_table_avx512},
    {"anti_diagonals16_avx512", simd::Isa::avx512bw, &detail::nw_band_table16_avx512},
    {"anti_diagonal_register_avx512", simd::Isa::avx512bw, &detail::nw_band_table_narrow_avx512},
}};

/// The path of `RuxEngine<NwProblem>` with `block_size` from the table of a certified band (m >=
/// 1).
std::vector<PathCell> nw_band_path(const NwProblem& problem, const NwBandTable& table,
                                   std::uint64_t block_size);

/// The table size up to which a global linear run widens its band before the whole table runs.
inline constexpr std::uint64_t nw_band_budget_bytes = std::uint64_t{256} << 20;

namespace detail {
/// Rows [first, last] of anti-diagonal t (cells (i, t - i)) inside the band and an m x n table.
struct BandRows {
    std::int64_t first = 0;
    std::int64_t last = -1;
};
inline BandRows band_rows(std::int64_t t, std::int64_t m, std::int64_t n, const LinearBand& band) {
    // j - i = t - 2i within [lo, hi]; the shifts round down.
    return {.first = std::max({std::int64_t{0}, t - n, -((band.hi - t) >> 1)}),
            .last = std::min({m, t, (t - band.lo) >> 1})};
}
/// Entries kept per anti-diagonal by the band sweeps: the band's cells on it and room for whole
/// vectors of 16 lanes on either side, starting on a multiple of 16 rows.
std::uint64_t band_stride(const LinearBand& band);
/// The first row whose entry an anti-diagonal keeps: its first row less one, down to a multiple
/// of 16.
inline std::uint64_t band_first_offset(std::int64_t t, std::int64_t m, std::int64_t n,
                                       const LinearBand& band) {
    const BandRows rows = band_rows(t, m, n, band);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(rows.first - 1, 0) / 16 * 16);
}

/// The fewest gap symbols of a global path through an m x n table that leaves `band`; the
/// largest int64 when the band is the whole table.
std::int64_t gaps_to_leave(const LinearBand& band, std::int64_t m, std::int64_t n);

/// The best substitution score of a symbol of `query` against one of `target` (only the symbols
/// present can meet; a match/mismatch model gives its best value).
std::int32_t best_substitution(const SubstitutionScoring& scoring, std::string_view query,
                               std::string_view target);
}  // namespace detail

/// The first band width a pair tries, from its lengths alone.
std::uint64_t nw_first_band_width(std::uint64_t m, std::uint64_t n);

/// The run of `RuxEngine<NwProblem>` with `block_size` (the same score and path) over a band that
/// certifies: the first width, then at most one wider band, the narrowest at which the first
/// band's score would certify. Nothing when no such band fits `budget_bytes`, when a gap value is
/// positive, when a sequence is empty, or when the band would not be swept in vector lanes; then
/// the whole table runs.
std::optional<EngineRun<PathCell>> nw_banded_run(const NwProblem& problem, std::uint64_t block_size,
                                                 std::uint64_t budget_bytes = nw_band_budget_bytes);

}  // namespace rux_dp
