// The global affine engine over a certified diagonal band.
//
// Why the band gives the engine's own path. Think of the affine table as a graph of states (a
// cell with Match, GapInT or GapInS), each state's value the best score of a path from the start
// state (0, 0, Match); an edge is "tight" when the predecessor's value plus the step equals the
// state's value. Say every path that leaves the band scores strictly less than the best path
// inside it: then every optimal path lies inside, and on every state of an optimal path the
// band's value (states outside at minus infinity) equals the whole table's, and so do its tight
// edges (a tight edge into an optimal state comes from an optimal state). The optimal paths are
// exactly the paths of tight edges from the start to an end state whose value is the optimum.
//
// The engine picks the path by boundaries that lie on optimal paths, from the start state down:
// between an upper boundary state alpha and a lower one beta (states of the end cell: those whose
// value is the optimum), it scores every state of a middle row with F (best from alpha) + B
// (best to beta) and takes the first maximum in (column, state) order; a leaf traces back from
// beta by predecessors whose rectangle value (best from alpha) plus the step gives the state's.
// With alpha and beta on an optimal path, F + B is the best alpha-to-beta score exactly on the
// states that lie on a tight path from alpha to beta; and a leaf's predecessor test on a state x
// of such a path holds exactly when the edge into x is tight and alpha reaches the predecessor
// by tight edges (its rectangle value is then its own value less alpha's; otherwise lower). Both
// questions only follow tight edges into optimal states, which the band's flags give exactly,
// so the choices below are the engine's, ties included. Cells outside the band are never read:
// a flagged predecessor always lies inside (outside, values are minus infinity).
//
// The certificate. A path that reaches diagonal hi + 1 (d = j - i) has taken at least hi + 1
// horizontal steps and needs hi + 1 - (n - m) vertical ones to come back to the end diagonal:
// at least G = 2 (hi + 1) - (n - m) gap symbols, in at least one run each way (hi >= n - m);
// below the band, at least 2 (1 - lo) + (n - m). With g gap symbols a path aligns (m + n - g) / 2
// pairs, each scoring at most S (the best substitution score of a symbol present in the query
// against one present in the target); with gap values <= 0 it scores at most
// a S + 2 gap_open + (m + n - 2a) gap_extend for some a in [0, (m + n - G) / 2], largest at one
// end. The band certifies when its best score is strictly above that bound: with equality an
// optimal path could leave the band, and the engine could pick it.

#include "rux_dp/problems/nw_affine_banded.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernels/nw_band_kernels.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <utility>

