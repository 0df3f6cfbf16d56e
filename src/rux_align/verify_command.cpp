/*
 * Implements the verify and compare commands. Both check options and paths, and build a scoring
 * problem from the command line when a tabular input needs one. They then begin a shard run keyed
 * by a text of their settings, fill a sequence store, and open record readers over it along with
 * the report and error sinks. A stream turns reader items into jobs or error records; run_shard
 * passes jobs to verify_job or compare_job and each result to a sink lambda that counts it, sets
 * RunFlags and writes the report or routes the error. Finishing closes the sinks, then the shard,
 * then writes the mapper summary.
 */
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <iostream>

#include "rux_align/outputs.hpp"
#include "rux_align/path_guard.hpp"
#include "rux_align/progress.hpp"
#include "rux_align/run.hpp"
#include "rux_align/run_summary.hpp"
#include "rux_align/shard.hpp"
#include "rux_dp/batch/ordered_runner.hpp"
#include "rux_dp/oracle/compare.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/verify.hpp"
#include "rux_dp/record_io/alignment_record_reader.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"
#include "rux_dp/sequence_store/sequence_store.hpp"

namespace rux_align {

namespace {

using rux_dp::ErrorRecord;
using rux_dp::Result;

// Any format other than JSON or JSON Lines counts as tabular, and only a tabular input makes the
// commands build a problem from the command line.
bool tabular(RecordFormat format) {
    return format != RecordFormat::json && format != RecordFormat::jsonl;
}

// The report output and the sidecar of verify and compare.
struct ReportSinks {
    ReportOutput output;
    ErrorSidecar sidecar;
};

Result<ReportSinks> open_report_sinks(ReportFormat format,
                                      const std::optional<std::filesystem::path>& output,
                                      const BatchArgs& batch) {
    auto writer = open_writer(path_string(output));
    if (!writer)
        return std::unexpected(std::move(writer).error());
    // Text gets a text report. Both json and jsonl get a JsonStream, whose flag is true only for
    // JSON Lines.
    ReportOutput report =
        format == ReportFormat::text
            ? ReportOutput::text(std::move(*writer))
            : ReportOutput::json(JsonStream(std::move(*writer), format == ReportFormat::jsonl));
    // The sidecar is opened after the report writer, so a bad --errors path fails with the report
    // file already opened.
    auto sidecar = ErrorSidecar::open(path_string(batch.errors));
    if (!sidecar)
        return std::unexpected(std::move(sidecar).error());
    return ReportSinks{.output = std::move(report), .sidecar = std::move(*sidecar)};
}

std::string input_label(const std::filesystem::path& path) {
    // Only the exact native path "-" is shown as standard input; any other path is shown as given.
    return path.native() == "-" ? std::string("standard input") : path.string();
}

// The reading settings that decide a shard's records, for its run identity.
std::string mapper_text(const MapperArgs& mapper) {
    // Each setting is a newline-prefixed key=value line, so these pieces concatenate with the rest
    // of the identity text passed to ShardRun::begin.
    return "\nstrands=" + std::string(name(mapper.strands))
           + "\nexclude_flags=" + std::to_string(mapper.exclude_flags);
}

std::string flank_text(const std::optional<std::uint64_t>& flank) {
    // An absent flank leaves the value empty ("\ntarget_flank="), which differs from every given
    // flank, including 0 ("\ntarget_flank=0").
    return "\ntarget_flank=" + (flank ? std::to_string(*flank) : std::string());
}

// A run that read no record checked nothing, and says so with a failure rather than a success
// that a workflow would take for a clean result; `nothing_read` is that message. `items` counts
// the items of the whole run, so a shard that owns none of them is not such a run.
Result<int> finish_reports(ReportSinks& sinks, const RunFlags& flags, ShardRun& shard,
                           std::uint64_t items, std::string nothing_read) {
    // The output and sidecar are finished before the empty-run check, so their framing is closed
    // even when the run ends in the nothing-read error.
    if (auto finished = sinks.output.finish(); !finished)
        return std::unexpected(std::move(finished).error());
    if (auto finished = sinks.sidecar.finish(); !finished)
        return std::unexpected(std::move(finished).error());
    // On this path shard.finish is never called, so the shard records no completion for an empty
    // run.
    if (items == 0)
        return std::unexpected(std::move(nothing_read));
    if (auto written = shard.finish(items, flags); !written)
        return std::unexpected(std::move(written).error());
    // The exit code is derived only from the flags the sink set during the run.
    return static_cast<int>(exit_status(flags));
}

Result<void> route_report_error(const ErrorRecord& record, RunFlags& flags, ReportSinks& sinks,
                                bool jsonl, bool fail_fast) {
    // The inline callback tries the report output first. Whether the record went inline is dropped
    // here, so the callback fails only when the push itself fails.
    return route_error(record, flags, sinks.sidecar, jsonl, fail_fast,
                       [&](const ErrorRecord& inline_record) -> Result<void> {
                           auto pushed = sinks.output.push_inline_error(inline_record);
                           if (!pushed)
                               return std::unexpected(std::move(pushed).error());
                           return {};
                       });
}

// What reading mapper records needs beyond the source store: the mate store, the summary file
// (created before the run, so that a bad path fails before any work), and the reader settings.
struct MapperReading {
    std::optional<rux_dp::SequenceStore> mates;
    std::optional<Writer> summary_out;
    bool both_strands = false;
    std::uint16_t exclude_flags = 0;
    std::optional<std::string> cram_reference;

