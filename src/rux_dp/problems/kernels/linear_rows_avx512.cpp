// The linear-gap row kernels on AVX-512BW (the technique is described in linear_rows_detail.cpp),
// and the passes that keep which predecessors reach each cell instead of its value.

#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's intrinsics headers start some forms from an undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::linear {

namespace {

// --- AVX-512BW, 32 lanes of 16 bits. Shifts are rotations whose wrapped lanes are masked out of
// the max, so no sentinel rides in the lanes.

// Constants of one row: the gap times 1, 2, 4, 8, 16 and 32, the ramp (l + 1) gap, and the
// indices of the one-lane rotation and of the broadcast of the last lane.
struct Avx512Gaps16 {
    __m512i g1, g2, g4, g8, g16, g32, ramp, rotate1, last;
};

inline Avx512Gaps16 avx512_gaps16(std::int16_t gap) {
    const __m512i iota = _mm512_loadu_si512(kIota16.data());
    const __m512i g = _mm512_set1_epi16(gap);
    return {
        .g1 = g,
        .g2 = _mm512_set1_epi16(static_cast<std::int16_t>(gap * 2)),
        .g4 = _mm512_set1_epi16(static_cast<std::int16_t>(gap * 4)),
        .g8 = _mm512_set1_epi16(static_cast<std::int16_t>(gap * 8)),
        .g16 = _mm512_set1_epi16(static_cast<std::int16_t>(gap * 16)),
        .g32 = _mm512_set1_epi16(static_cast<std::int16_t>(gap * 32)),
        .ramp = _mm512_mullo_epi16(_mm512_add_epi16(iota, _mm512_set1_epi16(1)), g),
        .rotate1 =
            _mm512_and_si512(_mm512_sub_epi16(iota, _mm512_set1_epi16(1)), _mm512_set1_epi16(31)),
        .last = _mm512_set1_epi16(31),
    };
}

// The max-plus prefix scan of x within the vector: lane l becomes the max over k <= l of
// x(k) + (l - k) gap.
[[gnu::always_inline]] inline __m512i scan16_within(__m512i x, const Avx512Gaps16& c) {
    x = _mm512_mask_max_epi16(x, 0xFFFFFFFEu, x,
                              _mm512_add_epi16(_mm512_permutexvar_epi16(c.rotate1, x), c.g1));
    x = _mm512_mask_max_epi16(x, 0xFFFFFFFCu, x,
                              _mm512_add_epi16(_mm512_alignr_epi32(x, x, 15), c.g2));
    x = _mm512_mask_max_epi16(x, 0xFFFFFFF0u, x,
                              _mm512_add_epi16(_mm512_alignr_epi32(x, x, 14), c.g4));
    x = _mm512_mask_max_epi16(x, 0xFFFFFF00u, x,
                              _mm512_add_epi16(_mm512_alignr_epi32(x, x, 12), c.g8));
    return _mm512_mask_max_epi16(
        x, 0xFFFF0000u, x,
        _mm512_add_epi16(_mm512_shuffle_i64x2(x, x, _MM_SHUFFLE(1, 0, 3, 2)), c.g16));
}

// The diagonal and vertical candidates of the 32 columns from j. `live` selects the columns that
// exist: the lanes above them load 0, and since the scan only carries values upwards, what they
// compute never reaches a live lane.
struct Candidates16 {
    __m512i diagonal, vertical;
};

[[gnu::always_inline]] inline Candidates16 candidates16(const std::int16_t* up,
                                                        const std::int16_t* s, std::size_t j,
                                                        const Avx512Gaps16& c, __mmask32 live) {
    return {.diagonal = _mm512_add_epi16(_mm512_maskz_loadu_epi16(live, up + j - 1),
                                         _mm512_maskz_loadu_epi16(live, s + j - 1)),
            .vertical = _mm512_add_epi16(_mm512_maskz_loadu_epi16(live, up + j), c.g1)};
}

// T of the 32 columns from j, then its scan within the vector.
template <bool kLocal>
[[gnu::always_inline]] inline __m512i scan16_avx512(const std::int16_t* up, const std::int16_t* s,
                                                    std::size_t j, const Avx512Gaps16& c,
                                                    __mmask32 live = ~__mmask32{0}) {
    const Candidates16 t = candidates16(up, s, j, c, live);
    __m512i x = _mm512_max_epi16(t.diagonal, t.vertical);
    if constexpr (kLocal)
        x = _mm512_max_epi16(x, _mm512_setzero_si512());
    return scan16_within(x, c);
}

// One row with the constants of its gap already built (a pass builds them once for all rows).
template <bool kLocal>
[[gnu::always_inline]] inline void row16_avx512_with(const std::int16_t* up, std::int16_t* cur,
                                                     const std::int16_t* s, std::size_t n,
                                                     std::int16_t gap, std::int16_t* best,
                                                     const Avx512Gaps16& c) {
    constexpr std::size_t kLanes = 32;
    cur[0] = kLocal ? std::int16_t{0} : static_cast<std::int16_t>(up[0] + gap);
    __m512i top = _mm512_setzero_si512();
    __m512i carry = _mm512_set1_epi16(cur[0]);
    std::size_t j = 1;
    // Two vectors per step: their scans are independent, only the carry links them.
    for (; j + 2 * kLanes <= n + 1; j += 2 * kLanes) {
        __m512i a = scan16_avx512<kLocal>(up, s, j, c);
        __m512i b = scan16_avx512<kLocal>(up, s, j + kLanes, c);
        const __m512i a_last = _mm512_permutexvar_epi16(c.last, a);
        const __m512i b_last = _mm512_permutexvar_epi16(c.last, b);
        a = _mm512_max_epi16(a, _mm512_add_epi16(carry, c.ramp));
        carry = _mm512_max_epi16(a_last, _mm512_add_epi16(carry, c.g32));
        b = _mm512_max_epi16(b, _mm512_add_epi16(carry, c.ramp));
        carry = _mm512_max_epi16(b_last, _mm512_add_epi16(carry, c.g32));
        _mm512_storeu_si512(cur + j, a);
        _mm512_storeu_si512(cur + j + kLanes, b);
        if constexpr (kLocal)
            top = _mm512_max_epi16(top, _mm512_max_epi16(a, b));
    }
    for (; j + kLanes <= n + 1; j += kLanes) {
        __m512i x = scan16_avx512<kLocal>(up, s, j, c);
        const __m512i x_last = _mm512_permutexvar_epi16(c.last, x);
        x = _mm512_max_epi16(x, _mm512_add_epi16(carry, c.ramp));
        carry = _mm512_max_epi16(x_last, _mm512_add_epi16(carry, c.g32));
        _mm512_storeu_si512(cur + j, x);
        if constexpr (kLocal)
            top = _mm512_max_epi16(top, x);
    }
    // The last columns, fewer than a vector: the same step on the live lanes only.
    if (j <= n) {
        const auto live = static_cast<__mmask32>((std::uint32_t{1} << (n + 1 - j)) - 1u);
        __m512i x = scan16_avx512<kLocal>(up, s, j, c, live);
        x = _mm512_max_epi16(x, _mm512_add_epi16(carry, c.ramp));
        _mm512_mask_storeu_epi16(cur + j, live, x);
        if constexpr (kLocal)
            top = _mm512_mask_max_epi16(top, live, top, x);
    }
    if constexpr (kLocal) {
        // The 16-bit maximum through the two halves of each 32-bit lane, sign-extended.
        const __m512i high = _mm512_srai_epi32(top, 16);
        const __m512i low = _mm512_srai_epi32(_mm512_slli_epi32(top, 16), 16);
        *best = std::max(
            *best, static_cast<std::int16_t>(_mm512_reduce_max_epi32(_mm512_max_epi32(high, low))));
    }
}

template <bool kLocal>
void row16_avx512(const std::int16_t* up, std::int16_t* cur, const std::int16_t* s, std::size_t n,
                  std::int16_t gap, std::int16_t* best) {
    row16_avx512_with<kLocal>(up, cur, s, n, gap, best, avx512_gaps16(gap));
}

// All rows of a 16-bit pass: the gap's constants once, then row after row. `up` holds the first
// row on entry and the last one on return; `cur` is scratch of the same size.
template <bool kLocal>
void rows16_avx512(std::int16_t*& up, std::int16_t*& cur,
                   const SubstitutionProfile<std::int16_t>& profile, std::string_view query,
                   std::size_t n, std::int16_t gap, std::int16_t* best, std::int32_t* table) {
    const Avx512Gaps16 c = avx512_gaps16(gap);
    for (std::size_t i = 0; i < query.size(); ++i) {
        row16_avx512_with<kLocal>(up, cur, profile.row(query[i]), n, gap, best, c);
        if (table != nullptr) {
            std::int32_t* out = table + i * (n + 1);
            for (std::size_t j = 0; j <= n; ++j)
                out[j] = cur[j];
        }
        std::swap(up, cur);
    }
}

// --- AVX-512F, 16 lanes of 32 bits.

// The max-plus prefix scan of x within a vector of 16 32-bit lanes: lane l becomes the max over
// k <= l of x(k) + (l - k) gap; g, g2, g4 and g8 hold 1, 2, 4 and 8 gaps.
[[gnu::always_inline]] inline __m512i scan32_within(__m512i x, __m512i g, __m512i g2, __m512i g4,
                                                    __m512i g8) {
    x = _mm512_mask_max_epi32(x, 0xFFFE, x, _mm512_add_epi32(_mm512_alignr_epi32(x, x, 15), g));
    x = _mm512_mask_max_epi32(x, 0xFFFC, x, _mm512_add_epi32(_mm512_alignr_epi32(x, x, 14), g2));
    x = _mm512_mask_max_epi32(x, 0xFFF0, x, _mm512_add_epi32(_mm512_alignr_epi32(x, x, 12), g4));
    return _mm512_mask_max_epi32(
        x, 0xFF00, x, _mm512_add_epi32(_mm512_shuffle_i64x2(x, x, _MM_SHUFFLE(1, 0, 3, 2)), g8));
}

template <bool kLocal>
void row32_avx512(const std::int32_t* up, std::int32_t* cur, const std::int32_t* s, std::size_t n,
                  std::int32_t gap, std::int32_t* best) {
    constexpr std::size_t kLanes = 16;
    cur[0] = kLocal ? 0 : up[0] + gap;
    const __m512i iota = _mm512_loadu_si512(kIota32.data());
    const __m512i g = _mm512_set1_epi32(gap);
    const __m512i ramp = _mm512_mullo_epi32(_mm512_add_epi32(iota, _mm512_set1_epi32(1)), g);
    const __m512i g_lanes = _mm512_set1_epi32(gap * 16);
    const __m512i g2 = _mm512_set1_epi32(gap * 2);
    const __m512i g4 = _mm512_set1_epi32(gap * 4);
    const __m512i g8 = _mm512_set1_epi32(gap * 8);
    const __m512i last = _mm512_set1_epi32(15);
    const __m512i zero = _mm512_setzero_si512();
    __m512i top = zero;
    __m512i carry = _mm512_set1_epi32(cur[0]);
    // The last vector is cut to the columns that exist (`live` as in scan16_avx512).
    for (std::size_t j = 1; j <= n; j += kLanes) {
        const __mmask16 live = j + kLanes <= n + 1
                                   ? __mmask16{0xFFFF}
                                   : static_cast<__mmask16>((1u << (n + 1 - j)) - 1u);
        const __m512i diagonal = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, up + j - 1),
                                                  _mm512_maskz_loadu_epi32(live, s + j - 1));
        const __m512i vertical = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, up + j), g);
        __m512i x = _mm512_max_epi32(diagonal, vertical);
        if constexpr (kLocal)
            x = _mm512_max_epi32(x, zero);
        x = scan32_within(x, g, g2, g4, g8);
        const __m512i scan_last = _mm512_permutexvar_epi32(last, x);
        x = _mm512_max_epi32(x, _mm512_add_epi32(carry, ramp));
        _mm512_mask_storeu_epi32(cur + j, live, x);
        carry = _mm512_max_epi32(scan_last, _mm512_add_epi32(carry, g_lanes));
        if constexpr (kLocal)
            top = _mm512_mask_max_epi32(top, live, top, x);
    }
    if constexpr (kLocal)
        *best = std::max(*best, _mm512_reduce_max_epi32(top));
}
// All rows of a 16-bit pass, keeping for every cell which predecessors reach its value instead
// of the value: per row, the D words, then V, then H (`advance_linear_rows_tight`). The steps are
// those of row16_avx512_with, one vector at a time. kLocal: the local recurrence, with the first
// words telling where the value is positive instead of D, and every row whose best cell beats
// `track->best` reported (row, first column of that value, value).
template <bool kLocal>
void rows16_avx512_tight(std::int16_t* up, std::int16_t* cur,
                         const SubstitutionProfile<std::int16_t>& profile, std::string_view query,
                         std::size_t n, std::int16_t gap, std::uint32_t* bits, std::size_t words,
                         LocalBestTrack* track) {
    constexpr std::size_t kLanes = 32;
    const Avx512Gaps16 c = avx512_gaps16(gap);
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t i = 0; i < query.size(); ++i) {
        const std::int16_t* s = profile.row(query[i]);
        std::uint32_t* d_out = bits + i * 3 * words;
        std::uint32_t* v_out = d_out + words;
        std::uint32_t* h_out = v_out + words;
        cur[0] = kLocal ? std::int16_t{0} : static_cast<std::int16_t>(up[0] + gap);
        __m512i carry = _mm512_set1_epi16(cur[0]);
        __m512i top = zero;
        for (std::size_t j = 1, w = 0; j <= n; j += kLanes, ++w) {
            const __mmask32 live =
                j + kLanes <= n + 1
                    ? ~__mmask32{0}
                    : static_cast<__mmask32>((std::uint32_t{1} << (n + 1 - j)) - 1u);
            const Candidates16 t = candidates16(up, s, j, c, live);
            __m512i x = _mm512_max_epi16(t.diagonal, t.vertical);
            if constexpr (kLocal)
                x = _mm512_max_epi16(x, zero);
            x = scan16_within(x, c);
            const __m512i x_last = _mm512_permutexvar_epi16(c.last, x);
            x = _mm512_max_epi16(x, _mm512_add_epi16(carry, c.ramp));
            // H(j - 1) beside every H(j): the vector moved up one lane, the carry in lane 0.
            const __m512i left =
                _mm512_mask_mov_epi16(_mm512_permutexvar_epi16(c.rotate1, x), 1, carry);
            carry = _mm512_max_epi16(x_last, _mm512_add_epi16(carry, c.g32));
            if constexpr (kLocal) {
                d_out[w] = _mm512_mask_cmpgt_epi16_mask(live, x, zero);
                top = _mm512_mask_max_epi16(top, live, top, x);
            } else {
                d_out[w] = _mm512_mask_cmpeq_epi16_mask(live, x, t.diagonal);
            }
            v_out[w] = _mm512_mask_cmpeq_epi16_mask(live, x, t.vertical);
            h_out[w] = _mm512_mask_cmpeq_epi16_mask(live, x, _mm512_add_epi16(left, c.g1));
            _mm512_mask_storeu_epi16(cur + j, live, x);
        }
        if constexpr (kLocal) {
            const __m512i high = _mm512_srai_epi32(top, 16);
            const __m512i low = _mm512_srai_epi32(_mm512_slli_epi32(top, 16), 16);
            const std::int32_t row_best = _mm512_reduce_max_epi32(_mm512_max_epi32(high, low));
            if (row_best > track->best) {
                const __m512i wanted = _mm512_set1_epi16(static_cast<std::int16_t>(row_best));
                std::size_t j = 1;
                for (;; j += kLanes) {
                    const __mmask32 live =
                        j + kLanes <= n + 1
                            ? ~__mmask32{0}
                            : static_cast<__mmask32>((std::uint32_t{1} << (n + 1 - j)) - 1u);
                    const __mmask32 hit = _mm512_mask_cmpeq_epi16_mask(
                        live, _mm512_maskz_loadu_epi16(live, cur + j), wanted);
                    if (hit != 0) {
                        j += static_cast<std::size_t>(__builtin_ctz(hit));
                        break;
                    }
                }
                track->best = row_best;
                track->events.push_back({.row = i, .col = j, .score = row_best});
            }
        }
        std::swap(up, cur);
    }
}

