/*
 * Tests conversion between alignment records and PAF lines. record_to_paf writes the twelve
 * columns plus cg, NM and AS tags. records_from_paf parses lines against maps of query and target
 * sequences and resolves M operations and cs:Z into an exact CIGAR using the source bases. Round
 * trips must give back the same alignment and the same line. A valid line of q1 against t1 comes
 * from base_fields, and line_with swaps chosen columns to build each rejected line, whose exact
 * message is checked. Further tests cover blank-line numbering, the reverse strand, cs:Z input and
 * block lengths that leave out ambiguous bases.
 */
#include "rux_dp/oracle/paf.hpp"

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

TEST(RecordToPaf, WritesTheTwelveColumnsAndTags) {
    // The CIGAR 2=1X1= gives 3 matching bases (column 10), a block of 4 (column 11) and NM 1 from
    // the single X. AS carries the objective value 5.
    const AlignmentRecord record =
        solved_record(AlignmentMode::global_linear, "ACGT", "ACTT", {0, 4}, {0, 4}, "2=1X1=", 5);
    const auto line = record_to_paf(record);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "q1\t4\t0\t4\t+\tt1\t4\t0\t4\t3\t4\t255\tcg:Z:2=1X1=\tNM:i:1\tAS:i:5\n");
}

TEST(RecordToPaf, DistanceIsCarriedByNmAlone) {
    const AlignmentRecord record =
        solved_record(AlignmentMode::edit_distance, "ACGT", "AGGTC", {0, 4}, {0, 5}, "1=1X2=1D", 2);
    const auto line = record_to_paf(record);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "q1\t4\t0\t4\t+\tt1\t5\t0\t5\t3\t5\t255\tcg:Z:1=1X2=1D\tNM:i:2\n");
}

TEST(RecordToPaf, WritesDeclaredLengthsAndEmptyCigars) {
    AlignmentRecord record =
        solved_record(AlignmentMode::local_linear, "ACGT", "GGG", {2, 2}, {1, 1}, "", -3);
    // The written query length is this declared 40, not the 4 bases of the sequence.
    record.pair.query.length = 40;
    const auto line = record_to_paf(record);
    ASSERT_TRUE(line.has_value()) << line.error();
    // An empty alignment writes start equal to end, an empty cg:Z value, 0 matches, a block of 0
    // and NM 0, while AS still carries -3.
    EXPECT_EQ(*line, "q1\t40\t2\t2\t+\tt1\t3\t1\t1\t0\t0\t255\tcg:Z:\tNM:i:0\tAS:i:-3\n");
}

TEST(RecordToPaf, RequiresATraceback) {
    AlignmentRecord record =
        solved_record(AlignmentMode::global_linear, "ACGT", "ACTT", {0, 4}, {0, 4}, "2=1X1=", 5);
    // With no trace there is no CIGAR to write, so the conversion fails with a message instead of
    // writing a line.
    record.alignment.trace.reset();
    EXPECT_EQ(record_to_paf(record).error(), "PAF requires a traceback");
}

TEST(PafRoundTrip, EveryModeReadsBackUnchanged) {
    // round_trip_cases is shared with the other format tests, and the case added here applies only
    // to PAF.
    auto cases =
        std::vector(std::begin(testing::round_trip_cases), std::end(testing::round_trip_cases));
    // An empty alignment at the end of the query, which SAM cannot tell from one at the start.
    cases.push_back({"empty local at the query end",
                     AlignmentMode::local_linear,
                     "ACGT",
                     "GGG",
                     {4, 4},
                     {3, 3},
                     "",
                     0});
    // Each record is read back with source maps keyed by the q1 and t1 ids that solved_record
    // writes. The lengths must come back as the source sizes, the index as 0 and the producer as
    // external-paf. Writing the record again must reproduce the line byte for byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const AlignmentRecord record =
            solved_record(c.mode, c.query, c.target, c.query_span, c.target_span, c.cigar, c.value);
        const auto line = record_to_paf(record);
        ASSERT_TRUE(line.has_value()) << line.error();
        const auto read =
            records_from_paf(*line, record.problem, {{"q1", c.query}}, {{"t1", c.target}});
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
        EXPECT_EQ(back.producer.name, "external-paf");
        const auto again = record_to_paf(back);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, *line);
    }
}