    // Points into this object, so it is taken where the object stays.
    rux_dp::RecordReaderOptions reader() const {
        // `mates` is null when no --mate-file was given.
        return {.both_strands = both_strands,
                .exclude_flags = exclude_flags,
                .mates = mates ? &*mates : nullptr,
                .cram_reference = cram_reference};
    }
};

Result<MapperReading> open_mapper_reading(const MapperArgs& args, const InputArgs& input,
                                          const std::optional<std::filesystem::path>& temp_dir) {
    MapperReading reading;
    // A target read from standard input is never used as the CRAM reference; any other target file
    // path is.
    if (input.target_file && input.target_file->native() != "-")
        reading.cram_reference = input.target_file->native();
    if (args.mate_file) {
        // Mates get a store of their own in the same temporary directory, ingested on the query
        // side.
        auto store = rux_dp::SequenceStore::create(temp_dir);
        if (!store)
            return std::unexpected(std::move(store).error());
        auto mates = rux_dp::open_sequence_source(std::nullopt, path_text(args.mate_file), "mate");
        if (!mates)
            return std::unexpected(std::move(mates).error());
        if (auto ingested = store->ingest(rux_dp::SequenceSide::query, std::move(*mates));
            !ingested)
            return std::unexpected(std::move(ingested).error());
        reading.mates = std::move(*store);
    }
    // The writer stays in the struct until finish_mapper_reading writes the summary into it.
    if (args.summary) {
        auto writer = open_writer(path_string(args.summary));
        if (!writer)
            return std::unexpected(std::move(writer).error());
        reading.summary_out = std::move(*writer);
    }
    reading.both_strands = args.strands == Strands::both;
    reading.exclude_flags = args.exclude_flags;
    return reading;
}

// Skipped records are never lost in silence: they are counted in the summary and named on
// standard error.
Result<void> finish_mapper_reading(MapperReading& reading, RunSummary& summary,
                                   const MapperArgs& args, std::uint64_t excluded) {
    // The summary gets an excluded_flags entry only when something was skipped. Example: 1 prints
    // "skipped 1 SAM record", 3 prints "skipped 3 SAM records".
    if (excluded != 0) {
        summary.skipped("excluded_flags", excluded);
        std::cerr << "rux-align: skipped " << excluded << " SAM record"
                  << (excluded == 1 ? "" : "s") << " with FLAG bits in --exclude-flags\n";
    }
    // Without --summary the counts are still gathered but not written; `args.summary` is set
    // whenever `summary_out` was opened.
    if (reading.summary_out)
        return summary.write(*reading.summary_out, *args.summary);
    return {};
}

// Errors are tallied by their error code alone.
void count_error(RunSummary& summary, const ErrorRecord& record) {
    summary.error(record.error.code);
}

// A job's cost is the bases it holds: sequences borrowed from the store hold none of their own.
struct VerifyJob {
    rux_dp::ResolvedAlignment resolved;
    std::uint64_t cost() const {
        // Example: a query borrowed from the store (owned size 0) with an owned target of 500
        // bases costs 500.
        return resolved.query.owned_size() + resolved.target.owned_size();
    }
};

struct VerifySettings {
    rux_dp::VerificationLevel level = rux_dp::VerificationLevel::optimal;
    std::uint64_t max_cells = 0;
    std::optional<std::uint64_t> target_flank;
};

// The verify input stream: the reader's items as jobs or error records.
struct VerifyStream {
    rux_dp::AlignmentRecordReader* reader;
    // Returns nullopt once the reader is exhausted. A resolved alignment becomes a job; any other
    // item is taken as an ErrorRecord.
    std::optional<std::variant<VerifyJob, ErrorRecord>> next() {
        auto item = reader->next();
        if (!item)
            return std::nullopt;
        if (auto* resolved = std::get_if<rux_dp::ResolvedAlignment>(&*item))
            return VerifyJob{.resolved = std::move(*resolved)};
        return std::move(std::get<ErrorRecord>(*item));
    }
};

std::variant<rux_dp::VerificationReport, ErrorRecord> verify_job(const VerifySettings& settings,
                                                                 VerifyJob job) {
    // Everything the job holds is moved into the request; the settings are copied in.
    return rux_dp::verify(rux_dp::VerificationRequest{.record = std::move(job.resolved.record),
                                                      .query = std::move(job.resolved.query),
                                                      .target = std::move(job.resolved.target),
                                                      .max_cells = settings.max_cells,
                                                      .level = settings.level,
                                                      .target_flank = settings.target_flank});
}

// Only the left side's sequences travel with the job; the right record is compared against them.
struct ComparisonJob {
    std::uint64_t pair_index = 0;
    rux_dp::AlignmentRecord left;
    rux_dp::AlignmentRecord right;
    rux_dp::SourceSequence query;
    rux_dp::SourceSequence target;
    bool embeds_whole = true;
    // A report that embeds the sequences whole holds copies of them.
    std::uint64_t cost() const {
        // Example: with full embedding, a 100-base query and a 2,000-base target cost 2,100 even
        // when both are borrowed; otherwise only owned bases count.
        return embeds_whole ? query.size() + target.size()
                            : query.owned_size() + target.owned_size();
    }
};

// Pairs the two readers record by record.
class ComparisonStream {
public:
    ComparisonStream(rux_dp::AlignmentRecordReader& left, rux_dp::AlignmentRecordReader& right,
                     bool embeds_whole)
        : left_(left), right_(right), embeds_whole_(embeds_whole) {}

