#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rux_dp/base/result.hpp"
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/scoring/substitution.hpp"

namespace rux_dp {

/// The scoring model a record's substitution scheme stands for (match/mismatch, the built-in
/// BLOSUM62, or a validated user matrix).
[[nodiscard]] Result<SubstitutionScoring> substitution_internal(const SubstitutionScheme& scheme);

/// The "kind" name of a scoring scheme: "edit-distance", "linear", "affine" or
/// "two-piece-affine".
std::string_view scoring_kind_name(const ScoringScheme& scoring);

/// Whether the scoring variant fits the mode (edit distance, affine or two-piece affine for the
/// three affine modes, linear for the three linear modes).
bool scoring_fits_mode(AlignmentMode mode, const ScoringScheme& scoring);

/// The second piece of two-piece affine gaps (the first is gap_open/gap_extend).
struct TwoPieceGaps {
    std::int32_t gap_open2 = 0;
    std::int32_t gap_extend2 = 0;
};

/// A scoring scheme converted from its record form, once per request: the substitution model of
/// linear and affine scoring with their gap values. Edit distance has none of them.
struct PreparedScoring {
    std::optional<SubstitutionScoring> substitution;
    bool affine = false;   // also for two-piece affine, which adds `two_piece`
    std::int32_t gap = 0;  // linear
    std::int32_t gap_open = 0;
    std::int32_t gap_extend = 0;
    std::optional<TwoPieceGaps> two_piece = std::nullopt;
};

/// The substitution model built and validated (its message when the scheme is invalid).
[[nodiscard]] Result<PreparedScoring> prepare_scoring(const ScoringScheme& scoring);

/// A problem whose scoring fits its mode, converted once where `solve` and `verify` begin and
/// passed to the traceback and the reference.
struct PreparedProblem {
    AlignmentMode mode = AlignmentMode::edit_distance;
    PreparedScoring scoring;
};

/// "scoring model '{}' is incompatible with mode {}" when the scoring does not fit the mode.
[[nodiscard]] Result<void> check_scoring_fits(const ProblemSpec& problem);

/// `check_scoring_fits`, then the scheme's conversion.
[[nodiscard]] Result<PreparedProblem> prepare_problem(const ProblemSpec& problem);

/// Refuses a pair whose alignment scores could leave the kernels' exact 32-bit range.
[[nodiscard]] Result<void> check_score_range(const PreparedScoring& scoring,
                                             std::uint64_t query_length,
                                             std::uint64_t target_length);

}  // namespace rux_dp
