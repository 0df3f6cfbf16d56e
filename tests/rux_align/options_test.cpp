/*
 * Checks the rux-align command-line contract. Each test passes an argument vector to
 * parse_command_line, with in-memory stdout and stderr streams, and checks the variant that comes
 * back: a Cli holding a Command when parsing succeeds, or an EarlyExit holding an exit status for
 * help, version and usage errors. Helpers add the program name, unwrap the expected alternative
 * and put the joined arguments into failure messages, so each test states only inputs and expected
 * values. Later tests call BatchArgs::options and CommonSolve::validate, which run after parsing.
 * One test runs the built binary through a shell to confirm the same statuses and streams end to
 * end.
 */
#include "rux_align/options.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace rux_align {
namespace {

// Everything one parse call produces: the outcome plus whatever was written to each stream, so
// tests can require silence on success and exact text otherwise.
struct Parsed {
    // A failed Result means the parser reported an error of its own; a value holds either the Cli
    // or the EarlyExit alternative.
    rux_dp::Result<ParseOutcome> outcome;
    std::string out;
    std::string err;
};

// Runs the parser on args as if they were typed after the program name. The argv pointers point
// into the by-value args, and both live until the end of this function, past the
// parse_command_line call.
Parsed parse(std::vector<std::string> args) {
    // Supplies argv[0] as a real process would, so the test's own arguments start at index 1.
    args.insert(args.begin(), "rux-align");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream out, err;
    // argc counts the program name as well, e.g. 3 for {"solve", "edit-distance"}.
    auto outcome = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
    // The stream contents are copied out before out and err go out of scope.
    return Parsed{std::move(outcome), out.str(), err.str()};
}

// Space-separated command line used only in failure messages and traces; {"solve",
// "global-linear"} becomes "solve global-linear", with no quoting of empty arguments or spaces.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

/// The command of a command line that must parse, with nothing written.
Command command_of(const std::vector<std::string>& args) {
    Parsed p = parse(args);
    // If the Result failed, an empty Command is returned, so the caller's checks fail instead of
    // dereferencing an empty outcome.
    EXPECT_TRUE(p.outcome.has_value()) << joined(args);
    if (!p.outcome)
        return {};
    // Success means the Cli alternative; an EarlyExit here means help or a usage error was
    // produced, and stderr is printed to show which.
    const Cli* cli = std::get_if<Cli>(&*p.outcome);
    EXPECT_NE(cli, nullptr) << joined(args) << "\nstderr: " << p.err;
    // A command line that yields a command must write nothing to either stream.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
    // A default Command is returned on the wrong alternative so the test can go on reporting
    // mismatches.
    return cli != nullptr ? cli->command : Command{};
}

// Unwraps the solve alternative of command_of. It falls back to a default SolveCommand, so later
// field checks report a mismatch instead of throwing bad_variant_access.
SolveCommand solve_of(const std::vector<std::string>& args) {
    Command command = command_of(args);
    EXPECT_TRUE(std::holds_alternative<SolveCommand>(command)) << joined(args);
    return std::holds_alternative<SolveCommand>(command) ? std::get<SolveCommand>(command)
                                                         : SolveCommand{};
}

/// The exit status of a command line that must not run a command.
int early_status(const Parsed& p) {
    // Tests expect 0 or 2, so the -1 returned for a failed Result or a Cli outcome can never pass
    // by accident.
    EXPECT_TRUE(p.outcome.has_value());
    if (!p.outcome)
        return -1;
    const EarlyExit* early = std::get_if<EarlyExit>(&*p.outcome);
    EXPECT_NE(early, nullptr);
    return early != nullptr ? early->status : -1;
}

/// A rejected command line: status 2, nothing on stdout, the message then the usage line on stderr.
void expect_usage_error(const std::vector<std::string>& args, const std::string& message,
                        const std::string& usage) {
    // Tags every failure below with the command line under test.
    SCOPED_TRACE(joined(args));
    const Parsed p = parse(args);
    EXPECT_EQ(early_status(p), 2);
    EXPECT_EQ(p.out, "");
    // The exact stderr layout is the message, then the usage line of the command or mode reached,
    // then the fixed hint, each ending in a newline.
    EXPECT_EQ(p.err, message + "\n" + usage + "\nRun with --help for more information.\n");
}

// Usage line of solve global-linear, the mode most rejection cases use; rejections name the usage
// of the deepest subcommand reached.
const std::string linear_usage = "Usage: rux-align solve global-linear [OPTIONS]";

// With no options, all nine modes share one CommonSolve, and the alternative held by settings
// decides which scoring, if any, a mode carries.
TEST(Options, SolveDefaultsPerMode) {
    const SolveCommand edit = solve_of({"solve", "edit-distance"});
    EXPECT_EQ(edit.mode, Mode::edit_distance);
    ASSERT_TRUE(std::holds_alternative<EditSolve>(edit.settings));
    // common() gives the shared settings whichever alternative settings holds; this value is the
    // reference for the other eight modes below.
    const CommonSolve& common = edit.common();
    // No sequence source is set by default: all four input optionals are empty.
    EXPECT_EQ(common.input, InputArgs{});
    EXPECT_FALSE(common.input.query || common.input.query_file || common.input.target
                 || common.input.target_file);
    EXPECT_EQ(common.output.format, OutputFormat::text);
    EXPECT_FALSE(common.output.output);
    EXPECT_EQ(common.scope, Scope::alignment);
    EXPECT_EQ(common.backend, "auto");
    // block_size stays unset and band defaults to 64. In batch, max_in_flight_bases defaults to
    // 64,000,000 while threads, the item window, errors and temp_dir stay unset;
    // BatchArgs::options fills the first two in, as the BatchArgs tests show.
    EXPECT_FALSE(common.block_size);
    EXPECT_EQ(common.band, 64u);
    EXPECT_FALSE(common.cross_check || common.operations || common.integrity);
    EXPECT_FALSE(common.batch.threads || common.batch.max_in_flight || common.batch.errors
                 || common.batch.temp_dir);
    EXPECT_EQ(common.batch.max_in_flight_bases, 64'000'000u);
    EXPECT_FALSE(common.batch.fail_fast);

    // The infix and prefix edit-distance modes also carry EditSolve, with no scoring, and their
    // common settings equal the plain mode's.
    for (const auto& [mode_name, mode] :
         {std::pair{"edit-distance-infix", Mode::edit_distance_infix},
          std::pair{"edit-distance-prefix", Mode::edit_distance_prefix}}) {
        SCOPED_TRACE(mode_name);
        const SolveCommand ends = solve_of({"solve", mode_name});
        EXPECT_EQ(ends.mode, mode);
        ASSERT_TRUE(std::holds_alternative<EditSolve>(ends.settings));
        // Comparing whole CommonSolve values catches any default that differs by mode.
        EXPECT_EQ(ends.common(), common);
    }

    // Linear modes default to match 2, a mismatch penalty of 1 given as a positive amount, a gap
    // of -2 given as a negative score, and no substitution matrix.
    for (const auto& [mode_name, mode] :
         {std::pair{"global-linear", Mode::global_linear},
          std::pair{"local-linear", Mode::local_linear},
          std::pair{"semiglobal-linear", Mode::semiglobal_linear}}) {
        SCOPED_TRACE(mode_name);
        const SolveCommand linear = solve_of({"solve", mode_name});
        EXPECT_EQ(linear.mode, mode);
        ASSERT_TRUE(std::holds_alternative<LinearSolve>(linear.settings));
        const LinearSolve& s = std::get<LinearSolve>(linear.settings);
        EXPECT_EQ(s.common, common);
        EXPECT_EQ(s.scoring.match, 2);
        EXPECT_EQ(s.scoring.mismatch_penalty, 1);
        EXPECT_EQ(s.scoring.gap, -2);
        EXPECT_FALSE(s.scoring.matrix);
    }

    // Affine modes share the linear match and mismatch defaults and split the gap into an open of
    // -3 and an extend of -1.
    for (const auto& [mode_name, mode] :
         {std::pair{"global-affine", Mode::global_affine},
          std::pair{"local-affine", Mode::local_affine},
          std::pair{"semiglobal-affine", Mode::semiglobal_affine}}) {
        SCOPED_TRACE(mode_name);
        const SolveCommand affine = solve_of({"solve", mode_name});
        EXPECT_EQ(affine.mode, mode);
        ASSERT_TRUE(std::holds_alternative<AffineSolve>(affine.settings));
        const AffineSolve& a = std::get<AffineSolve>(affine.settings);
        EXPECT_EQ(a.common, common);
        EXPECT_EQ(a.scoring.match, 2);
        EXPECT_EQ(a.scoring.mismatch_penalty, 1);
        EXPECT_EQ(a.scoring.gap_open, -3);
        EXPECT_EQ(a.scoring.gap_extend, -1);
        EXPECT_FALSE(a.scoring.matrix);
    }
}

// Sets every solve option once, mixing the separate and attached '=' forms, and compares the whole
// command with one built by hand.
TEST(Options, SolveEveryOption) {
    // Both --query and --query-file, and both --target and --target-file, are given together; the
    // parser records all four without rejecting the combination.
    const SolveCommand got = solve_of({"solve",
                                       "global-linear",
                                       "--query",
                                       "ACGT",
                                       "--query-file",
                                       "q.fa",
                                       "--target=TTT",
                                       "--target-file=-",
                                       "--format",
                                       "jsonl",
                                       "--output",
                                       "out.jsonl",
                                       "--scope",
                                       "score",
                                       "--backend",
                                       "rux",
                                       "--block-size",
                                       "7",
                                       "--band=9",
                                       "--cross-check",
                                       "--operations",
                                       "--integrity",
                                       "--strands=both",
                                       "--threads",
                                       "3",
                                       "--max-in-flight",
                                       "5",
                                       "--max-in-flight-bases",
                                       "100",
                                       "--fail-fast",
                                       "--errors",
                                       "errors.jsonl",
                                       "--temp-dir",
                                       "/tmp",
                                       "--shard",
                                       "2/3",
                                       "--match",
                                       "4",
                                       "--mismatch-penalty",
                                       "6",
                                       "--gap=-5",
                                       "--matrix",
                                       "blosum62"});
    // Starts from a default LinearSolve and overrides every field the command line sets, so an
    // option parsed into the wrong field shows up as a difference.
    LinearSolve want;
    want.common.input = {
        .query = "ACGT", .query_file = "q.fa", .target = "TTT", .target_file = "-"};
    want.common.output = {.format = OutputFormat::jsonl, .output = "out.jsonl"};
    want.common.scope = Scope::score;
    want.common.backend = "rux";
    want.common.block_size = 7;
    want.common.band = 9;
    // The three switches take no value; their presence alone sets them.
    want.common.cross_check = want.common.operations = want.common.integrity = true;
    want.common.strands = Strands::both;
    want.common.batch = {.threads = 3,
                         .max_in_flight = 5,
                         .max_in_flight_bases = 100,
                         .fail_fast = true,
                         .errors = "errors.jsonl",
                         .temp_dir = "/tmp",
                         .shard = Shard{.index = 2, .count = 3}};
    want.scoring = {.match = 4, .mismatch_penalty = 6, .gap = -5, .matrix = MatrixName::blosum62};
    const SolveCommand expected{.mode = Mode::global_linear, .settings = want};
    EXPECT_EQ(got, expected);

    // Negative scores use the attached form; a detached 0 is fine because it does not begin with
    // '-'. A negative match and a band of 0 are accepted at parse time.
    const SolveCommand affine =
        solve_of({"solve", "global-affine", "--gap-open=-11", "--gap-extend=-2", "--match=-1",
                  "--mismatch-penalty", "0", "--band", "0"});
    ASSERT_TRUE(std::holds_alternative<AffineSolve>(affine.settings));
    const AffineSolve& a = std::get<AffineSolve>(affine.settings);
    EXPECT_EQ(
        a.scoring,
        (AffineScoringArgs{.match = -1, .mismatch_penalty = 0, .gap_open = -11, .gap_extend = -2}));
    EXPECT_EQ(a.common.band, 0u);
}

// verify and compare parse into their own command types; verify keeps --gap alongside --gap-open
// and --gap-extend, all optional.
TEST(Options, VerifyAndCompareEveryOption) {
    const Command verify = command_of({"verify",
                                       "--alignment",
                                       "-",
                                       "--format",
                                       "paf",
                                       "--query-file",
                                       "q.fa",
                                       "--target-file",
                                       "t.fa.gz",
                                       "--threads=2",
                                       "--errors",
                                       "e.jsonl",
                                       "--mode",
                                       "global-affine",
                                       "--match",
                                       "3",
                                       "--mismatch-penalty",
                                       "4",
                                       "--gap=-1",
                                       "--gap-open=-6",
                                       "--gap-extend=-2",
                                       "--matrix=blosum62",
                                       "--level",
                                       "score",
                                       "--max-cells",
                                       "0",
                                       "--target-flank",
                                       "200",
                                       "--output-format",
                                       "jsonl",
                                       "--output",
                                       "report.jsonl"});
    // Fields left out, such as the mapper settings and the other batch limits, keep their defaults
    // in the expected value.
    const VerifyCommand expected_verify{.alignment = "-",
                                        .format = RecordFormat::paf,
                                        .input = {.query_file = "q.fa", .target_file = "t.fa.gz"},
                                        .batch = {.threads = 2, .errors = "e.jsonl"},
                                        .mode = Mode::global_affine,
                                        .scoring = {.match = 3,
                                                    .mismatch_penalty = 4,
                                                    .gap = -1,
                                                    .gap_open = -6,
                                                    .gap_extend = -2,
                                                    .matrix = MatrixName::blosum62},
                                        .level = Level::score,
                                        .max_cells = 0,
                                        .target_flank = 200,
                                        .output_format = ReportFormat::jsonl,
                                        .output = "report.jsonl"};
    ASSERT_TRUE(std::holds_alternative<VerifyCommand>(verify));
    EXPECT_EQ(std::get<VerifyCommand>(verify), expected_verify);

    // Only --alignment and --format are required; everything else takes a default or stays unset.
    const Command minimal = command_of({"verify", "--alignment=a.json", "--format=json"});
    ASSERT_TRUE(std::holds_alternative<VerifyCommand>(minimal));
    const VerifyCommand& v = std::get<VerifyCommand>(minimal);
    EXPECT_EQ(v.level, Level::optimal);
    // max_cells defaults to 25,000,000, the report format to text, and the level to optimal.
    EXPECT_EQ(v.max_cells, 25'000'000u);
    EXPECT_EQ(v.output_format, ReportFormat::text);
    EXPECT_FALSE(v.mode || v.output || v.target_flank);
    // Unlike solve, verify leaves its scoring fields unset rather than filling in values such as 2
    // or -2.
    EXPECT_EQ(v.scoring, VerificationScoring{});
    EXPECT_EQ(v.mapper, MapperArgs{});
    // --exclude-flags takes decimal as well as 0x hex: 2308 decimal is 0x904 (9 x 256 + 4).
    EXPECT_EQ(std::get<VerifyCommand>(
                  command_of({"verify", "--alignment=a", "--format=bam", "--exclude-flags=2308"}))
                  .mapper.exclude_flags,
              0x904);
    EXPECT_FALSE(v.scoring.match || v.scoring.gap || v.scoring.matrix);

    // --gap=-0 parses to 0, and --target-flank=0 is kept as a set zero, distinct from unset.
    const Command compare = command_of({"compare",
                                        "--left",
                                        "l.sam",
                                        "--left-format",
                                        "sam",
                                        "--right",
                                        "r.jsonl",
                                        "--right-format",
                                        "jsonl",
                                        "--query",
                                        "AC",
                                        "--target",
                                        "AG",
                                        "--max-in-flight",
                                        "4",
                                        "--mode",
                                        "edit-distance",
                                        "--gap=-0",
                                        "--target-flank=0",
                                        "--embed-inputs",
                                        "windows",
                                        "--output-format",
                                        "json",
                                        "--strands",
                                        "both",
                                        "--exclude-flags",
                                        "0x904",
                                        "--mate-file",
                                        "m.fq",
                                        "--summary",
                                        "s.json",
                                        "--pair-by",
                                        "name"});
    // .output = std::nullopt spells out the one field this command line leaves unset.
    const CompareCommand expected_compare{.left = "l.sam",
                                          .left_format = RecordFormat::sam,
                                          .right = "r.jsonl",
                                          .right_format = RecordFormat::jsonl,
                                          .input = {.query = "AC", .target = "AG"},
                                          .batch = {.max_in_flight = 4},
                                          .mode = Mode::edit_distance,
                                          .scoring = {.gap = 0},
                                          .target_flank = 0,
                                          .embed_inputs = Embedding::windows,
                                          .output_format = ReportFormat::json,
                                          .output = std::nullopt,
                                          .mapper = {.strands = Strands::both,
                                                     .exclude_flags = 0x904,
                                                     .mate_file = "m.fq",
                                                     .summary = "s.json"},
                                          .pair_by = PairBy::name};
    ASSERT_TRUE(std::holds_alternative<CompareCommand>(compare));
    // The whole CompareCommand is compared at once, so an option routed to the wrong side or field
    // fails here.
    EXPECT_EQ(std::get<CompareCommand>(compare), expected_compare);
}

// merge takes its shard files as positionals, with options allowed between them; the list keeps
// command-line order.
TEST(Options, MergeTakesShardFilesAndOutputs) {
    const Command merge = command_of(
        {"merge", "a.jsonl", "b.jsonl", "--output", "all.jsonl", "c.jsonl", "--errors=e.jsonl"});
    // c.jsonl, which follows --output all.jsonl, is collected as a shard and not taken as a second
    // output.
    ASSERT_TRUE(std::holds_alternative<MergeCommand>(merge));
    EXPECT_EQ(std::get<MergeCommand>(merge),
              (MergeCommand{.shards = {"a.jsonl", "b.jsonl", "c.jsonl"},
                            .output = "all.jsonl",
                            .errors = "e.jsonl"}));
}

TEST(Options, ValuesThatLookLikeOtherThings) {
    // A lone "-" is a value, so are words that name commands; "--query=" gives an empty sequence.
    const SolveCommand s =
        solve_of({"solve", "global-linear", "--query-file", "-", "--output", "-", "--query",
                  "verify", "--backend", "global-affine", "--target="});
    // Each value was taken literally: "-" became a path, and a command name and a mode name became
    // plain strings.
    const CommonSolve& c = s.common();
    EXPECT_EQ(c.input.query_file, std::filesystem::path("-"));
    EXPECT_EQ(c.output.output, std::filesystem::path("-"));
    EXPECT_EQ(c.input.query, "verify");
    EXPECT_EQ(c.backend, "global-affine");
    // An attached empty value sets the optional to "", which differs from leaving it unset.
    EXPECT_EQ(c.input.target, "");
    // A separate empty argument also counts as a value, not as a missing one.
    EXPECT_EQ(solve_of({"solve", "edit-distance", "--query", ""}).common().input.query, "");

    // compare right after --alignment is its value, not a new subcommand.
    const Command v = command_of({"verify", "--alignment", "compare", "--format", "sam"});
    ASSERT_TRUE(std::holds_alternative<VerifyCommand>(v));
    EXPECT_EQ(std::get<VerifyCommand>(v).alignment, std::filesystem::path("compare"));

    // Paths are bytes, not text.
    const std::string raw = "q\xff\xfe.fa";
    // A path containing bytes that are not valid text reaches the stored path unchanged.
    EXPECT_EQ(solve_of({"solve", "edit-distance", "--query-file", raw}).common().input.query_file,
              std::filesystem::path(raw));
}

// A value beginning with '-' is accepted only in the attached --name=value form. Given separately,
// it is rejected even when it is a valid number, and the message shows the attached spelling.
TEST(Options, NegativeNumbersMustBeAttached) {
    // -2147483648 is the signed 32-bit minimum and still parses; -0 parses to 0.
    const SolveCommand s = solve_of({"solve", "global-linear", "--gap=-2147483648", "--match=-0"});
    const LinearSolve& l = std::get<LinearSolve>(s.settings);
    EXPECT_EQ(l.scoring.gap, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(l.scoring.match, 0);

    expect_usage_error({"solve", "global-linear", "--gap", "-2"},
                       "--gap: a value beginning with '-' must be attached with '=', as in "
                       "--gap=-2",
                       linear_usage);
    // The same rule applies when the next argument is another option, so --format is not taken as
    // the alignment path.
    expect_usage_error({"verify", "--alignment", "--format", "json"},
                       "--alignment: a value beginning with '-' must be attached with '=', as in "
                       "--alignment=--format",
                       "Usage: rux-align verify [OPTIONS]");
    // -h after --query is rejected as a value; it is not treated as the help flag.
    expect_usage_error({"solve", "global-linear", "--query", "-h"},
                       "--query: a value beginning with '-' must be attached with '=', as in "
                       "--query=-h",
                       linear_usage);
}

// One rejected command line, with the exact message and usage line expected on stderr.
struct Rejection {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
};

// Every case must exit with status 2. Unsigned options take plain decimal within 64 bits, so -1,
// 0x10, 2.5 and 18446744073709551616 (2^64, one past the maximum) fail. Signed scores take decimal
// within 32 bits, so 2147483648, +2 and an empty value fail.
TEST(Options, RejectedCommandLines) {
    const std::string verify_usage = "Usage: rux-align verify [OPTIONS]";
    const std::string compare_usage = "Usage: rux-align compare [OPTIONS]";
    // Enumerated values are case-sensitive: SAM, Score, BLOSUM62, Both and JSON are all turned
    // away, and each message lists the accepted spellings in declaration order. --exclude-flags
    // refuses 65536, which needs 17 bits, and a bare 0x.
    const std::vector<Rejection> cases = {
        {{"solve", "global-linear", "--format", "SAM"},
         "--format: SAM not in {text,json,jsonl,paf,sam}",
         linear_usage},
        {{"solve", "global-linear", "--scope=Score"},
         "--scope: Score not in {alignment,score}",
         linear_usage},
        {{"solve", "global-linear", "--matrix", "BLOSUM62"},
         "--matrix: BLOSUM62 not in {blosum62}",
         linear_usage},
        {{"verify", "--alignment", "a", "--format", "text"},
         "--format: text not in {json,jsonl,paf,sam,bam,cram}",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "sam", "--exclude-flags", "65536"},
         "--exclude-flags: '65536' is not a 16-bit FLAG mask (decimal or 0x hex)",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "sam", "--exclude-flags=0x"},
         "--exclude-flags: '0x' is not a 16-bit FLAG mask (decimal or 0x hex)",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "sam", "--strands", "Both"},
         "--strands: Both not in {forward,both}",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "json", "--mode", "global"},
         "--mode: global not in "
         "{edit-distance,global-linear,global-affine,local-linear,semiglobal-linear,"
         "edit-distance-infix,edit-distance-prefix,local-affine,semiglobal-affine}",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "json", "--level", "full"},
         "--level: full not in {structure,score,optimal}",
         verify_usage},
        {{"verify", "--alignment", "a", "--format", "json", "--output-format", "paf"},
         "--output-format: paf not in {text,json,jsonl}",
         verify_usage},
        {{"compare", "--left", "l", "--left-format", "JSON", "--right", "r", "--right-format",
          "json"},
         "--left-format: JSON not in {json,jsonl,paf,sam,bam,cram}",
         compare_usage},
        {{"solve", "global-linear", "--threads=-1"},
         "--threads: '-1' is not an unsigned 64-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--threads", "0x10"},
         "--threads: '0x10' is not an unsigned 64-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--block-size", "2.5"},
         "--block-size: '2.5' is not an unsigned 64-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--band", "18446744073709551616"},
         "--band: '18446744073709551616' is not an unsigned 64-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--gap=2147483648"},
         "--gap: '2147483648' is not a signed 32-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--match", "+2"},
         "--match: '+2' is not a signed 32-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--match="},
         "--match: '' is not a signed 32-bit decimal number",
         linear_usage},
        {{"solve", "global-linear", "--gap-open=-3"},
         "The following argument was not expected: --gap-open=-3",
         linear_usage},
        {{"solve", "edit-distance", "--match=1"},
         "The following argument was not expected: --match=1",
         "Usage: rux-align solve edit-distance [OPTIONS]"},
        {{"solve", "global-linear", "--query"}, "--query: 1 required QUERY missing", linear_usage},
        {{"solve", "global-linear", "--fail-fast=no"},
         "fail-fast was given a disallowed flag override",
         linear_usage},
        {{"solve", "global-linear", "-V"},
         "The following argument was not expected: -V",
         linear_usage},
        {{"align"},
         "The following argument was not expected: align",
         "Usage: rux-align [OPTIONS] SUBCOMMAND"},
        {{"solve", "--threads=2"},
         "The following argument was not expected: --threads=2",
         "Usage: rux-align solve [OPTIONS] SUBCOMMAND"},
        {{"solve", "global-linear", "--shard", "0/4"},
         "--shard: '0/4': K must be between 1 and 4",
         linear_usage},
        {{"solve", "global-linear", "--shard", "5/4"},
         "--shard: '5/4': K must be between 1 and 4",
         linear_usage},
        {{"verify", "--alignment", "a", "--format", "json", "--shard", "1/0"},
         "--shard: '1/0': the shard count N must be at least 1",
         verify_usage},
        {{"compare", "--left", "l", "--left-format", "json", "--right", "r", "--right-format",
          "json", "--shard", "2"},
         "--shard: '2' is not K/N (shard K of N, two decimal numbers)",
         compare_usage},
        {{"solve", "global-linear", "--shard", "1/-4"},
         "--shard: '1/-4' is not K/N (shard K of N, two decimal numbers)",
         linear_usage},
        {{"merge"}, "FILE is required", "Usage: rux-align merge [OPTIONS] FILE..."},
        {{"verify", "--format", "json"}, "--alignment is required", verify_usage},
        {{"compare", "--left", "l", "--left-format", "json", "--right", "r"},
         "--right-format is required",
         compare_usage},
    };
    // Also covered: options of another mode, such as --gap-open for linear or --match for
    // edit-distance, are unexpected; switches refuse an =value; --shard needs K/N with 1 <= K <= N
    // and N >= 1; missing required arguments are named.
    for (const Rejection& c : cases)
        expect_usage_error(c.args, c.message, c.usage);
}