    // Each call consumes one item from each reader, so records pair by position.
    std::optional<std::variant<ComparisonJob, ErrorRecord>> next() {
        if (finished_)
            return std::nullopt;
        auto left = left_.next();
        auto right = right_.next();
        // Both readers ending together is the normal end of the stream.
        if (!left && !right) {
            finished_ = true;
            return std::nullopt;
        }
        // The index advances for error positions too, so pair_index always equals the position in
        // the inputs.
        const std::uint64_t index = index_++;
        // When one side ends first, the stream returns a single non-recoverable count-mismatch
        // error and stops; the rest of the longer input is never read.
        if (!left || !right) {
            finished_ = true;
            rux_dp::ErrorContext context;
            context.pair_index = index;
            ErrorRecord record =
                ErrorRecord::make(rux_dp::ErrorStage::record_parse, "comparison_count_mismatch",
                                  "comparison inputs have different record counts", context);
            record.error.recoverable = false;
            return record;
        }
        // A left error takes precedence, and the right item at that position is dropped. A right
        // error likewise drops the left item.
        if (auto* error = std::get_if<ErrorRecord>(&*left))
            return std::move(*error);
        if (auto* error = std::get_if<ErrorRecord>(&*right))
            return std::move(*error);
        auto& l = std::get<rux_dp::ResolvedAlignment>(*left);
        auto& r = std::get<rux_dp::ResolvedAlignment>(*right);
        // The left record's query and target are kept, and the right side's sequences are
        // discarded.
        return ComparisonJob{.pair_index = index,
                             .left = std::move(l.record),
                             .right = std::move(r.record),
                             .query = std::move(l.query),
                             .target = std::move(l.target),
                             .embeds_whole = embeds_whole_};
    }

private:
    rux_dp::AlignmentRecordReader& left_;
    rux_dp::AlignmentRecordReader& right_;
    bool embeds_whole_ = true;
    std::uint64_t index_ = 0;
    bool finished_ = false;
};

// Pairs the two readers by query id and mate (`--pair-by name`), so that two mappers' outputs in
// different orders can be compared. The right side is read first and kept without its
// sequences; each left record then takes the first right record of its key that is left, the
// k-th with the k-th. Records without a partner are listed, never fatal.
class NameComparisonStream {
public:
    NameComparisonStream(rux_dp::AlignmentRecordReader& left, rux_dp::AlignmentRecordReader& right,
                         bool embeds_whole)
        : left_(left), right_(right), embeds_whole_(embeds_whole) {}

