// The banded global affine kernel. The band is stored by diagonal: row i keeps the offsets
// d = j - i + band for d in [0, 2 band], so the three neighbours of a cell sit at fixed offsets
// (diagonal d, up d + 1, left d - 1) and a row is a plain array that vector code can sweep. Scores
// live in two rolling rows; the traceback reads one byte per cell naming the predecessor of each
// state, chosen with the preferences of the cell-by-cell reference. A small band keeps those
// bytes for the whole table; a large one keeps the score rows of every R-th row instead and
// recomputes the bytes of one block of R rows at a time as the traceback walks up through it.

#include "rux_dp/problems/nw_affine.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/banded_affine.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernel_detail.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/kernels/banded_affine_kernels.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <sys/mman.h>

namespace rux_dp {

namespace {

using namespace detail::banded;

// The arithmetic below adds plainly and maps every value under `affine_usable_min` back to
// `neg_inf` once per cell. That equals the saturating, impossibility-aware arithmetic of the
// reference as long as every possible value and every step stays far from the sentinels: then a
// sum with an impossible operand stays below the threshold, and no possible value is ever near it.
constexpr std::int64_t plain_arithmetic_limit = std::int64_t{1} << 26;

// The kernels one trace may use: those of `isa`, and the anti-diagonal pass where it fits unless
// `rows_only`.
struct BandedKernels {
    simd::Isa isa = simd::active_isa();
    bool rows_only = false;
};

// The state the traceback starts in at (m, n): Match, replaced by GapInT if strictly greater, then
// by GapInS if strictly greater.
template <class Value>
std::size_t end_state(Value match, Value gap_in_t, Value gap_in_s) {
    std::size_t state = 0;
    Value best = match;
    if (gap_in_t > best) {
        state = 1;
        best = gap_in_t;
    }
    if (gap_in_s > best)
        state = 2;
    return state;
}

// The path from (m, n) in `state` back to (0, 0), each step by the code `code_of(i, j)` of the
// cell it leaves; nothing unless it arrives in Match. Every state on the way back has a possible
// value (its successor was reached from it), so each code names a predecessor.
template <class CodeOf>
std::optional<std::vector<AffineCell>> walk_back(std::uint64_t m, std::uint64_t n,
                                                 std::size_t state, const CodeOf& code_of) {
    std::vector<AffineCell> path;
    path.reserve(m + n + 1);
    std::uint64_t i = m;
    std::uint64_t j = n;
    path.push_back({.row = i, .col = j, .state = static_cast<AffineState>(state)});
    while (i > 0 || j > 0) {
        const std::uint8_t code = code_of(i, j);
        if (state == 0) {
            invariant(i > 0 && j > 0, "match state requires a diagonal predecessor");
            state = code & 3;
            --i;
            --j;
        } else if (state == 1) {
            invariant(i > 0, "gap-in-t state requires a vertical predecessor");
            state = (code & t_extends) != 0 ? 1 : 0;
            --i;
        } else {
            invariant(j > 0, "gap-in-s state requires a horizontal predecessor");
            state = (code & s_extends) != 0 ? 2 : 0;
            --j;
        }
        path.push_back({.row = i, .col = j, .state = static_cast<AffineState>(state)});
    }
    if (state != 0)
        return std::nullopt;
    std::reverse(path.begin(), path.end());
    return path;
}

void banded_row(const RowArgs& a, simd::Isa isa) {
#if defined(__x86_64__)
    if (isa == simd::Isa::avx512bw) {
        avx512_kernels.row[a.from != nullptr][a.target != nullptr](a);
        return;
    }
#else
    (void)isa;
#endif
    if (a.from != nullptr)
        banded_row_scalar<true>(a);
    else
        banded_row_scalar<false>(a);
}

}  // namespace

namespace {

// A table of `count` bytes that is written before it is read. Tables from 1 MiB up are mapped on
// 2 MiB boundaries and asked for huge pages: first-touch page faults of small pages otherwise
// cost as much as filling the band. The job's scratch keeps the last mapping of up to 32 MiB for
// the next table, so a batch of similar pairs does not map and fault its table in again and again;
// without a scratch the mapping is released with the table.
class ByteTable {
public:
    ByteTable(std::size_t count, KernelScratch* scratch)
        : size_(std::max<std::size_t>(count, 1)),
          kept_(scratch != nullptr ? &scratch->table_mapping : nullptr) {
        if (size_ < huge / 2) {
            owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
            data_ = owned_.get();
            return;
        }
        if (kept_ != nullptr && kept_->base != nullptr && kept_->usable >= size_) {
            mapping_ = std::exchange(*kept_, Mapping{});
        } else {
            mapping_ = map(size_);
            if (mapping_.base == nullptr) {
                owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
                data_ = owned_.get();
                return;
            }
        }
        data_ = mapping_.data;
    }
    ~ByteTable() {
        if (mapping_.base == nullptr)
            return;
        if (kept_ != nullptr && mapping_.usable <= keep_limit && mapping_.usable >= kept_->usable) {
            release(*kept_);
            *kept_ = mapping_;
        } else {
            release(mapping_);
        }
    }
    ByteTable(const ByteTable&) = delete;
    ByteTable& operator=(const ByteTable&) = delete;
    std::uint8_t* data() { return data_; }

private:
    static constexpr std::size_t huge = std::size_t{2} << 20;
    static constexpr std::size_t keep_limit = KernelScratch::kept_mapping_bytes;

