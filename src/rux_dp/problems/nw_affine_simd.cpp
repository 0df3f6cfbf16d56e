#include "rux_dp/problems/nw_affine_simd.hpp"

#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/kernels/affine_rows.hpp"
#include "rux_dp/problems/local_affine_ends.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Exactness. The scalar rows compute max-plus sums where an operand below -268,435,455 makes the
// result NEG_INF. A pass runs on vector lanes only when
//   bound = max |usable frontier value| + (rows + columns + 64) * max(|s|, |oe|, |e|)
// fits the lane width (simd::lanes_for), with s over the pairs the pass scores. Every value of the
// pass is the best sum along some chain of right and down steps inside the padded table (at most
// rows + columns + 32 steps, each at most max(...) in magnitude) from a frontier value or from the
// impossible sentinel, so:
// - a possible value stays within [-bound, bound]: no 32-bit arithmetic saturates, no usable
//   operand comes near the -268,435,455 threshold, and the scalar rows reduce to plain max-plus
//   with NEG_INF absorbing (normalise and the GapInS tie rule change nothing);
// - an impossible value starts at the sentinel and moves by at most `bound` either way (16-bit
//   adds saturate at the bottom, which only raises it): in [-32768, -24768] for 16-bit lanes, in
//   NEG_INF +- 2^26 for 32-bit lanes. A start set without Match, for instance, leaves a diagonal
//   of impossible Match cells that gain s per row; they stay far below every possible value and
//   below the threshold at which they are written back as NEG_INF.
// Substitution values below -268,435,455 (impossible Match cells in the scalar rows) exceed every
// vector bound, so such passes stay scalar.

namespace rux_dp::detail {

namespace {

template <class Lane>
const RowKernels<Lane>& kernels_for(simd::Isa isa) {
    if constexpr (sizeof(Lane) == 2)
        return isa == simd::Isa::avx512bw ? avx512_rows::rows16 : avx2_rows::rows16;
    else
        return isa == simd::Isa::avx512bw ? avx512_rows::rows32 : avx2_rows::rows32;
}

template <class Lane>
const LocalRowKernels<Lane>& local_kernels_for(simd::Isa isa) {
    if constexpr (sizeof(Lane) == 2)
        return isa == simd::Isa::avx512bw ? avx512_rows::local16 : avx2_rows::local16;
    else
        return isa == simd::Isa::avx512bw ? avx512_rows::local32 : avx2_rows::local32;
}

// The striped layout of a row: position p at (p % seg) * lanes + p / seg.
struct Stripes {
    std::size_t lanes;
    std::size_t seg;  // vectors per row, at least 1
    std::size_t size() const { return lanes * seg; }

    // f(p, where p lives) for the positions p < count, without a division per position.
    template <class F>
    void each(std::size_t count, F&& f) const {
        for (std::size_t l = 0, p = 0; l < lanes && p < count; ++l)
            for (std::size_t k = 0; k < seg && p < count; ++k, ++p)
                f(p, k * lanes + l);
    }
};

Stripes stripes_for(std::size_t columns, std::size_t lanes) {
    return {lanes, std::max<std::size_t>(1, (columns + lanes - 1) / lanes)};
}

// Slack for the padding of a striped row and the carry steps between stripes.
constexpr std::int64_t lane_slack = 64;

// The largest |s| over the pairs the pass scores; nothing when a matrix lacks one of the symbols.
std::optional<std::int64_t> max_abs_substitution(const SubstitutionScoring& scoring,
                                                 std::string_view rows, std::string_view target) {
    std::array<bool, 256> in_rows{};
    std::array<bool, 256> in_target{};
    for (const char c : rows)
        in_rows[static_cast<std::uint8_t>(c)] = true;
    for (const char c : target)
        in_target[static_cast<std::uint8_t>(c)] = true;
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    for (std::size_t c = 0; c < 256; ++c) {
        const auto symbol = static_cast<std::uint8_t>(c);
        if ((in_rows[c] || in_target[c]) && !scoring.contains(symbol))
            return std::nullopt;
        if (in_rows[c])
            a.push_back(symbol);
        if (in_target[c])
            b.push_back(symbol);
    }
    std::int64_t best = 0;
    for (const std::uint8_t x : a)
        for (const std::uint8_t y : b)
            best = std::max<std::int64_t>(best,
                                          std::abs(static_cast<std::int64_t>(scoring.score(x, y))));
    return best;
}

// The largest substitution value over the pairs of `query` and `target` symbols, at least 0: the
// most one diagonal step adds. Every symbol must be in the scoring.
std::int64_t max_positive_substitution(const SubstitutionScoring& scoring, std::string_view query,
                                       std::string_view target) {
    std::int64_t top = 0;
    std::array<bool, 256> in_target{};
    for (const char c : target)
        in_target[static_cast<std::uint8_t>(c)] = true;
    std::array<bool, 256> seen{};
    for (const char x : query) {
        if (std::exchange(seen[static_cast<std::uint8_t>(x)], true))
            continue;
        for (std::size_t y = 0; y < 256; ++y)
            if (in_target[y])
                top = std::max<std::int64_t>(
                    top, scoring.score(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)));
    }
    return top;
}

std::int64_t max_abs_usable(const NwAffineFrontier& f) {
    // Branch-free, so that it vectorises: impossible values count as 0.
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    for (const auto* row : {&f.match, &f.gap_in_t, &f.gap_in_s}) {
        for (const std::int32_t v : *row) {
            const std::int32_t usable = v < affine_usable_min ? 0 : v;
            hi = std::max(hi, usable);
            lo = std::min(lo, usable);
        }
    }
    return std::max<std::int64_t>(hi, -static_cast<std::int64_t>(lo));
}

}  // namespace