    std::optional<std::variant<ComparisonJob, ErrorRecord>> next() {
        if (finished_)
            return std::nullopt;
        // The first call reads the whole right input into memory before any left record is read.
        if (!loaded_)
            load_right();
        // Right-side errors are all returned first, one per call, each taking a pair index. A
        // non-recoverable one ends the stream before the left input is read.
        if (!right_errors_.empty()) {
            ErrorRecord error = std::move(right_errors_.front());
            right_errors_.pop_front();
            ++index_;
            if (!error.error.recoverable)
                finished_ = true;
            return error;
        }
        // A left record without a partner is listed and skipped within the same call, so one call
        // may read many left records.
        for (;;) {
            auto left = left_.next();
            // At the end of the left input, every right record still waiting becomes unpaired,
            // listed in key order of the map and then in right-input order.
            if (!left) {
                finished_ = true;
                for (const auto& [name, waiting] : right_records_)
                    for (const Waiting& w : waiting)
                        unpaired_right_.push_back(shown(name, w.mate));
                return std::nullopt;
            }
            // Left errors take a pair index but do not end the stream.
            if (auto* error = std::get_if<ErrorRecord>(&*left)) {
                ++index_;
                return std::move(*error);
            }
            auto& l = std::get<rux_dp::ResolvedAlignment>(*left);
            const auto [name, mate] = pairing_name(l.record.pair.query.id, l.mate);
            auto right = take_partner(name, mate);
            if (!right) {
                unpaired_left_.push_back(shown(name, mate));
                continue;
            }
            // pair_index counts paired jobs and errors, not the unpaired left records skipped in
            // between.
            return ComparisonJob{.pair_index = index_++,
                                 .left = std::move(l.record),
                                 .right = std::move(*right),
                                 .query = std::move(l.query),
                                 .target = std::move(l.target),
                                 .embeds_whole = embeds_whole_};
        }
    }

    // Both lists are complete only after next() has returned nullopt.
    std::vector<std::string> unpaired_left() const { return unpaired_left_; }
    std::vector<std::string> unpaired_right() const { return unpaired_right_; }

private:
    struct Waiting {
        std::uint8_t mate;
        rux_dp::AlignmentRecord record;
    };

    // The id without a "/1" or "/2" that mappers may or may not keep, and the mate (from the
    // FLAG, else from that suffix; 0 when unknown).
    static std::pair<std::string, std::uint8_t> pairing_name(std::string_view id,
                                                             std::uint8_t mate) {
        // Only one suffix is stripped, and a mate from the FLAG wins over it. Example: ("r7/2", 0)
        // gives ("r7", 2); ("r7/1", 2) gives ("r7", 2); ("r7", 0) stays ("r7", 0).
        if (id.ends_with("/1") || id.ends_with("/2")) {
            if (mate == 0)
                mate = id.back() == '1' ? 1 : 2;
            id.remove_suffix(2);
        }
        return {std::string(id), mate};
    }

    static std::string shown(const std::string& name, std::uint8_t mate) {
        // Example: "r7" with mate 0 shows as "r7", and with mate 1 as "r7/1".
        return mate == 0 ? name : name + "/" + std::to_string(mate);
    }

    // The first waiting right record of this name whose mate agrees (an unknown mate agrees with
    // any), in the right input's order.
    std::optional<rux_dp::AlignmentRecord> take_partner(const std::string& name,
                                                        std::uint8_t mate) {
        const auto found = right_records_.find(name);
        if (found == right_records_.end())
            return std::nullopt;
        auto& waiting = found->second;
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            // A waiting record is passed over only when both mates are known and differ.
            if (it->mate != 0 && mate != 0 && it->mate != mate)
                continue;
            rux_dp::AlignmentRecord record = std::move(it->record);
            // The return right after the erase keeps the invalidated iterator from being advanced.
            // Removing an emptied key means the end-of-input sweep sees only records still
            // waiting.
            waiting.erase(it);
            if (waiting.empty())
                right_records_.erase(found);
            return record;
        }
        return std::nullopt;
    }

    void load_right() {
        // Set first, so the right input is loaded exactly once.
        loaded_ = true;
        while (auto item = right_.next()) {
            if (auto* error = std::get_if<ErrorRecord>(&*item)) {
                right_errors_.push_back(std::move(*error));
                continue;
            }
            auto& resolved = std::get<rux_dp::ResolvedAlignment>(*item);
            auto [name, mate] = pairing_name(resolved.record.pair.query.id, resolved.mate);
            // Only the record is kept; the resolved query and target sequences are dropped here.
            right_records_[std::move(name)].push_back(
                Waiting{.mate = mate, .record = std::move(resolved.record)});
        }
    }

