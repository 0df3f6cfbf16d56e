#include "rux_dp/oracle/reference_rows.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace rux_dp::reference_rows {

namespace {

// The substitution scores of each query symbol against every byte value, looked up once per
// distinct pair of symbols instead of once per cell, in one flat table (256 entries per distinct
// query symbol). Only bytes of the target are looked up, since a matrix refuses the others; the
// rest score 0, which the strips below rely on for their padding.
class PairScores {
public:
    PairScores(const SubstitutionScoring& scoring, std::string_view query,
               std::string_view target) {
        std::array<bool, 256> in_target{};
        for (const char b : target)
            in_target[byte(b)] = true;
        offset_.fill(0);
        std::array<bool, 256> seen{};
        for (const char a : query) {
            const std::uint8_t qa = byte(a);
            if (seen[qa])
                continue;
            seen[qa] = true;
            offset_[qa] = static_cast<std::int32_t>(scores_.size());
            scores_.resize(scores_.size() + 256, 0);
            std::int32_t* row = scores_.data() + offset_[qa];
            for (int b = 0; b < 256; ++b)
                if (in_target[static_cast<std::size_t>(b)])
                    row[b] = scoring.score(qa, static_cast<std::uint8_t>(b));
        }
    }

    /// Where the scores of `query_symbol` start in `table()`.
    std::int32_t offset(char query_symbol) const { return offset_[byte(query_symbol)]; }
    const std::int32_t* table() const { return scores_.data(); }
    /// Scores of `query_symbol` indexed by target byte.
    const std::int32_t* row(char query_symbol) const { return table() + offset(query_symbol); }

private:
    static std::uint8_t byte(char c) { return static_cast<std::uint8_t>(c); }

    std::array<std::int32_t, 256> offset_{};
    std::vector<std::int32_t> scores_;
};

// How a linear table treats its cells: a global or semiglobal table takes the best of the three
// moves; a local one also restarts at 0 and reports its best cell.
enum class Linear : bool { plain, local };

// Advances `row` (n + 1 values: one table row) over the symbols of `query`, one row per symbol,
// keeping a single row: the cell above-left is saved before it is overwritten. Column 0 moves by
// `gap` per row in a plain table and stays 0 in a local one. Returns the best cell seen (local).
template <Linear kind>
std::int32_t plain_rows(std::span<std::int32_t> row, std::string_view query,
                        std::string_view target, const PairScores& scores, std::int32_t gap) {
    const std::size_t n = target.size();
    const auto* t = reinterpret_cast<const std::uint8_t*>(target.data());
    std::int32_t best = 0;
    for (const char q : query) {
        const std::int32_t* s = scores.row(q);
        std::int32_t diagonal = row[0];
        std::int32_t left = kind == Linear::local ? 0 : row[0] + gap;
        row[0] = left;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int32_t up = row[j];
            std::int32_t value = std::max(diagonal + s[t[j - 1]], std::max(up, left) + gap);
            if constexpr (kind == Linear::local) {
                value = std::max(value, 0);
                best = std::max(best, value);
            }
            row[j] = value;
            diagonal = up;
            left = value;
        }
    }
    return best;
}

constexpr std::size_t strip_rows = 16;

// Vectors are passed only between functions that are always inlined, so their calling convention
// never matters (the compiler reports it at the end of the file, so this holds to the end).
#pragma GCC diagnostic ignored "-Wpsabi"

// The cells of one step of a strip, one per row, as a generic vector that the compiler lowers to
// whatever the target offers.
using Lanes = std::int32_t __attribute__((vector_size(4 * strip_rows)));
using LaneBytes = std::uint8_t __attribute__((vector_size(strip_rows)));

[[gnu::always_inline]] inline Lanes lanes_max(Lanes a, Lanes b) {
    return a > b ? a : b;
}

