/*
 * Specializes the JSON description templates for each record type. Enumerations are tied to their
 * outward name tables. Tagged variants get a display name, and each alternative gets a `kind`
 * string as its tag. Structs list constexpr member descriptors that bind a JSON name to a
 * data-member pointer. Wrappers change a descriptor's treatment: null when absent, left out of the
 * fingerprint, or written only in one shape.
 */
#pragma once

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/base/json_schema.hpp"
#include "rux_dp/base/producer.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/records.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>

namespace rux_dp {

// The members of every record type, once each: their JSON names and output order, which are
// optional, and which the integrity fingerprint covers. The canonical writer (json_writer), the
// strict reader (json_reader) and the fingerprint (integrity) all follow these descriptions, so a
// member added here is written, read and fingerprinted alike. The names in "name" are those the
// reader's messages use ("invalid type: ..., expected struct Producer").

// ---- Enumerations, by their outward names (records.hpp, trace.hpp) ----

template <>
struct JsonEnum<AlignmentMode> {
    // This name is what the reader's type-mismatch messages print for this enumeration.
    static constexpr std::string_view name = "enum AlignmentMode";
    // A reference to the shared table, so each outward spelling is defined once and used by both
    // the writer and the reader.
    static constexpr const auto& names = mode_names;
};
template <>
struct JsonEnum<ObjectiveKind> {
    static constexpr std::string_view name = "enum ObjectiveKind";
    static constexpr const auto& names = objective_kind_names;
};
template <>
struct JsonEnum<VerificationLevel> {
    static constexpr std::string_view name = "enum VerificationLevel";
    static constexpr const auto& names = level_names;
};
template <>
struct JsonEnum<VerificationStatus> {
    static constexpr std::string_view name = "enum VerificationStatus";
    static constexpr const auto& names = status_names;
};
template <>
struct JsonEnum<Strand> {
    static constexpr std::string_view name = "enum Strand";
    static constexpr const auto& names = strand_names;
};
template <>
struct JsonEnum<AlignmentOpKind> {
    static constexpr std::string_view name = "enum AlignmentOpKind";
    static constexpr const auto& names = op_kind_names;
};

// ---- Substitution schemes: a tagged variant; "kind" comes first ----

template <>
struct JsonVariant<SubstitutionScheme> {
    // The variant has only a display name; each alternative below gives its own `kind` instead.
    static constexpr std::string_view name = "internally tagged enum SubstitutionScheme";
};
template <>
struct JsonSchema<MatchMismatchScheme> {
    // The tag written as "kind" ahead of the members and read back to choose this alternative, as
    // in {"kind":"match-mismatch","match_score":...}.
    static constexpr std::string_view kind = "match-mismatch";
    static constexpr std::tuple members{
        member("match_score", &MatchMismatchScheme::match_score),
        member("mismatch_penalty", &MatchMismatchScheme::mismatch_penalty),
        member("ambiguous_score", &MatchMismatchScheme::ambiguous_score),
    };
};
template <>
struct JsonSchema<Blosum62Scheme> {
    static constexpr std::string_view kind = "blosum62";
    // With no members, this scheme is written as its tag alone: {"kind":"blosum62"}.
    static constexpr std::tuple<> members{};
};
template <>
struct JsonSchema<MatrixScheme> {
    static constexpr std::string_view kind = "matrix";
    // The matrix travels with its name, alphabet, scores and a source digest, in this order.
    static constexpr std::tuple members{
        member("name", &MatrixScheme::name),
        member("alphabet", &MatrixScheme::alphabet),
        member("scores", &MatrixScheme::scores),
        member("source_sha256", &MatrixScheme::source_sha256),
    };
};

// ---- Scoring schemes: a tagged variant. A new scoring model is one more alternative of
// `ScoringScheme` (records.hpp) and one `JsonSchema` with its "kind" here; until it has one, the
// writer and the reader do not compile. ----

template <>
struct JsonVariant<ScoringScheme> {
    // The display name in reader messages for a scoring value that matches no alternative or has
    // the wrong type.
    static constexpr std::string_view name = "internally tagged enum ScoringScheme";
};
template <>
struct JsonSchema<EditDistanceScoring> {
    static constexpr std::string_view kind = "edit-distance";
    // Edit distance takes no parameters, so only its "kind" is written.
    static constexpr std::tuple<> members{};
};
template <>
struct JsonSchema<LinearScoring> {
    static constexpr std::string_view kind = "linear";
    // "substitution" nests a whole substitution scheme, with its own "kind", inside the scoring
    // object.
    static constexpr std::tuple members{
        member("substitution", &LinearScoring::substitution),
        member("gap", &LinearScoring::gap),
    };
};
template <>
struct JsonSchema<AffineScoring> {
    static constexpr std::string_view kind = "affine";
    // Same layout as linear scoring, with the single gap cost replaced by an open and an extend
    // cost.
    static constexpr std::tuple members{
        member("substitution", &AffineScoring::substitution),
        member("gap_open", &AffineScoring::gap_open),
        member("gap_extend", &AffineScoring::gap_extend),
    };
};
template <>
struct JsonSchema<TwoPieceAffineScoring> {
    static constexpr std::string_view kind = "two-piece-affine";
    // A second open and extend pair follows the first, in this order.
    static constexpr std::tuple members{
        member("substitution", &TwoPieceAffineScoring::substitution),
        member("gap_open", &TwoPieceAffineScoring::gap_open),
        member("gap_extend", &TwoPieceAffineScoring::gap_extend),
        member("gap_open2", &TwoPieceAffineScoring::gap_open2),
        member("gap_extend2", &TwoPieceAffineScoring::gap_extend2),
    };
};

// ---- The alignment record and its parts ----

template <>
struct JsonSchema<SequenceIdentity> {
    static constexpr std::string_view name = "struct SequenceIdentity";
    static constexpr std::tuple members{
        member("id", &SequenceIdentity::id),
        member("length", &SequenceIdentity::length),
        member("sha256", &SequenceIdentity::sha256),
    };
};
template <>
struct JsonSchema<PairIdentity> {
    static constexpr std::string_view name = "struct PairIdentity";
    // "index" comes first, then the two nested sequence identities.
    static constexpr std::tuple members{
        member("index", &PairIdentity::index),
        member("query", &PairIdentity::query),
        member("target", &PairIdentity::target),
    };
};
template <>
struct JsonSchema<ProblemSpec> {
    static constexpr std::string_view name = "struct ProblemSpec";
    // "scoring" holds a tagged variant, so the problem's JSON carries a nested object that starts
    // with its own "kind".
    static constexpr std::tuple members{
        member("mode", &ProblemSpec::mode),
        member("scoring", &ProblemSpec::scoring),
    };
};
template <>
struct JsonSchema<Objective> {
    static constexpr std::string_view name = "struct Objective";
    // Kind before value, so a reader knows whether the number is a score or a distance.
    static constexpr std::tuple members{
        member("kind", &Objective::kind),
        member("value", &Objective::value),
    };
};
template <>
struct JsonSchema<AlignmentSpan> {
    static constexpr std::string_view name = "struct AlignmentSpan";
    static constexpr std::tuple members{
        member("start", &AlignmentSpan::start),
        member("end", &AlignmentSpan::end),
    };
};
// Every member but "op" is written, as null when absent: an insertion has no target side, a
// deletion no query side.
template <>
struct JsonSchema<AlignmentStep> {
    static constexpr std::string_view name = "struct AlignmentStep";
    // The members stay in this order even when some are written as null.
    static constexpr std::tuple members{
        member("op", &AlignmentStep::op),
        nullable_member("query_pos", &AlignmentStep::query_pos),
        nullable_member("target_pos", &AlignmentStep::target_pos),
        nullable_member("query_base", &AlignmentStep::query_base),
        nullable_member("target_base", &AlignmentStep::target_base),
    };
};
template <>
struct JsonSchema<TraceRecord> {
    static constexpr std::string_view name = "struct TraceRecord";
    // The CIGAR is written as its text form (see json_writer.hpp).
    static constexpr std::tuple members{
        member("query_span", &TraceRecord::query_span),
        member("target_span", &TraceRecord::target_span),
        member("cigar", &TraceRecord::cigar),
        member("operations", &TraceRecord::operations),
    };
};
template <>
struct JsonSchema<AlignmentResult> {
    static constexpr std::string_view name = "struct AlignmentResult";
    // A PAF "-" line produces a record with a reverse strand; forward PAF lines leave the strand
    // empty.
    static constexpr std::tuple members{
        member("objective", &AlignmentResult::objective),
        member("trace", &AlignmentResult::trace),
        member("strand", &AlignmentResult::strand),
    };
};
template <>
struct JsonSchema<CheckResult> {
    static constexpr std::string_view name = "struct CheckResult";
    static constexpr std::tuple members{
        member("name", &CheckResult::name),
        member("passed", &CheckResult::passed),
        member("detail", &CheckResult::detail),
    };
};
template <>
struct JsonSchema<VerificationSummary> {
    static constexpr std::string_view name = "struct VerificationSummary";
    // Level and status come first, then the per-check results, then the reference backend and
    // reason.
    static constexpr std::tuple members{
        member("level", &VerificationSummary::level),
        member("status", &VerificationSummary::status),
        member("checks", &VerificationSummary::checks),
        member("reference_backend", &VerificationSummary::reference_backend),
        member("reason", &VerificationSummary::reason),
    };
};
template <>
struct JsonSchema<Metrics> {
    static constexpr std::string_view name = "struct Metrics";
    // Timing differs from run to run, so the record-level `unfingerprinted` wrapper keeps these
    // values out of the digest.
    static constexpr std::tuple members{
        member("elapsed_ms", &Metrics::elapsed_ms),
        member("work_cells", &Metrics::work_cells),
    };
};
template <>
struct JsonSchema<IntegrityFingerprint> {
    static constexpr std::string_view name = "struct IntegrityFingerprint";
    // The digest member stores the hash over the record's other members, which is why the record's
    // integrity member is itself left out.
    static constexpr std::tuple members{
        member("version", &IntegrityFingerprint::version),
        member("hash_algorithm", &IntegrityFingerprint::hash_algorithm),
        member("deterministic_fields_sha256", &IntegrityFingerprint::deterministic_fields_sha256),
    };
};
// The fingerprint covers what a solver decides, not how the record was framed or timed.
template <>
struct JsonSchema<AlignmentRecord> {
    static constexpr std::string_view name = "struct AlignmentRecord";
    // Of these nine members, six feed the fingerprint: schema_version, producer, pair, problem,
    // alignment and verification. record_type, metrics and integrity are written but not hashed.
    static constexpr std::tuple members{
        member("schema_version", &AlignmentRecord::schema_version),
        unfingerprinted(member("record_type", &AlignmentRecord::record_type)),
        member("producer", &AlignmentRecord::producer),
        member("pair", &AlignmentRecord::pair),
        member("problem", &AlignmentRecord::problem),
        member("alignment", &AlignmentRecord::alignment),
        member("verification", &AlignmentRecord::verification),
        unfingerprinted(member("metrics", &AlignmentRecord::metrics)),
        unfingerprinted(member("integrity", &AlignmentRecord::integrity)),
    };
};

// ---- Reports: written only ----

template <>
struct JsonSchema<VerificationReport> {
    // No member is marked unfingerprinted here; these descriptions are used by the writer only.
    static constexpr std::string_view name = "struct VerificationReport";
    static constexpr std::tuple members{
        member("schema_version", &VerificationReport::schema_version),
        member("record_type", &VerificationReport::record_type),
        member("pair", &VerificationReport::pair),
        member("problem", &VerificationReport::problem),
        member("submitted", &VerificationReport::submitted),
        member("verification", &VerificationReport::verification),
        member("reference_window", &VerificationReport::reference_window),
        member("metrics", &VerificationReport::metrics),
    };
};
// The sequences a comparison was made on, in one of two shapes: the texts with the windows they
// were cut from, or the digests alone when both are known.
template <>
struct JsonSchema<ComparisonInputs> {
    // Shape numbers that `in_shape` below matches against the result of `shape_of`.
    static constexpr std::uint8_t texts = 1;
    static constexpr std::uint8_t digests = 2;
    static constexpr std::uint8_t shape_of(const ComparisonInputs& inputs) {
        // The digests shape needs both digests. If only one is set, the texts shape is written and
        // neither digest appears.
        return inputs.query_sha256 && inputs.target_sha256 ? digests : texts;
    }
    static constexpr std::string_view name = "struct ComparisonInputs";
    // In the texts shape the sequences and their windows are written; in the digests shape only
    // the two sha256 values are.
    static constexpr std::tuple members{
        in_shape(texts, member("query", &ComparisonInputs::query)),
        in_shape(texts, member("target", &ComparisonInputs::target)),
        in_shape(texts, member("query_window", &ComparisonInputs::query_window)),
        in_shape(texts, member("target_window", &ComparisonInputs::target_window)),
        in_shape(digests, member("query_sha256", &ComparisonInputs::query_sha256)),
        in_shape(digests, member("target_sha256", &ComparisonInputs::target_sha256)),
    };
};
template <>
struct JsonSchema<ComparisonReport> {
    static constexpr std::string_view name = "struct ComparisonReport";
    // "left" and "right" are the two results being compared; the three booleans and the
    // differences that follow summarize how they relate.
    static constexpr std::tuple members{
        member("schema_version", &ComparisonReport::schema_version),
        member("record_type", &ComparisonReport::record_type),
        member("inputs", &ComparisonReport::inputs),
        member("pair", &ComparisonReport::pair),
        member("problem", &ComparisonReport::problem),
        member("left", &ComparisonReport::left),
        member("right", &ComparisonReport::right),
        member("objectives_equal", &ComparisonReport::objectives_equal),
        member("traces_equal", &ComparisonReport::traces_equal),
        member("equivalent", &ComparisonReport::equivalent),
        member("differences", &ComparisonReport::differences),
        member("target_flank", &ComparisonReport::target_flank),
    };
};

}  // namespace rux_dp
