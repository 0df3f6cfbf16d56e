/*
 * Tests the JSON writer and reader for alignment records. The writer is pinned byte for byte: the
 * order of members in each record part, string escaping, number rendering and what is left out
 * when a member is absent. The reader is checked on round trips and on rejections, whose messages
 * must name both the path and the cause. Later tests compare the faster writers, a run writer that
 * keeps shared bytes and a solve-run writer, against the canonical json_text output on random and
 * solved records, and check escaping and doubles against nlohmann::json. Mutated inputs are built
 * by replaced() from the shared sample texts or from rich_record_json.
 */
#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/sample_records.hpp"

namespace rux_dp {
namespace {

using test::full_record;
using test::minimal_record;
using test::minimal_record_json;

// Copies text and swaps the first occurrence of from for to; for example replaced("ab", "b", "xy")
// gives "axy". If from is absent, a non-fatal failure is recorded and the copy comes back
// unchanged, so a base text that no longer holds the substring fails visibly instead of quietly
// testing the unmutated input.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    // Only the first match is used, and the mutation tables rely on that. For example, "id":"q" is
    // found in the query, not the target, and "target_base":null exists only in the second step.
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << "no " << from << " in the base text";
    if (at != std::string::npos)
        out.replace(at, from.size(), to);
    return out;
}

// ---- writing ----

TEST(JsonWriter, MinimalRecordHasSevenMembersInOrder) {
    // The sample record must serialize to exactly the stored reference text, which fixes both
    // member order and the omission of every absent optional member.
    EXPECT_EQ(json_text(minimal_record()), minimal_record_json);
}

TEST(JsonWriter, MetricsAndIntegrityComeLast) {
    AlignmentRecord record = minimal_record();
    record.metrics = Metrics{.elapsed_ms = 0.5, .work_cells = 6};
    record.integrity = IntegrityFingerprint{
        .version = "v", .hash_algorithm = "sha256", .deterministic_fields_sha256 = "cc"};
    // The expected text drops the final closing brace of the minimal text and appends metrics,
    // then integrity. This pins both members after everything else, in that order.
    const std::string expected =
        std::string(minimal_record_json.substr(0, minimal_record_json.size() - 1))
        + R"(,"metrics":{"elapsed_ms":0.5,"work_cells":6},)"
          R"("integrity":{"version":"v","hash_algorithm":"sha256","deterministic_fields_sha256":"cc"}})";
    EXPECT_EQ(json_text(record), expected);
}

TEST(JsonWriter, ProducerCommitSitsBetweenVersionAndBackend) {
    Producer producer{.name = "rux-align", .version = "1", .commit = std::nullopt, .backend = "b"};
    // An absent commit leaves the member out entirely rather than writing null.
    EXPECT_EQ(json_text(producer), R"({"name":"rux-align","version":"1","backend":"b"})");
    producer.commit = "c0";
    EXPECT_EQ(json_text(producer),
              R"({"name":"rux-align","version":"1","commit":"c0","backend":"b"})");
}

TEST(JsonWriter, CheckDetailOnlyWhenPresent) {
    // An absent detail is omitted; a present one follows passed.
    EXPECT_EQ(json_text(CheckResult{.name = "n", .passed = true, .detail = std::nullopt}),
              R"({"name":"n","passed":true})");
    EXPECT_EQ(json_text(CheckResult{.name = "n", .passed = false, .detail = "d"}),
              R"({"name":"n","passed":false,"detail":"d"})");
}

TEST(JsonWriter, ScoringVariantsPutKindFirst) {
    const ScoringScheme affine =
        AffineScoring{.substitution = MatrixScheme{.name = "tiny",
                                                   .alphabet = {"A", "C"},
                                                   .scores = {{1, -1}, {-1, 1}},
                                                   .source_sha256 = "dd"},
                      .gap_open = -5,
                      .gap_extend = -1};
    // Each scoring variant writes its "kind" tag before its own members, and the nested
    // substitution scheme is tagged the same way.
    EXPECT_EQ(json_text(affine),
              R"({"kind":"affine","substitution":{"kind":"matrix","name":"tiny",)"
              R"("alphabet":["A","C"],"scores":[[1,-1],[-1,1]],"source_sha256":"dd"},)"
              R"("gap_open":-5,"gap_extend":-1})");
    const ScoringScheme linear = LinearScoring{
        .substitution = MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 3}, .gap = -2};
    EXPECT_EQ(json_text(linear),
              R"({"kind":"linear","substitution":{"kind":"match-mismatch","match_score":2,)"
              R"("mismatch_penalty":3},"gap":-2})");
    // The blosum62 substitution has no members besides its kind.
    EXPECT_EQ(json_text(ScoringScheme(LinearScoring{.substitution = Blosum62Scheme{}, .gap = 0})),
              R"({"kind":"linear","substitution":{"kind":"blosum62"},"gap":0})");
    const ScoringScheme empty_matrix = LinearScoring{.substitution = MatrixScheme{}, .gap = 1};
    // A default matrix still writes its name, alphabet and scores, even when empty, but
    // source_sha256 is left out when not set.
    EXPECT_EQ(json_text(empty_matrix),
              R"({"kind":"linear","substitution":{"kind":"matrix","name":"","alphabet":[],)"
              R"("scores":[]},"gap":1})");
}

TEST(JsonWriter, TraceWithAndWithoutOperations) {
    TraceRecord trace{.query_span = {.start = 0, .end = 2},
                      .target_span = {.start = 5, .end = 6},
                      .cigar = *Cigar::parse("1=1I"),
                      .operations = std::nullopt};
    // With operations absent the trace ends at the CIGAR, with no operations member.
    EXPECT_EQ(json_text(trace),
              R"({"query_span":{"start":0,"end":2},"target_span":{"start":5,"end":6},)"
              R"("cigar":"1=1I"})");
    // A step's absent position or base is written as null inside the step, unlike absent record
    // members, which are omitted.
    trace.operations = std::vector<AlignmentStep>{{.op = AlignmentOpKind::match,
                                                   .query_pos = 0,
                                                   .target_pos = 5,
                                                   .query_base = U'A',
                                                   .target_base = U'A'},
                                                  {.op = AlignmentOpKind::insertion,
                                                   .query_pos = 1,
                                                   .target_pos = std::nullopt,
                                                   .query_base = U'C',
                                                   .target_base = std::nullopt}};
    EXPECT_EQ(json_text(trace),
              R"({"query_span":{"start":0,"end":2},"target_span":{"start":5,"end":6},)"
              R"("cigar":"1=1I","operations":[)"
              R"({"op":"match","query_pos":0,"target_pos":5,"query_base":"A","target_base":"A"},)"
              R"({"op":"insertion","query_pos":1,"target_pos":null,"query_base":"C",)"
              R"("target_base":null}]})");
    // A default trace writes zero spans and an empty CIGAR string.
    EXPECT_EQ(json_text(TraceRecord{}),
              R"({"query_span":{"start":0,"end":0},"target_span":{"start":0,"end":0},)"
              R"("cigar":""})");
}