    using Mapping = detail::TableMapping;
    static Mapping map(std::size_t size) { return detail::map_table(size); }
    static void release(Mapping& m) {
        if (m.base != nullptr)
            munmap(m.base, m.length);
        m = Mapping{};
    }

    std::size_t size_;
    Mapping* kept_;  // the scratch's kept mapping, if any
    std::unique_ptr<std::uint8_t[]> owned_;
    Mapping mapping_;
    std::uint8_t* data_ = nullptr;
};

// Up to this many bytes the predecessor codes of the whole band are kept; a fast pair with a
// narrow band then pays for one pass only. Larger tables are traced from checkpoints.
constexpr std::uint64_t whole_table_limit = std::uint64_t{4} << 20;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return b != 0 && a > most / b ? most : a * b;
}

// Bytes of one checkpoint: the three score rows of a row, pads included.
std::uint64_t checkpoint_bytes(std::uint64_t width) {
    return 3 * (width + 2) * sizeof(std::int32_t);
}

// Rows per block of the checkpointed traceback: m / R checkpoints plus R rows of codes are
// smallest at R = sqrt(m * checkpoint / code row).
std::uint64_t block_rows_for(std::uint64_t m, std::uint64_t width) {
    const long double ratio =
        static_cast<long double>(checkpoint_bytes(width)) / static_cast<long double>(width);
    const auto rows =
        static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<long double>(m) * ratio)));
    return std::clamp<std::uint64_t>(rows, 1, std::max<std::uint64_t>(m, 1));
}

// Checkpoints of rows 0, R, 2R, ... below m, and the codes of row 0 and of one block.
std::uint64_t checkpointed_bytes(std::uint64_t m, std::uint64_t width, std::uint64_t block_rows) {
    const std::uint64_t checkpoints = m == 0 ? 1 : (m - 1) / block_rows + 1;
    const std::uint64_t code_rows = std::min(block_rows, m) + 1;
    return saturating_product(checkpoints, checkpoint_bytes(width))
           + saturating_product(code_rows, width);
}

// The block height for tracing this band from checkpoints, or 0 to keep the whole table: when
// the table is small, or when checkpoints would not take less (a short query against a long
// target).
std::uint64_t planned_block_rows(std::uint64_t m, std::uint64_t n, std::uint64_t band) {
    const std::uint64_t table = banded_affine_table_bytes(m, n, band);
    if (table <= whole_table_limit)
        return 0;
    const std::uint64_t width = 2 * std::min(band, std::max(m, n)) + 1;
    const std::uint64_t rows = block_rows_for(m, width);
    return checkpointed_bytes(m, width, rows) < table ? rows : 0;
}

