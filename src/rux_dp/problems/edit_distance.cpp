#include "rux_dp/problems/edit_distance.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"
#include "rux_dp/problems/kernels/edit_front.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace rux_dp {

namespace {

using namespace detail::edit;

constexpr std::uint64_t all_ones = ~std::uint64_t{0};
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

#include "rux_dp/problems/kernels/edit_bit_parallel.ipp"

#include "rux_dp/problems/kernels/edit_wavefronts.ipp"

std::uint64_t length_difference(std::string_view a, std::string_view b) {
    return a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
}

// The first band of the doubling schedules: one or two words around the diagonal.
constexpr std::uint64_t first_band = 64;

// Distances up to this are found by diagonal transition straight away, in fewer steps than
// finding a bound would take.
constexpr std::uint64_t small_distance = 16;

// Whether diagonal transition, about 1.5 ns for each of the d^2 / 2 cells of its band, beats the
// pruned bit-parallel band, about 20 + d / 36 ns per column, for a distance (bound) d; measured
// on similar DNA pairs. The traceback costs the band more, and the wavefronts kept for it, d^2 / 2
// rows, are capped.
bool prefer_wavefronts(std::string_view query, std::string_view target, std::uint64_t d,
                       bool keep) {
    const std::uint64_t n = std::max(query.size(), target.size());
    if (n > Wavefronts<false>::longest)
        return false;
    if (keep)
        return d <= 4096 && d * d < n * (30 + d / 20);
    return d * d < n * (20 + d / 32);
}

// The exact distance, or with `bound_only` possibly just a bound no smaller than it, if the
// distance is at most `limit`; by passes with a growing cut-off. Both sequences are non-empty.
struct DistanceBound {
    std::uint64_t value;
    bool exact;
};
std::optional<DistanceBound> banded_distance(const MatchTable& peq, std::string_view query,
                                             std::string_view target, std::uint64_t limit,
                                             bool bound_only) {
    // Any cut-off of at least max(m, n) succeeds.
    const std::uint64_t cap = std::min<std::uint64_t>(limit, std::max(query.size(), target.size()));
    std::uint64_t k = std::min(cap, std::max(first_band, length_difference(query, target)));
    std::uint64_t previous = all_ones;
    while (true) {
        const std::uint64_t score = banded_score(peq, target, k);
        if (score <= k)
            return DistanceBound{score, true};
        if (k >= cap)
            return std::nullopt;
        // A failed pass still found a path: its cost bounds the distance, so a cut-off of that
        // cost must succeed. Narrow passes are cheap and their bound is usually the distance
        // itself: take the bound once it is within four times the cut-off or two passes agree
        // on it, else quadruple the cut-off.
        if (score <= cap && (score <= 4 * k || score == previous)) {
            if (bound_only)
                return DistanceBound{score, false};
            k = score;
        } else {
            k = std::min(4 * k, cap);
        }
        previous = score;
    }
}

// The pruned band as vertical differences, for the traceback. The forward pass keeps every
// `segment`-th column (VP / VN words and the value at each kept block's last row), each column's
// blocks, and the step every computed block passes down at its last row in every column. A
// block's words in the columns after a checkpoint follow from its checkpoint words (or, where it
// enters, from the start the forward pass gave it) and the steps entering it from the block
// above, so the traceback, which visits columns from n down to 0, recomputes only the blocks the
// path reaches, one segment of columns at a time; a block's last-row values follow from the
// steps leaving it. Any cell of a recomputed block reads in O(1).
class BitBandTable {
public:
    static constexpr std::uint64_t outside = std::uint64_t{1} << 62;
    static constexpr std::uint64_t segment = 64;

