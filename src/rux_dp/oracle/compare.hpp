#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/records.hpp"

#include <string>

namespace rux_dp {

/// Decides whether two records of one pair are equivalent (same objective, both exactly optimal)
/// and lists their differences.
[[nodiscard]] Result<ComparisonReport> compare(AlignmentRecord left, AlignmentRecord right,
                                               SourceSequence query, SourceSequence target);

}  // namespace rux_dp
