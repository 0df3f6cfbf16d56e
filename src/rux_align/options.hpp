#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/batch/batch_options.hpp"
#include "rux_dp/oracle/compare.hpp"
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/record_io/alignment_record_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rux_align {

// The values the command line shares with the records are the library's own, names included.
/// The alignment modes ("edit-distance", ...).
using Mode = rux_dp::AlignmentMode;
/// `solve --format`: "text", "json", "jsonl", "paf", "sam".
enum class OutputFormat { text, json, jsonl, paf, sam };
/// Formats of alignment record inputs (`verify --format`, `compare --left-format`, ...). BAM and
/// CRAM are read as the SAM lines htslib decodes them to.
using RecordFormat = rux_dp::RecordInputFormat;
/// `--output-format` of `verify` and `compare`: "text", "json", "jsonl".
enum class ReportFormat { text, json, jsonl };
/// `--scope`: "alignment" (with traceback) or "score" (the objective only).
using Scope = rux_dp::SolveScope;
/// `--level`: "structure", "score", "optimal".
using Level = rux_dp::VerificationLevel;
/// `--matrix`: "blosum62".
enum class MatrixName { blosum62 };
/// `--strands`: "forward" (reverse-strand records are errors, as they always were) or "both".
enum class Strands { forward, both };
/// `compare --pair-by`: "position" (record k with record k) or "name" (query id and mate).
enum class PairBy { position, name };
/// `compare --embed-inputs`: "full", "windows", "digests".
using Embedding = rux_dp::InputsEmbedding;

/// The outward name of each value, as written on the command line.
std::string_view name(Mode value);
std::string_view name(OutputFormat value);
std::string_view name(RecordFormat value);
std::string_view name(ReportFormat value);
std::string_view name(Scope value);
std::string_view name(Level value);
std::string_view name(MatrixName value);
std::string_view name(Strands value);
std::string_view name(PairBy value);

/// How `verify` and `compare` read records written by mappers; the defaults read them strictly.
struct MapperArgs {
    Strands strands = Strands::forward;
    std::uint16_t exclude_flags = 0;  ///< SAM FLAG bits whose records are skipped
    std::optional<std::filesystem::path> mate_file = std::nullopt;  ///< queries of FLAG 0x80
    std::optional<std::filesystem::path> summary = std::nullopt;    ///< JSON counts of the run

    bool operator==(const MapperArgs&) const = default;
};
std::string_view name(Embedding value);

/// Sequence inputs. Not checked here: the sequence input requires exactly one of each pair.
struct InputArgs {
    std::optional<std::string> query = std::nullopt;  ///< --query, an inline sequence
    std::optional<std::filesystem::path> query_file =
        std::nullopt;                                  ///< --query-file, "-" is standard input
    std::optional<std::string> target = std::nullopt;  ///< --target
    std::optional<std::filesystem::path> target_file =
        std::nullopt;  ///< --target-file, "-" is standard input

    bool operator==(const InputArgs&) const = default;
};

/// Output of every `solve` mode.
struct OutputArgs {
    OutputFormat format = OutputFormat::text;
    std::optional<std::filesystem::path> output = std::nullopt;  ///< absent: standard output

    bool operator==(const OutputArgs&) const = default;
};

/// `--shard K/N`: handle only the items whose 0-based index i has i mod N = K - 1.
struct Shard {
    std::uint64_t index = 1;  ///< K, 1-based
    std::uint64_t count = 1;  ///< N
    bool owns(std::uint64_t item) const { return item % count == index - 1; }
    bool operator==(const Shard&) const = default;
};

/// "K/N" with 1 <= K <= N, both decimal; the message says what is wrong.
[[nodiscard]] rux_dp::Result<Shard> parse_shard(std::string_view text);

/// Batch settings shared by all commands.
struct BatchArgs {
    std::optional<std::uint64_t> threads = std::nullopt;  ///< absent: min(available processors, 8)
    std::optional<std::uint64_t> max_in_flight = std::nullopt;  ///< absent: max(2 x threads, 1024)
    std::uint64_t max_in_flight_bases = 64'000'000;
    bool fail_fast = false;
    std::optional<std::filesystem::path> errors =
        std::nullopt;  ///< --errors, the JSON Lines error sidecar
    std::optional<std::filesystem::path> temp_dir =
        std::nullopt;                           ///< absent: the system's temporary directory
    std::optional<Shard> shard = std::nullopt;  ///< absent: the whole run

    /// The effective, validated batch options. Without JSON Lines output, a run without an error
    /// sidecar always fails fast. Fails with the validation message, or with
    /// "--temp-dir {} is not a directory" when --temp-dir names no existing directory.
    [[nodiscard]] rux_dp::Result<rux_dp::BatchOptions> options(bool jsonl_output) const;

    bool operator==(const BatchArgs&) const = default;
};

/// Settings of every `solve` mode.
struct CommonSolve {
    /// Checked per mode and scope by the solve driver. First, so that nothing is built before
    /// the one member whose construction can throw (GCC 12 then warns falsely in the unwinding).
    std::string backend = "auto";
    InputArgs input{};
    OutputArgs output{};
    Scope scope = Scope::alignment;
    std::optional<std::uint64_t> block_size =
        std::nullopt;         ///< absent: the engine's default block size
    std::uint64_t band = 64;  ///< diagonal half-band for banded-affine
    bool cross_check = false;
    bool operations = false;
    bool integrity = false;
    Strands strands = Strands::forward;
    BatchArgs batch{};

    /// Turns away what the parser accepts but no job could run: a --block-size of 0
    /// ("--block-size must be greater than zero"). The solve driver calls it before any job runs.
    [[nodiscard]] rux_dp::Result<void> validate() const;

    bool operator==(const CommonSolve&) const = default;
};

/// Scoring of the linear modes. Gaps are added as given (negative); the mismatch penalty is
/// positive and subtracted. With `matrix`, `match` and `mismatch_penalty` are not used.
struct LinearScoringArgs {
    std::int32_t match = 2;
    std::int32_t mismatch_penalty = 1;
    std::int32_t gap = -2;
    std::optional<MatrixName> matrix = std::nullopt;
    /// The score of any pair with N (match/mismatch only); none keeps the plain model.
    std::optional<std::int32_t> ambiguous_score = std::nullopt;

    bool operator==(const LinearScoringArgs&) const = default;
};

/// Scoring of the affine modes; signs as in `LinearScoringArgs`.
struct AffineScoringArgs {
    std::int32_t match = 2;
    std::int32_t mismatch_penalty = 1;
    std::int32_t gap_open = -3;
    std::int32_t gap_extend = -1;
    std::optional<MatrixName> matrix = std::nullopt;
    std::optional<std::int32_t> ambiguous_score = std::nullopt;
    /// The second gap piece (both or neither): two-piece affine gaps when given.
    std::optional<std::int32_t> gap_open2 = std::nullopt;
    std::optional<std::int32_t> gap_extend2 = std::nullopt;

    bool operator==(const AffineScoringArgs&) const = default;
};

struct EditSolve {
    CommonSolve common{};
    bool operator==(const EditSolve&) const = default;
};
struct LinearSolve {
    CommonSolve common{};
    LinearScoringArgs scoring{};
    bool operator==(const LinearSolve&) const = default;
};
struct AffineSolve {
    CommonSolve common{};
    AffineScoringArgs scoring{};
    bool operator==(const AffineSolve&) const = default;
};

/// `solve <mode>`: `mode` is the tag. The three edit-distance modes hold an `EditSolve`, the three
/// affine modes an `AffineSolve`, the three linear modes a `LinearSolve`.
struct SolveCommand {
    Mode mode = Mode::edit_distance;
    std::variant<EditSolve, LinearSolve, AffineSolve> settings{};

    const CommonSolve& common() const;
    bool operator==(const SolveCommand&) const = default;
};

/// Scoring for `verify` and `compare`, all optional; used only to build the problem of PAF and
/// SAM records.
struct VerificationScoring {
    std::optional<std::int32_t> match = std::nullopt;
    std::optional<std::int32_t> mismatch_penalty = std::nullopt;
    std::optional<std::int32_t> gap = std::nullopt;
    std::optional<std::int32_t> gap_open = std::nullopt;
    std::optional<std::int32_t> gap_extend = std::nullopt;
    std::optional<MatrixName> matrix = std::nullopt;
    std::optional<std::int32_t> ambiguous_score = std::nullopt;
    std::optional<std::int32_t> gap_open2 = std::nullopt;
    std::optional<std::int32_t> gap_extend2 = std::nullopt;

    bool operator==(const VerificationScoring&) const = default;
};

struct VerifyCommand {
    std::filesystem::path alignment{};         ///< required; "-" is standard input
    RecordFormat format = RecordFormat::json;  ///< required
    InputArgs input{};
    BatchArgs batch{};
    std::optional<Mode> mode = std::nullopt;  ///< required for PAF and SAM records
    VerificationScoring scoring{};
    Level level = Level::optimal;
    std::uint64_t max_cells = 25'000'000;  ///< reference DP cells; 0 means unlimited
    std::optional<std::uint64_t> target_flank = std::nullopt;  ///< optimality within a window
    ReportFormat output_format = ReportFormat::text;
    std::optional<std::filesystem::path> output = std::nullopt;  ///< absent: standard output

    MapperArgs mapper{};

    bool operator==(const VerifyCommand&) const = default;
};

struct CompareCommand {
    std::filesystem::path left{};                    ///< required
    RecordFormat left_format = RecordFormat::json;   ///< required
    std::filesystem::path right{};                   ///< required
    RecordFormat right_format = RecordFormat::json;  ///< required
    InputArgs input{};
    BatchArgs batch{};
    std::optional<Mode> mode = std::nullopt;  ///< required when either input is PAF or SAM
    VerificationScoring scoring{};
    std::optional<std::uint64_t> target_flank = std::nullopt;  ///< optimality within a window
    Embedding embed_inputs = Embedding::full;  ///< what reports embed of the sequences
    ReportFormat output_format = ReportFormat::text;
    std::optional<std::filesystem::path> output = std::nullopt;  ///< absent: standard output

    MapperArgs mapper{};
    PairBy pair_by = PairBy::position;

    bool operator==(const CompareCommand&) const = default;
};

/// `merge FILE...`: the JSON Lines outputs of the shards of one run, back into the run's bytes.
struct MergeCommand {
    std::vector<std::filesystem::path> shards{};                 ///< required, one or more
    std::optional<std::filesystem::path> output = std::nullopt;  ///< absent: standard output
    std::optional<std::filesystem::path> errors = std::nullopt;  ///< the merged error sidecar

    bool operator==(const MergeCommand&) const = default;
};

using Command = std::variant<SolveCommand, VerifyCommand, CompareCommand, MergeCommand>;

/// A parsed command line.
struct Cli {
    Command command{};
    bool operator==(const Cli&) const = default;
};

/// The command line asked for nothing to run: help, version, or a rejected command line. Its text
/// is already written; the process ends with `status` (0 for help and version, 2 otherwise).
struct EarlyExit {
    int status = 2;
    bool operator==(const EarlyExit&) const = default;
};

using ParseOutcome = std::variant<Cli, EarlyExit>;

/// Parses the process arguments (argv[0] is the program and is ignored). Help and version go to
/// `out`; usage errors (with the usage line), and the help when no command or no solve mode is
/// given, go to `err`. Fails only when the option definitions themselves are broken.
[[nodiscard]] rux_dp::Result<ParseOutcome> parse_command_line(int argc, const char* const* argv,
                                                              std::ostream& out, std::ostream& err);

}  // namespace rux_align