    BitBandTable(const MatchTable& peq, std::string_view target, std::uint64_t t)
        : peq_(peq), target_(target) {
        const std::uint64_t n = target.size();
        PrunedBand band(peq, target, t);
        columns_.resize(n + 1);
        offsets_.resize(n + 2);
        columns_[0] = band.start();
        // The steps take one byte per computed block. A column computes at most a block more
        // at each end than Ukkonen's band of cut-off t spans, so this is almost always enough;
        // before each segment there is room for every block from its first to row m.
        steps_.resize(ukkonen_blocks(peq.rows(), n, t) + 2 * n + peq.words());
        checkpoints_.reserve(n / segment + 1);
        keep_checkpoint(band);
        for (std::uint64_t begin = 1; begin <= n; begin += segment) {
            const std::uint64_t end = std::min(begin + segment - 1, n);
            const std::uint64_t most = (end - begin + 1) * (peq.words() - band.first());
            if (offsets_[begin] + most > steps_.size())
                steps_.resize(2 * (offsets_[begin] + most));
            band.run<true>(begin, end, steps_.data() + offsets_[begin],
                           [&](std::uint64_t j, const ColumnBlocks& blocks) {
                               columns_[j] = blocks;
                               offsets_[j + 1] = offsets_[j] + (blocks.last - blocks.first + 1);
                           });
            if (end % segment == 0)
                keep_checkpoint(band);
        }
        distance_ = band.corner();
        strips_.reserve(8);
    }

    // The value at (m, n): the distance, for a cut-off at least the distance.
    std::uint64_t distance() const { return distance_; }

    // Loads the segment holding columns j - 1 and j (j >= 1).
    void focus(std::uint64_t j) {
        const std::uint64_t begin = (j - 1) / segment * segment;
        if (loaded_ && begin == segment_begin_)
            return;
        loaded_ = true;
        segment_begin_ = begin;
        segment_end_ = std::min<std::uint64_t>(begin + segment, target_.size());
        strips_.clear();
    }

    // D(r, j) for the cells of the kept blocks (exact on every optimal path), `outside`
    // elsewhere. Column j must be in the loaded segment.
    std::uint64_t at(std::uint64_t r, std::uint64_t j) {
        if (r == 0)
            return j;
        if (j == 0)
            return r;
        const std::size_t b = static_cast<std::size_t>((r - 1) / 64);
        if (b < columns_[j].head || b > columns_[j].kept)
            return outside;
        const Cell& cell = strip_of(b).cells[j - segment_begin_];
        // The differences of rows r + 1 to the block's last row lead from D(r, j) to its value.
        const auto bit = static_cast<unsigned>((r - 1) % 64);
        const std::uint64_t below =
            ((std::uint64_t{2} << peq_.last_bit(b)) - 1) & ~((std::uint64_t{2} << bit) - 1);
        return cell.bottom + static_cast<std::uint64_t>(std::popcount(cell.vn & below))
               - static_cast<std::uint64_t>(std::popcount(cell.vp & below));
    }

private:
    struct Cell {
        std::uint64_t vp;
        std::uint64_t vn;
        std::uint64_t bottom;
    };
    // The kept blocks of a checkpoint column, `first` first.
    struct Checkpoint {
        std::size_t first;
        std::vector<Cell> cells;
    };
    // One block over the columns of the loaded segment, segment_begin_ first; columns where the
    // block was not computed are left unset.
    struct Strip {
        std::size_t block;
        std::array<Cell, segment + 1> cells;
    };

    // The blocks Ukkonen's band of cut-off t spans, summed over the columns 1 to n: a path of
    // cost <= t keeps to the diagonals i - j from ceil((m - n - t) / 2) to floor((m - n + t) / 2).
    static std::uint64_t ukkonen_blocks(std::uint64_t m, std::uint64_t n, std::uint64_t t) {
        const auto rows = static_cast<std::int64_t>(m);
        const std::int64_t delta = rows - static_cast<std::int64_t>(n);
        const auto cut = static_cast<std::int64_t>(std::min(t, m + n));
        const auto floor_half = [](std::int64_t x) { return x >= 0 ? x / 2 : -((1 - x) / 2); };
        const std::int64_t low = -floor_half(cut - delta);
        const std::int64_t high = floor_half(delta + cut);
        std::uint64_t total = 0;
        for (std::uint64_t j = 1; j <= n; ++j) {
            const auto column = static_cast<std::int64_t>(j);
            const std::int64_t top =
                std::clamp<std::int64_t>(column + low, 1, std::max<std::int64_t>(rows, 1));
            const std::int64_t bottom =
                std::clamp<std::int64_t>(column + high, 1, std::max<std::int64_t>(rows, 1));
            total += static_cast<std::uint64_t>((bottom - 1) / 64 - (top - 1) / 64 + 1);
        }
        return total;
    }