// `lanes` moved down one row, with `top` entering row 0.
[[gnu::always_inline]] inline Lanes shift_down(Lanes lanes, std::int32_t top) {
    const Lanes entering = Lanes{} + top;
#if defined(__clang__)  // the fuzzing build
    return __builtin_shufflevector(lanes, entering, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                   13, 14);
#else
    return __builtin_shuffle(lanes, entering,
                             Lanes{16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
#endif
}

// The scores of the rows of a strip against the target bytes they meet in one step: a comparison
// for a match/mismatch model, table reads for a matrix.
struct CompareScore {
    Lanes query{};
    std::int32_t match = 0;
    std::int32_t mismatch = 0;
    [[gnu::always_inline]] Lanes operator()(const std::uint8_t* t) const {
        LaneBytes bytes;
        std::memcpy(&bytes, t, sizeof bytes);
        const Lanes target = __builtin_convertvector(bytes, Lanes);
        return query == target ? Lanes{} + match : Lanes{} + mismatch;
    }
};

struct TableScore {
    const std::int32_t* table = nullptr;
    std::array<std::int32_t, strip_rows> offsets{};
    [[gnu::always_inline]] Lanes operator()(const std::uint8_t* t) const {
        Lanes s;
        for (std::size_t r = 0; r < strip_rows; ++r)
            s[r] = table[offsets[r] + t[r]];
        return s;
    }
};

// One strip: `row` is the row above it on entry and its last row on return; `above` and
// `reversed` are as in `strips`, `column0` the strip's cells in column 0. Returns the strip's
// best cell (local).
template <Linear kind, class Score>
[[gnu::always_inline]] inline std::int32_t strip(
    std::span<std::int32_t> row, std::span<std::int32_t> above, const std::uint8_t* reversed,
    const std::array<std::int32_t, strip_rows>& column0, const Score& score, std::int32_t gap) {
    const std::size_t n = row.size() - 1;
    std::copy(row.begin(), row.end(), above.begin());
    const Lanes gaps = Lanes{} + gap;
    const Lanes zero{};
    const Lanes rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Lanes prev2{};
    Lanes prev{};
    Lanes best{};
    prev[0] = column0[0];  // step 0: row 0 of the strip at column 0
    for (std::size_t k = 1; k < n + strip_rows; ++k) {
        const Lanes up = shift_down(prev, above[k]);
        const Lanes diagonal = shift_down(prev2, above[k - 1]);
        Lanes cur =
            lanes_max(diagonal + score(reversed + strip_rows + n - k), lanes_max(up, prev) + gaps);
        if constexpr (kind == Linear::local) {
            cur = lanes_max(cur, zero);
            if (k >= strip_rows && k <= n) {
                best = lanes_max(best, cur);
            } else {
                // Only cells of columns 1..n count: row r is at column k - r.
                const Lanes column = static_cast<std::int32_t>(k) - rows;
                best = lanes_max(
                    best, ((column >= 1) & (column <= static_cast<std::int32_t>(n))) ? cur : zero);
            }
        }
        if (k < strip_rows)
            cur[k] = column0[k];
        if (k >= strip_rows && k - strip_rows < n)
            row[k - strip_rows + 1] = cur[strip_rows - 1];
        prev2 = prev;
        prev = cur;
    }
    row[0] = column0[strip_rows - 1];
    std::int32_t most = 0;
    for (std::size_t r = 0; r < strip_rows; ++r)
        most = std::max(most, best[r]);
    return most;
}

// The strip loop compiled for each instruction set the compiler can widen it to, chosen by the
// loader (target_clones), so that no hand-written vector code is involved.
// Not under clang (the fuzzing build), whose clones of these templates do not link.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define RUX_REFERENCE_CLONES [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define RUX_REFERENCE_CLONES
#endif

struct StripJob {
    std::span<std::int32_t> row;
    std::string_view query;  // whole strips only
    const PairScores* scores = nullptr;
    const SubstitutionScoring* scoring = nullptr;
    std::int32_t gap = 0;
    bool local = false;
};

RUX_REFERENCE_CLONES
std::int32_t run_strips(const StripJob& job, std::span<std::int32_t> above,
                        const std::uint8_t* reversed) {
    std::int32_t best = 0;
    const SubstitutionScoring& scoring = *job.scoring;
    for (std::size_t i0 = 0; i0 < job.query.size(); i0 += strip_rows) {
        std::array<std::int32_t, strip_rows> column0{};
        for (std::size_t r = 0; r < strip_rows; ++r)
            column0[r] = job.local ? 0 : job.row[0] + static_cast<std::int32_t>(r + 1) * job.gap;
        std::int32_t b = 0;
        if (!scoring.is_matrix()) {
            CompareScore score{.match = scoring.score('A', 'A'),
                               .mismatch = scoring.score('A', 'C')};
            for (std::size_t r = 0; r < strip_rows; ++r)
                score.query[r] = static_cast<std::uint8_t>(job.query[i0 + r]);
            b = job.local ? strip<Linear::local>(job.row, above, reversed, column0, score, job.gap)
                          : strip<Linear::plain>(job.row, above, reversed, column0, score, job.gap);
        } else {
            TableScore score{.table = job.scores->table()};
            for (std::size_t r = 0; r < strip_rows; ++r)
                score.offsets[r] = job.scores->offset(job.query[i0 + r]);
            b = job.local ? strip<Linear::local>(job.row, above, reversed, column0, score, job.gap)
                          : strip<Linear::plain>(job.row, above, reversed, column0, score, job.gap);
        }
        best = std::max(best, b);
    }
    return best;
}

// Strips of 16 rows at a time, so that the compiler can vectorise the cells: in step k, row r of
// the strip computes its column k - r, which needs only what the strip computed in steps k - 1
// and k - 2 (its own left cell, and the cells above and above-left from the row before).
// `cur`, `prev` and `prev2` hold one cell per row of the strip at steps k, k - 1 and k - 2, with
// index 0 standing for the row above the strip. Cells of columns outside 1..n are computed from
// whatever is there but never read by a cell inside, and column 0 is set as each row reaches it.
// The rows left over after the last whole strip go through `plain_rows`.
template <Linear kind>
std::int32_t strips(std::span<std::int32_t> row, std::string_view query, std::string_view target,
                    const SubstitutionScoring& scoring, std::int32_t gap) {
    const PairScores scores(scoring, query, target);
    const std::size_t n = target.size();
    const std::size_t whole = n == 0 ? 0 : query.size() / strip_rows * strip_rows;
    std::int32_t best = 0;
    if (whole > 0) {
        // The target reversed, so that the rows of a strip read consecutive bytes, padded on both
        // sides with bytes that score 0 (or anything: they meet only cells outside the table);
        // `above` is the row above the strip, padded to the strip's last step.
        std::vector<std::uint8_t> reversed(n + 2 * strip_rows, 0);
        for (std::size_t j = 0; j < n; ++j)
            reversed[strip_rows + n - 1 - j] = static_cast<std::uint8_t>(target[j]);
        std::vector<std::int32_t> above(n + strip_rows + 1, 0);
        best = run_strips(StripJob{.row = row,
                                   .query = query.substr(0, whole),
                                   .scores = &scores,
                                   .scoring = &scoring,
                                   .gap = gap,
                                   .local = kind == Linear::local},
                          above, reversed.data());
    }
    return std::max(best, plain_rows<kind>(row, query.substr(whole), target, scores, gap));
}

}  // namespace

std::uint32_t edit_distance(std::string_view query, std::string_view target) {
    // The distance is minus the best global score with a match at 0 and a mismatch and each gap
    // symbol at -1; that fits 32 signed bits while m + n does.
    const std::uint64_t cells = std::uint64_t{query.size()} + target.size();
    if (cells < (std::uint64_t{1} << 30)) {
        const SubstitutionScoring unit = SubstitutionScoring::match_mismatch(0, 1);
        return static_cast<std::uint32_t>(-global_linear(query, target, unit, -1));
    }
    const std::size_t n = target.size();
    std::vector<std::uint32_t> row(n + 1);
    for (std::size_t j = 0; j <= n; ++j)
        row[j] = static_cast<std::uint32_t>(j);
    std::uint32_t i = 0;
    for (const char q : query) {
        std::uint32_t diagonal = row[0];
        std::uint32_t left = ++i;
        row[0] = left;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::uint32_t up = row[j];
            const std::uint32_t value = std::min(
                diagonal + static_cast<std::uint32_t>(q != target[j - 1]), std::min(up, left) + 1);
            row[j] = value;
            diagonal = up;
            left = value;
        }
    }
    return row[n];
}