namespace rux_dp {

namespace {

namespace flag = affine_band_flag;

// Values stay below 2^27 in magnitude (`values_fit`, checked before a table is built), so an
// impossible state plus any step stays below `kUsable` and never equals a possible value.
using detail::nw_band::kGapInS;
using detail::nw_band::kGapInT;
using detail::nw_band::kImpossible;
using detail::nw_band::kMatch;
using detail::nw_band::kUsable;
using detail::nw_band::values_fit;

// The band's diagonals (less one) from which the 16-bit sweep runs.
constexpr std::int64_t kWide16 = 128;

}  // namespace

namespace detail {

BandBytes::BandBytes(std::size_t count, TableMapping* kept, bool zeroed, bool huge_pages)
    : kept_(kept) {
    const auto allocate = [&] {
        owned_ = zeroed ? std::make_unique<std::uint8_t[]>(count)
                        : std::make_unique_for_overwrite<std::uint8_t[]>(count);
        data_ = owned_.get();
    };
    if (kept_ == nullptr && count < (std::size_t{1} << 20)) {
        allocate();
        return;
    }
    if (kept_ != nullptr && kept_->base != nullptr && kept_->usable >= count)
        mapping_ = std::exchange(*kept_, TableMapping{});
    else
        // A small table on huge pages would clear 2 MiB for a few KiB.
        mapping_ = map_table(count, huge_pages && count >= (std::size_t{1} << 20));
    if (mapping_.base == nullptr) {
        allocate();
        return;
    }
    data_ = mapping_.data;
}

BandBytes::~BandBytes() {
    give_back();
}

BandBytes::BandBytes(BandBytes&& other) noexcept
    : kept_(std::exchange(other.kept_, nullptr)),
      mapping_(std::exchange(other.mapping_, TableMapping{})),
      owned_(std::move(other.owned_)),
      data_(std::exchange(other.data_, nullptr)) {}

BandBytes& BandBytes::operator=(BandBytes&& other) noexcept {
    if (this != &other) {
        give_back();
        kept_ = std::exchange(other.kept_, nullptr);
        mapping_ = std::exchange(other.mapping_, TableMapping{});
        owned_ = std::move(other.owned_);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void BandBytes::give_back() {
    if (mapping_.base == nullptr)
        return;
    if (kept_ != nullptr && mapping_.usable <= KernelScratch::kept_mapping_bytes
        && mapping_.usable >= kept_->usable) {
        unmap_table(*kept_);
        *kept_ = std::exchange(mapping_, TableMapping{});
    } else {
        unmap_table(mapping_);
    }
}

}  // namespace detail

bool nw_affine_band_certified(const NwAffineProblem& problem, const LinearBand& band,
                              std::int32_t banded_score) {
    const auto m = static_cast<std::int64_t>(problem.query.size());
    const auto n = static_cast<std::int64_t>(problem.target.size());
    if (band.lo > std::min<std::int64_t>(0, n - m) || band.hi < std::max<std::int64_t>(0, n - m))
        return false;  // the start or the end cell is outside
    const std::int64_t gaps = detail::gaps_to_leave(band, m, n);
    if (gaps == std::numeric_limits<std::int64_t>::max())
        return true;  // the whole table
    if (problem.gap_open > 0 || problem.gap_extend > 0)
        return false;
    const std::int64_t total = m + n;
    if (gaps > total)
        return true;  // no path can leave
    const std::int64_t pairs = (total - gaps) / 2;
    const std::int64_t s =
        detail::best_substitution(problem.scoring, problem.query, problem.target);
    const std::int64_t open = problem.gap_open;
    const std::int64_t extend = problem.gap_extend;
    const auto outside = [&](std::int64_t a) {
        return a * s + 2 * open + (total - 2 * a) * extend;
    };
    return static_cast<std::int64_t>(banded_score) > std::max(outside(0), outside(pairs));
}

bool NwAffineBandTable::inside(std::uint64_t i, std::uint64_t j) const {
    if (i > m || j > n)
        return false;
    const std::int64_t d = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i);
    return d >= band.lo && d <= band.hi;
}

std::uint64_t NwAffineBandTable::bytes_for(std::uint64_t m, std::uint64_t n,
                                           const LinearBand& band) {
    const std::uint64_t diagonals = m + n + 1;
    const std::uint64_t stride = detail::band_stride(band);
    if (diagonals > std::numeric_limits<std::uint64_t>::max() / stride)
        return std::numeric_limits<std::uint64_t>::max();
    return diagonals * stride;
}

// Row by row: cell (i, j) sits at offset k = j - i - lo of its row; its diagonal neighbour at k of
// the row above, its upper one at k + 1 there, its left one at k - 1 of its own row. Each row of
// values has one impossible entry on either side, so the neighbours outside the band read as
// minus infinity.
NwAffineBandTable nw_affine_band_table_reference(const NwAffineProblem& problem,
                                                 const LinearBand& band) {
    NwAffineBandFill fill(problem, band);
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const std::int32_t oe = fill.oe;
    const std::int32_t e = fill.e;
    const std::int64_t width = band.hi - band.lo + 1;
    const std::size_t span = static_cast<std::size_t>(width + 2);
    std::array<std::vector<std::int32_t>, 3> prev;
    std::array<std::vector<std::int32_t>, 3> cur;
    for (std::size_t s = 0; s < 3; ++s) {
        prev[s].assign(span, kImpossible);
        cur[s].assign(span, kImpossible);
    }
    const auto best_of = [](std::int32_t v) { return v < kUsable ? kImpossible : v; };
    for (std::int64_t i = 0; i <= m; ++i) {
        const std::int64_t first = std::max<std::int64_t>(0, i + band.lo);
        const std::int64_t last = std::min(n, i + band.hi);
        for (std::size_t s = 0; s < 3; ++s)
            std::fill(cur[s].begin(), cur[s].end(), kImpossible);
        for (std::int64_t j = first; j <= last; ++j) {
            const auto at = static_cast<std::size_t>(j - i - band.lo + 1);
            std::uint8_t& f = fill.flags_of(i + j)[i];
            if (i == 0 && j == 0) {
                cur[kMatch][at] = 0;
                f = 0;
                continue;
            }
            f = 0;
            std::int32_t match = kImpossible;
            if (i > 0 && j > 0) {
                const std::int32_t sub =
                    problem.scoring.score(problem.query[static_cast<std::size_t>(i - 1)],
                                          problem.target[static_cast<std::size_t>(j - 1)]);
                const std::int32_t dm = prev[kMatch][at] + sub;
                const std::int32_t dt = prev[kGapInT][at] + sub;
                const std::int32_t ds = prev[kGapInS][at] + sub;
                match = best_of(std::max({dm, dt, ds}));
                if (match != kImpossible)
                    f |= (dm == match ? flag::match_from_match : 0)
                         | (dt == match ? flag::match_from_gap_in_t : 0)
                         | (ds == match ? flag::match_from_gap_in_s : 0);
            }
            const std::int32_t to = prev[kMatch][at + 1] + oe;
            const std::int32_t tx = prev[kGapInT][at + 1] + e;
            const std::int32_t gap_in_t = best_of(std::max(to, tx));
            if (gap_in_t != kImpossible)
                f |= (to == gap_in_t ? flag::gap_in_t_open : 0)
                     | (tx == gap_in_t ? flag::gap_in_t_extend : 0);
            const std::int32_t so = cur[kMatch][at - 1] + oe;
            const std::int32_t sx = cur[kGapInS][at - 1] + e;
            const std::int32_t gap_in_s = best_of(std::max(so, sx));
            if (gap_in_s != kImpossible)
                f |= (so == gap_in_s ? flag::gap_in_s_open : 0)
                     | (sx == gap_in_s ? flag::gap_in_s_extend : 0);
            cur[kMatch][at] = match;
            cur[kGapInT][at] = gap_in_t;
            cur[kGapInS][at] = gap_in_s;
        }
        std::swap(prev, cur);
    }
    const auto end = static_cast<std::size_t>(n - m - band.lo + 1);
    return fill.finish(prev[kMatch][end], prev[kGapInT][end], prev[kGapInS][end]);
}

NwAffineBandTable detail::nw_affine_band_table_avx512(const NwAffineProblem& problem,
                                                      const LinearBand& band) {
    invariant(!problem.scoring.is_matrix(), "the band sweeps take a match/mismatch model");
#if defined(__x86_64__)
    NwAffineBandFill fill(problem, band);
    return nw_band::affine_sweep_avx512(fill);
#else
    (void)band;
    invariant(false, "the AVX-512 band sweep needs an x86-64 machine");
    return {};
#endif
}

NwAffineBandTable detail::nw_affine_band_table16_avx512(const NwAffineProblem& problem,
                                                        const LinearBand& band) {
    invariant(!problem.scoring.is_matrix(), "the band sweeps take a match/mismatch model");
#if defined(__x86_64__)
    NwAffineBandFill fill(problem, band);
    if (nw_band::affine_fits_16_bit_steps(problem)) {
        if (auto table = nw_band::affine_sweep16_avx512(fill))
            return std::move(*table);
    }
    // Every flag is swept again.
    return nw_band::affine_sweep_avx512(fill);
#else
    (void)band;
    invariant(false, "the AVX-512 band sweep needs an x86-64 machine");
    return {};
#endif
}

bool nw_affine_band_sweeps_in_vectors(const NwAffineProblem& problem) {
#if defined(__x86_64__)
    return !problem.scoring.is_matrix() && simd::active_isa() == simd::Isa::avx512bw;
#else
    (void)problem;
    return false;
#endif
}

NwAffineBandTable nw_affine_band_table(const NwAffineProblem& problem, const LinearBand& band) {
#if defined(__x86_64__)
    if (nw_affine_band_sweeps_in_vectors(problem)) {
        // Narrow bands take one vector an anti-diagonal either way, and the 16-bit sweep's fixed
        // work per anti-diagonal makes it the slower there (measured, 150-bp pairs). Both give
        // the same table.
        if (band.hi - band.lo >= kWide16)
            return detail::nw_affine_band_table16_avx512(problem, band);
        return detail::nw_affine_band_table_avx512(problem, band);
    }
#endif
    return nw_affine_band_table_reference(problem, band);
}

namespace {

using Node = detail::AffineBandNode;

// The predecessors of `x` along tight edges, in the order the engine's traceback tries them.
struct TightPredecessors {
    std::array<Node, 3> at;
    std::size_t count = 0;
    const Node* begin() const { return at.data(); }
    const Node* end() const { return at.data() + count; }
};

TightPredecessors tight_predecessors(const Node& x, std::uint8_t f) {
    TightPredecessors out;
    const auto add = [&](bool tight, std::int64_t i, std::int64_t j, std::int32_t s) {
        if (tight)
            out.at[out.count++] = Node{i, j, s};
    };
    if (x.s == kMatch) {
        add((f & flag::match_from_match) != 0, x.i - 1, x.j - 1, kMatch);
        add((f & flag::match_from_gap_in_t) != 0, x.i - 1, x.j - 1, kGapInT);
        add((f & flag::match_from_gap_in_s) != 0, x.i - 1, x.j - 1, kGapInS);
    } else if (x.s == kGapInT) {
        add((f & flag::gap_in_t_open) != 0, x.i - 1, x.j, kMatch);
        add((f & flag::gap_in_t_extend) != 0, x.i - 1, x.j, kGapInT);
    } else {
        add((f & flag::gap_in_s_open) != 0, x.i, x.j - 1, kMatch);
        add((f & flag::gap_in_s_extend) != 0, x.i, x.j - 1, kGapInS);
    }
    return out;
}

// The engine's reconstruction read from the flags of a certified band.
//
// The optimal states (those on an optimal path) are the states that reach an optimal end state
// by tight edges: one search backwards from the end marks them all. Every path the engine
// considers between two boundaries lies on them (its boundaries are on optimal paths, and a
// tight path between two optimal states has only optimal states), so every search below stays
// on them.
//
// Splits without a search. Every path from the start to the end enters each row r >= 1 once,
// from the row above (a Match or a GapInT state), then moves right along the row (GapInS states).
// So when the optimal states of row r hold a single Match or GapInT state e, every optimal path
// enters row r at e: between two boundaries on an optimal path (rows above and below r) the
// states of row r on a tight path between them are e and GapInS states right of it, and the
// engine's split, the first of them, is e. Call such a row a cut.
//
// Splits near a cut. Between boundaries alpha (above r) and beta (below), with a cut at row a
// (alpha's row < a < r) and one at row b (r < b < beta's row): a state x of row r lies on a
// tight path alpha -> x -> beta exactly when it lies on one e_a -> x -> e_b. Such a path extends
// to an optimal path, which passes e_a between alpha and x and e_b between x and beta; and
// alpha reaches e_a, e_b reaches beta, on every optimal path through them. So a split searches
// only between the nearest cuts around its row (or the boundaries, if nearer): forwards from the
// upper one down to the row, backwards from the lower one up to it. On similar pairs most rows
// are cuts and the rest lie in short runs of ties (a gap's place in a homopolymer), so the whole
// reconstruction costs about the number of optimal states, whatever the block size.
//
// Leaves trace back from beta by the engine's predecessor order, each predecessor tested for
// being reached from alpha (worked out backwards from the states asked about, memoised while
// alpha stays, inside the leaf's rows).
// The walk's marks: a byte an entry for the reach marks and one for a split's marks (touched
// only where ties leave a search to do), then the optimal marks in 64-bit words (touched along
// every optimal path).
std::size_t mark_bytes(std::uint64_t entries) {
    return static_cast<std::size_t>(2 * entries + (4 * entries + 63) / 64 * 8);
}

class BandWalker {
public:
    BandWalker(const NwAffineBandTable& table, KernelScratch* scratch)
        : table_(table),
          marks_(mark_bytes(table.entries()),
                 scratch != nullptr ? &scratch->affine_band_marks : nullptr, true, false),
          reach_(marks_.data()),
          local_(marks_.data() + table.entries()),
          optimal_(reinterpret_cast<std::uint64_t*>(marks_.data() + 2 * table.entries())),
          s_(scratch != nullptr ? scratch->affine_band_walk : own_) {}
    BandWalker(const BandWalker&) = delete;
    BandWalker& operator=(const BandWalker&) = delete;
    ~BandWalker() {
        // Only a walk that finished leaves every mark cleared.
        if (!finished_)
            marks_.discard();
    }

