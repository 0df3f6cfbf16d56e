#include "rux_dp/problems/linear_rows_detail.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/kernels/linear_rows_kernels.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// How a pass is run: the bound that picks its lanes, and the kernel of the active instruction set
// (problems/kernels/ holds them, one file per technique and instruction set).

namespace rux_dp::detail {

using namespace linear;

// The vector kernels compute row i of the linear recurrence in two steps, the prefix-scan form of
// Khajeh-Saeed et al. 2010 that parasail's "scan" kernels use (Daily 2016):
//   T(j) = max(up(j - 1) + s(j - 1), up(j) + gap)       (no dependency along the row)
//   H(j) = max(T(j), H(j - 1) + gap)                      (a max-plus prefix scan)
// Within a vector the scan takes log2(lanes) steps x = max(x, shift_k(x) + k gap); between
// vectors the carry c = H of the last column before the vector enters as max(x, c + (l + 1) gap),
// and the next carry is max(last lane of the scan, c + lanes gap), so the loop-carried chain is
// one add and one max. Over the integers this is the same maximum as the reference's, cell by
// cell; the bound below proves that no lane ever leaves the integers that its width represents.

namespace {

// Beyond every value of the table, the kernels form values up to this many gaps away from one
// (scan shifts of up to `lanes` columns, the carry ramp); 64 covers 32 lanes with room.
constexpr std::int64_t kGapSlack = 64;

// Lowest and highest substitution score the pass can read (the model's whole range).
std::pair<std::int64_t, std::int64_t> substitution_range(const SubstitutionScoring& scoring) {
    if (const SubstitutionMatrix* matrix = scoring.matrix_ptr()) {
        const auto [lo, hi] = std::minmax_element(matrix->scores.begin(), matrix->scores.end());
        return {*lo, *hi};
    }
    const auto& mm = scoring.match_mismatch_values();
    // The negated penalty as the model scores it (wrapping for the one unrepresentable value).
    const auto mismatch =
        static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(mm.mismatch_penalty));
    return {std::min(mm.match_score, mismatch), std::max(mm.match_score, mismatch)};
}

// The highest value of a local table of `rows` x n (rows + n < 2^31). A local path starts at 0
// and has d diagonal, v vertical and h horizontal steps with d + v <= rows and d + h <= n, so its
// score is at most d s_max + (v + h) max(gap, 0) <= d s_max + (rows + n - 2 d) max(gap, 0), which
// is linear in d and so largest at d = 0 or d = min(rows, n).
std::int64_t local_highest(std::int64_t rows, std::int64_t n, std::int64_t gap,
                           std::pair<std::int64_t, std::int64_t> s) {
    const std::int64_t gap_pos = std::max<std::int64_t>(gap, 0);
    const std::int64_t diagonals = std::min(rows, n);
    return std::max({std::int64_t{0}, (rows + n) * gap_pos,
                     diagonals * s.second + (rows + n - 2 * diagonals) * gap_pos});
}

// A bound on the magnitude of every value a pass forms (table values, the candidates, the scan's
// intermediates), or -1 when the lengths alone rule a bound out. Every value of the pass's rows
// is the value of a path that starts on its first row:
// - a vertical path exists, so D(i, j) >= F(j) + i gap >= min F + rows min(gap, 0);
// - from row 0 of a global table, the path of min(i, j) diagonals and |i - j| straight gaps gives
//   D(i, j) >= -max(i, j) max(-s_min, -gap);
// - a path has at most `rows` diagonal and vertical steps and at most n horizontal ones, so
//   D(i, j) <= max F + rows max(s_max, gap, 0) + n max(gap, 0);
// - the local table lies in [0, max F + local_highest(rows, n, gap, s)]: a local path of the pass
//   starts at 0 or continues from a value of the first row.
// The candidates and the scan's values are table values moved by one substitution score or by at
// most kGapSlack gaps.
std::int64_t pass_magnitude(std::int64_t f_min, std::int64_t f_max, std::uint64_t rows,
                            std::uint64_t n, std::int64_t gap,
                            std::pair<std::int64_t, std::int64_t> s, bool origin, bool local) {
    if (rows + n >= (std::uint64_t{1} << 31))
        return -1;
    const auto r = static_cast<std::int64_t>(rows);
    const auto w = static_cast<std::int64_t>(n);
    const std::int64_t gap_neg = std::max<std::int64_t>(-gap, 0);
    const std::int64_t gap_pos = std::max<std::int64_t>(gap, 0);
    const std::int64_t step_max = std::max({s.second, gap, std::int64_t{0}});
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    if (local) {
        hi = std::max<std::int64_t>(f_max, 0) + local_highest(r, w, gap, s);
    } else {
        lo = f_min - r * gap_neg;
        if (origin)
            lo = std::max(lo, -std::max(r, w) * std::max({-s.first, gap_neg, std::int64_t{0}}));
        hi = f_max + r * step_max + w * gap_pos;
    }
    const std::int64_t s_abs = std::max(std::abs(s.first), std::abs(s.second));
    return std::max(-lo, hi) + s_abs + kGapSlack * std::abs(gap);
}

// Whether a local pass fits the 16-bit kernels. They allow more than `linear_lanes_for`, because
// local values never fall below 0 and, in every column that exists, each value the kernels form
// is a candidate of its cell over the integers: the diagonal and vertical terms, the floor at 0,
// the scan's x[l - k] + k gap (the best of a run of T ending k columns before), and the carry's
// c + (l + 1) gap and c + lanes gap (c = H of the column before the vector). A candidate is at
// most its cell, so at most max F + local_highest (F the first row of the pass, all 0 from row 0),
// and at least s_min or 0 plus at most 32 gaps; so when both sides fit, no such value wraps, and
// neither do the constants (scores, 32 gap, the ramp).
// Lanes above column n compute from left-over values and may wrap, but shifts only move values
// towards higher columns, and those lanes are kept out of the stores that matter and of the best
// cell. The AVX-512 shifts are rotations whose wrapped lanes are masked out of the max; the AVX2
// shifts bring in the lowest 16-bit value with saturating adds of at most 8 gaps, which stays
// below 0 (8 |gap| < 2^15) and so below every lane after the floor.
bool local_fits16(std::int64_t f_max, std::uint64_t rows, std::uint64_t n, std::int64_t gap,
                  std::pair<std::int64_t, std::int64_t> s) {
    if (rows + n >= (std::uint64_t{1} << 31))
        return false;
    const std::int64_t highest =
        std::max<std::int64_t>(f_max, 0)
        + local_highest(static_cast<std::int64_t>(rows), static_cast<std::int64_t>(n), gap, s);
    const std::int64_t low_side =
        std::max(std::abs(s.first), std::abs(s.second)) + kGapSlack * std::abs(gap);
    return highest <= simd::kLocalBound16 && low_side <= simd::kLocalBound16;
}

simd::Lanes linear_lanes(std::int64_t magnitude, simd::Lanes narrowest) {
    const simd::Lanes fit = simd::linear_lanes_for(magnitude);
    return static_cast<std::uint8_t>(fit) > static_cast<std::uint8_t>(narrowest) ? fit : narrowest;
}

// Whether an anti-diagonal pass runs instead of the row kernels: a match/mismatch model (the
// symbols are compared in the sweep) and enough rows and columns for vectors to fill.
bool diagonal_pass_suits(const SubstitutionScoring& scoring, std::size_t rows, std::size_t n) {
    return scoring.matrix_ptr() == nullptr && rows >= 64 && n >= 64;
}

template <class T, bool kLocal>
RowKernel<T> row_kernel(simd::Isa isa) {
#ifdef RUX_LINEAR_X86
    const LinearRowKernels* kernels = isa == simd::Isa::avx512bw ? &avx512_kernels.rows
                                      : isa == simd::Isa::avx2   ? &avx2_kernels.rows
                                                                 : nullptr;
    if (kernels != nullptr) {
        if constexpr (std::is_same_v<T, std::int16_t>)
            return kernels->row16[kLocal];
        else
            return kernels->row32[kLocal];
    }
#endif
    (void)isa;
    return row_scalar<T, kLocal>;
}

// One vector pass in lane type T over the rows of `query`, starting from `row`.
template <class T, bool kLocal>
std::int32_t vector_pass(KernelScratch& scratch, simd::Isa isa, std::span<std::int32_t> row,
                         std::string_view query, std::string_view target,
                         const SubstitutionScoring& scoring, std::int32_t gap, std::int32_t* table,
                         bool allow_diagonal = true) {
    const std::size_t n = target.size();
#ifdef RUX_LINEAR_X86
    if (isa == simd::Isa::avx512bw && table == nullptr && allow_diagonal
        && diagonal_pass_suits(scoring, query.size(), n))
        return (std::is_same_v<T, std::int16_t>
                    ? avx512_diagonal_kernels.lanes16
                    : avx512_diagonal_kernels.lanes32)[kLocal](row, query, target, scoring, gap);
#endif
    PassBuffers<T>& kept = scratch.pass<T>();
    const SubstitutionProfile<T> profile(scoring, query, target, kept.profile);
    const RowKernel<T> kernel = row_kernel<T, kLocal>(isa);
    std::vector<T> up_own;
    std::vector<T> cur_own;
    T* up = aligned_at(pass_storage(kept.up, up_own, n + 1 + 2 * kPad<T>), 1);
    T* cur = aligned_at(pass_storage(kept.cur, cur_own, n + 1 + 2 * kPad<T>), 1);
    for (std::size_t j = 0; j <= n; ++j)
        up[j] = static_cast<T>(row[j]);
    T best = 0;
    const auto lane_gap = static_cast<T>(gap);
#ifdef RUX_LINEAR_X86
    if constexpr (std::is_same_v<T, std::int16_t>) {
        if (isa == simd::Isa::avx512bw) {
            avx512_kernels.rows16[kLocal](up, cur, profile, query, n, lane_gap, &best, table);
            for (std::size_t j = 0; j <= n; ++j)
                row[j] = up[j];
            return best;
        }
    }
#endif
    for (std::size_t i = 0; i < query.size(); ++i) {
        kernel(up, cur, profile.row(query[i]), n, lane_gap, &best);
        if (table != nullptr) {
            std::int32_t* out = table + i * (n + 1);
            for (std::size_t j = 0; j <= n; ++j)
                out[j] = cur[j];
        }
        std::swap(up, cur);
    }
    for (std::size_t j = 0; j <= n; ++j)
        row[j] = up[j];
    return best;
}

// The kernel for a pass: the active instruction set, the narrowest lanes the bound allows.
LinearKernel choose_kernel(std::span<const std::int32_t> row, std::uint64_t rows, std::uint64_t n,
                           const SubstitutionScoring& scoring, std::int32_t gap, bool origin,
                           bool local, simd::Lanes narrowest) {
    const simd::Isa isa = simd::active_isa();
    // Rows narrower than a few vectors gain nothing from the vector kernels.
    if (isa == simd::Isa::scalar || n < 16 || rows == 0)
        return {simd::Isa::scalar, simd::Lanes::scalar};
    std::int64_t f_min = 0;
    std::int64_t f_max = 0;
    if (!row.empty()) {
#ifdef RUX_LINEAR_X86
        // The machine has AVX2 here (a vector kernel may run), with the 32-bit min and max.
        const auto [lo, hi] = avx2_kernels.row_range(row);
        f_min = lo;
        f_max = hi;
#else
        f_min = *std::min_element(row.begin(), row.end());
        f_max = *std::max_element(row.begin(), row.end());
#endif
    }
    const auto s = substitution_range(scoring);
    const simd::Lanes lanes =
        local && local_fits16(f_max, rows, n, gap, s)
            ? linear_lanes(0, narrowest)
            : linear_lanes(pass_magnitude(f_min, f_max, rows, n, gap, s, origin, local), narrowest);
    if (lanes == simd::Lanes::scalar)
        return {simd::Isa::scalar, simd::Lanes::scalar};
    return {isa, lanes};
}

}  // namespace