    rux_dp::AlignmentRecordReader& left_;
    rux_dp::AlignmentRecordReader& right_;
    // Keyed by name without its mate suffix; each deque holds that name's waiting records in
    // right-input order.
    std::map<std::string, std::deque<Waiting>> right_records_;
    std::deque<ErrorRecord> right_errors_;
    std::vector<std::string> unpaired_left_;
    std::vector<std::string> unpaired_right_;
    std::uint64_t index_ = 0;
    bool embeds_whole_ = true;
    bool loaded_ = false;
    bool finished_ = false;
};

std::variant<rux_dp::ComparisonReport, ErrorRecord> compare_job(
    const rux_dp::ComparisonOptions& options, ComparisonJob job) {
    // The context is filled before the records are moved into compare, so a failure still names
    // the pair index and the left record's ids.
    rux_dp::ErrorContext context;
    context.pair_index = job.pair_index;
    context.query_id = job.left.pair.query.id;
    context.target_id = job.left.pair.target.id;
    auto report = rux_dp::compare(std::move(job.left), std::move(job.right), std::move(job.query),
                                  std::move(job.target), options);
    if (!report)
        return ErrorRecord::make(rux_dp::ErrorStage::compare, "comparison_failed", report.error(),
                                 std::move(context));
    return std::move(*report);
}

std::string problem_text(const std::optional<rux_dp::ProblemSpec>& problem) {
    // "none" marks the absence of a command-line problem in the identity text.
    return problem ? rux_dp::json_text(*problem) : std::string("none");
}

// Adds to the digest what each item carries: the record's JSON text and both sequences for a job,
// or the error record itself.
void identify_record(RunDigest& digest, const std::variant<VerifyJob, ErrorRecord>& item) {
    if (const auto* job = std::get_if<VerifyJob>(&item)) {
        digest.add(rux_dp::json_text(job->resolved.record));
        digest.add(job->resolved.query);
        digest.add(job->resolved.target);
    } else {
        digest.add(std::get<ErrorRecord>(item));
    }
}

// Both records' JSON texts go in, but only the left sequences, which are the only ones a job
// holds.
void identify_comparison(RunDigest& digest, const std::variant<ComparisonJob, ErrorRecord>& item) {
    if (const auto* job = std::get_if<ComparisonJob>(&item)) {
        digest.add(rux_dp::json_text(job->left));
        digest.add(rux_dp::json_text(job->right));
        digest.add(job->query);
        digest.add(job->target);
    } else {
        digest.add(std::get<ErrorRecord>(item));
    }
}

// A flank only narrows the reference of a local or semiglobal optimum; PAF and SAM records take
// their mode from the command line, so a global one is refused before anything is read.
Result<void> check_target_flank(const std::optional<std::uint64_t>& flank,
                                const std::optional<rux_dp::ProblemSpec>& problem) {
    // A flank with no problem, as with JSON inputs, passes this check.
    if (flank && problem && !rux_dp::accepts_target_flank(problem->mode))
        return std::unexpected(
            "--target-flank applies only to --mode local-linear, semiglobal-linear, local-affine "
            "and "
            "semiglobal-affine");
    return {};
}

}  // namespace

Result<std::optional<rux_dp::ProblemSpec>> problem_from_cli(const std::optional<Mode>& mode,
                                                            const VerificationScoring& scoring) {
    // No --mode gives an empty problem rather than an error; readers then get a null problem
    // pointer.
    if (!mode)
        return std::optional<rux_dp::ProblemSpec>();
    const bool affine_mode = *mode == Mode::global_affine || *mode == Mode::local_affine
                             || *mode == Mode::semiglobal_affine;
    // This check runs before the edit-distance shortcut, so --gap-open2 or --gap-extend2 with an
    // edit-distance mode is refused too.
    if ((scoring.gap_open2 || scoring.gap_extend2) && !affine_mode)
        return std::unexpected(
            "--gap-open2 and --gap-extend2 apply only to --mode global-affine, local-affine and "
            "semiglobal-affine");
    rux_dp::ProblemSpec problem{.mode = *mode, .scoring = {}};
    // Edit-distance modes take none of the remaining scoring flags.
    if (rux_dp::is_edit_distance_mode(problem.mode)) {
        problem.scoring = rux_dp::EditDistanceScoring{};
        return std::optional<rux_dp::ProblemSpec>(std::move(problem));
    }
    rux_dp::SubstitutionScheme substitution = rux_dp::Blosum62Scheme{};
    // Without --matrix, --match and --mismatch-penalty are both required and build the
    // substitution scheme, with ambiguous_score passed on as given.
    if (!scoring.matrix) {
        if (!scoring.match)
            return std::unexpected("--match is required for match/mismatch PAF/SAM verification");
        if (!scoring.mismatch_penalty)
            return std::unexpected(
                "--mismatch-penalty is required for match/mismatch PAF/SAM verification");
        substitution = substitution_scheme(*scoring.match, *scoring.mismatch_penalty, std::nullopt,
                                           scoring.ambiguous_score);
    }
    if (affine_mode) {
        const std::string mode_text(name(*mode));
        if (!scoring.gap_open)
            return std::unexpected("--gap-open is required for " + mode_text + " PAF/SAM");
        if (!scoring.gap_extend)
            return std::unexpected("--gap-extend is required for " + mode_text + " PAF/SAM");
        // Scoring is two-piece only when both second-piece values are given; with just one, plain
        // affine scoring is built from the first pair.
        if (scoring.gap_open2 && scoring.gap_extend2)
            problem.scoring = rux_dp::TwoPieceAffineScoring{.substitution = std::move(substitution),
                                                            .gap_open = *scoring.gap_open,
                                                            .gap_extend = *scoring.gap_extend,
                                                            .gap_open2 = *scoring.gap_open2,
                                                            .gap_extend2 = *scoring.gap_extend2};
        else
            problem.scoring = rux_dp::AffineScoring{.substitution = std::move(substitution),
                                                    .gap_open = *scoring.gap_open,
                                                    .gap_extend = *scoring.gap_extend};
    } else {
        // Linear modes require --gap and take the substitution scheme built above.
        if (!scoring.gap)
            return std::unexpected("--gap is required for linear-mode PAF/SAM");
        problem.scoring =
            rux_dp::LinearScoring{.substitution = std::move(substitution), .gap = *scoring.gap};
    }
    return std::optional<rux_dp::ProblemSpec>(std::move(problem));
}

