/*
 * Tests AlignmentRecordReader, which reads alignment records in JSON, JSON Lines, PAF or SAM from
 * a path or a given stream. It resolves each pair's query and target ids against a SequenceStore
 * and hands back one RecordItem per call to next(), either a ResolvedAlignment or an ErrorRecord.
 * A suite-wide fixture builds one store from two small FASTA files before any test runs. Each test
 * drains a reader until next() comes back empty and compares one-line descriptions from describe
 * with strings built by record_item and error_item. The cases fix framing, line and pair-index
 * numbering, which errors are recoverable and which end the stream, and how reader options change
 * SAM handling.
 */
#include "rux_dp/record_io/alignment_record_reader.hpp"

#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/json_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/sample_records.hpp"
#include "support/scratch_directory.hpp"

namespace rux_dp {
namespace {

// Sequences in the store shared by every test.
constexpr std::string_view query_fasta = ">q1\nACGT\n>q2 second\nGGACGTAC\n";
// record_item hard-codes these four sequences by id, so an edit here must be mirrored there.
constexpr std::string_view target_fasta = ">t1\nACTT\n>t2\nTACTGTACCC\n";

/// One line per item: records by pair index and resolved sequences, errors by every field.
std::string describe(const RecordItem& item) {
    // A record is described only by pair index, ids and resolved bytes, so string comparisons
    // check none of its other fields; tests that care about those compare the ResolvedAlignment
    // directly.
    if (const auto* resolved = std::get_if<ResolvedAlignment>(&item)) {
        const PairIdentity& pair = resolved->record.pair;
        return "record " + std::to_string(pair.index) + " " + pair.query.id + ":"
               + std::string(resolved->query.bytes()) + " " + pair.target.id + ":"
               + std::string(resolved->target.bytes());
    }
    // Anything that is not a ResolvedAlignment is taken to be an ErrorRecord; std::get throws if
    // it is not.
    const ErrorRecord& error = std::get<ErrorRecord>(item);
    std::string text = "error " + std::string(stage_name(error.error.stage)) + " "
                       + error.error.code + " '" + error.error.message + "' "
                       + (error.error.recoverable ? "recoverable" : "fatal");
    // Context fields are optional and each is printed only when present, in the fixed order pair,
    // ids, line, which error_item reproduces.
    const ErrorContext& context = error.context;
    if (context.pair_index)
        text += " pair " + std::to_string(*context.pair_index);
    // The ids part appears if either id is set, and an absent one prints as "-".
    if (context.query_id || context.target_id)
        text += " ids " + context.query_id.value_or("-") + "/" + context.target_id.value_or("-");
    if (context.source_line)
        text += " line " + std::to_string(*context.source_line);
    return text;
}

// Builds the expected description of a resolved record: "q1" maps to ACGT and any other query id
// to GGACGTAC, "t1" to ACTT and any other target to TACTGTACCC. Call it only with ids that exist
// in the store.
std::string record_item(std::uint64_t index, std::string_view query, std::string_view target) {
    const std::string_view q = query == "q1" ? "ACGT" : "GGACGTAC";
    const std::string_view t = target == "t1" ? "ACTT" : "TACTGTACCC";
    return "record " + std::to_string(index) + " " + std::string(query) + ":" + std::string(q) + " "
           + std::string(target) + ":" + std::string(t);
}

std::string error_item(std::string_view stage, std::string_view code, std::string_view message,
                       bool recoverable, std::uint64_t pair, std::uint64_t line,
                       std::string_view ids = "") {
    return "error " + std::string(stage) + " " + std::string(code) + " '" + std::string(message)
           + "' " + (recoverable ? "recoverable" : "fatal") + " pair " + std::to_string(pair)
           + (ids.empty() ? "" : " ids " + std::string(ids)) + " line " + std::to_string(line);
}

/// Canonical JSON of a small record with this pair.
std::string record_json(std::uint64_t index, std::string query, std::string target) {
    // Only the index and the two ids are overwritten, so record_item can predict the description.
    // The JSON Lines cases put each result on one line, so they rely on json_text emitting no
    // newline.
    AlignmentRecord record = test::minimal_record();
    record.pair.index = index;
    record.pair.query.id = std::move(query);
    record.pair.target.id = std::move(target);
    return json_text(record);
}

// Default problem for read_all; PAF and SAM records can only be converted when one is given (see
// ExternalFormatsNeedAProblem).
const ProblemSpec global_linear{
    .mode = AlignmentMode::global_linear,
    .scoring = LinearScoring{
        .substitution = MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 3}, .gap = -2}};

// q1 against t1 and q2 against t2, in both external formats.
constexpr std::string_view paf_q1 =
    "q1\t4\t0\t4\t+\tt1\t4\t0\t4\t3\t4\t255\tcg:Z:2=1X1=\tNM:i:1\tAS:i:5";
// Query span 2..8 is 6 bases and target span 1..8 is 7 bases, matching the CIGAR: 2=, 1X and 3=
// take 6 query bases, and the 1D adds the seventh target base. NM 2 counts the X and the D.
constexpr std::string_view paf_q2 =
    "q2\t8\t2\t8\t+\tt2\t10\t1\t8\t5\t7\t255\tcg:Z:2=1X1D3=\tNM:i:2\tAS:i:-1";
// POS is 1-based, so q1 starts at target offset 0.
constexpr std::string_view sam_q1 = "q1\t0\tt1\t1\t255\t4M\t*\t0\t0\tACGT\t*\tAS:i:5\tNM:i:1";
// The 2S soft-clips GG and POS 2 is target offset 1, so this is the same alignment as paf_q2.
constexpr std::string_view sam_q2 =
    "q2\t0\tt2\t2\t255\t2S2=1X1D3=\t*\t0\t0\tGGACGTAC\t*\tAS:i:-1\tNM:i:2";

// One table row: name labels failures through SCOPED_TRACE, and items lists the expected
// descriptions in order.
struct ReaderCase {
    std::string name;
    std::string input;
    std::vector<std::string> items;
};

// The scratch directory and store live in static pointers for the whole suite, because every test
// reads the same sequences.
class AlignmentRecordReaderTest : public ::testing::Test {
protected:
    // Runs once before the first test. Any failure throws rather than letting tests run against a
    // half-filled store.
    static void SetUpTestSuite() {
        scratch_ = new rux_test::ScratchDirectory();
        auto store = SequenceStore::create(scratch_->path());
        if (!store)
            throw std::runtime_error(store.error());
        // The store is moved onto the heap so it outlives this function; it stays there until
        // TearDownTestSuite.
        store_ = new SequenceStore(std::move(*store));
        // Queries are ingested before targets; the expected descriptions depend on both sets being
        // present.
        ingest(SequenceSide::query, "queries.fa", query_fasta);
        ingest(SequenceSide::target, "targets.fa", target_fasta);
    }
    static void TearDownTestSuite() {
        // The store goes first because it was created inside the scratch directory, the reverse of
        // the creation order.
        delete store_;
        delete scratch_;
    }
    static void ingest(SequenceSide side, const std::string& name, std::string_view fasta) {
        // The FASTA text is first written as a file in the scratch directory and then opened as a
        // named source.
        auto source = open_sequence_source(std::nullopt, scratch_->write(name, fasta).string(),
                                           side == SequenceSide::query ? "query" : "target");
        if (!source)
            throw std::runtime_error(source.error());
        auto count = store_->ingest(side, std::move(*source));
        if (!count)
            throw std::runtime_error(count.error());
    }

