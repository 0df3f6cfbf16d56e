/*
 * Turns the command line into one command record using CLI11. parse_command_line builds the
 * command tree with define, which adds a leaf command's options only when some argument could name
 * it; prepare_arguments then rewrites the raw arguments, rejecting separate values that begin with
 * '-' and splitting attached '=' values; the parser fills a Bindings record through store
 * callbacks; and chosen_command moves out the record of the subcommand that was parsed. Numeric
 * and choice options are read as text, checked by a validator, and converted again by a store
 * callback that relies on that check. Help, version and usage errors come back as an EarlyExit
 * with its status.
 */
#include "rux_align/options.hpp"

#include "rux_dp/base/version.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace rux_align {
namespace {

// Each table lists names in the order of its enum's values, because table_name and add_choice
// convert between the two by position: "paf" at position 3 is the OutputFormat whose value is 3.
constexpr std::array<std::string_view, 5> output_format_names{"text", "json", "jsonl", "paf",
                                                              "sam"};
constexpr std::array<std::string_view, 3> report_format_names{"text", "json", "jsonl"};
constexpr std::array<std::string_view, 1> matrix_names{"blosum62"};
constexpr std::array<std::string_view, 2> strands_names{"forward", "both"};
constexpr std::array<std::string_view, 2> pair_by_names{"position", "name"};

// Throws std::out_of_range, through at, for a value past the end of the table.
template <class E, std::size_t N>
std::string_view table_name(const std::array<std::string_view, N>& names, E value) {
    return names.at(static_cast<std::size_t>(value));
}

constexpr std::string_view about_text =
    "Exact alignment reference generation, verification, and comparison";

/// Strict decimal: no sign for unsigned types, no "+", no spaces, no base prefix, in range.
/// The parser's own conversion would take "-1" as 2^64 - 1 and "010" as octal.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    // from_chars in base 10 accepts no leading "+" or whitespace, and no "-" for unsigned types;
    // the end-pointer test rejects trailing text such as "12x", and an overflow fails with
    // result_out_of_range. So "-1" is refused for an unsigned type and "010" reads as ten.
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The empty check is explicit, so an empty argument never counts as a number.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

template <class T>
CLI::Validator decimal_check() {
    // The two wordings cover the types this validator is used with here, int32 and uint64.
    const std::string kind = std::is_signed_v<T> ? "a signed 32-bit" : "an unsigned 64-bit";
    // An empty string returned by the validator accepts the text; any other string is the message
    // shown to the user.
    return CLI::Validator(
        [kind](std::string& text) -> std::string {
            if (parse_decimal<T>(text))
                return {};
            return "'" + text + "' is not " + kind + " decimal number";
        },
        "");
}

/// Options keep their values in the command records, so each binding writes into a field.
template <class T>
CLI::Option* add_number(CLI::App& app, const std::string& flag, const std::string& value_name,
                        std::function<void(T)> store, const std::string& help = "") {
    // The option receives raw text; the check rejects anything parse_decimal refuses, which is
    // what lets the store callback dereference the parse result without testing it.
    return app
        .add_option_function<std::string>(
            flag, [store](const std::string& text) { store(*parse_decimal<T>(text)); }, help)
        ->type_name(value_name)
        ->check(decimal_check<T>());
}

template <class E, std::size_t N>
CLI::Option* add_choice(CLI::App& app, const std::string& flag, const std::string& value_name,
                        const std::array<std::string_view, N>& names, std::function<void(E)> store,
                        const std::string& help = "") {
    // IsMember accepts only a listed name, so find never reaches the end and the distance from the
    // start is the enum value: "both" in strands_names gives the Strands whose value is 1.
    const std::vector<std::string> allowed(names.begin(), names.end());
    return app
        .add_option_function<std::string>(
            flag,
            [names, store](const std::string& text) {
                const auto* found = std::find(names.begin(), names.end(), text);
                store(static_cast<E>(found - names.begin()));
            },
            help)
        ->type_name(value_name)
        ->check(CLI::IsMember(allowed));
}

CLI::Option* add_text(CLI::App& app, const std::string& flag, const std::string& value_name,
                      std::function<void(const std::string&)> store, const std::string& help = "") {
    return app.add_option_function<std::string>(flag, std::move(store), help)
        ->type_name(value_name);
}

CLI::Option* add_path(CLI::App& app, const std::string& flag, const std::string& value_name,
                      std::function<void(std::filesystem::path)> store,
                      const std::string& help = "") {
    return add_text(
        app, flag, value_name,
        [store](const std::string& text) { store(std::filesystem::path(text)); }, help);
}

// Switches bind the bool field directly instead of going through a store callback.
CLI::Option* add_switch(CLI::App& app, const std::string& flag, bool& field,
                        const std::string& help) {
    return app.add_flag(flag, field, help)->disable_flag_override();
}

// The help shows the field's current value as the default, so the default itself lives in the
// command record.
CLI::Option* add_strands(CLI::App& app, Strands& field, const std::string& help) {
    return add_choice<Strands>(
               app, "--strands", "STRANDS", strands_names, [&field](Strands v) { field = v; }, help)
        ->default_str(std::string(name(field)));
}

// All four input options are optional here; which combinations are accepted is decided where the
// command is run.
void add_input_args(CLI::App& app, InputArgs& args) {
    const std::string group = "Input";
    add_text(app, "--query", "QUERY", [&args](const std::string& v) {
        args.query = v;
    })->group(group);
    add_path(app, "--query-file", "QUERY_FILE", [&args](std::filesystem::path v) {
        args.query_file = std::move(v);
    })->group(group);
    add_text(app, "--target", "TARGET", [&args](const std::string& v) {
        args.target = v;
    })->group(group);
    add_path(app, "--target-file", "TARGET_FILE", [&args](std::filesystem::path v) {
        args.target_file = std::move(v);
    })->group(group);
}

void add_batch_args(CLI::App& app, BatchArgs& args) {
    const std::string group = "Batch";
    // Threads and the in-flight limit stay unset when not given, so BatchArgs::options can derive
    // their defaults.
    add_number<std::uint64_t>(
        app, "--threads", "THREADS", [&args](std::uint64_t v) { args.threads = v; },
        "Number of worker threads (default: min(available CPUs, 8))")
        ->group(group);
    add_number<std::uint64_t>(
        app, "--max-in-flight", "MAX_IN_FLIGHT",
        [&args](std::uint64_t v) { args.max_in_flight = v; },
        "Maximum submitted but not emitted records (default: max(2 x threads, 1024))")
        ->group(group);
    // Unlike the two limits above, the base limit already has a value in the record, which the
    // help shows as its default.
    add_number<std::uint64_t>(
        app, "--max-in-flight-bases", "MAX_IN_FLIGHT_BASES",
        [&args](std::uint64_t v) { args.max_in_flight_bases = v; },
        "Maximum submitted but not emitted query+target bases")
        ->default_str(std::to_string(args.max_in_flight_bases))
        ->group(group);
    add_switch(app, "--fail-fast", args.fail_fast, "Stop after the first record-scoped error")
        ->group(group);
    add_path(
        app, "--errors", "ERRORS", [&args](std::filesystem::path v) { args.errors = std::move(v); },
        "Write recoverable errors as JSONL and continue non-JSONL output")
        ->group(group);
    add_path(
        app, "--temp-dir", "TEMP_DIR",
        [&args](std::filesystem::path v) { args.temp_dir = std::move(v); },
        "Parent directory for transient sequence and SAM stores")
        ->group(group);
    // The validator runs parse_shard and shows its own message on failure; the store callback
    // parses again and relies on that success. For example "2/4" takes items 1, 5, 9 and so on.
    add_text(
        app, "--shard", "K/N", [&args](const std::string& v) { args.shard = *parse_shard(v); },
        "Handle only the items whose index i has i mod N = K - 1 (JSON Lines output; a manifest "
        "is written beside --output for merge)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                auto shard = parse_shard(text);
                return shard ? std::string() : shard.error();
            },
            ""))
        ->group(group);
}

