#pragma once

// What the certified band sweeps share (nw_banded.cpp and nw_affine_banded.cpp run them): the
// tables being filled with the values every fill needs, and the AVX-512BW anti-diagonal sweeps,
// compiled inside one `#pragma GCC target` region per file (nw_band_avx512.cpp for global linear,
// nw_affine_band_avx512.cpp for global affine).

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/nw_affine_banded.hpp"
#include "rux_dp/problems/nw_banded.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace rux_dp {

namespace detail::nw_band {

// Impossible cells. Scores stay below 2^28 in magnitude (the solver refuses pairs that could
// pass it; the affine band checks `values_fit`), so impossible plus any step stays far below
// every possible value (below `kUsable`) and never wraps.
inline constexpr std::int32_t kImpossible = -(1 << 29);
inline constexpr std::int32_t kUsable = -(1 << 28);

/// A pair's sequences with `Slack` zero bytes on either side, the target reversed, for the
/// one-register sweeps: on the stack for short pairs, which come by the thousand.
template <std::int64_t Slack>
class PaddedPair {
public:
    PaddedPair(std::string_view query, std::string_view target)
        : query_(pad(query_here_, query_own_, query.size())),
          target_(pad(target_here_, target_own_, target.size())) {
        std::copy(query.begin(), query.end(), query_ + Slack);
        std::reverse_copy(target.begin(), target.end(), target_ + Slack);
    }
    PaddedPair(const PaddedPair&) = delete;
    PaddedPair& operator=(const PaddedPair&) = delete;

    const char* query() const { return query_; }
    const char* target() const { return target_; }

private:
    static constexpr std::size_t kept = 1024;

    static char* pad(std::array<char, kept>& here, std::vector<char>& own, std::size_t length) {
        const std::size_t size = length + 2 * Slack;
        if (size > kept) {
            own.assign(size, 0);
            return own.data();
        }
        std::fill_n(here.data(), Slack, 0);
        std::fill_n(here.data() + length + Slack, Slack, 0);
        return here.data();
    }

    std::array<char, kept> query_here_;
    std::array<char, kept> target_here_;
    std::vector<char> query_own_;
    std::vector<char> target_own_;
    char* query_;
    char* target_;
};
inline constexpr std::int64_t kValueRange = std::int64_t{1} << 27;

// Cells per vector of the 32-bit anti-diagonal sweeps; the flags of an anti-diagonal start on a
// multiple.
inline constexpr std::int64_t kLanes = 16;

// The 16-bit sweep's impossible value, and how far its stored values may drift from 0 before it
// moves its base.
inline constexpr std::int16_t kNone16 = -32768;
inline constexpr std::int16_t kRebase16 = 8192;

// The affine 16-bit sweep: the largest step magnitude it takes, the least value of a possible
// state (an impossible one plus any step stays below it) and the least value it keeps exact
// (below it the sweep gives up and the 32-bit one runs); see nw_affine_band_avx512.cpp.
inline constexpr std::int32_t kStep16 = 1024;
inline constexpr std::int16_t kUsable16 = kNone16 + 2 * kStep16;
inline constexpr std::int16_t kGuard16 = kNone16 + 4 * kStep16;

// The affine states, in the engine's order.
inline constexpr std::int32_t kMatch = 0;
inline constexpr std::int32_t kGapInT = 1;
inline constexpr std::int32_t kGapInS = 2;

inline std::int64_t open_extend(const NwAffineProblem& problem) {
    return static_cast<std::int64_t>(problem.gap_open) + problem.gap_extend;
}

// Whether every value a path of this problem can take fits the affine table's exact 32-bit range.
inline bool values_fit(const NwAffineProblem& problem) {
    const std::int64_t steps =
        static_cast<std::int64_t>(problem.query.size() + problem.target.size()) + 1;
    const std::int64_t largest =
        std::max({problem.scoring.max_abs_score(), std::abs(open_extend(problem)),
                  std::abs(static_cast<std::int64_t>(problem.gap_extend))});
    return largest == 0 || steps < kValueRange / largest;
}

// Whether the affine 16-bit sweep takes this problem: a match/mismatch model, gap values <= 0
// and every step within kStep16.
inline bool affine_fits_16_bit_steps(const NwAffineProblem& problem) {
    if (problem.scoring.is_matrix() || problem.gap_open > 0 || problem.gap_extend > 0)
        return false;
    return std::max({problem.scoring.max_abs_score(), std::abs(open_extend(problem)),
                     std::abs(static_cast<std::int64_t>(problem.gap_extend))})
           <= kStep16;
}

}  // namespace detail::nw_band