// Shared by the reader tests below. The q2 and t2 entries serve the second line in
// NumbersOnlyNonBlankLines.
const ProblemSpec linear = problem_for(AlignmentMode::global_linear);
const SequenceMap queries = {{"q1", "ACGT"}, {"q2", "ACGTACGT"}};
const SequenceMap targets = {{"t1", "ACTT"}, {"t2", "ACGTACGT"}};

// The columns of a valid line of q1 against t1; tests replace some of them.
std::vector<std::string> base_fields() {
    // Fifteen columns: the twelve fixed ones, then cg, NM and AS at columns 13, 14 and 15. These
    // are the same values record_to_paf writes for ACGT against ACTT.
    return {"q1", "4", "0", "4",   "+",           "t1",     "4",     "0",
            "4",  "3", "4", "255", "cg:Z:2=1X1=", "NM:i:1", "AS:i:5"};
}

// Tab-separated, with no trailing newline.
std::string join(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty())
            line.push_back('\t');
        line += field;
    }
    return line;
}

// Column numbers are 1-based, as in the PAF layout, so valid ones are 1 to 15.
std::string line_with(std::vector<std::pair<std::size_t, std::string>> replaced) {
    std::vector<std::string> fields = base_fields();
    for (auto& [column, value] : replaced)
        fields[column - 1] = std::move(value);
    return join(fields);
}

TEST(RecordsFromPaf, ResolvesMToTheSourceBases) {
    // ACGT against ACTT differs only at position 2 (G against T), so 4M resolves to 2=1X1=. The
    // score is taken from AS:i:5.
    const auto read = records_from_paf(line_with({{13, "cg:Z:4M"}}), linear, queries, targets);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().alignment.trace->cigar, cigar_of("2=1X1="));
    EXPECT_EQ(read->front().alignment.objective, (Objective{ObjectiveKind::score, 5}));

    // Once M is resolved, the stated match count of 4 is checked against the 3 that the resolved
    // CIGAR implies.
    EXPECT_EQ(
        records_from_paf(line_with({{13, "cg:Z:4M"}, {10, "4"}}), linear, queries, targets).error(),
        "PAF line 1 reports 4 matching bases but cg:Z implies 3");
}

TEST(RecordsFromPaf, KeepsDeclaredLengthsAndIgnoresMappingQuality) {
    // Column 12 is not parsed at all, so empty, "*" and any number are accepted.
    for (const std::string_view quality : {"255", "*", "", "60"}) {
        SCOPED_TRACE(std::string(quality));
        const auto read = records_from_paf(line_with({{2, "99"}, {12, std::string(quality)}}),
                                           linear, queries, targets);
        ASSERT_TRUE(read.has_value()) << read.error();
        // The declared 99 is kept even though q1 has 4 bases, while the digest stays the same for
        // every declared length and quality.
        EXPECT_EQ(read->front().pair.query.length, 99u);
        EXPECT_EQ(read->front().pair.query.sha256,
                  "1dff3e84fe7877e0673b69bbddcf40124e396e3f9943dd890c91b6a09adb9af0");
    }
    // Unknown tags are ignored, and NM is optional.
    const auto read = records_from_paf(join({"q1", "4", "0", "4", "+", "t1", "4", "0", "4", "3",
                                             "4", "255", "tp:A:P", "cg:Z:2=1X1=", "AS:i:5"}),
                                       linear, queries, targets);
    EXPECT_TRUE(read.has_value()) << read.error();
}

// mode defaults to global_linear, and only the NM-only cases switch it to edit distance.
struct PafErrorCase {
    std::string line;
    std::string_view error;
    AlignmentMode mode = AlignmentMode::global_linear;
};