    void keep_checkpoint(const PrunedBand& band) {
        Checkpoint& checkpoint = checkpoints_.emplace_back();
        checkpoint.first = band.first();
        checkpoint.cells.resize(band.kept() - band.first() + 1);
        // The last-row values follow up from the last kept block's.
        std::uint64_t value = band.score();
        for (std::size_t b = band.kept() + 1; b-- > band.first();) {
            const std::uint64_t rows = (std::uint64_t{2} << peq_.last_bit(b)) - 1;
            checkpoint.cells[b - band.first()] = {band.vp()[b], band.vn()[b], value};
            value = value - static_cast<std::uint64_t>(std::popcount(band.vp()[b] & rows))
                    + static_cast<std::uint64_t>(std::popcount(band.vn()[b] & rows));
        }
    }

    std::uint64_t last_row(std::size_t b) const {
        return 64 * std::uint64_t{b} + peq_.block_rows(b);
    }

    // The step block b passes down at its last row in column j (b computed there).
    HorizontalStep step_out(std::size_t b, std::uint64_t j) const {
        const std::uint8_t bits = steps_[offsets_[j] + (b - columns_[j].first)];
        return {static_cast<std::uint64_t>(bits & 1), static_cast<std::uint64_t>(bits >> 1)};
    }

    // Block b's words and last-row values over the loaded segment, recomputed as the forward
    // pass computed them, on first use.
    const Strip& strip_of(std::size_t b) {
        for (const Strip& strip : strips_) {
            if (strip.block == b)
                return strip;
        }
        Strip& strip = strips_.emplace_back();
        strip.block = b;
        const Checkpoint& checkpoint = checkpoints_[segment_begin_ / segment];
        bool present = b >= checkpoint.first && b < checkpoint.first + checkpoint.cells.size();
        Cell cell{};
        if (present) {
            cell = checkpoint.cells[b - checkpoint.first];
            strip.cells[0] = cell;
        }
        for (std::uint64_t j = segment_begin_ + 1; j <= segment_end_; ++j) {
            const ColumnBlocks& column = columns_[j];
            if (b < column.first || b > column.last) {
                present = false;
                continue;
            }
            const ColumnBlocks& before = columns_[j - 1];
            if (!present || b > before.kept) {
                // Entering below: one more per row than the last cell kept above.
                cell = {all_ones, 0, before.score + last_row(b) - last_row(before.kept)};
                present = true;
            }
            const HorizontalStep in = b == column.first ? HorizontalStep{1, 0} : step_out(b - 1, j);
            advance_block(cell.vp, cell.vn, peq_.symbol(target_[j - 1])[b], in, peq_.last_bit(b));
            const HorizontalStep out = step_out(b, j);
            cell.bottom = cell.bottom + out.p - out.n;
            strip.cells[j - segment_begin_] = cell;
        }
        return strip;
    }

    const MatchTable& peq_;
    std::string_view target_;
    std::uint64_t distance_ = 0;
    std::vector<ColumnBlocks> columns_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint8_t> steps_;
    std::vector<Checkpoint> checkpoints_;
    bool loaded_ = false;
    std::uint64_t segment_begin_ = 0;
    std::uint64_t segment_end_ = 0;
    std::vector<Strip> strips_;
};

// The cells of a path, collected backwards from (m, n) into the end of a kept buffer (never
// initialised as a whole): the path is the suffix written. The tracebacks report each move by
// the cell it ends at, walking from (m, n) back to (0, 0).
class BackwardCells {
public:
    BackwardCells(std::vector<PathCell>& buffer, std::uint64_t m, std::uint64_t n)
        : buffer_(buffer) {
        const std::uint64_t most = m + n + 1;
        if (buffer_.size() < most)
            buffer_.resize(static_cast<std::size_t>(most));
        end_ = buffer_.data() + buffer_.size();
        first_ = end_;
        *--first_ = PathCell(m, n);
    }
    BackwardCells(const BackwardCells&) = delete;
    BackwardCells& operator=(const BackwardCells&) = delete;