simd::Lanes affine_pass_lanes(const NwAffineFrontier& frontier, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              AffineGaps gaps) {
    const std::size_t columns = target.size() + 1;
    if (frontier.match.size() != columns || frontier.gap_in_t.size() != columns
        || frontier.gap_in_s.size() != columns)
        return simd::Lanes::scalar;
    const std::optional<std::int64_t> s = max_abs_substitution(scoring, rows, target);
    if (!s)
        return simd::Lanes::scalar;
    const std::int64_t step = std::max({*s, std::abs(static_cast<std::int64_t>(gaps.oe)),
                                        std::abs(static_cast<std::int64_t>(gaps.e))});
    const std::int64_t start = max_abs_usable(frontier);
    constexpr std::int64_t limit = simd::kBound32 + 1;
    if (step > limit || start > limit)
        return simd::Lanes::scalar;
    const std::uint64_t chain = static_cast<std::uint64_t>(rows.size()) + columns + lane_slack;
    if (step != 0 && chain > static_cast<std::uint64_t>(limit))
        return simd::Lanes::scalar;
    return simd::lanes_for(start + static_cast<std::int64_t>(chain) * step);
}

namespace {

// The instruction set and lane width of a vector pass.
struct Plan {
    simd::Isa isa;
    simd::Lanes lanes;
};

std::optional<Plan> plan_pass(const NwAffineFrontier& frontier, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              AffineGaps gaps) {
    const simd::Isa isa = simd::active_isa();
    if (isa == simd::Isa::scalar || rows.empty())
        return std::nullopt;
    const simd::Lanes lanes = affine_pass_lanes(frontier, rows, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar)
        return std::nullopt;
    return Plan{isa, lanes};
}

// Substitution rows of each distinct query symbol of the pass in the striped layout: position p
// holds s(symbol, target[p - 1]); column 0 and the padding hold 0.
template <class Lane>
class Profiles {
public:
    Profiles(const SubstitutionScoring& scoring, std::string_view rows, std::string_view target,
             Stripes stripes) {
        slot_.fill(-1);
        std::size_t count = 0;
        for (const char c : rows) {
            auto& slot = slot_[static_cast<std::uint8_t>(c)];
            if (slot < 0)
                slot = static_cast<int>(count++);
        }
        size_ = stripes.size();
        table_ = AlignedArray<Lane>(count * size_);
        std::fill(table_.data(), table_.data() + table_.size(), Lane{0});
        std::vector<std::int32_t> srow(target.size());
        const SubstitutionRows subs(scoring, target);
        for (std::size_t c = 0; c < 256; ++c) {
            if (slot_[c] < 0)
                continue;
            subs.fill(static_cast<char>(c), srow.data());
            Lane* out = table_.data() + static_cast<std::size_t>(slot_[c]) * size_;
            stripes.each(target.size() + 1, [&](std::size_t p, std::size_t at) {
                if (p > 0)
                    out[at] = static_cast<Lane>(srow[p - 1]);
            });
        }
    }
    const Lane* of(char symbol) const {
        return table_.data()
               + static_cast<std::size_t>(slot_[static_cast<std::uint8_t>(symbol)]) * size_;
    }

private:
    std::array<int, 256> slot_{};
    std::size_t size_ = 0;
    AlignedArray<Lane> table_;
};

// Three striped rows of one pass.
template <class Lane>
struct StripedRows {
    AlignedArray<Lane> match;
    AlignedArray<Lane> gap_in_t;
    AlignedArray<Lane> gap_in_s;