TEST(JsonWriter, StepBasesAreEscapedCharacters) {
    const AlignmentStep step{.op = AlignmentOpKind::mismatch,
                             .query_pos = 0,
                             .target_pos = 0,
                             .query_base = U'"',
                             .target_base = char32_t{0xFFFD}};
    // A base is one code point written as a JSON string: a double quote is escaped, and the code
    // point 0xFFFD goes out as its UTF-8 bytes.
    EXPECT_EQ(json_text(step),
              "{\"op\":\"mismatch\",\"query_pos\":0,\"target_pos\":0,\"query_base\":\"\\\"\","
              "\"target_base\":\"\xEF\xBF\xBD\"}");
    // A code point that is no character (a surrogate) is written as U+FFFD.
    const AlignmentStep odd{.op = AlignmentOpKind::deletion,
                            .query_pos = std::nullopt,
                            .target_pos = 7,
                            .query_base = std::nullopt,
                            .target_base = char32_t{0xD800}};
    EXPECT_EQ(json_text(odd),
              "{\"op\":\"deletion\",\"query_pos\":null,\"target_pos\":7,\"query_base\":null,"
              "\"target_base\":\"\xEF\xBF\xBD\"}");
}

// One escaping case: raw input text and the exact JSON literal expected for it, including its
// quotes. It is shared by TextEscaping and TextEscapingInsidePlainText.
struct EscapeCase {
    std::string_view text;
    std::string_view json;
};
constexpr EscapeCase escape_cases[] = {
    {"", R"("")"},
    {"tab\t quote\" \xC3\xA9", "\"tab\\t quote\\\" \xC3\xA9\""},
    {"back\\slash /", R"("back\\slash /")"},
    {"\b\f\n\r", R"("\b\f\n\r")"},
    {{"\0", 1}, R"("\u0000")"},
    {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
    {"\x7f", "\"\x7f\""},
    {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\"\xF0\x9F\x98\x80 \xE2\x82\xAC\""},
    // Ill-formed UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
    {"a\xFF"
     "b",
     "\"a\xEF\xBF\xBD"
     "b\""},
    {"\xC3", "\"\xEF\xBF\xBD\""},
    {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
    {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong "/"
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // surrogate
    {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
    {"\xE2\x82"
     "x",
     "\"\xEF\xBF\xBD"
     "x\""},
};

TEST(JsonWriter, TextEscaping) {
    // SCOPED_TRACE tags each failure with the expected literal, so a mismatch shows which case
    // broke.
    for (const auto& c : escape_cases) {
        SCOPED_TRACE(std::string(c.json));
        std::string out;
        // write_json_string appends the quoted, escaped text to out, which starts empty here.
        write_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

// The same cases inside plain text of every length up to 33 bytes before and 17 after: plain runs
// are scanned sixteen (or eight) bytes at a time, so each special byte is met at every offset of
// a block.
TEST(JsonWriter, CigarOfAnyLengthAfterAnyText) {
    // Short and long CIGARs (they are written two ways), lengths up to 2^64 - 1, appended to
    // text that may have to grow: the CIGAR's own text in quotes, after the text unchanged.
    for (const std::size_t runs : {0, 1, 23, 24, 25, 60}) {
        // Every third run (k % 3 == 2) takes the largest u64 length, so 20-digit lengths appear;
        // the others take k + 1. Operations cycle by k % 4, so neighbours always differ. For
        // example, runs = 3 gives lengths 1, 2 and 2^64 - 1 with operations 0, 1 and 2.
        std::vector<CigarRun> list;
        for (std::size_t k = 0; k < runs; ++k)
            list.push_back(
                {.length = k % 3 == 2 ? std::numeric_limits<std::uint64_t>::max() : k + 1,
                 .op = static_cast<CigarOp>(k % 4)});
        // Cigar::make returns an empty optional when it refuses a list; the assertion makes sure
        // each built list is accepted.
        const auto cigar = Cigar::make(list);
        ASSERT_TRUE(cigar.has_value());
        // Three prefixes: empty, one byte and 300 bytes. shrink_to_fit asks for spare capacity to
        // be dropped, so appending the CIGAR is likely to make the buffer grow.
        for (const std::string& before : {std::string(), std::string("x"), std::string(300, 'y')}) {
            std::string out = before;
            out.shrink_to_fit();
            write_json(out, *cigar);
            // The prefix must survive unchanged, followed by the CIGAR's own text in quotes; a
            // CIGAR needs no escaping.
            EXPECT_EQ(out, before + '"' + cigar->text() + '"') << runs << " runs";
        }
    }
}

// Random CIGARs against the CIGAR's own text: run lengths mixed around the one/two/three-digit
// edges (short runs are written without a branch on their width), beyond one block of runs.
TEST(JsonWriter, RandomCigarsMatchTheirText) {
    // Lengths at the digit-count boundaries (9/10, 99/100/101), plus four- and five-digit lengths.
    constexpr std::array<std::uint64_t, 10> edges{1, 9, 10, 11, 98, 99, 100, 101, 1000, 12345};
    // A fixed seed makes every round reproducible.
    std::mt19937_64 random(23);
    for (int round = 0; round < 300; ++round) {
        // Between 0 and 149 runs per CIGAR.
        std::vector<CigarRun> list(random() % 150);
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Half the runs take an edge length, the rest a length from 1 to 120.
            list[k].length =
                random() % 2 == 0 ? edges[random() % edges.size()] : 1 + random() % 120;
            // Canonical: no two adjacent runs with the same operation.
            auto op = static_cast<CigarOp>(random() % 4);
            // A drawn operation equal to the previous one is moved to the next operation mod 4,
            // which always differs. For example, previous 2 and drawn 2 gives 3; previous 3 and
            // drawn 3 gives 0.
            if (k > 0 && op == list[k - 1].op)
                op = static_cast<CigarOp>((static_cast<int>(op) + 1) % 4);
            list[k].op = op;
        }
        const auto cigar = Cigar::make(list);
        ASSERT_TRUE(cigar.has_value());
        std::string out = "x";
        write_json(out, *cigar);
        // ASSERT stops the loop at the first mismatch instead of reporting hundreds of similar
        // failures.
        ASSERT_EQ(out, "x\"" + cigar->text() + '"');
    }
}

TEST(JsonWriter, TextEscapingInsidePlainText) {
    // 40 bytes of text that need no escaping, used as surroundings: the head takes 0 to 33 bytes
    // from the front, the tail 0, 3 or 17 from the end.
    const std::string plain = "ACGT=XID0123456789 ~ACGT=XID0123456789 ~";
    for (const auto& c : escape_cases) {
        // Strips the surrounding quotes from the expected literal, leaving only the escaped body.
        const std::string_view inner = c.json.substr(1, c.json.size() - 2);
        for (std::size_t before = 0; before <= 33; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{17}}) {
                SCOPED_TRACE(std::string(c.json) + " " + std::to_string(before) + " "
                             + std::to_string(after));
                const std::string head = plain.substr(0, before);
                const std::string tail = plain.substr(plain.size() - after);
                std::string out;
                write_json_string(out, head + std::string(c.text) + tail);
                // The head and tail must come out unchanged around the escaped body, inside one
                // pair of quotes.
                EXPECT_EQ(out, "\"" + head + std::string(inner) + tail + "\"");
            }
        }
    }
}

TEST(JsonWriter, Numbers) {
    // Doubles use their shortest round-trip form. Integral values get no ".0", large and tiny
    // values use an exponent with an explicit sign, and NaN and both infinities become null.
    const std::pair<double, std::string_view> doubles[] = {
        {0.0, "0"},
        {0.5, "0.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.25, "1.25"},
        {-1.5, "-1.5"},
        {123456789.0, "123456789"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : doubles) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(json_text(Metrics{.elapsed_ms = value, .work_cells = 0}),
                  R"({"elapsed_ms":)" + std::string(text) + R"(,"work_cells":0})");
    }
    // The extreme integers, the least int64 and the greatest uint64, are written in full.
    EXPECT_EQ(json_text(Objective{.kind = ObjectiveKind::score,
                                  .value = std::numeric_limits<std::int64_t>::min()}),
              R"({"kind":"score","value":-9223372036854775808})");
    EXPECT_EQ(
        json_text(AlignmentSpan{.start = 0, .end = std::numeric_limits<std::uint64_t>::max()}),
        R"({"start":0,"end":18446744073709551615})");
}

TEST(JsonWriter, Reports) {
    const AlignmentRecord record = minimal_record();
    VerificationReport report{.schema_version = "rux-align.v2",
                              .record_type = "verification",
                              .pair = record.pair,
                              .problem = record.problem,
                              .submitted = record.alignment,
                              .verification = record.verification,
                              .reference_window = std::nullopt,
                              .metrics = {.elapsed_ms = 2, .work_cells = 6}};
    // Member order of a verification report: the pair, problem, submitted alignment and
    // verification, then metrics, with no reference_window while it is absent.
    EXPECT_EQ(json_text(report),
              R"({"schema_version":"rux-align.v2","record_type":"verification",)"
              R"("pair":{"index":0,"query":{"id":"q","length":2,"sha256":"aa"},)"
              R"("target":{"id":"t","length":1,"sha256":"bb"}},)"
              R"("problem":{"mode":"edit-distance","scoring":{"kind":"edit-distance"}},)"
              R"("submitted":{"objective":{"kind":"distance","value":1}},)"
              R"("verification":{"level":"structure","status":"verified",)"
              R"("checks":[{"name":"structure","passed":true}]},)"
              R"("metrics":{"elapsed_ms":2,"work_cells":6}})");
    // A window the optimum was judged in stands between the verification and the metrics.
    report.reference_window = AlignmentSpan{.start = 5, .end = 9};
    // Checked as a substring: the window follows the closing of the checks list and verification
    // object, and comes before metrics.
    EXPECT_NE(json_text(report).find(
                  R"(]},"reference_window":{"start":5,"end":9},"metrics":{"elapsed_ms":2,)"),
              std::string::npos);

    // The left and right records are embedded as full alignment records, so their text must equal
    // the minimal record's canonical text.
    ComparisonReport comparison{.schema_version = "rux-align.v2",
                                .record_type = "comparison",
                                .inputs = {.query = "AC", .target = "A"},
                                .pair = record.pair,
                                .problem = record.problem,
                                .left = record,
                                .right = record,
                                .objectives_equal = true,
                                .traces_equal = false,
                                .equivalent = false,
                                .differences = {"one", "two"},
                                .target_flank = std::nullopt};
    const std::string left = std::string(minimal_record_json);
    EXPECT_EQ(json_text(comparison),
              R"({"schema_version":"rux-align.v2","record_type":"comparison",)"
              R"("inputs":{"query":"AC","target":"A"},)"
              R"("pair":{"index":0,"query":{"id":"q","length":2,"sha256":"aa"},)"
              R"("target":{"id":"t","length":1,"sha256":"bb"}},)"
              R"("problem":{"mode":"edit-distance","scoring":{"kind":"edit-distance"}},)"
              R"("left":)"
                  + left + R"(,"right":)" + left
                  + R"(,"objectives_equal":true,"traces_equal":false,"equivalent":false,)"
                    R"("differences":["one","two"]})");
    // Windows follow the embedded texts; digests stand in for them.
    comparison.inputs.query_window = AlignmentSpan{.start = 0, .end = 2};
    // Both windows are written inside inputs, after the query and target texts.
    comparison.inputs.target_window = AlignmentSpan{.start = 7, .end = 8};
    EXPECT_NE(json_text(comparison)
                  .find(R"("inputs":{"query":"AC","target":"A",)"
                        R"("query_window":{"start":0,"end":2},)"
                        R"("target_window":{"start":7,"end":8}},"pair":)"),
              std::string::npos);
    // Empty query and target texts leave those members out; only the digests appear, and the
    // windows are cleared by this assignment.
    comparison.inputs = {.query = "", .target = "", .query_sha256 = "aa", .target_sha256 = "bb"};
    EXPECT_NE(json_text(comparison)
                  .find(R"("inputs":{"query_sha256":"aa","target_sha256":"bb"},)"
                        R"("pair":)"),
              std::string::npos);
    // target_flank is the very last member, after differences.
    comparison.target_flank = 200;
    EXPECT_TRUE(
        json_text(comparison).ends_with(R"("differences":["one","two"],"target_flank":200})"));
}

TEST(JsonWriter, AppendsToTheBuffer) {
    // Each write_json appends to the buffer without clearing it; the existing text and the earlier
    // span stay in front of the empty CIGAR's "".
    std::string out = "prefix ";
    write_json(out, AlignmentSpan{.start = 1, .end = 2});
    write_json(out, Cigar{});
    EXPECT_EQ(out, R"(prefix {"start":1,"end":2}"")");
}

// ---- reading ----

// The strand is left out for the forward strand, so records without it keep their bytes and
// fingerprints; present, it comes after the trace and counts in the fingerprint.
TEST(JsonReader, StrandMemberOnlyWhenGiven) {
    AlignmentRecord record = full_record();
    // The full sample record, as built, writes no strand member anywhere.
    const std::string forward = json_text(record);
    EXPECT_EQ(forward.find("strand"), std::string::npos);
    record.alignment.strand = Strand::reverse;
    const std::string reverse = json_text(record);
    EXPECT_NE(reverse.find(R"("cigar":)"), std::string::npos);
    // When present, the strand closes the alignment object right after the trace, just before
    // verification.
    EXPECT_NE(reverse.find(R"(},"strand":"reverse"},"verification")"), std::string::npos)
        << reverse;
    // Reading the reverse text must give back the same record, and writing that record must
    // reproduce the same bytes.
    const auto read = read_alignment_record(reverse);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
    EXPECT_EQ(json_text(*read), reverse);

    // An explicit forward strand reads as given and is written back the same.
    const std::string explicit_forward = replaced(reverse, "\"reverse\"", "\"forward\"");
    const auto forward_read = read_alignment_record(explicit_forward);
    ASSERT_TRUE(forward_read) << forward_read.error();
    EXPECT_EQ(json_text(*forward_read), explicit_forward);
    EXPECT_FALSE(forward_read->alignment.reverse());

    // Strand names are case-sensitive, and a number is rejected.
    EXPECT_FALSE(read_alignment_record(replaced(reverse, "\"reverse\"", "\"Reverse\"")));
    EXPECT_FALSE(read_alignment_record(replaced(reverse, "\"reverse\"", "1")));
    // A null strand reads as absent, so writing it back gives the text with no strand member at
    // all.
    const auto null_strand = read_alignment_record(replaced(reverse, "\"reverse\"", "null"));
    ASSERT_TRUE(null_strand) << null_strand.error();
    EXPECT_EQ(json_text(*null_strand), forward);
}

TEST(JsonReader, RoundTripOfAFullRecord) {
    const AlignmentRecord record = full_record();
    const std::string text = json_text(record);
    // A full record with every optional member survives reading and writing unchanged.
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
    EXPECT_EQ(json_text(*read), text);
}

TEST(JsonReader, MinimalRecord) {
    // The stored minimal text reads as the minimal sample record.
    const auto read = read_alignment_record(minimal_record_json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, minimal_record());
}

TEST(JsonReader, MembersInAnyOrderAndNullsForAbsentMembers) {
    // Reversed member order everywhere, "kind" last, and null for every optional member.
    const std::string text =
        R"( {"integrity":null,"metrics":null,)"
        R"("verification":{"reason":null,"reference_backend":null,)"
        R"("checks":[{"detail":null,"passed":true,"name":"structure"}],)"
        R"("status":"verified","level":"structure"},)"
        R"("alignment":{"trace":null,"objective":{"value":1,"kind":"distance"}},)"
        R"("problem":{"scoring":{"kind":"edit-distance"},"mode":"edit-distance"},)"
        R"("pair":{"target":{"sha256":"bb","length":1,"id":"t"},)"
        R"("query":{"sha256":"aa","length":2,"id":"q"},"index":0},)"
        R"("producer":{"backend":"bit-parallel","commit":null,)"
        R"("version":"0.2.0-alpha.2","name":"rux-align"},)"
        R"("record_type":"alignment","schema_version":"rux-align.v2"})"
        "\r\n\t ";
    // The reader accepts members in any order, leading whitespace, trailing CR/LF/tab/space and
    // null for optional members. Writing the result back must give the canonical minimal text.
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, minimal_record());
    EXPECT_EQ(json_text(*read), minimal_record_json);
}

TEST(JsonReader, GapBeforeSubstitutionIsWrittenBackKindFirst) {
    // The linear scoring is given with kind last and gap before substitution.
    const std::string text = replaced(minimal_record_json, R"("scoring":{"kind":"edit-distance"})",
                                      R"("scoring":{"gap":-2,"substitution":{"kind":"blosum62"},)"
                                      R"("kind":"linear"})");
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->problem.scoring,
              ScoringScheme(LinearScoring{.substitution = Blosum62Scheme{}, .gap = -2}));
    // It is written back with kind first and substitution before gap, whatever order it was read
    // in.
    EXPECT_NE(json_text(*read).find(
                  R"("scoring":{"kind":"linear","substitution":{"kind":"blosum62"},"gap":-2})"),
              std::string::npos);
}

TEST(JsonReader, NullMetricsReadsAsAbsent) {
    // The final brace is replaced by a metrics member set to null.
    const std::string text =
        std::string(minimal_record_json.substr(0, minimal_record_json.size() - 1))
        + R"(,"metrics":null})";
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->metrics);
    // Null metrics read as absent, so the written text has no metrics member.
    EXPECT_EQ(json_text(*read), minimal_record_json);
}

TEST(JsonReader, ElapsedTimeTakesAnyNumberAndNull) {
    const std::string base =
        std::string(minimal_record_json.substr(0, minimal_record_json.size() - 1));
    // elapsed_ms accepts integers, negative values, exponent forms and integers beyond u64; the
    // last one reads as the nearest double.
    const std::pair<std::string_view, double> times[] = {
        {"7", 7.0},
        {"-3", -3.0},
        {"2.5e3", 2500.0},
        {"18446744073709551616", 18446744073709551616.0}};
    for (const auto& [text, value] : times) {
        SCOPED_TRACE(std::string(text));
        const auto read = read_alignment_record(base + R"(,"metrics":{"elapsed_ms":)"
                                                + std::string(text) + R"(,"work_cells":1}})");
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(read->metrics);
        EXPECT_EQ(read->metrics->elapsed_ms, value);
    }
    // What the writer gives for a time that is not finite reads back as such.
    const auto nan =
        read_alignment_record(base + R"(,"metrics":{"elapsed_ms":null,"work_cells":1}})");
    ASSERT_TRUE(nan) << nan.error();
    EXPECT_TRUE(std::isnan(nan->metrics->elapsed_ms));
}

TEST(JsonReader, StepMembersMayBeMissing) {
    // The step gives only op, query_pos and query_base; target_pos and target_base are simply
    // missing.
    const std::string text = replaced(
        minimal_record_json, R"("alignment":{"objective":{"kind":"distance","value":1}})",
        R"("alignment":{"objective":{"kind":"distance","value":1},"trace":{)"
        R"("query_span":{"start":0,"end":1},"target_span":{"start":0,"end":0},)"
        R"("cigar":"1I","operations":[{"op":"insertion","query_pos":0,"query_base":"A"}]}})");
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    // Missing step members read as nullopt, the same as an explicit null.
    const AlignmentStep expected{.op = AlignmentOpKind::insertion,
                                 .query_pos = 0,
                                 .target_pos = std::nullopt,
                                 .query_base = U'A',
                                 .target_base = std::nullopt};
    ASSERT_TRUE(read->alignment.trace && read->alignment.trace->operations);
    EXPECT_EQ(read->alignment.trace->operations->at(0), expected);
}

// One rejection case for RejectionsNameWhatAndWhere, which applies from and to to
// rich_record_json. An empty from means to is the whole input. message is the exact error text
// expected.
struct ReadErrorCase {
    std::string_view name;
    std::string_view from;  // replaced in the minimal record's text ("" = the whole text)
    std::string_view to;
    std::string_view message;
};

// A trace with two steps and a custom matrix, as mutation targets.
const std::string rich_record_json = replaced(
    replaced(minimal_record_json, R"("alignment":{"objective":{"kind":"distance","value":1}})",
             R"("alignment":{"objective":{"kind":"distance","value":1},"trace":{)"
             R"("query_span":{"start":0,"end":2},"target_span":{"start":0,"end":1},)"
             R"("cigar":"1=1I","operations":[)"
             R"({"op":"match","query_pos":0,"target_pos":0,"query_base":"A","target_base":"A"},)"
             R"({"op":"insertion","query_pos":1,"target_pos":null,"query_base":"C",)"
             R"("target_base":null}]}})"),
    R"("scoring":{"kind":"edit-distance"})",
    R"("scoring":{"kind":"linear","substitution":{"kind":"matrix","name":"m",)"
    R"("alphabet":["A","C"],"scores":[[1,-1],[-1,1]]},"gap":-2})");

// Messages start with the path to the bad value, with dots between members and [n] for list
// elements, then give the cause. Unknown fields list the accepted names in order: "expected `x`"
// for one name, "`x` or `y`" for two, "one of ..." for more. Numbers outside their type report
// "invalid value", while wrong kinds of value report "invalid type". An integer beyond u64 is
// reported as the floating point it was read as. Each from is chosen so that its first match lands
// in the intended place.
const ReadErrorCase read_error_cases[] = {
    {"unknown top-level member", R"("record_type":"alignment")",
     R"("record_type":"alignment","extra":1)",
     "unknown field `extra`, expected one of `schema_version`, `record_type`, `producer`, "
     "`pair`, `problem`, `alignment`, `verification`, `metrics`, `integrity`"},
    {"unknown nested member", R"("id":"q")", R"("idx":"q")",
     "pair.query: unknown field `idx`, expected one of `id`, `length`, `sha256`"},
    {"unknown member with a control character", R"("id":"q")", R"("i\nd":"q")",
     "pair.query: unknown field `i\\nd`, expected one of `id`, `length`, `sha256`"},
    {"unknown step member", R"("op":"match",)", R"("op":"match","qpos":0,)",
     "alignment.trace.operations[0]: unknown field `qpos`, expected one of `op`, `query_pos`, "
     "`target_pos`, `query_base`, `target_base`"},
    {"two expected names", R"("kind":"distance","value":1)", R"("kind":"distance","valu":1)",
     "alignment.objective: unknown field `valu`, expected `kind` or `value`"},
    {"member next to a variant without members",
     R"({"kind":"matrix","name":"m","alphabet":["A","C"],"scores":[[1,-1],[-1,1]]})",
     R"({"kind":"blosum62","gap":1})",
     "problem.scoring.substitution: unknown field `gap`, expected `kind`"},
    {"unknown variant member", R"("name":"m")", R"("name":"m","gap":1)",
     "problem.scoring.substitution: unknown field `gap`, expected one of `kind`, `name`, "
     "`alphabet`, `scores`, `source_sha256`"},
    {"duplicate top-level member", R"("record_type":"alignment")",
     R"("record_type":"alignment","record_type":"error")", "duplicate field `record_type`"},
    {"duplicate member in a list element", R"("passed":true)", R"("passed":true,"passed":false)",
     "verification.checks[0]: duplicate field `passed`"},
    {"duplicate in the second step", R"("target_base":null)", R"("target_base":null,"op":"match")",
     "alignment.trace.operations[1]: duplicate field `op`"},
    {"duplicate even inside an unknown member", R"("record_type":"alignment")",
     R"("record_type":"alignment","x":{"a":[{"b":1,"b":2}]})", "x.a[0]: duplicate field `b`"},
    {"missing top-level member", R"("record_type":"alignment",)", "",
     "missing field `record_type`"},
    {"missing nested member", R"(,"sha256":"bb")", "", "pair.target: missing field `sha256`"},
    {"missing step op", R"("op":"match",)", "",
     "alignment.trace.operations[0]: missing field `op`"},
    {"missing kind", R"("kind":"linear",)", "", "problem.scoring: missing field `kind`"},
    {"missing variant member", R"(,"gap":-2)", "", "problem.scoring: missing field `gap`"},
    {"mode in capitals", R"("mode":"edit-distance")", R"("mode":"Edit-Distance")",
     "problem.mode: unknown variant `Edit-Distance`, expected one of `edit-distance`, "
     "`global-linear`, `global-affine`, `local-linear`, `semiglobal-linear`, "
     "`edit-distance-infix`, `edit-distance-prefix`, `local-affine`, `semiglobal-affine`"},
    {"unknown scoring kind", R"("kind":"linear")", R"("kind":"Linear")",
     "problem.scoring.kind: unknown variant `Linear`, expected one of `edit-distance`, `linear`, "
     "`affine`, `two-piece-affine`"},
    {"kind that is not a string", R"("kind":"linear")", R"("kind":1)",
     "problem.scoring.kind: invalid type: integer `1`, expected variant identifier"},
    {"unknown step op", R"("op":"insertion")", R"("op":"ins")",
     "alignment.trace.operations[1].op: unknown variant `ins`, expected one of `match`, "
     "`mismatch`, `insertion`, `deletion`"},
    {"unknown status", R"("status":"verified")", R"("status":"ok")",
     "verification.status: unknown variant `ok`, expected one of `verified`, `invalid`, "
     "`inconclusive`, `error`"},
    {"null level", R"("level":"structure")", R"("level":null)",
     "verification.level: invalid type: null, expected enum VerificationLevel"},
    {"unknown objective kind", R"("kind":"distance")", R"("kind":"Distance")",
     "alignment.objective.kind: unknown variant `Distance`, expected `score` or `distance`"},
    {"fractional objective", R"("value":1)", R"("value":1.5)",
     "alignment.objective.value: invalid type: floating point `1.5`, expected i64"},
    {"integral float objective", R"("value":1)", R"("value":1.0)",
     "alignment.objective.value: invalid type: floating point `1.0`, expected i64"},
    {"objective above i64", R"("value":1)", R"("value":9223372036854775808)",
     "alignment.objective.value: invalid value: integer `9223372036854775808`, expected i64"},
    {"negative length", R"("length":2)", R"("length":-1)",
     "pair.query.length: invalid value: integer `-1`, expected u64"},
    {"index above u64", R"("index":0)", R"("index":18446744073709551616)",
     "pair.index: invalid type: floating point `18446744073709551616.0`, expected u64"},
    {"index as text", R"("index":0)", R"("index":"0")",
     "pair.index: invalid type: string \"0\", expected u64"},
    {"gap above i32", R"("gap":-2)", R"("gap":2147483648)",
     "problem.scoring.gap: invalid value: integer `2147483648`, expected i32"},
    {"gap below i32", R"("gap":-2)", R"("gap":-2147483649)",
     "problem.scoring.gap: invalid value: integer `-2147483649`, expected i32"},
    {"matrix cell", R"([[1,-1],[-1,1]])", R"([[1,-1],["x",1]])",
     "problem.scoring.substitution.scores[1][0]: invalid type: string \"x\", expected i32"},
    {"matrix row", R"([[1,-1],[-1,1]])", R"([[1,-1],{}])",
     "problem.scoring.substitution.scores[1]: invalid type: map, expected a sequence"},
    {"non-canonical cigar", R"("cigar":"1=1I")", R"("cigar":"2M")",
     "alignment.trace.cigar: unsupported canonical CIGAR operation 'M'"},
    {"cigar without operation", R"("cigar":"1=1I")", R"("cigar":"12")",
     "alignment.trace.cigar: CIGAR ends with a length and no operation"},
    {"cigar as number", R"("cigar":"1=1I")", R"("cigar":5)",
     "alignment.trace.cigar: invalid type: integer `5`, expected a CIGAR string"},
    {"base of two characters", R"("query_base":"C")", R"("query_base":"CA")",
     "alignment.trace.operations[1].query_base: invalid value: string \"CA\", expected a "
     "character"},
    {"empty base", R"("query_base":"C")", R"("query_base":"")",
     "alignment.trace.operations[1].query_base: invalid value: string \"\", expected a "
     "character"},
    {"boolean as text", R"("passed":true)", R"("passed":"yes")",
     "verification.checks[0].passed: invalid type: string \"yes\", expected a boolean"},
    {"null for a required text", R"("schema_version":"rux-align.v2")", R"("schema_version":null)",
     "schema_version: invalid type: null, expected a string"},
    {"checks not a list", R"("checks":[{"name":"structure","passed":true}])", R"("checks":{})",
     "verification.checks: invalid type: map, expected a sequence"},
    {"producer not an object", R"("producer":{)", R"("producer":true,"x":{)",
     "producer: invalid type: boolean `true`, expected struct Producer"},
    {"not an object", "", "[]", "invalid type: sequence, expected struct AlignmentRecord"},
    {"syntax error", "", R"({"a")",
     "parse error at line 1, column 5: syntax error while parsing object separator - unexpected "
     "end of input; expected ':'"},
    {"empty input", "", "",
     "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
     "input; expected '[', '{', or a literal"},
};

// Each case either replaces one substring of the rich record or supplies the whole input.
TEST(JsonReader, RejectionsNameWhatAndWhere) {
    for (const auto& c : read_error_cases) {
        SCOPED_TRACE(std::string(c.name));
        const std::string text =
            c.from.empty() ? std::string(c.to) : replaced(rich_record_json, c.from, c.to);
        const auto read = read_alignment_record(text);
        // On an unexpected success the failing input text is printed.
        ASSERT_FALSE(read) << text;
        // The whole message must match, path included.
        EXPECT_EQ(read.error(), c.message);
    }
}

TEST(JsonReader, NothingButWhitespaceAfterTheObject) {
    // The record is followed by a space and an x.
    const auto read = read_alignment_record(std::string(minimal_record_json) + " x");
    ASSERT_FALSE(read);
    // The column is the text's size plus 2: after the record of size n come a space at column n +
    // 1 and the x at column n + 2. The message quotes the last bytes read.
    EXPECT_EQ(read.error(),
              "parse error at line 1, column " + std::to_string(minimal_record_json.size() + 2) +
                  ": syntax error while parsing value - invalid literal; last read: "
                  "'\"passed\":true}]}} x'; expected end of input");
    // A second object after the first is rejected as well.
    EXPECT_FALSE(read_alignment_record(std::string(minimal_record_json) + "{}"));
}

TEST(JsonReader, RichBaseRecordReads) {
    // The mutation base itself must read, and must write back unchanged, so each rejection comes
    // only from its own mutation.
    const auto read = read_alignment_record(rich_record_json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(json_text(*read), rich_record_json);
}

TEST(JsonReader, DuplicateInALargeObject) {
    // 40 distinct members k0 to k39, then k17 again at the end.
    std::string text = "{";
    for (int k = 0; k < 40; ++k)
        text += "\"k" + std::to_string(k) + "\":0,";
    text += "\"k17\":1}";
    const auto read = read_alignment_record(text);
    ASSERT_FALSE(read);
    // A duplicate is reported even in a large object, and at the top level the message carries no
    // path.
    EXPECT_EQ(read.error(), "duplicate field `k17`");
}

TEST(JsonReader, IllFormedUtf8IsRejected) {
    // A lone 0xFF byte inside the query id makes the input ill-formed UTF-8.
    const std::string text = replaced(minimal_record_json, R"("id":"q")", "\"id\":\"\xFF\"");
    const auto read = read_alignment_record(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().find('\n'), std::string::npos);
    EXPECT_TRUE(read.error().starts_with("parse error at line 1")) << read.error();
}

TEST(JsonReader, EscapedTextsReadBack) {
    const std::string text =
        replaced(minimal_record_json, R"("id":"q")", R"("id":"\u0041\t\"\u00e9\ud83d\ude00\/")");
    const auto read = read_alignment_record(text);
    ASSERT_TRUE(read) << read.error();
    // Each escape is decoded to its UTF-8 bytes; the surrogate pair becomes one four-byte
    // character.
    EXPECT_EQ(read->pair.query.id, "A\t\"\xC3\xA9\xF0\x9F\x98\x80/");
}

}  // namespace
}  // namespace rux_dp