// The anti-diagonal pass keeps code_width = min(band, m, n) + 1 code bytes for each of the m + n
// anti-diagonals after the first; past the limit, checkpoints of two anti-diagonals (three
// 16-bit states each) every R of them and the codes of one block of R.
std::uint64_t diagonal_code_width(std::uint64_t m, std::uint64_t n, std::uint64_t band) {
    return std::min({band, m, n}) + 1;
}

std::size_t diagonal_len(std::uint64_t band) {
    return static_cast<std::size_t>(diagonal_front) + (band + 1 + 31) / 32 * 32 + 64;
}

std::uint64_t diagonal_checkpoint_bytes(std::uint64_t band) {
    return 2 * 3 * diagonal_len(band) * sizeof(std::int16_t);
}

// Anti-diagonals per block of the checkpointed traceback, or 0 to keep the whole table.
std::uint64_t planned_block_diagonals(std::uint64_t m, std::uint64_t n, std::uint64_t band) {
    const std::uint64_t width = diagonal_code_width(m, n, band);
    if (saturating_product(m + n, width) <= whole_table_limit)
        return 0;
    const long double ratio =
        static_cast<long double>(diagonal_checkpoint_bytes(band)) / static_cast<long double>(width);
    const auto block =
        static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<long double>(m + n) * ratio)));
    return std::clamp<std::uint64_t>(block, 1, m + n);
}

std::uint64_t diagonal_trace_bytes(std::uint64_t m, std::uint64_t n, std::uint64_t band) {
    const std::uint64_t width = diagonal_code_width(m, n, band);
    const std::uint64_t block = planned_block_diagonals(m, n, band);
    if (block == 0)
        return saturating_product(m + n, width);
    const std::uint64_t checkpoints = (m + n - 1) / block + 1;
    return saturating_product(checkpoints, diagonal_checkpoint_bytes(band))
           + saturating_product(block, width);
}

// The anti-diagonal pass: a match/mismatch model with gap values <= 0 on AVX-512 sweeps the band
// by anti-diagonals t = i + j in 16-bit lanes. Each neighbour of a cell lies on one of the two
// anti-diagonals before it, so a vector of 32 cells needs no scan along a row. Cell (i, j) of
// anti-diagonal t sits at k = (j - i + band) / 2, rounded down; with p = (t + band) mod 2 its
// up neighbour (i - 1, j) is at k + p and its left one (i, j - 1) at k + p - 1 of t - 1, and its
// diagonal one at k of t - 2. The query is read reversed, so both sequences run forward along k.
// The codes are those of the row kernels, so the traceback takes the same path.
//
// Scores are kept relative to a base that moves with them (true value = stored value + base).
// With gap values <= 0 the possible values of nearby anti-diagonals stay close together. Take
// cells c = (i, j) and c' on anti-diagonals at most 4 apart, a possible value Q at c' and the
// path that realises it. Where that path last leaves the quadrant of rows <= i and columns <= j,
// it is on row i or column j at most 2 band cells from c, and gains at most (band + 2) S+ after
// that (one diagonal per row or column still to cross); a gap run along the row or column (after
// one diagonal step when the path is in the other gap state) reaches c in its best state with at
// least Q - (band + 2) S+ - 2 band G - |S-| - O. When c' lies inside the quadrant, a few diagonal
// and gap steps reach c. Each state of a cell is within |S-| + O of the best state of a cell one
// to three anti-diagonals before it (row 0 and column 0 hold gap runs from the start, within
// O + band G of 0). So two possible values of anti-diagonals t - 1 to t + 1 differ by at most
// W = band (S+ + 2 G) + 16 step (S+: the best substitution score if positive, S-: the worst if
// negative, G = |e|, O = |oe|, step: the largest of these magnitudes). After each anti-diagonal
// with a possible Match, it is moved back to 0 with the one before it when its best Match leaves
// [-rebase16, rebase16], so every value formed until the next check lies within
// rebase16 + W + step of 0; `diagonals16_fits` keeps that, with W counted twice, above
// `usable16`. Impossible values are exactly `none16`: adds of gap values <= 0 saturate there,
// and a Match, which adds a substitution score once, is clamped back.