namespace {

// The least value of row m with free trailing target symbols, and free leading ones when
// `free_start`: plain 32-bit rows, for pairs too long for the scored strips' 32-bit range.
std::uint32_t edit_distance_least_row(std::string_view query, std::string_view target,
                                      bool free_start) {
    const std::size_t n = target.size();
    std::vector<std::uint32_t> row(n + 1, 0);
    if (!free_start)
        for (std::size_t j = 0; j <= n; ++j)
            row[j] = static_cast<std::uint32_t>(j);
    std::uint32_t i = 0;
    for (const char q : query) {
        std::uint32_t diagonal = row[0];
        std::uint32_t left = ++i;
        row[0] = left;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::uint32_t up = row[j];
            const std::uint32_t value = std::min(
                diagonal + static_cast<std::uint32_t>(q != target[j - 1]), std::min(up, left) + 1);
            row[j] = value;
            diagonal = up;
            left = value;
        }
    }
    return *std::min_element(row.begin(), row.end());
}

// Distances fit the strips' signed 32-bit scores (match 0, mismatch and gap -1) while m + n does.
bool fits_scored_rows(std::string_view query, std::string_view target) {
    return std::uint64_t{query.size()} + target.size() < (std::uint64_t{1} << 30);
}

}  // namespace

std::uint32_t edit_distance_infix(std::string_view query, std::string_view target) {
    if (!fits_scored_rows(query, target))
        return edit_distance_least_row(query, target, true);
    const SubstitutionScoring unit = SubstitutionScoring::match_mismatch(0, 1);
    return static_cast<std::uint32_t>(-semiglobal_linear(query, target, unit, -1));
}

