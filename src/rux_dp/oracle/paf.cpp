/*
 * Converts between alignment records and PAF text, in both directions. Reading splits each
 * non-blank line into tab fields and finds its query and target ids in the given sequence maps. It
 * then parses the six coordinate columns and the tags, and takes the alignment from cg:Z or else
 * from a cs:Z string turned into a CIGAR. That CIGAR's totals are checked against columns 10 and
 * 11 and against both coordinate spans before the record is built. On a "-" line the query is
 * reverse-complemented and its span turned over, so the CIGAR is checked on the strand it runs
 * along; writing turns the span back to forward-strand coordinates.
 */
#include "rux_dp/oracle/paf.hpp"

#include "rux_dp/oracle/external_records_detail.hpp"

#include "rux_dp/alignment/reverse_complement.hpp"

#include <cctype>
#include <cstdint>
#include <utility>

namespace rux_dp {

namespace {

// An empty line counts as blank; otherwise every character must be a space or lie in '\t'..'\r'
// (tab, line feed, vertical tab, form feed, carriage return).
bool is_blank(std::string_view line) {
    for (const char c : line) {
        if (c != ' ' && (c < '\t' || c > '\r'))
            return false;
    }
    return true;
}

// `line` is the caller's line number as it appears in messages, not an offset into the text.
std::string line_text(std::uint64_t line) {
    return "PAF line " + std::to_string(line);
}

// The CIGAR ("=", "X", "I", "D") that a cs string stands for, short (":10") or long ("=ACGT")
// form. Its "=" and "X" runs are then checked against the sources like any CIGAR.
Result<std::string> cigar_from_cs(std::string_view cs, std::uint64_t line) {
    // Example: ":10*ag+tt-c" gives "10=", then "1X", then "2I", then "1D", so the result is
    // "10=1X2I1D".
    std::string cigar;
    std::size_t k = 0;
    // Captures `k` by reference, so the offset in the message is where the failing operation
    // starts, not where the lambda was made.
    const auto malformed = [&] {
        return std::unexpected(line_text(line) + " has malformed cs:Z at offset "
                               + std::to_string(k));
    };
    while (k < cs.size()) {
        const char op = cs[k];
        std::size_t end = k + 1;
        if (op == ':') {
            while (end < cs.size() && cs[end] >= '0' && cs[end] <= '9')
                ++end;
            // The digits after ':' are parsed as the run length; a length of zero is refused, as
            // is any digit run that parse_decimal rejects.
            const auto length = detail::parse_decimal<std::uint64_t>(cs.substr(k + 1, end - k - 1));
            if (!length || *length == 0)
                return malformed();
            cigar += std::to_string(*length) + "=";
        } else if (op == '*') {
            // One substitution: the target base, then the query base.
            if (cs.size() - k < 3 || !std::isalpha(static_cast<unsigned char>(cs[k + 1]))
                || !std::isalpha(static_cast<unsigned char>(cs[k + 2])))
                return malformed();
            end = k + 3;
            cigar += "1X";
        } else if (op == '=' || op == '+' || op == '-') {
            // Counts the letters after the operator as bases; for example "=ACGT" becomes "4=" and
            // "-ac" becomes "2D". At least one letter is required.
            while (end < cs.size() && std::isalpha(static_cast<unsigned char>(cs[end])))
                ++end;
            if (end == k + 1)
                return malformed();
            cigar += std::to_string(end - k - 1);
            cigar += op == '=' ? '=' : op == '+' ? 'I' : 'D';
        } else if (op == '~') {
            // Any '~' fails the whole line, wherever it appears in the string.
            return std::unexpected(line_text(line)
                                   + " cs:Z holds an intron ('~'), which has no exact alignment");
        } else {
            return malformed();
        }
        // Moves past the operation just consumed; every branch that continues sets `end` beyond
        // `k`, so the loop always advances.
        k = end;
    }
    return cigar;
}

// One PAF line as a record with pair index `index`; `line` is its number in messages.
Result<AlignmentRecord> record_from_paf_line(std::string_view text, std::uint64_t line,
                                             std::uint64_t index, const ProblemSpec& problem,
                                             const SequenceMap& queries, const SequenceMap& targets,
                                             const ExternalReadOptions& options) {
    // PAF has 12 fixed columns; SAM-style tags follow from column 13 on.
    std::vector<std::string_view> fields = detail::split_tabs(text);
    // A tab after the last tag leaves empty fields that no writer means as data.
    while (fields.size() > 12 && fields.back().empty())
        fields.pop_back();
    // Only trailing empty fields past column 12 are dropped, so an empty fixed column still counts
    // and is caught when it is parsed.
    if (fields.size() < 12)
        return std::unexpected(line_text(line) + " has fewer than 12 fields");
    // "-" is accepted only when `options.both_strands` is set; any other strand value, or "-"
    // without that option, is refused.
    const bool reverse = options.both_strands && fields[4] == "-";
    if (fields[4] != "+" && !reverse)
        return std::unexpected(line_text(line) + " uses unsupported reverse strand");
    // Column 1 holds the query id and column 6 the target id; both must be keys of their maps.
    const auto query = queries.find(fields[0]);
    if (query == queries.end())
        return std::unexpected("PAF query id '" + std::string(fields[0])
                               + "' is missing from query sources");
    const auto target = targets.find(fields[5]);
    if (target == targets.end())
        return std::unexpected("PAF target id '" + std::string(fields[5])
                               + "' is missing from target sources");

    // Columns 2, 3, 4, 7, 8, 9, in that order.
    constexpr std::pair<std::size_t, std::string_view> coordinate_columns[] = {
        {1, "PAF query length"},  {2, "PAF query start"},  {3, "PAF query end"},
        {6, "PAF target length"}, {7, "PAF target start"}, {8, "PAF target end"}};
    std::uint64_t values[6] = {};
    // Columns are parsed in table order, and the first failure returns with that column's label in
    // the message.
    for (std::size_t k = 0; k < 6; ++k) {
        auto value = parse_usize(fields[coordinate_columns[k].first], coordinate_columns[k].second);
        if (!value)
            return std::unexpected(std::move(value).error());
        values[k] = *value;
    }
    const auto [query_length, query_start, query_end, target_length, target_start, target_end] =
        values;

    // The tags are looked up later by name, each with a one-letter type and a text value.
    auto tags = parse_tags(std::span(fields).subspan(12));
    if (!tags)
        return std::unexpected(std::move(tags).error());
    // A "-" line counts query coordinates on the forward strand while its alignment runs along
    // the reverse complement: turn the span over onto that strand.
    const std::string_view forward_query = query->second;
    std::string reversed;
    AlignmentSpan query_span{query_start, query_end};
    if (reverse) {
        // This range check must come before the flip below: the subtractions are unsigned and
        // would wrap on a span past the query's end.
        if (query_start > query_end || query_end > forward_query.size())
            return std::unexpected(line_text(line) + " query coordinates "
                                   + std::to_string(query_start) + ".." + std::to_string(query_end)
                                   + " lie outside the query ("
                                   + std::to_string(forward_query.size()) + " bases)");
        // `reversed` owns the complemented text for the rest of the function, because
        // `oriented_query` is only a view of it.
        reversed = reverse_complement(forward_query);
        // Example: for a 100-base query with "-" coordinates 10..30, the span on the reverse
        // complement is 70..90.
        query_span = {forward_query.size() - query_end, forward_query.size() - query_start};
    }
    const std::string_view oriented_query = reverse ? std::string_view(reversed) : forward_query;

    // cg:Z is the alignment; without it, a cs:Z string (minimap2 --cs) says the same.
    const auto cg = tags->find(std::string_view("cg"));
    const auto cs = tags->find(std::string_view("cs"));
    std::string cigar_text;
    // Names the tag the CIGAR came from, for the count and consumption messages below.
    std::string_view source = "cg:Z";
    // A cg tag of any type other than Z fails the line. A cs tag of another type is passed over,
    // and the line is then reported as missing cg:Z.
    if (cg != tags->end()) {
        if (cg->second.type != 'Z')
            return std::unexpected(line_text(line) + " cg tag must use type Z");
        cigar_text = cg->second.value;
    } else if (cs != tags->end() && cs->second.type == 'Z') {
        auto converted = cigar_from_cs(cs->second.value, line);
        if (!converted)
            return std::unexpected(std::move(converted).error());
        cigar_text = std::move(*converted);
        source = "cs:Z";
    } else {
        return std::unexpected(line_text(line) + " is missing cg:Z");
    }
    // The CIGAR is checked from the oriented query start and the target start, against the
    // oriented query and the target sequence.
    auto cigar = canonicalize_external_cigar(cigar_text, query_span.start, target_start,
                                             oriented_query, target->second);
    if (!cigar)
        return std::unexpected(std::move(cigar).error());

    auto matches = parse_usize(fields[9], "PAF matching-base count");
    if (!matches)
        return std::unexpected(std::move(matches).error());
    auto block = parse_usize(fields[10], "PAF alignment block length");
    if (!block)
        return std::unexpected(std::move(block).error());
    const detail::CigarTotals totals = detail::cigar_totals(*cigar);
    // Column 10 must equal the number of '=' bases the CIGAR implies.
    if (*matches != totals.matches)
        return std::unexpected(line_text(line) + " reports " + std::to_string(*matches)
                               + " matching bases but " + std::string(source) + " implies "
                               + std::to_string(totals.matches));
    if (*block != totals.columns) {
        // minimap2 leaves ambiguous bases out of column 11 and counts them in nn:i.
        std::uint64_t ambiguous = 0;
        if (const auto nn = tags->find(std::string_view("nn"));
            nn != tags->end() && nn->second.type == 'i')
            ambiguous = detail::parse_decimal<std::uint64_t>(nn->second.value).value_or(0);
        // Example: a block of 98 with nn:i:2 and 100 CIGAR columns is accepted, while a missing or
        // zero nn leaves the mismatch an error. The saturating add keeps a huge nn from wrapping
        // around to a false match.
        if (ambiguous == 0 || detail::saturating_add(*block, ambiguous) != totals.columns)
            return std::unexpected(line_text(line) + " reports block length "
                                   + std::to_string(*block) + " but " + std::string(source)
                                   + " implies " + std::to_string(totals.columns));
    }
    // Reversed coordinates count as zero coverage instead of wrapping, so they can only agree with
    // a CIGAR that consumes nothing.
    const std::uint64_t query_covered = query_end < query_start ? 0 : query_end - query_start;
    const std::uint64_t target_covered = target_end < target_start ? 0 : target_end - target_start;
    if (totals.query != query_covered || totals.target != target_covered)
        return std::unexpected(line_text(line) + " coordinates disagree with " + std::string(source)
                               + " consumption");

    // NM is checked against the canonical CIGAR, and the objective is read from the tags according
    // to the problem's mode.
    if (auto nm = validate_nm_tag(*tags, *cigar, line, "PAF"); !nm)
        return std::unexpected(std::move(nm).error());
    auto objective = external_objective(problem.mode, *tags, line, "PAF");
    if (!objective)
        return std::unexpected(std::move(objective).error());

    // The query span is the one on the oriented strand, while the lengths are those from columns 2
    // and 7. A strand is set only for "-" lines; forward lines leave it empty.
    return external_record(
        ExternalRecordInputs{.cigar = std::move(*cigar),
                             .query_span = query_span,
                             .target_span = {target_start, target_end},
                             .problem = problem,
                             .objective = *objective,
                             .query_id = query->first,
                             .target_id = target->first,
                             .query = query->second,
                             .target = target->second,
                             .format = "paf",
                             .pair_index = index,
                             .query_length = query_length,
                             .target_length = target_length,
                             .strand = reverse ? std::optional(Strand::reverse) : std::nullopt});
}

}  // namespace

Result<std::string> record_to_paf(const AlignmentRecord& record) {
    // Without a trace there is no CIGAR or span to write, so nothing is emitted.
    if (!record.alignment.trace)
        return std::unexpected("PAF requires a traceback");
    const TraceRecord& trace = *record.alignment.trace;
    const detail::CigarTotals totals = detail::cigar_totals(trace.cigar);
    std::string line;
    // Appends a tab after each field, so every field up to cg:Z ends in a tab and NM:i comes
    // directly after it.
    const auto field = [&line](std::string_view text) {
        line.append(text);
        line.push_back('\t');
    };
    field(record.pair.query.id);
    field(std::to_string(record.pair.query.length));
    // PAF counts query coordinates on the forward strand, whichever strand the trace is on.
    const bool reverse = record.alignment.reverse();
    const std::uint64_t length = record.pair.query.length;
    // Checked before the unsigned subtractions below. Example: with length 100 and a trace span of
    // 70..90, columns 3 and 4 become 10 and 30, undoing the reader's flip.
    if (reverse && (trace.query_span.start > trace.query_span.end || trace.query_span.end > length))
        return std::unexpected("PAF reverse-strand query span lies outside the query");
    field(std::to_string(reverse ? length - trace.query_span.end : trace.query_span.start));
    field(std::to_string(reverse ? length - trace.query_span.start : trace.query_span.end));
    field(reverse ? "-" : "+");
    field(record.pair.target.id);
    field(std::to_string(record.pair.target.length));
    field(std::to_string(trace.target_span.start));
    field(std::to_string(trace.target_span.end));
    field(std::to_string(totals.matches));
    field(std::to_string(totals.columns));
    // Mapping quality 255, which PAF uses for "not available".
    field("255");
    field("cg:Z:" + trace.cigar.text());
    // NM is the CIGAR's edit count.
    line.append("NM:i:" + std::to_string(totals.edits));
    // A distance is already the NM count.
    if (record.alignment.objective.kind == ObjectiveKind::score)
        line.append("\tAS:i:" + std::to_string(record.alignment.objective.value));
    line.push_back('\n');
    return line;
}

Result<std::vector<AlignmentRecord>> records_from_paf(std::string_view text,
                                                      const ProblemSpec& problem,
                                                      const SequenceMap& queries,
                                                      const SequenceMap& targets,
                                                      const ExternalReadOptions& options) {
    std::vector<AlignmentRecord> records;
    for (const std::string_view line : detail::split_lines(text)) {
        if (is_blank(line))
            continue;
        // Taken before the push, so the k-th non-blank line gets pair index k and line number
        // first_line + k; blank lines advance neither.
        const std::uint64_t index = records.size();
        auto record = record_from_paf_line(line, options.first_line + index, index, problem,
                                           queries, targets, options);
        if (!record)
            return std::unexpected(std::move(record).error());
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace rux_dp