// Whether the anti-diagonal pass runs this band: decided from the band and the scoring.
bool diagonals16_fits(const NwAffineProblem& problem, std::uint64_t band,
                      BandedKernels kernels = {}) {
#if defined(__x86_64__)
    if (kernels.isa != simd::Isa::avx512bw || kernels.rows_only
        || problem.scoring.matrix_ptr() != nullptr)
        return false;
    if (problem.gap_open > 0 || problem.gap_extend > 0)
        return false;
    const auto& mm = problem.scoring.match_mismatch_values();
    const long double best = std::max({0.0L, static_cast<long double>(mm.match_score),
                                       -static_cast<long double>(mm.mismatch_penalty)});
    const long double gap = -static_cast<long double>(problem.gap_extend);
    const long double step =
        std::max({static_cast<long double>(problem.scoring.max_abs_score()),
                  -(static_cast<long double>(problem.gap_open) + problem.gap_extend), gap});
    const long double spread = static_cast<long double>(band) * (best + 2.0L * gap) + 16.0L * step;
    return rebase16 + 2.0L * spread + step <= 29000.0L;
#else
    (void)problem;
    (void)band;
    (void)kernels;
    return false;
#endif
}

void diagonals16(Diagonals16& p, DiagonalSlots& s, std::int64_t first, std::int64_t last,
                 std::int64_t rows, std::int64_t cols, std::uint8_t* codes) {
#if defined(__x86_64__)
    avx512_kernels.diagonals16[codes != nullptr](p, s, first, last, rows, cols, codes);
#else
    (void)p;
    (void)s;
    (void)first;
    (void)last;
    (void)rows;
    (void)cols;
    (void)codes;
    invariant(false, "the anti-diagonal pass needs AVX-512");
#endif
}