    std::vector<AffineCell> path(std::uint64_t block_size) {
        const std::uint64_t m = table_.m;
        block_size_ = block_size;
        count_ = block_count(m, block_size);
        mark_optimal();
        std::vector<AffineCell> out;
        out.reserve(table_.m + table_.n + 1);
        walk(0, count_, Node{0, 0, kMatch}, table_.terminal_states, out);
        clear_reach();
        for (const std::uint64_t at : s_.touched_optimal)
            optimal_[at / 64] = 0;
        s_.touched_optimal.clear();
        finished_ = true;
        return out;
    }

private:
    enum : std::uint8_t { unknown = 0, reached = 1, unreached = 2 };

    std::uint64_t end_row_of(std::uint64_t block) const {
        const std::uint64_t start = block * block_size_;
        return table_.m - start <= block_size_ ? table_.m : start + block_size_;
    }

    std::uint8_t reach_mark(const Node& x) const {
        return static_cast<std::uint8_t>(
            (reach_[table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j))]
             >> (2 * x.s))
            & 3);
    }
    void set_reach(const Node& x, std::uint8_t mark) {
        const std::uint64_t at =
            table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
        if (reach_[at] == 0)
            s_.touched_reach.push_back(at);
        reach_[at] = static_cast<std::uint8_t>(reach_[at] | (mark << (2 * x.s)));
    }
    std::uint8_t flags(const Node& x) const {
        return table_.flags(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
    }

    // Whether alpha_ reaches x by tight edges within the rectangle below and right of alpha_.
    bool reaches(const Node& x0) {
        const auto outside = [&](const Node& x) { return x.i < alpha_.i || x.j < alpha_.j; };
        // On a cut row below alpha, every optimal path from alpha enters at the cut's state and
        // the row's optimal GapInS states follow it (the states asked about are optimal).
        const auto decided = [&](const Node& x) -> std::uint8_t {
            const auto r = static_cast<std::size_t>(x.i);
            if (x.i <= alpha_.i || s_.entries[r] != 1)
                return unknown;
            return x.s == kGapInS || x == s_.entry[r] ? reached : unreached;
        };
        if (outside(x0))
            return false;
        if (const std::uint8_t d = decided(x0); d != unknown)
            return d == reached;
        if (reach_mark(x0) != unknown)
            return reach_mark(x0) == reached;
        s_.pending.assign(1, x0);
        while (!s_.pending.empty()) {
            const Node x = s_.pending.back();
            if (reach_mark(x) != unknown) {
                s_.pending.pop_back();
                continue;
            }
            if (x == alpha_) {
                set_reach(x, reached);
                s_.pending.pop_back();
                continue;
            }
            bool waiting = false;
            bool any = false;
            for (const Node& p : tight_predecessors(x, flags(x))) {
                if (outside(p))
                    continue;
                std::uint8_t known = decided(p);
                if (known == unknown)
                    known = reach_mark(p);
                if (known == reached) {
                    any = true;
                    break;
                }
                if (known == unknown) {
                    s_.pending.push_back(p);
                    waiting = true;
                }
            }
            if (any || !waiting) {
                set_reach(x, any ? reached : unreached);
                s_.pending.pop_back();
            }
        }
        return reach_mark(x0) == reached;
    }

    void clear_reach() {
        for (const std::uint64_t at : s_.touched_reach)
            reach_[at] = 0;
        s_.touched_reach.clear();
    }

    std::uint64_t at(const Node& x) const {
        return table_.index(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j));
    }
    static std::uint8_t bit(const Node& x) { return static_cast<std::uint8_t>(1u << x.s); }
    std::uint64_t optimal_bit(const Node& x) const {
        return 4 * at(x) + static_cast<std::uint64_t>(x.s);
    }
    bool optimal(const Node& x) const {
        const std::uint64_t b = optimal_bit(x);
        return ((optimal_[b / 64] >> (b % 64)) & 1) != 0;
    }