// Options shared by every solve mode: input, output format and path, solver settings and batch
// settings.
void add_common_solve(CLI::App& app, CommonSolve& args) {
    add_input_args(app, args.input);

    add_choice<OutputFormat>(app, "--format", "FORMAT", output_format_names,
                             [&args](OutputFormat v) { args.output.format = v; })
        ->default_str(std::string(name(args.output.format)))
        ->group("Output");
    add_path(app, "--output", "OUTPUT", [&args](std::filesystem::path v) {
        args.output.output = std::move(v);
    })->group("Output");

    const std::string group = "Solve";
    add_choice<Scope>(
        app, "--scope", "SCOPE", rux_dp::scope_names, [&args](Scope v) { args.scope = v; },
        "Emit only the exact objective, without traceback")
        ->default_str(std::string(name(args.scope)))
        ->group(group);
    add_text(
        app, "--backend", "BACKEND", [&args](const std::string& v) { args.backend = v; },
        "Exact backend policy: auto, rux, or banded-affine where applicable")
        ->default_str(args.backend)
        ->group(group);
    add_number<std::uint64_t>(
        app, "--block-size", "BLOCK_SIZE", [&args](std::uint64_t v) { args.block_size = v; },
        "RUX summary-tree block size")
        ->group(group);
    add_number<std::uint64_t>(
        app, "--band", "BAND", [&args](std::uint64_t v) { args.band = v; },
        "Diagonal half-band for banded-affine")
        ->default_str(std::to_string(args.band))
        ->group(group);
    add_switch(app, "--cross-check", args.cross_check,
               "Cross-check the result with an independent rolling-frontier optimum")
        ->group(group);
    add_switch(app, "--operations", args.operations, "Include per-operation JSON details")
        ->group(group);
    add_switch(app, "--integrity", args.integrity,
               "Add a SHA-256 integrity fingerprint over deterministic record fields")
        ->group(group);
    add_strands(app, args.strands,
                "forward: align the query as given; both: also its reverse complement, keeping "
                "the better objective (forward on a tie)")
        ->group(group);

    add_batch_args(app, args.batch);
}