// The band traced by anti-diagonals. Anti-diagonal t (1 to m + n) keeps code_width bytes of
// codes; a table over the limit keeps the two anti-diagonals of every R-th one instead and
// recomputes R of them at a time as the traceback walks down through them, restricted to the
// cells above and left of where the walk is.
std::optional<BandedAffineTrace> trace_diagonals16(const NwAffineProblem& problem,
                                                   std::uint64_t band_u,
                                                   std::uint64_t forced_block) {
    const std::uint64_t m_u = problem.query.size();
    const std::uint64_t n_u = problem.target.size();
    const auto m = static_cast<std::int64_t>(m_u);
    const auto n = static_cast<std::int64_t>(n_u);
    const auto band = static_cast<std::int64_t>(band_u);
    const std::int64_t diagonals = m + n;

    // Both sequences with 64 readable bytes on each side.
    constexpr std::int64_t slack = 64;
    std::vector<char> query_rev(static_cast<std::size_t>(m + 2 * slack), 0);
    std::reverse_copy(problem.query.begin(), problem.query.end(), query_rev.begin() + slack);
    std::vector<char> target(static_cast<std::size_t>(n + 2 * slack), 0);
    std::copy(problem.target.begin(), problem.target.end(), target.begin() + slack);

    const auto& mm = problem.scoring.match_mismatch_values();
    Diagonals16 p{.m = m,
                  .n = n,
                  .band = band,
                  .len = diagonal_len(band_u),
                  .code_width = static_cast<std::size_t>(diagonal_code_width(m_u, n_u, band_u)),
                  .oe = static_cast<std::int16_t>(problem.gap_open + problem.gap_extend),
                  .e = static_cast<std::int16_t>(problem.gap_extend),
                  .match_score = static_cast<std::int16_t>(mm.match_score),
                  .mismatch_score = static_cast<std::int16_t>(-mm.mismatch_penalty),
                  .query_rev = query_rev.data() + slack,
                  .target = target.data() + slack};

    // Three anti-diagonals of three states, on cache lines.
    const std::size_t slot_size = 3 * p.len;
    std::vector<std::int16_t> slot_memory(3 * slot_size + 32, static_cast<std::int16_t>(none16));
    std::int16_t* const slots =
        slot_memory.data()
        + (64 - reinterpret_cast<std::uintptr_t>(slot_memory.data()) % 64) % 64 / 2;
    DiagonalSlots s{.older = slots, .old = slots + slot_size, .next = slots + 2 * slot_size};
    // Anti-diagonal 0: the start in Match; the one before it is all outside.
    s.old[diagonal_front + band / 2] = 0;

    std::int64_t block = static_cast<std::int64_t>(
        forced_block != 0 ? forced_block : planned_block_diagonals(m_u, n_u, band_u));
    const bool whole = block == 0 || diagonals == 0;
    if (!whole)
        block = std::clamp<std::int64_t>(block, 1, std::max<std::int64_t>(diagonals, 1));
    const std::int64_t held = whole ? diagonals : std::min(block, diagonals);
    ByteTable codes(static_cast<std::size_t>(held) * p.code_width, problem.scratch);

    // Checkpoint c holds anti-diagonals c R - 1 and c R and the base.
    const std::int64_t checkpoints = whole ? 0 : (diagonals - 1) / block + 1;
    std::vector<std::int16_t> saved(static_cast<std::size_t>(checkpoints) * 2 * slot_size);
    std::vector<std::int64_t> saved_base(static_cast<std::size_t>(checkpoints));
    const auto save = [&](std::int64_t c) {
        std::int16_t* to = saved.data() + c * 2 * static_cast<std::int64_t>(slot_size);
        std::copy_n(s.older, slot_size, to);
        std::copy_n(s.old, slot_size, to + slot_size);
        saved_base[static_cast<std::size_t>(c)] = p.base;
    };
    const auto restore = [&](std::int64_t c) {
        const std::int16_t* from = saved.data() + c * 2 * static_cast<std::int64_t>(slot_size);
        std::copy_n(from, slot_size, s.older);
        std::copy_n(from + slot_size, slot_size, s.old);
        p.base = saved_base[static_cast<std::size_t>(c)];
    };

    if (whole) {
        if (diagonals > 0)
            diagonals16(p, s, 1, diagonals, m, n, codes.data());
    } else {
        for (std::int64_t c = 0; c < checkpoints; ++c) {
            save(c);
            diagonals16(p, s, c * block + 1, std::min((c + 1) * block, diagonals), m, n, nullptr);
        }
    }

    // The end cell (m, n) on the last anti-diagonal.
    const std::int64_t end_k = (n - m + band) >> 1;
    const auto end_value = [&](std::size_t state) {
        return s.old[state * p.len + diagonal_front + end_k];
    };
    const std::size_t state = end_state(end_value(0), end_value(1), end_value(2));
    if (end_value(state) < usable16)
        return std::nullopt;
    const auto score = static_cast<std::int32_t>(end_value(state) + p.base);

    // The block whose codes are held; the walk goes down the anti-diagonals, so each block is
    // recomputed once, last first, from where the walk enters it.
    std::int64_t loaded = -1;
    const auto code_of = [&](std::uint64_t row, std::uint64_t col) -> std::uint8_t {
        const auto i = static_cast<std::int64_t>(row);
        const auto j = static_cast<std::int64_t>(col);
        invariant(j - i <= band && i - j <= band,
                  "banded affine traceback must stay inside the band");
        const std::int64_t t = i + j;
        const std::int64_t k = (j - i + band) >> 1;
        const std::int64_t offset = k - diagonal_range(t, band, m, n).lo;
        if (whole)
            return codes.data()[(t - 1) * static_cast<std::int64_t>(p.code_width) + offset];
        const std::int64_t c = (t - 1) / block;
        if (c != loaded) {
            // Only the cells above and left of (i, j) matter, but on row 0 or column 0 those
            // hold no Match to keep the base in step: the whole anti-diagonals are recomputed.
            restore(c);
            const bool edge = i == 0 || j == 0;
            diagonals16(p, s, c * block + 1, t, edge ? m : i, edge ? n : j, codes.data());
            loaded = c;
        }
        return codes.data()[(t - c * block - 1) * static_cast<std::int64_t>(p.code_width) + offset];
    };

    auto path = walk_back(m_u, n_u, state, code_of);
    if (!path)
        return std::nullopt;
    return BandedAffineTrace{.path = std::move(*path), .score = score};
}