namespace rux_dp {
namespace {

// The escaping checked against an independent JSON parser: random texts over quotes, backslashes,
// every control byte, DEL and multi-byte characters read back unchanged.
TEST(JsonWriter, RandomTextsReadBackThroughAnotherParser) {
    // Pieces that are special to JSON or that are multi-byte characters; control bytes are drawn
    // separately below.
    const std::string_view pieces[] = {
        "\"",          "\\", "/",        "\x7f",         "A",
        "z",           " ",  "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBD"};
    std::mt19937_64 rng(20261211);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const auto length = rng() % 12;
        for (std::uint64_t k = 0; k < length; ++k) {
            if (rng() % 3 == 0) {
                // A third of the picks are a raw control byte between 0x00 and 0x1F.
                text.push_back(static_cast<char>(rng() % 0x20));
            } else {
                text += pieces[rng() % std::size(pieces)];
            }
        }
        std::string out;
        write_json_string(out, text);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + out);
        // The other parser must decode the output to exactly the input text.
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), text);
        // No raw byte below 0x20 may remain in the output, so every control byte was escaped.
        for (const char ch : out)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
}

// The shortest rendering of random doubles reads back bit for bit.
TEST(JsonWriter, RandomDoublesRoundTrip) {
    std::mt19937_64 rng(42);
    for (int round = 0; round < 5000; ++round) {
        // Random bit patterns reach every exponent, subnormals and both signs.
        const std::uint64_t bits = rng();
        double value = 0;
        // memcpy copies the bits into the double without breaking aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinities are skipped, because they are written as null.
        if (!std::isfinite(value))
            continue;
        std::string out;
        // write_json_double appends the shortest text that reads back as the same double.
        write_json_double(out, value);
        SCOPED_TRACE(out);
        const double back = nlohmann::json::parse(out).get<double>();
        // Zero is compared by value, since the bits of negative zero would not match its reading
        // back.
        if (value == 0) {
            EXPECT_EQ(back, 0.0);  // "-0" reads back as an integer zero
        } else {
            // Any other value must match bit for bit.
            EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
        }
    }
}