    /// The items of `input` read as standard input, checking that the end stays the end.
    static std::vector<std::string> read_all(RecordInputFormat format, std::string_view input,
                                             const ProblemSpec* problem = &global_linear) {
        // With the path "-" the reader takes its data from the stream passed as the last argument;
        // OpenAndReadFailures shows "./-" opens a file instead.
        std::istringstream in{std::string(input)};
        auto reader = AlignmentRecordReader::open("-", format, problem, *store_, in);
        if (!reader) {
            // A failed open is recorded as a non-fatal failure and yields no items, so the
            // caller's comparison also fails and shows what was expected.
            ADD_FAILURE() << reader.error();
            return {};
        }
        return drain(*reader);
    }
    static std::vector<std::string> drain(AlignmentRecordReader& reader) {
        std::vector<std::string> items;
        // The bound turns a reader that never ends into a failure instead of a hang; no input here
        // yields more than 60 items.
        for (int guard = 0; guard < 1000; ++guard) {
            std::optional<RecordItem> item = reader.next();
            if (!item) {
                // Once next() has returned empty it must keep doing so; fatal errors and
                // ErrorEndsTheStream rely on this.
                EXPECT_FALSE(reader.next().has_value()) << "the end is not sticky";
                return items;
            }
            items.push_back(describe(*item));
        }
        ADD_FAILURE() << "reader never ends";
        return items;
    }
    static void expect_items(RecordInputFormat format, const std::vector<ReaderCase>& cases) {
        for (const auto& c : cases) {
            // Tags any failure inside the loop with the row's name.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(read_all(format, c.input), c.items);
        }
    }