LinearKernel advance_linear_rows(KernelScratch& scratch, std::span<std::int32_t> row,
                                 std::string_view query, std::string_view target,
                                 const SubstitutionScoring& scoring, std::int32_t gap,
                                 LinearStart start, std::int32_t* table, simd::Lanes narrowest) {
    const std::size_t n = target.size();
    invariant(row.size() == n + 1, "linear row width mismatch");
    const LinearKernel kernel = choose_kernel(
        row, query.size(), n, scoring, gap, start == LinearStart::global_origin, false, narrowest);
    switch (kernel.lanes) {
        case simd::Lanes::bits16:
            vector_pass<std::int16_t, false>(scratch, kernel.isa, row, query, target, scoring, gap,
                                             table);
            RUX_INJECT_FAULT(inject_row_fault(row);)
            return kernel;
        case simd::Lanes::bits32:
            vector_pass<std::int32_t, false>(scratch, kernel.isa, row, query, target, scoring, gap,
                                             table);
            RUX_INJECT_FAULT(inject_row_fault(row);)
            return kernel;
        case simd::Lanes::scalar:
            break;
    }
    PassBuffers<std::int32_t>& kept = scratch.pass32;
    std::vector<std::int32_t> prev_own;
    std::vector<std::int32_t> next_own;
    std::vector<std::int32_t> srow_own;
    std::int32_t* prev = pass_storage(kept.up, prev_own, n + 1).data();
    std::int32_t* next = pass_storage(kept.cur, next_own, n + 1).data();
    std::int32_t* srow = pass_storage(kept.profile, srow_own, n).data();
    std::copy(row.begin(), row.end(), prev);
    // Rows go straight into the table when there is one; `above` is the last row formed.
    const std::int32_t* above = prev;
    const auto advance = [&](std::size_t i, auto&& form_row) {
        std::int32_t* out = table != nullptr ? table + i * (n + 1) : next;
        form_row(above, out);
        if (table != nullptr) {
            above = out;
        } else {
            std::swap(prev, next);
            above = prev;
        }
    };
    if (scoring.matrix_ptr() == nullptr) {
        // Match and mismatch need no profile row: the score is picked cell by cell.
        const auto& mm = scoring.match_mismatch_values();
        const std::int32_t match = mm.match_score;
        const auto mismatch =
            static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(mm.mismatch_penalty));
        const char* t = target.data();
        for (std::size_t i = 0; i < query.size(); ++i) {
            const char symbol = query[i];
            advance(i, [&](const std::int32_t* up, std::int32_t* cur) {
                cur[0] = wrap_add(up[0], gap);
                std::int32_t h = cur[0];
                for (std::size_t j = 1; j <= n; ++j) {
                    const std::int32_t diagonal =
                        wrap_add(up[j - 1], t[j - 1] == symbol ? match : mismatch);
                    const std::int32_t vertical = wrap_add(up[j], gap);
                    h = std::max(diagonal, std::max(vertical, wrap_add(h, gap)));
                    cur[j] = h;
                }
            });
        }
    } else {
        const SubstitutionRows rows(scoring, target);
        for (std::size_t i = 0; i < query.size(); ++i) {
            rows.fill(query[i], srow);
            advance(i, [&](const std::int32_t* up, std::int32_t* cur) {
                advance_nw_row_reference(up, cur, srow, n, gap);
            });
        }
    }
    std::copy(above, above + n + 1, row.begin());
    RUX_INJECT_FAULT(inject_row_fault(row);)
    return kernel;
}