// The writer appends through a raw pointer after one room check per piece: random texts of up to
// 300 bytes (crossing many scan blocks), each after text that leaves the buffer little room,
// give exactly another library's canonical rendering of them after the text kept unchanged.
TEST(JsonWriter, RandomLongTextsMatchAnotherWriterAfterAnyText) {
    // Longer pieces than in the earlier random test, so the texts reach 300 bytes with few picks.
    const std::string_view pieces[] = {"\"",
                                       "\\",
                                       "/",
                                       "\x7f",
                                       "ACGT",
                                       "z",
                                       " ",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "0123456789abcdef"};
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const auto length = rng() % 300;
        // Pieces are added until the text reaches the drawn length, so it may exceed it by up to
        // one piece.
        while (text.size() < length) {
            if (rng() % 8 == 0) {
                // An eighth of the picks are a raw control byte.
                text.push_back(static_cast<char>(rng() % 0x20));
            } else {
                text += pieces[rng() % std::size(pieces)];
            }
        }
        // A prefix of 0 to 39 bytes; the shrink leaves little spare room, so the writer's growth
        // path is exercised.
        std::string out(rng() % 40, 'p');
        const std::string before = out;
        out.shrink_to_fit();
        write_json_string(out, text);
        SCOPED_TRACE("round " + std::to_string(round));
        // Every piece and control byte is well-formed UTF-8, so nlohmann's dump with its default
        // settings gives the reference rendering to compare against.
        ASSERT_EQ(out, before + nlohmann::json(text).dump());
    }
}