TEST(RecordsFromPaf, RejectsBadLinesWithTheirMessage) {
    // The variants are: a line cut to 11 fields, one with cg removed (index 12 is column 13), one
    // with AS removed, one with a bare "NM" appended, and one with a second cg appended.
    std::vector<std::string> eleven = base_fields();
    eleven.resize(11);
    std::vector<std::string> without_cg = base_fields();
    without_cg.erase(without_cg.begin() + 12);
    std::vector<std::string> without_as = base_fields();
    without_as.pop_back();
    std::vector<std::string> with_tag = base_fields();
    with_tag.push_back("NM");
    std::vector<std::string> twice = base_fields();
    twice.push_back("cg:Z:4M");

    // Lines with two problems show the order of checks: field count, then strand, query id, target
    // id, the six coordinate columns in order, tags and CIGAR, match count and block length.
    // Fields split on tabs only, so a space-separated line has one field. Any strand other than
    // "+" counts as reverse, even an empty one. Signs, decimals, hex and leading spaces are all
    // rejected as non-negative integers.
    const PafErrorCase cases[] = {
        {join(eleven), "PAF line 1 has fewer than 12 fields"},
        {"q1 4 0 4 + t1 4 0 4 3 4 255", "PAF line 1 has fewer than 12 fields"},
        {line_with({{5, "-"}}), "PAF line 1 uses unsupported reverse strand"},
        {line_with({{5, ""}}), "PAF line 1 uses unsupported reverse strand"},
        {line_with({{5, "-"}, {1, "q9"}}), "PAF line 1 uses unsupported reverse strand"},
        {line_with({{1, "q9"}, {6, "t9"}}), "PAF query id 'q9' is missing from query sources"},
        {line_with({{6, "t9"}, {2, "x"}}), "PAF target id 't9' is missing from target sources"},
        {line_with({{2, "x"}, {3, "x"}}), "PAF query length is not a non-negative integer"},
        {line_with({{3, "-1"}}), "PAF query start is not a non-negative integer"},
        {line_with({{4, ""}}), "PAF query end is not a non-negative integer"},
        {line_with({{7, "4.0"}}), "PAF target length is not a non-negative integer"},
        {line_with({{8, " 0"}}), "PAF target start is not a non-negative integer"},
        {line_with({{9, "0x4"}, {13, "cg:Z:S"}}), "PAF target end is not a non-negative integer"},
        {join(with_tag), "malformed optional tag 'NM'"},
        {join(twice), "duplicate optional tag 'cg'"},
        {join(without_cg), "PAF line 1 is missing cg:Z"},
        {line_with({{13, "cg:B:2=1X1="}}), "PAF line 1 cg tag must use type Z"},
        {line_with({{13, "cg:Z:4="}}), "external CIGAR '=' disagrees with source bases"},
        {line_with({{13, "cg:Z:2=1S1="}}), "unsupported external CIGAR operation 'S'"},
        {line_with({{13, "cg:Z:2=1X1"}}), "CIGAR ends with a length and no operation"},
        {line_with({{13, "cg:Z:2=1X2="}}), "external CIGAR consumes query out of bounds"},
        {line_with({{13, "cg:Z:2=1X1="}, {10, "three"}}),
         "PAF matching-base count is not a non-negative integer"},
        {line_with({{11, "+"}}), "PAF alignment block length is not a non-negative integer"},
        {line_with({{10, "2"}, {11, "5"}}),
         "PAF line 1 reports 2 matching bases but cg:Z implies 3"},
        {line_with({{11, "5"}}), "PAF line 1 reports block length 5 but cg:Z implies 4"},
        // cg:Z consumes 5 query bases, columns 3 and 4 cover 4.
        {line_with({{13, "cg:Z:2=1X1=1I"}, {11, "5"}, {14, "NM:i:2"}}),
         "PAF line 1 coordinates disagree with cg:Z consumption"},
        {line_with({{13, "cg:Z:2=1X1=1D"}, {11, "5"}, {14, "NM:i:2"}}),
         "PAF line 1 coordinates disagree with cg:Z consumption"},
        {line_with({{14, "NM:i:2"}}), "PAF line 1 reports NM:i:2 but CIGAR and sources imply 1"},
        {line_with({{14, "NM:i:-1"}}), "PAF line 1 has invalid NM:i"},
        {line_with({{14, "NM:Z:1"}}), "PAF line 1 tag NM must use integer type i",
         AlignmentMode::edit_distance},
        {join(without_as), "PAF line 1 is missing AS:i"},
        {line_with({{15, "AS:i:five"}}), "PAF line 1 has invalid AS:i"},
        {line_with({{15, "AS:f:5"}}), "PAF line 1 tag AS must use integer type i"},
        {line_with({{14, "XS:i:1"}}), "PAF line 1 is missing NM:i", AlignmentMode::edit_distance},
    };
    // Each line is read under its case's mode, and the error text must match exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = records_from_paf(c.line, problem_for(c.mode), queries, targets);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

// Lines that are empty or only spaces, tabs and CRs are skipped and not counted, and CRLF endings
// are accepted. pair.index counts records read, so it is 0 and 1 here.
TEST(RecordsFromPaf, NumbersOnlyNonBlankLines) {
    const std::string good = line_with({});
    // q2 and t2 are identical, so 8M resolves to 8=.
    const std::string other = join({"q2", "8", "0", "8", "+", "t2", "8", "0", "8", "8", "8", "255",
                                    "cg:Z:8M", "NM:i:0", "AS:i:16"});
    const std::string text = "\n  \n" + good + "\r\n\t\r\n" + other + "\n\n";
    const auto read = records_from_paf(text, linear, queries, targets);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].pair.index, 0u);
    EXPECT_EQ((*read)[0].pair.query.id, "q1");
    EXPECT_EQ((*read)[1].pair.index, 1u);
    EXPECT_EQ((*read)[1].pair.target.id, "t2");
    EXPECT_EQ((*read)[1].alignment.trace->cigar, cigar_of("8="));

    // The third non-blank line is line 3, and nothing read before it is returned.
    const auto bad =
        records_from_paf(text + " \n" + line_with({{5, "-"}}) + "\n", linear, queries, targets);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "PAF line 3 uses unsupported reverse strand");

    const auto none = records_from_paf("\n \r\n", linear, queries, targets);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());

    // A reader that hands over one line at a time says where it stood.
    EXPECT_EQ(records_from_paf(line_with({{5, "-"}}), linear, queries, targets, {.first_line = 12})
                  .error(),
              "PAF line 12 uses unsupported reverse strand");
}

