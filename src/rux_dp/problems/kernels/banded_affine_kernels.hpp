#pragma once

// What the banded global affine kernels share (banded_affine.cpp runs them): the row of the band
// stored by diagonal, the predecessor codes, and the 16-bit anti-diagonal pass's state. The plain
// row kernel is here; the AVX-512BW row and anti-diagonal kernels are in banded_affine_avx512.cpp,
// compiled inside one `#pragma GCC target` region.

#include "rux_dp/problems/nw_affine.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace rux_dp::detail::banded {

struct RowArgs {
    const std::int32_t* pm;  // previous row, Match, indexed by diagonal offset (pads at -1, W)
    const std::int32_t* pt;  // previous row, GapInT
    const std::int32_t* ps;  // previous row, GapInS
    std::int32_t* cm;        // current row
    std::int32_t* ct;
    std::int32_t* cs;
    std::uint8_t* from;     // current row's predecessor codes; none when only scores are wanted
    const std::int32_t* s;  // substitution score per offset, unless read from the target
    std::size_t d0;         // first stored offset of the row
    std::size_t d1;         // last stored offset of the row
    std::int32_t oe;
    std::int32_t e;
    // A match/mismatch model on AVX-512 compares symbols in the row sweep instead: offset d holds
    // column col0 + (d - d0) + 1, so its target symbol is target[col0 + (d - d0)] (col0 is -1
    // when the row starts at column 0, which has no diagonal).
    const char* target = nullptr;
    std::int64_t col0 = 0;
    char symbol = 0;
    std::int32_t match_score = 0;
    std::int32_t mismatch_score = 0;
};

// A cell's predecessor code: bits 0-1 the state before a Match (Match, GapInT, GapInS), bit 2
// set when GapInT extends rather than opens, bit 3 the same for GapInS. Each is the first
// candidate, in that order, that reaches the cell's value.
inline constexpr std::uint8_t from_gap_in_t = 1;
inline constexpr std::uint8_t from_gap_in_s = 2;
inline constexpr std::uint8_t t_extends = 4;
inline constexpr std::uint8_t s_extends = 8;

inline std::int32_t clamp_impossible(std::int32_t v) {
    return v < affine_usable_min ? neg_inf : v;
}

// Offsets of one state of one anti-diagonal: vectors of 32 from offset 0, with one vector of room
// before and two after.
inline constexpr std::int64_t diagonal_front = 32;

inline constexpr std::int32_t none16 = -32768;
inline constexpr std::int32_t usable16 = -30000;
inline constexpr std::int32_t rebase16 = 8192;

// The cells of anti-diagonal t with i <= rows and j <= cols inside the band, as offsets k from
// lo to hi (none when lo > hi).
struct DiagonalRange {
    std::int64_t lo;
    std::int64_t hi;
};

inline DiagonalRange diagonal_range(std::int64_t t, std::int64_t band, std::int64_t rows,
                                    std::int64_t cols) {
    const std::int64_t parity = (t + band) & 1;
    std::int64_t q0 = std::max({std::int64_t{0}, band - t, band + t - 2 * rows});
    std::int64_t q1 = std::min({2 * band, band + t, band + 2 * cols - t});
    q0 += (q0 ^ parity) & 1;
    q1 -= (q1 ^ parity) & 1;
    if (q0 > q1)
        return {1, 0};
    return {q0 >> 1, q1 >> 1};
}

// A 16-bit anti-diagonal pass: the sequences, the scoring and the moving base.
struct Diagonals16 {
    std::int64_t m = 0;
    std::int64_t n = 0;
    std::int64_t band = 0;
    std::size_t len = 0;         // entries of one state of one anti-diagonal, pads included
    std::size_t code_width = 0;  // code bytes kept per anti-diagonal
    std::int16_t oe = 0;
    std::int16_t e = 0;
    std::int16_t match_score = 0;
    std::int16_t mismatch_score = 0;
    const char* query_rev = nullptr;  // query[m - 1 - x] at x, readable from -64 to m + 64
    const char* target = nullptr;     // readable from -64 to n + 64
    std::int64_t base = 0;            // true value = stored value + base
};

// Three anti-diagonals, t - 2, t - 1 and the one being filled, each holding Match, GapInT and
// GapInS at slot + state * len + diagonal_front + k.
struct DiagonalSlots {
    std::int16_t* older;
    std::int16_t* old;
    std::int16_t* next;
};

inline constexpr std::array<std::int16_t, 32> lane_index16 = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Both live anti-diagonals moved down by mu, impossible values kept impossible. Entries outside
// their cells are never read, whatever they become.
inline void rebase_diagonals16(Diagonals16& p, DiagonalSlots& s, std::int32_t mu) {
    for (std::int16_t* slot : {s.old, s.older})
        for (std::size_t x = 0; x < 3 * p.len; ++x)
            slot[x] = static_cast<std::int16_t>(slot[x] == none16 ? none16 : slot[x] - mu);
    p.base += mu;
}
// Match and GapInT of offsets [d0, d1], then GapInS left to right.
template <bool with_codes>
void banded_row_scalar(const RowArgs& a) {
    for (std::size_t d = a.d0; d <= a.d1; ++d) {
        const std::int32_t best = std::max(a.pm[d], std::max(a.pt[d], a.ps[d]));
        a.cm[d] = clamp_impossible(best + a.s[d]);
        const std::int32_t open = a.pm[d + 1] + a.oe;
        const std::int32_t extend = a.pt[d + 1] + a.e;
        a.ct[d] = clamp_impossible(std::max(open, extend));
        if constexpr (with_codes) {
            std::uint8_t code = a.pm[d] == best   ? 0
                                : a.pt[d] == best ? from_gap_in_t
                                                  : from_gap_in_s;
            if (open < extend)
                code |= t_extends;
            a.from[d] = code;
        }
    }
    std::int32_t left = neg_inf;  // GapInS of the offset before d0: not stored
    for (std::size_t d = a.d0; d <= a.d1; ++d) {
        const std::int32_t open = a.cm[d - 1] + a.oe;
        const std::int32_t extend = left + a.e;
        if (with_codes && open < extend)
            a.from[d] |= s_extends;
        left = clamp_impossible(std::max(open, extend));
        a.cs[d] = left;
    }
}

/// banded_affine_avx512.cpp: the row kernel by [with codes][symbols read from the target], and
/// anti-diagonals `first` to `last` of a 16-bit pass by [with codes].
struct BandedAvx512Kernels {
    std::array<std::array<void (*)(const RowArgs& a), 2>, 2> row;
    std::array<void (*)(Diagonals16& p, DiagonalSlots& s, std::int64_t first, std::int64_t last,
                        std::int64_t rows, std::int64_t cols, std::uint8_t* codes),
               2>
        diagonals16;
};

#if defined(__x86_64__)
extern const BandedAvx512Kernels avx512_kernels;
#endif

}  // namespace rux_dp::detail::banded
