/*
 * Compares two alignment records of one sequence pair and builds a comparison report. `compare`
 * first rejects records whose problem definitions or declared sequence digests differ. It then
 * verifies both records at the optimal level against the given sequences and works out whether
 * their objectives and traces are equal, collecting readable difference lines. The anonymous
 * helpers serve the report: `embedded_inputs` chooses how much of the sequences it embeds, using
 * `touched_span`, `part` and `valid_utf8`, and `stripped` trims the two records copied into it.
 * Two records are equivalent when their objectives are equal and both verify; differing traces
 * only add difference lines.
 */
#include "rux_dp/oracle/compare.hpp"

#include "rux_dp/base/version.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/verify.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace rux_dp {

namespace {

// Counts the alignment columns as the sum of all run lengths, whatever their operation; for
// example runs 3 match, 1 mismatch and 2 insertion give 6.
std::uint64_t cigar_total(const Cigar& cigar) {
    std::uint64_t total = 0;
    for (const CigarRun& run : cigar.runs())
        total += run.length;
    return total;
}

// Joins the names of the failed checks with commas and no trailing separator, and gives an empty
// string when every check passed.
std::string failed_check_names(const VerificationReport& report) {
    std::string names;
    for (const CheckResult& check : report.verification.checks) {
        if (check.passed)
            continue;
        if (!names.empty())
            names += ',';
        names += check.name;
    }
    return names;
}

// Accepts only well-formed UTF-8. It rejects a stray continuation byte or a lead of 0xF8 and
// above, a truncated sequence, an overlong form, a value above 0x10FFFF and a surrogate. ASCII
// bytes take the fast path.
bool valid_utf8(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size()) {
        const auto b = static_cast<unsigned char>(text[k]);
        std::size_t width;
        std::uint32_t cp;
        if (b < 0x80) {
            ++k;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            width = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            width = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            width = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A lead byte near the end whose sequence would run past the text fails here, before any
        // continuation byte is read out of range.
        if (k + width > text.size())
            return false;
        for (std::size_t c = 1; c < width; ++c) {
            const auto cont = static_cast<unsigned char>(text[k + c]);
            if ((cont & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds its low six bits below the bits decoded so far.
            cp = (cp << 6) | (cont & 0x3F);
        }
        // The bytes E0 80 80 decode to 0 with width 3, which is below 0x800, so they count as an
        // overlong encoding and are rejected.
        const bool overlong =
            (width == 2 && cp < 0x80) || (width == 3 && cp < 0x800) || (width == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        k += width;
    }
    return true;
}

// A record as the report shows it: without metrics, fingerprint or operation list.
AlignmentRecord stripped(AlignmentRecord record) {
    record.metrics.reset();
    record.integrity.reset();
    // Only the operation list is dropped; the CIGAR and both spans stay in the report.
    if (record.alignment.trace)
        record.alignment.trace->operations.reset();
    return record;
}

// The smallest span covering the records' spans on one side (`side` picks it), clipped to the
// sequence; the whole sequence when neither record has a trace.
AlignmentSpan touched_span(const AlignmentRecord& left, const AlignmentRecord& right,
                           AlignmentSpan TraceRecord::*side, std::uint64_t length) {
    // Stays empty until a record with a trace is seen, so the whole-sequence fallback applies only
    // when neither record has one.
    std::optional<AlignmentSpan> covered;
    for (const AlignmentRecord* record : {&left, &right}) {
        if (!record->alignment.trace)
            continue;
        const AlignmentSpan& span = (*record->alignment.trace).*side;
        // Clamping keeps every span inside the sequence with start <= end. With length 10 and a
        // span {12, 15}, the result is {10, 10}, which is empty and still valid for `part`.
        const std::uint64_t start = std::min(span.start, length);
        const std::uint64_t end = std::min(std::max(span.end, start), length);
        covered = covered ? AlignmentSpan{.start = std::min(covered->start, start),
                                          .end = std::max(covered->end, end)}
                          : AlignmentSpan{.start = start, .end = end};
    }
    return covered.value_or(AlignmentSpan{.start = 0, .end = length});
}

// Expects start <= end; `substr` throws std::out_of_range if start exceeds the size and trims an
// end past it.
std::string_view part(std::string_view bytes, const AlignmentSpan& span) {
    return bytes.substr(span.start, span.end - span.start);
}

// The report's "inputs" member, or the text of the artifact check it fails.
Result<ComparisonInputs> embedded_inputs(const AlignmentRecord& left, const AlignmentRecord& right,
                                         const SourceSequence& query, const SourceSequence& target,
                                         const ComparisonOptions& options) {
    ComparisonInputs inputs;
    // Digest mode embeds no sequence text, so it needs no UTF-8 check.
    if (options.embedding == InputsEmbedding::digests) {
        auto [query_sha256, target_sha256] = source_sha256_pair(query, target);
        inputs.query_sha256 = std::move(query_sha256);
        inputs.target_sha256 = std::move(target_sha256);
        return inputs;
    }
    std::string_view query_bytes = query.bytes();
    std::string_view target_bytes = target.bytes();
    // Only the target window is widened by the flank, which defaults to 0; the query window is
    // exactly the touched span.
    if (options.embedding == InputsEmbedding::windows) {
        inputs.query_window = touched_span(left, right, &TraceRecord::query_span, query.size());
        inputs.target_window =
            flank_window(touched_span(left, right, &TraceRecord::target_span, target.size()),
                         options.target_flank.value_or(0), target.size());
        query_bytes = part(query_bytes, *inputs.query_window);
        target_bytes = part(target_bytes, *inputs.target_window);
    }
    // Only the embedded bytes are checked, so in window mode invalid bytes outside the windows do
    // not fail the comparison.
    if (!valid_utf8(query_bytes))
        return std::unexpected("comparison artifacts require ASCII/UTF-8 query sequences");
    if (!valid_utf8(target_bytes))
        return std::unexpected("comparison artifacts require ASCII/UTF-8 target sequences");
    inputs.query = std::string(query_bytes);
    inputs.target = std::string(target_bytes);
    return inputs;
}

}  // namespace

Result<ComparisonReport> compare(AlignmentRecord left, AlignmentRecord right, SourceSequence query,
                                 SourceSequence target, const ComparisonOptions& options) {
    // Problems are compared with their `==`; incomparable records fail before any verification
    // work is done.
    if (!(left.problem == right.problem))
        return std::unexpected("records use different problem definitions");
    // These are the digests the records declare. The sequences passed in are not hashed here.
    if (left.pair.query.sha256 != right.pair.query.sha256
        || left.pair.target.sha256 != right.pair.target.sha256)
        return std::unexpected("records refer to different sequence pairs");
    if (options.target_flank && !accepts_target_flank(left.problem.mode))
        return std::unexpected(std::string(target_flank_mode_message));

    // Each record is judged for exact optimality against the given sequences and under the same
    // flank, so both records share one standard.
    const auto verify_optimal = [&](const AlignmentRecord& record) {
        return verify(VerificationRequest{.record = record,
                                          .query = query,
                                          .target = target,
                                          .max_cells = 0,
                                          .level = VerificationLevel::optimal,
                                          .target_flank = options.target_flank});
    };
    // Both reports are always computed; a record that fails verification adds a difference line
    // rather than ending the comparison.
    const VerificationReport left_report = verify_optimal(left);
    const VerificationReport right_report = verify_optimal(right);

    const Objective& lo = left.alignment.objective;
    const Objective& ro = right.alignment.objective;
    const bool objectives_equal = lo == ro;
    const auto& lt = left.alignment.trace;
    const auto& rt = right.alignment.trace;
    // An absent strand is the forward one; traces on opposite strands never coincide.
    const bool same_strand = left.alignment.reverse() == right.alignment.reverse();
    // The optional traces compare equal when both are absent, or when both are present and equal.
    // They must also lie on the same strand.
    const bool traces_equal = lt == rt && same_strand;

    std::vector<std::string> differences;
    // When the objectives differ, only their values are reported and trace differences are not
    // examined.
    if (!objectives_equal) {
        differences.push_back("objective: left=" + std::to_string(lo.value)
                              + ", right=" + std::to_string(ro.value));
    } else if (!traces_equal) {
        if (!same_strand)
            differences.push_back(
                std::string("strand: left=")
                + std::string(strand_name(left.alignment.strand.value_or(Strand::forward)))
                + ", right="
                + std::string(strand_name(right.alignment.strand.value_or(Strand::forward))));
        // Coordinate and column-count details need both traces and a shared strand; otherwise only
        // the strand or the tie-breaking line explains the difference.
        if (lt && rt && same_strand) {
            if (lt->query_span != rt->query_span || lt->target_span != rt->target_span)
                differences.push_back("coordinates: left=query " + span_text(lt->query_span)
                                      + ",target " + span_text(lt->target_span) + "; right=query "
                                      + span_text(rt->query_span) + ",target "
                                      + span_text(rt->target_span));
            const std::uint64_t l_total = cigar_total(lt->cigar);
            const std::uint64_t r_total = cigar_total(rt->cigar);
            if (l_total != r_total)
                differences.push_back("operation_count: left=" + std::to_string(l_total)
                                      + ", right=" + std::to_string(r_total));
        }
        // This line is always added once the objectives agree and the traces do not, including
        // when only the strands differ.
        differences.push_back("tie_breaking: different traces realize the same optimum");
    }
    const bool left_verified = left_report.verification.status == VerificationStatus::verified;
    const bool right_verified = right_report.verification.status == VerificationStatus::verified;
    if (!left_verified)
        differences.push_back("left_invalid: " + failed_check_names(left_report));
    if (!right_verified)
        differences.push_back("right_invalid: " + failed_check_names(right_report));

    // Runs after verification, so a non-UTF-8 sequence discards an otherwise complete comparison.
    auto inputs = embedded_inputs(left, right, query, target, options);
    if (!inputs)
        return std::unexpected(std::move(inputs).error());

    ComparisonReport report;
    report.schema_version = std::string(schema_version);
    report.record_type = "comparison";
    report.inputs = std::move(*inputs);
    // The left record's pair and problem stand for both: the problems compared equal and the pair
    // digests matched above.
    report.pair = left.pair;
    report.problem = left.problem;
    // The records are moved only after their last uses, in verification and in `embedded_inputs`.
    report.left = stripped(std::move(left));
    report.right = stripped(std::move(right));
    report.objectives_equal = objectives_equal;
    report.traces_equal = traces_equal;
    // `traces_equal` plays no part here; different optimal traces can still be equivalent.
    report.equivalent = objectives_equal && left_verified && right_verified;
    report.differences = std::move(differences);
    report.target_flank = options.target_flank;
    return report;
}

}  // namespace rux_dp
