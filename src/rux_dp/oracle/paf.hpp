#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/oracle/external_records.hpp"
#include "rux_dp/oracle/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rux_dp {

/// One PAF line (strand "-" for a reverse-strand record) (ending in "\n") with cg:Z, NM:i and, for
/// scores, AS:i tags. A record without a trace cannot be written.
[[nodiscard]] Result<std::string> record_to_paf(const AlignmentRecord& record);

/// The records of every non-blank line of `text`, each checked against its sequences and given
/// `problem`; the first bad line fails the whole call. Line numbers in messages count non-blank
/// lines only (from `options.first_line`), and the k-th record gets pair index k. Without cg:Z,
/// a cs:Z string gives the alignment.
[[nodiscard]] Result<std::vector<AlignmentRecord>> records_from_paf(
    std::string_view text, const ProblemSpec& problem, const SequenceMap& queries,
    const SequenceMap& targets, const ExternalReadOptions& options = {});

}  // namespace rux_dp