// Strand "-": query coordinates on the forward strand, the alignment along the reverse
// complement, as minimap2 writes it.
TEST(PafRoundTrip, ReverseStrandRecordsAsMappersWriteThem) {
    // The query is 10 bases long, and the record aligns positions 3 to 8 of its reverse
    // complement. PAF writes forward coordinates 10 − 8 = 2 to 10 − 3 = 7.
    const ProblemSpec local = problem_for(AlignmentMode::local_linear);
    const std::string_view query = "TTTACGTAGG";  // reverse complement CCTACGTAAA
    AlignmentRecord record =
        solved_record(AlignmentMode::local_linear, query, "ACGTA", {3, 8}, {0, 5}, "5=", 10);
    record.alignment.strand = Strand::reverse;
    const auto line = record_to_paf(record);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "q1\t10\t2\t7\t-\tt1\t5\t0\t5\t5\t5\t255\tcg:Z:5=\tNM:i:0\tAS:i:10\n");

    const SequenceMap q = {{"q1", query}};
    const SequenceMap t = {{"t1", "ACGTA"}};
    // Reverse-strand lines are accepted only with both_strands set, and then they map back to the
    // same alignment. Without it, the strand error is returned.
    const auto back = records_from_paf(*line, local, q, t, {.both_strands = true});
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->front().alignment, record.alignment);
    EXPECT_EQ(records_from_paf(*line, local, q, t).error(),
              "PAF line 1 uses unsupported reverse strand");
    std::string outside = *line;
    // Shifts columns 3 and 4 to 6..11, whose end passes the query's 10 bases.
    outside.replace(outside.find("\t2\t7\t"), 5, "\t6\t11\t");
    EXPECT_EQ(records_from_paf(outside, local, q, t, {.both_strands = true}).error(),
              "PAF line 1 query coordinates 6..11 lie outside the query (10 bases)");
}

