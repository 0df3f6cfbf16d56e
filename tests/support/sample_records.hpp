/*
 * Supplies two fixed alignment records for tests. The minimal one sets only required members and
 * is paired with the exact canonical JSON text it should encode to. The full one fills every
 * optional member with values chosen to stress encoding: characters that need escaping, integer
 * extremes, a non-representable decimal sum and a trace covering each step kind. Both are built
 * fresh on each call, so a test may change its copy freely.
 */
#pragma once

#include "rux_dp/oracle/records.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace rux_dp::test {

/// A small edit-distance record without metrics, integrity or trace; its canonical JSON is
/// `minimal_record_json`.
inline AlignmentRecord minimal_record() {
    // Each member left as std::nullopt here, such as commit, trace, strand, detail, metrics and
    // integrity, has no key at all in minimal_record_json rather than a null value. The expected
    // text therefore depends on absent optionals being omitted.
    return AlignmentRecord{
        .schema_version = "rux-align.v2",
        .record_type = "alignment",
        .producer = Producer{.name = "rux-align",
                             .version = "0.2.0-alpha.2",
                             .commit = std::nullopt,
                             .backend = "bit-parallel"},
        .pair = PairIdentity{.index = 0,
                             .query = {.id = "q", .length = 2, .sha256 = "aa"},
                             .target = {.id = "t", .length = 1, .sha256 = "bb"}},
        .problem =
            ProblemSpec{.mode = AlignmentMode::edit_distance, .scoring = EditDistanceScoring{}},
        .alignment = AlignmentResult{.objective = {.kind = ObjectiveKind::distance, .value = 1},
                                     .trace = std::nullopt,
                                     .strand = std::nullopt},
        .verification =
            VerificationSummary{
                .level = VerificationLevel::structure,
                .status = VerificationStatus::verified,
                .checks = {{.name = "structure", .passed = true, .detail = std::nullopt}},
                .reference_backend = std::nullopt,
                .reason = std::nullopt},
        .metrics = std::nullopt,
        .integrity = std::nullopt,
    };
}

// Adjacent raw literals join into one string with no whitespace. Keys appear in the same order as
// the members in minimal_record, and the empty EditDistanceScoring still yields a "kind" member.
inline constexpr std::string_view minimal_record_json =
    R"({"schema_version":"rux-align.v2","record_type":"alignment",)"
    R"("producer":{"name":"rux-align","version":"0.2.0-alpha.2","backend":"bit-parallel"},)"
    R"("pair":{"index":0,"query":{"id":"q","length":2,"sha256":"aa"},)"
    R"("target":{"id":"t","length":1,"sha256":"bb"}},)"
    R"("problem":{"mode":"edit-distance","scoring":{"kind":"edit-distance"}},)"
    R"("alignment":{"objective":{"kind":"distance","value":1}},)"
    R"("verification":{"level":"structure","status":"verified",)"
    R"("checks":[{"name":"structure","passed":true}]}})";

/// A record that uses every member, every optional member and awkward values: texts that need
/// escaping, extreme integers, all four step kinds, a custom matrix.
inline AlignmentRecord full_record() {
    // The name holds double quotes that must be escaped in output. The last diagonal cell is the
    // smallest 32-bit integer, to test that negative extremes survive encoding. The source hash
    // field is filled with 64 'e' characters, a hash-length string.
    MatrixScheme matrix{.name = "tiny \"matrix\"",
                        .alphabet = {"A", "C", "G", "T"},
                        .scores = {{2, -1, -1, -1},
                                   {-1, 2, -1, -1},
                                   {-1, -1, 2, -1},
                                   {-1, -1, -1, std::numeric_limits<std::int32_t>::min()}},
                        .source_sha256 = std::string(64, 'e')};
    // Cigar::parse is dereferenced directly, so this text must parse. Its five operations match
    // the five steps in order. Query symbols are consumed by =, I, X and = at positions 0 to 3,
    // and target symbols by =, X, D and = at positions 0 to 3. That is why both spans are 0 to 4.
    // The mismatch and deletion bases (a quote, U+FFFD and a tab) exercise character escaping.
    TraceRecord trace{.query_span = {.start = 0, .end = 4},
                      .target_span = {.start = 0, .end = 4},
                      .cigar = *Cigar::parse("1=1I1X1D1="),
                      .operations = std::vector<AlignmentStep>{
                          {.op = AlignmentOpKind::match,
                           .query_pos = 0,
                           .target_pos = 0,
                           .query_base = U'A',
                           .target_base = U'A'},
                          {.op = AlignmentOpKind::insertion,
                           .query_pos = 1,
                           .target_pos = std::nullopt,
                           .query_base = U'C',
                           .target_base = std::nullopt},
                          {.op = AlignmentOpKind::mismatch,
                           .query_pos = 2,
                           .target_pos = 1,
                           .query_base = U'"',
                           .target_base = char32_t{0xFFFD}},
                          {.op = AlignmentOpKind::deletion,
                           .query_pos = std::nullopt,
                           .target_pos = 2,
                           .query_base = std::nullopt,
                           .target_base = U'\t'},
                          {.op = AlignmentOpKind::match,
                           .query_pos = 3,
                           .target_pos = 3,
                           .query_base = U'T',
                           .target_base = U'T'},
                      }};
    // The target id is built with an explicit length of 4 so that its embedded NUL is kept instead
    // of ending the string. The index and work_cells take the largest 64-bit unsigned value, and
    // the objective takes the smallest 64-bit signed one. elapsed_ms is 0.1 + 0.2, which as a
    // double is not exactly 0.3, testing how fractional values are printed. One check fails with a
    // detail containing a newline.
    return AlignmentRecord{
        .schema_version = "rux-align.v2",
        .record_type = "alignment",
        .producer = Producer{.name = "rux-align",
                             .version = "0.2.0-alpha.2",
                             .commit = "0123456789abcdef0123456789abcdef01234567",
                             .backend = "rux-engine"},
        .pair =
            PairIdentity{
                .index = std::numeric_limits<std::uint64_t>::max(),
                .query = {.id = "q\t1 \"é\" \\ /", .length = 4, .sha256 = "11"},
                .target = {.id = std::string("t\0\x1f\x7f", 4), .length = 4, .sha256 = "22"}},
        .problem =
            ProblemSpec{
                .mode = AlignmentMode::global_affine,
                .scoring = AffineScoring{.substitution = matrix, .gap_open = -5, .gap_extend = -1}},
        .alignment =
            AlignmentResult{.objective = {.kind = ObjectiveKind::score,
                                          .value = std::numeric_limits<std::int64_t>::min()},
                            .trace = trace,
                            .strand = std::nullopt},
        .verification =
            VerificationSummary{
                .level = VerificationLevel::optimal,
                .status = VerificationStatus::inconclusive,
                .checks = {{.name = "cigar_spans", .passed = true, .detail = std::nullopt},
                           {.name = "score", .passed = false, .detail = "expected 3\nfound 4"}},
                .reference_backend = "nw-reference",
                .reason = "too many cells"},
        .metrics = Metrics{.elapsed_ms = 0.1 + 0.2,
                           .work_cells = std::numeric_limits<std::uint64_t>::max()},
        .integrity = IntegrityFingerprint{.version = "rux-align.integrity.v1",
                                          .hash_algorithm = "sha256",
                                          .deterministic_fields_sha256 = std::string(64, '0')},
    };
}

}  // namespace rux_dp::test