// Help and version print on stdout with status 0. When a command or solve mode is missing, the
// help goes to stderr with status 2.
TEST(Options, HelpAndVersionRouting) {
    const Parsed top = parse({"--help"});
    // --help is an early exit with status 0 and nothing on stderr.
    EXPECT_EQ(early_status(top), 0);
    EXPECT_EQ(top.err, "");
    EXPECT_TRUE(
        top.out.starts_with("Exact alignment reference generation, verification, and comparison\n"
                            "Usage: rux-align [OPTIONS] SUBCOMMAND\n"))
        << top.out;
    // -h and --help give byte-identical output.
    EXPECT_EQ(parse({"-h"}).out, top.out);

    // Without a command, or without a solve mode, the help goes to stderr and the run fails.
    const Parsed none = parse({});
    // An empty command line is an error exit, not a successful help request.
    EXPECT_EQ(early_status(none), 2);
    EXPECT_EQ(none.out, "");
    // The stderr text is the full top-level help, the same as --help prints, not a short usage
    // line.
    EXPECT_EQ(none.err, top.out);

    const Parsed solve_help = parse({"solve", "--help"});
    EXPECT_EQ(early_status(solve_help), 0);
    EXPECT_TRUE(
        solve_help.out.starts_with("Generate an exact reference score or alignment\n"
                                   "Usage: rux-align solve [OPTIONS] SUBCOMMAND\n"));
    const Parsed no_mode = parse({"solve"});
    EXPECT_EQ(early_status(no_mode), 2);
    EXPECT_EQ(no_mode.out, "");
    // solve without a mode prints the full solve help to stderr.
    EXPECT_EQ(no_mode.err, solve_help.out);

    // A help flag at mode or command level wins even after other valid options, and each page
    // names its own usage line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"solve", "semiglobal-linear", "--help"},
          {"solve", "semiglobal-linear", "--gap=-1", "-h"},
          {"verify", "-h"},
          {"compare", "--help"}}) {
        SCOPED_TRACE(joined(args));
        const Parsed p = parse(args);
        EXPECT_EQ(early_status(p), 0);
        EXPECT_EQ(p.err, "");
        // For solve the usage line includes the mode, e.g. "Usage: rux-align solve
        // semiglobal-linear [OPTIONS]\n"; verify and compare name only the command.
        const std::string usage = "Usage: rux-align "
                                  + (args[0] == "solve" ? args[0] + " " + args[1] : args[0])
                                  + " [OPTIONS]\n";
        EXPECT_NE(p.out.find(usage), std::string::npos) << p.out;
    }

    // --version and -V print the same single line with status 0.
    for (const char* flag : {"--version", "-V"}) {
        const Parsed p = parse({flag});
        EXPECT_EQ(early_status(p), 0);
        EXPECT_EQ(p.out, "rux-align 0.2.0-alpha.2\n");
        EXPECT_EQ(p.err, "");
    }
}