// The sweep's state: three anti-diagonals of values by row (t - 2, t - 1 and t), each with
// `kLanes` impossible entries before row 0 and room for whole vectors after row m.
struct NwBandFill {
    const NwProblem& problem;
    NwBandTable table;
    std::int64_t m;
    std::int64_t n;
    std::vector<std::int32_t> storage;
    std::array<std::int32_t*, 3> rows{};

    // `one_vector`: the one-register sweep's table, 16 entries an anti-diagonal from the band's
    // first row, and no rows of values (the sweep keeps them in registers). `registers16`: the
    // register sweep in 16-bit lanes, 32 entries per register of an anti-diagonal from the band's
    // first row, no rows of values either.
    enum class Layout { rows, one_vector, registers16 };

    NwBandFill(const NwProblem& p, const LinearBand& band, Layout layout = Layout::rows)
        : problem(p) {
        m = static_cast<std::int64_t>(p.query.size());
        n = static_cast<std::int64_t>(p.target.size());
        table.band = band;
        table.m = p.query.size();
        table.n = p.target.size();
        table.stride_ = layout == Layout::one_vector
                            ? static_cast<std::uint64_t>(detail::nw_band::kLanes)
                            : detail::band_stride(band);
        if (layout == Layout::registers16)
            table.stride_ = 32 * detail::nw_band_registers16(band);
        // Every band cell's flags are written before any is read.
        table.flags_ = std::make_unique_for_overwrite<std::uint8_t[]>(table.entries());
        table.first_offsets_.assign(static_cast<std::size_t>(m + n + 1), 0);
        if (layout == Layout::one_vector) {
            table.one_vector_ = true;
            return;
        }
        if (layout == Layout::registers16)
            return;
        const std::size_t span = static_cast<std::size_t>(m + 1 + 3 * detail::nw_band::kLanes);
        storage.assign(3 * span, detail::nw_band::kImpossible);
        for (std::size_t k = 0; k < 3; ++k)
            rows[k] = storage.data() + k * span + detail::nw_band::kLanes;
        rows[0][0] = 0;  // anti-diagonal 0: the start cell
    }

    std::int32_t* diagonal(std::int64_t t) { return rows[static_cast<std::size_t>(t % 3)]; }
    // The flags of anti-diagonal t from its first offset, and indexed by row.
    std::uint8_t* flags_start(std::int64_t t, std::int64_t k0) {
        table.first_offsets_[static_cast<std::size_t>(t)] = static_cast<std::uint32_t>(k0);
        return table.flags_.get() + static_cast<std::uint64_t>(t) * table.stride_;
    }
    std::uint8_t* flags_of(std::int64_t t) {
        const auto k0 =
            static_cast<std::int64_t>(table.first_offset(static_cast<std::uint64_t>(t)));
        return flags_start(t, k0) - k0;
    }

    // Cells of anti-diagonal t one by one; the entries next to its rows become impossible, so the
    // next two anti-diagonals read minus infinity outside the band.
    void scalar(std::int64_t t, const detail::BandRows& r) {
        const std::int32_t* up_left = diagonal(t - 1);
        const std::int32_t* corner = t >= 2 ? diagonal(t - 2) : nullptr;
        std::int32_t* cur = diagonal(t);
        std::uint8_t* flags = flags_of(t);
        const std::int32_t gap = problem.gap;
        for (std::int64_t i = r.first; i <= r.last; ++i) {
            const std::int64_t j = t - i;
            const std::int32_t d =
                i > 0 && j > 0 ? detail::wrap_add(
                    corner[i - 1],
                    problem.scoring.score(problem.query[static_cast<std::size_t>(i - 1)],
                                          problem.target[static_cast<std::size_t>(j - 1)]))
                               : detail::nw_band::kImpossible;
            const std::int32_t u =
                i > 0 ? detail::wrap_add(up_left[i - 1], gap) : detail::nw_band::kImpossible;
            const std::int32_t l =
                j > 0 ? detail::wrap_add(up_left[i], gap) : detail::nw_band::kImpossible;
            const std::int32_t v = std::max({d, u, l});
            cur[i] = v;
            flags[i] = static_cast<std::uint8_t>((v == d ? detail::from_diagonal : 0)
                                                 | (v == u ? detail::from_up : 0)
                                                 | (v == l ? detail::from_left : 0));
        }
        if (r.first > 0)
            cur[r.first - 1] = detail::nw_band::kImpossible;
        cur[r.last + 1] = detail::nw_band::kImpossible;
    }

    void finish() { table.score = diagonal(m + n)[m]; }
};

// The table being filled and the problem's values that every fill needs.
struct NwAffineBandFill {
    const NwAffineProblem& problem;
    NwAffineBandTable table;
    std::int64_t m;
    std::int64_t n;
    std::int32_t oe;
    std::int32_t e;

