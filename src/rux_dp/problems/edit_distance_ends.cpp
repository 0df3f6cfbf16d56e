#include "rux_dp/problems/edit_distance_ends.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace rux_dp {

namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// Which of several columns holding the least value of row m a scan reports.
enum class Pick : std::uint8_t { first, last };

// A horizontal difference of +1 (p) or -1 (n) between two columns, entering a block's first row
// from the row above or leaving its last row.
struct Step {
    std::uint64_t p;
    std::uint64_t n;
};

// One 64-row block of one column in Hyyro's block formulation: VP / VN of the previous column
// become those of this one; `in` is the step of the row above the block, the returned step that
// of the block's row `out_bit`. Bits above the last query row carry no meaning.
inline Step advance_block(std::uint64_t& vp, std::uint64_t& vn, std::uint64_t eq, Step in,
                          unsigned out_bit) {
    const std::uint64_t xv = eq | vn;
    eq |= in.n;
    const std::uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
    std::uint64_t hp = vn | ~(xh | vp);
    std::uint64_t hn = vp & xh;
    const Step out{(hp >> out_bit) & 1, (hn >> out_bit) & 1};
    hp = (hp << 1) | in.p;
    hn = (hn << 1) | in.n;
    vp = hn | ~(xv | hp);
    vn = hp & xv;
    return out;
}

// Row m's least value, if it is at most `k`, and the first or last column holding it, by Myers'
// bit-parallel algorithm over blocks of 64 rows with Ukkonen's cut-off: only the blocks down to
// the last one that can hold a value <= k are computed. D(i, j) >= D(i - 1, j - 1), so the last
// row holding a value <= k moves down by at most one per column: a block is added below when the
// last row above it was <= k in the previous column, entering with the values of that row plus
// 1, 2, ... (upper bounds of the true ones), and dropped from the bottom when its last row is at
// least k + its height (all its values then exceed k). Values <= k are computed only from values
// <= k, so they are exact. Row 0 rises by 1 per column for a prefix (a +1 step enters block 0)
// and stays 0 for an infix (nothing enters).
//
// A prefix alignment starts at (0, 0), so D(i, j) >= j - i: blocks whose rows all lie above
// j - k are dropped from the top, the row above the first block kept being taken to rise by 1 per
// column (from a value at most the true one, so again only upper bounds), and no column beyond
// m + k can end an alignment within k.
std::optional<EndedDistance> scan_last_row(FreeEnds ends, std::string_view query,
                                           std::string_view target, Pick pick, std::uint64_t k) {
    const std::size_t m = query.size();
    if (m == 0) {
        // Row m is row 0: all 0 (infix) or 0, 1, ..., n (prefix).
        const bool rising = ends == FreeEnds::prefix;
        return EndedDistance{.distance = 0,
                             .end = pick == Pick::last && !rising ? target.size() : 0};
    }
    const std::size_t words = (m + 63) / 64;
    const std::size_t last = words - 1;
    const auto rows = [m](std::size_t b) -> std::int64_t {
        return static_cast<std::int64_t>(std::min<std::size_t>(64, m - 64 * b));
    };
    std::vector<std::uint64_t> peq(256 * words, 0);
    for (std::size_t i = 0; i < m; ++i)
        peq[static_cast<unsigned char>(query[i]) * words + i / 64] |= std::uint64_t{1} << (i % 64);
    std::vector<std::uint64_t> vp(words, all_ones);
    std::vector<std::uint64_t> vn(words, 0);
    std::vector<std::int64_t> score(words, 0);  // value at each block's last row

    const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(k, m));
    // Column 0 holds D(i, 0) = i: the blocks down to row k.
    std::size_t y =
        limit == 0 ? 0 : std::min<std::size_t>(last, (static_cast<std::size_t>(limit) - 1) / 64);
    for (std::size_t b = 0; b <= y; ++b)
        score[b] = static_cast<std::int64_t>(64 * b) + rows(b);

    std::optional<EndedDistance> best;
    const auto offer = [&](std::uint64_t column) {
        if (y != last || score[last] > limit)
            return;
        const auto value = static_cast<std::uint32_t>(score[last]);
        if (!best || value < best->distance || (pick == Pick::last && value == best->distance))
            best = EndedDistance{.distance = value, .end = column};
    };
    offer(0);
    const bool prefix = ends == FreeEnds::prefix;
    const std::uint64_t top_step = prefix ? 1 : 0;
    std::size_t first = 0;
    std::uint64_t column = 0;
    for (const char c : target) {
        ++column;
        if (prefix) {
            if (column > m + static_cast<std::uint64_t>(limit))
                break;
            while (first < y
                   && static_cast<std::uint64_t>(64 * first)
                              + static_cast<std::uint64_t>(rows(first))
                              + static_cast<std::uint64_t>(limit)
                          < column)
                ++first;
        }
        const std::uint64_t* eq = peq.data() + static_cast<unsigned char>(c) * words;
        Step in{top_step, 0};
        for (std::size_t b = first; b <= y; ++b) {
            in = advance_block(vp[b], vn[b], eq[b], in, static_cast<unsigned>(rows(b) - 1));
            score[b] += static_cast<std::int64_t>(in.p) - static_cast<std::int64_t>(in.n);
        }
        const std::int64_t before =
            score[y] - static_cast<std::int64_t>(in.p) + static_cast<std::int64_t>(in.n);
        if (y < last && before <= limit) {
            ++y;
            vp[y] = all_ones;
            vn[y] = 0;
            score[y] = before + rows(y);
            in = advance_block(vp[y], vn[y], eq[y], in, static_cast<unsigned>(rows(y) - 1));
            score[y] += static_cast<std::int64_t>(in.p) - static_cast<std::int64_t>(in.n);
        }
        // The first block always stays: for an infix it holds the free row 0's neighbours.
        while (y > first && score[y] >= limit + rows(y))
            --y;
        offer(column);
    }
    return best;
}

