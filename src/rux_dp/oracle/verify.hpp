#pragma once

#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux_dp {

/// A submitted record and the source sequences resolved for its ids. Sequences borrowed from the
/// store bring their digests and symbol sets, so that the checks below the reference cost no pass
/// over a long target.
struct VerificationRequest {
    AlignmentRecord record;
    SourceSequence query;
    SourceSequence target;
    std::uint64_t max_cells = 0;  // reference work-cell limit; 0 = unlimited
    VerificationLevel level = VerificationLevel::optimal;
    /// When set, local and semiglobal optimality is judged within the target window
    /// [target start - flank, target end + flank), clipped to the target; `max_cells` then
    /// counts that window's cells. Other modes get status "error".
    std::optional<std::uint64_t> target_flank = std::nullopt;
};

/// The target window of a trace's target span widened by `flank` on each side, clipped to
/// [0, target_length).
AlignmentSpan flank_window(const AlignmentSpan& target_span, std::uint64_t flank,
                           std::uint64_t target_length);

/// Whether optimality of the mode's records can be judged within a target window.
bool accepts_target_flank(AlignmentMode mode);

/// Why a record of another mode cannot be judged within a flank.
inline constexpr std::string_view target_flank_mode_message =
    "--target-flank applies only to local-linear, semiglobal-linear, local-affine and "
    "semiglobal-affine records";

/// Judges a record with the ordered checks, up to optimality at level "optimal". Never fails.
VerificationReport verify(VerificationRequest request);

/// Appends a check; the detail is kept only when the check failed.
void add_check(std::vector<CheckResult>& checks, std::string_view name, bool passed,
               std::string detail = {});

}  // namespace rux_dp
