/*
 * Builds alignment records in the shape solve returns, plus fixed per-mode alignments, for the PAF
 * and SAM converter tests. problem_for picks a scoring model for each mode family, cigar_of turns
 * CIGAR text into a Cigar, and solved_record combines them with the pair's sequences, spans and
 * objective into a full record with ids q1 and t1. round_trip_cases holds the arguments passed to
 * solved_record, so each entry must stay consistent: its CIGAR must consume exactly its spans.
 */
#pragma once

// Records and problems shared by the PAF and SAM conversion tests.

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/oracle/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace rux_dp::testing {

// Edit-distance modes get unit-cost scoring, and affine modes get match 2, mismatch 3, gap open -5
// and extend -1. The linear modes, and any value the switch does not return for, fall through to
// BLOSUM62 with a linear gap of -2.
inline ProblemSpec problem_for(AlignmentMode mode) {
    const MatchMismatchScheme mm{.match_score = 2, .mismatch_penalty = 3};
    switch (mode) {
        case AlignmentMode::edit_distance:
        case AlignmentMode::edit_distance_infix:
        case AlignmentMode::edit_distance_prefix:
            return {.mode = mode, .scoring = EditDistanceScoring{}};
        case AlignmentMode::global_affine:
        case AlignmentMode::local_affine:
        case AlignmentMode::semiglobal_affine:
            return {.mode = mode,
                    .scoring = AffineScoring{.substitution = mm, .gap_open = -5, .gap_extend = -1}};
        case AlignmentMode::global_linear:
        case AlignmentMode::local_linear:
        case AlignmentMode::semiglobal_linear:
            // Uses break rather than return so the linear modes share the fallback return below.
            break;
    }
    return {.mode = mode, .scoring = LinearScoring{.substitution = Blosum62Scheme{}, .gap = -2}};
}

// Uses EXPECT so a bad fixture string fails the current test with the text shown, while the caller
// still gets an empty Cigar to carry on with.
inline Cigar cigar_of(std::string_view text) {
    auto cigar = Cigar::parse(text);
    EXPECT_TRUE(cigar.has_value()) << text;
    return cigar.value_or(Cigar{});
}

/// A record as `solve` would give it for the pair, with declared lengths = the sequence lengths.
/// The digests are left empty: the converters never read them.
inline AlignmentRecord solved_record(AlignmentMode mode, std::string_view query,
                                     std::string_view target, AlignmentSpan query_span,
                                     AlignmentSpan target_span, std::string_view cigar,
                                     std::int64_t value) {
    // The objective kind follows is_edit_distance_mode, so `value` is read as a distance for
    // edit-distance modes and as a score otherwise. Verification is left default and metrics and
    // integrity are absent.
    return AlignmentRecord{
        .schema_version = "rux-align.v2",
        .record_type = "alignment",
        .producer = Producer::rux_align("rux"),
        .pair = {.index = 0,
                 .query = {.id = "q1", .length = query.size(), .sha256 = ""},
                 .target = {.id = "t1", .length = target.size(), .sha256 = ""}},
        .problem = problem_for(mode),
        .alignment = {.objective = {.kind = is_edit_distance_mode(mode) ? ObjectiveKind::distance
                                                                        : ObjectiveKind::score,
                                    .value = value},
                      .trace = TraceRecord{.query_span = query_span,
                                           .target_span = target_span,
                                           .cigar = cigar_of(cigar),
                                           .operations = std::nullopt},
                      .strand = std::nullopt},
        .verification = {},
        .metrics = std::nullopt,
        .integrity = std::nullopt};
}

/// One alignment per mode (and the empty ones) that both formats must carry unchanged.
struct RoundTripCase {
    std::string_view name;
    AlignmentMode mode;
    std::string_view query, target;
    // Spans are half-open and must match what the CIGAR consumes: "local" covers query [2, 5) =
    // "ACG" and target [1, 4) = "ACG" with "3=".
    AlignmentSpan query_span, target_span;
    std::string_view cigar;
    // Distance for edit-distance modes, score for the rest, as solved_record interprets it.
    std::int64_t value;
};
// For example "edit distance" aligns ACGT to AGT as 1=1I2=, consuming 4 query and 3 target symbols
// with one insertion, so distance 1. The two empty local cases place zero-width spans at the query
// start and at (2, 1), so the converters must keep a span's offset even when it covers nothing.
inline constexpr RoundTripCase round_trip_cases[] = {
    {"edit distance", AlignmentMode::edit_distance, "ACGT", "AGT", {0, 4}, {0, 3}, "1=1I2=", 1},
    {"edit distance with a deletion",
     AlignmentMode::edit_distance,
     "ACGT",
     "AGGTC",
     {0, 4},
     {0, 5},
     "1=1X2=1D",
     2},
    {"edit distance of empty sequences",
     AlignmentMode::edit_distance,
     "",
     "",
     {0, 0},
     {0, 0},
     "",
     0},
    {"global linear", AlignmentMode::global_linear, "ACGT", "ACTT", {0, 4}, {0, 4}, "2=1X1=", 5},
    {"global affine", AlignmentMode::global_affine, "ACGTTT", "ACGT", {0, 6}, {0, 4}, "4=2I", 2},
    {"local", AlignmentMode::local_linear, "TTACGTTT", "GACGAG", {2, 5}, {1, 4}, "3=", 12},
    {"local with gaps",
     AlignmentMode::local_linear,
     "GGACGTAC",
     "TACTGTACCC",
     {2, 8},
     {1, 8},
     "2=1X1D3=",
     -1},
    {"empty local at the query start",
     AlignmentMode::local_linear,
     "ACGT",
     "GG",
     {0, 0},
     {0, 0},
     "",
     0},
    {"empty local inside the query",
     AlignmentMode::local_linear,
     "ACGT",
     "GGG",
     {2, 2},
     {1, 1},
     "",
     0},
    {"semiglobal", AlignmentMode::semiglobal_linear, "ACG", "TTACGTT", {0, 3}, {2, 5}, "3=", 6},
};

}  // namespace rux_dp::testing
