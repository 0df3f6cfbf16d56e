#include "rux_dp/problems/edit_distance_ends.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/problems/fault_injection.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace rux_dp {

namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// Which of several columns holding the least value of row m a scan reports.
enum class Pick : std::uint8_t { first, last };

// Row m's least value and the first or last column holding it, by Myers' algorithm in Hyyro's
// block formulation: word w holds rows 64w to 64w + 63, the addition's carry and the horizontal
// differences' top bits ripple from word to word. Row 0 rises by 1 per column for a prefix
// (a +1 horizontal difference enters word 0) and stays 0 for an infix (nothing enters).
EndedDistance scan_last_row(FreeEnds ends, std::string_view query, std::string_view target,
                            Pick pick) {
    const std::size_t m = query.size();
    const std::uint64_t top_step = ends == FreeEnds::prefix ? 1 : 0;
    if (m == 0) {
        // Row m is row 0: all 0 (infix) or 0, 1, ..., n (prefix).
        const bool rising = ends == FreeEnds::prefix;
        return EndedDistance{.distance = 0,
                             .end = pick == Pick::last && !rising ? target.size() : 0};
    }
    const std::size_t words = (m + 63) / 64;
    const std::uint64_t last_mask = m % 64 == 0 ? all_ones : (std::uint64_t{1} << (m % 64)) - 1;
    const std::uint64_t high = std::uint64_t{1} << ((m - 1) % 64);

    std::vector<std::uint64_t> peq(256 * words, 0);
    for (std::size_t i = 0; i < m; ++i)
        peq[static_cast<unsigned char>(query[i]) * words + i / 64] |= std::uint64_t{1} << (i % 64);
    std::vector<std::uint64_t> vp(words, all_ones);
    std::vector<std::uint64_t> vn(words, 0);
    vp[words - 1] = last_mask;

    auto score = static_cast<std::uint32_t>(m);
    EndedDistance best{.distance = score, .end = 0};
    const std::size_t last = words - 1;
    std::uint64_t column = 0;
    for (const char c : target) {
        ++column;
        const std::uint64_t* eq = peq.data() + static_cast<unsigned char>(c) * words;
        std::uint64_t carry = 0;
        std::uint64_t hp_in = top_step;
        std::uint64_t hn_in = 0;
        for (std::size_t w = 0; w <= last; ++w) {
            const std::uint64_t wmask = w == last ? last_mask : all_ones;
            const std::uint64_t v_p = vp[w];
            const std::uint64_t v_n = vn[w];
            const std::uint64_t x = eq[w] | v_n;
            const std::uint64_t addend = x & v_p;
            const std::uint64_t partial = addend + v_p;
            const std::uint64_t sum = partial + carry;
            carry = static_cast<std::uint64_t>(partial < addend)
                    | static_cast<std::uint64_t>(sum < partial);
            const std::uint64_t d0 = ((sum ^ v_p) | x) & wmask;
            const std::uint64_t hp = (v_n | ~(v_p | d0)) & wmask;
            const std::uint64_t hn = d0 & v_p;
            if (w == last) {
                if (hp & high) {
                    ++score;
                } else if (hn & high) {
                    --score;
                }
            }
            const std::uint64_t hps = ((hp << 1) | hp_in) & wmask;
            vp[w] = (~(d0 | hps) | ((hn << 1) | hn_in)) & wmask;
            vn[w] = hps & d0;
            hp_in = hp >> 63;
            hn_in = hn >> 63;
        }
        if (score < best.distance || (pick == Pick::last && score == best.distance))
            best = EndedDistance{.distance = score, .end = column};
    }
    return best;
}

}  // namespace

EndedDistance distance_myers_ends(FreeEnds ends, std::string_view query,
                                  std::string_view target) {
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
        const EndedDistance back =
            scan_last_row(FreeEnds::prefix, reversed_query, reversed_window, Pick::last);
        invariant(back.distance == found.distance,
                  "infix edit-distance start pass must find the distance of the end pass");
        start = end - back.end;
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