/// The help line of `option` (with its value name), and the line after it, where a long option
/// column pushes the description.
std::string help_entry(const std::string& help, const std::string& option) {
    // Entries are indented by two spaces after a newline, so a name mentioned inside another
    // entry's text is not matched. Callers add a trailing space where one name begins another, as
    // "--query " against "--query-file".
    const std::size_t at = help.find("\n  " + option);
    if (at == std::string::npos)
        return {};
    // A next line starting with five spaces continues this entry and is included, which covers a
    // description pushed down by a wide value column.
    std::size_t end = help.find('\n', at + 1);
    if (end != std::string::npos && help.compare(end + 1, 5, "     ") == 0)
        end = help.find('\n', end + 1);
    // at + 1 skips the newline. If the entry is the last line, end is npos; the length then wraps
    // to a huge count and substr keeps the rest of the text.
    return help.substr(at + 1, end - at - 1);
}

// Checks the subcommand summaries, the order of modes and, for each listed option, its value name,
// allowed values, default and description.
TEST(Options, HelpListsValueNamesDefaultsAndTexts) {
    const std::string top = parse({"--help"}).out;
    EXPECT_NE(top.find("Generate an exact reference score or alignment"), std::string::npos);
    EXPECT_NE(top.find("Verify JSON, JSONL, PAF, or SAM records against source sequences"),
              std::string::npos);
    EXPECT_NE(top.find("Compare two alignment result sets by exact objective equivalence"),
              std::string::npos);

    const std::string solve = parse({"solve", "--help"}).out;
    // Each mode must appear after the previous one, which pins the listing order; it matches the
    // order of the --mode value lists.
    std::size_t last = 0;
    for (const char* mode :
         {"edit-distance", "global-linear", "global-affine", "local-linear", "semiglobal-linear",
          "edit-distance-infix", "edit-distance-prefix", "local-affine", "semiglobal-affine"}) {
        const std::size_t at = solve.find(std::string("\n  ") + mode);
        EXPECT_NE(at, std::string::npos) << mode;
        // at > last also fails if a mode's text occurs only before the previous mode.
        EXPECT_GT(at, last) << mode;
        last = at;
    }

    // option is the key passed to help_entry; text must open the entry after its two-space indent;
    // help is the description expected after it, empty when there is none.
    struct Entry {
        const char* option;
        const char* text;  ///< value name, allowed values and default; then the help text
        const char* help;
    };
    const std::string linear = parse({"solve", "global-linear", "--help"}).out;
    // Defaults appear as =value after the value name and allowed values as :{...}. The --matrix
    // entry shows an exclusion note where other entries have a description.
    const std::vector<Entry> linear_entries = {
        {"--query ", "--query QUERY", ""},
        {"--query-file", "--query-file QUERY_FILE", ""},
        {"--target ", "--target TARGET", ""},
        {"--target-file", "--target-file TARGET_FILE", ""},
        {"--format", "--format FORMAT:{text,json,jsonl,paf,sam}=text", ""},
        {"--output", "--output OUTPUT", ""},
        {"--scope", "--scope SCOPE:{alignment,score}=alignment",
         "Emit only the exact objective, without traceback"},
        {"--backend", "--backend BACKEND=auto",
         "Exact backend policy: auto, rux, or banded-affine where applicable"},
        {"--block-size", "--block-size BLOCK_SIZE", "RUX summary-tree block size"},
        {"--band", "--band BAND=64", "Diagonal half-band for banded-affine"},
        {"--cross-check", "--cross-check",
         "Cross-check the result with an independent rolling-frontier optimum"},
        {"--operations", "--operations", "Include per-operation JSON details"},
        {"--integrity", "--integrity",
         "Add a SHA-256 integrity fingerprint over deterministic record fields"},
        {"--threads", "--threads THREADS",
         "Number of worker threads (default: min(available CPUs, 8))"},
        {"--max-in-flight ", "--max-in-flight MAX_IN_FLIGHT",
         "Maximum submitted but not emitted records (default: max(2 x threads, 1024))"},
        {"--max-in-flight-bases", "--max-in-flight-bases MAX_IN_FLIGHT_BASES=64000000",
         "Maximum submitted but not emitted query+target bases"},
        {"--fail-fast", "--fail-fast", "Stop after the first record-scoped error"},
        {"--errors", "--errors ERRORS",
         "Write recoverable errors as JSONL and continue non-JSONL output"},
        {"--temp-dir", "--temp-dir TEMP_DIR",
         "Parent directory for transient sequence and SAM stores"},
        {"--match", "--match MATCH_SCORE=2", ""},
        {"--mismatch-penalty", "--mismatch-penalty MISMATCH_PENALTY=1", ""},
        {"--gap ", "--gap GAP=-2", ""},
        {"--matrix", "--matrix MATRIX:{blosum62}", "Excludes: --ambiguous-score"},
        {"--strands", "--strands STRANDS:{forward,both}=forward",
         "forward: align the query as given; both: also its reverse complement, keeping the "
         "better objective (forward on a tie)"},
    };
    const std::string verify = parse({"verify", "--help"}).out;
    // Mandatory options show REQUIRED after their value name and allowed values.
    const std::vector<Entry> verify_entries = {
        {"--alignment", "--alignment ALIGNMENT REQUIRED", "Alignment records, or '-' for stdin"},
        {"--format", "--format FORMAT:{json,jsonl,paf,sam,bam,cram} REQUIRED", ""},
        {"--mode",
         "--mode MODE:{edit-distance,global-linear,global-affine,local-linear,"
         "semiglobal-linear,edit-distance-infix,edit-distance-prefix,local-affine,"
         "semiglobal-affine}",
         "Required for PAF/SAM; ignored when native JSON embeds a problem"},
        {"--gap-open", "--gap-open GAP_OPEN", ""},
        {"--level", "--level LEVEL:{structure,score,optimal}=optimal", ""},
        {"--max-cells", "--max-cells MAX_CELLS=25000000",
         "Maximum reference DP cells; 0 means unlimited"},
        {"--output-format", "--output-format OUTPUT_FORMAT:{text,json,jsonl}=text", ""},
        {"--strands", "--strands STRANDS:{forward,both}=forward",
         "forward: reverse-strand PAF/SAM records are errors; both: resolve them against the "
         "reverse complement of the query"},
        {"--exclude-flags", "--exclude-flags FLAGS=0",
         "Skip SAM records with any of these FLAG bits (decimal or 0x hex), counting them"},
        {"--mate-file", "--mate-file MATE_FILE",
         "Second reads of pairs: SAM records with FLAG 0x80 resolve their query here"},
    };
    const std::string compare = parse({"compare", "--help"}).out;
    const std::vector<Entry> compare_entries = {
        {"--left ", "--left LEFT REQUIRED", ""},
        {"--right-format", "--right-format RIGHT_FORMAT:{json,jsonl,paf,sam,bam,cram} REQUIRED",
         ""},
        {"--mode",
         "--mode MODE:{edit-distance,global-linear,global-affine,local-linear,"
         "semiglobal-linear,edit-distance-infix,edit-distance-prefix,local-affine,"
         "semiglobal-affine}",
         "Required when either input is PAF or SAM"},
    };
    // Pairs each help page with its expected entries, holding pointers to the strings and vectors
    // above rather than copies.
    for (const auto& [help, entries] :
         {std::pair{&linear, &linear_entries}, std::pair{&verify, &verify_entries},
          std::pair{&compare, &compare_entries}}) {
        for (const Entry& e : *entries) {
            SCOPED_TRACE(e.option);
            const std::string entry = help_entry(*help, e.option);
            // A missing entry yields "" and fails this prefix check, naming the option through the
            // trace.
            EXPECT_TRUE(entry.starts_with(std::string("  ") + e.text)) << entry;
            // Options without a help text show nothing after the value column.
            std::string described = entry.substr(2 + std::string(e.text).size());
            described.erase(0, described.find_first_not_of(" \n"));
            EXPECT_EQ(described, e.help);
        }
    }
    // --gap-open is absent from the linear page. The affine page shows it with its default of -3
    // and column padding but no description.
    EXPECT_EQ(help_entry(linear, "--gap-open"), "");
    EXPECT_EQ(help_entry(parse({"solve", "global-affine", "--help"}).out, "--gap-open"),
              "  --gap-open GAP_OPEN=-3            ");
}