std::optional<BandedAffineTrace> trace_banded(const NwAffineProblem& problem, std::uint64_t band,
                                              std::uint64_t forced_block_rows,
                                              BandedKernels kernels = {}) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    if (band < (m > n ? m - n : n - m))
        return std::nullopt;
    // A band of max(m, n) already holds every cell, and so does any wider one.
    band = std::min(band, std::max(m, n));
    const auto abs64 = [](std::int64_t v) { return v < 0 ? -v : v; };
    const std::int64_t oe64 = static_cast<std::int64_t>(problem.gap_open) + problem.gap_extend;
    const std::int64_t step =
        std::max({problem.scoring.max_abs_score(), abs64(oe64), abs64(problem.gap_extend)});
    const long double reach = (static_cast<long double>(m) + static_cast<long double>(n)
                               + 2.0L * static_cast<long double>(band) + 64.0L)
                              * static_cast<long double>(step);
    if (reach >= static_cast<long double>(plain_arithmetic_limit))
        return trace_banded_affine_reference(problem, band);
    if (diagonals16_fits(problem, band, kernels))
        return trace_diagonals16(problem, band, forced_block_rows);

    const std::int32_t oe = static_cast<std::int32_t>(oe64);
    const std::int32_t e = problem.gap_extend;
    const std::size_t width = 2 * band + 1;
    const std::size_t stride = width + 2;  // a pad on each side
    // 0: the codes of every row are kept.
    const std::uint64_t block_rows =
        forced_block_rows != 0 ? forced_block_rows : planned_block_rows(m, n, band);

    // Two rolling rows of scores per state.
    std::vector<std::int32_t> scores(6 * stride, neg_inf);
    const auto row_of = [&](std::size_t state, std::uint64_t i) {
        return scores.data() + (state * 2 + (i & 1)) * stride + 1;
    };
    // Offsets of row i: columns max(0, i - band) to min(i + band, n).
    const auto first_offset = [&](std::uint64_t i) { return i >= band ? 0 : band - i; };
    const auto last_offset = [&](std::uint64_t i) {
        return n + band - i >= 2 * band ? 2 * band : n + band - i;
    };
    // The next row reads this one from offset d0 - 1 to d1 + 1 at most (the band moves by one
    // offset a row), and the row itself reads Match at d0 - 1, so the pads next to its stored
    // offsets are all that must be impossible.
    const auto pad_row = [&](std::uint64_t i, std::size_t d0, std::size_t d1) {
        for (std::size_t state = 0; state < 3; ++state) {
            std::int32_t* r = row_of(state, i);
            r[static_cast<std::ptrdiff_t>(d0) - 1] = neg_inf;
            r[d1 + 1] = neg_inf;
        }
    };
    // Row 0: the start in Match at column 0, then a gap along the target.
    const auto fill_first_row = [&](std::uint8_t* codes) {
        const std::size_t d1 = last_offset(0);
        pad_row(0, band, d1);
        std::int32_t* cm = row_of(0, 0);
        std::int32_t* ct = row_of(1, 0);
        std::int32_t* cs = row_of(2, 0);
        cm[band] = 0;
        ct[band] = neg_inf;
        cs[band] = neg_inf;
        codes[band] = 0;
        for (std::size_t d = band + 1; d <= d1; ++d) {
            cm[d] = neg_inf;
            ct[d] = neg_inf;
            const std::int32_t open = cm[d - 1] + oe;
            const std::int32_t extend = cs[d - 1] + e;
            codes[d] = open < extend ? s_extends : 0;
            cs[d] = clamp_impossible(std::max(open, extend));
        }
    };
    std::vector<std::int32_t> srow(width + 1, 0);
    const detail::SubstitutionRows subst(problem.scoring, problem.target);
    // A match/mismatch model on AVX-512 is scored inside the row sweep, without a row of scores.
    const char* direct_target = nullptr;
    std::int32_t match_score = 0;
    std::int32_t mismatch_score = 0;