std::uint32_t edit_distance_prefix(std::string_view query, std::string_view target) {
    if (!fits_scored_rows(query, target))
        return edit_distance_least_row(query, target, false);
    // Row 0 charges the skipped leading target symbols; the best of row m frees the trailing ones.
    const SubstitutionScoring unit = SubstitutionScoring::match_mismatch(0, 1);
    std::vector<std::int32_t> row(target.size() + 1, 0);
    for (std::size_t j = 1; j < row.size(); ++j)
        row[j] = row[j - 1] - 1;
    strips<Linear::plain>(row, query, target, unit, -1);
    return static_cast<std::uint32_t>(-*std::max_element(row.begin(), row.end()));
}

std::int32_t global_linear(std::string_view query, std::string_view target,
                           const SubstitutionScoring& scoring, std::int32_t gap) {
    std::vector<std::int32_t> row(target.size() + 1, 0);
    for (std::size_t j = 1; j < row.size(); ++j)
        row[j] = row[j - 1] + gap;
    strips<Linear::plain>(row, query, target, scoring, gap);
    return row.back();
}

std::int32_t semiglobal_linear(std::string_view query, std::string_view target,
                               const SubstitutionScoring& scoring, std::int32_t gap) {
    std::vector<std::int32_t> row(target.size() + 1, 0);
    strips<Linear::plain>(row, query, target, scoring, gap);
    return *std::max_element(row.begin(), row.end());
}

std::int32_t local_linear(std::string_view query, std::string_view target,
                          const SubstitutionScoring& scoring, std::int32_t gap) {
    std::vector<std::int32_t> row(target.size() + 1, 0);
    return strips<Linear::local>(row, query, target, scoring, gap);
}

std::int32_t global_affine(std::string_view query, std::string_view target,
                           const SubstitutionScoring& scoring, std::int32_t gap_open,
                           std::int32_t gap_extend) {
    // Unreachable states start at -2^30. Every value is a start value (0 or that) plus the steps
    // of one path of at most m + n steps, each below 2^28 / (m + n) in absolute value, so reachable
    // values stay above -2^28, unreachable ones below -3 * 2^28, and nothing leaves 32 bits.
    constexpr std::int32_t unreachable = -(std::int32_t{1} << 30);
    const std::int32_t open = gap_open + gap_extend;
    const std::int32_t extend = gap_extend;
    const PairScores scores(scoring, query, target);
    const std::size_t n = target.size();
    const auto* t = reinterpret_cast<const std::uint8_t*>(target.data());
    // Per column, the row's best score entering by a diagonal step (match), a vertical step
    // (query symbol against a gap) and a horizontal step (target symbol against a gap).
    std::vector<std::int32_t> match(n + 1, unreachable);
    std::vector<std::int32_t> vertical(n + 1, unreachable);
    std::vector<std::int32_t> horizontal(n + 1, unreachable);
    match[0] = 0;
    for (std::size_t j = 1; j <= n; ++j)
        horizontal[j] = std::max(match[j - 1] + open, horizontal[j - 1] + extend);
    for (const char q : query) {
        const std::int32_t* s = scores.row(q);
        std::int32_t diagonal = std::max({match[0], vertical[0], horizontal[0]});
        vertical[0] = std::max(match[0] + open, vertical[0] + extend);
        match[0] = unreachable;
        horizontal[0] = unreachable;
        std::int32_t left_match = unreachable;
        std::int32_t left_horizontal = unreachable;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int32_t up_match = match[j];
            const std::int32_t up_vertical = vertical[j];
            const std::int32_t up_best = std::max({up_match, up_vertical, horizontal[j]});
            const std::int32_t m = diagonal + s[t[j - 1]];
            const std::int32_t h = std::max(left_match + open, left_horizontal + extend);
            match[j] = m;
            vertical[j] = std::max(up_match + open, up_vertical + extend);
            horizontal[j] = h;
            diagonal = up_best;
            left_match = m;
            left_horizontal = h;
        }
    }
    return std::max({match[n], vertical[n], horizontal[n]});
}

