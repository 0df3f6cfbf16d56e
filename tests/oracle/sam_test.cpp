/*
 * Tests the SAM writer and reader for alignment records. record_to_sam turns one solved record and
 * its query sequence into a single SAM line or an error message. records_from_sam parses text
 * against a problem spec and maps of query and target sequences, and yields records or the first
 * error. The fixtures from external_fixtures build the solved records and problems. Round trips
 * write, read back and write again, so writer and reader must agree. Error cases pin exact
 * messages, including line numbers counted over the whole input.
 */
#include "rux_dp/oracle/sam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "oracle/external_fixtures.hpp"

namespace rux_dp {
namespace {

using testing::cigar_of;
using testing::problem_for;
using testing::solved_record;

// Spans are half-open: {2, 8} covers six query bases. value is the AS score, or the distance
// written as NM in edit-distance mode.
struct WriteCase {
    std::string_view name;
    AlignmentMode mode;
    std::string_view query, target;
    AlignmentSpan query_span, target_span;
    std::string_view cigar;
    std::int64_t value;
    std::string_view line;
};
// In the first case, query span {2, 8} of a ten-base query gives 2S in front and 10 - 8 = 2S
// behind, and target start 5 gives POS 6. An empty span at {2, 2} writes both clips as "2S2S", and
// an empty query writes CIGAR "*" and an empty SEQ. Edit distance writes no AS tag. In the
// semiglobal case, NM counts the one X.
constexpr WriteCase write_cases[] = {
    {"local inside both sequences",
     AlignmentMode::local_linear,
     "GGACGTACTT",
     "TTTTTACGTACTT",
     {2, 8},
     {5, 11},
     "6=",
     12,
     "q1\t0\tt1\t6\t255\t2S6=2S\t*\t0\t0\tGGACGTACTT\t*\tAS:i:12\tNM:i:0\n"},
    {"global edit distance",
     AlignmentMode::edit_distance,
     "ACGT",
     "AGT",
     {0, 4},
     {0, 3},
     "1=1I2=",
     1,
     "q1\t0\tt1\t1\t255\t1=1I2=\t*\t0\t0\tACGT\t*\tNM:i:1\n"},
    {"empty local",
     AlignmentMode::local_linear,
     "ACGT",
     "GG",
     {0, 0},
     {0, 0},
     "",
     0,
     "q1\t0\tt1\t1\t255\t4S\t*\t0\t0\tACGT\t*\tAS:i:0\tNM:i:0\n"},
    {"empty local inside the query",
     AlignmentMode::local_linear,
     "ACGT",
     "GGG",
     {2, 2},
     {1, 1},
     "",
     0,
     "q1\t0\tt1\t2\t255\t2S2S\t*\t0\t0\tACGT\t*\tAS:i:0\tNM:i:0\n"},
    {"empty query",
     AlignmentMode::local_linear,
     "",
     "GG",
     {0, 0},
     {0, 0},
     "",
     0,
     "q1\t0\tt1\t1\t255\t*\t*\t0\t0\t\t*\tAS:i:0\tNM:i:0\n"},
    {"semiglobal with a negative score",
     AlignmentMode::semiglobal_linear,
     "ACG",
     "TTAGGTT",
     {0, 3},
     {2, 5},
     "1=1X1=",
     -4,
     "q1\t0\tt1\t3\t255\t1=1X1=\t*\t0\t0\tACG\t*\tAS:i:-4\tNM:i:1\n"},
};

TEST(RecordToSam, WritesClipsSequenceAndTags) {
    for (const auto& c : write_cases) {
        SCOPED_TRACE(std::string(c.name));
        const AlignmentRecord record =
            solved_record(c.mode, c.query, c.target, c.query_span, c.target_span, c.cigar, c.value);
        // The query sequence is passed apart from the record, and the result is either the line or
        // an error string.
        const auto line = record_to_sam(record, c.query);
        ASSERT_TRUE(line.has_value()) << line.error();
        EXPECT_EQ(*line, c.line);
    }
}

TEST(RecordToSam, RejectsRecordsItCannotWrite) {
    AlignmentRecord record =
        solved_record(AlignmentMode::global_linear, "ACGT", "ACTT", {0, 4}, {0, 4}, "2=1X1=", 5);
    // The given sequence must have the length the record declares before anything is written.
    EXPECT_EQ(record_to_sam(record, "ACGTA").error(),
              "query sequence 'q1' has length 5 but record declares 4");
    // Without a traceback there is no CIGAR to write, so the record is refused.
    record.alignment.trace.reset();
    EXPECT_EQ(record_to_sam(record, "ACGT").error(), "SAM requires a traceback");
}

// Ids SAM does not allow as QNAME or RNAME are refused with the record named, rather than
// written into a file other tools reject or misread; the edges of what is allowed still pass.
TEST(RecordToSam, RefusesIdsSamDoesNotAllow) {
    struct Case {
        std::string query_id;
        std::string target_id;
        // An empty error means the ids must be written.
        std::string error;  // empty: written
    };
    // Refused ids name the record as "pair 0", show unprintable bytes as \xNN, and cut an
    // over-long id to 64 characters plus "...". The accepted rows sit at the edges: exactly 254
    // bytes, bytes past ASCII, and '=', '*', '|' and '#' anywhere but where a rule forbids them.
    const Case cases[] = {
        {"read 1", "t1", "pair 0: query id 'read 1' cannot be a SAM QNAME: it contains a space"},
        {std::string("re\0ad", 5), "t1",
         "pair 0: query id 're\\x00ad' cannot be a SAM QNAME: it contains a NUL byte"},
        {std::string(255, 'r'), "t1",
         "pair 0: query id '" + std::string(64, 'r')
             + "...' cannot be a SAM QNAME: it is 255 bytes long, over 254"},
        {"", "t1", "pair 0: query id '' cannot be a SAM QNAME: it is empty"},
        {"a@b", "t1", "pair 0: query id 'a@b' cannot be a SAM QNAME: it contains '@'"},
        {"q1", "chr 1", "pair 0: target id 'chr 1' cannot be a SAM RNAME: it contains a space"},
        {"q1", "=t", "pair 0: target id '=t' cannot be a SAM RNAME: it starts with '='"},
        {"q1", "t,2", "pair 0: target id 't,2' cannot be a SAM RNAME: it contains ','"},
        {"q1", "t\x7f",
         "pair 0: target id 't\\x7f' cannot be a SAM RNAME: it contains the byte 0x7f"},
        {"r\xc3\xa9", "t\xc3\xa9", ""},  // bytes past ASCII are written as they are
        {std::string(254, 'r'), "HLA-A*01:01", ""},
        {"!?~", "t=*|#", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query_id + " / " + c.target_id);
        // A fresh record per case keeps one case's ids out of the next.
        AlignmentRecord record = solved_record(AlignmentMode::global_linear, "ACGT", "ACTT", {0, 4},
                                               {0, 4}, "2=1X1=", 5);
        record.pair.query.id = c.query_id;
        record.pair.target.id = c.target_id;
        const auto line = record_to_sam(record, "ACGT");
        if (c.error.empty()) {
            EXPECT_TRUE(line.has_value()) << line.error();
        } else {
            ASSERT_FALSE(line.has_value());
            EXPECT_EQ(line.error(), c.error);
        }
    }
}

TEST(SamRoundTrip, EveryModeReadsBackUnchanged) {
    // Each case is read back with q1 and t1 resolved from the maps, and must keep its alignment,
    // problem, ids, lengths and pair index 0. It is tagged with producer "external-sam".
    for (const auto& c : testing::round_trip_cases) {
        SCOPED_TRACE(std::string(c.name));
        const AlignmentRecord record =
            solved_record(c.mode, c.query, c.target, c.query_span, c.target_span, c.cigar, c.value);
        const auto line = record_to_sam(record, c.query);
        ASSERT_TRUE(line.has_value()) << line.error();
        const auto read =
            records_from_sam(*line, record.problem, {{"q1", c.query}}, {{"t1", c.target}});
        ASSERT_TRUE(read.has_value()) << read.error() << "\n" << *line;
        ASSERT_EQ(read->size(), 1u);
        const AlignmentRecord& back = read->front();
        EXPECT_EQ(back.alignment, record.alignment);
        EXPECT_EQ(back.problem, record.problem);
        EXPECT_EQ(back.pair.index, 0u);
        EXPECT_EQ(back.pair.query.id, "q1");
        EXPECT_EQ(back.pair.query.length, c.query.size());
        EXPECT_EQ(back.pair.target.id, "t1");
        EXPECT_EQ(back.pair.target.length, c.target.size());
        EXPECT_EQ(back.producer.name, "external-sam");
        // Writing the record read back must reproduce the first line byte for byte.
        const auto again = record_to_sam(back, c.query);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, *line);
    }
}

// The only run of a CIGAR such as "4S" is the clip after an empty alignment at the query start,
// not a clip on both sides.
TEST(RecordsFromSam, LoneSoftClipIsATrailingClip) {
    const ProblemSpec local = problem_for(AlignmentMode::local_linear);
    // POS 3 places the empty alignment at target offset 2, so the target span is {2, 2}.
    const auto read = records_from_sam("q1\t0\tt1\t3\t255\t4S\t*\t0\t0\tACGT\t*\tAS:i:0", local,
                                       {{"q1", "ACGT"}}, {{"t1", "GGGG"}});
    ASSERT_TRUE(read.has_value()) << read.error();
    const TraceRecord& trace = *read->front().alignment.trace;
    EXPECT_EQ(trace.query_span, (AlignmentSpan{0, 0}));
    EXPECT_EQ(trace.target_span, (AlignmentSpan{2, 2}));
    EXPECT_TRUE(trace.cigar.empty());

    // Five clipped bases on a four-base query are refused.
    EXPECT_EQ(records_from_sam("q1\t0\tt1\t3\t255\t5S\t*\t0\t0\tACGT\t*\tAS:i:0", local,
                               {{"q1", "ACGT"}}, {{"t1", "GGGG"}})
                  .error(),
              "SAM line 1 clipping exceeds query length");
}

const ProblemSpec linear = problem_for(AlignmentMode::global_linear);
// q2 has ten bases, and its bases 3 to 7 spell ACGTA, the whole of t2.
const SequenceMap queries = {{"q1", "ACGT"}, {"q2", "TTTACGTAGG"}};
const SequenceMap targets = {{"t1", "ACTT"}, {"t2", "ACGTA"}};

// The columns of a valid line of q1 against t1; tests replace some of them.
std::vector<std::string> base_fields() {
    // "2=1X1=" aligns ACGT to ACTT with one mismatch at the third base, hence AS:i:5 and NM:i:1.
    return {"q1", "0", "t1", "1", "255", "2=1X1=", "*", "0", "0", "ACGT", "*", "AS:i:5", "NM:i:1"};
}

std::string join(const std::vector<std::string>& fields) {
    // Fields are joined with single tabs and no tab is added at the end.
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty())
            line.push_back('\t');
        line += field;
    }
    return line;
}