// Returns the option so the ambiguous-score option can be declared to exclude it.
CLI::Option* add_matrix(CLI::App& app, std::optional<MatrixName>& field, const std::string& group) {
    return add_choice<MatrixName>(app, "--matrix", "MATRIX", matrix_names,
                                  [&field](MatrixName v) { field = v; })
        ->group(group);
}

// The score of a pair with N belongs to the match/mismatch model, so it cannot go with a matrix.
void add_ambiguous_score(CLI::App& app, std::optional<std::int32_t>& field, CLI::Option* matrix,
                         const std::string& group) {
    // Giving both --ambiguous-score and --matrix is a parse error.
    add_number<std::int32_t>(app, "--ambiguous-score", "AMBIGUOUS_SCORE",
                             [&field](std::int32_t v) { field = v; })
        ->group(group)
        ->excludes(matrix);
}

// Solve scoring fields carry defaults that the help shows; the verification scoring uses
// add_optional_signed instead, so an absent value stays unset.
void add_signed(CLI::App& app, const std::string& flag, const std::string& value_name,
                std::int32_t& field, const std::string& group) {
    add_number<std::int32_t>(app, flag, value_name, [&field](std::int32_t v) { field = v; })
        ->default_str(std::to_string(field))
        ->group(group);
}

void add_optional_signed(CLI::App& app, const std::string& flag, const std::string& value_name,
                         std::optional<std::int32_t>& field, const std::string& group) {
    add_number<std::int32_t>(app, flag, value_name, [&field](std::int32_t v) {
        field = v;
    })->group(group);
}

// Two-piece affine gaps: a run of k symbols scores the better of gap_open + k * gap_extend and
// gap_open2 + k * gap_extend2. The second piece needs both of its values.
void add_second_gap_piece(CLI::App& app, std::optional<std::int32_t>& open2,
                          std::optional<std::int32_t>& extend2, const std::string& group) {
    // Each piece option needs the other, so giving only one of --gap-open2 and --gap-extend2 is a
    // parse error.
    auto* open = add_number<std::int32_t>(
                     app, "--gap-open2", "GAP_OPEN2", [&open2](std::int32_t v) { open2 = v; },
                     "Second gap piece's open (two-piece affine gaps; "
                     "with --gap-extend2)")
                     ->group(group);
    auto* extend =
        add_number<std::int32_t>(
            app, "--gap-extend2", "GAP_EXTEND2", [&extend2](std::int32_t v) { extend2 = v; },
            "Second gap piece's extend (with --gap-open2)")
            ->group(group);
    open->needs(extend);
    extend->needs(open);
}

// Linear scoring has a single gap cost; affine scoring below has open and extend costs plus the
// optional second piece.
void add_linear_scoring(CLI::App& app, LinearScoringArgs& args) {
    add_signed(app, "--match", "MATCH_SCORE", args.match, "Scoring");
    add_signed(app, "--mismatch-penalty", "MISMATCH_PENALTY", args.mismatch_penalty, "Scoring");
    add_signed(app, "--gap", "GAP", args.gap, "Scoring");
    add_ambiguous_score(app, args.ambiguous_score, add_matrix(app, args.matrix, "Scoring"),
                        "Scoring");
}

void add_affine_scoring(CLI::App& app, AffineScoringArgs& args) {
    add_signed(app, "--match", "MATCH_SCORE", args.match, "Scoring");
    add_signed(app, "--mismatch-penalty", "MISMATCH_PENALTY", args.mismatch_penalty, "Scoring");
    add_signed(app, "--gap-open", "GAP_OPEN", args.gap_open, "Scoring");
    add_signed(app, "--gap-extend", "GAP_EXTEND", args.gap_extend, "Scoring");
    add_ambiguous_score(app, args.ambiguous_score, add_matrix(app, args.matrix, "Scoring"),
                        "Scoring");
    add_second_gap_piece(app, args.gap_open2, args.gap_extend2, "Scoring");
}

/// `--mode` followed by the scoring that builds the problem of PAF and SAM records.
void add_problem(CLI::App& app, std::optional<Mode>& mode, VerificationScoring& args,
                 const std::string& mode_help) {
    // Every scoring value here is optional, so an option that was not given stays unset rather
    // than taking a default.
    const std::string group = "Problem";
    add_choice<Mode>(
        app, "--mode", "MODE", rux_dp::mode_names, [&mode](Mode v) { mode = v; }, mode_help)
        ->group(group);
    add_optional_signed(app, "--match", "MATCH_SCORE", args.match, group);
    add_optional_signed(app, "--mismatch-penalty", "MISMATCH_PENALTY", args.mismatch_penalty,
                        group);
    add_optional_signed(app, "--gap", "GAP", args.gap, group);
    add_optional_signed(app, "--gap-open", "GAP_OPEN", args.gap_open, group);
    add_optional_signed(app, "--gap-extend", "GAP_EXTEND", args.gap_extend, group);
    add_ambiguous_score(app, args.ambiguous_score, add_matrix(app, args.matrix, group), group);
    add_second_gap_piece(app, args.gap_open2, args.gap_extend2, group);
}