std::int32_t local_linear_best(KernelScratch& scratch, std::string_view query,
                               std::string_view target, const SubstitutionScoring& scoring,
                               std::int32_t gap, simd::Lanes narrowest, LinearKernel* kernel_used) {
    const std::size_t n = target.size();
    std::vector<std::int32_t> row(n + 1, 0);
    const LinearKernel kernel =
        choose_kernel(row, query.size(), n, scoring, gap, false, true, narrowest);
    if (kernel_used != nullptr)
        *kernel_used = kernel;
    switch (kernel.lanes) {
        case simd::Lanes::bits16:
            return RUX_INJECT_FAULT(1 +) vector_pass<std::int16_t, true>(
                scratch, kernel.isa, row, query, target, scoring, gap, nullptr);
        case simd::Lanes::bits32:
            return RUX_INJECT_FAULT(1 +) vector_pass<std::int32_t, true>(
                scratch, kernel.isa, row, query, target, scoring, gap, nullptr);
        case simd::Lanes::scalar:
            break;
    }
    return RUX_INJECT_FAULT(1 +) local_linear_best_reference(query, target, scoring, gap);
}

std::int32_t advance_local_rows(KernelScratch& scratch, std::span<std::int32_t> row,
                                std::string_view query, std::string_view target,
                                const SubstitutionScoring& scoring, std::int32_t gap) {
    invariant(row.size() == target.size() + 1, "linear row width mismatch");
    const LinearKernel kernel = choose_kernel(row, query.size(), target.size(), scoring, gap, false,
                                              true, simd::Lanes::bits16);
    switch (kernel.lanes) {
        case simd::Lanes::bits16:
            return RUX_INJECT_FAULT(1 +) vector_pass<std::int16_t, true>(
                scratch, kernel.isa, row, query, target, scoring, gap, nullptr);
        case simd::Lanes::bits32:
            return RUX_INJECT_FAULT(1 +) vector_pass<std::int32_t, true>(
                scratch, kernel.isa, row, query, target, scoring, gap, nullptr);
        case simd::Lanes::scalar:
            break;
    }
    return RUX_INJECT_FAULT(1 +) vector_pass<std::int32_t, true>(
        scratch, simd::Isa::scalar, row, query, target, scoring, gap, nullptr);
}

