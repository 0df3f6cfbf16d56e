/*
 * Reads and writes SAM alignment lines for pairs whose query and target sequences are already
 * known by id. `records_from_sam` walks the text line by line, skipping blanks and headers, and
 * hands each alignment line to `record_from_sam_line`. That function checks FLAG, ids, POS,
 * clipping and SEQ, canonicalizes the CIGAR against the sequences and builds the record through
 * the shared external-record helpers. `record_to_sam` goes the other way: it checks that both ids
 * are legal SAM names, reverse-complements the query for reverse-strand records, wraps the traced
 * CIGAR in soft clips and emits one tab-separated line with AS and NM tags.
 */
#include "rux_dp/oracle/sam.hpp"

#include "rux_dp/oracle/external_records_detail.hpp"

#include "rux_dp/alignment/reverse_complement.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rux_dp {

namespace {

std::string line_text(std::uint64_t line) {
    return "SAM line " + std::to_string(line);
}

// Sizes are compared first, so `std::equal` never reads past the end of `b`; the cast to unsigned
// char keeps `toupper` defined for bytes above 0x7f.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x))
                      == std::toupper(static_cast<unsigned char>(y));
           });
}

// One SAM alignment line as a record with pair index `index`; `line` is its number in messages.
Result<AlignmentRecord> record_from_sam_line(std::string_view text, std::uint64_t line,
                                             std::uint64_t index, const ProblemSpec& problem,
                                             const SequenceMap& queries, const SequenceMap& targets,
                                             const ExternalReadOptions& options) {
    // Fields 0 to 10 are SAM's mandatory columns (QNAME, FLAG, RNAME, POS, MAPQ, CIGAR, RNEXT,
    // PNEXT, TLEN, SEQ, QUAL); optional tags start at index 11.
    std::vector<std::string_view> fields = detail::split_tabs(text);
    // Some writers end a line with a tab; the empty fields after the last tag carry nothing.
    while (fields.size() > 11 && fields.back().empty())
        fields.pop_back();
    if (fields.size() < 11)
        return std::unexpected(line_text(line) + " has fewer than 11 fields");

    const std::optional<std::uint16_t> flag = detail::parse_decimal<std::uint16_t>(fields[1]);
    if (!flag)
        return std::unexpected(line_text(line) + " has invalid FLAG");
    // Bit 0x4 marks an unmapped read and bit 0x10 the reverse strand; an unmapped line has no
    // alignment to check, so it is an error rather than skipped.
    if ((*flag & 0x4) != 0)
        return std::unexpected(line_text(line) + " is unmapped");
    const bool reverse = (*flag & 0x10) != 0;
    if (reverse && !options.both_strands)
        return std::unexpected(line_text(line) + " uses unsupported reverse strand");

    const auto query = queries.find(fields[0]);
    if (query == queries.end())
        return std::unexpected("SAM query id '" + std::string(fields[0])
                               + "' is missing from query sources");
    const auto target = targets.find(fields[2]);
    if (target == targets.end())
        return std::unexpected("SAM target id '" + std::string(fields[2])
                               + "' is missing from target sources");

    const std::optional<std::uint64_t> pos = detail::parse_decimal<std::uint64_t>(fields[3]);
    if (!pos)
        return std::unexpected(line_text(line) + " has invalid POS");
    if (*pos == 0)
        return std::unexpected(line_text(line) + " POS must be positive");
    // POS is 1-based, so POS 1 gives target_start 0; POS 0 is rejected first because it would wrap
    // to the largest 64-bit value.
    const std::uint64_t target_start = *pos - 1;

    auto parsed = raw_cigar_runs(fields[5]);
    if (!parsed)
        return std::unexpected(std::move(parsed).error());
    // Hard clips stand outermost: their bases are in the query source but not in SEQ.
    std::span<const RawCigarRun> runs(*parsed);
    std::uint64_t leading_hard = 0;
    std::uint64_t trailing_hard = 0;
    // Example: "3H5M2H" gives leading_hard 3, trailing_hard 2 and leaves runs as [5M].
    if (!runs.empty() && runs.front().op == "H") {
        leading_hard = runs.front().length;
        runs = runs.subspan(1);
    }
    if (!runs.empty() && runs.back().op == "H") {
        trailing_hard = runs.back().length;
        runs = runs.first(runs.size() - 1);
    }
    // A lone "S" run is a trailing clip only: an empty alignment at the start of the query is
    // written as "mS", and counting the run twice would give the span (m, 0).
    const std::size_t count = runs.size();
    // Example: runs [4S] give leading false and trailing true, so trailing_soft is 4 and
    // leading_soft is 0.
    const bool leading = count > 1 && runs.front().op == "S";
    const bool trailing = count > 0 && runs.back().op == "S";
    const std::uint64_t leading_soft = leading ? runs.front().length : 0;
    const std::uint64_t trailing_soft = trailing ? runs.back().length : 0;
    // Only the first and last runs may be soft clips; any "S" between them is rejected.
    for (std::size_t k = 1; k + 1 < count; ++k) {
        if (runs[k].op == "S")
            return std::unexpected(line_text(line) + " has internal soft clipping");
    }
    // Saturating addition keeps an oversized clip length from wrapping to a small one.
    const std::uint64_t leading_clip = detail::saturating_add(leading_hard, leading_soft);
    const std::uint64_t trailing_clip = detail::saturating_add(trailing_hard, trailing_soft);
    std::string unclipped;
    // Rebuilds the CIGAR text without its clips, e.g. "2S5M1I3M" becomes "5M1I3M".
    for (std::size_t k = leading ? 1 : 0; k < (trailing ? count - 1 : count); ++k) {
        unclipped += std::to_string(runs[k].length);
        unclipped += runs[k].op;
    }
    // FLAG 0x10: SEQ, CIGAR and clips all run along the reverse complement of the query.
    const std::string_view forward_query = query->second;
    // `reversed` owns the reverse complement, and `query_seq` views it, so it must stay alive
    // while `query_seq` is used.
    const std::string reversed = reverse ? reverse_complement(forward_query) : std::string();
    const std::string_view query_seq = reverse ? std::string_view(reversed) : forward_query;
    const std::string_view target_seq = target->second;
    auto cigar =
        canonicalize_external_cigar(unclipped, leading_clip, target_start, query_seq, target_seq);
    if (!cigar)
        return std::unexpected(std::move(cigar).error());

    // The order of the two tests keeps the unsigned subtraction from underflowing. Example: query
    // length 10 with "2H5M3S" gives leading_clip 2, trailing_clip 3 and query_span (2, 7).
    if (query_seq.size() < trailing_clip || query_seq.size() - trailing_clip < leading_hard)
        return std::unexpected(line_text(line) + " clipping exceeds query length");
    const AlignmentSpan query_span{leading_clip, query_seq.size() - trailing_clip};

    const std::uint64_t consumed = detail::cigar_totals(*cigar).target;
    // Checked before the addition so the span end cannot wrap past the largest 64-bit value.
    if (target_start > std::numeric_limits<std::uint64_t>::max() - consumed)
        return std::unexpected("SAM target coordinate overflow");
    const AlignmentSpan target_span{target_start, target_start + consumed};

    // SEQ holds every base but the hard-clipped ones; case carries no meaning in it.
    const std::string_view stored =
        query_seq.substr(leading_hard, query_seq.size() - trailing_hard - leading_hard);
    // A SEQ of "*" means the sequence was omitted, so there is nothing to compare.
    if (fields[9] != "*" && !equal_ignoring_case(fields[9], stored))
        return std::unexpected(line_text(line) + " SEQ does not match the resolved query source");

    auto tags = parse_tags(std::span(fields).subspan(11));
    if (!tags)
        return std::unexpected(std::move(tags).error());
    // NM is checked against the canonical CIGAR, not the text as read.
    if (auto nm = validate_nm_tag(*tags, *cigar, line, "SAM"); !nm)
        return std::unexpected(std::move(nm).error());
    // The objective for `problem.mode` is taken from the parsed tags.
    auto objective = external_objective(problem.mode, *tags, line, "SAM");
    if (!objective)
        return std::unexpected(std::move(objective).error());

    return external_record(
        ExternalRecordInputs{.cigar = std::move(*cigar),
                             .query_span = query_span,
                             .target_span = target_span,
                             .problem = problem,
                             .objective = *objective,
                             .query_id = query->first,
                             .target_id = target->first,
                             .query = query->second,
                             .target = target->second,
                             .format = "sam",
                             .pair_index = index,
                             .query_length = query_seq.size(),
                             .target_length = target_seq.size(),
                             .strand = reverse ? std::optional(Strand::reverse) : std::nullopt});
}