    // Marks the optimal states, backwards from the optimal end states, and finds the cuts: per
    // row the number of optimal Match and GapInT states (up to 2) and the last one seen.
    void mark_optimal() {
        const auto rows = static_cast<std::size_t>(table_.m + 1);
        s_.entries.assign(rows, 0);
        s_.entry.resize(rows);
        s_.stack.clear();
        const auto mark = [&](const Node& x) {
            if (optimal(x))
                return;
            const std::uint64_t b = optimal_bit(x);
            if (optimal_[b / 64] == 0)
                s_.touched_optimal.push_back(b);
            optimal_[b / 64] |= std::uint64_t{1} << (b % 64);
            s_.stack.push_back(x);
            if (x.s != kGapInS) {
                auto& count = s_.entries[static_cast<std::size_t>(x.i)];
                count = static_cast<std::uint8_t>(std::min(count + 1, 2));
                s_.entry[static_cast<std::size_t>(x.i)] = x;
            }
        };
        const auto m = static_cast<std::int64_t>(table_.m);
        const auto n = static_cast<std::int64_t>(table_.n);
        for (std::int32_t s = 0; s < 3; ++s)
            if (has_state(table_.terminal_states, static_cast<AffineState>(s)))
                mark(Node{m, n, s});
        while (!s_.stack.empty()) {
            const Node x = s_.stack.back();
            s_.stack.pop_back();
            for (const Node& p : tight_predecessors(x, flags(x)))
                mark(p);
        }
        // The nearest cut above and below each row.
        s_.cut_above.assign(rows, -1);
        s_.cut_below.assign(rows, m + 1);
        std::int64_t last = -1;
        for (std::int64_t r = 0; r <= m; ++r) {
            s_.cut_above[static_cast<std::size_t>(r)] = last;
            if (r > 0 && s_.entries[static_cast<std::size_t>(r)] == 1)
                last = r;
        }
        last = m + 1;
        for (std::int64_t r = m; r >= 0; --r) {
            s_.cut_below[static_cast<std::size_t>(r)] = last;
            if (r > 0 && s_.entries[static_cast<std::size_t>(r)] == 1)
                last = r;
        }
    }

