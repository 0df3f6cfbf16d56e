#pragma once

// Pairs and band widths that stress a diagonal band: shared by the banded tests.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/score_dp_brute_force.hpp"

namespace rux_dp::test_support {

// `source` with each symbol substituted, deleted or preceded by an insertion at `rate`.
inline std::string mutated(std::mt19937_64& rng, const std::string& source, double rate,
                           std::string_view alphabet) {
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::string out;
    for (const char c : source) {
        if (coin(rng) >= rate) {
            out.push_back(c);
            continue;
        }
        switch (rng() % 3) {
            case 0:
                out.push_back(alphabet[rng() % alphabet.size()]);
                break;
            case 1:
                break;
            default:
                out.push_back(alphabet[rng() % alphabet.size()]);
                out.push_back(c);
        }
    }
    return out;
}

// Pairs that stress the band: similar pairs at a few rates, long gaps that reach the band's edge
// or pass it, periodic sequences (many optimal paths), very unequal lengths.
inline std::vector<std::pair<std::string, std::string>> band_pairs(std::mt19937_64& rng,
                                                                   const std::string& alphabet) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const double rate : {0.0, 0.02, 0.08, 0.3}) {
        for (int k = 0; k < 3; ++k) {
            const std::string q = random_sequence(rng, 20 + rng() % 180, alphabet);
            pairs.emplace_back(q, mutated(rng, q, rate, alphabet));
        }
    }
    for (const std::size_t gap : {7u, 16u, 33u, 70u}) {
        const std::string a = random_sequence(rng, 60, alphabet);
        const std::string b = random_sequence(rng, 80, alphabet);
        const std::string insert = random_sequence(rng, gap, alphabet);
        pairs.emplace_back(a + b, a + insert + b);           // one gap: n - m = gap
        pairs.emplace_back(a + b + insert, a + insert + b);  // out to d = gap and back
        pairs.emplace_back(insert + a + b, a + b + insert);  // d = -gap, then back up
    }
    const std::string period = random_sequence(rng, 3, alphabet);
    std::string periodic;
    for (int k = 0; k < 40; ++k)
        periodic += period;
    pairs.emplace_back(periodic, periodic.substr(2));
    pairs.emplace_back(periodic, periodic.substr(0, 50) + period + periodic.substr(50));
    pairs.emplace_back(random_sequence(rng, 150, alphabet), random_sequence(rng, 9, alphabet));
    pairs.emplace_back(random_sequence(rng, 4, alphabet), random_sequence(rng, 130, alphabet));
    pairs.emplace_back("A", random_sequence(rng, 40, alphabet));
    return pairs;
}

inline std::vector<std::uint64_t> band_widths(std::uint64_t m, std::uint64_t n) {
    std::vector<std::uint64_t> widths{0, 1, 2, 3, 5, 8, 13};
    for (std::uint64_t w = 21; w < std::max(m, n); w = w * 3 / 2)
        widths.push_back(w);
    widths.push_back(std::max(m, n));
    return widths;
}

}  // namespace rux_dp::test_support