// A whole record whose texts need escaping and grow the buffer, numbers at their limits and a
// CIGAR of many runs: written after other text, which stays, and read back equal.
TEST(JsonWriter, LargeRecordThroughTheCursorReadsBack) {
    AlignmentRecord record = full_record();
    // The largest u64 is used for the index, a length and CIGAR run lengths.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    record.pair.index = most;
    // More than 5000 bytes of id, with a quote, an escaped character, a backslash, a control byte
    // and a tab, force escapes on both sides of a long plain run.
    record.pair.query.id = "q \"\xC3\xA9\\\x01" + std::string(5000, 'x') + "\t";
    record.pair.target.length = most;
    record.alignment.objective.value = std::numeric_limits<std::int64_t>::min();
    std::vector<CigarRun> runs;
    // 10000 runs, every other one with a 20-digit length; the operation changes with each k.
    for (std::size_t k = 0; k < 10000; ++k)
        runs.push_back({.length = k % 2 == 0 ? most : k, .op = static_cast<CigarOp>(k % 4)});
    record.alignment.trace->cigar = *Cigar::make(runs);
    // With operations removed, the trace holds only its CIGAR.
    record.alignment.trace->operations = std::nullopt;
    std::string out = "prefix ";
    out.shrink_to_fit();
    write_json(out, record);
    ASSERT_TRUE(out.starts_with("prefix {"));
    // Reading starts after the 7-byte "prefix "; the record must read back equal.
    const auto read = read_alignment_record(std::string_view(out).substr(7));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
    // The extreme numbers appear in full in the written text.
    EXPECT_NE(out.find(R"("index":18446744073709551615,)"), std::string::npos);
    EXPECT_NE(out.find(R"("value":-9223372036854775808})"), std::string::npos);
}

}  // namespace
}  // namespace rux_dp

