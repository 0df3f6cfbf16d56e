#pragma once

#include <string>
#include <string_view>

namespace rux_dp {

/// The complement of a nucleotide code, case kept: A/C/G/T (U pairs with A), N and the IUPAC
/// ambiguity codes; any other byte is its own complement.
char complement_base(char base);

/// The reverse complement of `sequence`, as mappers align reverse-strand reads.
std::string reverse_complement(std::string_view sequence);

}  // namespace rux_dp
