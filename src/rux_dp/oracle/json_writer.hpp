#pragma once

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/base/json_text.hpp"
#include "rux_dp/base/producer.hpp"
#include "rux_dp/oracle/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace rux_dp {

// Canonical compact JSON of the records: members in declared order, absent optional members left
// out, no whitespace, one rendering per number and text (base/json_text.hpp). Every writer appends
// to `out`; none fails. The integrity fingerprint hashes these bytes, so any change here changes
// every digest.

void write_json(std::string& out, const Cigar& cigar);  // its text form, as a JSON text
void write_json(JsonCursor& out, const Cigar& cigar);
void write_json(std::string& out, const AlignmentStep& step);
void write_json(std::string& out, const AlignmentSpan& span);
void write_json(std::string& out, const SequenceIdentity& identity);
void write_json(std::string& out, const PairIdentity& pair);
void write_json(std::string& out, const SubstitutionScheme& scheme);
void write_json(std::string& out, const ScoringScheme& scheme);
void write_json(std::string& out, const ProblemSpec& problem);
void write_json(std::string& out, const Objective& objective);
void write_json(std::string& out, const TraceRecord& trace);
void write_json(std::string& out, const AlignmentResult& result);
void write_json(std::string& out, const CheckResult& check);
void write_json(std::string& out, const VerificationSummary& summary);
void write_json(std::string& out, const Metrics& metrics);
void write_json(std::string& out, const IntegrityFingerprint& fingerprint);
void write_json(std::string& out, const AlignmentRecord& record);
void write_json(std::string& out, const VerificationReport& report);
void write_json(std::string& out, const ComparisonInputs& inputs);
void write_json(std::string& out, const ComparisonReport& report);

/// The canonical JSON of one value as a new string.
template <class T>
std::string json_text(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace rux_dp