namespace rux_dp {
namespace {

// Records of a run written by the writer that keeps their shared bytes, against the canonical
// writer: a stream of random records drawn from a few shapes (so that kept shapes are reused and
// replaced), whose varying members take hostile texts (quotes, backslashes, control bytes,
// non-ASCII and invalid UTF-8, long ids, the writer's own marker texts) and extreme or marker-like
// numbers, and whose other members change now and then (a failed check, another strand, a missing
// commit, marker texts in members the shape keeps).
TEST(JsonWriter, RunWriterMatchesTheCanonicalWriterOnRandomRecords) {
    // A fixed seed makes all 4000 rounds reproducible.
    std::mt19937_64 rng(20261213);
    // Returns a value from 0 to n - 1.
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    const std::string_view texts[] = {
        "q1",
        "read/1 \"x\"",
        "a\\b",
        std::string_view("\x01\x1f\t\n", 4),
        "\xC3\xA9\xE2\x82\xAC",
        "\xFF\xFE",
        "~@rux-marker-1@~",
        "7731000000000000002",
        "",
        "0a63a86b8d6d356c5025c66225eb3454dd58d725af02338a1b6b2b9469b97d55"};
    // Most draws are one of the listed texts; one in eight appends up to 2999 copies of a single
    // x, quote or backslash, giving long or heavily escaped texts.
    const auto text = [&] {
        std::string out(texts[pick(std::size(texts))]);
        if (pick(8) == 0)
            out += std::string(pick(3000), "x\"\\"[pick(3)]);
        return out;
    };
    // Four kinds of number, equally likely: small (below 200), any 64-bit value, a narrow band
    // starting at 7'731'000'000'000'000'000, and the largest u64.
    const auto count = [&]() -> std::uint64_t {
        switch (pick(4)) {
            case 0:
                return pick(200);
            case 1:
                return rng();
            case 2:
                return 7'731'000'000'000'000'000U + pick(20);
            default:
                return std::numeric_limits<std::uint64_t>::max();
        }
    };
    // 0 to 5 runs; OR-ing 1 into the length makes every run at least 1 long. Operations follow the
    // falling k mod 4, so neighbours differ.
    const auto cigar = [&] {
        std::vector<CigarRun> runs;
        for (std::uint64_t k = pick(6); k > 0; --k)
            runs.push_back({.length = count() | 1, .op = static_cast<CigarOp>(k % 4)});
        return *Cigar::make(runs);
    };

    // The shapes: which optional members are there, and the members a run keeps.
    std::vector<AlignmentRecord> shapes;
    // Even shapes start from the full record, odd ones from the minimal record. From k = 2 on, the
    // trace is a default one (and even shapes have no operations). Shape 3 gains metrics, shape 4
    // loses integrity and shape 5 carries a marker text in its commit.
    for (int k = 0; k < 6; ++k) {
        AlignmentRecord shape = k % 2 == 0 ? full_record() : minimal_record();
        if (k >= 2)
            shape.alignment.trace = TraceRecord{};
        if (k >= 2 && k % 2 == 0)
            shape.alignment.trace->operations.reset();
        if (k == 3)
            shape.metrics = Metrics{};
        if (k == 4)
            shape.integrity.reset();
        if (k == 5)
            shape.producer.commit = "~@rux-marker-0@~";  // a marker where the shape keeps bytes
        shapes.push_back(std::move(shape));
    }

    // One writer serves all rounds, so bytes kept from one record can be reused by the next.
    AlignmentRecordWriter writer;
    for (int round = 0; round < 4000; ++round) {
        // Long stretches of one shape, as in a run, with a few others mixed in.
        AlignmentRecord record = shapes[pick(8) == 0 ? pick(shapes.size()) : (round / 500) % 6];
        record.producer.backend = pick(4) == 0 ? text() : "adaptive-banded";
        record.pair.index = count();
        record.pair.query = {.id = text(), .length = count(), .sha256 = text()};
        record.pair.target = {.id = text(), .length = count(), .sha256 = text()};
        // Converting to int64 wraps values above its range; for example, the largest u64 becomes
        // -1.
        record.alignment.objective.value = static_cast<std::int64_t>(count());
        if (record.alignment.trace) {
            record.alignment.trace->query_span = {.start = count(), .end = count()};
            record.alignment.trace->target_span = {.start = count(), .end = count()};
            record.alignment.trace->cigar = cigar();
        }
        if (record.metrics) {
            // One of five times, including zero, a tiny value, a huge value, NaN (written as null)
            // and a scaled random count.
            const double times[] = {0.0, 0.003199, 7.731e300,
                                    std::numeric_limits<double>::quiet_NaN(), 1e-7 * count()};
            record.metrics->elapsed_ms = times[pick(std::size(times))];
            record.metrics->work_cells = count();
        }
        if (record.integrity)
            record.integrity->deterministic_fields_sha256 = text();
        // Now and then a member the shape keeps changes.
        switch (pick(40)) {
            case 0:
                record.verification.status = VerificationStatus::invalid;
                record.verification.checks.at(0).passed = false;
                record.verification.checks.at(0).detail = text();
                break;
            case 1:
                record.alignment.strand = Strand::reverse;
                break;
            case 2:
                record.producer.commit.reset();
                break;
            case 3:
                record.schema_version = text();
                break;
            default:
                break;
        }

        // The expected text is built from the same random prefix with the canonical writer, before
        // the run writer appends to out.
        std::string out(pick(40), 'p');
        const std::string expected = out + json_text(record);
        writer.write(out, record);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(out, expected);
    }
    // Most records were written from kept bytes, so the comparison above covered that path.
    EXPECT_GT(writer.cached_writes(), writer.writes() / 2);
}

}  // namespace
}  // namespace rux_dp