// Report format and output path, shared by verify and compare.
void add_report_output(CLI::App& app, ReportFormat& format,
                       std::optional<std::filesystem::path>& output) {
    add_choice<ReportFormat>(app, "--output-format", "OUTPUT_FORMAT", report_format_names,
                             [&format](ReportFormat v) { format = v; })
        ->default_str(std::string(name(format)))
        ->group("Output");
    add_path(app, "--output", "OUTPUT", [&output](std::filesystem::path v) {
        output = std::move(v);
    })->group("Output");
}

// Reading what mappers write: SAM flags, mates, and a summary of the run.

/// A FLAG mask as `samtools view -F` takes it: decimal, or hexadecimal after "0x".
std::optional<std::uint16_t> parse_flag_mask(std::string_view text) {
    // Hexadecimal needs the "0x" or "0X" prefix and at least one digit, and must fit 16 bits:
    // "0x904" is 2308, while "0x" and "0x10000" are refused. Without the prefix the text must be a
    // 16-bit decimal.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::uint16_t value = 0;
        const std::string_view digits = text.substr(2);
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }
    return parse_decimal<std::uint16_t>(text);
}

void add_mapper_args(CLI::App& app, MapperArgs& args) {
    const std::string group = "Mapper records";
    add_strands(app, args.strands,
                "forward: reverse-strand PAF/SAM records are errors; both: resolve them against "
                "the reverse complement of the query")
        ->group(group);
    // Added directly because the mask is neither a plain decimal nor a choice; the validator and
    // the store callback both use parse_flag_mask, and the callback relies on the validator having
    // accepted the text.
    app.add_option_function<std::string>(
           "--exclude-flags",
           [&args](const std::string& text) { args.exclude_flags = *parse_flag_mask(text); },
           "Skip SAM records with any of these FLAG bits (decimal or 0x hex), counting them")
        ->type_name("FLAGS")
        ->default_str("0")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (parse_flag_mask(text))
                    return {};
                return "'" + text + "' is not a 16-bit FLAG mask (decimal or 0x hex)";
            },
            ""))
        ->group(group);
    // The mate and summary paths stay unset unless given.
    add_path(
        app, "--mate-file", "MATE_FILE",
        [&args](std::filesystem::path v) { args.mate_file = std::move(v); },
        "Second reads of pairs: SAM records with FLAG 0x80 resolve their query here")
        ->group(group);
    add_path(
        app, "--summary", "SUMMARY",
        [&args](std::filesystem::path v) { args.summary = std::move(v); },
        "After the run, write one JSON object of counts (records, statuses, checks, errors, "
        "skipped records) to this file")
        ->group(group);
}

// Options for records against a long reference (verify and compare).
void add_target_flank(CLI::App& app, std::optional<std::uint64_t>& flank) {
    add_number<std::uint64_t>(
        app, "--target-flank", "BASES", [&flank](std::uint64_t v) { flank = v; },
        "Judge local/semiglobal optimality within the record's target span widened by BASES "
        "on each side (clipped to the target)")
        ->group("Verification");
}

// --alignment and --format are required; the other verify options are optional or have defaults in
// the record.
void add_verify(CLI::App& app, VerifyCommand& args) {
    add_path(
        app, "--alignment", "ALIGNMENT",
        [&args](std::filesystem::path v) { args.alignment = std::move(v); },
        "Alignment records, or '-' for stdin")
        ->required()
        ->group("Records");
    add_choice<RecordFormat>(app, "--format", "FORMAT", rux_dp::record_input_format_names,
                             [&args](RecordFormat v) { args.format = v; })
        ->required()
        ->group("Records");
    add_input_args(app, args.input);
    add_batch_args(app, args.batch);
    add_problem(app, args.mode, args.scoring,
                "Required for PAF/SAM; ignored when native JSON embeds a problem");
    add_choice<Level>(app, "--level", "LEVEL", rux_dp::level_names,
                      [&args](Level v) { args.level = v; })
        ->default_str(std::string(name(args.level)))
        ->group("Verification");
    add_number<std::uint64_t>(
        app, "--max-cells", "MAX_CELLS", [&args](std::uint64_t v) { args.max_cells = v; },
        "Maximum reference DP cells; 0 means unlimited")
        ->default_str(std::to_string(args.max_cells))
        ->group("Verification");
    add_target_flank(app, args.target_flank);
    add_report_output(app, args.output_format, args.output);
    add_mapper_args(app, args.mapper);
}

