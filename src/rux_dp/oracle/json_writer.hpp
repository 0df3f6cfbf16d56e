#pragma once

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/alignment/trace.hpp"
#include "rux_dp/base/json_text.hpp"
#include "rux_dp/base/producer.hpp"
#include "rux_dp/oracle/records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// Writes the alignment records of one run, byte for byte as `write_json` does, at less cost per
/// record. Most of a run's records differ only in a few members (backend, index, ids, lengths,
/// digests, objective value, spans, CIGAR, metrics, fingerprint digest): the bytes around those
/// are cut once per shape from the canonical writer's own output, with markers in those members,
/// and reused. A record that differs from every kept shape in any other member, or whose shape's
/// markers could not be told apart, goes through `write_json` itself.
class AlignmentRecordWriter {
public:
    /// Appends `record`'s canonical JSON to `out`.
    void write(std::string& out, const AlignmentRecord& record);
    /// The same for a record whose members other than the varying ones are known to be those of
    /// the last record written with the same nonzero `key`: its shape is then taken without
    /// comparing them. A key of 0 promises nothing (`write`).
    void write(std::string& out, const AlignmentRecord& record, std::uint64_t key);

    /// Records written from kept bytes, and in all (for tests and measurements).
    std::uint64_t cached_writes() const { return cached_; }
    std::uint64_t writes() const { return written_; }

    // One shape: `pattern`, with markers in its varying members, written by the canonical writer
    // into `text`; piece k, text[pieces[k].start, pieces[k].start + pieces[k].size), comes before
    // the k-th varying member.
    struct Piece {
        std::size_t start = 0;
        std::size_t size = 0;
    };
    struct Shape {
        AlignmentRecord pattern;
        bool usable = false;
        // The key of the records last found to match, 0 for none.
        std::uint64_t key = 0;
        std::string text;
        std::vector<Piece> pieces;
    };

private:
    static void build(Shape& shape, const AlignmentRecord& record);
    // The kept shape of `record`, built when the budget allows; null when there is none.
    Shape* shape_of(const AlignmentRecord& record);
    void write_from(std::string& out, const AlignmentRecord& record, const Shape* shape);

    std::vector<Shape> shapes_;
    std::size_t next_replaced_ = 0;
    std::uint64_t builds_ = 0;
    std::uint64_t cached_ = 0;
    std::uint64_t written_ = 0;
};

/// Writes the records of one solve run (`SolveRun`), byte for byte as `write_json` does. Within a
/// run a record's fixed members (producer but its backend, problem, check names, level, ...) come
/// from the run's settings; only the strand and, on a failed check, the checks and status differ
/// from record to record. Records are told apart by those (and by which optional members they
/// have, their objective's kind, level and number of checks); a record with a failed check or
/// per-step operations (which differ freely) is compared in full.
class SolveRunRecordWriter {
public:
    void write(std::string& out, const AlignmentRecord& record) {
        writer_.write(out, record, key(record));
    }
    const AlignmentRecordWriter& writer() const { return writer_; }

    /// 0 (no promise) or the record's kind within its run.
    static std::uint64_t key(const AlignmentRecord& record);

private:
    AlignmentRecordWriter writer_;
};

/// The canonical JSON of one value as a new string.
template <class T>
std::string json_text(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace rux_dp