Result<rux_dp::SequenceStore> build_source_store(
    const InputArgs& input, const std::optional<std::filesystem::path>& temp_dir) {
    // The query is ingested before the target. Each side may come from an inline value or a file,
    // both handed to open_sequence_source.
    auto store = rux_dp::SequenceStore::create(temp_dir);
    if (!store)
        return std::unexpected(std::move(store).error());
    auto query =
        rux_dp::open_sequence_source(value_text(input.query), path_text(input.query_file), "query");
    if (!query)
        return std::unexpected(std::move(query).error());
    if (auto ingested = store->ingest(rux_dp::SequenceSide::query, std::move(*query)); !ingested)
        return std::unexpected(std::move(ingested).error());
    auto target = rux_dp::open_sequence_source(value_text(input.target),
                                               path_text(input.target_file), "target");
    if (!target)
        return std::unexpected(std::move(target).error());
    if (auto ingested = store->ingest(rux_dp::SequenceSide::target, std::move(*target)); !ingested)
        return std::unexpected(std::move(ingested).error());
    return std::move(*store);
}

Result<int> run_verify(const VerifyCommand& command) {
    const bool jsonl = command.output_format == ReportFormat::jsonl;
    // Options are derived with the JSON Lines flag, so they may differ by output format.
    auto options = command.batch.options(jsonl);
    if (!options)
        return std::unexpected(std::move(options).error());
    if (auto started = check_thread_count(options->threads); !started)
        return std::unexpected(std::move(started).error());
    // The first list names the inputs the run reads and the second the files it writes.
    if (auto paths = check_run_paths({{"--alignment", &command.alignment},
                                      {"--query-file", given(command.input.query_file)},
                                      {"--target-file", given(command.input.target_file)},
                                      {"--mate-file", given(command.mapper.mate_file)}},
                                     {{"--output", given(command.output)},
                                      {"--errors", given(command.batch.errors)},
                                      {"--summary", given(command.mapper.summary)}});
        !paths)
        return std::unexpected(std::move(paths).error());
    std::optional<rux_dp::ProblemSpec> problem;
    // Only tabular formats build a problem, so with JSON input the mode and scoring flags are not
    // checked here.
    if (tabular(command.format)) {
        auto built = problem_from_cli(command.mode, command.scoring);
        if (!built)
            return std::unexpected(std::move(built).error());
        problem = std::move(*built);
    }
    // This level check exists only in verify; compare has no level.
    if (command.target_flank && command.level != Level::optimal)
        return std::unexpected("--target-flank requires --level optimal");
    if (auto flank = check_target_flank(command.target_flank, problem); !flank)
        return std::unexpected(std::move(flank).error());
    // The last argument is the run's identity text: each setting that decides the records, as
    // key=value lines.
    auto shard =
        ShardRun::begin("verify", command.batch, jsonl, "--output-format", command.output,
                        "format=" + std::string(name(command.format)) + "\nproblem="
                            + problem_text(problem) + "\nlevel=" + std::string(name(command.level))
                            + "\nmax_cells=" + std::to_string(command.max_cells)
                            + mapper_text(command.mapper) + flank_text(command.target_flank));
    if (!shard)
        return std::unexpected(std::move(shard).error());
    // The source store is filled only after the shard has begun, so shard errors come before any
    // sequence is read.
    auto store = build_source_store(command.input, command.batch.temp_dir);
    if (!store)
        return std::unexpected(std::move(store).error());
    auto reading = open_mapper_reading(command.mapper, command.input, command.batch.temp_dir);
    if (!reading)
        return std::unexpected(std::move(reading).error());
    auto reader = rux_dp::AlignmentRecordReader::open(command.alignment.native(), command.format,
                                                      problem ? &*problem : nullptr, *store);
    if (!reader)
        return std::unexpected(std::move(reader).error());
    // The options point into `*reading`, which lives until the end of this function and so
    // outlives the reader's use of them.
    reader->configure(reading->reader());
    // Sinks are opened last, after every input has opened.
    auto sinks = open_report_sinks(command.output_format, command.output, command.batch);
    if (!sinks)
        return std::unexpected(std::move(sinks).error());

    RunFlags flags;
    RunSummary counts("verify");
    const bool fail_fast = options->fail_fast;
    // An invalid status sets saw_failure; inconclusive or error sets saw_inconclusive. Each failed
    // check is counted by name whatever the status.
    const auto sink =
        [&](std::variant<rux_dp::VerificationReport, ErrorRecord>&& item) -> Result<void> {
        if (auto* report = std::get_if<rux_dp::VerificationReport>(&item)) {
            const auto status = report->verification.status;
            counts.report(rux_dp::status_name(status));
            for (const rux_dp::CheckResult& check : report->verification.checks)
                if (!check.passed)
                    counts.failed_check(check.name);
            if (status == rux_dp::VerificationStatus::invalid)
                flags.saw_failure = true;
            if (status == rux_dp::VerificationStatus::inconclusive
                || status == rux_dp::VerificationStatus::error)
                flags.saw_inconclusive = true;
            return sinks->output.push_verification(*report);
        }
        count_error(counts, std::get<ErrorRecord>(item));
        return route_report_error(std::get<ErrorRecord>(item), flags, *sinks, jsonl, fail_fast);
    };
    const VerifySettings settings{.level = command.level,
                                  .max_cells = command.max_cells,
                                  .target_flank = command.target_flank};
    VerifyStream stream{.reader = &*reader};
    Progress progress = Progress::on_stderr(progress_label(command.batch));
    // run_shard drives stream, verify_job and sink, with identify_record feeding the digest, and
    // returns the number of items.
    auto items =
        run_shard(*shard, stream, *options, settings, verify_job, sink, identify_record, progress);
    if (!items)
        return std::unexpected(std::move(items).error());
    progress.finish();
    // The reports are finished before the mapper summary, so the summary is written only when they
    // finished and something was read.
    auto status =
        finish_reports(*sinks, flags, *shard, *items,
                       "no alignment records to verify in " + input_label(command.alignment));
    if (!status)
        return status;
    // Flag exclusions come from the reader's own skip count, which is known only once reading has
    // ended.
    if (auto finished = finish_mapper_reading(*reading, counts, command.mapper,
                                              reader->skipped().excluded_flags);
        !finished)
        return std::unexpected(std::move(finished).error());
    return status;
}

