#include "rux_dp/oracle/json_writer.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// ---- Records of one run ----

namespace rux_dp {

namespace {

// The members of an alignment record that differ from record to record within a run, reached in
// one record: null where the record has no such member (no trace, no metrics, no fingerprint).
// Slots 0-5 are texts, 6-13 counts, 14 the objective, 15 the elapsed time, 16 the CIGAR. Listed
// in no particular order: the bytes' order is where each slot's marker lands in the output.
struct Varying {
    std::array<std::string*, 6> texts{};
    std::array<std::uint64_t*, 8> counts{};
    std::int64_t* value = nullptr;
    double* elapsed = nullptr;
    Cigar* cigar = nullptr;

    explicit Varying(AlignmentRecord& record) {
        texts[0] = &record.producer.backend;
        texts[1] = &record.pair.query.id;
        texts[2] = &record.pair.query.sha256;
        texts[3] = &record.pair.target.id;
        texts[4] = &record.pair.target.sha256;
        counts[0] = &record.pair.index;
        counts[1] = &record.pair.query.length;
        counts[2] = &record.pair.target.length;
        value = &record.alignment.objective.value;
        if (TraceRecord* trace = record.alignment.trace ? &*record.alignment.trace : nullptr) {
            counts[3] = &trace->query_span.start;
            counts[4] = &trace->query_span.end;
            counts[5] = &trace->target_span.start;
            counts[6] = &trace->target_span.end;
            cigar = &trace->cigar;
        }
        if (Metrics* metrics = record.metrics ? &*record.metrics : nullptr) {
            counts[7] = &metrics->work_cells;
            elapsed = &metrics->elapsed_ms;
        }
        if (record.integrity)
            texts[5] = &record.integrity->deterministic_fields_sha256;
    }

    std::uint32_t present() const {
        std::uint32_t mask = 0;
        for (std::size_t k = 0; k < texts.size(); ++k)
            mask |= static_cast<std::uint32_t>(texts[k] != nullptr) << k;
        for (std::size_t k = 0; k < counts.size(); ++k)
            mask |= static_cast<std::uint32_t>(counts[k] != nullptr) << (6 + k);
        mask |= static_cast<std::uint32_t>(value != nullptr) << 14;
        mask |= static_cast<std::uint32_t>(elapsed != nullptr) << 15;
        mask |= static_cast<std::uint32_t>(cigar != nullptr) << 16;
        return mask;
    }

    // Exchanges every present slot's value with `markers`' (twice restores both).
    template <class Markers>
    void exchange(Markers& markers) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (texts[k])
                texts[k]->swap(markers.texts[k]);
        }
        for (std::size_t k = 0; k < counts.size(); ++k) {
            if (counts[k])
                std::swap(*counts[k], markers.counts[k]);
        }
        std::swap(*value, markers.value);
        if (elapsed)
            std::swap(*elapsed, markers.elapsed);
        if (cigar)
            std::swap(*cigar, markers.cigar);
    }

    // Slot `slot`'s value as the canonical writer renders it.
    void write(JsonCursor& out, std::size_t slot) const {
        if (slot < 6) {
            write_json_value(out, *texts[slot]);
        } else if (slot < 14) {
            write_json_value(out, *counts[slot - 6]);
        } else if (slot == 14) {
            write_json_value(out, *value);
        } else if (slot == 15) {
            write_json_value(out, *elapsed);
        } else {
            write_json_value(out, *cigar);
        }
    }
};

// Builds that a run may make: a few shapes at once (strands, a failed check), then about one per
// 64 records, so that records of ever new shapes cost little more than the canonical writer.
constexpr std::size_t most_shapes = 4;
constexpr std::uint64_t free_builds = 8;
constexpr std::uint64_t records_per_build = 64;

}  // namespace