    explicit StripedRows(std::size_t size) : match(size), gap_in_t(size), gap_in_s(size) {}
};

// Row `f` into striped rows at `m`, `t`, `s`; column p goes to position p, or to w - p when
// `reversed`. Impossible values and the padding become the sentinel.
template <class Lane>
void to_lanes(const NwAffineFrontier& f, Stripes stripes, bool reversed, Lane* m, Lane* t,
              Lane* s) {
    const std::size_t w = f.match.size() - 1;
    constexpr Lane none = LaneTraits<Lane>::sentinel;
    std::fill(m, m + stripes.size(), none);
    std::fill(t, t + stripes.size(), none);
    std::fill(s, s + stripes.size(), none);
    const auto lane_value = [](std::int32_t v) {
        return v < affine_usable_min ? none : static_cast<Lane>(v);
    };
    stripes.each(w + 1, [&](std::size_t p, std::size_t at) {
        const std::size_t col = reversed ? w - p : p;
        m[at] = lane_value(f.match[col]);
        t[at] = lane_value(f.gap_in_t[col]);
        s[at] = lane_value(f.gap_in_s[col]);
    });
}

template <class Lane>
std::int32_t from_lane(Lane v) {
    return v < LaneTraits<Lane>::impossible_below ? neg_inf : static_cast<std::int32_t>(v);
}

template <class Lane>
void from_lanes(const Lane* m, const Lane* t, const Lane* s, Stripes stripes, NwAffineFrontier& f) {
    const std::size_t w = f.match.size() - 1;
    stripes.each(w + 1, [&](std::size_t p, std::size_t at) {
        f.match[p] = from_lane(m[at]);
        f.gap_in_t[p] = from_lane(t[at]);
        f.gap_in_s[p] = from_lane(s[at]);
    });
}

// Backward rows hold column k at position w - k, and Q(p) = BS(p - 1) instead of BS.
template <class Lane>
void from_backward_lanes(const Lane* m, const Lane* t, const Lane* q, Stripes stripes,
                         NwAffineFrontier& f) {
    const std::size_t w = f.match.size() - 1;
    stripes.each(w + 1, [&](std::size_t p, std::size_t at) {
        f.match[w - p] = from_lane(m[at]);
        f.gap_in_t[w - p] = from_lane(t[at]);
    });
    stripes.each(w + 2, [&](std::size_t p, std::size_t at) {
        if (p > 0)
            f.gap_in_s[w - (p - 1)] = from_lane(q[at]);
    });
}

// A carry vector without a pending correction.
template <class Lane>
AlignedArray<Lane> no_carry(std::size_t lanes) {
    AlignedArray<Lane> carry(lanes);
    std::fill(carry.data(), carry.data() + lanes, LaneTraits<Lane>::sentinel);
    return carry;
}

template <class Lane>
void forward_pass(simd::Isa isa, NwAffineFrontier& frontier, std::string_view rows,
                  std::string_view target, const SubstitutionScoring& scoring, AffineGaps gaps) {
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    const Stripes stripes = stripes_for(target.size() + 1, k.lanes);
    StripedRows<Lane> cur(stripes.size());
    Lane* m = cur.match.data();
    Lane* t = cur.gap_in_t.data();
    Lane* s = cur.gap_in_s.data();
    AlignedArray<Lane> carry = no_carry<Lane>(k.lanes);
    to_lanes(frontier, stripes, false, m, t, s);
    const Profiles<Lane> profiles(scoring, rows, target, stripes);
    for (const char q : rows)
        k.forward(m, t, s, m, t, s, carry.data(), profiles.of(q), stripes.seg, gaps.oe, gaps.e);
    k.settle(s, carry.data(), stripes.seg, gaps.e);
    from_lanes<Lane>(m, t, s, stripes, frontier);
}

template <class Lane>
void backward_pass(simd::Isa isa, NwAffineFrontier& below, std::string_view rows,
                   std::string_view target, const SubstitutionScoring& scoring, AffineGaps gaps) {
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    // One position past the left end: BS(w) = Q(w + 1).
    const Stripes stripes = stripes_for(target.size() + 2, k.lanes);
    StripedRows<Lane> cur(stripes.size());
    Lane* m = cur.match.data();
    Lane* t = cur.gap_in_t.data();
    Lane* q = cur.gap_in_s.data();
    AlignedArray<Lane> carry = no_carry<Lane>(k.lanes);
    // The row below is complete: its BM needs no Q, and Q starts impossible.
    to_lanes(below, stripes, true, m, t, q);
    std::fill(q, q + stripes.size(), LaneTraits<Lane>::sentinel);
    const std::string reversed_target(target.rbegin(), target.rend());
    const Profiles<Lane> profiles(scoring, rows, reversed_target, stripes);
    for (std::size_t r = rows.size(); r-- > 0;)
        k.backward(m, t, q, m, t, q, carry.data(), profiles.of(rows[r]), stripes.seg, gaps.oe,
                   gaps.e);
    k.settle_backward(m, q, carry.data(), stripes.seg, gaps.oe, gaps.e);
    from_backward_lanes<Lane>(m, t, q, stripes, below);
}

}  // namespace

#ifdef RUX_FAULT_INJECTION
// Every reachable state one higher; impossible ones stay impossible.
void inject_frontier_fault(NwAffineFrontier& frontier) {
    for (std::vector<std::int32_t>* values :
         {&frontier.match, &frontier.gap_in_t, &frontier.gap_in_s})
        for (std::int32_t& value : *values)
            if (value >= affine_usable_min)
                ++value;
}
#endif