    // The successors of `x` along tight edges into optimal states.
    template <typename Visit>
    void tight_successors(const Node& x, Visit&& visit) const {
        const auto m = static_cast<std::int64_t>(table_.m);
        const auto n = static_cast<std::int64_t>(table_.n);
        const auto try_one = [&](std::int64_t i, std::int64_t j, std::int32_t s,
                                 std::uint8_t need) {
            if (i > m || j > n
                || !table_.inside(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j)))
                return;
            const Node y{i, j, s};
            if ((flags(y) & need) != 0 && optimal(y))
                visit(y);
        };
        constexpr std::array<std::uint8_t, 3> into_match{
            flag::match_from_match, flag::match_from_gap_in_t, flag::match_from_gap_in_s};
        try_one(x.i + 1, x.j + 1, kMatch, into_match[static_cast<std::size_t>(x.s)]);
        if (x.s != kGapInS)
            try_one(x.i + 1, x.j, kGapInT,
                    x.s == kMatch ? flag::gap_in_t_open : flag::gap_in_t_extend);
        if (x.s != kGapInT)
            try_one(x.i, x.j + 1, kGapInS,
                    x.s == kMatch ? flag::gap_in_s_open : flag::gap_in_s_extend);
    }

    // The engine's split on `row` between alpha_ and the states `beta_states` of (c, beta_col):
    // the first (column, state) on the row that lies on a tight path from alpha_ to beta (see the
    // top of the class).
    Node split(std::int64_t row, std::int64_t c, std::int64_t beta_col,
               AffineStateSet beta_states) {
        const auto r = static_cast<std::size_t>(row);
        if (s_.entries[r] == 1)
            return s_.entry[r];
        const std::int64_t above = s_.cut_above[r];
        const std::int64_t below = s_.cut_below[r];
        const Node origin = above > alpha_.i ? s_.entry[static_cast<std::size_t>(above)] : alpha_;
        s_.targets.clear();
        if (below < c) {
            s_.targets.push_back(s_.entry[static_cast<std::size_t>(below)]);
        } else {
            for (std::int32_t s = 0; s < 3; ++s)
                if (has_state(beta_states, static_cast<AffineState>(s)))
                    s_.targets.push_back(Node{c, beta_col, s});
        }
        const auto mark = [&](const Node& x, std::uint8_t b) {
            const std::uint64_t a = at(x);
            if ((local_[a] & b) != 0)
                return false;
            if (local_[a] == 0)
                s_.touched_local.push_back(a);
            local_[a] = static_cast<std::uint8_t>(local_[a] | b);
            return true;
        };
        // Forwards from the origin down to the row: the states of the row it reaches.
        s_.candidates.clear();
        s_.stack.clear();
        const auto from_origin = [&](const Node& x) {
            if (x.i <= row && mark(x, bit(x)))
                s_.stack.push_back(x);
        };
        from_origin(origin);
        while (!s_.stack.empty()) {
            const Node x = s_.stack.back();
            s_.stack.pop_back();
            if (x.i == row)
                s_.candidates.push_back(x);
            tight_successors(x, from_origin);
        }
        // Backwards from the target up to the row, right of the origin.
        const auto to_target = [&](const Node& x) {
            if (x.i >= row && x.j >= origin.j && mark(x, static_cast<std::uint8_t>(bit(x) << 3)))
                s_.stack.push_back(x);
        };
        for (const Node& x : s_.targets)
            to_target(x);
        while (!s_.stack.empty()) {
            const Node x = s_.stack.back();
            s_.stack.pop_back();
            for (const Node& p : tight_predecessors(x, flags(x)))
                to_target(p);
        }
        std::optional<Node> chosen;
        for (const Node& x : s_.candidates) {
            if ((local_[at(x)] & (bit(x) << 3)) != 0
                && (!chosen || x.j < chosen->j || (x.j == chosen->j && x.s < chosen->s)))
                chosen = x;
        }
        for (const std::uint64_t a : s_.touched_local)
            local_[a] = 0;
        s_.touched_local.clear();
        invariant(chosen.has_value(), "affine band split must find a state on an optimal path");
        return *chosen;
    }