// The least value of row m and the column the pick chooses: cut-offs from 64 doubling until one
// holds a value of row m, at the latest at m (row m never exceeds m at column 0).
EndedDistance scan_last_row(FreeEnds ends, std::string_view query, std::string_view target,
                            Pick pick) {
    for (std::uint64_t k = 64;; k *= 2) {
        if (std::optional<EndedDistance> found = scan_last_row(ends, query, target, pick, k))
            return *found;
        invariant(k < query.size(), "edit-distance cut-off at the query length must hold row m");
    }
}

}  // namespace

EndedDistance distance_myers_ends(FreeEnds ends, std::string_view query, std::string_view target) {
    EndedDistance found = scan_last_row(ends, query, target, Pick::first);
    RUX_INJECT_FAULT(++found.distance;)
    return found;
}

std::uint32_t distance_myers_infix(std::string_view query, std::string_view target) {
    return distance_myers_ends(FreeEnds::infix, query, target).distance;
}

std::uint32_t distance_myers_prefix(std::string_view query, std::string_view target) {
    return distance_myers_ends(FreeEnds::prefix, query, target).distance;
}

BandedTrace trace_adaptive_banded_ends(FreeEnds ends, std::string_view query,
                                       std::string_view target) {
    const EndedDistance found = scan_last_row(ends, query, target, Pick::first);
    const std::uint64_t end = found.end;
    std::uint64_t start = 0;
    if (ends == FreeEnds::infix) {
        // An alignment of cost d ending at `end` spans at most m + d target symbols. Read
        // backwards, the spans ending at `end` are the prefixes of the reversed target, and the
        // longest one at distance d starts furthest left.
        const std::uint64_t reach = std::min<std::uint64_t>(end, query.size() + found.distance);
        const std::string reversed_query(query.rbegin(), query.rend());
        const std::string_view window = target.substr(end - reach, reach);
        const std::string reversed_window(window.rbegin(), window.rend());
        const std::optional<EndedDistance> back = scan_last_row(
            FreeEnds::prefix, reversed_query, reversed_window, Pick::last, found.distance);
        invariant(back && back->distance == found.distance,
                  "infix edit-distance start pass must find the distance of the end pass");
        start = end - back->end;
    }
    BandedTrace trace = trace_adaptive_banded(query, target.substr(start, end - start));
    for (PathCell& cell : trace.cells)
        cell.second += start;
    // The distance of the pass: the span's global distance is the same, and the path is checked
    // against it by the caller's rescore.
    trace.distance = found.distance;
    RUX_INJECT_FAULT(++trace.distance;)
    return trace;
}

std::vector<std::uint32_t> edit_last_row_ends(FreeEnds ends, std::string_view query,
                                              std::string_view target) {
    const std::size_t n = target.size();
    std::vector<std::uint32_t> previous(n + 1, 0);
    std::vector<std::uint32_t> current(n + 1, 0);
    if (ends == FreeEnds::prefix) {
        for (std::size_t j = 0; j <= n; ++j)
            previous[j] = static_cast<std::uint32_t>(j);
    }
    for (std::size_t i = 1; i <= query.size(); ++i) {
        const char qi = query[i - 1];
        current[0] = static_cast<std::uint32_t>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            current[j] = std::min({current[j - 1] + 1, previous[j] + 1,
                                   previous[j - 1] + (qi == target[j - 1] ? 0u : 1u)});
        }
        std::swap(previous, current);
    }
    return previous;
}

}  // namespace rux_dp