// The 32-bit version of rows16_avx512_tight: 16 lanes, so each vector's masks fill one half of a
// 32-bit word of bits (half k of the row is byte 2k of it, the machine being little-endian).
template <bool kLocal>
void rows32_avx512_tight(std::int32_t* up, std::int32_t* cur,
                         const SubstitutionProfile<std::int32_t>& profile, std::string_view query,
                         std::size_t n, std::int32_t gap, std::uint32_t* bits, std::size_t words,
                         LocalBestTrack* track) {
    constexpr std::size_t kLanes = 16;
    const __m512i iota = _mm512_loadu_si512(kIota32.data());
    const __m512i g = _mm512_set1_epi32(gap);
    const __m512i ramp = _mm512_mullo_epi32(_mm512_add_epi32(iota, _mm512_set1_epi32(1)), g);
    const __m512i g_lanes = _mm512_set1_epi32(gap * 16);
    const __m512i g2 = _mm512_set1_epi32(gap * 2);
    const __m512i g4 = _mm512_set1_epi32(gap * 4);
    const __m512i g8 = _mm512_set1_epi32(gap * 8);
    const __m512i last = _mm512_set1_epi32(15);
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t i = 0; i < query.size(); ++i) {
        const std::int32_t* s = profile.row(query[i]);
        auto* d_out = reinterpret_cast<unsigned char*>(bits + i * 3 * words);
        unsigned char* v_out = d_out + words * 4;
        unsigned char* h_out = v_out + words * 4;
        cur[0] = kLocal ? 0 : up[0] + gap;
        __m512i carry = _mm512_set1_epi32(cur[0]);
        __m512i top = zero;
        for (std::size_t j = 1, w = 0; j <= n; j += kLanes, ++w) {
            const __mmask16 live = j + kLanes <= n + 1
                                       ? __mmask16{0xFFFF}
                                       : static_cast<__mmask16>((1u << (n + 1 - j)) - 1u);
            const __m512i diagonal = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, up + j - 1),
                                                      _mm512_maskz_loadu_epi32(live, s + j - 1));
            const __m512i vertical = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, up + j), g);
            __m512i x = _mm512_max_epi32(diagonal, vertical);
            if constexpr (kLocal)
                x = _mm512_max_epi32(x, zero);
            x = scan32_within(x, g, g2, g4, g8);
            const __m512i scan_last = _mm512_permutexvar_epi32(last, x);
            x = _mm512_max_epi32(x, _mm512_add_epi32(carry, ramp));
            const __m512i left = _mm512_mask_mov_epi32(_mm512_alignr_epi32(x, x, 15), 1, carry);
            carry = _mm512_max_epi32(scan_last, _mm512_add_epi32(carry, g_lanes));
            const auto store_mask = [&](unsigned char* out, __mmask16 mask) {
                const auto value = static_cast<std::uint16_t>(mask);
                std::memcpy(out + 2 * w, &value, sizeof value);
            };
            if constexpr (kLocal) {
                store_mask(d_out, _mm512_mask_cmpgt_epi32_mask(live, x, zero));
                top = _mm512_mask_max_epi32(top, live, top, x);
            } else {
                store_mask(d_out, _mm512_mask_cmpeq_epi32_mask(live, x, diagonal));
            }
            store_mask(v_out, _mm512_mask_cmpeq_epi32_mask(live, x, vertical));
            store_mask(h_out, _mm512_mask_cmpeq_epi32_mask(live, x, _mm512_add_epi32(left, g)));
            _mm512_mask_storeu_epi32(cur + j, live, x);
        }
        if constexpr (kLocal) {
            const std::int32_t row_best = _mm512_reduce_max_epi32(top);
            if (row_best > track->best) {
                const __m512i wanted = _mm512_set1_epi32(row_best);
                std::size_t j = 1;
                for (;; j += kLanes) {
                    const __mmask16 live = j + kLanes <= n + 1
                                               ? __mmask16{0xFFFF}
                                               : static_cast<__mmask16>((1u << (n + 1 - j)) - 1u);
                    const __mmask16 hit = _mm512_mask_cmpeq_epi32_mask(
                        live, _mm512_maskz_loadu_epi32(live, cur + j), wanted);
                    if (hit != 0) {
                        j += static_cast<std::size_t>(__builtin_ctz(hit));
                        break;
                    }
                }
                track->best = row_best;
                track->events.push_back({.row = i, .col = j, .score = row_best});
            }
        }
        std::swap(up, cur);
    }
}