    // The leaf's path from alpha_ to the states `beta_states` of (b, beta_col), appended to out.
    void leaf(std::int64_t b, std::int64_t beta_col, AffineStateSet beta_states,
              std::vector<AffineCell>& out) {
        std::optional<Node> x;
        for (std::int32_t s = 0; s < 3 && !x; ++s)
            if (has_state(beta_states, static_cast<AffineState>(s)) && reaches({b, beta_col, s}))
                x = Node{b, beta_col, s};
        invariant(x.has_value(), "affine band leaf must reach its end");
        s_.cells.clear();
        s_.cells.push_back(*x);
        while (x->i > alpha_.i || x->j > alpha_.j) {
            std::optional<Node> next;
            for (const Node& p : tight_predecessors(*x, flags(*x))) {
                if (reaches(p)) {
                    next = p;
                    break;
                }
            }
            invariant(next.has_value(), "affine band traceback must have a predecessor");
            x = next;
            s_.cells.push_back(*x);
        }
        invariant(*x == alpha_, "affine band traceback must end at its start");
        const bool joined = !out.empty();
        for (std::size_t k = s_.cells.size() - (joined ? 1 : 0); k-- > 0;) {
            const Node& c = s_.cells[k];
            out.push_back({.row = static_cast<std::uint64_t>(c.i),
                           .col = static_cast<std::uint64_t>(c.j),
                           .state = static_cast<AffineState>(c.s)});
        }
    }