bool affine_forward_simd(NwAffineFrontier& frontier, std::string_view rows, std::string_view target,
                         const SubstitutionScoring& scoring, AffineGaps gaps) {
    const std::optional<Plan> plan = plan_pass(frontier, rows, target, scoring, gaps);
    if (!plan)
        return false;
    if (plan->lanes == simd::Lanes::bits16)
        forward_pass<std::int16_t>(plan->isa, frontier, rows, target, scoring, gaps);
    else
        forward_pass<std::int32_t>(plan->isa, frontier, rows, target, scoring, gaps);
    RUX_INJECT_FAULT(inject_frontier_fault(frontier);)
    return true;
}

bool affine_forward_reference(NwAffineFrontier& frontier, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              std::int32_t gap_open, std::int32_t gap_extend) {
    for (const char q : rows)
        frontier = advance_affine_row(q, target, scoring, gap_open, gap_extend, frontier);
    return true;
}

template <simd::Isa I, class Lane>
bool affine_forward_kernel(NwAffineFrontier& frontier, std::string_view rows,
                           std::string_view target, const SubstitutionScoring& scoring,
                           std::int32_t gap_open, std::int32_t gap_extend) {
    if (rows.empty())
        return false;
    const AffineGaps gaps = affine_gaps(gap_open, gap_extend);
    const simd::Lanes lanes = affine_pass_lanes(frontier, rows, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar || (sizeof(Lane) == 2 && lanes != simd::Lanes::bits16))
        return false;
    forward_pass<Lane>(I, frontier, rows, target, scoring, gaps);
    return true;
}

// The entries of `affine_row_kernels`.
template bool affine_forward_kernel<simd::Isa::avx2, std::int16_t>(NwAffineFrontier&,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   const SubstitutionScoring&,
                                                                   std::int32_t, std::int32_t);
template bool affine_forward_kernel<simd::Isa::avx2, std::int32_t>(NwAffineFrontier&,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   const SubstitutionScoring&,
                                                                   std::int32_t, std::int32_t);
template bool affine_forward_kernel<simd::Isa::avx512bw, std::int16_t>(NwAffineFrontier&,
                                                                       std::string_view,
                                                                       std::string_view,
                                                                       const SubstitutionScoring&,
                                                                       std::int32_t, std::int32_t);
template bool affine_forward_kernel<simd::Isa::avx512bw, std::int32_t>(NwAffineFrontier&,
                                                                       std::string_view,
                                                                       std::string_view,
                                                                       const SubstitutionScoring&,
                                                                       std::int32_t, std::int32_t);

bool affine_backward_simd(NwAffineFrontier& below, std::string_view rows, std::string_view target,
                          const SubstitutionScoring& scoring, AffineGaps gaps) {
    const std::optional<Plan> plan = plan_pass(below, rows, target, scoring, gaps);
    if (!plan)
        return false;
    if (plan->lanes == simd::Lanes::bits16)
        backward_pass<std::int16_t>(plan->isa, below, rows, target, scoring, gaps);
    else
        backward_pass<std::int32_t>(plan->isa, below, rows, target, scoring, gaps);
    RUX_INJECT_FAULT(inject_frontier_fault(below);)
    return true;
}

namespace {

// The local pass from row 0 (Match 0, the gap states impossible) over every query symbol: the
// greatest value of the table, 0 included.
template <class Lane>
std::int32_t local_best_pass(simd::Isa isa, std::string_view query, std::string_view target,
                             const SubstitutionScoring& scoring, AffineGaps gaps) {
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    const LocalRowKernels<Lane>& local = local_kernels_for<Lane>(isa);
    const Stripes stripes = stripes_for(target.size() + 1, k.lanes);
    constexpr Lane none = LaneTraits<Lane>::sentinel;
    StripedRows<Lane> cur(stripes.size());
    Lane* m = cur.match.data();
    Lane* t = cur.gap_in_t.data();
    Lane* s = cur.gap_in_s.data();
    std::fill(m, m + stripes.size(), none);
    std::fill(t, t + stripes.size(), none);
    std::fill(s, s + stripes.size(), none);
    stripes.each(target.size() + 1, [&](std::size_t, std::size_t at) { m[at] = 0; });
    AlignedArray<Lane> carry = no_carry<Lane>(k.lanes);
    AlignedArray<Lane> best(k.lanes);
    std::fill(best.data(), best.data() + k.lanes, Lane{0});
    const Profiles<Lane> profiles(scoring, query, target, stripes);
    for (const char q : query)
        local.forward(m, t, s, m, t, s, carry.data(), profiles.of(q), stripes.seg, gaps.oe, gaps.e,
                      best.data());
    k.settle(s, carry.data(), stripes.seg, gaps.e);
    local.raise_best(m, t, s, stripes.seg, best.data());
    return *std::max_element(best.data(), best.data() + k.lanes);
}

}  // namespace