template <simd::Isa I, class Lane, LinearTechnique K>
std::int32_t linear_pass(KernelScratch& scratch, std::span<std::int32_t> row,
                         std::string_view query, std::string_view target,
                         const SubstitutionScoring& scoring, std::int32_t gap, bool local) {
    invariant(row.size() == target.size() + 1, "linear row width mismatch");
    if constexpr (K == LinearTechnique::diagonal) {
#ifdef RUX_LINEAR_X86
        static_assert(I == simd::Isa::avx512bw);
        const std::int32_t best =
            (std::is_same_v<Lane, std::int16_t>
                 ? avx512_diagonal_kernels.lanes16
                 : avx512_diagonal_kernels.lanes32)[local](row, query, target, scoring, gap);
        return local ? best : 0;
#else
        invariant(false, "no anti-diagonal pass on this machine");
        return 0;
#endif
    } else {
        const std::int32_t best = local ? vector_pass<Lane, true>(scratch, I, row, query, target,
                                                                  scoring, gap, nullptr, false)
                                        : vector_pass<Lane, false>(scratch, I, row, query, target,
                                                                   scoring, gap, nullptr, false);
        return local ? best : 0;
    }
}

// The entries of `linear_pass_kernels`.
template std::int32_t linear_pass<simd::Isa::scalar, std::int32_t, LinearTechnique::rows>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx2, std::int16_t, LinearTechnique::rows>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx2, std::int32_t, LinearTechnique::rows>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx512bw, std::int16_t, LinearTechnique::rows>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx512bw, std::int32_t, LinearTechnique::rows>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx512bw, std::int16_t, LinearTechnique::diagonal>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);
template std::int32_t linear_pass<simd::Isa::avx512bw, std::int32_t, LinearTechnique::diagonal>(
    KernelScratch&, std::span<std::int32_t>, std::string_view, std::string_view,
    const SubstitutionScoring&, std::int32_t, bool);

