#include "rux_dp/oracle/json_writer.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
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
    // Every operation's character, looked up without a branch per run.
    static const std::array<char, 256> op_chars = [] {
        std::array<char, 256> chars{};
        for (std::size_t op = 0; op < chars.size(); ++op)
            chars[op] = cigar_char(static_cast<CigarOp>(op));
        return chars;
    }();
    const std::span<const CigarRun> runs = cigar.runs();
    out.put('"');
    for (std::size_t first = 0; first < runs.size(); first += block) {
        const std::size_t count = std::min(block, runs.size() - first);
        char* at = out.room(count * run_room);
        for (const CigarRun& run : runs.subspan(first, count)) {
            if (run.length < 100) [[likely]] {
                // One or two digits without a branch: two bytes copied from the pair's table
                // entry, starting at its second byte for one digit (the byte after it is then
                // overwritten by the operation). Short runs of both widths mix at random.
                const std::size_t two = run.length >= 10 ? 1 : 0;
                std::memcpy(at, json_digit_pairs.data() + 2 * run.length + 1 - two, 2);
                at += 1 + two;
            } else {
                at = put_json_uint(at, run.length);
            }
            *at++ = op_chars[static_cast<std::uint8_t>(run.op)];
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

// The members that differ from record to record within a run. Every other member of a record is
// compared with the kept shape's before its bytes are reused.
template <auto Field>
inline constexpr bool varies = false;
template <>
inline constexpr bool varies<&Producer::backend> = true;
template <>
inline constexpr bool varies<&PairIdentity::index> = true;
template <>
inline constexpr bool varies<&SequenceIdentity::id> = true;
template <>
inline constexpr bool varies<&SequenceIdentity::length> = true;
template <>
inline constexpr bool varies<&SequenceIdentity::sha256> = true;
template <>
inline constexpr bool varies<&Objective::value> = true;
template <>
inline constexpr bool varies<&AlignmentSpan::start> = true;
template <>
inline constexpr bool varies<&AlignmentSpan::end> = true;
template <>
inline constexpr bool varies<&TraceRecord::cigar> = true;
template <>
inline constexpr bool varies<&Metrics::elapsed_ms> = true;
template <>
inline constexpr bool varies<&Metrics::work_cells> = true;
template <>
inline constexpr bool varies<&IntegrityFingerprint::deterministic_fields_sha256> = true;

template <class T>
struct Unwrapped {
    using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

template <class Owner, std::size_t I>
using MemberType =
    typename std::decay_t<decltype(std::get<I>(JsonSchema<Owner>::members))>::value_type;

// Whether a described type has varying members, itself or in a member (or optional member).
template <class T>
constexpr bool holds_varying() {
    if constexpr (JsonObject<T> && !JsonShaped<T> && !JsonTaggedAlternative<T>) {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (
                (varies<std::get<I>(JsonSchema<T>::members)
                            .field> || holds_varying<typename Unwrapped<MemberType<T, I>>::type>())
                || ...);
        }
        (std::make_index_sequence<member_count<T>>());
    } else {
        return false;
    }
}

// Calls `visit` on each varying member of `value`, in the order the canonical writer writes them.
template <class T, class Visit>
[[gnu::always_inline]] inline void visit_varying(T& value, Visit& visit);

// Inlined all the way into the record writer: the members are few, and a call per member cost
// more than the member's own piece.
template <class Owner, std::size_t I, class T, class Visit>
[[gnu::always_inline]] inline void visit_member(T& owner, Visit& visit) {
    constexpr auto& described = std::get<I>(JsonSchema<Owner>::members);
    using Value = MemberType<Owner, I>;
    auto& member = owner.*described.field;
    if constexpr (varies<described.field>) {
        static_assert(!is_std_optional<Value>, "a varying member is always written");
        visit(member);
    } else if constexpr (holds_varying<typename Unwrapped<Value>::type>()) {
        if constexpr (is_std_optional<Value>) {
            if (member)
                visit_varying(*member, visit);
        } else {
            visit_varying(member, visit);
        }
    }
}

template <class T, class Visit, std::size_t... I>
[[gnu::always_inline]] inline void visit_members(T& value, Visit& visit,
                                                 std::index_sequence<I...>) {
    (visit_member<std::remove_const_t<T>, I>(value, visit), ...);
}

template <class T, class Visit>
[[gnu::always_inline]] inline void visit_varying(T& value, Visit& visit) {
    visit_members(value, visit, std::make_index_sequence<member_count<std::remove_const_t<T>>>());
}

// Whether `a` and `b` agree in every member that does not vary (optional members holding varying
// ones: in whether they are there).
template <class T>
bool same_fixed(const T& a, const T& b);

template <class Owner, std::size_t I>
bool same_member(const Owner& a, const Owner& b) {
    constexpr auto& described = std::get<I>(JsonSchema<Owner>::members);
    using Value = MemberType<Owner, I>;
    const Value& x = a.*described.field;
    const Value& y = b.*described.field;
    if constexpr (varies<described.field>) {
        return true;
    } else if constexpr (holds_varying<typename Unwrapped<Value>::type>()) {
        if constexpr (is_std_optional<Value>) {
            return x.has_value() == y.has_value() && (!x || same_fixed(*x, *y));
        } else {
            return same_fixed(x, y);
        }
    } else {
        return x == y;
    }
}

template <class T>
bool same_fixed(const T& a, const T& b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (same_member<T, I>(a, b) && ...);
    }
    (std::make_index_sequence<member_count<T>>());
}

constexpr std::size_t short_piece = 64;

// Puts a marker in each varying member: a value whose rendering is unlike anything else in a
// record (text of a form no member takes, numbers far beyond any sequence), each distinct.
struct PutMarkers {
    std::uint64_t next = 0;
    static constexpr std::uint64_t base = 7'731'000'000'000'000'000U;

    void operator()(std::string& text) { text = "~@rux-marker-" + std::to_string(next++) + "@~"; }
    void operator()(std::uint64_t& count) { count = base + next++; }
    void operator()(std::int64_t& value) { value = -static_cast<std::int64_t>(base + next++); }
    void operator()(double& value) { value = 7.731e300 + 1e290 * static_cast<double>(next++); }
    void operator()(Cigar& cigar) {
        cigar = *Cigar::make({CigarRun{.length = base + next++, .op = CigarOp::match}});
    }
};

// The bytes of a record from its shape's pieces and its varying members.
struct PutPieces {
    JsonCursor& out;
    const AlignmentRecordWriter::Shape& shape;
    std::size_t next = 0;

    // The next piece. Most are a key or two, for which a call to memcpy would cost more than the
    // copy: those go as `short_piece` bytes at once (the room asked for, and the shape's text,
    // cover the overrun).
    [[gnu::always_inline]] void piece() {
        const AlignmentRecordWriter::Piece& piece = shape.pieces[next++];
        const char* from = shape.text.data() + piece.start;
        char* at = out.room(piece.size + short_piece);
        if (piece.size > short_piece) {
            std::memcpy(at, from, piece.size);
        } else {
            std::memcpy(at, from, short_piece);
        }
        out.advance(at + piece.size);
    }
    template <class T>
    [[gnu::always_inline]] void operator()(const T& value) {
        piece();
        write_json_value(out, value);
    }
};

// Builds that a writer may make: a few shapes at once (both strands, a failed check), then about
// one per 64 records, so that a run of ever new shapes costs little more than the canonical writer.
constexpr std::size_t most_shapes = 4;
constexpr std::uint64_t free_builds = 8;
constexpr std::uint64_t records_per_build = 64;

}  // namespace