simd::Lanes local_affine_pass_lanes(std::string_view query, std::string_view target,
                                    const SubstitutionScoring& scoring, AffineGaps gaps) {
    // A positive gap value could make the padding past the last column (and row 0's gap run,
    // left out here) count.
    if (gaps.oe > 0 || gaps.e > 0)
        return simd::Lanes::scalar;
    NwAffineFrontier row0;
    row0.match.assign(target.size() + 1, 0);
    row0.gap_in_t.assign(target.size() + 1, neg_inf);
    row0.gap_in_s.assign(target.size() + 1, neg_inf);
    const simd::Lanes lanes = affine_pass_lanes(row0, query, target, scoring, gaps);
    if (lanes != simd::Lanes::bits32)
        return lanes;
    // Every possible value lies between the gap candidates' floor, oe + e (their operands are >= 0
    // or possible gap values >= oe), and the best local score, at most min(m, n) times the
    // largest positive substitution value (a value is the score of an alignment: its pairs score
    // at most that, its gaps <= 0); impossible ones stay at the bottom sentinel, raised by less
    // than 2 * limit.
    const std::int64_t s = *max_abs_substitution(scoring, query, target);
    const std::int64_t top = max_positive_substitution(scoring, query, target);
    constexpr std::int64_t limit = 1'000;
    const std::int64_t step = std::max<std::int64_t>(
        {s, -static_cast<std::int64_t>(gaps.oe), -static_cast<std::int64_t>(gaps.e)});
    const std::uint64_t pairs = std::min(query.size(), target.size());
    if (step <= limit && pairs <= 30'000 && static_cast<std::int64_t>(pairs) * top <= 30'000)
        return simd::Lanes::bits16;
    return simd::Lanes::bits32;
}

std::optional<std::int32_t> local_affine_best_simd(std::string_view query, std::string_view target,
                                                   const SubstitutionScoring& scoring,
                                                   AffineGaps gaps) {
    const simd::Isa isa = simd::active_isa();
    if (isa == simd::Isa::scalar || query.empty() || target.empty())
        return std::nullopt;
    const simd::Lanes lanes = local_affine_pass_lanes(query, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar)
        return std::nullopt;
    std::int32_t best = lanes == simd::Lanes::bits16
                            ? local_best_pass<std::int16_t>(isa, query, target, scoring, gaps)
                            : local_best_pass<std::int32_t>(isa, query, target, scoring, gaps);
    RUX_INJECT_FAULT(++best;)
    return best;
}

// ---- Passes confined to a diagonal band (the checks that a reported local or semiglobal affine
// score is realised, without a second pass over the whole table).
namespace {

// Rows [first, end) of a band pass and the target columns [lo, hi] they cover: a staircase of
// rectangles, one per block of rows, holding every cell with |j - i| <= w. Cells of a block
// outside the band only add paths, which are real ones.
struct BandBlock {
    std::size_t first;
    std::size_t end;
    std::size_t lo;
    std::size_t hi;
};

BandBlock band_block(std::size_t first, std::size_t rows, std::size_t columns, std::size_t w) {
    w = std::min(w, rows + columns);
    const std::size_t end = std::min(rows, first + std::max<std::size_t>(2 * w, 64));
    return {first, end, first > w ? first - w : 0, std::min(columns, end + w)};
}

// `f`, holding columns from `from` on, cut to columns [lo, hi] (lo >= from): the columns past its
// end enter with Match `entering` and both gaps impossible.
void recut(NwAffineFrontier& f, std::size_t from, std::size_t lo, std::size_t hi,
           std::int32_t entering) {
    for (std::vector<std::int32_t>* row : {&f.match, &f.gap_in_t, &f.gap_in_s}) {
        row->erase(row->begin(), row->begin() + static_cast<std::ptrdiff_t>(lo - from));
        row->resize(hi - lo + 1, row == &f.match ? entering : neg_inf);
    }
}

// The greatest possible value of `f`; nothing when every value is impossible.
std::optional<std::int32_t> most_of(const NwAffineFrontier& f) {
    std::int32_t most = neg_inf;
    for (const auto* row : {&f.match, &f.gap_in_t, &f.gap_in_s})
        most = std::max(most, *std::ranges::max_element(*row));
    if (most < affine_usable_min)
        return std::nullopt;
    return most;
}

// Every possible value of `f` moved by `by` (the global rows are unchanged by a constant added to
// a whole row, so a block can run on values relative to its first row's greatest).
void move_possible(NwAffineFrontier& f, std::int32_t by) {
    for (std::vector<std::int32_t>* row : {&f.match, &f.gap_in_t, &f.gap_in_s})
        for (std::int32_t& v : *row)
            if (v >= affine_usable_min)
                v += by;
}

BandReach reach_of(std::int64_t value, std::int64_t goal) {
    if (value < goal)
        return BandReach::below;
    return value == goal ? BandReach::reached : BandReach::above;
}

// local_best_pass over `rows` from `f` (left at their last row): the greatest value seen, the
// pass cut short at the first group of 16 rows in which it reaches `goal`.
template <class Lane>
std::int32_t local_block_pass(simd::Isa isa, NwAffineFrontier& f, std::string_view rows,
                              std::string_view target, const SubstitutionScoring& scoring,
                              AffineGaps gaps, std::int32_t goal) {
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    const LocalRowKernels<Lane>& local = local_kernels_for<Lane>(isa);
    const Stripes stripes = stripes_for(target.size() + 1, k.lanes);
    StripedRows<Lane> cur(stripes.size());
    Lane* m = cur.match.data();
    Lane* t = cur.gap_in_t.data();
    Lane* s = cur.gap_in_s.data();
    to_lanes(f, stripes, false, m, t, s);
    AlignedArray<Lane> carry = no_carry<Lane>(k.lanes);
    AlignedArray<Lane> best(k.lanes);
    std::fill(best.data(), best.data() + k.lanes, Lane{0});
    const auto best_value = [&] {
        return static_cast<std::int32_t>(*std::max_element(best.data(), best.data() + k.lanes));
    };
    const Profiles<Lane> profiles(scoring, rows, target, stripes);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        local.forward(m, t, s, m, t, s, carry.data(), profiles.of(rows[i]), stripes.seg, gaps.oe,
                      gaps.e, best.data());
        if (i % 16 == 15 && best_value() >= goal)
            return best_value();
    }
    k.settle(s, carry.data(), stripes.seg, gaps.e);
    local.raise_best(m, t, s, stripes.seg, best.data());
    from_lanes<Lane>(m, t, s, stripes, f);
    return best_value();
}

}  // namespace

