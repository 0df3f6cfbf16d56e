#pragma once

// The optimal objective of each mode by the plain full-table recurrence with rolling rows. These
// are the second computation behind "--cross-check" and "verify --level optimal", so they share
// nothing with the solver's kernels but the substitution lookup: no vector passes, no bit-parallel
// rows, no bands, no engine. A fault in a solver kernel therefore cannot make them agree.

#include <cstdint>
#include <string_view>

#include "rux_dp/scoring/substitution.hpp"

namespace rux_dp::reference_rows {

/// Unit-cost global edit distance (bytes compared exactly).
std::uint32_t edit_distance(std::string_view query, std::string_view target);

/// Unit-cost distance of the whole query against the best substring of the target.
std::uint32_t edit_distance_infix(std::string_view query, std::string_view target);

/// Unit-cost distance of the whole query against the best prefix of the target.
std::uint32_t edit_distance_prefix(std::string_view query, std::string_view target);

/// The callers below must have checked that every symbol is scored by `scoring` and that no
/// alignment score of the pair can reach 2^28 in absolute value (the solver refuses such pairs).

/// Global alignment with a score of `gap` per gap symbol.
std::int32_t global_linear(std::string_view query, std::string_view target,
                           const SubstitutionScoring& scoring, std::int32_t gap);

/// The whole query against any part of the target (free leading and trailing target symbols).
std::int32_t semiglobal_linear(std::string_view query, std::string_view target,
                               const SubstitutionScoring& scoring, std::int32_t gap);

/// The best local alignment, never below 0.
std::int32_t local_linear(std::string_view query, std::string_view target,
                          const SubstitutionScoring& scoring, std::int32_t gap);

/// Global alignment where a run of k gap symbols scores `gap_open` + k `gap_extend` and a gap run
/// opens only after a substitution (or at the start), never straight after a run on the other side.
std::int32_t global_affine(std::string_view query, std::string_view target,
                           const SubstitutionScoring& scoring, std::int32_t gap_open,
                           std::int32_t gap_extend);

/// The best local alignment with affine gaps (as `global_affine` between any two substrings),
/// never below 0.
std::int32_t local_affine(std::string_view query, std::string_view target,
                          const SubstitutionScoring& scoring, std::int32_t gap_open,
                          std::int32_t gap_extend);

/// The whole query against any part of the target with affine gaps (as `global_affine` against
/// the best part; free leading and trailing target symbols).
std::int32_t semiglobal_affine(std::string_view query, std::string_view target,
                               const SubstitutionScoring& scoring, std::int32_t gap_open,
                               std::int32_t gap_extend);

/// The two gap pieces: a run of k gap symbols scores max(open + k extend, open2 + k extend2).
struct TwoPieceGaps {
    std::int32_t open = 0;
    std::int32_t extend = 0;
    std::int32_t open2 = 0;
    std::int32_t extend2 = 0;
};

/// `global_affine`, `local_affine` and `semiglobal_affine` with two-piece gaps: a gap run takes
/// the better of the two pieces (computed in 64 bits over the whole table, one gap state per
/// piece and direction).
std::int32_t global_two_piece_affine(std::string_view query, std::string_view target,
                                     const SubstitutionScoring& scoring, TwoPieceGaps gaps);
std::int32_t local_two_piece_affine(std::string_view query, std::string_view target,
                                    const SubstitutionScoring& scoring, TwoPieceGaps gaps);
std::int32_t semiglobal_two_piece_affine(std::string_view query, std::string_view target,
                                         const SubstitutionScoring& scoring, TwoPieceGaps gaps);

}  // namespace rux_dp::reference_rows
