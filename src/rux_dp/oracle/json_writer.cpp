#include "rux_dp/oracle/json_writer.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <algorithm>
#include <span>

namespace rux_dp {

void write_json(std::string& out, const Cigar& cigar) {
    JsonCursor cursor(out);
    write_json(cursor, cigar);
}

void write_json(JsonCursor& out, const Cigar& cigar) {
    // CIGAR characters and digits never need escaping. Room is asked for a block of runs at a
    // time, so that a very long CIGAR does not reserve the most every run could take at once.
    constexpr std::size_t block = 64;
    constexpr std::size_t run_room = json_number_room + 1;
    const std::span<const CigarRun> runs = cigar.runs();
    out.put('"');
    for (std::size_t first = 0; first < runs.size(); first += block) {
        const std::size_t count = std::min(block, runs.size() - first);
        char* at = out.room(count * run_room);
        for (const CigarRun& run : runs.subspan(first, count)) {
            at = put_json_uint(at, run.length);
            *at++ = cigar_char(run.op);
        }
        out.advance(at);
    }
    out.put('"');
}

// The described types: their members, names and order are in record_schema.hpp.
void write_json(std::string& out, const AlignmentStep& step) {
    write_json_value(out, step);
}
void write_json(std::string& out, const AlignmentSpan& span) {
    write_json_value(out, span);
}
void write_json(std::string& out, const SequenceIdentity& identity) {
    write_json_value(out, identity);
}
void write_json(std::string& out, const PairIdentity& pair) {
    write_json_value(out, pair);
}
void write_json(std::string& out, const SubstitutionScheme& scheme) {
    write_json_value(out, scheme);
}
void write_json(std::string& out, const ScoringScheme& scheme) {
    write_json_value(out, scheme);
}
void write_json(std::string& out, const ProblemSpec& problem) {
    write_json_value(out, problem);
}
void write_json(std::string& out, const Objective& objective) {
    write_json_value(out, objective);
}
void write_json(std::string& out, const TraceRecord& trace) {
    write_json_value(out, trace);
}
void write_json(std::string& out, const AlignmentResult& result) {
    write_json_value(out, result);
}
void write_json(std::string& out, const CheckResult& check) {
    write_json_value(out, check);
}
void write_json(std::string& out, const VerificationSummary& summary) {
    write_json_value(out, summary);
}
void write_json(std::string& out, const Metrics& metrics) {
    write_json_value(out, metrics);
}
void write_json(std::string& out, const IntegrityFingerprint& fingerprint) {
    write_json_value(out, fingerprint);
}
void write_json(std::string& out, const AlignmentRecord& record) {
    write_json_value(out, record);
}
void write_json(std::string& out, const VerificationReport& report) {
    write_json_value(out, report);
}
void write_json(std::string& out, const ComparisonReport& report) {
    write_json_value(out, report);
}

void write_json(std::string& out, const ComparisonInputs& inputs) {
    write_json_value(out, inputs);
}

}  // namespace rux_dp