// Origins carried through one row of the global recurrence from its predecessor bits (`row_bits`
// as `advance_linear_rows_tight` lays out one row): a cell takes the origin of its horizontal
// predecessor when that reaches its value, else of the vertical one when that does, else of the
// diagonal one; column 0 keeps the one above. Sixteen columns at a time: the vertical or
// diagonal origins from the row above, then each run of horizontal cells takes the origin of the
// cell before the run, by doubling within the vector and from the vector before for a run that
// starts below it. kLocal: the local recurrence, where a cell whose value is not positive
// (column 0 included) is its own origin, `row_base` + column.
template <bool kLocal>
void carry_origins_avx512(const std::uint32_t* row_bits, std::size_t words,
                          const std::uint32_t* above, std::uint32_t* out, std::size_t n,
                          std::uint32_t row_base) {
    constexpr std::size_t kLanes = 16;
    const auto* p_bits = reinterpret_cast<const unsigned char*>(row_bits);
    const auto* v_bits = reinterpret_cast<const unsigned char*>(row_bits + words);
    const auto* h_bits = reinterpret_cast<const unsigned char*>(row_bits + 2 * words);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i last = _mm512_set1_epi32(15);
    const __m512i lane = _mm512_loadu_si512(kIota32.data());
    out[0] = kLocal ? row_base : above[0];
    __m512i carry = _mm512_set1_epi32(static_cast<int>(out[0]));
    for (std::size_t j = 1, w = 0; j <= n; j += kLanes, ++w) {
        const __mmask16 live = j + kLanes <= n + 1
                                   ? __mmask16{0xFFFF}
                                   : static_cast<__mmask16>((1u << (n + 1 - j)) - 1u);
        std::uint16_t v = 0;
        std::uint16_t h = 0;
        std::memcpy(&v, v_bits + 2 * w, sizeof v);
        std::memcpy(&h, h_bits + 2 * w, sizeof h);
        __m512i x = _mm512_mask_blend_epi32(v, _mm512_maskz_loadu_epi32(live, above + j - 1),
                                            _mm512_maskz_loadu_epi32(live, above + j));
        std::uint32_t run = h & live;
        if constexpr (kLocal) {
            std::uint16_t positive = 0;
            std::memcpy(&positive, p_bits + 2 * w, sizeof positive);
            const __m512i self = _mm512_add_epi32(
                _mm512_set1_epi32(static_cast<int>(row_base + static_cast<std::uint32_t>(j))),
                lane);
            x = _mm512_mask_blend_epi32(positive, self, x);
            run &= positive;
        }
        // Lane l of a run takes lane l - k while lanes (l - k, l] are all horizontal, k doubling.
        std::uint32_t m = run;
        x = _mm512_mask_mov_epi32(x, static_cast<__mmask16>(m), _mm512_alignr_epi32(x, zero, 15));
        m &= m << 1;
        x = _mm512_mask_mov_epi32(x, static_cast<__mmask16>(m), _mm512_alignr_epi32(x, zero, 14));
        m &= m << 2;
        x = _mm512_mask_mov_epi32(x, static_cast<__mmask16>(m), _mm512_alignr_epi32(x, zero, 12));
        m &= m << 4;
        x = _mm512_mask_mov_epi32(x, static_cast<__mmask16>(m), _mm512_alignr_epi32(x, zero, 8));
        // The run from lane 0 up continues the one before the vector.
        const std::uint32_t from_before = run & ~(run + 1u);
        x = _mm512_mask_mov_epi32(x, static_cast<__mmask16>(from_before), carry);
        _mm512_mask_storeu_epi32(out + j, live, x);
        carry = _mm512_permutexvar_epi32(last, x);
    }
}