#if defined(__x86_64__)
    if (problem.scoring.matrix_ptr() == nullptr && kernels.isa == simd::Isa::avx512bw) {
        const auto& mm = problem.scoring.match_mismatch_values();
        direct_target = problem.target.data();
        match_score = mm.match_score;
        // The negated penalty, as the model scores it.
        mismatch_score =
            static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(mm.mismatch_penalty));
    }
#endif
    // Row i from row i - 1, up to column `last_col`; `codes` may be null. A cell depends only on
    // the row before it and on cells to its left, so a row recomputed from a restored checkpoint,
    // even cut short on the right, gets the same scores and codes up to where it stops.
    const auto fill_row = [&](std::uint64_t i, std::uint8_t* codes, std::uint64_t last_col) {
        const std::size_t d0 = first_offset(i);
        const std::size_t d1 = std::min<std::uint64_t>(last_offset(i), last_col + band - i);
        invariant(d0 <= d1, "current band cell must exist while filling");
        pad_row(i, d0, d1);
        // Column j = i + d - band. The cell of column 0 has no diagonal predecessor: its diagonal
        // neighbour is a pad, so its Match comes out impossible.
        const std::size_t ds = i <= band ? d0 + 1 : d0;
        if (ds <= d1 && direct_target == nullptr)
            subst.fill(problem.query[i - 1], srow.data() + ds, i + ds - band - 1, i + d1 - band);
        banded_row(
            RowArgs{.pm = row_of(0, i - 1),
                    .pt = row_of(1, i - 1),
                    .ps = row_of(2, i - 1),
                    .cm = row_of(0, i),
                    .ct = row_of(1, i),
                    .cs = row_of(2, i),
                    .from = codes,
                    .s = srow.data(),
                    .d0 = d0,
                    .d1 = d1,
                    .oe = oe,
                    .e = e,
                    .target = direct_target,
                    .col0 = static_cast<std::int64_t>(i + d0) - static_cast<std::int64_t>(band) - 1,
                    .symbol = problem.query[i - 1],
                    .match_score = match_score,
                    .mismatch_score = mismatch_score},
            kernels.isa);
    };
    // The three score rows of row i, pads included, to and from a checkpoint.
    const auto save_row = [&](std::uint64_t i, std::int32_t* to) {
        for (std::size_t state = 0; state < 3; ++state)
            std::copy_n(row_of(state, i) - 1, stride, to + state * stride);
    };
    const auto restore_row = [&](std::uint64_t i, const std::int32_t* from) {
        for (std::size_t state = 0; state < 3; ++state)
            std::copy_n(from + state * stride, stride, row_of(state, i) - 1);
    };

    // Whole table: the codes of row i at i * width. Checkpointed: row 0's codes, the score rows
    // of rows 0, R, 2R, ... below m, and room for the codes of one block of R rows, which the
    // traceback recomputes from the block's checkpoint when it enters the block.
    const bool whole = block_rows == 0;
    const std::uint64_t checkpoints = whole ? 0 : (m == 0 ? 1 : (m - 1) / block_rows + 1);
    ByteTable from(whole ? static_cast<std::size_t>(m + 1) * width
                         : static_cast<std::size_t>(std::min(block_rows, m) + 1) * width,
                   problem.scratch);
    std::uint8_t* const first_codes = from.data();
    std::uint8_t* const block_codes = from.data() + width;  // rows below row 0 (whole: all)
    std::vector<std::int32_t> saved(static_cast<std::size_t>(checkpoints) * 3 * stride);

    fill_first_row(first_codes);
    if (!whole)
        save_row(0, saved.data());
    for (std::uint64_t i = 1; i <= m; ++i) {
        if (whole) {
            fill_row(i, block_codes + (i - 1) * width, n);
            continue;
        }
        fill_row(i, nullptr, n);
        if (i % block_rows == 0 && i < m)
            save_row(i, saved.data() + (i / block_rows) * 3 * stride);
    }

    const std::size_t end_offset = n + band - m;
    const auto end_value = [&](std::size_t state) { return row_of(state, m)[end_offset]; };
    const std::size_t state = end_state(end_value(0), end_value(1), end_value(2));
    const std::int32_t best = end_value(state);
    if (best < affine_usable_min)
        return std::nullopt;

    // The block whose codes sit in `block_codes`; the walk goes up, so each block is recomputed
    // once, last block first. The walk enters a block on its last row at column j and stays at or
    // left of j, so the block's rows are recomputed up to column j only.
    std::uint64_t loaded = std::numeric_limits<std::uint64_t>::max();
    const auto codes_of = [&](std::uint64_t i, std::uint64_t j) -> const std::uint8_t* {
        if (i == 0)
            return first_codes;
        if (whole)
            return block_codes + (i - 1) * width;
        const std::uint64_t block = (i - 1) / block_rows;
        const std::uint64_t top = block * block_rows;
        if (block != loaded) {
            restore_row(top, saved.data() + block * 3 * stride);
            const std::uint64_t bottom = std::min(top + block_rows, m);
            for (std::uint64_t r = top + 1; r <= bottom; ++r)
                fill_row(r, block_codes + (r - top - 1) * width, j);
            loaded = block;
        }
        return block_codes + (i - top - 1) * width;
    };

    auto path = walk_back(m, n, state, [&](std::uint64_t i, std::uint64_t j) {
        const std::size_t d = j + band - i;
        invariant(d >= first_offset(i) && d <= last_offset(i),
                  "banded affine traceback must stay inside the band");
        return codes_of(i, j)[d];
    });
    if (!path)
        return std::nullopt;
    return BandedAffineTrace{.path = std::move(*path), .score = best};
}

}  // namespace

