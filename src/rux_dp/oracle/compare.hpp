#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rux_dp {

/// What a comparison report embeds of the two sequences.
enum class InputsEmbedding : std::uint8_t {
    full,     ///< both sequences whole
    windows,  ///< the parts the two records' spans touch (the target's widened by the flank)
    digests,  ///< only the SHA-256 digests of the sequences
};
/// The outward names of `InputsEmbedding` (`compare --embed-inputs`), indexed by its value.
inline constexpr std::array<std::string_view, 3> inputs_embedding_names{"full", "windows",
                                                                        "digests"};

/// How a comparison judges optimality and what its report embeds; the defaults judge over the
/// whole sequences and embed them whole.
struct ComparisonOptions {
    /// Judge each record's optimality within its target span widened by this many bases (local
    /// and semiglobal records only; the report then states the flank).
    std::optional<std::uint64_t> target_flank = std::nullopt;
    InputsEmbedding embedding = InputsEmbedding::full;
};

/// Decides whether two records of one pair are equivalent (same objective, both exactly optimal)
/// and lists their differences.
[[nodiscard]] Result<ComparisonReport> compare(AlignmentRecord left, AlignmentRecord right,
                                               SourceSequence query, SourceSequence target,
                                               const ComparisonOptions& options = {});

}  // namespace rux_dp