    // `count` diagonal moves between equal bytes, ending at (i, j).
    void matches(std::uint64_t i, std::uint64_t j, std::uint64_t count) {
        PathCell* cell = first_;
        for (std::uint64_t step = 1; step <= count; ++step)
            *--cell = PathCell(i - step, j - step);
        first_ = cell;
    }
    // A diagonal move ending at (i, j) between the bytes a and b (different).
    void diagonal(std::uint64_t i, std::uint64_t j, char, char) {
        *--first_ = PathCell(i - 1, j - 1);
    }
    // A move along the query (an insertion) or along the target (a deletion) ending at (i, j).
    void insertion(std::uint64_t i, std::uint64_t j) { *--first_ = PathCell(i - 1, j); }
    void deletion(std::uint64_t i, std::uint64_t j) { *--first_ = PathCell(i, j - 1); }

    std::span<const PathCell> cells() const {
        return {first_, static_cast<std::size_t>(end_ - first_)};
    }

private:
    std::vector<PathCell>& buffer_;
    PathCell* end_ = nullptr;
    PathCell* first_ = nullptr;
};

// The same moves as canonical CIGAR runs, as `walk_path` makes them from the cells (a diagonal
// move between different bytes is "=" when both read as U+FFFD): collected backwards into the end
// of a kept buffer, like the cells, so they come out in path order with no reversal. A path of
// distance d has at most 2d + 1 runs, far fewer than its moves, so the buffer grows as needed
// rather than being sized for m + n runs. The moves are inline: they sit in the traceback's loop.
class BackwardRuns {
public:
    explicit BackwardRuns(std::vector<CigarRun>& buffer) : buffer_(buffer) {
        if (buffer_.size() < first_size)
            buffer_.resize(first_size);
        end_ = buffer_.data() + buffer_.size();
        first_ = end_;
    }
    BackwardRuns(const BackwardRuns&) = delete;
    BackwardRuns& operator=(const BackwardRuns&) = delete;

    [[gnu::always_inline]] void matches(std::uint64_t, std::uint64_t, std::uint64_t count) {
        add(CigarOp::match, count);
    }
    [[gnu::always_inline]] void diagonal(std::uint64_t, std::uint64_t, char a, char b) {
        add(step_base(a) == step_base(b) ? CigarOp::match : CigarOp::mismatch, 1);
    }
    [[gnu::always_inline]] void insertion(std::uint64_t, std::uint64_t) {
        add(CigarOp::insertion, 1);
    }
    [[gnu::always_inline]] void deletion(std::uint64_t, std::uint64_t) {
        add(CigarOp::deletion, 1);
    }

    std::span<const CigarRun> runs() const {
        return {first_, static_cast<std::size_t>(end_ - first_)};
    }

private:
    static constexpr std::size_t first_size = 64;

    [[gnu::always_inline]] void add(CigarOp op, std::uint64_t count) {
        if (first_ != end_ && first_->op == op) {
            first_->length += count;
        } else {
            if (first_ == buffer_.data()) [[unlikely]]
                grow();
            --first_;
            *first_ = CigarRun{.length = count, .op = op};
        }
    }

    // Doubles the buffer, the runs so far moved to its new end.
    [[gnu::noinline]] void grow() {
        const std::size_t kept = static_cast<std::size_t>(end_ - first_);
        const std::size_t size = 2 * buffer_.size();
        buffer_.resize(size);
        std::copy_backward(buffer_.begin() + static_cast<std::ptrdiff_t>(size / 2 - kept),
                           buffer_.begin() + static_cast<std::ptrdiff_t>(size / 2), buffer_.end());
        end_ = buffer_.data() + size;
        first_ = end_ - kept;
    }