namespace {

// The AVX-512 pass with predecessor bits, global or (with a track) local.
bool tight_pass(KernelScratch& scratch, std::span<std::int32_t> row, std::string_view query,
                std::string_view target, const SubstitutionScoring& scoring, std::int32_t gap,
                LinearStart start, std::vector<std::uint32_t>& bits, LocalBestTrack* track) {
#ifdef RUX_LINEAR_X86
    const std::size_t n = target.size();
    invariant(row.size() == n + 1, "linear row width mismatch");
    const bool local = track != nullptr;
    const LinearKernel kernel =
        choose_kernel(row, query.size(), n, scoring, gap, start == LinearStart::global_origin,
                      local, simd::Lanes::bits16);
    if (kernel.isa != simd::Isa::avx512bw || kernel.lanes == simd::Lanes::scalar)
        return false;
    const std::size_t words = tight_words(n);
    bits.resize(query.size() * 3 * words);
    const auto pass = [&]<class T>(T lane_gap, auto rows) {
        PassBuffers<T>& kept = scratch.pass<T>();
        const SubstitutionProfile<T> profile(scoring, query, target, kept.profile);
        std::vector<T> up_own;
        std::vector<T> cur_own;
        T* up = aligned_at(pass_storage(kept.up, up_own, n + 1 + 2 * kPad<T>), 1);
        T* cur = aligned_at(pass_storage(kept.cur, cur_own, n + 1 + 2 * kPad<T>), 1);
        for (std::size_t j = 0; j <= n; ++j)
            up[j] = static_cast<T>(row[j]);
        rows(up, cur, profile, query, n, lane_gap, bits.data(), words, track);
        // The kernels leave the last row in `up` (a swap after every row).
        const T* last = query.size() % 2 == 0 ? up : cur;
        for (std::size_t j = 0; j <= n; ++j)
            row[j] = last[j];
    };
    if (kernel.lanes == simd::Lanes::bits16)
        pass(static_cast<std::int16_t>(gap), avx512_kernels.tight16[local]);
    else
        pass(gap, avx512_kernels.tight32[local]);
    RUX_INJECT_FAULT(inject_row_fault(row); if (track != nullptr) {
        ++track->best;
        for (LocalBestEvent& event : track->events)
            ++event.score;
    })
    return true;
#else
    (void)scratch, (void)row, (void)query, (void)target, (void)scoring, (void)gap, (void)start;
    (void)bits, (void)track;
    return false;
#endif
}

}  // namespace

