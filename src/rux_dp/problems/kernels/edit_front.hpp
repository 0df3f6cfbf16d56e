#pragma once

// The wavefront step of the unit-cost edit distance's diagonal transition (edit_distance.cpp runs
// it), one kernel per instruction set: the plain one here, which the others are checked against,
// and the vector step written once (edit_front.ipp) over the operations of AVX2
// (edit_front_avx2.cpp) and of AVX-512BW (edit_front_avx512.cpp), each file compiled inside one
// `#pragma GCC target` region.

#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rux_dp::detail::edit {

// Both sequences with a margin of spare bytes before and after each, so that loads of up to 64
// bytes starting inside either sequence (or ending there) stay in bounds; what the margins hold
// never decides a result. Short pairs are held in the object itself: a heap block per pair cost
// more than copying them.
class PaddedPair {
public:
    static constexpr std::size_t margin = 64;

    PaddedPair(std::string_view query, std::string_view target) {
        const std::size_t size = query.size() + target.size() + 4 * margin;
        char* bytes = inline_.data();
        if (size > inline_.size()) {
            heap_ = std::make_unique_for_overwrite<char[]>(size);
            bytes = heap_.get();
        }
        char* q = bytes + margin;
        char* t = q + query.size() + 2 * margin;
        std::memset(q - margin, 0, margin);
        std::memcpy(q, query.data(), query.size());
        std::memset(q + query.size(), 0, 2 * margin);
        std::memcpy(t, target.data(), target.size());
        std::memset(t + target.size(), 0, margin);
        query_ = q;
        target_ = t;
    }
    // The pointers point into the object.
    PaddedPair(const PaddedPair&) = delete;
    PaddedPair& operator=(const PaddedPair&) = delete;

    const char* query() const { return query_; }
    const char* target() const { return target_; }

private:
    std::array<char, 1024 + 4 * margin> inline_;
    std::unique_ptr<char[]> heap_;
    const char* query_ = nullptr;
    const char* target_ = nullptr;
};

// Little-endian 8-byte loads: the lowest differing byte of two words is the first mismatch.
inline constexpr bool word_compare = std::endian::native == std::endian::little;

inline std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The last row of the run of matches from row i on diagonal k, stopping at row `end`, the
// diagonal's last cell (i <= end). Loads may reach 8 bytes past the ends: padded sequences.
[[gnu::always_inline]] inline std::int32_t slide(const char* query, const char* target,
                                                 std::int32_t i, std::int32_t k, std::int32_t end) {
    if constexpr (word_compare) {
        // Off the optimal diagonal the first probe almost always finds the mismatch.
        std::uint64_t x = load_word(query + i) ^ load_word(target + i + k);
        while (x == 0 && i + 8 < end) {
            i += 8;
            x = load_word(query + i) ^ load_word(target + i + k);
        }
        const std::int32_t run = x == 0 ? 8 : std::countr_zero(x) / 8;
        return std::min(i + run, end);
    } else {
        while (i < end && query[i] == target[i + k])
            ++i;
        return i;
    }
}

// The row of a diagonal no path of the cost reaches: below every real row, and far enough from
// the 32-bit limits that adding 1 never overflows.
inline constexpr std::int32_t unreached_row = std::numeric_limits<std::int32_t>::min() / 2;

// One wavefront of cost s >= 1 from that of cost s - 1: rows of diagonals `low` to `high`.
// A substitution or a deletion from this diagonal's row, an insertion from the diagonal below;
// a move past the table's edge stops at the edge, whose cell is reached as cheaply. Then each
// row slides along its run of matches.
struct FrontStep {
    const char* query;
    const char* target;
    std::int32_t m;
    std::int32_t n;
};
using FrontKernel = void (*)(const FrontStep& step, const std::int32_t* previous,
                             std::int32_t* current, std::int32_t low, std::int32_t high);

// The step one diagonal at a time, each run of matches found by `slide_run` (`slide`'s contract).
template <class Slide>
[[gnu::always_inline]] inline void front_each(const FrontStep& step, const std::int32_t* previous,
                                              std::int32_t* current, std::int32_t low,
                                              std::int32_t high, Slide slide_run) {
    for (std::int32_t k = low; k <= high; ++k) {
        const std::int32_t end = std::min(step.m, step.n - k);
        const std::int32_t from =
            std::max(previous[k] + 1, std::max(previous[k - 1], previous[k + 1] + 1));
        current[k] = slide_run(step.query, step.target, std::min(from, end), k, end);
    }
}

inline void front_scalar(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                         std::int32_t low, std::int32_t high) {
    front_each(step, previous, current, low, high, &slide);
}

// The run of matches ending just before `query_end` and `target_end` (both inside a PaddedPair),
// counted backwards and capped at `most`: 8 bytes at a time, or 64 with AVX-512BW.
inline std::uint64_t match_run_back(const char* query_end, const char* target_end,
                                    std::uint64_t most) {
    std::uint64_t run = 0;
    if constexpr (word_compare) {
        while (true) {
            const std::uint64_t x =
                load_word(query_end - run - 8) ^ load_word(target_end - run - 8);
            run += x == 0 ? 8 : static_cast<std::uint64_t>(std::countl_zero(x)) / 8;
            if (x != 0 || run >= most)
                break;
        }
        return std::min(run, most);
    } else {
        while (run < most
               && query_end[-1 - static_cast<std::ptrdiff_t>(run)]
                      == target_end[-1 - static_cast<std::ptrdiff_t>(run)])
            ++run;
        return run;
    }
}
#if defined(__x86_64__)
[[gnu::target("avx512f,avx512bw")]] inline std::uint64_t match_run_back_avx512(
    const char* query_end, const char* target_end, std::uint64_t most) {
    std::uint64_t run = 0;
    while (true) {
        const __m512i x = _mm512_loadu_si512(query_end - run - 64);
        const __m512i y = _mm512_loadu_si512(target_end - run - 64);
        const __mmask64 differ = _mm512_cmpneq_epi8_mask(x, y);
        if (differ != 0)
            return std::min(run + static_cast<std::uint64_t>(std::countl_zero(differ)), most);
        run += 64;
        if (run >= most)
            return most;
    }
}
#endif

// The vector kernels compare the first 4 bytes of every diagonal's run at once, with gathers;
// a diagonal whose 4 bytes all match (the optimal one, mostly) continues by `slide`. The index of
// a 32-bit word's lowest set bit comes from the exponent of its lowest set bit as a float.
// Narrow wavefronts, the first costs of every pair, go faster one diagonal at a time.
void front_avx2(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                std::int32_t low, std::int32_t high);
void front_avx512(const FrontStep& step, const std::int32_t* previous, std::int32_t* current,
                  std::int32_t low, std::int32_t high);

/// One wavefront kernel and the instruction set it needs.
struct EditFrontKernel {
    std::string_view name;
    simd::Isa isa;
    FrontKernel run;
};

/// Every wavefront kernel, the plain one first.
inline constexpr std::array<EditFrontKernel, 3> edit_front_kernels{{
    {"scalar", simd::Isa::scalar, &front_scalar},
    {"avx2", simd::Isa::avx2, &front_avx2},
    {"avx512", simd::Isa::avx512bw, &front_avx512},
}};

}  // namespace rux_dp::detail::edit