    // Null until SetUpTestSuite and deleted in TearDownTestSuite.
    static inline rux_test::ScratchDirectory* scratch_ = nullptr;
    static inline SequenceStore* store_ = nullptr;
};

// Every format name maps back to its format. The lookup is exact and case-sensitive and accepts no
// compression suffix.
TEST(RecordInputFormat, NamesRoundTrip) {
    for (const auto format :
         {RecordInputFormat::json, RecordInputFormat::jsonl, RecordInputFormat::paf,
          RecordInputFormat::sam, RecordInputFormat::bam, RecordInputFormat::cram}) {
        EXPECT_EQ(record_input_format_from_name(record_input_format_name(format)), format);
    }
    EXPECT_EQ(record_input_format_name(RecordInputFormat::jsonl), "jsonl");
    EXPECT_EQ(record_input_format_from_name("JSON"), std::nullopt);
    EXPECT_EQ(record_input_format_from_name("BAM"), std::nullopt);
    EXPECT_EQ(record_input_format_from_name("sam.gz"), std::nullopt);
}

TEST_F(AlignmentRecordReaderTest, JsonFraming) {
    const std::string r5 = record_json(5, "q1", "t1");
    const std::string r7 = record_json(7, "q2", "t2");
    const std::string rec5 = record_item(5, "q1", "t1");
    const std::string rec7 = record_item(7, "q2", "t2");
    // Every framing error is fatal, sits in stage input_parse and carries no ids.
    auto input_error = [](std::string_view code, std::string_view message, std::uint64_t pair,
                          std::uint64_t line) {
        return error_item("input_parse", code, message, false, pair, line);
    };
    const std::string empty = "JSON input contains no alignment records";
    const std::vector<ReaderCase> cases = {
        {"empty input", "", {input_error("empty_json", empty, 0, 1)}},
        {"only whitespace", " \n\t\r\n\f ", {input_error("empty_json", empty, 0, 1)}},
        {"empty array", " [ \n ] ", {}},
        {"lone bracket", "[", {input_error("truncated_json", "JSON array is not closed", 0, 1)}},
        {"bracket and whitespace",
         "[\n\n",
         {input_error("truncated_json", "JSON array is not closed", 0, 1)}},
        {"one object", "\n" + r5 + "\n", {rec5}},
        {"two objects",
         r5 + "\n" + r7,
         {rec5, input_error("trailing_json", "unexpected data after JSON alignment record", 1, 1)}},
        {"array of two", "[" + r5 + ",\n" + r7 + "]", {rec5, rec7}},
        {"bytes after the closing bracket are never read", "[" + r5 + "] junk", {rec5}},
        {"trailing comma",
         "[" + r5 + ",]",
         {rec5, input_error("invalid_json_container", "JSON alignment input must contain objects",
                            1, 1)}},
        {"missing comma",
         "[" + r5 + r7 + "]",
         {rec5, input_error("invalid_json_separator",
                            "expected ',' or ']' after JSON alignment record", 1, 1)}},
        {"array not closed after an element", "[" + r5 + ",\n" + r7 + "\n", {rec5, rec7}},
        {"array ends after a comma",
         "[" + r5 + " , ",
         {rec5, input_error("truncated_json", "JSON array ends after a comma", 1, 1)}},
        {"element cut short",
         "[" + r5 + ",\n\n{\"schema_version\":\"rux-align.v2\"",
         {rec5,
          input_error("truncated_json", "JSON input ended inside an alignment record", 1, 3)}},
        {"cut inside a string after a backslash",
         "{\"a\":\"\\",
         {input_error("truncated_json", "JSON input ended inside an alignment record", 0, 1)}},
        {"a number instead of an object",
         " 5",
         {input_error("invalid_json_container", "JSON alignment input must contain objects", 0,
                      1)}},
        {"an array inside the array",
         "[\n[" + r5 + "]]",
         {input_error("invalid_json_container", "JSON alignment input must contain objects", 0,
                      2)}},
    };
    // Read as a JSON container; the same cases as JSON Lines would behave differently.
    expect_items(RecordInputFormat::json, cases);
}

// The element is framed correctly, since the "}" is inside a string, but it fails to parse. Inside
// a JSON array that failure is fatal, so the third element is never returned.
TEST_F(AlignmentRecordReaderTest, JsonRecordThatDoesNotParseEndsTheStream) {
    const std::string r5 = record_json(5, "q1", "t1");
    const std::string bad = "{\"record_type\":[1,{\"x\":\"}\"}]}";
    // The expected message comes from read_alignment_record itself, so the test checks that the
    // reader passes the parser's text through unchanged, not its wording; the ASSERT makes sure
    // the input really fails.
    const std::string message = read_alignment_record(bad).error();
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(read_all(RecordInputFormat::json, "[" + r5 + ",\n" + bad + ",\n" + r5 + "]"),
              (std::vector<std::string>{
                  record_item(5, "q1", "t1"),
                  error_item("record_parse", "invalid_alignment_json", message, false, 1, 2)}));
}

TEST_F(AlignmentRecordReaderTest, JsonStringsMayHoldBracesBracketsAndEscapedQuotes) {
    AlignmentRecord record = test::minimal_record();
    record.pair.query.id = "q1";
    record.pair.target.id = "t1";
    // An escaped quote, a closing brace and bracket, then an escaped backslash just before the
    // closing quote: a framer that ignored escapes would end or extend the element here.
    record.producer.backend = "x\"}]{[\\";
    // The second string has the same traps in a different field.
    record.verification.reason = "]]}}\"\\";
    const std::string json = json_text(record);
    std::istringstream in("[" + json + "," + json + "]");
    // No problem is needed because native JSON records carry their own.
    auto reader = AlignmentRecordReader::open("-", RecordInputFormat::json, nullptr, *store_, in);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    for (int k = 0; k < 2; ++k) {
        std::optional<RecordItem> item = reader->next();
        ASSERT_TRUE(item.has_value());
        ASSERT_TRUE(std::holds_alternative<ResolvedAlignment>(*item)) << describe(*item);
        // Full equality shows that the odd strings survive reading unchanged and that mate is 0
        // for a plain record.
        EXPECT_EQ(
            std::get<ResolvedAlignment>(*item),
            (ResolvedAlignment{.record = record, .query = "ACGT", .target = "ACTT", .mate = 0}));
    }
    EXPECT_FALSE(reader->next().has_value());
}

TEST_F(AlignmentRecordReaderTest, JsonResolveErrorsCarryTheRecordsOwnIndexIdsAndLine) {
    const std::string input = "[\n" + record_json(5, "q1", "t1") + ",\n\n"
                              + record_json(9, "qx", "t1") + ",\n" + record_json(11, "q2", "tx")
                              + ",\n" + record_json(7, "q2", "t2") + "\n]";
    EXPECT_EQ(read_all(RecordInputFormat::json, input),
              (std::vector<std::string>{
                  record_item(5, "q1", "t1"),
                  error_item("resolve", "missing_query_id",
                             "query id 'qx' is missing from query sources", true, 9, 4, "qx/t1"),
                  error_item("resolve", "missing_target_id",
                             "target id 'tx' is missing from target sources", true, 11, 5, "q2/tx"),
                  record_item(7, "q2", "t2"),
              }));
}

// In JSON Lines a parse failure costs only its line: it is recoverable and the next line is still
// read.
TEST_F(AlignmentRecordReaderTest, JsonLines) {
    const std::string r5 = record_json(5, "q1", "t1");
    const std::string r7 = record_json(7, "q2", "t2");
    const std::string rec5 = record_item(5, "q1", "t1");
    const std::string rec7 = record_item(7, "q2", "t2");
    // Parser messages are taken from read_alignment_record so the expectations follow its text.
    const std::string not_json = read_alignment_record("not json").error();
    const std::string empty_object = read_alignment_record("{}").error();
    // Lines holding any byte above 0x7f get this fixed code and message instead of the parser's.
    const std::string non_ascii = "alignment record contains non-ASCII data";
    // Blank lines, including ones made only of spaces, tabs, vertical tabs or CRs, count toward
    // line numbers but take no pair index. In "blank lines use no index" the lines run blank 1,
    // blank 2, r5 3, blank 4, blank 5, {} 6, and {} gets pair 1. Runs of CRs and a missing final
    // newline still end a record, and an array on one line is a parse error, not a container.
    const std::vector<ReaderCase> cases = {
        {"empty input", "", {}},
        {"a bad line in the middle",
         r5 + "\nnot json\n" + r7 + "\n",
         {rec5, error_item("record_parse", "invalid_alignment_json", not_json, true, 1, 2), rec7}},
        {"CRLF, several CRs and no final newline", r5 + "\r\n" + r7 + "\r\r\r", {rec5, rec7}},
        {"blank lines use no index",
         "\n   \t\x0b\r\n" + r5 + "\n\n \n{}\n",
         {rec5, error_item("record_parse", "invalid_alignment_json", empty_object, true, 1, 6)}},
        {"non-ASCII line",
         r5 + "\n  \xc3\xa9\n" + r7,
         {rec5, error_item("record_parse", "non_ascii_record", non_ascii, true, 1, 2), rec7}},
        {"non-ASCII line before any record",
         "\n\xff\n",
         {error_item("record_parse", "non_ascii_record", non_ascii, true, 0, 2)}},
        {"missing ids",
         record_json(3, "q1", "tx") + "\n" + record_json(4, "qx", "tx"),
         {error_item("resolve", "missing_target_id",
                     "target id 'tx' is missing from target sources", true, 3, 1, "q1/tx"),
          error_item("resolve", "missing_query_id", "query id 'qx' is missing from query sources",
                     true, 4, 2, "qx/tx")}},
        {"an array is not a JSON line",
         "[" + r5 + "]\n" + r7,
         {error_item("record_parse", "invalid_alignment_json",
                     read_alignment_record("[" + r5 + "]").error(), true, 0, 1),
          rec7}},
    };
    // Every row is read as JSON Lines.
    expect_items(RecordInputFormat::jsonl, cases);
}

TEST_F(AlignmentRecordReaderTest, Paf) {
    const std::string q1 = std::string(paf_q1);
    const std::string q2 = std::string(paf_q2);
    // Cutting before "\t255" leaves 11 fields, ending with the block length, one short of the PAF
    // minimum.
    const std::string eleven = q1.substr(0, q1.find("\t255"));
    const std::string too_few = "record has fewer than 12 tab-separated fields";
    const std::vector<ReaderCase> cases = {
        {"two records",
         q1 + "\n" + q2 + "\n",
         {record_item(0, "q1", "t1"), record_item(1, "q2", "t2")}},
        {"pair indexes count errors, blank lines do not",
         "\n" + eleven + "\r\n\n" + q2 + "\r\n\t\n" + q1,
         {error_item("record_parse", "too_few_fields", too_few, true, 0, 2),
          record_item(1, "q2", "t2"), record_item(2, "q1", "t1")}},
        {"a line starting with @ is a record",
         "@" + q1 + "\n" + q2,
         {error_item("resolve", "missing_query_id", "query id '@q1' is missing from query sources",
                     true, 0, 1),
          record_item(1, "q2", "t2")}},
        {"unknown ids do not end the stream",
         "qx" + q1.substr(2) + "\n" + "q1\t4\t0\t4\t+\ttx" + q1.substr(q1.find("\t4\t0\t4\t3"))
             + "\n" + q2,
         {error_item("resolve", "missing_query_id", "query id 'qx' is missing from query sources",
                     true, 0, 1),
          error_item("resolve", "missing_target_id",
                     "target id 'tx' is missing from target sources", true, 1, 2),
          record_item(2, "q2", "t2")}},
        {"the converter names the record's own line",
         q1 + "\n\n" + "q2\t8\t2\t8\t-" + q2.substr(q2.find("\tt2")) + "\n" + q1,
         {record_item(0, "q1", "t1"),
          error_item("record_parse", "invalid_alignment_record",
                     "PAF line 3 uses unsupported reverse strand", true, 1, 3),
          record_item(2, "q1", "t1")}},
    };
    // Every row is read as PAF.
    expect_items(RecordInputFormat::paf, cases);
}

TEST_F(AlignmentRecordReaderTest, Sam) {
    const std::string q1 = std::string(sam_q1);
    const std::string q2 = std::string(sam_q2);
    // Cutting before "\t*\tAS" drops QUAL and the tags, leaving 10 fields where SAM needs 11.
    std::string ten = q1.substr(0, q1.rfind("\t*\tAS"));
    const std::vector<ReaderCase> cases = {
        {"headers are skipped",
         "@HD\tVN:1.6\n@SQ\tSN:t1\tLN:4\n" + q1 + "\n@CO\tcomment\n" + q2 + "\n",
         {record_item(0, "q1", "t1"), record_item(1, "q2", "t2")}},
        {"ten fields",
         "@HD\tVN:1.6\r\n" + ten + "\r\n" + q2,
         {error_item("record_parse", "too_few_fields",
                     "record has fewer than 11 tab-separated fields", true, 0, 2),
          record_item(1, "q2", "t2")}},
        {"the target id is RNAME",
         "q1\t0\ttx" + q1.substr(q1.find("\t1\t255")) + "\n" + q1,
         {error_item("resolve", "missing_target_id",
                     "target id 'tx' is missing from target sources", true, 0, 1),
          record_item(1, "q1", "t1")}},
        {"an unmapped line",
         "q1\t4" + q1.substr(q1.find("\tt1")) + "\n" + q1,
         {error_item("record_parse", "invalid_alignment_record", "SAM line 1 is unmapped", true, 0,
                     1),
          record_item(1, "q1", "t1")}},
    };
    // Every row is read as SAM.
    expect_items(RecordInputFormat::sam, cases);
}

TEST_F(AlignmentRecordReaderTest, ExternalRecordsAreConvertedAgainstTheirSequences) {
    std::istringstream in("q2" + std::string(paf_q2).substr(2) + "\n");
    // The problem passed to open becomes the record's problem, as the check below confirms.
    auto reader =
        AlignmentRecordReader::open("-", RecordInputFormat::paf, &global_linear, *store_, in);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    std::optional<RecordItem> item = reader->next();
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(std::holds_alternative<ResolvedAlignment>(*item)) << describe(*item);
    const ResolvedAlignment& resolved = std::get<ResolvedAlignment>(*item);
    EXPECT_EQ(resolved.query, "GGACGTAC");
    EXPECT_EQ(resolved.target, "TACTGTACCC");
    EXPECT_EQ(resolved.record.problem, global_linear);
    ASSERT_TRUE(resolved.record.alignment.trace.has_value());
    // The trace comes from the cg tag, the query span from PAF's query start and end fields, and
    // the objective from AS:i:-1.
    EXPECT_EQ(resolved.record.alignment.trace->cigar.text(), "2=1X1D3=");
    EXPECT_EQ(resolved.record.alignment.trace->query_span, (AlignmentSpan{2, 8}));
    EXPECT_EQ(resolved.record.alignment.objective, (Objective{ObjectiveKind::score, -1}));
}

TEST_F(AlignmentRecordReaderTest, ExternalFormatsNeedAProblem) {
    // Both formats report the same text.
    const std::string missing = "--mode and scoring are required for PAF/SAM";
    const std::string paf = "qx" + std::string(paf_q1).substr(2) + "\n" + std::string(paf_q1) + "\n"
                            + std::string(paf_q2) + "\n";
    EXPECT_EQ(read_all(RecordInputFormat::paf, paf, nullptr),
              (std::vector<std::string>{
                  error_item("resolve", "missing_query_id",
                             "query id 'qx' is missing from query sources", true, 0, 1),
                  error_item("record_parse", "missing_problem", missing, false, 1, 2)}));
    const std::string sam = "@HD\tVN:1.6\n" + std::string(sam_q2) + "\n" + std::string(sam_q1);
    EXPECT_EQ(read_all(RecordInputFormat::sam, sam, nullptr),
              (std::vector<std::string>{
                  error_item("record_parse", "missing_problem", missing, false, 0, 2)}));
    // Native records carry their own problem.
    EXPECT_EQ(read_all(RecordInputFormat::jsonl, record_json(3, "q1", "t1"), nullptr),
              (std::vector<std::string>{record_item(3, "q1", "t1")}));
}

TEST_F(AlignmentRecordReaderTest, ReadsFilesAndLongInputs) {
    // Enough records to cross several buffer refills, one of them split across a boundary.
    std::string json = "[";
    std::string jsonl;
    std::vector<std::string> expected;
    // Ids cycle by k mod 2 and k mod 3, so all four query and target pairings appear.
    for (std::uint64_t k = 0; k < 60; ++k) {
        const std::string r = record_json(k, k % 2 == 0 ? "q1" : "q2", k % 3 == 0 ? "t1" : "t2");
        json += (k == 0 ? "" : ",\n") + r;
        jsonl += r + "\n";
        expected.push_back(record_item(k, k % 2 == 0 ? "q1" : "q2", k % 3 == 0 ? "t1" : "t2"));
    }
    json += "]";
    // More than two buffers' worth of text forces at least two refills.
    ASSERT_GT(json.size(), 2 * AlignmentRecordReader::buffer_size);
    for (const auto& [name, format, text] :
         {std::tuple{"records.json", RecordInputFormat::json, json},
          std::tuple{"records.jsonl", RecordInputFormat::jsonl, jsonl}}) {
        SCOPED_TRACE(name);
        const std::string path = scratch_->write(name, text).string();
        // Without a stream argument the reader opens the path itself.
        auto reader = AlignmentRecordReader::open(path, format, nullptr, *store_);
        ASSERT_TRUE(reader.has_value()) << reader.error();
        EXPECT_EQ(drain(*reader), expected);
    }
}

TEST_F(AlignmentRecordReaderTest, OpenAndReadFailures) {
    const std::string missing = (scratch_->path() / "absent.json").string();
    auto absent = AlignmentRecordReader::open(missing, RecordInputFormat::json, nullptr, *store_);
    ASSERT_FALSE(absent.has_value());
    // The message includes the system's error text for the failed open.
    EXPECT_EQ(absent.error(),
              "failed to open alignment input " + missing + ": No such file or directory");

    // "./-" is a file named "-", not standard input.
    std::istringstream unused("");
    // Written into the scratch directory, which becomes the working directory so the relative
    // "./-" finds it.
    scratch_->write("-", record_json(2, "q1", "t1"));
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch_->path());
    auto file =
        AlignmentRecordReader::open("./-", RecordInputFormat::jsonl, nullptr, *store_, unused);
    // The working directory is restored before any ASSERT, which could return early and leave it
    // changed for later tests.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(drain(*file), std::vector<std::string>{record_item(2, "q1", "t1")});

