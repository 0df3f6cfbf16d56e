#pragma once

// The kernels of the linear-gap row passes (linear_rows_detail.cpp chooses among them), shared by
// the files that hold them. Each technique's body is written once over a lane type (an .ipp file);
// each instruction set's file defines its lane types, the operations where the sets differ,
// includes the bodies inside one `#pragma GCC target` region and exports the kernels as a table
// of function pointers, so the instruction set is named once per file and no function outside it
// needs that set.
//   linear_rows.ipp             row kernels: prefix scan along the row, one sweep per row
//   linear_rows_avx2.cpp        its 16 and 32-bit lanes on AVX2
//   linear_rows_avx512.cpp      the same on AVX-512BW, and the passes that keep predecessor bits
//   linear_diagonal.ipp         anti-diagonal passes for match/mismatch models
//   linear_diagonal_avx512.cpp  its 16 and 32-bit lanes on AVX-512BW
//   linear_rows_reference.cpp   the plain recurrences they are all checked against

#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/linear_rows_detail.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#define RUX_LINEAR_X86 1
#endif

namespace rux_dp::detail::linear {

// The widest vector is 64 bytes; a row kernel's stores (column j = 1 + k lanes) and the profile
// reads of column j - 1 are aligned to it, so only the loads of the row above cross a line.
constexpr std::size_t kAlignBytes = 64;

// Elements of T in one widest vector. Rows and profile rows keep this many readable and writable
// elements after their last column (beside the alignment slack), so that a kernel may run its last
// vector whole and keep only the lanes of real columns.
template <class T>
constexpr std::size_t kPad = kAlignBytes / sizeof(T);

// A pointer p into `storage` for which p + index lies on a 64-byte boundary; `storage` must hold
// kPad<T> spare elements.
template <class T>
T* aligned_at(std::vector<T>& storage, std::size_t index) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data() + index);
    const std::size_t shift = (kAlignBytes - address % kAlignBytes) % kAlignBytes / sizeof(T);
    return storage.data() + shift;
}

// The buffers of a pass come from the job's scratch and are kept there between passes, so that
// the many small passes of a short pair allocate nothing; a buffer larger than
// KernelScratch::kept_elements has its own storage for the pass and leaves the kept one small.

// `kept` when `size` elements stay within the kept size, else `own`; at least `size` long.
template <class T>
std::vector<T>& pass_storage(std::vector<T>& kept, std::vector<T>& own, std::size_t size) {
    std::vector<T>& storage = size <= KernelScratch::kept_elements ? kept : own;
    if (storage.size() < size)
        storage.resize(size);
    return storage;
}

// Substitution scores of every distinct query symbol against the whole target, in lane type T.
// Built before the row loop, in the order in which the symbols first occur, by the same fill as
// the reference, so a symbol outside the model raises the same violation as the reference would.
template <class T>
class SubstitutionProfile {
public:
    SubstitutionProfile(const SubstitutionScoring& scoring, std::string_view query,
                        std::string_view target, std::vector<T>& kept) {
        std::array<bool, 256> seen{};
        std::array<char, 256> order;
        std::size_t distinct = 0;
        for (const char symbol : query) {
            const auto b = static_cast<std::uint8_t>(symbol);
            if (!seen[b]) {
                seen[b] = true;
                slot_[b] = static_cast<std::uint16_t>(distinct);
                order[distinct++] = symbol;
            }
        }
        const std::size_t n = target.size();
        stride_ = (n + kPad<T> - 1) / kPad<T> * kPad<T>;
        std::vector<T>& storage = pass_storage(kept, own_, distinct * stride_ + 2 * kPad<T>);
        base_ = aligned_at(storage, 0);
        const SubstitutionRows rows(scoring, target);
        for (std::size_t k = 0; k < distinct; ++k)
            rows.fill(order[k], base_ + k * stride_);
    }
    const T* row(char symbol) const {
        return base_ + slot_[static_cast<std::uint8_t>(symbol)] * stride_;
    }

private:
    std::size_t stride_ = 0;
    std::array<std::uint16_t, 256> slot_{};
    std::vector<T> own_;
    T* base_ = nullptr;
};

// The row kernels: cur = row i from up = row i - 1 with s = the profile row of query[i - 1].
// kLocal adds the floor at 0 (and cur[0] = 0) and folds every new cell into *best. The vector
// kernels may read and write kPad<T> elements past column n of all three rows (values there are
// left unspecified).
template <class T>
using RowKernel = void (*)(const T* up, T* cur, const T* s, std::size_t n, T gap, T* best);