namespace rux_dp {
namespace {

// The writer of a solve run's records takes a kept shape by the record's kind, trusting the run
// for every other fixed member: checked here against the canonical writer on the records solves
// make, run by run as the program makes them (one reused record, one writer per run), over the
// settings that change a record's members (modes, scopes, both strands, the cross-check,
// fingerprints, per-step operations) and pairs whose reverse complement aligns better, with ids
// that need escapes.
TEST(JsonWriter, SolveRunWriterMatchesTheCanonicalWriterOnSolvedPairs) {
    // Scores for the linear runs: match 2, mismatch penalty 3, gap -2.
    const auto linear = LinearScoring{
        .substitution = MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 3}, .gap = -2};
    const auto affine =
        AffineScoring{.substitution = MatchMismatchScheme{.match_score = 1, .mismatch_penalty = 4},
                      .gap_open = -6,
                      .gap_extend = -2};
    // The settings that change which members a solved record carries.
    struct Settings {
        AlignmentMode mode;
        ScoringScheme scoring;
        SolveScope scope = SolveScope::alignment;
        bool both_strands = false;
        bool cross_check = false;
        bool integrity = false;
        bool operations = false;
    };
    // Ten runs, covering the edit-distance modes, linear modes and one affine mode, with scopes,
    // strands, cross-check, fingerprints and operations mixed across them.
    const Settings runs[] = {
        {.mode = AlignmentMode::edit_distance, .scoring = EditDistanceScoring{}},
        {.mode = AlignmentMode::edit_distance,
         .scoring = EditDistanceScoring{},
         .scope = SolveScope::score},
        {.mode = AlignmentMode::edit_distance,
         .scoring = EditDistanceScoring{},
         .both_strands = true,
         .cross_check = true},
        {.mode = AlignmentMode::edit_distance_infix,
         .scoring = EditDistanceScoring{},
         .scope = SolveScope::score,
         .both_strands = true},
        {.mode = AlignmentMode::edit_distance_prefix,
         .scoring = EditDistanceScoring{},
         .integrity = true},
        {.mode = AlignmentMode::edit_distance,
         .scoring = EditDistanceScoring{},
         .both_strands = true,
         .operations = true},
        {.mode = AlignmentMode::global_linear, .scoring = linear, .cross_check = true},
        {.mode = AlignmentMode::local_linear,
         .scoring = linear,
         .both_strands = true,
         .integrity = true},
        {.mode = AlignmentMode::semiglobal_linear, .scoring = linear, .scope = SolveScope::score},
        {.mode = AlignmentMode::global_affine, .scoring = affine, .both_strands = true},
    };
    std::mt19937_64 rng(20261214);
    // A random DNA text of the given length.
    const auto bases = [&](std::size_t length) {
        std::string out;
        for (std::size_t k = 0; k < length; ++k)
            out += "ACGT"[rng() % 4];
        return out;
    };
    // Reverses the text and swaps A with T and C with G. Only ACGT reach it here, and any other
    // byte would become A.
    const auto reverse_complement = [](std::string text) {
        std::reverse(text.begin(), text.end());
        for (char& base : text)
            base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : 'A';
        return text;
    };
    // Ids with a slash and quotes, a backslash, a tab, a two-byte character, a lone invalid byte
    // and an empty id.
    const std::string_view ids[] = {"q1",       "read/1 \"x\"", "a\\b", "tab\there",
                                    "\xC3\xA9", "\xFF",         ""};
    // Each settings entry gets its own run, scratch space, reused record and writer, as one
    // program run would.
    for (const Settings& settings : runs) {
        SolveRequest request;
        request.problem = {.mode = settings.mode, .scoring = settings.scoring};
        request.scope = settings.scope;
        request.cross_check = settings.cross_check;
        request.operations = settings.operations;
        request.integrity = settings.integrity;
        request.both_strands = settings.both_strands;
        SolveRun run(std::move(request));
        KernelScratch scratch;
        AlignmentRecord record;
        SolveRunRecordWriter writer;
        for (std::uint64_t pair = 0; pair < 150; ++pair) {
            // Pair indexes step by 7919, so they grow into multi-digit numbers.
            run.set_pair_index(pair * 7919);
            run.query_id() = ids[rng() % std::size(ids)];
            // The pair number is appended, so target ids differ from pair to pair.
            run.target_id() = std::string(ids[rng() % std::size(ids)]) + std::to_string(pair);
            run.target() = bases(rng() % 60);
            // Now and then the query is the target's reverse complement (the reverse strand wins)
            // or empty.
            switch (rng() % 4) {
                case 0:
                    // A query that is the target's reverse complement, so the reverse strand can
                    // score better when both strands are solved.
                    run.query() = reverse_complement(run.target());
                    break;
                case 1:
                    // A query of 0 to 2 bases, which can be empty.
                    run.query() = bases(rng() % 3);
                    break;
                default:
                    run.query() = bases(rng() % 60);
                    break;
            }
            // solve_into overwrites the same record each time; failing to solve would stop this
            // run.
            ASSERT_TRUE(run.solve_into(scratch, record));
            std::string out(rng() % 8, 'p');
            // The expected text comes from the canonical writer on the same record, after the same
            // random prefix.
            const std::string expected = out + json_text(record);
            writer.write(out, record);
            SCOPED_TRACE(std::string(mode_name(settings.mode)) + " pair " + std::to_string(pair));
            ASSERT_EQ(out, expected);
        }
        // Only for runs without per-step operations must more than half the writes have come from
        // kept bytes.
        if (!settings.operations) {
            EXPECT_GT(writer.writer().cached_writes(), writer.writer().writes() / 2);
        }
    }
}

// The key holds a check list as its names' lengths, six bits a check: a list past what that
// holds (a name of 63 bytes or more, more than nine checks) gets no key, so records whose names
// differ there are each written as they are (with a key, the second would take the first's).
TEST(JsonWriter, SolveRunWriterKeysOnlyCheckListsItCanTellApart) {
    SolveRequest request;
    request.problem = {.mode = AlignmentMode::edit_distance, .scoring = EditDistanceScoring{}};
    request.query = "ACGTTA";
    request.target = "ACGTA";
    // One solved record serves as the base for every check-list variant.
    const auto solved = solve(request);
    ASSERT_TRUE(solved);
    // Copies the solved record and appends a passed check, without detail, for each given name.
    const auto with_checks = [&](std::vector<std::string> names) {
        AlignmentRecord record = *solved;
        for (std::string& name : names)
            record.verification.checks.push_back(
                {.name = std::move(name), .passed = true, .detail = std::nullopt});
        return record;
    };
    // Pairs of records whose check names have the same lengths but different bytes: a 63-byte
    // first name, nine checks, or a 63-byte second name.
    const std::vector<AlignmentRecord> records = {with_checks({std::string(63, 'a'), "b"}),
                                                  with_checks({std::string(63, 'c'), "d"}),
                                                  with_checks(std::vector<std::string>(9, "e")),
                                                  with_checks(std::vector<std::string>(9, "f")),
                                                  with_checks({"g", std::string(63, 'h')}),
                                                  with_checks({"i", std::string(63, 'j')})};
    SolveRunRecordWriter writer;
    // Three rounds, so each record is written again after the others have had a chance to be kept.
    for (int round = 0; round < 3; ++round) {
        for (const AlignmentRecord& record : records) {
            std::string out;
            writer.write(out, record);
            // Every write must match the canonical text of its own record, never that of a record
            // seen earlier.
            ASSERT_EQ(out, json_text(record));
        }
    }
}

}  // namespace
}  // namespace rux_dp