    // Blocks [start, end) from alpha to the beta states of (end row, beta_col), as
    // `reconstruct_path_on_blocks` halves them.
    void walk(std::uint64_t start, std::uint64_t end, const Node& alpha, AffineStateSet beta_states,
              std::vector<AffineCell>& out, std::optional<std::int64_t> beta_col = std::nullopt) {
        const auto c = static_cast<std::int64_t>(end_row_of(end - 1));
        const std::int64_t col = beta_col.value_or(static_cast<std::int64_t>(table_.n));
        // What alpha reaches does not depend on beta: the marks hold down the left halves,
        // which keep alpha.
        if (!(alpha == alpha_)) {
            clear_reach();
            alpha_ = alpha;
        }
        if (end == start + 1) {
            leaf(c, col, beta_states, out);
            return;
        }
        const std::uint64_t mid = start + (end - start) / 2;
        const Node chosen =
            split(static_cast<std::int64_t>(end_row_of(mid - 1)), c, col, beta_states);
        walk(start, mid, alpha, state_bit(static_cast<AffineState>(chosen.s)), out, chosen.j);
        walk(mid, end, chosen, beta_states, out, col);
    }

    const NwAffineBandTable& table_;
    // The marks, one byte per entry of the table each, zero when the walk starts and ends (it
    // clears what it marked, so the next walk takes them as they are).
    detail::BandBytes marks_;
    std::uint8_t* reach_;     // two bits a state: unknown, reached, unreached
    std::uint8_t* local_;     // bits 0-2: from a split's origin; 3-5: to its target
    std::uint64_t* optimal_;  // a bit a state: on an optimal path (four bits an entry)
    detail::AffineBandWalk own_;
    detail::AffineBandWalk& s_;  // the other buffers
    bool finished_ = false;
    Node alpha_{-1, -1, kMatch};  // the start the reach marks are for
    std::uint64_t block_size_ = 1;
    std::uint64_t count_ = 0;
};

}  // namespace