// BatchArgs::options turns parsed batch arguments into rux_dp::BatchOptions; its bool receives the
// JSON Lines setting, as FailFastRule shows.
TEST(BatchArgs, ThreadsAndWindow) {
    const rux_dp::BatchOptions defaults = rux_dp::BatchOptions::defaults();
    // A default BatchArgs leaves threads and the item window unset, so both are derived here.
    auto o = BatchArgs{}.options(true);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->threads, defaults.threads);
    // Unset threads take the BatchOptions default, and the window becomes max(2 x threads, 1024).
    EXPECT_EQ(o->max_in_flight, std::max<std::uint64_t>(2 * defaults.threads, 1024));
    EXPECT_EQ(o->max_in_flight_bases, 64'000'000u);

    // The window follows the threads given, at least 1,024 items.
    o = BatchArgs{.threads = 3}.options(true);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->threads, 3u);
    EXPECT_EQ(o->max_in_flight, 1024u);
    o = BatchArgs{.threads = 600}.options(true);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->max_in_flight, 1200u);

    // Explicit limits are kept as given, even below the derived floor of 1024.
    o = BatchArgs{.threads = 3, .max_in_flight = 1, .max_in_flight_bases = 10}.options(true);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->max_in_flight, 1u);
    EXPECT_EQ(o->max_in_flight_bases, 10u);

    // 2 x threads saturates instead of wrapping to a small window.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // max / 2 + 1 is 2^63; doubling it would wrap to 0, so the window is pinned at the maximum
    // instead.
    o = BatchArgs{.threads = max / 2 + 1}.options(true);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->max_in_flight, max);
}