std::optional<BandReach> local_affine_band_reach_simd(std::string_view query,
                                                      std::string_view target,
                                                      const SubstitutionScoring& scoring,
                                                      AffineGaps gaps, std::int32_t goal,
                                                      std::size_t half_width) {
    const simd::Isa isa = simd::active_isa();
    if (isa == simd::Isa::scalar || query.empty() || target.empty())
        return std::nullopt;
    // Every value of the band is a local alignment's score, inside the bound of the whole pass.
    const simd::Lanes lanes = local_affine_pass_lanes(query, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar)
        return std::nullopt;
    std::int32_t faulty = 0;
    RUX_INJECT_FAULT(faulty = 1;)
    const std::int64_t top = max_positive_substitution(scoring, query, target);
    NwAffineFrontier f{.match = std::vector<std::int32_t>(target.size() + 1, 0),
                       .gap_in_t = std::vector<std::int32_t>(target.size() + 1, neg_inf),
                       .gap_in_s = std::vector<std::int32_t>(target.size() + 1, neg_inf)};
    std::int64_t best = 0;
    std::size_t from = 0;
    for (std::size_t first = 0; first < query.size();) {
        const BandBlock b = band_block(first, query.size(), target.size(), half_width);
        if (b.lo > b.hi)  // the band has left the table
            break;
        recut(f, from, b.lo, b.hi, 0);
        from = b.lo;
        const std::string_view rows = query.substr(b.first, b.end - b.first);
        const std::string_view part = target.substr(b.lo, b.hi - b.lo);
        const std::int32_t seen =
            lanes == simd::Lanes::bits16
                ? local_block_pass<std::int16_t>(isa, f, rows, part, scoring, gaps, goal - faulty)
                : local_block_pass<std::int32_t>(isa, f, rows, part, scoring, gaps, goal - faulty);
        best = std::max<std::int64_t>(best, seen + faulty);
        if (best >= goal)
            break;
        first = b.end;
        // A cell further down adds at most `top` per row to a value of this row, or to 0.
        const std::int64_t from_here = std::max(most_of(f).value_or(0), 0) + faulty;
        if (from_here + static_cast<std::int64_t>(query.size() - first) * top < goal)
            break;
    }
    return reach_of(best, goal);
}

std::optional<BandReach> affine_band_reach_simd(const NwAffineFrontier& start,
                                                std::string_view rows, std::string_view target,
                                                const SubstitutionScoring& scoring, AffineGaps gaps,
                                                std::int32_t goal, std::size_t half_width) {
    const simd::Isa isa = simd::active_isa();
    const std::size_t columns = target.size() + 1;
    if (isa == simd::Isa::scalar || rows.empty() || start.match.size() != columns
        || start.gap_in_t.size() != columns || start.gap_in_s.size() != columns
        || !max_abs_substitution(scoring, rows, target))
        return std::nullopt;
    std::int32_t faulty = 0;
    RUX_INJECT_FAULT(faulty = 1;)
    // With gaps <= 0, a path from a row to the last one adds at most `top` per row.
    const bool bounded = gaps.oe <= 0 && gaps.e <= 0;
    const std::int64_t top = max_positive_substitution(scoring, rows, target);
    NwAffineFrontier f = start;
    std::size_t from = 0;
    for (std::size_t first = 0; first < rows.size();) {
        const BandBlock b = band_block(first, rows.size(), target.size(), half_width);
        if (b.lo > b.hi)
            return BandReach::below;
        recut(f, from, b.lo, b.hi, neg_inf);
        from = b.lo;
        const std::optional<std::int32_t> most = most_of(f);
        if (!most)
            return BandReach::below;
        move_possible(f, -*most);
        const std::string_view block = rows.substr(b.first, b.end - b.first);
        const std::string_view part = target.substr(b.lo, b.hi - b.lo);
        const simd::Lanes lanes = affine_pass_lanes(f, block, part, scoring, gaps);
        if (lanes == simd::Lanes::scalar)
            return std::nullopt;
        if (lanes == simd::Lanes::bits16)
            forward_pass<std::int16_t>(isa, f, block, part, scoring, gaps);
        else
            forward_pass<std::int32_t>(isa, f, block, part, scoring, gaps);
        move_possible(f, *most);
        first = b.end;
        if (bounded && first < rows.size()) {
            const std::optional<std::int32_t> now = most_of(f);
            if (!now || *now + faulty + static_cast<std::int64_t>(rows.size() - first) * top < goal)
                return BandReach::below;
        }
    }
    const std::optional<std::int32_t> last = most_of(f);
    if (!last)
        return BandReach::below;
    return reach_of(static_cast<std::int64_t>(*last) + faulty, goal);
}