AlignmentRecordWriter::Markers::Markers() {
    // Texts of a form no record member takes, numbers far beyond any sequence's length, each
    // distinct from the others (a marker found twice is caught when a shape is built).
    for (std::size_t k = 0; k < texts.size(); ++k)
        texts[k] = "~@rux-slot-" + std::to_string(10 + k) + "@~";
    for (std::size_t k = 0; k < counts.size(); ++k)
        counts[k] = 7'731'000'000'000'000'000U + 16 + k;
    value = -7'731'000'000'000'000'024;
    elapsed = 7.731000000000025e300;
    cigar = *Cigar::make({CigarRun{.length = 7'731'000'000'000'000'026U, .op = CigarOp::match}});
}

bool AlignmentRecordWriter::fits(const Shape& shape, AlignmentRecord& record) {
    Varying varying(record);
    if (varying.present() != shape.present)
        return false;
    // Every member but the slots compared at once: the record with the markers in its slots
    // against the pattern, whatever members the record type gains.
    varying.exchange(markers_);
    const bool same = record == shape.pattern;
    varying.exchange(markers_);
    return same;
}

void AlignmentRecordWriter::build(Shape& shape, const AlignmentRecord& record) {
    ++builds_;
    shape.pattern = record;
    const Varying varying(shape.pattern);
    shape.present = varying.present();
    Markers markers;
    Varying(shape.pattern).exchange(markers);  // the record's own values are left in `markers`
    shape.text.clear();
    write_json(shape.text, shape.pattern);

    // Where each slot's marker lands; a marker found other than exactly once leaves the shape
    // unusable (its records go through the canonical writer).
    struct Found {
        std::size_t at;
        std::size_t size;
        std::uint8_t slot;
        bool operator<(const Found& other) const { return at < other.at; }
    };
    std::vector<Found> found;
    shape.usable = true;
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        if ((shape.present >> slot & 1U) == 0)
            continue;
        std::string marker;
        {
            JsonCursor cursor(marker);
            varying.write(cursor, slot);
        }
        const std::size_t at = shape.text.find(marker);
        if (at == std::string::npos || shape.text.find(marker, at + 1) != std::string::npos) {
            shape.usable = false;
            break;
        }
        found.push_back({.at = at, .size = marker.size(), .slot = static_cast<std::uint8_t>(slot)});
    }
    std::sort(found.begin(), found.end());
    shape.cuts.clear();
    shape.order.clear();
    std::size_t from = 0;
    for (const Found& marker : found) {
        if (marker.at < from) {  // markers overlapping: not told apart
            shape.usable = false;
            break;
        }
        shape.cuts.push_back(from);
        shape.cuts.push_back(marker.at);
        shape.order.push_back(marker.slot);
        from = marker.at + marker.size;
    }
    shape.cuts.push_back(from);
    shape.cuts.push_back(shape.text.size());
}

void AlignmentRecordWriter::write(std::string& out, AlignmentRecord& record) {
    ++written_;
    const Shape* match = nullptr;
    for (const Shape& shape : shapes_) {
        if (fits(shape, record)) {
            match = &shape;
            break;
        }
    }
    if (!match && builds_ < free_builds + written_ / records_per_build) {
        if (shapes_.size() < most_shapes) {
            shapes_.emplace_back();
            build(shapes_.back(), record);
        } else {
            build(shapes_[next_replaced_], record);
            next_replaced_ = (next_replaced_ + 1) % most_shapes;
        }
    }
    if (!match || !match->usable) {
        write_json(out, record);
        return;
    }
    ++cached_;
    const Varying varying(record);
    JsonCursor cursor(out);
    const std::string_view text = match->text;
    for (std::size_t k = 0; k < match->order.size(); ++k) {
        cursor.put(text.substr(match->cuts[2 * k], match->cuts[2 * k + 1] - match->cuts[2 * k]));
        varying.write(cursor, match->order[k]);
    }
    const std::size_t last = match->cuts.size() - 2;
    cursor.put(text.substr(match->cuts[last], match->cuts[last + 1] - match->cuts[last]));
}

}  // namespace rux_dp