namespace {

// One rolling row of the affine recurrences shared by the local and semiglobal references below
// (the global one above keeps its own loop): per column the best score entering by a diagonal
// step (match), a vertical step and a horizontal step. `floor` is where Match restarts at every
// cell (0 for local alignment), or `unreachable` for none. Returns the row's best value.
std::int32_t affine_reference_row(const std::int32_t* s, const std::uint8_t* t, std::size_t n,
                                  std::int32_t open, std::int32_t extend, std::int32_t floor,
                                  std::vector<std::int32_t>& match,
                                  std::vector<std::int32_t>& vertical,
                                  std::vector<std::int32_t>& horizontal) {
    constexpr std::int32_t unreachable = -(std::int32_t{1} << 30);
    std::int32_t diagonal = std::max({match[0], vertical[0], horizontal[0]});
    vertical[0] = std::max(match[0] + open, vertical[0] + extend);
    match[0] = floor;
    horizontal[0] = unreachable;
    std::int32_t left_match = floor;
    std::int32_t left_horizontal = unreachable;
    std::int32_t best = std::max(match[0], vertical[0]);
    for (std::size_t j = 1; j <= n; ++j) {
        const std::int32_t up_match = match[j];
        const std::int32_t up_vertical = vertical[j];
        const std::int32_t up_best = std::max({up_match, up_vertical, horizontal[j]});
        const std::int32_t m = std::max(floor, diagonal + s[t[j - 1]]);
        const std::int32_t h = std::max(left_match + open, left_horizontal + extend);
        const std::int32_t v = std::max(up_match + open, up_vertical + extend);
        match[j] = m;
        vertical[j] = v;
        horizontal[j] = h;
        best = std::max({best, m, v, h});
        diagonal = up_best;
        left_match = m;
        left_horizontal = h;
    }
    return best;
}

// Local (`local`) or semiglobal affine: row 0 starts an alignment in Match at every column and
// continues along the row by horizontal gaps; local alignment also restarts at every cell below.
std::int32_t start_anywhere_affine(std::string_view query, std::string_view target,
                                   const SubstitutionScoring& scoring, std::int32_t gap_open,
                                   std::int32_t gap_extend, bool local) {
    // Unreachable states start at -2^30, with the same bound as in `global_affine`.
    constexpr std::int32_t unreachable = -(std::int32_t{1} << 30);
    const std::int32_t open = gap_open + gap_extend;
    const std::int32_t extend = gap_extend;
    const PairScores scores(scoring, query, target);
    const std::size_t n = target.size();
    const auto* t = reinterpret_cast<const std::uint8_t*>(target.data());
    std::vector<std::int32_t> match(n + 1, 0);
    std::vector<std::int32_t> vertical(n + 1, unreachable);
    std::vector<std::int32_t> horizontal(n + 1, unreachable);
    for (std::size_t j = 1; j <= n; ++j)
        horizontal[j] = std::max(match[j - 1] + open, horizontal[j - 1] + extend);
    std::int32_t best = std::max(0, *std::max_element(horizontal.begin(), horizontal.end()));
    for (const char q : query) {
        const std::int32_t row_best =
            affine_reference_row(scores.row(q), t, n, open, extend, local ? 0 : unreachable, match,
                                 vertical, horizontal);
        if (local)
            best = std::max(best, row_best);
    }
    if (local)
        return best;
    return std::max({*std::max_element(match.begin(), match.end()),
                     *std::max_element(vertical.begin(), vertical.end()),
                     *std::max_element(horizontal.begin(), horizontal.end())});
}

}  // namespace

std::int32_t local_affine(std::string_view query, std::string_view target,
                          const SubstitutionScoring& scoring, std::int32_t gap_open,
                          std::int32_t gap_extend) {
    return start_anywhere_affine(query, target, scoring, gap_open, gap_extend, true);
}

std::int32_t semiglobal_affine(std::string_view query, std::string_view target,
                               const SubstitutionScoring& scoring, std::int32_t gap_open,
                               std::int32_t gap_extend) {
    return start_anywhere_affine(query, target, scoring, gap_open, gap_extend, false);
}

