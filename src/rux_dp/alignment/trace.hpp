#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rux_dp/alignment/cigar.hpp"

namespace rux_dp {

/// One alignment operation; the order is the order of `CigarOp`.
enum class AlignmentOpKind : std::uint8_t { match, mismatch, insertion, deletion };

/// JSON names of the operations, indexed by the enumerator's value.
inline constexpr std::array<std::string_view, 4> op_kind_names{"match", "mismatch", "insertion",
                                                               "deletion"};
/// The JSON name of an operation: "match", "mismatch", "insertion", "deletion".
std::string_view op_kind_name(AlignmentOpKind kind);

/// One move of a path. Bases are Unicode code points: a byte below 0x80 is itself, any other byte
/// becomes U+FFFD.
struct AlignmentStep {
    AlignmentOpKind op = AlignmentOpKind::match;
    std::optional<std::uint64_t> query_pos;   // absent for a deletion
    std::optional<std::uint64_t> target_pos;  // absent for an insertion
    std::optional<char32_t> query_base;       // absent for a deletion
    std::optional<char32_t> target_base;      // absent for an insertion
    bool operator==(const AlignmentStep&) const = default;
};

/// A DP cell: i query symbols and j target symbols consumed.
using PathCell = std::pair<std::uint64_t, std::uint64_t>;

/// Half-open span (start, end) of 0-based positions.
using SpanPair = std::pair<std::uint64_t, std::uint64_t>;

/// The alignment a path realises: extended CIGAR text, steps, and the spans of its end cells.
struct AlignmentTrace {
    std::string cigar;
    std::vector<AlignmentStep> operations;
    SpanPair query_span{0, 0};
    SpanPair target_span{0, 0};

    /// Builds the trace of `cells` (in path order); a malformed path is an invariant violation.
    /// Without `with_operations` the step list stays empty (the CIGAR and spans are the same).
    static AlignmentTrace from_cells(std::string_view query, std::string_view target,
                                     std::span<const PathCell> cells, bool with_operations = true);

    bool operator==(const AlignmentTrace&) const = default;
};

/// The canonical CIGAR of `cells` alone, as `from_cells` would write it, without the text and
/// the steps; a malformed path is an invariant violation.
Cigar cigar_of_cells(std::string_view query, std::string_view target,
                     std::span<const PathCell> cells);

/// One walk of a well-formed path: its CIGAR runs (as `cigar_of_cells` makes them) and how many of
/// its moves cost one under unit costs (gaps, and diagonal moves between different bytes).
struct PathWalk {
    std::vector<CigarRun> runs;
    std::uint64_t unit_cost = 0;
};
/// The walk of `cells`, or nothing when a move is not a unit step forwards inside the sequences.
/// Runs of matches are taken several moves at a time.
std::optional<PathWalk> walk_path(std::string_view query, std::string_view target,
                                  std::span<const PathCell> cells);

/// The unit cost of a global alignment given as CIGAR runs (gaps, and aligned pairs of different
/// bytes), computed from the sequences alone; nothing when the runs do not consume both sequences
/// exactly, a run is empty, or an aligned pair contradicts its operation ("=" needs equal step
/// bases, "X" different ones).
std::optional<std::uint64_t> global_runs_unit_cost(std::string_view query, std::string_view target,
                                                   std::span<const CigarRun> runs);

namespace detail {
/// The ways `global_runs_unit_cost` can compute, for tests to hold each to the same answers:
/// `chosen` takes the fastest this processor and these lengths allow; `blocks` reads only each
/// run's own bytes (any length); `padded` copies both sequences beside padding (at most 1,024
/// bytes each; SSE2); `masked` reads in place with masked loads (AVX-512BW, BMI2).
enum class RunsCostRoute : std::uint8_t { chosen, blocks, padded, masked };
/// Whether this build and processor can take `route`.
bool runs_cost_route_available(RunsCostRoute route);
/// `global_runs_unit_cost` by `route`, which must be available (and fit the lengths).
std::optional<std::uint64_t> runs_unit_cost_by(RunsCostRoute route, std::string_view query,
                                               std::string_view target,
                                               std::span<const CigarRun> runs);
}  // namespace detail

/// The code point a step holds for a symbol byte.
inline char32_t step_base(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return b < 0x80 ? static_cast<char32_t>(b) : char32_t{0xFFFD};
}

}  // namespace rux_dp