// minimap2 --cs without -c: the alignment is in cs:Z alone, short or long form.
TEST(RecordsFromPaf, ReadsCsWithoutCg) {
    // Twelve columns ending in a tab; the cs tag goes between this prefix and the NM and AS tags.
    const std::string prefix = "q1\t4\t0\t4\t+\tt1\t4\t0\t4\t3\t4\t255\t";
    const std::string tags = "\tNM:i:1\tAS:i:5";
    // In cs:Z, *tg is target t against query g (position 2). The short form writes runs of
    // identical bases as :2, and the long form spells them out after =, in either case.
    for (const std::string_view cs : {"cs:Z::2*tg:1", "cs:Z:=AC*tg=T", "cs:Z:=ac*tg:1"}) {
        SCOPED_TRACE(cs);
        const auto read =
            records_from_paf(prefix + std::string(cs) + tags, linear, queries, targets);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->front().alignment.trace->cigar, cigar_of("2=1X1="));
    }
    // :3+ta-ca:3 means 3 identical bases, TA inserted in the query, CA deleted from the target,
    // then 3 identical bases. That consumes 8 bases of each and gives 3=2I2D3=, with 6 matches, a
    // block of 10 and NM 4.
    const auto indels = records_from_paf(join({"q2", "8", "0", "8", "+", "t2", "8", "0", "8", "6",
                                               "10", "255", "cs:Z::3+ta-ca:3", "NM:i:4", "AS:i:4"}),
                                         linear, queries, {{"t2", "ACGCACGT"}});
    ASSERT_TRUE(indels.has_value()) << indels.error();
    EXPECT_EQ(indels->front().alignment.trace->cigar, cigar_of("3=2I2D3="));

    // Offsets count characters within the cs value. A *t with no query base, a zero-length run and
    // an unknown operator are all malformed. An extra +g makes the block 5 columns. A cs tag of
    // type B is not used, so the line has no alignment tag at all.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {"cs:Z::4", "external CIGAR '=' disagrees with source bases"},
        {"cs:Z::2*t", "PAF line 1 has malformed cs:Z at offset 2"},
        {"cs:Z::0*tg:1", "PAF line 1 has malformed cs:Z at offset 0"},
        {"cs:Z::2?tg:1", "PAF line 1 has malformed cs:Z at offset 2"},
        {"cs:Z::2~tg10ac:2", "PAF line 1 cs:Z holds an intron ('~'), which has no exact alignment"},
        {"cs:Z::2*tg:1+g", "PAF line 1 reports block length 4 but cs:Z implies 5"},
        {"cs:B::2*tg:1", "PAF line 1 is missing cg:Z"},
    };
    for (const auto& [cs, error] : errors) {
        SCOPED_TRACE(cs);
        EXPECT_EQ(
            records_from_paf(prefix + std::string(cs) + tags, linear, queries, targets).error(),
            error);
    }
}

// minimap2 leaves ambiguous bases out of column 11 and reports them in nn:i.
TEST(RecordsFromPaf, BlockLengthMayLeaveOutAmbiguousBases) {
    // Builds the base line with a chosen column 11, plus an nn tag when one is given.
    const auto block = [](std::string_view length, std::string_view nn) {
        std::string line = line_with({{11, std::string(length)}});
        if (!nn.empty())
            line += "\t" + std::string(nn);
        return records_from_paf(line, linear, queries, targets);
    };
    // Here 3 + nn:i:1 = 4 matches the cg block. The failing cases are 3 + 0 and 2 + 1, and their
    // message gives the declared length rather than the sum.
    EXPECT_TRUE(block("3", "nn:i:1").has_value());
    EXPECT_TRUE(block("4", "nn:i:0").has_value());
    EXPECT_EQ(block("3", "").error(), "PAF line 1 reports block length 3 but cg:Z implies 4");
    EXPECT_EQ(block("3", "nn:i:0").error(), "PAF line 1 reports block length 3 but cg:Z implies 4");
    EXPECT_EQ(block("2", "nn:i:1").error(), "PAF line 1 reports block length 2 but cg:Z implies 4");
    // A trailing tab adds an empty last field, which is ignored rather than read as a malformed
    // tag.
    EXPECT_TRUE(records_from_paf(line_with({}) + "\t", linear, queries, targets).has_value());
}

}  // namespace
}  // namespace rux_dp