Result<int> run_compare(const CompareCommand& command) {
    const bool jsonl = command.output_format == ReportFormat::jsonl;
    auto options = command.batch.options(jsonl);
    if (!options)
        return std::unexpected(std::move(options).error());
    if (auto started = check_thread_count(options->threads); !started)
        return std::unexpected(std::move(started).error());
    if (auto paths = check_run_paths({{"--left", &command.left},
                                      {"--right", &command.right},
                                      {"--query-file", given(command.input.query_file)},
                                      {"--target-file", given(command.input.target_file)},
                                      {"--mate-file", given(command.mapper.mate_file)}},
                                     {{"--output", given(command.output)},
                                      {"--errors", given(command.batch.errors)},
                                      {"--summary", given(command.mapper.summary)}});
        !paths)
        return std::unexpected(std::move(paths).error());
    std::optional<rux_dp::ProblemSpec> problem;
    // Either tabular side builds the problem, and both readers get the same one.
    if (tabular(command.left_format) || tabular(command.right_format)) {
        auto built = problem_from_cli(command.mode, command.scoring);
        if (!built)
            return std::unexpected(std::move(built).error());
        problem = std::move(*built);
    }
    if (auto flank = check_target_flank(command.target_flank, problem); !flank)
        return std::unexpected(std::move(flank).error());
    auto shard = ShardRun::begin(
        "compare", command.batch, jsonl, "--output-format", command.output,
        "left_format=" + std::string(name(command.left_format))
            + "\nright_format=" + std::string(name(command.right_format))
            + "\nproblem=" + problem_text(problem) + mapper_text(command.mapper)
            + "\npair_by=" + std::string(name(command.pair_by)) + flank_text(command.target_flank)
            + "\nembed_inputs=" + std::string(name(command.embed_inputs)));
    if (!shard)
        return std::unexpected(std::move(shard).error());
    auto store = build_source_store(command.input, command.batch.temp_dir);
    if (!store)
        return std::unexpected(std::move(store).error());
    auto reading = open_mapper_reading(command.mapper, command.input, command.batch.temp_dir);
    if (!reading)
        return std::unexpected(std::move(reading).error());
    const rux_dp::ProblemSpec* given = problem ? &*problem : nullptr;
    // Both readers share the source store, the problem and, below, the mapper options.
    auto left = rux_dp::AlignmentRecordReader::open(command.left.native(), command.left_format,
                                                    given, *store);
    if (!left)
        return std::unexpected(std::move(left).error());
    left->configure(reading->reader());
    auto right = rux_dp::AlignmentRecordReader::open(command.right.native(), command.right_format,
                                                     given, *store);
    if (!right)
        return std::unexpected(std::move(right).error());
    right->configure(reading->reader());
    auto sinks = open_report_sinks(command.output_format, command.output, command.batch);
    if (!sinks)
        return std::unexpected(std::move(sinks).error());

    RunFlags flags;
    RunSummary counts("compare");
    const bool fail_fast = options->fail_fast;
    // A non-equivalent report sets saw_failure. Each difference is counted by the text before its
    // first ':'; example: "score: 12 vs 10" counts as "score", and text with no ':' counts whole.
    const auto sink =
        [&](std::variant<rux_dp::ComparisonReport, ErrorRecord>&& item) -> Result<void> {
        if (auto* report = std::get_if<rux_dp::ComparisonReport>(&item)) {
            if (!report->equivalent)
                flags.saw_failure = true;
            counts.report(report->equivalent ? "equivalent" : "not_equivalent");
            for (const std::string& difference : report->differences)
                counts.difference(std::string_view(difference).substr(0, difference.find(':')));
            return sinks->output.push_comparison(*report);
        }
        count_error(counts, std::get<ErrorRecord>(item));
        return route_report_error(std::get<ErrorRecord>(item), flags, *sinks, jsonl, fail_fast);
    };
    const rux_dp::ComparisonOptions settings{.target_flank = command.target_flank,
                                             .embedding = command.embed_inputs};
    // Only full embedding makes comparison jobs cost their whole sequences.
    const bool embeds_whole = command.embed_inputs == Embedding::full;
    Progress progress = Progress::on_stderr(progress_label(command.batch));
    Result<std::uint64_t> items;
    if (command.pair_by == PairBy::name) {
        // The stream must outlive run_shard, because its unpaired lists are read afterwards.
        NameComparisonStream stream(*left, *right, embeds_whole);
        items = run_shard(*shard, stream, *options, settings, compare_job, sink,
                          identify_comparison, progress);
        if (!items)
            return std::unexpected(std::move(items).error());
        const std::vector<std::string> lone_left = stream.unpaired_left();
        const std::vector<std::string> lone_right = stream.unpaired_right();
        // The message is printed only when some record went unpaired, but both lists always go to
        // the summary.
        if (!lone_left.empty() || !lone_right.empty())
            std::cerr << "rux-align: " << lone_left.size() << " left and " << lone_right.size()
                      << " right records have no partner\n";
        counts.unpaired("left", lone_left);
        counts.unpaired("right", lone_right);
    } else {
        ComparisonStream stream(*left, *right, embeds_whole);
        items = run_shard(*shard, stream, *options, settings, compare_job, sink,
                          identify_comparison, progress);
        if (!items)
            return std::unexpected(std::move(items).error());
    }
    progress.finish();
    auto status = finish_reports(*sinks, flags, *shard, *items,
                                 "no alignment records to compare in " + input_label(command.left)
                                     + " and " + input_label(command.right));
    if (!status)
        return status;
    // Exclusions from both readers are summed into one summary count.
    if (auto finished =
            finish_mapper_reading(*reading, counts, command.mapper,
                                  left->skipped().excluded_flags + right->skipped().excluded_flags);
        !finished)
        return std::unexpected(std::move(finished).error());
    return status;
}

}  // namespace rux_align
