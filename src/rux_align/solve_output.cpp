/*
 * Each call dispatches on the alternative the variant holds. JSON streams forward to the stream.
 * Plain writers render a PAF line or a text block per record. SAM records go to a spool that
 * writes the file only at finish.
 */
#include "rux_align/solve_output.hpp"

#include "rux_dp/oracle/paf.hpp"

namespace rux_align {

using rux_dp::Result;

// Only the SAM spool uses `query`; JSON and plain output ignore it. A failed PAF conversion
// returns its error before any byte is written.
Result<void> SolveOutput::push(const rux_dp::AlignmentRecord& record, std::string_view query) {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->push(record);
    if (auto* plain = std::get_if<Plain>(&out_)) {
        std::string block;
        if (plain->paf) {
            auto line = rux_dp::record_to_paf(record);
            if (!line)
                return std::unexpected(std::move(line).error());
            block = std::move(*line);
        } else {
            block = solve_text_block(record);
        }
        if (auto written = plain->writer.write_all(block); !written)
            return std::unexpected("failed to write output: " + written.error());
        return {};
    }
    // Neither JSON nor Plain matched, so the variant holds Sam here.
    auto& sam = std::get<Sam>(out_);
    return sam.spool.push(record, query);
}

Result<void> SolveOutput::flush() {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->flush();
    return {};
}

// Text, PAF, SAM and whole-document JSON output return false rather than an error, leaving the
// record for the caller to route elsewhere.
Result<bool> SolveOutput::push_inline_error(const rux_dp::ErrorRecord& record) {
    auto* stream = std::get_if<JsonStream>(&out_);
    if (stream == nullptr || !stream->jsonl())
        return false;
    if (auto pushed = stream->push(record); !pushed)
        return std::unexpected(pushed.error());
    return true;
}

Result<void> SolveOutput::finish() {
    if (auto* stream = std::get_if<JsonStream>(&out_))
        return stream->finish();
    if (auto* plain = std::get_if<Plain>(&out_)) {
        if (auto flushed = plain->writer.flush(); !flushed)
            return std::unexpected("failed to flush output: " + flushed.error());
        return {};
    }
    auto& sam = std::get<Sam>(out_);
    // The spool is moved from here, so no push may follow finish.
    if (auto finished = std::move(sam.spool).finish(sam.writer); !finished)
        return finished;
    if (auto flushed = sam.writer.flush(); !flushed)
        return std::unexpected("failed to flush SAM output: " + flushed.error());
    return {};
}

}  // namespace rux_align
