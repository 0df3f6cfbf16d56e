/*
 * Reads alignment records one at a time from JSON, JSON Lines, PAF or SAM text, or from BAM and
 * CRAM decoded by htslib into SAM lines, and pairs each record with its query and target sequences
 * from a `SequenceStore`. `next` calls `next_item`, which takes either the JSON framing path
 * (`next_json`, `json_element`) or the line path (`next_line_record`, `tab_separated_record`),
 * then `resolve`, which looks up any sequences not already found. All paths share the read buffer
 * (`pos_`, `end_`, `eof_`), the current text in `text_`, and the counters `line_`, `record_line_`
 * and `record_index_`. An error made by `error` or `read_failure` sets `done_`, so it is the last
 * item returned; a recoverable error leaves reading to go on with the next record.
 */
#include "rux_dp/record_io/alignment_record_reader.hpp"

#include "rux_dp/oracle/external_records.hpp"
#include "rux_dp/oracle/external_records_detail.hpp"
#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/paf.hpp"
#include "rux_dp/oracle/sam.hpp"

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace rux_dp {

namespace {

// Only JSON's four whitespace characters are skipped between top-level elements; anything else
// starts or ends an element.
bool is_json_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Blank lines may also hold vertical tabs, unlike JSON whitespace.
bool is_line_blank(char c) {
    // In ASCII the range tab to carriage return also takes in vertical tab and form feed.
    return (c >= '\t' && c <= '\r') || c == ' ';
}

// The cast to unsigned char is needed because a signed char holding a high byte is negative and
// would never compare as >= 0x80.
bool has_non_ascii(std::string_view line) {
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What a binary alignment file looks like from its first bytes, for a message that names it.
std::optional<std::string_view> binary_kind(std::string_view start) {
    // The size check keeps `substr(12, 2)` from throwing on a start shorter than 12 bytes and from
    // comparing a one-byte tail.
    if (start.starts_with("\x1f\x8b"))
        // BGZF (BAM's container) is gzip with a "BC" extra subfield right after the header.
        return start.size() >= 14 && start.substr(12, 2) == "BC"
                   ? std::string_view("BAM (BGZF-compressed binary SAM)")
                   : std::string_view("gzip-compressed");
    if (start.starts_with("CRAM"))
        return std::string_view("CRAM");
    if (start.starts_with("BAM\x01"))
        return std::string_view("uncompressed BAM");
    // Nothing recognised: the input is treated as text and parsed as the requested format.
    return std::nullopt;
}

bool is_standard_input(std::string_view path) {
    // Component by component, so "./-" names a file called "-".
    return std::filesystem::path(path) == std::filesystem::path("-");
}

/// The first `count` tab-separated fields of `line`, or fewer if it has fewer.
std::vector<std::string_view> leading_fields(std::string_view line, std::size_t count) {
    // Splitting stops once `count` fields are found, so anything after the count-th tab is
    // dropped: "r\t16\tchr" with count 2 gives "r" and "16". An empty line gives one empty field.
    std::vector<std::string_view> fields;
    fields.reserve(count);
    std::size_t start = 0;
    while (fields.size() < count) {
        const std::size_t tab = line.find('\t', start);
        // With no further tab the rest of the line is the last field, even when empty: "a\t" gives
        // "a" and "".
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    return fields;
}

}  // namespace

// Owns the htslib handles for BAM and CRAM input. Each pointer is checked on destruction because
// `open` can fail after creating only some of them. `line` is reused for every record's SAM text,
// and `reference_set` makes the CRAM reference be applied once, on the first read.
struct AlignmentRecordReader::Binary {
    samFile* file = nullptr;
    sam_hdr_t* header = nullptr;
    bam1_t* record = nullptr;
    kstring_t line = KS_INITIALIZE;
    bool reference_set = false;
    // Releases in reverse order of creation; the result of closing the file is discarded.
    ~Binary() {
        ks_free(&line);
        if (record != nullptr)
            bam_destroy1(record);
        if (header != nullptr)
            sam_hdr_destroy(header);
        if (file != nullptr)
            static_cast<void>(hts_close(file));
    }
};

// Defaulted here, where `Binary` is a complete type, so the owning pointer to it can be moved and
// destroyed.
AlignmentRecordReader::AlignmentRecordReader(AlignmentRecordReader&&) noexcept = default;
AlignmentRecordReader& AlignmentRecordReader::operator=(AlignmentRecordReader&&) noexcept = default;
AlignmentRecordReader::~AlignmentRecordReader() = default;

// The enum value indexes the names table directly, so `format` must be one of its listed values.
std::string_view record_input_format_name(RecordInputFormat format) {
    return record_input_format_names[static_cast<std::size_t>(format)];
}

// Linear search over the names table, the inverse of `record_input_format_name`; an unknown name
// gives nothing.
std::optional<RecordInputFormat> record_input_format_from_name(std::string_view name) {
    for (std::size_t k = 0; k < record_input_format_names.size(); ++k)
        if (record_input_format_names[k] == name)
            return static_cast<RecordInputFormat>(k);
    return std::nullopt;
}

// `stream` is null for BAM and CRAM, which read through `binary_` instead.
AlignmentRecordReader::AlignmentRecordReader(std::unique_ptr<ByteStream> stream,
                                             RecordInputFormat format, const ProblemSpec* problem,
                                             const SequenceStore& store)
    : stream_(std::move(stream)),
      buffer_(new char[buffer_size]),
      problem_(problem),
      store_(&store),
      format_(format) {}

// BAM and CRAM are opened through htslib and must yield a header before any record; every other
// format is read as bytes from a file or from standard input.
Result<AlignmentRecordReader> AlignmentRecordReader::open(std::string_view path,
                                                          RecordInputFormat format,
                                                          const ProblemSpec* problem,
                                                          const SequenceStore& store) {
    if (format == RecordInputFormat::bam || format == RecordInputFormat::cram) {
        // htslib reports through our messages, never on standard error.
        hts_set_log_level(HTS_LOG_OFF);
        // htslib itself reads standard input when given "-".
        const std::string name = is_standard_input(path) ? std::string("-") : std::string(path);
        auto binary = std::make_unique<Binary>();
        // Cleared first so that a stale errno is not reported; if htslib fails without setting it,
        // a generic reason is given.
        errno = 0;
        binary->file = hts_open(name.c_str(), "r");
        if (binary->file == nullptr)
            return std::unexpected(
                "failed to open alignment input " + std::string(path) + ": "
                + (errno != 0 ? std::strerror(errno) : "not a file htslib can read"));
        // `sam_read1` needs the header, so a file without one is refused at open time instead of
        // at the first record.
        binary->header = sam_hdr_read(binary->file);
        if (binary->header == nullptr)
            return std::unexpected("failed to open alignment input " + std::string(path) + ": no "
                                   + std::string(record_input_format_name(format))
                                   + " header could be read");
        binary->record = bam_init1();
        // With `binary_` set, `next_line_record` takes records from `read_binary_record` instead
        // of from the byte stream.
        AlignmentRecordReader reader(nullptr, format, problem, store);
        reader.binary_ = std::move(binary);
        return reader;
    }
    if (is_standard_input(path))
        return AlignmentRecordReader(std::make_unique<FdByteStream>(STDIN_FILENO, false), format,
                                     problem, store);
    auto file = FdByteStream::open(std::filesystem::path(path));
    if (!file)
        return std::unexpected("failed to open alignment input " + std::string(path) + ": "
                               + file.error());
    return AlignmentRecordReader(std::move(*file), format, problem, store);
}

// Standard input is read from `standard_input` through a byte stream; any other path is opened as
// the overload above does it.
Result<AlignmentRecordReader> AlignmentRecordReader::open(std::string_view path,
                                                          RecordInputFormat format,
                                                          const ProblemSpec* problem,
                                                          const SequenceStore& store,
                                                          std::istream& standard_input) {
    if (is_standard_input(path))
        return AlignmentRecordReader(std::make_unique<IstreamByteStream>(standard_input), format,
                                     problem, store);
    return open(path, format, problem, store);
}

// `done_` is sticky: after the end or a fatal error every call returns nothing. `record_index_`
// counts every item returned, records and recoverable errors alike.
std::optional<RecordItem> AlignmentRecordReader::next() {
    if (done_)
        return std::nullopt;
    std::optional<RecordItem> item = next_item();
    if (!item) {
        done_ = true;
        return std::nullopt;
    }
    ++record_index_;
    return item;
}

// The fatal error is still returned as an item; because `done_` is set here, the next call to
// `next` returns nothing.
ErrorRecord AlignmentRecordReader::error(ErrorStage stage, std::string code, std::string message) {
    done_ = true;
    ErrorRecord record =
        ErrorRecord::make(stage, std::move(code), std::move(message), default_context());
    record.error.recoverable = false;
    return record;
}

// An empty optional in `Parsed` means the input ended cleanly; a filled one is an error to pass
// on.
std::optional<RecordItem> AlignmentRecordReader::next_item() {
    std::optional<Sequences> found;
    // `found` is filled only by the PAF and SAM path, which looks the sequences up before
    // converting.
    Parsed parsed = format_ == RecordInputFormat::json ? next_json() : next_line_record(found);
    if (auto* failure = std::get_if<std::optional<ErrorRecord>>(&parsed)) {
        if (!*failure)
            return std::nullopt;
        return RecordItem(std::move(**failure));
    }
    return resolve(std::move(std::get<AlignmentRecord>(parsed)), std::move(found));
}

// Line formats ("jsonl", "paf", "sam").

AlignmentRecordReader::Parsed AlignmentRecordReader::next_line_record(
    std::optional<Sequences>& found) {
    // Loops past blank lines, SAM header lines and flag-excluded records until a line yields a
    // record, an error or the end.
    for (;;) {
        switch (binary_ ? read_binary_record() : read_line()) {
            case Read::failed:
                return read_failure("failed to read alignment input: ");
            case Read::end:
                return std::optional<ErrorRecord>();
            case Read::byte:
                break;
        }
        // `number` is this line's number; `line_` already names the next one.
        const std::uint64_t number = line_++;
        // Only the first text line is checked for a binary signature, so a binary file opened as
        // text fails with a clear message.
        if (number == 1 && !binary_) {
            if (const auto kind = binary_kind(text_))
                return error(ErrorStage::input_parse, "binary_input",
                             "alignment input is " + std::string(*kind) + ", not "
                                 + std::string(record_input_format_name(format_))
                                 + " text; give --format bam or cram for those, or decompress it");
        }
        // Every trailing terminator byte goes, so "\r\r\n" ends a line as "\n" does.
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r'))
            text_.pop_back();
        const std::string_view line = text_;
        if (has_non_ascii(line)) {
            ErrorContext context = default_context();
            context.source_line = number;
            // The context takes this line's number explicitly because `record_line_` still holds
            // the previous record's line.
            return recoverable_error(ErrorStage::record_parse, "non_ascii_record",
                                     "alignment record contains non-ASCII data",
                                     std::move(context));
        }
        // `all_of` is true for an empty line, so `front()` is only reached when the line has at
        // least one byte.
        if (std::all_of(line.begin(), line.end(), is_line_blank)
            || (sam_lines() && line.front() == '@'))
            continue;
        // Excluded records are dropped before any lookup or conversion and counted: with exclude
        // flags 0x100, a line whose flag is 256 is skipped.
        if (sam_lines() && options_.exclude_flags != 0) {
            // Unreadable flags are left for the converter to report.
            const std::vector<std::string_view> fields = leading_fields(line, 2);
            if (fields.size() == 2) {
                const auto flag = detail::parse_decimal<std::uint16_t>(fields[1]);
                if (flag && (*flag & options_.exclude_flags) != 0) {
                    ++skipped_.excluded_flags;
                    continue;
                }
            }
        }
        // Set only for lines that become records, so error contexts point at the record's own
        // line.
        record_line_ = number;
        if (format_ != RecordInputFormat::jsonl)
            return tab_separated_record(line, found);
        // A bad JSON Lines record is recoverable: the next line is a fresh record.
        auto record = read_alignment_record(line);
        if (!record)
            return recoverable_error(ErrorStage::record_parse, "invalid_alignment_json",
                                     std::move(record).error(), default_context());
        return std::move(*record);
    }
}

AlignmentRecordReader::Parsed AlignmentRecordReader::tab_separated_record(
    std::string_view line, std::optional<Sequences>& found) {
    // SAM has 11 mandatory columns and PAF 12; the query name is column 0 and the target is column
    // 5 in PAF, RNAME (column 2) in SAM.
    const bool paf = format_ == RecordInputFormat::paf;
    const std::size_t required = paf ? 12 : 11;
    const std::vector<std::string_view> fields = leading_fields(line, required);
    if (fields.size() < required)
        return recoverable_error(
            ErrorStage::record_parse, "too_few_fields",
            "record has fewer than " + std::to_string(required) + " tab-separated fields",
            default_context());
    // PAF has no flags: its records are no pair's mates.
    const std::uint16_t flag =
        paf ? 0 : detail::parse_decimal<std::uint16_t>(fields[1]).value_or(0);
    // Sequences are looked up before the problem is checked, so an unknown id is reported even
    // when no problem was given.
    auto looked_up = lookup(fields[0], fields[paf ? 5 : 2], default_context(), flag);
    if (auto* failure = std::get_if<ErrorRecord>(&looked_up))
        return std::move(*failure);
    Sequences& sequences = std::get<Sequences>(looked_up);
    if (problem_ == nullptr)
        return error(ErrorStage::record_parse, "missing_problem",
                     "--mode and scoring are required for PAF/SAM");
    // The converter sees only this record's two sequences, under their ids.
    const SequenceMap queries{{sequences.query_id, sequences.query}};
    const SequenceMap targets{{sequences.target_id, sequences.target}};
    const ExternalReadOptions read{.first_line = record_line_,
                                   .both_strands = options_.both_strands};
    auto records = paf ? records_from_paf(line, *problem_, queries, targets, read)
                       : records_from_sam(line, *problem_, queries, targets, read);
    if (!records)
        return recoverable_error(ErrorStage::record_parse, "invalid_alignment_record",
                                 std::move(records).error(), default_context());
    if (records->empty())
        return recoverable_error(ErrorStage::record_parse, "invalid_alignment_record",
                                 "record did not contain an alignment", default_context());
    // Only the last converted record is kept; its pair index is replaced with the reader's own
    // count.
    AlignmentRecord record = std::move(records->back());
    record.pair.index = record_index_;
    // Handing the sequences to `resolve` spares a second lookup when the ids still match.
    found = std::move(sequences);
    return record;
}

// "json": one object, or an array framed element by element.

AlignmentRecordReader::Parsed AlignmentRecordReader::next_json() {
    // `container_` decides the framing from the first non-whitespace byte: "[" starts an array of
    // objects, anything else must be a single object.
    char byte = 0;
    switch (skip_json_whitespace(byte)) {
        case Read::failed:
            return read_failure("failed to read JSON input: ");
        case Read::end:
            // Only input with nothing but whitespace is an error; an object or array that already
            // began ends quietly.
            if (container_ == Container::undecided)
                return error(ErrorStage::input_parse, "empty_json",
                             "JSON input contains no alignment records");
            // An array cut off after a complete element ends quietly, like a closed one.
            return std::optional<ErrorRecord>();
        case Read::byte:
            break;
    }
    switch (container_) {
        case Container::undecided:
            // A single object: any later non-whitespace data is reported as trailing on the next
            // call.
            if (byte != '[') {
                container_ = Container::object;
                return json_element(byte);
            }
            container_ = Container::array;
            switch (skip_json_whitespace(byte)) {
                case Read::failed:
                    return read_failure("failed to read JSON input: ");
                case Read::end:
                    return error(ErrorStage::input_parse, "truncated_json",
                                 "JSON array is not closed");
                case Read::byte:
                    break;
            }
            // "[]" is an empty array: the input ends with no records and no error.
            if (byte == ']')
                return std::optional<ErrorRecord>();
            return json_element(byte);
        case Container::object:
            return error(ErrorStage::input_parse, "trailing_json",
                         "unexpected data after JSON alignment record");
        case Container::array:
            break;
    }
    // After an array element only "," or "]" may follow.
    if (byte == ']')
        return std::optional<ErrorRecord>();
    if (byte != ',')
        return error(ErrorStage::input_parse, "invalid_json_separator",
                     "expected ',' or ']' after JSON alignment record");
    switch (skip_json_whitespace(byte)) {
        case Read::failed:
            return read_failure("failed to read JSON input: ");
        case Read::end:
            return error(ErrorStage::input_parse, "truncated_json",
                         "JSON array ends after a comma");
        case Read::byte:
            break;
    }
    // A "]" here is not an object either: trailing commas are rejected.
    return json_element(byte);
}

// Copies one object's bytes into `text_` by tracking nesting and strings, then parses it; parse
// and framing errors here are fatal, unlike a bad JSON Lines record.
AlignmentRecordReader::Parsed AlignmentRecordReader::json_element(char first) {
    // `read_byte` counts newlines into `line_`, so this is the line holding the object's opening
    // brace.
    record_line_ = line_;
    if (first != '{')
        return error(ErrorStage::input_parse, "invalid_json_container",
                     "JSON alignment input must contain objects");
    // The opening brace was already consumed by the caller, so it seeds the text.
    text_.assign(1, '{');
    // Only nesting and strings matter for framing; the JSON reader checks everything else.
    std::uint64_t depth = 1;
    bool in_string = false;
    bool escaped = false;
    // Braces and brackets share one depth, and braces inside strings do not count: in {"a":"}"}
    // the quoted brace leaves the depth at 1.
    while (depth > 0) {
        char byte = 0;
        switch (read_byte(byte)) {
            case Read::failed:
                return read_failure("failed to read JSON input: ");
            case Read::end:
                return error(ErrorStage::input_parse, "truncated_json",
                             "JSON input ended inside an alignment record");
            case Read::byte:
                break;
        }
        text_.push_back(byte);
        if (in_string) {
            // The byte after a backslash is taken as is, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                in_string = false;
        } else if (byte == '{' || byte == '[') {
            ++depth;
        } else if (byte == '}' || byte == ']') {
            --depth;
        } else if (byte == '"') {
            in_string = true;
        }
    }
    auto record = read_alignment_record(text_);
    if (!record)
        return error(ErrorStage::record_parse, "invalid_alignment_json", std::move(record).error());
    return std::move(*record);
}

// Resolving.

std::variant<AlignmentRecordReader::Sequences, ErrorRecord> AlignmentRecordReader::lookup(
    std::string_view query_id, std::string_view target_id, const ErrorContext& context,
    std::optional<std::uint16_t> flag) {
    // Both ids are copied into owned strings because the lines they point into are overwritten by
    // the next read.
    Sequences sequences{.query_id = std::string(query_id),
                        .target_id = std::string(target_id),
                        .query = {},
                        .target = {},
                        .mate = 0};
    if (flag)
        sequences.mate = (*flag & 0x40) != 0 ? 1 : (*flag & 0x80) != 0 ? 2 : 0;
    // A second mate's query comes from the separate mate store when one is set; targets always
    // come from the main store.
    const bool second_mate = flag && (*flag & 0x80) != 0 && options_.mates != nullptr;
    for (const SequenceSide side : {SequenceSide::query, SequenceSide::target}) {
        const bool query = side == SequenceSide::query;
        const std::string& id = query ? sequences.query_id : sequences.target_id;
        const SequenceStore& store = query && second_mate ? *options_.mates : *store_;
        // The outer result fails on a source read error; the inner optional is empty when the id
        // is absent.
        auto sequence = store.borrow(side, id);
        // Mappers strip a read name's "/1" or "/2"; FASTQ files may or may not have it. Without
        // a mate flag, a suffix is added only when just one of the two names exists.
        if (query && flag && sequence && !*sequence) {
            if (id.ends_with("/1") || id.ends_with("/2")) {
                sequence = store.borrow(side, id.substr(0, id.size() - 2));
            } else if (sequences.mate != 0) {
                sequence = store.borrow(side, id + (sequences.mate == 2 ? "/2" : "/1"));
            } else {
                // "/2" is looked up only if reading "/1" did not fail. A read failure on either is
                // kept. If exactly one name exists it is used: "r" absent, "r/1" present, "r/2"
                // absent gives "r/1". If both or neither exist, the id stays absent.
                auto first = store.borrow(side, id + "/1");
                auto second = first ? store.borrow(side, id + "/2") : std::move(first);
                if (!first || !second)
                    sequence = !first ? std::move(first) : std::move(second);
                else if (first->has_value() != second->has_value())
                    sequence = first->has_value() ? std::move(first) : std::move(second);
            }
        }
        // A read failure in the sequence source is fatal, so `done_` is set here as `error` would,
        // keeping the record's own context.
        if (!sequence) {
            done_ = true;
            ErrorRecord record = ErrorRecord::make(ErrorStage::resolve, "source_read_failed",
                                                   std::move(sequence).error(), context);
            record.error.recoverable = false;
            return record;
        }
        // An absent id only skips this record; reading goes on.
        if (!*sequence)
            return query ? recoverable_error(ErrorStage::resolve, "missing_query_id",
                                             "query id '" + id + "' is missing from query sources",
                                             context)
                         : recoverable_error(
                             ErrorStage::resolve, "missing_target_id",
                             "target id '" + id + "' is missing from target sources", context);
        (query ? sequences.query : sequences.target) = std::move(**sequence);
    }
    return sequences;
}

RecordItem AlignmentRecordReader::resolve(AlignmentRecord record, std::optional<Sequences> found) {
    // PAF and SAM lines were resolved before conversion; the store would give the same entries.
    if (!found || found->query_id != record.pair.query.id
        || found->target_id != record.pair.target.id) {
        // JSON records name their ids, so the error context carries them along with the record's
        // source line.
        const ErrorContext context{.pair_index = record.pair.index,
                                   .query_id = record.pair.query.id,
                                   .target_id = record.pair.target.id,
                                   .source_line = record_line_};
        // No flag is passed, so JSON records get no mate suffix fallback and always use the main
        // store.
        auto looked_up = lookup(record.pair.query.id, record.pair.target.id, context);
        if (auto* failure = std::get_if<ErrorRecord>(&looked_up))
            return std::move(*failure);
        found = std::move(std::get<Sequences>(looked_up));
    }
    return ResolvedAlignment{.record = std::move(record),
                             .query = std::move(found->query),
                             .target = std::move(found->target),
                             .mate = found->mate};
}

// Buffered input.

AlignmentRecordReader::Read AlignmentRecordReader::fill() {
    // Refills only when every buffered byte has been consumed.
    if (pos_ < end_)
        return Read::byte;
    // The end is sticky: a terminal or pipe could yield more after a zero-byte read.
    if (eof_)
        return Read::end;
    // `pos_` and `end_` are reset only after a read that returned bytes, so a failed or empty read
    // leaves the buffer state as it was.
    auto n = stream_->read(buffer_.get(), buffer_size);
    if (!n) {
        failure_ = std::move(n).error();
        return Read::failed;
    }
    if (*n == 0) {
        eof_ = true;
        return Read::end;
    }
    pos_ = 0;
    end_ = *n;
    return Read::byte;
}

// Newlines are counted here only for the JSON path; the line path counts lines in
// `next_line_record`.
AlignmentRecordReader::Read AlignmentRecordReader::read_byte(char& byte) {
    const Read state = fill();
    if (state != Read::byte)
        return state;
    byte = buffer_[pos_++];
    if (byte == '\n')
        ++line_;
    return Read::byte;
}

// Returns the first non-whitespace byte through `byte`, or the end or failure met first.
AlignmentRecordReader::Read AlignmentRecordReader::skip_json_whitespace(char& byte) {
    for (;;) {
        const Read state = read_byte(byte);
        if (state != Read::byte || !is_json_whitespace(byte))
            return state;
    }
}

// Gathers a line across buffer refills up to and including its newline. A last line without a
// newline is still returned, and the end is reported only when no byte was read at all.
AlignmentRecordReader::Read AlignmentRecordReader::read_line() {
    text_.clear();
    bool any = false;
    for (;;) {
        const Read state = fill();
        if (state == Read::failed)
            return state;
        if (state == Read::end)
            break;
        const char* begin = buffer_.get() + pos_;
        // Searches only the unread part of the buffer, from `pos_` to `end_`.
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
        const std::size_t take =
            newline != nullptr ? static_cast<std::size_t>(newline - begin) + 1 : end_ - pos_;
        text_.append(begin, take);
        pos_ += take;
        any = true;
        if (newline != nullptr)
            break;
    }
    return any ? Read::byte : Read::end;
}

// BAM and CRAM records arrive as SAM lines, so they follow SAM's header and flag rules.
bool AlignmentRecordReader::sam_lines() const {
    return format_ == RecordInputFormat::sam || format_ == RecordInputFormat::bam
           || format_ == RecordInputFormat::cram;
}

// BAM and CRAM: htslib decodes each record, and its SAM line takes the place of a text line, so
// checks and messages are those of SAM ("line" N being the N-th record).
AlignmentRecordReader::Read AlignmentRecordReader::read_binary_record() {
    Binary& binary = *binary_;
    // The reference is applied lazily, on the first read; the flag is set first, so a failure is
    // not retried, and it ends the input anyway.
    if (!binary.reference_set) {
        binary.reference_set = true;
        if (format_ == RecordInputFormat::cram) {
            if (!options_.cram_reference) {
                failure_ = "CRAM records need the target file as their reference";
                return Read::failed;
            }
            if (hts_set_opt(binary.file, CRAM_OPT_REFERENCE, options_.cram_reference->c_str())
                != 0) {
                failure_ = "cannot use " + *options_.cram_reference + " as the CRAM reference";
                return Read::failed;
            }
        }
    }
    // htslib returns -1 at the end of the records and a lower value when a record cannot be
    // decoded.
    const int read = sam_read1(binary.file, binary.header, binary.record);
    if (read == -1)
        return Read::end;
    if (read < -1) {
        failure_ = "record " + std::to_string(line_) + " could not be decoded";
        return Read::failed;
    }
    // Resetting the length reuses the string's memory for each record's SAM text.
    binary.line.l = 0;
    if (sam_format1(binary.header, binary.record, &binary.line) < 0) {
        failure_ = "record " + std::to_string(line_) + " could not be written as SAM";
        return Read::failed;
    }
    // The SAM text has no trailing newline, so the terminator stripping after it removes nothing.
    text_.assign(binary.line.s, binary.line.l);
    return Read::byte;
}

// Errors.

ErrorRecord AlignmentRecordReader::read_failure(std::string_view prefix) {
    // Every read failure is fatal and ends the input, with the stored failure text appended to the
    // prefix.
    return error(ErrorStage::input_parse, "input_read_failed", std::string(prefix) + failure_);
}

// No ids are known at this point, only the record's index and the line it came from.
ErrorContext AlignmentRecordReader::default_context() const {
    return ErrorContext{.pair_index = record_index_,
                        .query_id = std::nullopt,
                        .target_id = std::nullopt,
                        .source_line = record_line_};
}

// Unlike `error`, this leaves `done_` unset, so `next` goes on to the following record after
// returning it.
ErrorRecord AlignmentRecordReader::recoverable_error(ErrorStage stage, std::string code,
                                                     std::string message,
                                                     ErrorContext context) const {
    return ErrorRecord::make(stage, std::move(code), std::move(message), std::move(context));
}

}  // namespace rux_dp