// Each limit given as zero is rejected with a message naming that limit.
TEST(BatchArgs, ValidationMessages) {
    EXPECT_EQ(BatchArgs{.threads = 0}.options(true).error(), "--threads must be greater than zero");
    EXPECT_EQ(BatchArgs{.max_in_flight = 0}.options(true).error(),
              "--max-in-flight must be greater than zero");
    EXPECT_EQ(BatchArgs{.max_in_flight_bases = 0}.options(true).error(),
              "--max-in-flight-bases must be greater than zero");
    // --threads 0 is reported as such, not through the window derived from it.
    EXPECT_EQ(BatchArgs{.threads = 0}.options(false).error(),
              "--threads must be greater than zero");
}

// The table pins fail_fast = fail_fast || (!jsonl && !errors). An explicit --fail-fast always
// stops; otherwise JSON Lines output or an --errors file keeps going. E.g. jsonl false, fail_fast
// false, errors false gives true.
TEST(BatchArgs, FailFastRule) {
    struct Case {
        bool jsonl;
        bool fail_fast;
        bool errors;
        bool expected;
    };
    constexpr Case cases[] = {
        {true, false, false, false}, {true, true, false, true},   {true, false, true, false},
        {true, true, true, true},    {false, false, false, true}, {false, true, false, true},
        {false, false, true, false}, {false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jsonl " << c.jsonl << " fail_fast " << c.fail_fast
                                        << " errors " << c.errors);
        // errors is set only when the case asks for it; the path itself does not matter.
        BatchArgs args{.fail_fast = c.fail_fast};
        if (c.errors)
            args.errors = "errors.jsonl";
        const auto o = args.options(c.jsonl);
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(o->fail_fast, c.expected);
    }

    // As parsed: verify with JSON Lines output keeps going without --errors, text output stops.
    const Command verify =
        command_of({"verify", "--alignment", "a", "--format", "json", "--output-format", "jsonl"});
    const BatchArgs& batch = std::get<VerifyCommand>(verify).batch;
    EXPECT_FALSE(batch.options(true)->fail_fast);
    EXPECT_TRUE(batch.options(false)->fail_fast);
}

