#pragma once

// Substitution rows of a match/mismatch model on AVX-512BW (kernel_detail.cpp's
// `SubstitutionRows::fill` uses them when the machine has it), in
// substitution_rows_avx512.cpp, compiled inside one `#pragma GCC target` region.

#include <cstddef>
#include <cstdint>

namespace rux_dp::detail {

/// out[j] = target[j] == symbol ? match : mismatch for j < n.
void fill_match_avx512(char symbol, const char* target, std::size_t n, std::int16_t match,
                       std::int16_t mismatch, std::int16_t* out);
void fill_match_avx512(char symbol, const char* target, std::size_t n, std::int32_t match,
                       std::int32_t mismatch, std::int32_t* out);

}  // namespace rux_dp::detail