// Appends a soft clip "<length>S".
void push_clip(std::string& cigar, std::uint64_t length) {
    cigar += std::to_string(length);
    cigar.push_back('S');
}

}  // namespace

namespace {

bool alphanumeric(unsigned char c) {
    // An explicit ASCII range test, so the result does not depend on the C locale as `isalnum`
    // would.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// QNAME is [!-?A-~]{1,254}: printable ASCII but "@" (which would start a header line).
// Bytes past ASCII are left to the reader, as ids in other encodings have always been written
// (and sort by their bytes); the ASCII rules are SAM's own.
bool qname_byte(unsigned char c) {
    // Example: '@' and the space byte are rejected, while 0xC3 is accepted.
    return c >= 0x80 || (c >= '!' && c <= '~' && c != '@');
}

// RNAME is [0-9A-Za-z!#$%&+./:;?@^_|~-][0-9A-Za-z!#$%&*+./:;=?@^_|~-]*.
bool rname_byte(unsigned char c, bool first) {
    // '*' and '=' are allowed only after the first byte; the remaining punctuation is allowed
    // anywhere.
    if (alphanumeric(c) || c >= 0x80)
        return true;
    if (c == '*' || c == '=')
        return !first;
    return std::string_view("!#$%&+./:;?@^_|~-").find(static_cast<char>(c))
           != std::string_view::npos;
}

// Names a byte for an error message; control and non-ASCII bytes come out as hex, e.g. 0x1b gives
// "the byte 0x1b".
std::string byte_name(unsigned char c) {
    if (c == '\0')
        return "a NUL byte";
    if (c == ' ')
        return "a space";
    if (c == '\t')
        return "a tab";
    if (c == '\n')
        return "a line break";
    static constexpr char digits[] = "0123456789abcdef";
    if (c < 0x20 || c >= 0x7f)
        return std::string("the byte 0x") + digits[c >> 4] + digits[c & 15];
    return std::string("'") + static_cast<char>(c) + "'";
}

// The id for a message: bytes outside printable ASCII as \xHH, and at most 64 of them.
std::string printable_id(std::string_view id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // At most the first 64 bytes are shown, with "..." added when the id is longer.
    for (const char ch : id.substr(0, 64)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            text.push_back(ch);
        } else {
            text += "\\x";
            text.push_back(digits[c >> 4]);
            text.push_back(digits[c & 15]);
        }
    }
    if (id.size() > 64)
        text += "...";
    return text;
}

// Why `id` cannot be written as SAM's QNAME (`query`) or RNAME, or nothing when it can.
std::optional<std::string> invalid_sam_name(std::string_view id, bool query) {
    // Checks run in order: empty, then length (QNAME only), then the first disallowed byte, so one
    // reason is reported.
    if (id.empty())
        return "it is empty";
    if (query && id.size() > 254)
        return "it is " + std::to_string(id.size()) + " bytes long, over 254";
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (query ? !qname_byte(c) : !rname_byte(c, i == 0))
            return "it "
                   + std::string(i == 0 && !query && (c == '*' || c == '=') ? "starts with "
                                                                            : "contains ")
                   + byte_name(c);
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> record_to_sam(const AlignmentRecord& record, std::string_view forward_query) {
    if (!record.alignment.trace)
        return std::unexpected("SAM requires a traceback");
    // A name SAM does not allow would make an invalid file that other tools reject or misread.
    for (const bool is_query : {true, false}) {
        const std::string& id = is_query ? record.pair.query.id : record.pair.target.id;
        if (auto reason = invalid_sam_name(id, is_query))
            return std::unexpected("pair " + std::to_string(record.pair.index) + ": "
                                   + (is_query ? "query id '" : "target id '") + printable_id(id)
                                   + "' cannot be a SAM " + (is_query ? "QNAME" : "RNAME") + ": "
                                   + *reason);
    }
    // The clip lengths below are measured against `query.size()`, so the sequence must have the
    // length the record declares.
    if (forward_query.size() != record.pair.query.length)
        return std::unexpected("query sequence '" + record.pair.query.id + "' has length "
                               + std::to_string(forward_query.size()) + " but record declares "
                               + std::to_string(record.pair.query.length));
    const TraceRecord& trace = *record.alignment.trace;
    // A reverse-strand record is written as mappers do: FLAG 16, SEQ and clips reversed.
    const bool reverse = record.alignment.reverse();
    const std::string reversed = reverse ? reverse_complement(forward_query) : std::string();
    const std::string_view query = reverse ? std::string_view(reversed) : forward_query;

    std::string cigar;
    // The clips are written as soft clips so SEQ carries the whole query. Example: query length
    // 10, span (2, 7) and CIGAR "5M" give "2S5M3S".
    if (trace.query_span.start > 0)
        push_clip(cigar, trace.query_span.start);
    cigar += trace.cigar.text();
    if (trace.query_span.end < query.size())
        push_clip(cigar, query.size() - trace.query_span.end);
    // An empty CIGAR arises only when the query is empty and the traced CIGAR is empty; SAM writes
    // "*" for it.
    if (cigar.empty())
        cigar = "*";

    // POS is 1-based; a start at the largest 64-bit value still gets its true successor.
    const std::uint64_t start = trace.target_span.start;
    // start + 1 would wrap to 0 at the largest value, so its successor 2^64 is written as literal
    // text.
    const std::string pos = start == std::numeric_limits<std::uint64_t>::max()
                                ? std::string("18446744073709551616")
                                : std::to_string(start + 1);

    std::string line;
    // Written in order: QNAME, FLAG, RNAME, POS, MAPQ 255, CIGAR, RNEXT "*", PNEXT 0, TLEN 0 and
    // SEQ, each followed by a tab; QUAL "*" closes the mandatory columns.
    for (const std::string_view field :
         {std::string_view(record.pair.query.id), std::string_view(reverse ? "16" : "0"),
          std::string_view(record.pair.target.id), std::string_view(pos), std::string_view("255"),
          std::string_view(cigar), std::string_view("*"), std::string_view("0"),
          std::string_view("0"), query}) {
        line.append(field);
        line.push_back('\t');
    }
    line.push_back('*');
    // AS is written only for score objectives, while NM is always written, counting the edits in
    // the traced CIGAR.
    if (record.alignment.objective.kind == ObjectiveKind::score)
        line.append("\tAS:i:" + std::to_string(record.alignment.objective.value));
    line.append("\tNM:i:" + std::to_string(detail::cigar_totals(trace.cigar).edits));
    line.push_back('\n');
    return line;
}

Result<std::vector<AlignmentRecord>> records_from_sam(std::string_view text,
                                                      const ProblemSpec& problem,
                                                      const SequenceMap& queries,
                                                      const SequenceMap& targets,
                                                      const ExternalReadOptions& options) {
    std::vector<AlignmentRecord> records;
    // Starting one below `first_line` makes the first increment land on `first_line`; header and
    // blank lines are still counted so messages point at the true line.
    std::uint64_t line_number = options.first_line - 1;
    for (const std::string_view line : detail::split_lines(text)) {
        ++line_number;
        // Lines starting with '@' are SAM header lines.
        if (line.empty() || line.front() == '@')
            continue;
        // The pair index is the number of records accepted so far, so indices follow the order of
        // the alignment lines.
        auto record = record_from_sam_line(line, line_number, records.size(), problem, queries,
                                           targets, options);
        if (!record)
            return std::unexpected(std::move(record).error());
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace rux_dp