// Works in a directory under the system temp path, named with the process id and holding one
// regular file, and removes the tree at the end.
TEST(BatchArgs, TempDirMustBeADirectory) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rux_options_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "file";
    // The temporary ofstream writes one byte and closes at the end of the statement, so the file
    // exists before the checks.
    std::ofstream(file) << "x";

    // An existing directory passes. A regular file and a missing path both fail with the same "is
    // not a directory" message naming the path.
    EXPECT_TRUE(BatchArgs{.temp_dir = dir}.options(false));
    EXPECT_EQ(BatchArgs{.temp_dir = file}.options(false).error(),
              "--temp-dir " + file.string() + " is not a directory");
    EXPECT_EQ(BatchArgs{.temp_dir = dir / "missing"}.options(false).error(),
              "--temp-dir " + (dir / "missing").string() + " is not a directory");
    // The batch checks come first.
    EXPECT_EQ((BatchArgs{.threads = 0, .temp_dir = file}.options(false).error()),
              "--threads must be greater than zero");
    // remove_all deletes the directory and the file made above.
    std::filesystem::remove_all(dir);
}

// The parser accepts and stores --block-size 0; validate() rejects it, while 1 and an unset block
// size pass.
TEST(CommonSolve, BlockSizeZeroIsTurnedAway) {
    const SolveCommand zero = solve_of({"solve", "global-affine", "--block-size", "0"});
    EXPECT_EQ(zero.common().block_size, 0u);
    EXPECT_EQ(zero.common().validate().error(), "--block-size must be greater than zero");
    EXPECT_TRUE(solve_of({"solve", "global-affine", "--block-size", "1"}).common().validate());
    EXPECT_TRUE(solve_of({"solve", "edit-distance"}).common().validate());
}