std::string line_with(std::vector<std::pair<std::size_t, std::string>> replaced) {
    std::vector<std::string> fields = base_fields();
    // Columns are 1-based SAM column numbers, so column 6 is the CIGAR at index 5. A later entry
    // for the same column overwrites an earlier one.
    for (auto& [column, value] : replaced)
        fields[column - 1] = std::move(value);
    return join(fields);
}

struct ReadCase {
    std::string line;
    AlignmentSpan query_span, target_span;
    std::string_view cigar;
};

TEST(RecordsFromSam, ReadsClipsFlagsAndPositions) {
    // "4M" is resolved against the sources into 2=1X1=. FLAG 256 and 2048, a leading '+', and the
    // placeholder or odd values in MAPQ, RNEXT, PNEXT, TLEN and QUAL all leave the trace
    // unchanged. In "3S1M1D2M4S", A matches A, the deletion takes target C, then CG against GT
    // gives 2X. The query span {3, 6} and target span {0, 4} follow. With "2I3S" the span runs
    // from 0 to 10 - 3 = 7, and insertions take no target.
    const ReadCase cases[] = {
        {line_with({}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({{6, "4M"}}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({{2, "256"}}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({{2, "2048"}}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({{2, "+3"}, {4, "+1"}}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({{10, "*"}, {11, "II#I"}, {5, "*"}, {7, "="}, {8, "x"}, {9, "-5"}}),
         {0, 4},
         {0, 4},
         "2=1X1="},
        // Without a trailing "S" the span runs to the query end, whatever the CIGAR consumes.
        {line_with({{6, "1S1M"}, {4, "3"}}), {1, 4}, {2, 3}, "1X"},
        {"q2\t0\tt2\t1\t255\t3S5M2S\t*\t0\t0\tTTTACGTAGG\t*\tAS:i:10\tNM:i:0",
         {3, 8},
         {0, 5},
         "5="},
        {"q2\t0\tt2\t1\t255\t3S1M1D2M4S\t*\t0\t0\tTTTACGTAGG\t*\tAS:i:1", {3, 6}, {0, 4}, "1=1D2X"},
        {"q2\t0\tt2\t1\t255\t2I3S\t*\t0\t0\t*\t*\tAS:i:-4", {0, 7}, {0, 0}, "2I"},
        // SEQ case carries no meaning; a tab after the last tag is no field.
        {line_with({{10, "acGt"}}), {0, 4}, {0, 4}, "2=1X1="},
        {line_with({}) + "\t", {0, 4}, {0, 4}, "2=1X1="},
        {line_with({}) + "\t\t", {0, 4}, {0, 4}, "2=1X1="},
        // Hard clips are query bases that SEQ leaves out, outside any soft clip.
        {"q2\t0\tt2\t1\t255\t3H5M2H\t*\t0\t0\tACGTA\t*\tAS:i:10", {3, 8}, {0, 5}, "5="},
        {"q2\t2048\tt2\t1\t255\t2H1S5M2S\t*\t0\t0\tTACGTAGG\t*\tAS:i:10", {3, 8}, {0, 5}, "5="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = records_from_sam(c.line, linear, queries, targets);
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_EQ(read->size(), 1u);
        // The trace is dereferenced unchecked, so a record read without a traceback would crash
        // this test rather than fail it.
        const TraceRecord& trace = *read->front().alignment.trace;
        EXPECT_EQ(trace.query_span, c.query_span);
        EXPECT_EQ(trace.target_span, c.target_span);
        EXPECT_EQ(trace.cigar, cigar_of(c.cigar));
    }
}

struct SamErrorCase {
    std::string line;
    std::string_view error;
    // Most cases are read under global linear scoring, and tag rules that depend on the mode
    // override this.
    AlignmentMode mode = AlignmentMode::global_linear;
};

TEST(RecordsFromSam, RejectsBadLinesWithTheirMessage) {
    // Variants of the base line: ten fields, no AS (index 11), no NM (last), NM twice, and a tag
    // with no type or value.
    std::vector<std::string> ten = base_fields();
    ten.resize(10);
    std::vector<std::string> without_as = base_fields();
    without_as.erase(without_as.begin() + 11);
    std::vector<std::string> without_nm = base_fields();
    without_nm.pop_back();
    std::vector<std::string> twice = base_fields();
    twice.push_back("NM:i:1");
    std::vector<std::string> bad_tag = base_fields();
    bad_tag.push_back("AS");

    // Rows that spoil two columns show which check runs first: FLAG before the ids, strand before
    // the query id, query before target, target before POS, POS before CIGAR. FLAG 20 has both the
    // unmapped and the reverse bit and is reported as unmapped. "1S3=" claims C equals target A.
    // "1H3M" leaves SEQ one base longer than the unclipped query. CIGAR "*" implies no edits, so
    // NM:i:1 is refused. AS is required in both linear modes, NM only in edit distance.
    const SamErrorCase cases[] = {
        {join(ten), "SAM line 1 has fewer than 11 fields"},
        {"   ", "SAM line 1 has fewer than 11 fields"},
        {line_with({{2, "x"}, {1, "q9"}}), "SAM line 1 has invalid FLAG"},
        {line_with({{2, ""}}), "SAM line 1 has invalid FLAG"},
        {line_with({{2, "-1"}}), "SAM line 1 has invalid FLAG"},
        {line_with({{2, "65536"}}), "SAM line 1 has invalid FLAG"},
        {line_with({{2, "0x10"}}), "SAM line 1 has invalid FLAG"},
        {line_with({{2, "4"}}), "SAM line 1 is unmapped"},
        {line_with({{2, "20"}}), "SAM line 1 is unmapped"},
        {line_with({{2, "16"}, {1, "q9"}}), "SAM line 1 uses unsupported reverse strand"},
        {line_with({{1, "q9"}, {3, "t9"}}), "SAM query id 'q9' is missing from query sources"},
        {line_with({{3, "t9"}, {4, "x"}}), "SAM target id 't9' is missing from target sources"},
        {line_with({{4, "x"}, {6, "M"}}), "SAM line 1 has invalid POS"},
        {line_with({{4, "-1"}}), "SAM line 1 has invalid POS"},
        {line_with({{4, "18446744073709551616"}}), "SAM line 1 has invalid POS"},
        {line_with({{4, "0"}}), "SAM line 1 POS must be positive"},
        {line_with({{6, "M"}}), "invalid CIGAR run before 'M'"},
        {line_with({{6, "2=1X1"}}), "CIGAR ends with a length and no operation"},
        {line_with({{6, "1S1=1S1=1S"}}), "SAM line 1 has internal soft clipping"},
        {"q2\t0\tt2\t1\t255\t3S5M2S4M\t*\t0\t0\t*\t*\tAS:i:0",
         "SAM line 1 has internal soft clipping"},
        {line_with({{6, "1M1H2M"}}), "unsupported external CIGAR operation 'H'"},
        {line_with({{6, "2H5M"}, {10, "*"}}), "external CIGAR consumes query out of bounds"},
        {line_with({{6, "3H2S"}, {10, "*"}}), "SAM line 1 clipping exceeds query length"},
        {line_with({{6, "2M1N1M"}}), "unsupported external CIGAR operation 'N'"},
        {line_with({{6, "1S3="}}), "external CIGAR '=' disagrees with source bases"},
        {line_with({{4, "2"}}), "external CIGAR '=' disagrees with source bases"},
        {line_with({{6, "3S2M"}}), "external CIGAR consumes query out of bounds"},
        {line_with({{6, "2=5S"}}), "SAM line 1 clipping exceeds query length"},
        {line_with({{10, "acgA"}}), "SAM line 1 SEQ does not match the resolved query source"},
        {line_with({{6, "1H3M"}}), "SAM line 1 SEQ does not match the resolved query source"},
        {line_with({{10, "ACG"}}), "SAM line 1 SEQ does not match the resolved query source"},
        {line_with({{10, ""}}), "SAM line 1 SEQ does not match the resolved query source"},
        {join(bad_tag), "malformed optional tag 'AS'"},
        {join(twice), "duplicate optional tag 'NM'"},
        {line_with({{6, "*"}}), "SAM line 1 reports NM:i:1 but CIGAR and sources imply 0"},
        {line_with({{13, "NM:i:0"}}), "SAM line 1 reports NM:i:0 but CIGAR and sources imply 1"},
        {line_with({{13, "NM:Z:1"}}), "SAM line 1 tag NM must use integer type i",
         AlignmentMode::edit_distance},
        {line_with({{13, "NM:i:-1"}}), "SAM line 1 has invalid NM:i", AlignmentMode::edit_distance},
        {join(without_as), "SAM line 1 is missing AS:i"},
        {join(without_as), "SAM line 1 is missing AS:i", AlignmentMode::local_linear},
        {join(without_nm), "SAM line 1 is missing NM:i", AlignmentMode::edit_distance},
        {line_with({{12, "AS:i:1.5"}}), "SAM line 1 has invalid AS:i"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case builds the problem for its own mode.
        const auto read = records_from_sam(c.line, problem_for(c.mode), queries, targets);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(RecordsFromSam, ObjectiveFollowsTheMode) {
    const std::string line = line_with({{12, "AS:i:-12"}});
    const auto as_score = records_from_sam(line, linear, queries, targets);
    ASSERT_TRUE(as_score.has_value()) << as_score.error();
    // Under a score mode, the objective is the AS value as given.
    EXPECT_EQ(as_score->front().alignment.objective, (Objective{ObjectiveKind::score, -12}));
    const auto as_distance =
        records_from_sam(line, problem_for(AlignmentMode::edit_distance), queries, targets);
    ASSERT_TRUE(as_distance.has_value()) << as_distance.error();
    // Under edit distance, AS is ignored and the objective is the distance from NM:i:1.
    EXPECT_EQ(as_distance->front().alignment.objective, (Objective{ObjectiveKind::distance, 1}));
}

TEST(RecordsFromSam, CountsEveryLineAndIndexesOnlyRecords) {
    const std::string good = line_with({});
    const std::string other = "q2\t0\tt2\t1\t255\t3S5M2S\t*\t0\t0\t*\t*\tAS:i:10";
    const std::string header = "@HD\tVN:1.6\n@SQ\tSN:t1\tLN:4\r\n";
    // The two header lines, CRLF endings and the blank line are all counted, but pair.index
    // numbers only the records, 0 and 1.
    const auto read =
        records_from_sam(header + good + "\r\n\n" + other + "\n", linear, queries, targets);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].pair.index, 0u);
    EXPECT_EQ((*read)[0].pair.query.id, "q1");
    EXPECT_EQ((*read)[1].pair.index, 1u);
    EXPECT_EQ((*read)[1].pair.query.length, 10u);
    EXPECT_EQ((*read)[1].pair.target.id, "t2");

    const auto first = records_from_sam(header + line_with({{4, "0"}}), linear, queries, targets);
    EXPECT_EQ(first.error(), "SAM line 3 POS must be positive");
    // Records read before a bad line are not returned.
    const auto later = records_from_sam(header + good + "\n\n@CO\tx\n" + line_with({{2, "16"}}),
                                        linear, queries, targets);
    EXPECT_EQ(later.error(), "SAM line 6 uses unsupported reverse strand");

    // Headers and blank lines alone give an empty list, not an error.
    const auto none = records_from_sam("@HD\tVN:1.6\n\n", linear, queries, targets);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
}

// FLAG 16 as mappers write it: SEQ, CIGAR and clips all run along the reverse complement.
TEST(SamRoundTrip, ReverseStrandRecordsAsMappersWriteThem) {
    const ProblemSpec local = problem_for(AlignmentMode::local_linear);
    // SEQ in the line is the reverse complement CCTACGTAAA, whose bases 3 to 7 read ACGTA, so
    // 3S5=2S matches the target along it.
    const std::string_view query = "TTTACGTAGG";  // reverse complement CCTACGTAAA
    AlignmentRecord record =
        solved_record(AlignmentMode::local_linear, query, "ACGTA", {3, 8}, {0, 5}, "5=", 10);
    record.alignment.strand = Strand::reverse;
    const auto line = record_to_sam(record, query);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "q1\t16\tt1\t1\t255\t3S5=2S\t*\t0\t0\tCCTACGTAAA\t*\tAS:i:10\tNM:i:0\n");

    const SequenceMap q = {{"q1", query}};
    const SequenceMap t = {{"t1", "ACGTA"}};
    // Reading FLAG 16 needs both_strands. The default options refuse the same line, as checked
    // next.
    const auto back = records_from_sam(*line, local, q, t, {.both_strands = true});
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->front().alignment, record.alignment);
    EXPECT_EQ(records_from_sam(*line, local, q, t).error(),
              "SAM line 1 uses unsupported reverse strand");
    // A forward reading of the same bases is no alignment of them.
    std::string as_forward = *line;
    // With FLAG 0, the reverse-complement SEQ is compared with the forward query and no longer
    // matches it.
    as_forward.replace(as_forward.find("\t16\t"), 4, "\t0\t");
    EXPECT_FALSE(records_from_sam(as_forward, local, q, t, {.both_strands = true}).has_value());
}

TEST(RecordsFromSam, MessagesNameTheLineInTheWholeInput) {
    const auto read =
        records_from_sam(line_with({{4, "0"}}), linear, queries, targets, {.first_line = 41});
    EXPECT_EQ(read.error(), "SAM line 41 POS must be positive");
    const auto tags = records_from_sam("@HD\n" + line_with({{13, "NM:i:0"}}), linear, queries,
                                       targets, {.first_line = 7});
    EXPECT_EQ(tags.error(), "SAM line 8 reports NM:i:0 but CIGAR and sources imply 1");
}

}  // namespace
}  // namespace rux_dp