// Each side has its own required path and required format, so the two sides may come in different
// formats.
void add_compare(CLI::App& app, CompareCommand& args) {
    const std::string group = "Records";
    add_path(app, "--left", "LEFT", [&args](std::filesystem::path v) { args.left = std::move(v); })
        ->required()
        ->group(group);
    add_choice<RecordFormat>(app, "--left-format", "LEFT_FORMAT", rux_dp::record_input_format_names,
                             [&args](RecordFormat v) { args.left_format = v; })
        ->required()
        ->group(group);
    add_path(app, "--right", "RIGHT",
             [&args](std::filesystem::path v) { args.right = std::move(v); })
        ->required()
        ->group(group);
    add_choice<RecordFormat>(app, "--right-format", "RIGHT_FORMAT",
                             rux_dp::record_input_format_names,
                             [&args](RecordFormat v) { args.right_format = v; })
        ->required()
        ->group(group);
    add_input_args(app, args.input);
    add_batch_args(app, args.batch);
    add_problem(app, args.mode, args.scoring, "Required when either input is PAF or SAM");
    add_target_flank(app, args.target_flank);
    add_choice<Embedding>(
        app, "--embed-inputs", "EMBED", rux_dp::inputs_embedding_names,
        [&args](Embedding v) { args.embed_inputs = v; },
        "What each report embeds of the sequences: whole, only the windows "
        "the two records touch, or only their digests")
        ->default_str(std::string(name(args.embed_inputs)))
        ->group("Output");
    add_report_output(app, args.output_format, args.output);
    add_mapper_args(app, args.mapper);
    add_choice<PairBy>(
        app, "--pair-by", "PAIR_BY", pair_by_names, [&args](PairBy v) { args.pair_by = v; },
        "position: the k-th left record with the k-th right one; name: by query id and mate, "
        "records without a partner listed in the summary")
        ->default_str(std::string(name(args.pair_by)))
        ->group("Mapper records");
}

// The required positional FILE option collects the shard output paths.
void add_merge(CLI::App& app, MergeCommand& args) {
    app.add_option_function<std::vector<std::string>>(
           "FILE",
           [&args](const std::vector<std::string>& files) {
               args.shards.assign(files.begin(), files.end());
           },
           "JSON Lines outputs of the shards of one run, each with its manifest beside it")
        ->required();
    add_path(app, "--output", "OUTPUT", [&args](std::filesystem::path v) {
        args.output = std::move(v);
    })->group("Output");
    add_path(
        app, "--errors", "ERRORS", [&args](std::filesystem::path v) { args.errors = std::move(v); },
        "The merged error sidecar, when the shards wrote sidecars")
        ->group("Output");
}

/// Storage for every command's options; the parsed subcommand picks one.
struct Bindings {
    // One record per leaf command, filled in place by the store callbacks during parsing; modes
    // that share a record type still get their own record.
    EditSolve edit_distance;
    LinearSolve global_linear;
    AffineSolve global_affine;
    LinearSolve local_linear;
    LinearSolve semiglobal_linear;
    EditSolve edit_distance_infix;
    EditSolve edit_distance_prefix;
    AffineSolve local_affine;
    AffineSolve semiglobal_affine;
    VerifyCommand verify;
    CompareCommand compare;
    MergeCommand merge;
};

struct Definition {
    CLI::App app{std::string(about_text), std::string(rux_dp::tool_name)};
    CLI::App* solve = nullptr;
    std::array<CLI::App*, rux_dp::mode_names.size()> modes{};  ///< indexed by `Mode`
    CLI::App* verify = nullptr;
    CLI::App* compare = nullptr;
    CLI::App* merge = nullptr;
};

/// Whether an argument could name the subcommand: the argument itself, or the value attached
/// to an option with "=" (which `prepare_arguments` passes on as an argument of its own).
bool named_in(const CLI::App& sub, int argc, const char* const* argv) {
    // Over-matching only costs start-up time: "--query=verify" makes verify's options be defined
    // though the parser never enters verify. Missing a named command would leave its options
    // undefined, so any argument that could name it counts.
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const std::size_t equals = arg.find('=');
        if (sub.check_name(arg)
            || (equals != std::string::npos && sub.check_name(arg.substr(equals + 1))))
            return true;
    }
    return false;
}