std::uint64_t banded_affine_table_bytes(std::uint64_t m, std::uint64_t n, std::uint64_t band) {
    const std::uint64_t width = 2 * std::min(band, std::max(m, n)) + 1;
    return saturating_product(m + 1, width);
}

std::uint64_t banded_affine_trace_bytes(const NwAffineProblem& problem, std::uint64_t band) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    if (band < (m > n ? m - n : n - m))
        return 0;
    band = std::min(band, std::max(m, n));
    if (diagonals16_fits(problem, band))
        return diagonal_trace_bytes(m, n, band);
    const std::uint64_t rows = planned_block_rows(m, n, band);
    if (rows == 0)
        return banded_affine_table_bytes(m, n, band);
    return checkpointed_bytes(m, 2 * std::min(band, std::max(m, n)) + 1, rows);
}

std::optional<BandedAffineTrace> trace_banded_affine(const NwAffineProblem& problem,
                                                     std::uint64_t band) {
    RUX_INJECT_FAULT(auto faulty = trace_banded(problem, band, 0); if (faulty)++ faulty->score;
                     return faulty;)
    return trace_banded(problem, band, 0);
}

namespace detail {

std::optional<BandedAffineTrace> trace_banded_affine_in_blocks(const NwAffineProblem& problem,
                                                               std::uint64_t band,
                                                               std::uint64_t block_rows) {
    invariant(block_rows > 0, "banded affine blocks must hold at least one row");
    return trace_banded(problem, band, block_rows);
}

template <simd::Isa I, bool kRowsOnly>
std::optional<BandedAffineTrace> banded_affine_kernel(const NwAffineProblem& problem,
                                                      std::uint64_t band) {
    return trace_banded(problem, band, 0, BandedKernels{.isa = I, .rows_only = kRowsOnly});
}

// The entries of `banded_affine_kernels`.
template std::optional<BandedAffineTrace> banded_affine_kernel<simd::Isa::scalar, true>(
    const NwAffineProblem&, std::uint64_t);
template std::optional<BandedAffineTrace> banded_affine_kernel<simd::Isa::avx512bw, true>(
    const NwAffineProblem&, std::uint64_t);
template std::optional<BandedAffineTrace> banded_affine_kernel<simd::Isa::avx512bw, false>(
    const NwAffineProblem&, std::uint64_t);

}  // namespace detail

}  // namespace rux_dp
