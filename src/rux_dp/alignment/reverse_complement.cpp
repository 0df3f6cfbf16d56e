/*
 * Builds, at compile time, a 256-entry byte table mapping each nucleotide code in both cases to
 * its complement and every other byte to itself. complement_base looks a byte up in it, and
 * reverse_complement writes those complements into a string in reverse order.
 */
#include "rux_dp/alignment/reverse_complement.hpp"

#include <array>

namespace rux_dp {

namespace {

constexpr std::array<char, 256> complement_table() {
    std::array<char, 256> table{};
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<char>(k);
    // Paired by position: from[k] maps to to[k].
    constexpr std::string_view from = "ACGTUNRYKMSWBDHV";
    constexpr std::string_view to = "TGCAANYRMKSWVHDB";
    for (std::size_t k = 0; k < from.size(); ++k) {
        table[static_cast<unsigned char>(from[k])] = to[k];
        // The lowercase entry is the uppercase one shifted by the case offset, so 'g' maps to 'c'.
        table[static_cast<unsigned char>(from[k] - 'A' + 'a')] =
            static_cast<char>(to[k] - 'A' + 'a');
    }
    return table;
}

constexpr std::array<char, 256> complements = complement_table();

}  // namespace

char complement_base(char base) {
    return complements[static_cast<unsigned char>(base)];
}

std::string reverse_complement(std::string_view sequence) {
    std::string out(sequence.size(), '\0');
    for (std::size_t k = 0; k < sequence.size(); ++k)
        out[sequence.size() - 1 - k] = complement_base(sequence[k]);
    return out;
}

}  // namespace rux_dp