    std::vector<CigarRun>& buffer_;
    CigarRun* end_ = nullptr;
    CigarRun* first_ = nullptr;
};

// The path from (0, 0) to (m, n) when one sequence is empty.
std::vector<PathCell> straight_cells(std::uint64_t m, std::uint64_t n) {
    std::vector<PathCell> cells;
    cells.reserve(m + n + 1);
    for (std::uint64_t i = 0; i <= m; ++i)
        cells.emplace_back(i, 0);
    for (std::uint64_t j = 1; j <= n; ++j)
        cells.emplace_back(0, j);
    return cells;
}

// The traceback of `trace_banded_reference` on a bit table whose cut-off is at least the
// distance. Every cell the reference's order could step to lies on an optimal path, which stays
// within that band where the values are exact; every other candidate reads at least its true
// value, which does not realise the current one. So both tracebacks take the same steps. Both
// sequences are non-empty.
template <class Path>
void banded_path(BitBandTable& table, std::string_view query, std::string_view target,
                 std::uint64_t distance, Path& path) {
    std::uint64_t i = query.size();
    std::uint64_t j = target.size();
    std::uint64_t value = distance;
    while (i > 0 || j > 0) {
        if (j > 0)
            table.focus(j);
        // A match always realises its cell: D(i, j) = D(i - 1, j - 1) when the symbols agree.
        if (i > 0 && j > 0 && query[i - 1] == target[j - 1]) {
            path.matches(i, j, 1);
            --i;
            --j;
        } else if (i > 0 && j > 0 && table.at(i - 1, j - 1) + 1 == value) {
            path.diagonal(i, j, query[i - 1], target[j - 1]);
            --value;
            --i;
            --j;
        } else if (i > 0 && table.at(i - 1, j) + 1 == value) {
            path.insertion(i, j);
            --value;
            --i;
        } else {
            invariant(j > 0, "banded edit-distance traceback must have predecessor");
            invariant(table.at(i, j - 1) + 1 == value,
                      "banded edit-distance traceback left the optimal predecessor set");
            path.deletion(i, j);
            --value;
            --j;
        }
    }
}

// The same traceback on the kept wavefronts: a predecessor realises value v exactly when its
// own value is at most v - 1 (it cannot be less), which the wavefronts answer directly. `Wide`
// finds runs of matches 64 bytes at a time (AVX-512BW).
template <bool Wide, class Path>
[[gnu::always_inline]] inline void wavefront_path(const Wavefronts<true>& fronts,
                                                  std::string_view query, std::string_view target,
                                                  std::uint64_t distance, Path& path) {
    const char* q = fronts.pair().query();
    const char* t = fronts.pair().target();
    std::uint64_t i = query.size();
    std::uint64_t j = target.size();
    auto value = static_cast<std::int64_t>(distance);
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && q[i - 1] == t[j - 1]) {
            // A run of matches, found from its end: each realises its cell.
            const std::uint64_t most = std::min(i, j);
            std::uint64_t run = 0;
#if defined(__x86_64__)
            if constexpr (Wide)
                run = match_run_back_avx512(q + i, t + j, most);
            else
#endif
                run = match_run_back(q + i, t + j, most);
            path.matches(i, j, run);
            i -= run;
            j -= run;
        } else {
            // The three predecessors lie on diagonals k, k + 1 and k - 1 of wavefront value - 1.
            // The path's diagonal k is one of wavefront value's, whose ends are at most one
            // beyond those of wavefront value - 1, so k - 1 and k + 1 fall within its two
            // unreached margins at worst: the rows read directly, with no range tests.
            invariant(value > 0, "banded edit-distance traceback must have predecessor");
            const detail::EditFront& front = fronts.front(static_cast<std::int32_t>(value - 1));
            const auto k = static_cast<std::int32_t>(static_cast<std::int64_t>(j)
                                                     - static_cast<std::int64_t>(i));
            invariant(k - 1 >= front.low - 2 && k + 1 <= front.high + 2,
                      "banded edit-distance traceback left the kept wavefronts");
            const auto row = static_cast<std::int64_t>(i);
            if (i > 0 && j > 0 && front.zero[k] >= row - 1) {
                path.diagonal(i, j, q[i - 1], t[j - 1]);
                --i;
                --j;
            } else if (i > 0 && front.zero[k + 1] >= row - 1) {
                path.insertion(i, j);
                --i;
            } else {
                invariant(j > 0, "banded edit-distance traceback must have predecessor");
                invariant(front.zero[k - 1] >= row,
                          "banded edit-distance traceback left the optimal predecessor set");
                path.deletion(i, j);
                --j;
            }
            --value;
        }
    }
}