namespace {

// The optimal path when it is the only one: one end state of the optimum, and one tight
// predecessor at every state back to the start. Every optimal path is then this one, and the
// engine returns an optimal path, so this is the engine's whatever its blocks.
std::optional<std::vector<AffineCell>> only_optimal_path(const NwAffineBandTable& table) {
    if (std::popcount(table.terminal_states) != 1)
        return std::nullopt;
    std::vector<AffineCell> path;
    path.reserve(table.m + table.n + 1);
    Node x{static_cast<std::int64_t>(table.m), static_cast<std::int64_t>(table.n),
           std::countr_zero(table.terminal_states)};
    path.push_back({.row = table.m, .col = table.n, .state = static_cast<AffineState>(x.s)});
    while (x.i > 0 || x.j > 0) {
        const TightPredecessors p = tight_predecessors(
            x, table.flags(static_cast<std::uint64_t>(x.i), static_cast<std::uint64_t>(x.j)));
        if (p.count > 1)
            return std::nullopt;  // a tie: more than one optimal path
        invariant(p.count == 1, "affine band traceback must have a predecessor");
        x = p.at[0];
        path.push_back({.row = static_cast<std::uint64_t>(x.i),
                        .col = static_cast<std::uint64_t>(x.j),
                        .state = static_cast<AffineState>(x.s)});
    }
    invariant(x.s == kMatch, "affine band traceback must end at the start state");
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

std::vector<AffineCell> nw_affine_band_path(const NwAffineProblem& problem,
                                            const NwAffineBandTable& table,
                                            std::uint64_t block_size) {
    invariant(problem.query.size() > 0 && table.m == problem.query.size()
                  && table.n == problem.target.size(),
              "affine band table must belong to the problem");
    invariant(block_size > 0, "block_size must be positive");
    if (auto only = only_optimal_path(table))
        return std::move(*only);
    return BandWalker(table, problem.scratch).path(block_size);
}

namespace {

// From this many symbols a pair (m + n) sweeps its first band's score alone first.
constexpr std::uint64_t kScoreFirst = 8192;

// The band's best score swept in 16-bit lanes without flags, where they take the problem and
// keep its values exact.
std::optional<std::int32_t> band_score(const NwAffineProblem& problem, const LinearBand& band) {
#if defined(__x86_64__)
    if (!nw_affine_band_sweeps_in_vectors(problem)
        || !detail::nw_band::affine_fits_16_bit_steps(problem))
        return std::nullopt;
    NwAffineBandFill fill(problem, band, false);
    return detail::nw_band::affine_score16_avx512(fill);
#else
    (void)problem;
    (void)band;
    return std::nullopt;
#endif
}

}  // namespace

std::optional<EngineRun<AffineCell>> nw_affine_banded_run(const NwAffineProblem& problem,
                                                          std::uint64_t block_size,
                                                          std::uint64_t budget_bytes) {
    invariant(block_size > 0, "block_size must be positive");
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    if (m == 0 || n == 0 || problem.gap_open > 0 || problem.gap_extend > 0 || !values_fit(problem))
        return std::nullopt;
    const std::uint64_t whole = std::max(m, n);
    std::uint64_t width = std::min(nw_first_band_width(m, n), whole);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const LinearBand band = linear_band(m, n, width);
        // The band pays only while it is a small part of the table, whose passes the engine
        // runs in vector lanes.
        const auto diagonals = static_cast<std::uint64_t>(band.hi - band.lo + 1);
        if (NwAffineBandTable::bytes_for(m, n, band) > budget_bytes || 4 * diagonals > n + 1)
            return std::nullopt;
        // A long pair's first band is narrow for its length and seldom certifies: its score
        // alone is swept first, and its flags only if that score certifies. Either way the band
        // that gives the path certifies with its own table's score.
        std::optional<std::int32_t> banded_score;
        if (attempt == 0 && m + n >= kScoreFirst)
            banded_score = band_score(problem, band);
        if (!banded_score || nw_affine_band_certified(problem, band, *banded_score)) {
            const NwAffineBandTable table = nw_affine_band_table(problem, band);
            if (nw_affine_band_certified(problem, band, table.score)) {
                EngineRun<AffineCell> run;
                run.score = table.score;
                RUX_INJECT_FAULT(++run.score;)
                run.path = nw_affine_band_path(problem, table, block_size);
                return run;
            }
            banded_score = table.score;
        }
        if (width >= whole)
            break;
        // A wider band scores at least as well and its bound is no higher, so the narrowest
        // width at which this score certifies is certified for sure.
        std::uint64_t lo = width;
        std::uint64_t hi = whole;
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (nw_affine_band_certified(problem, linear_band(m, n, mid), *banded_score) ? hi : lo) =
                mid;
        }
        width = hi;
    }
    return std::nullopt;
}

}  // namespace rux_dp