namespace {

enum class Ends { global, local, semiglobal };

// The three two-piece references in one plain table walk in 64 bits: Match, and per piece a
// vertical and a horizontal gap state. An alignment starts in Match at (0, 0) (global), at any
// cell of row 0 (semiglobal) or at any cell (local: Match never below 0); it ends at (m, n), on
// row m, or anywhere.
std::int32_t two_piece_reference(std::string_view query, std::string_view target,
                                 const SubstitutionScoring& scoring, TwoPieceGaps gaps, Ends ends) {
    constexpr std::int64_t unreachable = std::numeric_limits<std::int64_t>::min() / 4;
    const std::array<std::int64_t, 2> open{std::int64_t{gaps.open} + gaps.extend,
                                           std::int64_t{gaps.open2} + gaps.extend2};
    const std::array<std::int64_t, 2> extend{gaps.extend, gaps.extend2};
    const PairScores scores(scoring, query, target);
    const std::size_t n = target.size();
    const auto* t = reinterpret_cast<const std::uint8_t*>(target.data());
    const auto reach = [](std::int64_t v) { return v < unreachable / 2 ? unreachable : v; };
    std::vector<std::int64_t> match(n + 1, unreachable);
    std::array<std::vector<std::int64_t>, 2> vertical{
        std::vector<std::int64_t>(n + 1, unreachable),
        std::vector<std::int64_t>(n + 1, unreachable)};
    std::array<std::vector<std::int64_t>, 2> horizontal = vertical;
    for (std::size_t j = 0; j <= n; ++j) {
        if (j == 0 || ends != Ends::global)
            match[j] = 0;
        for (std::size_t p = 0; p < 2 && j > 0; ++p)
            horizontal[p][j] =
                reach(std::max(match[j - 1] + open[p], horizontal[p][j - 1] + extend[p]));
    }
    const auto cell_best = [&](std::size_t j) {
        return std::max(
            {match[j], vertical[0][j], vertical[1][j], horizontal[0][j], horizontal[1][j]});
    };
    std::int64_t best = 0;
    if (ends == Ends::local)
        for (std::size_t j = 0; j <= n; ++j)
            best = std::max(best, cell_best(j));
    const std::int64_t floor = ends == Ends::local ? 0 : unreachable;
    for (const char q : query) {
        const std::int32_t* s = scores.row(q);
        std::vector<std::int64_t> up_best(n + 1);
        for (std::size_t j = 0; j <= n; ++j)
            up_best[j] = cell_best(j);
        // Row i from row i - 1 (still in the vectors) and from its own left cell.
        for (std::size_t j = 0; j <= n; ++j) {
            const std::int64_t diagonal =
                j == 0 ? unreachable : reach(up_best[j - 1] + s[t[j - 1]]);
            const std::int64_t up_match = match[j];
            match[j] = std::max(floor, diagonal);
            for (std::size_t p = 0; p < 2; ++p) {
                vertical[p][j] = reach(std::max(up_match + open[p], vertical[p][j] + extend[p]));
                horizontal[p][j] =
                    j == 0
                        ? unreachable
                        : reach(std::max(match[j - 1] + open[p], horizontal[p][j - 1] + extend[p]));
            }
            if (ends == Ends::local)
                best = std::max(best, cell_best(j));
        }
    }
    if (ends == Ends::global)
        return static_cast<std::int32_t>(cell_best(n));
    if (ends == Ends::semiglobal) {
        best = unreachable;
        for (std::size_t j = 0; j <= n; ++j)
            best = std::max(best, cell_best(j));
    }
    return static_cast<std::int32_t>(best);
}

}  // namespace

std::int32_t global_two_piece_affine(std::string_view query, std::string_view target,
                                     const SubstitutionScoring& scoring, TwoPieceGaps gaps) {
    return two_piece_reference(query, target, scoring, gaps, Ends::global);
}

std::int32_t local_two_piece_affine(std::string_view query, std::string_view target,
                                    const SubstitutionScoring& scoring, TwoPieceGaps gaps) {
    return two_piece_reference(query, target, scoring, gaps, Ends::local);
}

std::int32_t semiglobal_two_piece_affine(std::string_view query, std::string_view target,
                                         const SubstitutionScoring& scoring, TwoPieceGaps gaps) {
    return two_piece_reference(query, target, scoring, gaps, Ends::semiglobal);
}

}  // namespace rux_dp::reference_rows