#if defined(__x86_64__)
// The traceback compiled for AVX-512BW, its runs of matches found 64 bytes at a time.
template <class Path>
[[gnu::target("avx512f,avx512bw")]] void wavefront_path_avx512(const Wavefronts<true>& fronts,
                                                               std::string_view query,
                                                               std::string_view target,
                                                               std::uint64_t distance, Path& path) {
    wavefront_path<true>(fronts, query, target, distance, path);
}
#endif

// The distance, with the reference's path reported move by move to `path` (from (m, n) back),
// if the distance is at most `limit`: by diagonal transition for small distances, else by the
// bit-parallel band. Both sequences are non-empty.
template <class Path>
std::optional<std::uint32_t> optimal_trace(std::string_view query, std::string_view target,
                                           std::uint64_t limit, detail::EditTraceBuffers& buffers,
                                           Path& path) {
    std::uint64_t bound = all_ones;
    if (std::max(query.size(), target.size()) <= Wavefronts<true>::longest) {
        const PaddedPair pair(query, target);
        const auto traced = [&](std::uint64_t tried) -> std::optional<std::uint32_t> {
            Wavefronts<true> fronts(pair, query, target, &buffers);
            const std::optional<std::uint64_t> distance = fronts.run(tried);
            if (!distance)
                return std::nullopt;
#if defined(__x86_64__)
            if (simd::active_isa() == simd::Isa::avx512bw) {
                wavefront_path_avx512(fronts, query, target, *distance, path);
                return static_cast<std::uint32_t>(*distance);
            }
#endif
            wavefront_path<false>(fronts, query, target, *distance, path);
            return static_cast<std::uint32_t>(*distance);
        };
        if (limit <= small_distance)
            return traced(limit);
        if (std::optional<std::uint32_t> distance = traced(small_distance))
            return distance;
        bound = adaptive_bound(pair, static_cast<std::int32_t>(query.size()),
                               static_cast<std::int32_t>(target.size()));
        const std::uint64_t tried = std::min(limit, bound);
        if (prefer_wavefronts(query, target, tried, true))
            return traced(tried);
    }
    const MatchTable peq(query);
    // A bound on the distance is enough: the table's own pass then finds the distance.
    if (bound > limit) {
        const std::optional<DistanceBound> found = banded_distance(peq, query, target, limit, true);
        if (!found)
            return std::nullopt;
        bound = found->value;
    }
    BitBandTable table(peq, target, bound);
    const std::uint64_t distance = table.distance();
    invariant(distance <= bound, "banded edit-distance bound below the distance");
    banded_path(table, query, target, distance, path);
    return static_cast<std::uint32_t>(distance);
}

// The band `trace_adaptive_banded_reference` ends at: the first of its schedule that holds the
// distance (a band certifies exactly when it is at least the distance).
std::uint64_t adaptive_band(std::uint64_t m, std::uint64_t n, std::uint64_t distance) {
    const std::uint64_t full = std::max(m, n);
    std::uint64_t band = m > n ? m - n : n - m;
    while (band < distance) {
        if (band == 0) {
            band = 1;
        } else if (band > (all_ones - 1) / 2) {
            band = full;
        } else {
            band = std::min(2 * band + 1, full);
        }
    }
    return band;
}

}  // namespace

std::uint32_t distance_myers_full(std::string_view query, std::string_view target) {
    if (query.empty())
        return static_cast<std::uint32_t>(target.size());
    if (query.size() <= 64)
        return myers_one_word(query, target);
    return myers_blocks(query, target);
}

namespace {

std::uint32_t myers_distance(std::string_view query, std::string_view target) {
    if (query.empty())
        return static_cast<std::uint32_t>(target.size());
    if (target.empty())
        return static_cast<std::uint32_t>(query.size());
    if (query.size() <= 64)
        return myers_one_word(query, target);
    // The distance is symmetric: a short target fits one word as the pattern.
    if (target.size() <= 64)
        return myers_one_word(target, query);
    // An upper bound first, then diagonal transition for small distances, else the bit-parallel
    // band pruned by the bound: either is exact for a bound at least the distance.
    if (std::max(query.size(), target.size()) <= Wavefronts<false>::longest) {
        const PaddedPair pair(query, target);
        if (const std::optional<std::uint64_t> distance =
                Wavefronts<false>(pair, query, target).run(small_distance))
            return static_cast<std::uint32_t>(*distance);
        const std::uint64_t bound = adaptive_bound(pair, static_cast<std::int32_t>(query.size()),
                                                   static_cast<std::int32_t>(target.size()));
        if (prefer_wavefronts(query, target, bound, false))
            return static_cast<std::uint32_t>(*Wavefronts<false>(pair, query, target).run(bound));
        const MatchTable peq(query);
        return static_cast<std::uint32_t>(banded_score(peq, target, bound));
    }
    const MatchTable peq(query);
    return static_cast<std::uint32_t>(
        banded_distance(peq, query, target, std::max(query.size(), target.size()), false)->value);
}

}  // namespace