/// The command tree with every subcommand and its description, but the options of a leaf
/// command only where an argument names it: the parser cannot enter any other, and building all
/// of them (a few hundred options) was a visible share of a short run's start-up.
void define(Definition& def, Bindings& bind, int argc, const char* const* argv) {
    CLI::App& app = def.app;
    app.set_version_flag("-V,--version",
                         std::string(rux_dp::tool_name) + " " + std::string(rux_dp::tool_version));
    // Exactly one subcommand is required at the top, and exactly one mode under solve.
    app.require_subcommand(1);
    app.get_formatter()->column_width(36);

    def.solve = app.add_subcommand("solve", "Generate an exact reference score or alignment");
    def.solve->require_subcommand(1);
    // Mode subcommands are created in mode_names order, which is what makes modes[k] the
    // subcommand for the Mode whose value is k.
    for (std::size_t k = 0; k < rux_dp::mode_names.size(); ++k)
        def.modes[k] = def.solve->add_subcommand(std::string(rux_dp::mode_names[k]));
    const auto mode_app = [&def](Mode mode) { return def.modes[static_cast<std::size_t>(mode)]; };
    mode_app(Mode::edit_distance_infix)
        ->description(
            "Whole query against the best substring of the target, unit costs "
            "(edlib HW)");
    mode_app(Mode::edit_distance_prefix)
        ->description(
            "Whole query against the best prefix of the target, unit costs "
            "(edlib SHW)");
    def.verify = app.add_subcommand(
        "verify", "Verify JSON, JSONL, PAF, or SAM records against source sequences");
    def.compare = app.add_subcommand(
        "compare", "Compare two alignment result sets by exact objective equivalence");
    def.merge = app.add_subcommand(
        "merge", "Merge the JSON Lines outputs of a sharded run into the single run's output");

    // define is given the raw argv, before prepare_arguments splits "=" values, hence named_in's
    // check of the text after "=".
    const auto wanted = [argc, argv](const CLI::App* sub) { return named_in(*sub, argc, argv); };
    // Edit-distance modes take only the common solve options; they have no scoring options.
    for (auto [mode, solve] : {std::pair{Mode::edit_distance, &bind.edit_distance},
                               std::pair{Mode::edit_distance_infix, &bind.edit_distance_infix},
                               std::pair{Mode::edit_distance_prefix, &bind.edit_distance_prefix}})
        if (wanted(mode_app(mode)))
            add_common_solve(*mode_app(mode), solve->common);
    for (auto [mode, solve] : {std::pair{Mode::global_linear, &bind.global_linear},
                               std::pair{Mode::local_linear, &bind.local_linear},
                               std::pair{Mode::semiglobal_linear, &bind.semiglobal_linear}}) {
        if (!wanted(mode_app(mode)))
            continue;
        add_common_solve(*mode_app(mode), solve->common);
        add_linear_scoring(*mode_app(mode), solve->scoring);
    }
    for (auto [mode, solve] : {std::pair{Mode::global_affine, &bind.global_affine},
                               std::pair{Mode::local_affine, &bind.local_affine},
                               std::pair{Mode::semiglobal_affine, &bind.semiglobal_affine}}) {
        if (!wanted(mode_app(mode)))
            continue;
        add_common_solve(*mode_app(mode), solve->common);
        add_affine_scoring(*mode_app(mode), solve->scoring);
    }
    if (wanted(def.verify))
        add_verify(*def.verify, bind.verify);
    if (wanted(def.compare))
        add_compare(*def.compare, bind.compare);
    if (wanted(def.merge))
        add_merge(*def.merge, bind.merge);
}

/// "rux-align solve global-linear" for the mode's subcommand.
std::string full_name(const CLI::App& app) {
    // Walks from the subcommand up through its parents, prefixing each name, so the usage line
    // shows the whole command path.
    std::string path = app.get_name();
    for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent())
        path = up->get_name() + " " + path;
    return path;
}

/// The innermost subcommand the parser entered, or the program itself.
const CLI::App& innermost(const CLI::App& app) {
    // Follows the first selected subcommand at each level, down to the deepest command the parser
    // reached before it stopped.
    const CLI::App* current = &app;
    for (;;) {
        const std::vector<CLI::App*> chosen = current->get_subcommands();
        if (chosen.empty())
            return *current;
        current = chosen.front();
    }
}

// Prints the message, that command's usage line and a pointer to --help, and ends with status 2.
EarlyExit usage_error(const CLI::App& app, const std::string& message, std::ostream& err) {
    err << message << '\n'
        << CLI::Formatter().make_usage(&app, full_name(app))
        << "Run with --help for more information.\n";
    return EarlyExit{2};
}

// The command in effect where the argument was rejected, so the usage shown is that command's own.
struct Rejected {
    const CLI::App* app;
    std::string message;
};

// Lists every subcommand through an accept-all filter and skips nameless entries, which no
// argument can name.
const CLI::App* named_subcommand(const CLI::App& app, const std::string& arg) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_name().empty() && sub->check_name(arg))
            return sub;
    return nullptr;
}

