#pragma once

// Vector versions of the global affine row recurrences (Gotoh 1982), exact to the value: a pass
// runs on 16-bit or 32-bit lanes only when a bound computed before the pass proves that every value
// fits, and otherwise reports that the caller must use its scalar rows.

#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace rux_dp::detail {

/// The gap values of a problem: oe opens a gap (its first symbol), e extends it. The opening cost
/// saturates so that extreme gap values make gaps impossible instead of wrapping.
struct AffineGaps {
    std::int32_t oe;
    std::int32_t e;
};

inline AffineGaps affine_gaps(std::int32_t gap_open, std::int32_t gap_extend) {
    const std::int64_t oe = static_cast<std::int64_t>(gap_open) + gap_extend;
    const std::int64_t clamped = std::clamp<std::int64_t>(
        oe, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    return {static_cast<std::int32_t>(clamped), gap_extend};
}

/// A fixed-size array of trivial values on 64-byte boundaries (one vector register per load).
template <class T>
class AlignedArray {
public:
    AlignedArray() = default;
    explicit AlignedArray(std::size_t size)
        : data_(static_cast<T*>(
            ::operator new (std::max<std::size_t>(size, 1) * sizeof(T), std::align_val_t{64}))),
          size_(size) {}
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(T* p) const { ::operator delete (p, std::align_val_t{64}); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

/// The lane width a pass of `rows` query symbols over `frontier` (target.size() + 1 columns) runs
/// on: bits16 or bits32 when the bound on every value of the pass fits, scalar when it does not or
/// when a matrix lacks one of the pass's symbols (the scalar rows then raise the model's
/// violation).
simd::Lanes affine_pass_lanes(const NwAffineFrontier& frontier, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              AffineGaps gaps);

/// Advances `frontier` over the query symbols `rows` (in order) against `target` with the vector
/// rows; false, leaving `frontier` unchanged, when no vector pass is exact (or none is available).
bool affine_forward_simd(NwAffineFrontier& frontier, std::string_view rows, std::string_view target,
                         const SubstitutionScoring& scoring, AffineGaps gaps);

/// The lane width of the local affine score pass of `query` against `target` (from its own row 0):
/// scalar for positive gap values, bits16 when the best local score and every gap value provably
/// fit, bits32 when affine_pass_lanes allows them.
simd::Lanes local_affine_pass_lanes(std::string_view query, std::string_view target,
                                    const SubstitutionScoring& scoring, AffineGaps gaps);

/// The local affine optimum (the greatest Match, GapInT or GapInS value of the whole table, row 0
/// Match 0 at every column), by the vector rows; nothing when no vector pass is exact (or none is
/// available, or a sequence is empty).
std::optional<std::int32_t> local_affine_best_simd(std::string_view query, std::string_view target,
                                                   const SubstitutionScoring& scoring,
                                                   AffineGaps gaps);

/// How a pass confined to a diagonal band compares with a goal value.
enum class BandReach {
    below,    // no value of the band reaches the goal
    reached,  // the goal, and nothing above it (up to where the pass stopped)
    above,    // a value above the goal
};

/// The local affine pass of `query` against `target` (row 0 Match 0 at every column) confined to
/// a band holding every cell (i, j) with |j - i| <= half_width, stopped at the first row where a
/// value reaches `goal`. Every value of the band is the score of a local alignment inside it.
/// Nothing when no vector pass is exact (or none is available, or a sequence is empty).
std::optional<BandReach> local_affine_band_reach_simd(std::string_view query,
                                                      std::string_view target,
                                                      const SubstitutionScoring& scoring,
                                                      AffineGaps gaps, std::int32_t goal,
                                                      std::size_t half_width);

/// The global affine pass from `start` (row 0, target.size() + 1 columns) over `rows` confined to
/// the same band; its last row's greatest value against `goal`. Every value of the band is the
/// score of a path from row 0 inside it. Nothing when no vector pass is exact.
std::optional<BandReach> affine_band_reach_simd(const NwAffineFrontier& start,
                                                std::string_view rows, std::string_view target,
                                                const SubstitutionScoring& scoring, AffineGaps gaps,
                                                std::int32_t goal, std::size_t half_width);

/// `pass(half_width)` over bands of 64, 512, 4096... diagonals either side of the corner's, and at
/// last over the whole table: the first answer that is not `below`, or the whole table's.
///
/// Why this checks a reported score S honestly. A band pass computes the table's recurrences with
/// every cell outside the band impossible, so each of its values is the score of a path that
/// stays inside the band: a real alignment of the same sequences, scored by the same rules. A
/// value equal to S therefore exhibits an alignment scoring S, however narrow the band. A band
/// that reaches nothing as high only says that the alignments reaching S (if any) leave it: the
/// band widens, and the whole table, where every alignment lies, gives the final answer. So a
/// score no alignment reaches (a pass reporting one more than the optimum) is never confirmed,
/// and a band only saves time: on similar pairs the optimal path stays near the corner's
/// diagonal (rows x band), on dissimilar local pairs it is short and the pass stops on reaching S.
template <class Pass>
std::optional<BandReach> widening_band_reach(std::size_t rows, std::size_t columns, Pass&& pass) {
    // A band of half-width w costs about 4w cells a row: from an eighth of the columns on, the
    // whole table costs about as much. Widened eightfold, the bands that miss cost at most a
    // quarter of the whole table more (dissimilar semiglobal pairs, whose optimal paths wander
    // across the table and must reach its last row, end there).
    for (std::size_t w = 64;; w *= 8) {
        const bool whole = 8 * w >= columns;
        const std::optional<BandReach> reach = pass(whole ? rows + columns : w);
        if (!reach || *reach != BandReach::below || whole)
            return reach;
    }
}

/// The backward rows of a split: `below` holds B of the row under rows.back(); the rows are taken
/// from the last to the first, and `below` becomes B of the row of rows.front(). False, leaving
/// `below` unchanged, when no vector pass is exact.
bool affine_backward_simd(NwAffineFrontier& below, std::string_view rows, std::string_view target,
                          const SubstitutionScoring& scoring, AffineGaps gaps);

/// One forward affine pass: advances `frontier` over the query symbols `rows` against `target`;
/// false, leaving `frontier` unchanged, when it cannot run the pass exactly.
using AffineForwardPass = bool (*)(NwAffineFrontier& frontier, std::string_view rows,
                                   std::string_view target, const SubstitutionScoring& scoring,
                                   std::int32_t gap_open, std::int32_t gap_extend);

/// `AffineForwardPass` by the scalar rows (`advance_affine_row`), which always run.
bool affine_forward_reference(NwAffineFrontier& frontier, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              std::int32_t gap_open, std::int32_t gap_extend);

/// `affine_forward_simd` on instruction set I (which the machine must have) in lanes of type
/// Lane: false when `affine_pass_lanes` does not allow them, or there are no rows.
template <simd::Isa I, class Lane>
bool affine_forward_kernel(NwAffineFrontier& frontier, std::string_view rows,
                           std::string_view target, const SubstitutionScoring& scoring,
                           std::int32_t gap_open, std::int32_t gap_extend);

/// One affine row kernel and the instruction set it needs.
struct AffineRowKernel {
    std::string_view name;
    simd::Isa isa;
    simd::Lanes lanes;  // scalar for the reference
    AffineForwardPass run;
};

/// Every affine row kernel, the scalar rows first.
inline constexpr std::array<AffineRowKernel, 5> affine_row_kernels{{
    {"reference", simd::Isa::scalar, simd::Lanes::scalar, &affine_forward_reference},
    {"avx2_16", simd::Isa::avx2, simd::Lanes::bits16,
     &affine_forward_kernel<simd::Isa::avx2, std::int16_t>},
    {"avx2_32", simd::Isa::avx2, simd::Lanes::bits32,
     &affine_forward_kernel<simd::Isa::avx2, std::int32_t>},
    {"avx512_16", simd::Isa::avx512bw, simd::Lanes::bits16,
     &affine_forward_kernel<simd::Isa::avx512bw, std::int16_t>},
    {"avx512_32", simd::Isa::avx512bw, simd::Lanes::bits32,
     &affine_forward_kernel<simd::Isa::avx512bw, std::int32_t>},
}};

/// A leaf's full three-state table, rows 0 to rows.size(), filled by the vector rows and kept in
/// their striped lane layout.
class AffineLeafTable {
public:
    /// The table from `start` (row 0) over `rows` against `target`; nothing when no vector pass is
    /// exact.
    static std::optional<AffineLeafTable> fill(const NwAffineFrontier& start, std::string_view rows,
                                               std::string_view target,
                                               const SubstitutionScoring& scoring, AffineGaps gaps);

    /// The value the scalar table has in `state` at row i, column j (NEG_INF when impossible).
    std::int32_t value(AffineState state, std::size_t i, std::size_t j) const {
        const std::size_t at = i * row_size_ + (j % seg_) * lanes_ + j / seg_;
        const auto s = static_cast<std::size_t>(state);
        if (wide_) {
            const std::int32_t v = cells32_[s].data()[at];
            return v < affine_usable_min ? neg_inf : v;
        }
        const std::int16_t v = cells16_[s].data()[at];
        return v < impossible_below16 ? neg_inf : v;
    }

    /// 16-bit lane values below this stand for impossible states.
    static constexpr std::int32_t impossible_below16 = -16'384;

private:
    AffineLeafTable() = default;

    bool wide_ = false;  // 32-bit lanes
    std::size_t lanes_ = 1;
    std::size_t seg_ = 1;
    std::size_t row_size_ = 0;
    AlignedArray<std::int16_t> cells16_[3];
    AlignedArray<std::int32_t> cells32_[3];

    template <class Lane>
    static std::optional<AffineLeafTable> fill_lanes(const NwAffineFrontier& start,
                                                     std::string_view rows, std::string_view target,
                                                     const SubstitutionScoring& scoring,
                                                     AffineGaps gaps);
};

}  // namespace rux_dp::detail