template <class Lane>
std::optional<AffineLeafTable> AffineLeafTable::fill_lanes(const NwAffineFrontier& start,
                                                           std::string_view rows,
                                                           std::string_view target,
                                                           const SubstitutionScoring& scoring,
                                                           AffineGaps gaps) {
    const simd::Isa isa = simd::active_isa();
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    const Stripes stripes = stripes_for(target.size() + 1, k.lanes);
    const std::size_t size = stripes.size();
    const std::size_t cells = (rows.size() + 1) * size;
    AffineLeafTable table;
    table.wide_ = sizeof(Lane) == 4;
    table.lanes_ = stripes.lanes;
    table.seg_ = stripes.seg;
    table.row_size_ = size;
    AlignedArray<Lane> arrays[3] = {AlignedArray<Lane>(cells), AlignedArray<Lane>(cells),
                                    AlignedArray<Lane>(cells)};
    Lane* m = arrays[0].data();
    Lane* t = arrays[1].data();
    Lane* s = arrays[2].data();
    to_lanes(start, stripes, false, m, t, s);
    const Profiles<Lane> profiles(scoring, rows, target, stripes);
    AlignedArray<Lane> carry = no_carry<Lane>(k.lanes);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t up = i * size;
        const std::size_t at = up + size;
        k.forward(m + up, t + up, s + up, m + at, t + at, s + at, carry.data(),
                  profiles.of(rows[i]), stripes.seg, gaps.oe, gaps.e);
        // The traceback reads every row: settle each one.
        k.settle(s + at, carry.data(), stripes.seg, gaps.e);
    }
    for (std::size_t st = 0; st < 3; ++st) {
        if constexpr (sizeof(Lane) == 4)
            table.cells32_[st] = std::move(arrays[st]);
        else
            table.cells16_[st] = std::move(arrays[st]);
    }
    return table;
}

std::optional<AffineLeafTable> AffineLeafTable::fill(const NwAffineFrontier& start,
                                                     std::string_view rows, std::string_view target,
                                                     const SubstitutionScoring& scoring,
                                                     AffineGaps gaps) {
    if (simd::active_isa() == simd::Isa::scalar)
        return std::nullopt;
    const simd::Lanes lanes = affine_pass_lanes(start, rows, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar || rows.empty())
        return std::nullopt;
    if (lanes == simd::Lanes::bits16)
        return fill_lanes<std::int16_t>(start, rows, target, scoring, gaps);
    return fill_lanes<std::int32_t>(start, rows, target, scoring, gaps);
}

