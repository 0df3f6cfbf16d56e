#include "rux_dp/oracle/json_writer.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <charconv>

namespace rux_dp {

void write_json(std::string& out, const Cigar& cigar) {
    // CIGAR characters and digits never need escaping. A short CIGAR is put together on the
    // stack and appended at once.
    constexpr std::size_t most_runs = 24;
    if (cigar.runs().size() <= most_runs) {
        char text[most_runs * 21];
        char* end = text;
        for (const CigarRun& run : cigar.runs()) {
            end = std::to_chars(end, text + sizeof text, run.length).ptr;
            *end++ = cigar_char(run.op);
        }
        append_quoted(out, std::string_view(text, static_cast<std::size_t>(end - text)));
        return;
    }
    out.push_back('"');
    for (const CigarRun& run : cigar.runs())
        push_cigar_run(out, run.length, run.op);
    out.push_back('"');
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