// The part of a row after column `j - 1`, cell by cell; h = cur[j - 1].
template <class T, bool kLocal>
inline void row_tail(const T* up, T* cur, const T* s, std::size_t j, std::size_t n, T gap,
                     T* best) {
    int h = cur[j - 1];
    int top = kLocal ? *best : 0;
    for (; j <= n; ++j) {
        int x = std::max(up[j - 1] + s[j - 1], std::max(up[j] + gap, h + gap));
        if constexpr (kLocal) {
            x = std::max(x, 0);
            top = std::max(top, x);
        }
        cur[j] = static_cast<T>(x);
        h = x;
    }
    if constexpr (kLocal)
        *best = static_cast<T>(top);
}

template <class T, bool kLocal>
void row_scalar(const T* up, T* cur, const T* s, std::size_t n, T gap, T* best) {
    cur[0] = kLocal ? T{0} : static_cast<T>(up[0] + gap);
    row_tail<T, kLocal>(up, cur, s, 1, n, gap, best);
}
inline constexpr std::array<std::int16_t, 32> kIota16 = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                         22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
inline constexpr std::array<std::int32_t, 16> kIota32 = {0, 1, 2,  3,  4,  5,  6,  7,
                                                         8, 9, 10, 11, 12, 13, 14, 15};

/// The row kernels of one instruction set, by lane width; index 0 global, 1 local (kLocal).
struct LinearRowKernels {
    std::array<RowKernel<std::int16_t>, 2> row16;
    std::array<RowKernel<std::int32_t>, 2> row32;
};

/// linear_rows_avx2.cpp: the row kernels, and the lowest and highest value of a non-empty row.
struct LinearAvx2Kernels {
    LinearRowKernels rows;
    std::pair<std::int32_t, std::int32_t> (*row_range)(std::span<const std::int32_t> row);
};

/// All rows of a 16-bit pass: `up` holds the first row on entry and the last one on return; `cur`
/// is scratch of the same size. Every row is also stored in `table` when it is not null.
using Rows16 = void (*)(std::int16_t*& up, std::int16_t*& cur,
                        const SubstitutionProfile<std::int16_t>& profile, std::string_view query,
                        std::size_t n, std::int16_t gap, std::int16_t* best, std::int32_t* table);

/// All rows of a pass keeping predecessor bits instead of values (`advance_linear_rows_tight`).
template <class T>
using TightRows = void (*)(T* up, T* cur, const SubstitutionProfile<T>& profile,
                           std::string_view query, std::size_t n, T gap, std::uint32_t* bits,
                           std::size_t words, LocalBestTrack* track);

/// linear_rows_avx512.cpp; arrays of two are indexed by kLocal.
struct LinearAvx512Kernels {
    LinearRowKernels rows;
    std::array<Rows16, 2> rows16;
    std::array<TightRows<std::int16_t>, 2> tight16;
    std::array<TightRows<std::int32_t>, 2> tight32;
    // Origins carried through a row from its bits, 32-bit cell numbers (global, local).
    std::array<void (*)(const std::uint32_t* row_bits, std::size_t words,
                        const std::uint32_t* above, std::uint32_t* out, std::size_t n,
                        std::uint32_t row_base),
               2>
        carry_origins;
    // The local ones with 64-bit cell numbers.
    void (*carry_local_origins64)(const std::uint32_t* row_bits, std::size_t words,
                                  const std::uint64_t* above, std::uint64_t* out, std::size_t n,
                                  std::uint64_t row_base);
};

/// An anti-diagonal pass over `query` from `row` (n + 1 values), leaving the last row in `row`;
/// local ones return the best cell.
using DiagonalPass = std::int32_t (*)(std::span<std::int32_t> row, std::string_view query,
                                      std::string_view target, const SubstitutionScoring& scoring,
                                      std::int32_t gap);

/// linear_diagonal_avx512.cpp, by lane width and kLocal.
struct LinearDiagonalKernels {
    std::array<DiagonalPass, 2> lanes16;
    std::array<DiagonalPass, 2> lanes32;
};

#ifdef RUX_LINEAR_X86
extern const LinearAvx2Kernels avx2_kernels;
extern const LinearAvx512Kernels avx512_kernels;
extern const LinearDiagonalKernels avx512_diagonal_kernels;
#endif

}  // namespace rux_dp::detail::linear