void AlignmentRecordWriter::build(Shape& shape, const AlignmentRecord& record) {
    shape.pattern = record;
    PutMarkers put;
    visit_varying(shape.pattern, put);
    shape.text.clear();
    write_json(shape.text, shape.pattern);
    shape.pieces.clear();

    // Each marker must be found exactly once, after the one before it; otherwise the shape's
    // records go through the canonical writer.
    shape.usable = true;
    std::size_t from = 0;
    std::string marker;
    auto cut = [&](const auto& value) {
        marker.clear();
        write_json_value(marker, value);
        const std::size_t at = shape.text.find(marker);
        if (at == std::string::npos || at < from
            || shape.text.find(marker, at + 1) != std::string::npos)
            shape.usable = false;
        if (!shape.usable)
            return;
        shape.pieces.push_back({.start = from, .size = at - from});
        from = at + marker.size();
    };
    visit_varying(std::as_const(shape.pattern), cut);
    shape.pieces.push_back({.start = from, .size = shape.text.size() - from});
    // Short pieces are copied whole blocks at a time: the last one may read past the record's end.
    shape.text.append(short_piece, ' ');
}

AlignmentRecordWriter::Shape* AlignmentRecordWriter::shape_of(const AlignmentRecord& record) {
    for (Shape& shape : shapes_) {
        if (same_fixed(record, shape.pattern))
            return &shape;
    }
    if (builds_ >= free_builds + written_ / records_per_build)
        return nullptr;
    ++builds_;
    Shape* shape = nullptr;
    if (shapes_.size() < most_shapes) {
        shape = &shapes_.emplace_back();
    } else {
        shape = &shapes_[next_replaced_];
        next_replaced_ = (next_replaced_ + 1) % most_shapes;
    }
    build(*shape, record);
    shape->key = 0;
    return shape;
}