/// Prepares the arguments for the parser, which would take any following argument as a value.
/// A separate value of two or more characters beginning with "-" is rejected instead (negative
/// numbers are attached: --gap=-2; a lone "-" stays a value). An attached value is passed as an
/// argument of its own, so an empty one ("--query=") stays empty: the parser would otherwise take
/// the next argument in its place.
std::variant<std::vector<std::string>, Rejected> prepare_arguments(const CLI::App& top, int argc,
                                                                   const char* const* argv) {
    // Example: "solve global-linear --gap=-2 --query -x" passes "--gap" and "-2" as two arguments,
    // then rejects "-x" with "--query: a value beginning with '-' must be attached with '=', as in
    // --query=-x".
    std::vector<std::string> args;
    const CLI::App* current = &top;
    bool past_options = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // After "--" every argument, "--" itself included, is passed on unchanged.
        if (past_options || arg == "--") {
            past_options = true;
            args.push_back(arg);
            continue;
        }
        // A subcommand name switches the command whose options are looked up, so an option is
        // judged by the command it follows. A value consumed below is skipped through ++k and
        // never tested as a subcommand name.
        if (const CLI::App* sub = named_subcommand(*current, arg)) {
            current = sub;
            args.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const CLI::Option* option =
            arg.starts_with("--") ? current->get_option_no_throw(arg.substr(0, equals)) : nullptr;
        // A maximum of zero expected values marks a flag, which has no value to check.
        if (option == nullptr || option->get_items_expected_max() == 0) {
            args.push_back(arg);  // not a value-taking option: the parser judges it
            continue;
        }
        if (equals != std::string::npos) {
            args.push_back(arg.substr(0, equals));
            args.push_back(arg.substr(equals + 1));
            continue;
        }
        args.push_back(arg);
        // A value-taking option given as the last argument is passed alone, leaving the parser to
        // report the missing value. A lone "-" has one character and so passes as a value.
        if (k + 1 < argc) {
            const std::string value = argv[k + 1];
            if (value.size() >= 2 && value.front() == '-') {
                const std::string flag = option->get_name();
                return Rejected{current, flag + ": a value beginning with '-' must be attached "
                                                "with '=', as in " + flag + "=" + value};
            }
            args.push_back(value);
            ++k;
        }
    }
    std::reverse(args.begin(), args.end());  // the parser takes them last to first
    return args;
}

// Returns the record of the parsed leaf command, moved out of Bindings; the last case is the one
// left when no other solve mode was parsed.
Command chosen_command(const Definition& def, Bindings& bind) {
    if (def.verify->parsed())
        return std::move(bind.verify);
    if (def.compare->parsed())
        return std::move(bind.compare);
    if (def.merge->parsed())
        return std::move(bind.merge);
    const auto parsed = [&def](Mode mode) {
        return def.modes[static_cast<std::size_t>(mode)]->parsed();
    };
    if (parsed(Mode::edit_distance))
        return SolveCommand{.mode = Mode::edit_distance, .settings = std::move(bind.edit_distance)};
    if (parsed(Mode::edit_distance_infix))
        return SolveCommand{.mode = Mode::edit_distance_infix,
                            .settings = std::move(bind.edit_distance_infix)};
    if (parsed(Mode::edit_distance_prefix))
        return SolveCommand{.mode = Mode::edit_distance_prefix,
                            .settings = std::move(bind.edit_distance_prefix)};
    if (parsed(Mode::global_affine))
        return SolveCommand{.mode = Mode::global_affine, .settings = std::move(bind.global_affine)};
    if (parsed(Mode::global_linear))
        return SolveCommand{.mode = Mode::global_linear, .settings = std::move(bind.global_linear)};
    if (parsed(Mode::local_linear))
        return SolveCommand{.mode = Mode::local_linear, .settings = std::move(bind.local_linear)};
    if (parsed(Mode::local_affine))
        return SolveCommand{.mode = Mode::local_affine, .settings = std::move(bind.local_affine)};
    if (parsed(Mode::semiglobal_affine))
        return SolveCommand{.mode = Mode::semiglobal_affine,
                            .settings = std::move(bind.semiglobal_affine)};
    return SolveCommand{.mode = Mode::semiglobal_linear,
                        .settings = std::move(bind.semiglobal_linear)};
}

}  // namespace

std::string_view name(Mode value) {
    return rux_dp::mode_name(value);
}
// These table-backed names depend on each table keeping its enum's order.
std::string_view name(OutputFormat value) {
    return table_name(output_format_names, value);
}
std::string_view name(RecordFormat value) {
    return rux_dp::record_input_format_name(value);
}
std::string_view name(ReportFormat value) {
    return table_name(report_format_names, value);
}
std::string_view name(Scope value) {
    return rux_dp::scope_name(value);
}
std::string_view name(Level value) {
    return rux_dp::level_name(value);
}
std::string_view name(Embedding value) {
    return table_name(rux_dp::inputs_embedding_names, value);
}
std::string_view name(MatrixName value) {
    return table_name(matrix_names, value);
}
std::string_view name(Strands value) {
    return table_name(strands_names, value);
}
std::string_view name(PairBy value) {
    return table_name(pair_by_names, value);
}