// ---- The first row of the local affine best (local_affine_ends.hpp; an addition of the local
// and semiglobal selection work, kept apart from the rows above).
namespace {

// local_best_pass, rows updated in place: each row's own greatest value (the kernel raises a reset
// best by the row above as it reads it). The rows are copied, with their pending carry, every
// `checkpoint_rows` rows; the copy at or before the first row reaching the greatest value of all
// is kept, and that row is computed again from it at the end. (Writing each row to a buffer of
// its own, to keep the first best row without computing it again, costs a quarter more.)
template <class Lane>
LocalAffineFirstBest local_first_best_pass(simd::Isa isa, std::string_view query,
                                           std::string_view target,
                                           const SubstitutionScoring& scoring, AffineGaps gaps) {
    constexpr std::size_t checkpoint_rows = 64;
    const RowKernels<Lane>& k = kernels_for<Lane>(isa);
    const LocalRowKernels<Lane>& local = local_kernels_for<Lane>(isa);
    const Stripes stripes = stripes_for(target.size() + 1, k.lanes);
    const std::size_t size = stripes.size();
    constexpr Lane none = LaneTraits<Lane>::sentinel;
    // Rows 0 (live), the last copy taken, and the copy kept; each with its pending carry.
    StripedRows<Lane> buffers[3] = {StripedRows<Lane>(size), StripedRows<Lane>(size),
                                    StripedRows<Lane>(size)};
    AlignedArray<Lane> carries[3] = {no_carry<Lane>(k.lanes), no_carry<Lane>(k.lanes),
                                     no_carry<Lane>(k.lanes)};
    std::fill(buffers[0].match.data(), buffers[0].match.data() + size, none);
    std::fill(buffers[0].gap_in_t.data(), buffers[0].gap_in_t.data() + size, none);
    std::fill(buffers[0].gap_in_s.data(), buffers[0].gap_in_s.data() + size, none);
    stripes.each(target.size() + 1,
                 [&](std::size_t, std::size_t at) { buffers[0].match.data()[at] = 0; });
    const auto copy = [&](std::size_t from, std::size_t to) {
        std::copy(buffers[from].match.data(), buffers[from].match.data() + size,
                  buffers[to].match.data());
        std::copy(buffers[from].gap_in_t.data(), buffers[from].gap_in_t.data() + size,
                  buffers[to].gap_in_t.data());
        std::copy(buffers[from].gap_in_s.data(), buffers[from].gap_in_s.data() + size,
                  buffers[to].gap_in_s.data());
        std::copy(carries[from].data(), carries[from].data() + k.lanes, carries[to].data());
    };
    constexpr std::size_t live = 0;
    std::size_t latest = 1;
    std::size_t kept = 2;
    std::size_t latest_row = 0;
    std::size_t kept_row = std::numeric_limits<std::size_t>::max();  // none yet
    const Profiles<Lane> profiles(scoring, query, target, stripes);
    // The rows of buffer `b` from row `from` to row `to`, in place; `best` raised by rows
    // from..to-1.
    const auto advance = [&](std::size_t b, std::size_t from, std::size_t to, Lane* best) {
        StripedRows<Lane>& r = buffers[b];
        for (std::size_t i = from; i < to; ++i)
            local.forward(r.match.data(), r.gap_in_t.data(), r.gap_in_s.data(), r.match.data(),
                          r.gap_in_t.data(), r.gap_in_s.data(), carries[b].data(),
                          profiles.of(query[i]), stripes.seg, gaps.oe, gaps.e, best);
    };
    AlignedArray<Lane> row_best(k.lanes);
    LocalAffineFirstBest out;  // row 0 holds 0, the floor of every row
    bool best_is_last = false;
    const auto note_row = [&](std::uint64_t row, std::int32_t value) {
        if (value > out.best) {
            out.best = value;
            out.row = row;
            out.last_row = row;
            out.later_rows_reach = false;
            return true;
        }
        if (value == out.best && out.best > 0) {
            out.later_rows_reach = true;
            out.last_row = row;
        }
        return false;
    };
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (i % checkpoint_rows == 0) {  // `latest` holds no kept copy: kept ones were swapped out
            copy(live, latest);
            latest_row = i;
        }
        std::fill(row_best.data(), row_best.data() + k.lanes, none);
        advance(live, i, i + 1, row_best.data());
        // The kernel has just read row i.
        if (note_row(i, *std::max_element(row_best.data(), row_best.data() + k.lanes))
            && kept_row != latest_row) {
            std::swap(latest, kept);
            kept_row = latest_row;
        }
    }
    StripedRows<Lane>& last = buffers[live];
    k.settle(last.gap_in_s.data(), carries[live].data(), stripes.seg, gaps.e);
    std::fill(row_best.data(), row_best.data() + k.lanes, none);
    local.raise_best(last.match.data(), last.gap_in_t.data(), last.gap_in_s.data(), stripes.seg,
                     row_best.data());
    if (note_row(query.size(), *std::max_element(row_best.data(), row_best.data() + k.lanes)))
        best_is_last = true;
    const std::size_t w = target.size() + 1;
    out.values.match.assign(w, neg_inf);
    out.values.gap_in_t.assign(w, neg_inf);
    out.values.gap_in_s.assign(w, neg_inf);
    if (out.best == 0)
        return out;
    std::size_t from = live;
    if (!best_is_last) {
        std::fill(row_best.data(), row_best.data() + k.lanes, none);
        advance(kept, kept_row, out.row, row_best.data());
        k.settle(buffers[kept].gap_in_s.data(), carries[kept].data(), stripes.seg, gaps.e);
        from = kept;
    }
    from_lanes<Lane>(buffers[from].match.data(), buffers[from].gap_in_t.data(),
                     buffers[from].gap_in_s.data(), stripes, out.values);
    return out;
}

}  // namespace

std::optional<LocalAffineFirstBest> local_affine_first_best_simd(std::string_view query,
                                                                 std::string_view target,
                                                                 const SubstitutionScoring& scoring,
                                                                 AffineGaps gaps) {
    const simd::Isa isa = simd::active_isa();
    if (isa == simd::Isa::scalar || query.empty() || target.empty())
        return std::nullopt;
    const simd::Lanes lanes = local_affine_pass_lanes(query, target, scoring, gaps);
    if (lanes == simd::Lanes::scalar)
        return std::nullopt;
    LocalAffineFirstBest out =
        lanes == simd::Lanes::bits16
            ? local_first_best_pass<std::int16_t>(isa, query, target, scoring, gaps)
            : local_first_best_pass<std::int32_t>(isa, query, target, scoring, gaps);
    RUX_INJECT_FAULT(++out.best;)
    return out;
}

}  // namespace rux_dp::detail