// Exit status and captured streams of one run of the built binary.
struct ProcessRun {
    int status;
    std::string out;
    std::string err;
};

// Runs RUX_ALIGN_BINARY through the shell with args appended unquoted. Each stream goes to a file
// in the temp directory named with the process id; both are read back and then deleted.
ProcessRun run_program(const std::string& args) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string stem = "rux_options_process_" + std::to_string(::getpid());
    const std::filesystem::path out = dir / (stem + ".out"), err = dir / (stem + ".err");
    const std::string command =
        std::string(RUX_ALIGN_BINARY) + " " + args + " >" + out.string() + " 2>" + err.string();
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS extract the exit code; a run
    // ended by a signal yields -1.
    const int raw = std::system(command.c_str());
    const auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Binary mode keeps the bytes exactly; a file that cannot be opened reads as an empty
        // string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Both files are read into run before they are removed below.
    ProcessRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// Shows the in-process outcomes as real exit codes and streams: 2 with help on stderr for no
// arguments, 0 for version and help, and 2 for a rejected value.
TEST(Options, ProgramExitStatuses) {
    const ProcessRun none = run_program("");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with(
        "Exact alignment reference generation, verification, and comparison\n"));

    const ProcessRun version = run_program("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rux-align 0.2.0-alpha.2\n");
    EXPECT_EQ(version.err, "");

    const ProcessRun help = run_program("verify --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Usage: rux-align verify [OPTIONS]"), std::string::npos);

    const ProcessRun rejected = run_program("solve global-linear --format SAM");
    EXPECT_EQ(rejected.status, 2);
    EXPECT_EQ(rejected.out, "");
    EXPECT_TRUE(rejected.err.starts_with("--format: SAM not in {text,json,jsonl,paf,sam}\n"));
}

// name() returns the same spellings the parser accepts and the help lists, e.g.
// Mode::semiglobal_linear as semiglobal-linear.
TEST(Options, OutwardNames) {
    EXPECT_EQ(name(Mode::semiglobal_linear), "semiglobal-linear");
    EXPECT_EQ(name(Mode::edit_distance_infix), "edit-distance-infix");
    EXPECT_EQ(name(Mode::edit_distance_prefix), "edit-distance-prefix");
    EXPECT_EQ(name(OutputFormat::sam), "sam");
    EXPECT_EQ(name(RecordFormat::jsonl), "jsonl");
    EXPECT_EQ(name(ReportFormat::text), "text");
    EXPECT_EQ(name(Scope::score), "score");
    EXPECT_EQ(name(Level::structure), "structure");
    EXPECT_EQ(name(MatrixName::blosum62), "blosum62");
}

}  // namespace
}  // namespace rux_align