    // A directory opens, but reading it fails.
    const std::string directory = scratch_->path().string();
    for (const auto& [format, message] :
         {std::pair{RecordInputFormat::json, "failed to read JSON input: Is a directory"},
          std::pair{RecordInputFormat::sam, "failed to read alignment input: Is a directory"}}) {
        auto reader = AlignmentRecordReader::open(directory, format, &global_linear, *store_);
        ASSERT_TRUE(reader.has_value()) << reader.error();
        EXPECT_EQ(drain(*reader), std::vector<std::string>{error_item(
                                      "input_parse", "input_read_failed", message, false, 0, 1)});
    }
}

TEST_F(AlignmentRecordReaderTest, ErrorEndsTheStream) {
    std::istringstream in(record_json(1, "q1", "t1") + "\n" + record_json(2, "q1", "t1") + "\n");
    auto reader = AlignmentRecordReader::open("-", RecordInputFormat::jsonl, nullptr, *store_, in);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    std::optional<RecordItem> first = reader->next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(describe(*first), record_item(1, "q1", "t1"));
    const ErrorRecord stop = reader->error(ErrorStage::record_parse, "comparison_count_mismatch",
                                           "comparison inputs have different record counts");
    EXPECT_EQ(describe(stop),
              error_item("record_parse", "comparison_count_mismatch",
                         "comparison inputs have different record counts", false, 1, 1));
    EXPECT_FALSE(reader->next().has_value());
}