// Starts from the library defaults and overrides only what was given. The in-flight default is
// derived after any --threads override, so --threads alone also changes it.
rux_dp::Result<rux_dp::BatchOptions> BatchArgs::options(bool jsonl_output) const {
    rux_dp::BatchOptions result = rux_dp::BatchOptions::defaults();
    if (threads)
        result.threads = *threads;
    if (max_in_flight) {
        result.max_in_flight = *max_in_flight;
    } else {
        result.max_in_flight = rux_dp::default_max_in_flight(result.threads);
    }
    // Always copied, since the record holds a value whether or not the option was given.
    result.max_in_flight_bases = max_in_flight_bases;
    // Without JSON Lines output an error record cannot travel in the output itself, so without
    // a sidecar the first one ends the run.
    result.fail_fast = jsonl_output ? fail_fast : fail_fast || !errors;
    // The output is the same either way; sliding keeps every job thread busy past a slow job.
    result.admission = rux_dp::BatchAdmission::sliding;
    // Validated only after every field is set, so checks across fields see the final values.
    if (auto valid = result.validate(); !valid)
        return std::unexpected(std::move(valid).error());
    if (temp_dir) {
        std::error_code ec;
        // The error-code form of is_directory returns false when the path is missing or cannot be
        // examined, so those cases get the same message.
        if (!std::filesystem::is_directory(*temp_dir, ec))
            return std::unexpected("--temp-dir " + temp_dir->string() + " is not a directory");
    }
    return result;
}

// Examples: "3/8" gives index 3 of count 8; "0/8" and "9/8" fail the index range; "3/0" fails the
// count; "3", "/8" and "3/8/2" fail to parse, the last because the text after the first slash is
// "8/2".
rux_dp::Result<Shard> parse_shard(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    const std::size_t slash = text.find('/');
    Shard shard;
    if (slash == std::string_view::npos) {
        return std::unexpected(quoted + " is not K/N (shard K of N, two decimal numbers)");
    }
    const auto k = parse_decimal<std::uint64_t>(text.substr(0, slash));
    const auto n = parse_decimal<std::uint64_t>(text.substr(slash + 1));
    if (!k.has_value() || !n.has_value())
        return std::unexpected(quoted + " is not K/N (shard K of N, two decimal numbers)");
    shard.index = k.value();
    shard.count = n.value();
    if (shard.count == 0)
        return std::unexpected(quoted + ": the shard count N must be at least 1");
    if (shard.index == 0 || shard.index > shard.count)
        return std::unexpected(quoted + ": K must be between 1 and " + std::to_string(shard.count));
    return shard;
}

rux_dp::Result<void> CommonSolve::validate() const {
    // The engine needs at least one row per block.
    if (block_size && *block_size == 0)
        return std::unexpected("--block-size must be greater than zero");
    return {};
}

// Every settings alternative has a common member, so the visit returns the shared solve options
// whatever the mode.
const CommonSolve& SolveCommand::common() const {
    return std::visit([](const auto& s) -> const CommonSolve& { return s.common; }, settings);
}

// The order matters: define needs the raw arguments, prepare_arguments needs the defined options
// to know which take values, and chosen_command can only tell what was parsed after parse returns.
rux_dp::Result<ParseOutcome> parse_command_line(int argc, const char* const* argv,
                                                std::ostream& out, std::ostream& err) {
    try {
        // The store callbacks hold references into bind, so it must outlive the parse; declared
        // first, it is also destroyed after def.
        Bindings bind;
        Definition def;
        define(def, bind, argc, argv);
        auto prepared = prepare_arguments(def.app, argc, argv);
        if (auto* rejected = std::get_if<Rejected>(&prepared))
            return usage_error(*rejected->app, rejected->message, err);
        try {
            def.app.parse(std::move(std::get<std::vector<std::string>>(prepared)));
        } catch (const CLI::ParseError& e) {
            // Help and version requests arrive as parse errors carrying the success exit code and
            // print through the parser's own exit handling.
            if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
                def.app.exit(e, out, err);  // help or version
                return EarlyExit{0};
            }
            const CLI::App& at = innermost(def.app);
            // An innermost command that still has subcommands means the parse stopped at a command
            // such as "solve" without choosing one below it.
            const bool lacks_subcommand =
                !at.get_subcommands([](const CLI::App*) { return true; }).empty();
            if (lacks_subcommand && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
                // Leftover arguments there, such as a word that names no mode, are reported as
                // extras rather than as a missing subcommand.
                const std::vector<std::string> extras = def.app.remaining(true);
                if (!extras.empty())
                    return usage_error(at, CLI::ExtrasError(extras).what(), err);
                err << def.app.help();  // the help of the innermost command
                return EarlyExit{2};
            }
            return usage_error(at, e.what(), err);
        }
        return Cli{.command = chosen_command(def, bind)};
    } catch (const CLI::Error& e) {
        // A CLI::Error outside parsing comes from building the command tree, so it is returned as
        // an error rather than shown as a usage message.
        return std::unexpected(std::string("invalid command-line definition: ") + e.what());
    }
}

}  // namespace rux_align
