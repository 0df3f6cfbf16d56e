// The linear-gap row kernels on AVX-512BW: the lane types of the set, the rows written once over
// them (linear_rows.ipp), and the passes that keep which predecessors reach each cell instead of
// its value, which only this set has.

#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#include <bit>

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

// Shifts are rotations whose wrapped lanes are masked out of the max, so no sentinel rides in the
// lanes; the last vector of a row loads and stores only the lanes of real columns (Live).

// 32 lanes of 16 bits.
struct V16 {
    using Lane = std::int16_t;
    using Reg = __m512i;
    using Live = __mmask32;
    static constexpr std::size_t lanes = 32;
    static constexpr bool two_per_step = true;
    static Live every() { return ~Live{0}; }
    static Live live(std::size_t count) {
        return static_cast<Live>((std::uint32_t{1} << count) - 1u);
    }
    static Reg zero() { return _mm512_setzero_si512(); }
    static Reg set1(std::int32_t v) { return _mm512_set1_epi16(static_cast<Lane>(v)); }
    static Reg iota() { return _mm512_loadu_si512(kIota16.data()); }
    static Reg add(Reg a, Reg b) { return _mm512_add_epi16(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm512_mullo_epi16(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_max_epi16(a, b); }
    static Reg load_live(Live live, const Lane* p) { return _mm512_maskz_loadu_epi16(live, p); }
    static void store(Lane* p, Reg x) { _mm512_storeu_si512(p, x); }
    static void store_live(Live live, Lane* p, Reg x) { _mm512_mask_storeu_epi16(p, live, x); }
    static Reg max_live(Reg top, Live live, Reg x) {
        return _mm512_mask_max_epi16(top, live, top, x);
    }
    // Lane l from lane l - 1, lane 0 from the last lane.
    static Reg rotate1(Reg x) {
        const Reg index = _mm512_and_si512(_mm512_sub_epi16(iota(), set1(1)), set1(31));
        return _mm512_permutexvar_epi16(index, x);
    }
    template <std::size_t D>
    static Reg scan_step(Reg x, Reg g) {
        Reg moved;
        if constexpr (D == 1)
            moved = rotate1(x);
        else if constexpr (D == 16)
            moved = _mm512_shuffle_i64x2(x, x, _MM_SHUFFLE(1, 0, 3, 2));
        else
            moved = _mm512_alignr_epi32(x, x, 16 - static_cast<int>(D) / 2);
        return _mm512_mask_max_epi16(x, static_cast<Live>(~std::uint32_t{0} << D), x,
                                     add(moved, g));
    }
    static Reg last(Reg x) { return _mm512_permutexvar_epi16(set1(31), x); }
    // The 16-bit maximum through the two halves of each 32-bit lane, sign-extended.
    static std::int32_t highest(Reg x) {
        const __m512i high = _mm512_srai_epi32(x, 16);
        const __m512i low = _mm512_srai_epi32(_mm512_slli_epi32(x, 16), 16);
        return _mm512_reduce_max_epi32(_mm512_max_epi32(high, low));
    }
    // For the predecessor bits: compares into masks, and x moved up one lane with `in` in lane 0.
    static Live equal(Live live, Reg a, Reg b) { return _mm512_mask_cmpeq_epi16_mask(live, a, b); }
    static Live positive(Live live, Reg x) { return _mm512_mask_cmpgt_epi16_mask(live, x, zero()); }
    static Reg shift_in(Reg x, Reg in) { return _mm512_mask_mov_epi16(rotate1(x), 1, in); }
};

// 16 lanes of 32 bits.
struct V32 {
    using Lane = std::int32_t;
    using Reg = __m512i;
    using Live = __mmask16;
    static constexpr std::size_t lanes = 16;
    static constexpr bool two_per_step = false;
    static Live every() { return Live{0xFFFF}; }
    static Live live(std::size_t count) { return static_cast<Live>((1u << count) - 1u); }
    static Reg zero() { return _mm512_setzero_si512(); }
    static Reg set1(std::int32_t v) { return _mm512_set1_epi32(v); }
    static Reg iota() { return _mm512_loadu_si512(kIota32.data()); }
    static Reg add(Reg a, Reg b) { return _mm512_add_epi32(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm512_mullo_epi32(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_max_epi32(a, b); }
    static Reg load_live(Live live, const Lane* p) { return _mm512_maskz_loadu_epi32(live, p); }
    static void store(Lane* p, Reg x) { _mm512_storeu_si512(p, x); }
    static void store_live(Live live, Lane* p, Reg x) { _mm512_mask_storeu_epi32(p, live, x); }
    static Reg max_live(Reg top, Live live, Reg x) {
        return _mm512_mask_max_epi32(top, live, top, x);
    }
    template <std::size_t D>
    static Reg scan_step(Reg x, Reg g) {
        Reg moved;
        if constexpr (D == 8)
            moved = _mm512_shuffle_i64x2(x, x, _MM_SHUFFLE(1, 0, 3, 2));
        else
            moved = _mm512_alignr_epi32(x, x, 16 - static_cast<int>(D));
        return _mm512_mask_max_epi32(x, static_cast<Live>(0xFFFFu << D), x, add(moved, g));
    }
    static Reg last(Reg x) { return _mm512_permutexvar_epi32(set1(15), x); }
    static std::int32_t highest(Reg x) { return _mm512_reduce_max_epi32(x); }
    static Live equal(Live live, Reg a, Reg b) { return _mm512_mask_cmpeq_epi32_mask(live, a, b); }
    static Live positive(Live live, Reg x) { return _mm512_mask_cmpgt_epi32_mask(live, x, zero()); }
    static Reg shift_in(Reg x, Reg in) {
        return _mm512_mask_mov_epi32(_mm512_alignr_epi32(x, x, 15), 1, in);
    }
};

#include "rux_dp/problems/kernels/linear_rows.ipp"

// All rows of a pass, keeping for every cell which predecessors reach its value instead of the
// value: per row, the D words, then V, then H (`advance_linear_rows_tight`), each vector's masks
// filling the next V::lanes bits (the machine being little-endian). The steps are those of
// row_with, one vector at a time. kLocal: the local recurrence, with the first words telling where
// the value is positive instead of D, and every row whose best cell beats `track->best` reported
// (row, first column of that value, value).
template <class V, bool kLocal>
void rows_tight(typename V::Lane* up, typename V::Lane* cur,
                const SubstitutionProfile<typename V::Lane>& profile, std::string_view query,
                std::size_t n, typename V::Lane gap, std::uint32_t* bits, std::size_t words,
                LocalBestTrack* track) {
    using Lane = typename V::Lane;
    using Reg = typename V::Reg;
    using Live = typename V::Live;
    constexpr std::size_t lanes = V::lanes;
    const auto live_at = [n](std::size_t j) {
        return j + lanes <= n + 1 ? V::every() : V::live(n + 1 - j);
    };
    const auto store_bits = [](unsigned char* out, std::size_t w, Live mask) {
        std::memcpy(out + w * sizeof mask, &mask, sizeof mask);
    };
    const RowGaps<V> c = row_gaps<V>(gap);
    const Reg zero = V::zero();
    for (std::size_t i = 0; i < query.size(); ++i) {
        const Lane* s = profile.row(query[i]);
        auto* d_out = reinterpret_cast<unsigned char*>(bits + i * 3 * words);
        unsigned char* v_out = d_out + words * 4;
        unsigned char* h_out = v_out + words * 4;
        cur[0] = kLocal ? Lane{0} : static_cast<Lane>(up[0] + gap);
        Reg carry = V::set1(cur[0]);
        Reg top = zero;
        for (std::size_t j = 1, w = 0; j <= n; j += lanes, ++w) {
            const Live live = live_at(j);
            const Candidates<V> t = candidates<V>(up, s, j, c, live);
            Reg x = V::max(t.diagonal, t.vertical);
            if constexpr (kLocal)
                x = V::max(x, zero);
            x = scan_within<V>(x, c);
            const Reg x_last = V::last(x);
            x = V::max(x, V::add(carry, c.ramp));
            // H(j - 1) beside every H(j): the vector moved up one lane, the carry in lane 0.
            const Reg left = V::shift_in(x, carry);
            carry = V::max(x_last, V::add(carry, c.whole));
            if constexpr (kLocal) {
                store_bits(d_out, w, V::positive(live, x));
                top = V::max_live(top, live, x);
            } else {
                store_bits(d_out, w, V::equal(live, x, t.diagonal));
            }
            store_bits(v_out, w, V::equal(live, x, t.vertical));
            store_bits(h_out, w, V::equal(live, x, V::add(left, c.scan[0])));
            V::store_live(live, cur + j, x);
        }
        if constexpr (kLocal) {
            const std::int32_t row_best = V::highest(top);
            if (row_best > track->best) {
                const Reg wanted = V::set1(row_best);
                std::size_t j = 1;
                for (;; j += lanes) {
                    const Live live = live_at(j);
                    const Live hit = V::equal(live, V::load_live(live, cur + j), wanted);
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
    .rows = {.row16 = {&row<V16, false>, &row<V16, true>},
             .row32 = {&row<V32, false>, &row<V32, true>}},
    .rows16 = {&rows<V16, false>, &rows<V16, true>},
    .tight16 = {&rows_tight<V16, false>, &rows_tight<V16, true>},
    .tight32 = {&rows_tight<V32, false>, &rows_tight<V32, true>},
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