// What mappers write: reverse strands, excluded flags, read-name suffixes and second mates.
TEST_F(AlignmentRecordReaderTest, MapperRecords) {
    // A second store, filled only with the mate sequence "m1/2", is handed to the reader through
    // options.
    auto mates = SequenceStore::create(scratch_->path());
    ASSERT_TRUE(mates.has_value()) << mates.error();
    auto source = open_sequence_source(
        std::nullopt, scratch_->write("mates.fa", ">m1/2\nGGACGTAC\n").string(), "mate");
    ASSERT_TRUE(source.has_value()) << source.error();
    ASSERT_TRUE(mates->ingest(SequenceSide::query, std::move(*source)).has_value());

    // q2 is GGACGTAC; its reverse complement GTACGTCC begins with t2's GTAC at 4.
    const std::string reverse = "q2\t16\tt2\t5\t255\t4M4S\t*\t0\t0\tGTACGTCC\t*\tAS:i:8";
    const std::string input =
        "@HD\tVN:1.6\n" + reverse + "\n" + "q1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n"  // unmapped
        + "q2/1\t80\tt2\t5\t255\t4M4S\t*\t0\t0\tGTACGTCC\t*\tAS:i:8\n"              // 0x40|0x10
        + "m1\t144\tt2\t5\t255\t4M4S\t*\t0\t0\tGTACGTCC\t*\tAS:i:8\n"               // 0x80|0x10
        + "q1\t2048\tt1\t1\t255\t4M\t*\t0\t0\tACGT\t*\tAS:i:5\n"                    // supplementary
        + "q2\t16\tt2\t5\t255\t4M4S\t*\t0\t0\tGTACGTCC\t*\tAS:i:8\tNM:i:1\n";       // line 7
    // Local mode with the same scoring as the shared default problem.
    const ProblemSpec local{.mode = AlignmentMode::local_linear, .scoring = global_linear.scoring};

    // Each call builds a fresh stream and reader, so the two reads do not interfere.
    const auto read_with = [&](const RecordReaderOptions& options, SkippedRecords* skipped) {
        std::istringstream in(input);
        auto reader = AlignmentRecordReader::open("-", RecordInputFormat::sam, &local, *store_, in);
        EXPECT_TRUE(reader.has_value());
        // Options are applied after open and before the first next().
        reader->configure(options);
        std::vector<std::string> items = drain(*reader);
        if (skipped)
            *skipped = reader->skipped();
        return items;
    };
    const std::string nm_message = "SAM line 7 reports NM:i:1 but CIGAR and sources imply 0";

    SkippedRecords skipped;
    EXPECT_EQ(read_with({.both_strands = true, .exclude_flags = 0x904, .mates = &*mates}, &skipped),
              (std::vector<std::string>{
                  "record 0 q2:GGACGTAC t2:TACTGTACCC", "record 1 q2/1:GGACGTAC t2:TACTGTACCC",
                  "record 2 m1:GGACGTAC t2:TACTGTACCC",
                  error_item("record_parse", "invalid_alignment_record", nm_message, true, 3, 7)}));
    // Counts the two dropped lines, 3 and 6.
    EXPECT_EQ(skipped.excluded_flags, 2u);

    // The defaults: reverse strands are errors and nothing is skipped; without a mate store the
    // second mate is looked up among the queries, where "m1" and "m1/2" are both missing.
    EXPECT_EQ(read_with({}, &skipped),
              (std::vector<std::string>{
                  error_item("record_parse", "invalid_alignment_record",
                             "SAM line 2 uses unsupported reverse strand", true, 0, 2),
                  error_item("resolve", "missing_target_id",
                             "target id '*' is missing from target sources", true, 1, 3),
                  error_item("record_parse", "invalid_alignment_record",
                             "SAM line 4 uses unsupported reverse strand", true, 2, 4),
                  error_item("resolve", "missing_query_id",
                             "query id 'm1' is missing from query sources", true, 3, 5),
                  record_item(4, "q1", "t1"),
                  error_item("record_parse", "invalid_alignment_record",
                             "SAM line 7 uses unsupported reverse strand", true, 5, 7)}));
    // Reading again with default options resets the count from the first read's 2.
    EXPECT_EQ(skipped.excluded_flags, 0u);
}