// carry_origins_avx512<true> with 64-bit cell numbers, eight columns at a time, for tables of
// more than 2^32 cells.
void carry_local_origins_avx512(const std::uint32_t* row_bits, std::size_t words,
                                const std::uint64_t* above, std::uint64_t* out, std::size_t n,
                                std::uint64_t row_base) {
    constexpr std::size_t kLanes = 8;
    const auto* p_bits = reinterpret_cast<const unsigned char*>(row_bits);
    const auto* v_bits = reinterpret_cast<const unsigned char*>(row_bits + words);
    const auto* h_bits = reinterpret_cast<const unsigned char*>(row_bits + 2 * words);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i last = _mm512_set1_epi64(7);
    const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    out[0] = row_base;
    __m512i carry = _mm512_set1_epi64(static_cast<long long>(out[0]));
    for (std::size_t j = 1, w = 0; j <= n; j += kLanes, ++w) {
        const __mmask8 live =
            j + kLanes <= n + 1 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << (n + 1 - j)) - 1u);
        const std::uint32_t positive = p_bits[w] & live;
        const std::uint32_t vertical = v_bits[w];
        const std::uint32_t run = positive & h_bits[w];
        const __m512i self =
            _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(row_base + j)), lane);
        const __m512i from_above = _mm512_mask_blend_epi64(
            static_cast<__mmask8>(vertical), _mm512_maskz_loadu_epi64(live, above + j - 1),
            _mm512_maskz_loadu_epi64(live, above + j));
        __m512i x = _mm512_mask_blend_epi64(static_cast<__mmask8>(positive), self, from_above);
        std::uint32_t m = run;
        x = _mm512_mask_mov_epi64(x, static_cast<__mmask8>(m), _mm512_alignr_epi64(x, zero, 7));
        m &= m << 1;
        x = _mm512_mask_mov_epi64(x, static_cast<__mmask8>(m), _mm512_alignr_epi64(x, zero, 6));
        m &= m << 2;
        x = _mm512_mask_mov_epi64(x, static_cast<__mmask8>(m), _mm512_alignr_epi64(x, zero, 4));
        const std::uint32_t from_before = run & ~(run + 1u);
        x = _mm512_mask_mov_epi64(x, static_cast<__mmask8>(from_before), carry);
        _mm512_mask_storeu_epi64(out + j, live, x);
        carry = _mm512_permutexvar_epi64(last, x);
    }
}
}  // namespace

const LinearAvx512Kernels avx512_kernels{
    .rows = {.row16 = {&row16_avx512<false>, &row16_avx512<true>},
             .row32 = {&row32_avx512<false>, &row32_avx512<true>}},
    .rows16 = {&rows16_avx512<false>, &rows16_avx512<true>},
    .tight16 = {&rows16_avx512_tight<false>, &rows16_avx512_tight<true>},
    .tight32 = {&rows32_avx512_tight<false>, &rows32_avx512_tight<true>},
    .carry_origins = {&carry_origins_avx512<false>, &carry_origins_avx512<true>},
    .carry_local_origins64 = &carry_local_origins_avx512,
};

}  // namespace rux_dp::detail::linear

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