    // Without `with_flags`, for a sweep of the score alone: no flags, no first offsets.
    NwAffineBandFill(const NwAffineProblem& p, const LinearBand& band, bool with_flags = true)
        : problem(p) {
        invariant(detail::nw_band::values_fit(p), "affine band values must fit their exact range");
        m = static_cast<std::int64_t>(p.query.size());
        n = static_cast<std::int64_t>(p.target.size());
        invariant(band.lo <= std::min<std::int64_t>(0, n - m)
                      && band.hi >= std::max<std::int64_t>(0, n - m),
                  "affine band must hold the start and end cells");
        oe = static_cast<std::int32_t>(detail::nw_band::open_extend(p));
        e = p.gap_extend;
        table.band = band;
        table.m = p.query.size();
        table.n = p.target.size();
        table.stride_ = detail::band_stride(band);
        if (!with_flags)
            return;
        // Every band cell's flags are written before any is read. The 16-bit sweep's last vector
        // may pass the last anti-diagonal's room by up to a vector.
        table.flags_ = detail::BandBytes(
            table.entries() + 64, p.scratch != nullptr ? &p.scratch->affine_band_flags : nullptr,
            false, true);
        table.first_offsets_.resize(static_cast<std::size_t>(m + n + 1));
        for (std::int64_t t = 0; t <= m + n; ++t)
            table.first_offsets_[static_cast<std::size_t>(t)] =
                static_cast<std::uint32_t>(detail::band_first_offset(t, m, n, band));
    }

    std::int64_t first_offset(std::int64_t t) const {
        return static_cast<std::int64_t>(table.first_offsets_[static_cast<std::size_t>(t)]);
    }
    std::uint8_t* flags_of(std::int64_t t) {
        const auto at = static_cast<std::uint64_t>(t);
        return table.flags_.data() + at * table.stride_ - table.first_offsets_[at];
    }

    // The score and the end cell's states from the end cell's three values.
    NwAffineBandTable finish(std::int32_t match, std::int32_t gap_in_t, std::int32_t gap_in_s) {
        const std::int32_t best = std::max({match, gap_in_t, gap_in_s});
        table.score = best;
        const std::array<std::int32_t, 3> values{match, gap_in_t, gap_in_s};
        for (std::size_t s = 0; s < 3; ++s)
            if (values[s] == best)
                table.terminal_states |= state_bit(static_cast<AffineState>(s));
        return std::move(table);
    }
};

#if defined(__x86_64__)
namespace detail::nw_band {
/// nw_band_avx512.cpp: the global linear band in 32-bit lanes (the caller finishes the table) and
/// in 16-bit lanes (sets the score), for a match/mismatch model.
void sweep_avx512(NwBandFill& fill);
void sweep16_avx512(NwBandFill& fill);
/// The global linear band of at most 16 cells an anti-diagonal (hi - lo <= 30) in one register
/// of 32-bit lanes per anti-diagonal; returns the score (the caller sets it).
std::int32_t sweep_narrow_avx512(NwBandFill& fill);
/// The global linear band of at most `nw_band_max_registers16` registers of 32 cells an
/// anti-diagonal, kept in registers of 16-bit lanes, where `nw_band_fits_16_bit_lanes` holds;
/// returns the score (the caller sets it).
std::int32_t sweep_registers16_avx512(NwBandFill& fill);
/// For a table of `NwBandTable::one_vector` layout and a block from (a, c0) to (a + h, c1): bit
/// x of reach[t - (a + c0)] tells whether the block's start reaches row first_row(t) + x of
/// anti-diagonal t by steps that keep the value, within rows a..a + h and columns from c0 on
/// (h + c1 - c0 + 1 entries).
void block_reach_avx512(const NwBandTable& table, std::uint64_t a, std::uint64_t h,
                        std::uint64_t c0, std::uint64_t c1, std::uint16_t* reach);
/// nw_affine_band_avx512.cpp: the global affine band in 32-bit lanes, for a match/mismatch model,
/// and in 16-bit lanes where `affine_fits_16_bit_steps`; the 16-bit sweep gives nothing when a
/// value would leave its exact range (the fill's flags are then to be swept again).
NwAffineBandTable affine_sweep_avx512(NwAffineBandFill& fill);
std::optional<NwAffineBandTable> affine_sweep16_avx512(NwAffineBandFill& fill);
/// The global affine band of at most 16 cells an anti-diagonal (hi - lo <= 30) in one register of
/// 32-bit lanes per state and anti-diagonal.
NwAffineBandTable affine_sweep_narrow_avx512(NwAffineBandFill& fill);
/// Its score alone, for a fill made without flags.
std::int32_t affine_score_narrow_avx512(NwAffineBandFill& fill);
/// The 16-bit sweep's score alone, for a fill made without flags.
std::optional<std::int32_t> affine_score16_avx512(NwAffineBandFill& fill);
}  // namespace detail::nw_band
#endif

}  // namespace rux_dp
