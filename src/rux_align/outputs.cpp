/*
 * Writes the results of solve, verify and compare runs as JSON, JSON Lines or text. JsonStream
 * frames serialised records over a Writer. For a JSON document it holds back the first record
 * until a second one shows whether an array is needed, and finish must come last to close the
 * framing and flush. The text_block functions render one record each as text, ErrorSidecar
 * optionally sends error records to a JSON Lines file of their own, and ReportOutput sends each
 * verify or compare report to the text Writer or JsonStream it holds.
 */
#include "rux_align/outputs.hpp"

#include "rux_dp/batch/error_record_json.hpp"
#include "rux_dp/oracle/json_writer.hpp"

namespace rux_align {

using rux_dp::Result;

// Everything but a JSON Lines record that fits the writer's buffer whole.
Result<void> JsonStream::push_framed(std::string_view bytes) {
    // JSON Lines keeps no state between records. push_serialized only sends a record here when
    // flush_each_ is set, which is the default, or when append_line refuses it.
    if (jsonl_) {
        auto written = writer_.write_all(bytes);
        if (written)
            written = writer_.write_all("\n");
        if (!written)
            return std::unexpected("failed to write JSONL output: " + written.error());
        if (flush_each_)
            return flush();
        return {};
    }
    Result<void> written;
    // On the second record of a document, the held first record and this one go out together under
    // the opening bracket. For example, A then B write "[\nA,\nB", and opened_ means each later
    // record needs only a separating comma.
    if (pending_) {
        std::string block = "[\n";
        block += *pending_;
        block += ",\n";
        block += bytes;
        pending_.reset();
        opened_ = true;
        written = writer_.write_all(block);
    } else if (opened_) {
        written = writer_.write_all(",\n");
        if (written)
            written = writer_.write_all(bytes);
    } else {
        // The first record is held rather than written, because finish writes a lone record as a
        // bare object. written stays default-constructed, which is success.
        pending_.emplace(bytes);
    }
    if (!written)
        return std::unexpected("failed to write JSON output: " + written.error());
    return {};
}

template <class Record>
Result<void> JsonStream::push(const Record& record) {
    // One buffer, reused: a record costs no allocation once the buffer has grown.
    std::string bytes = std::move(scratch_);
    // scratch_ gets the buffer back whether or not the push succeeded, so its grown capacity
    // survives a failed write.
    bytes.clear();
    rux_dp::write_json(bytes, record);
    Result<void> pushed = push_serialized(bytes);
    scratch_ = std::move(bytes);
    return pushed;
}

// The template is defined only in this file, so these four record types are the only ones other
// files can push.
template Result<void> JsonStream::push(const rux_dp::AlignmentRecord&);
template Result<void> JsonStream::push(const rux_dp::VerificationReport&);
template Result<void> JsonStream::push(const rux_dp::ComparisonReport&);
template Result<void> JsonStream::push(const rux_dp::ErrorRecord&);

Result<void> JsonStream::flush() {
    if (!jsonl_)
        return {};
    if (auto flushed = writer_.flush(); !flushed)
        return std::unexpected("failed to flush JSONL output: " + flushed.error());
    return {};
}

Result<void> JsonStream::finish() {
    // A document is closed according to how many records came: none gives "[]\n", one gives the
    // held record plus a newline, and two or more end the open array with "\n]\n". JSON Lines
    // needs no closing, only the flush.
    if (!jsonl_) {
        Result<void> written;
        if (pending_) {
            *pending_ += '\n';
            written = writer_.write_all(*pending_);
            pending_.reset();
        } else if (opened_) {
            written = writer_.write_all("\n]\n");
        } else {
            written = writer_.write_all("[]\n");
        }
        if (!written)
            return std::unexpected("failed to finish JSON output: " + written.error());
    }
    if (auto flushed = writer_.flush(); !flushed)
        return std::unexpected("failed to flush output: " + flushed.error());
    return {};
}

std::string_view status_title(rux_dp::VerificationStatus status) {
    switch (status) {
        case rux_dp::VerificationStatus::verified:
            return "Verified";
        case rux_dp::VerificationStatus::invalid:
            return "Invalid";
        case rux_dp::VerificationStatus::inconclusive:
            return "Inconclusive";
        case rux_dp::VerificationStatus::error:
            return "Error";
    }
    // Reached only by a value outside the named enumerators, which is titled Error.
    return "Error";
}

std::string_view level_title(rux_dp::VerificationLevel level) {
    switch (level) {
        case rux_dp::VerificationLevel::structure:
            return "Structure";
        case rux_dp::VerificationLevel::score:
            return "Score";
        case rux_dp::VerificationLevel::optimal:
            return "Optimal";
    }
    return "Optimal";
}

// An example block is "q1 vs t1\nmode: …\nbackend: …\nobjective: 42\n". When a trace exists, the
// half-open spans and the CIGAR follow, then the status and an empty line that parts this block
// from the next.
std::string solve_text_block(const rux_dp::AlignmentRecord& record) {
    std::string block = record.pair.query.id + " vs " + record.pair.target.id;
    block += "\nmode: ";
    block += rux_dp::mode_name(record.problem.mode);
    block += "\nbackend: " + record.producer.backend;
    block += "\nobjective: " + std::to_string(record.alignment.objective.value) + "\n";
    // Only a reverse-strand result says so; forward text stays as it was.
    if (record.alignment.reverse())
        block += "strand: reverse (spans over the reverse complement)\n";
    if (const auto& trace = record.alignment.trace) {
        block += "query: [" + std::to_string(trace->query_span.start) + ".."
                 + std::to_string(trace->query_span.end) + "), target: ["
                 + std::to_string(trace->target_span.start) + ".."
                 + std::to_string(trace->target_span.end) + ")\ncigar: " + trace->cigar.text()
                 + "\n";
    }
    block += "status: ";
    block += status_title(record.verification.status);
    block += "\n\n";
    return block;
}

std::string verification_text_block(const rux_dp::VerificationReport& report) {
    // Unlike solve blocks, these end without an empty line. Each check is indented two spaces
    // under a head such as "q1 vs t1: Verified (Optimal)".
    std::string block = report.pair.query.id + " vs " + report.pair.target.id + ": ";
    block += status_title(report.verification.status);
    block += " (";
    block += level_title(report.verification.level);
    block += ")\n";
    for (const auto& check : report.verification.checks) {
        block += "  " + check.name + ": " + (check.passed ? "passed" : "failed");
        if (check.detail)
            block += " (" + *check.detail + ")";
        block += '\n';
    }
    if (report.verification.reason)
        block += "  reason: " + *report.verification.reason + "\n";
    if (const auto& window = report.reference_window)
        block += "  reference window: target " + std::to_string(window->start) + ".."
                 + std::to_string(window->end) + "\n";
    return block;
}

std::string comparison_text_block(const rux_dp::ComparisonReport& report) {
    // flag returns a C string, and the concatenation still works because its left side is always a
    // std::string.
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string block = report.pair.query.id + " vs " + report.pair.target.id
                        + ": equivalent=" + flag(report.equivalent)
                        + " objectives_equal=" + flag(report.objectives_equal)
                        + " traces_equal=" + flag(report.traces_equal) + "\n";
    for (const auto& difference : report.differences)
        block += "  " + difference + "\n";
    if (report.target_flank)
        block += "  optimality judged within " + std::to_string(*report.target_flank)
                 + " target bases of each record's span\n";
    return block;
}

Result<ErrorSidecar> ErrorSidecar::open(const std::optional<std::string>& path) {
    ErrorSidecar sidecar;
    // Without a path the sidecar holds no writer, so every push returns false and finish does
    // nothing.
    if (!path)
        return sidecar;
    auto writer = Writer::create(*path);
    if (!writer)
        return std::unexpected("failed to create error sidecar " + *path + ": " + writer.error());
    sidecar.writer_.emplace(std::move(*writer));
    return sidecar;
}

Result<bool> ErrorSidecar::push(const rux_dp::ErrorRecord& record) {
    // False tells route_error that no sidecar took the record, so the record may go inline into a
    // JSON Lines output instead.
    if (!writer_)
        return false;
    std::string bytes;
    rux_dp::write_json(bytes, record);
    bytes += '\n';
    auto written = writer_->write_all(bytes);
    // Each record is flushed on its own, so it is in the file once push returns.
    if (written)
        written = writer_->flush();
    if (!written)
        return std::unexpected("failed to write error sidecar: " + written.error());
    return true;
}

Result<void> ErrorSidecar::finish() {
    if (!writer_)
        return {};
    if (auto flushed = writer_->flush(); !flushed)
        return std::unexpected("failed to flush error sidecar: " + flushed.error());
    return {};
}

Result<void> ReportOutput::push_verification(const rux_dp::VerificationReport& report) {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->push(report);
    // std::get cannot throw here, because the variant has two alternatives and the JsonStream one
    // was ruled out above.
    auto written = std::get<Writer>(out_).write_all(verification_text_block(report));
    if (!written)
        return std::unexpected("failed to write report: " + written.error());
    return {};
}

Result<void> ReportOutput::push_comparison(const rux_dp::ComparisonReport& report) {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->push(report);
    auto written = std::get<Writer>(out_).write_all(comparison_text_block(report));
    if (!written)
        return std::unexpected("failed to write report: " + written.error());
    return {};
}

Result<bool> ReportOutput::push_inline_error(const rux_dp::ErrorRecord& record) {
    auto* stream = std::get_if<JsonStream>(&out_);
    // A single JSON document or a text report takes no inline error record; returning false leaves
    // the record to the caller.
    if (stream == nullptr || !stream->jsonl())
        return false;
    if (auto pushed = stream->push(record); !pushed)
        return std::unexpected(pushed.error());
    return true;
}

Result<void> ReportOutput::finish() {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->finish();
    // Text output has no framing to close, so finishing it is only a flush.
    if (auto flushed = std::get<Writer>(out_).flush(); !flushed)
        return std::unexpected("failed to flush report: " + flushed.error());
    return {};
}

}  // namespace rux_align