std::uint32_t distance_myers(std::string_view query, std::string_view target) {
    RUX_INJECT_FAULT(return 1 + myers_distance(query, target);)
    return myers_distance(query, target);
}

std::optional<BandedTrace> trace_banded(std::string_view query, std::string_view target,
                                        std::uint64_t band) {
    const std::uint64_t m = query.size();
    const std::uint64_t n = target.size();
    if (band < length_difference(query, target))
        return std::nullopt;
    if (m == 0 || n == 0) {
        return BandedTrace{.cells = straight_cells(m, n),
                           .band = band,
                           .distance = static_cast<std::uint32_t>(m + n)};
    }
    detail::EditTraceBuffers buffers;
    BackwardCells path(buffers.cells, m, n);
    const std::optional<std::uint32_t> distance = optimal_trace(query, target, band, buffers, path);
    if (!distance)
        return std::nullopt;
    BandedTrace trace{
        .cells = {path.cells().begin(), path.cells().end()}, .band = band, .distance = *distance};
    RUX_INJECT_FAULT(++trace.distance;)
    return trace;
}

BandedTraceView trace_adaptive_banded_view(std::string_view query, std::string_view target,
                                           KernelScratch& scratch) {
    const std::uint64_t m = query.size();
    const std::uint64_t n = target.size();
    if (m == 0 || n == 0) {
        std::vector<PathCell>& cells = scratch.edit_trace.cells;
        cells.clear();
        for (std::uint64_t i = 0; i <= m; ++i)
            cells.emplace_back(i, 0);
        for (std::uint64_t j = 1; j <= n; ++j)
            cells.emplace_back(0, j);
        return BandedTraceView{
            .cells = cells, .band = std::max(m, n), .distance = static_cast<std::uint32_t>(m + n)};
    }
    BackwardCells path(scratch.edit_trace.cells, m, n);
    const std::uint32_t distance =
        *optimal_trace(query, target, std::max(m, n), scratch.edit_trace, path);
    BandedTraceView trace{
        .cells = path.cells(), .band = adaptive_band(m, n, distance), .distance = distance};
    RUX_INJECT_FAULT(++trace.distance;)
    return trace;
}

EditRunsView trace_adaptive_banded_runs(std::string_view query, std::string_view target,
                                        KernelScratch& scratch) {
    std::vector<CigarRun>& runs = scratch.edit_trace.runs;
    const std::uint64_t m = query.size();
    const std::uint64_t n = target.size();
    if (m == 0 || n == 0) {
        runs.clear();
        if (m + n > 0)
            runs.push_back(
                CigarRun{.length = m + n, .op = m > 0 ? CigarOp::insertion : CigarOp::deletion});
        return EditRunsView{.runs = runs, .distance = static_cast<std::uint32_t>(m + n)};
    }
    BackwardRuns path(runs);
    EditRunsView trace{
        .runs = {},
        .distance = *optimal_trace(query, target, std::max(m, n), scratch.edit_trace, path)};
    trace.runs = path.runs();
    RUX_INJECT_FAULT(++trace.distance;)
    return trace;
}

BandedTrace trace_adaptive_banded(std::string_view query, std::string_view target) {
    KernelScratch scratch;
    const BandedTraceView view = trace_adaptive_banded_view(query, target, scratch);
    return BandedTrace{.cells = {view.cells.begin(), view.cells.end()},
                       .band = view.band,
                       .distance = view.distance};
}

std::uint32_t edit_distance_adaptive_banded(std::string_view query, std::string_view target) {
    return trace_adaptive_banded(query, target).distance;
}

}  // namespace rux_dp