void AlignmentRecordWriter::write_from(std::string& out, const AlignmentRecord& record,
                                       const Shape* shape) {
    if (!shape || !shape->usable) {
        write_json(out, record);
        return;
    }
    ++cached_;
    JsonCursor cursor(out);
    PutPieces put{.out = cursor, .shape = *shape};
    visit_varying(record, put);
    put.piece();
}

void AlignmentRecordWriter::write(std::string& out, const AlignmentRecord& record) {
    ++written_;
    write_from(out, record, shape_of(record));
}

void AlignmentRecordWriter::write(std::string& out, const AlignmentRecord& record,
                                  std::uint64_t key) {
    ++written_;
    if (key != 0) {
        for (const Shape& shape : shapes_) {
            if (shape.key == key) {
                write_from(out, record, &shape);
                return;
            }
        }
    }
    // The key's records are this shape's from now on.
    Shape* shape = shape_of(record);
    if (shape)
        shape->key = key;
    write_from(out, record, shape);
}

std::uint64_t SolveRunRecordWriter::key(const AlignmentRecord& record) {
    const VerificationSummary& verification = record.verification;
    if (verification.status != VerificationStatus::verified)
        return 0;
    // The checks' count and the lengths of their names also enter the key: cheaper than
    // comparing the names, and a list a run changed from pair to pair would not take a shape
    // kept for another. Six bits a check, nine checks at most: a longer list or name (none in a
    // solve) would make keys collide, so it promises nothing.
    if (verification.checks.size() > 9)
        return 0;
    std::uint64_t checks = 0;
    for (const CheckResult& check : verification.checks) {
        if (!check.passed || check.name.size() >= 63)
            return 0;
        checks = checks * 64 + check.name.size() + 1;
    }
    const std::optional<TraceRecord>& trace = record.alignment.trace;
    if (trace && trace->operations)
        return 0;
    const std::uint64_t kind = (record.alignment.reverse() ? 1 : 0) + (trace ? 2 : 0)
                               + (record.integrity ? 4 : 0) + (record.metrics ? 8 : 0)
                               + 16 * static_cast<std::uint64_t>(record.alignment.objective.kind)
                               + 32 * static_cast<std::uint64_t>(verification.level);
    return 1 + kind + 128 * checks;
}

}  // namespace rux_dp