bool advance_linear_rows_tight(KernelScratch& scratch, std::span<std::int32_t> row,
                               std::string_view query, std::string_view target,
                               const SubstitutionScoring& scoring, std::int32_t gap,
                               LinearStart start, std::vector<std::uint32_t>& bits) {
    return tight_pass(scratch, row, query, target, scoring, gap, start, bits, nullptr);
}

bool advance_local_rows_tight(KernelScratch& scratch, std::span<std::int32_t> row,
                              std::string_view query, std::string_view target,
                              const SubstitutionScoring& scoring, std::int32_t gap,
                              LocalBestTrack& track, std::vector<std::uint32_t>& bits) {
    return tight_pass(scratch, row, query, target, scoring, gap, LinearStart::any_row, bits,
                      &track);
}

std::optional<std::int32_t> linear_tight_bits(KernelScratch& scratch, std::string_view query,
                                              std::string_view target,
                                              const SubstitutionScoring& scoring, std::int32_t gap,
                                              std::vector<std::uint32_t>& bits) {
    std::vector<std::int32_t> row(target.size() + 1);
    for (std::size_t j = 1; j < row.size(); ++j)
        row[j] = wrap_add(row[j - 1], gap);
    if (!advance_linear_rows_tight(scratch, row, query, target, scoring, gap,
                                   LinearStart::global_origin, bits))
        return std::nullopt;
    return row.back();
}

bool carry_linear_origins(const std::uint32_t* row_bits, std::size_t n, const std::uint32_t* above,
                          std::uint32_t* out) {
#ifdef RUX_LINEAR_X86
    if (simd::active_isa() != simd::Isa::avx512bw)
        return false;
    avx512_kernels.carry_origins[0](row_bits, tight_words(n), above, out, n, 0);
    return true;
#else
    (void)row_bits, (void)n, (void)above, (void)out;
    return false;
#endif
}

bool carry_local_origins(const std::uint32_t* row_bits, std::size_t n, const std::uint64_t* above,
                         std::uint64_t* out, std::uint64_t row_base) {
#ifdef RUX_LINEAR_X86
    if (simd::active_isa() != simd::Isa::avx512bw)
        return false;
    avx512_kernels.carry_local_origins64(row_bits, tight_words(n), above, out, n, row_base);
    return true;
#else
    (void)row_bits, (void)n, (void)above, (void)out, (void)row_base;
    return false;
#endif
}

bool carry_local_origins(const std::uint32_t* row_bits, std::size_t n, const std::uint32_t* above,
                         std::uint32_t* out, std::uint32_t row_base) {
#ifdef RUX_LINEAR_X86
    if (simd::active_isa() != simd::Isa::avx512bw)
        return false;
    avx512_kernels.carry_origins[1](row_bits, tight_words(n), above, out, n, row_base);
    return true;
#else
    (void)row_bits, (void)n, (void)above, (void)out, (void)row_base;
    return false;
#endif
}

}  // namespace rux_dp::detail