// Messages of the converters name the record's own line, not the first line of a one-line text.
TEST_F(AlignmentRecordReaderTest, ConverterMessagesNameTheTrueLine) {
    std::string bad_paf(paf_q1);
    bad_paf.replace(bad_paf.find("AS:i:5"), 6, "AS:i:x");
    EXPECT_EQ(read_all(RecordInputFormat::paf, std::string(paf_q1) + "\n\n" + bad_paf + "\n"),
              (std::vector<std::string>{record_item(0, "q1", "t1"),
                                        error_item("record_parse", "invalid_alignment_record",
                                                   "PAF line 3 has invalid AS:i", true, 1, 3)}));
    std::string bad_sam(sam_q1);
    bad_sam.replace(bad_sam.find("\t1\t255"), 6, "\t0\t255");
    EXPECT_EQ(
        read_all(RecordInputFormat::sam,
                 "@HD\tVN:1.6\n" + std::string(sam_q1) + "\n\n" + bad_sam + "\n"),
        (std::vector<std::string>{record_item(0, "q1", "t1"),
                                  error_item("record_parse", "invalid_alignment_record",
                                             "SAM line 4 POS must be positive", true, 1, 4)}));
}

// Binary files given as text get one message that says what they are, not one error per line.
TEST_F(AlignmentRecordReaderTest, BinaryInputIsNamed) {
    // The length argument keeps the embedded NUL bytes that a plain C-string constructor would
    // stop at.
    const std::string bgzf("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\n\x80\x81\n", 22);
    const std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03\n\xfe\n", 13);
    // Each kind of binary input is paired with the name the error message should give it.
    const std::pair<std::string, std::string_view> cases[] = {
        {bgzf, "BAM (BGZF-compressed binary SAM)"},
        {gzip, "gzip-compressed"},
        {"CRAM\x03\0\n\xf0\n", "CRAM"},
    };
    for (const auto& [input, kind] : cases) {
        SCOPED_TRACE(std::string(kind));
        // Both text formats reject binary input the same way, differing only in the format named
        // in the message.
        for (const RecordInputFormat format : {RecordInputFormat::sam, RecordInputFormat::paf}) {
            const std::string message = "alignment input is " + std::string(kind) + ", not "
                                        + std::string(record_input_format_name(format))
                                        + " text; give --format bam or cram for those, or "
                                          "decompress it";
            EXPECT_EQ(read_all(format, input),
                      (std::vector<std::string>{
                          error_item("input_parse", "binary_input", message, false, 0, 1)}));
        }
    }
}

}  // namespace
}  // namespace rux_dp
