#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "rux_align/outputs.hpp"
#include "rux_align/path_guard.hpp"
#include "rux_align/progress.hpp"
#include "rux_align/run.hpp"
#include "rux_align/shard.hpp"
#include "rux_align/solve_output.hpp"
#include "rux_dp/batch/ordered_runner.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/record_io/sam_spool.hpp"
#include "rux_dp/sequence_io/sequence_source.hpp"

namespace rux_align {

namespace {

using rux_dp::ErrorRecord;
using rux_dp::Result;

rux_dp::ProblemSpec solve_problem(const SolveCommand& command) {
    rux_dp::ProblemSpec problem{.mode = command.mode, .scoring = {}};
    if (const auto* linear = std::get_if<LinearSolve>(&command.settings)) {
        problem.scoring =
            rux_dp::LinearScoring{.substitution = substitution_scheme(
                                      linear->scoring.match, linear->scoring.mismatch_penalty,
                                      linear->scoring.matrix, linear->scoring.ambiguous_score),
                                  .gap = linear->scoring.gap};
    } else if (const auto* affine = std::get_if<AffineSolve>(&command.settings)) {
        const AffineScoringArgs& args = affine->scoring;
        rux_dp::SubstitutionScheme substitution = substitution_scheme(
            args.match, args.mismatch_penalty, args.matrix, args.ambiguous_score);
        if (args.gap_open2 && args.gap_extend2)
            problem.scoring = rux_dp::TwoPieceAffineScoring{.substitution = std::move(substitution),
                                                            .gap_open = args.gap_open,
                                                            .gap_extend = args.gap_extend,
                                                            .gap_open2 = *args.gap_open2,
                                                            .gap_extend2 = *args.gap_extend2};
        else
            problem.scoring = rux_dp::AffineScoring{.substitution = std::move(substitution),
                                                    .gap_open = args.gap_open,
                                                    .gap_extend = args.gap_extend};
    } else {
        problem.scoring = rux_dp::EditDistanceScoring{};
    }
    return problem;
}

Result<void> check_backend(const SolveCommand& command) {
    const CommonSolve& common = command.common();
    const auto allowed = rux_dp::allowed_backends(common.scope, command.mode);
    for (const std::string_view name : allowed) {
        if (name == common.backend)
            return {};
    }
    std::string choices;
    for (const std::string_view name : allowed) {
        if (!choices.empty())
            choices += ", ";
        choices += name;
    }
    return std::unexpected("backend '" + common.backend + "' is not supported for "
                           + std::string(name(command.mode)) + "; choose " + choices);
}

// The buffers of one pair: its records as read and its record as serialised. They travel in one
// box from the reader to a worker and back to the sink, which hands them to the reader for a
// later pair: moving a pair moves a pointer, and its memory is reused on the thread that
// allocated it rather than freed on another (the allocator's slow path when threads hand memory
// one way).
struct PairBuffers {
    rux_dp::SequenceRecord query;
    rux_dp::SequenceRecord target;
    std::string json;
};

// One pair to solve; the settings are the run's, shared by every job.
struct SolveJob {
    std::uint64_t pair_index = 0;
    std::unique_ptr<PairBuffers> pair;
    // The pair's bases, counted where it was read: the queue weighs jobs under its lock, and
    // reading the box there would wait for memory last written on the reading thread.
    std::uint64_t bases = 0;
    std::uint64_t cost() const { return bases; }
};

// Pairs the sink is done with, for the next pairs read.
class SpareBuffers {
public:
    std::unique_ptr<PairBuffers> take() {
        if (spare_.empty())
            return std::make_unique<PairBuffers>();
        std::unique_ptr<PairBuffers> pair = std::move(spare_.back());
        spare_.pop_back();
        return pair;
    }
    void give(std::unique_ptr<PairBuffers> pair) {
        // A long alignment's record or a long sequence can take megabytes; such a buffer is
        // released rather than kept for short ones.
        // Each buffer by name: a loop over them costs more than the tests themselves.
        const auto release_long = [](std::string& buffer) {
            if (buffer.capacity() > max_kept) [[unlikely]]
                buffer = std::string();
        };
        release_long(pair->query.id);
        release_long(pair->query.sequence);
        release_long(pair->target.id);
        release_long(pair->target.sequence);
        release_long(pair->json);
        pair->json.clear();
        spare_.push_back(std::move(pair));
    }

private:
    static constexpr std::size_t max_kept = 64 * 1024;
    std::vector<std::unique_ptr<PairBuffers>> spare_;
};

// A solved pair as the sink needs it: for JSON output only the serialised record (built and
// released on the worker, so the main thread neither serialises nor frees its parts).
// GCC 12 at -O3 takes the move of this struct inside the runner's result variant for a read of
// uninitialised members (a false positive: every member is initialised); quieted here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct SolvedPair {
    rux_dp::VerificationStatus status = rux_dp::VerificationStatus::verified;
    // For the other outputs; boxed so that a result stays small as it travels to the sink.
    std::unique_ptr<rux_dp::AlignmentRecord> record;
    // The job's buffers, with the serialised record for JSON output (see `solve_job`).
    std::unique_ptr<PairBuffers> pair;
};
#pragma GCC diagnostic pop

// Tells one run's settings from another's for what a worker keeps between jobs.
std::uint64_t new_run_id() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct SolveJobSettings {
    // Every setting of a request; each job adds its pair.
    rux_dp::SolveRequest request;
    // Serialising on the workers leaves the main thread, which every job waits for, only the
    // copy into the output.
    bool render_json = false;
    std::uint64_t run = new_run_id();
};

// What a worker thread keeps from job to job: the run's request, copied and prepared (scoring
// converted, backend checked) once per run rather than per pair, and for JSON output the record,
// whose texts and list of checks the next pair's record reuses instead of allocating and freeing
// its own, and the bytes its records share.
struct WorkerState {
    std::uint64_t run = 0;
    std::optional<rux_dp::SolveRun> request;
    rux_dp::AlignmentRecord record;
    // Keeps the bytes this run's records share.
    rux_dp::SolveRunRecordWriter json;
};

// The n-th query with the n-th target; a malformed record becomes an error record in its place.
class PairStream {
public:
    PairStream(rux_dp::SequenceSource query, rux_dp::SequenceSource target, SpareBuffers& spare)
        : query_(std::move(query)), target_(std::move(target)), spare_(spare) {}

    std::optional<std::variant<SolveJob, ErrorRecord>> next() {
        if (finished_)
            return std::nullopt;
        std::unique_ptr<PairBuffers> pair = spare_.take();
        // Read in place: the records' memory is the box's, reused from pair to pair.
        const rux_dp::SequenceStatus query = query_.read_into(pair->query);
        const rux_dp::SequenceStatus target = target_.read_into(pair->target);
        const bool query_done = query && !*query;
        const bool target_done = target && !*target;
        if (query_done && target_done) {
            finished_ = true;
            return std::nullopt;
        }
        if (!query)
            return sequence_error(query.error(), "query");
        if (!target)
            return sequence_error(target.error(), "target");
        if (query_done || target_done) {
            finished_ = true;
            ErrorRecord record = ErrorRecord::make(
                rux_dp::ErrorStage::input_parse, "pair_count_mismatch",
                "query and target sources differ at pair " + std::to_string(index_),
                rux_dp::ErrorContext{.pair_index = index_,
                                     .query_id = std::nullopt,
                                     .target_id = std::nullopt,
                                     .source_line = std::nullopt});
            record.error.recoverable = false;
            return record;
        }
        const std::uint64_t bases = pair->query.sequence.size() + pair->target.sequence.size();
        return SolveJob{.pair_index = index_++, .pair = std::move(pair), .bases = bases};
    }

private:
    ErrorRecord sequence_error(const rux_dp::SequenceReadError& error, std::string_view label) {
        if (!error.recoverable)
            finished_ = true;
        ErrorRecord record =
            ErrorRecord::make(rux_dp::ErrorStage::input_parse, "invalid_sequence_record",
                              std::string(label) + ": " + error.message,
                              rux_dp::ErrorContext{.pair_index = index_,
                                                   .query_id = std::nullopt,
                                                   .target_id = std::nullopt,
                                                   .source_line = error.line});
        record.error.recoverable = error.recoverable;
        ++index_;
        return record;
    }

    rux_dp::SequenceSource query_;
    rux_dp::SequenceSource target_;
    SpareBuffers& spare_;
    std::uint64_t index_ = 0;
    bool finished_ = false;
};

std::variant<SolvedPair, ErrorRecord> solve_job(const SolveJobSettings& settings, SolveJob job,
                                                rux_dp::KernelScratch& scratch) {
    PairBuffers& pair = *job.pair;
    // The request borrows the pair's strings (swapped in, not copied): memory the main thread
    // allocated goes back there to be reused. Freed on a worker, it would go back to the main
    // thread's allocator arena under its lock, and the threads would take turns on that lock.
    // For JSON output the pair takes back the previous pair's strings instead of its own (no
    // output needs them): every buffer still only changes hands, and one exchange is saved.
    // The ids stay with the pair (the other outputs and error records need them) and are read
    // from there: copied once, into the record.
    constexpr std::size_t kept_pair_bytes = std::size_t{1} << 20;
    thread_local WorkerState worker;
    if (worker.run != settings.run) {
        worker.request.emplace(settings.request);
        worker.json = rux_dp::SolveRunRecordWriter();
        worker.run = settings.run;
    }
    rux_dp::SolveRun& request = *worker.request;
    request.set_pair_index(job.pair_index);
    const auto lend = [&] {
        request.query().swap(pair.query.sequence);
        request.target().swap(pair.target.sequence);
    };
    // For other outputs the record travels to the sink: a new one each pair.
    std::unique_ptr<rux_dp::AlignmentRecord> own_record;
    if (!settings.render_json)
        own_record = std::make_unique<rux_dp::AlignmentRecord>();
    rux_dp::AlignmentRecord& record = settings.render_json ? worker.record : *own_record;
    lend();
    auto solved = [&] {
        try {
            return request.solve_into(scratch, record, pair.query.id, pair.target.id);
        } catch (...) {
            lend();
            throw;
        }
    }();
    // A worker keeps the last pair's strings only while they are small: a long pair's would
    // stay held outside the in-flight bases budget until the worker's next pair.
    const bool returned =
        !settings.render_json
        || request.query().capacity() + request.target().capacity() > kept_pair_bytes;
    if (returned)
        lend();
    if (!solved)
        return ErrorRecord::make(rux_dp::ErrorStage::solve, "solve_failed", solved.error(),
                                 rux_dp::ErrorContext{.pair_index = job.pair_index,
                                                      .query_id = pair.query.id,
                                                      .target_id = pair.target.id,
                                                      .source_line = std::nullopt});
    SolvedPair result{
        .status = record.verification.status, .record = std::move(own_record), .pair = nullptr};
    if (settings.render_json) {
        pair.json.reserve(1024);
        worker.json.write(pair.json, record);
        // A trace can be long (one step per base with operations): not kept past its pair. Its
        // CIGAR's buffer goes back to the scratch for the next path (trimmed there when large).
        if (record.alignment.trace)
            scratch.edit_trace.cigar = std::move(record.alignment.trace->cigar).take_runs();
        record.alignment.trace.reset();
    }
    result.pair = std::move(job.pair);
    return result;
}

// Asks for the lines of `bytes` ahead of their use, two a step (a record spans a dozen).
void prefetch(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    for (; end - at > 64; at += 128) {
        __builtin_prefetch(at);
        __builtin_prefetch(at + 64);
    }
    if (at < end)
        __builtin_prefetch(at);
}

// Routes results to the output and error records to the sidecar or inline; flushed by the
// batch runner after each window it hands over. Results are written a few items late: their
// bytes, made on another core, are asked for when they arrive and copied some items later (or
// at the flush), so the copies rarely wait for them. The order of the writes and the bytes of
// each are those of writing every item at once.
struct SolveSink {
    static constexpr std::size_t late = 4;
    static constexpr std::size_t max_waiting = 64 * 1024;

    SolveOutput& output;
    SpareBuffers& spare;
    ErrorSidecar& sidecar;
    RunFlags& flags;
    bool jsonl = false;
    bool fail_fast = false;
    // The results not yet written, oldest at `first`.
    std::array<std::optional<SolvedPair>, late> held = {};
    std::size_t first = 0;
    std::size_t count = 0;

    // Results still held are written when the sink goes (a run that failed or threw), as the
    // buffered output is.
    ~SolveSink() { (void)write_held(); }

    Result<void> operator()(std::variant<SolvedPair, ErrorRecord>&& item) {
        if (auto* solved = std::get_if<SolvedPair>(&item)) {
            if (solved->status == rux_dp::VerificationStatus::invalid)
                flags.saw_failure = true;
            if (solved->status == rux_dp::VerificationStatus::inconclusive)
                flags.saw_inconclusive = true;
            prefetch({reinterpret_cast<const char*>(solved->pair.get()), sizeof(PairBuffers)});
            if (!solved->record)
                prefetch(solved->pair->json);
            // Only short records wait: a long one (a long alignment's) is held no longer than
            // it was before, nor are the other outputs' records.
            const bool waits = !solved->record && solved->pair->json.size() <= max_waiting;
            if (count == late) {
                if (Result<void> written = write_oldest(); !written)
                    return written;
            }
            held[(first + count++) % late].emplace(std::move(*solved));
            if (!waits)
                return write_held();
            return {};
        }
        if (Result<void> written = write_held(); !written)
            return written;
        return route_error(std::get<ErrorRecord>(item), flags, sidecar, jsonl, fail_fast,
                           [&](const ErrorRecord& record) -> Result<void> {
                               auto pushed = output.push_inline_error(record);
                               if (!pushed)
                                   return std::unexpected(std::move(pushed).error());
                               return {};
                           });
    }

    Result<void> flush() {
        if (Result<void> written = write_held(); !written)
            return written;
        return output.flush();
    }

    Result<void> write_held() {
        while (count != 0) {
            if (Result<void> written = write_oldest(); !written)
                return written;
        }
        return {};
    }

    // A result that fails to be written takes those after it along: had each been written on
    // arrival, the run would have stopped before they came.
    Result<void> write_oldest() {
        std::optional<SolvedPair>& slot = held[first];
        first = (first + 1) % late;
        --count;
        // SAM output takes the query sequence from the pair.
        Result<void> pushed = slot->record ? output.push(*slot->record, slot->pair->query.sequence)
                                           : output.push_json(slot->pair->json);
        spare.give(std::move(slot->pair));
        slot.reset();
        if (!pushed) {
            for (; count != 0; --count, first = (first + 1) % late)
                held[first].reset();
        }
        return pushed;
    }
};

// Everything of the command line that decides the bytes of a record, for a shard's run identity.
std::string solve_settings_text(const SolveCommand& command, const rux_dp::ProblemSpec& problem) {
    const CommonSolve& common = command.common();
    return rux_dp::json_text(problem) + "\nscope=" + std::string(name(common.scope))
           + "\nbackend=" + common.backend + "\nband=" + std::to_string(common.band)
           + "\nblock_size=" + (common.block_size ? std::to_string(*common.block_size) : "")
           + "\ncross_check=" + (common.cross_check ? "1" : "0") + "\noperations="
           + (common.operations ? "1" : "0") + "\nintegrity=" + (common.integrity ? "1" : "0")
           + "\nformat=" + std::string(name(common.output.format))
           + "\nstrands=" + std::string(name(common.strands));
}

void identify_pair(RunDigest& digest, const std::variant<SolveJob, ErrorRecord>& item) {
    if (const auto* job = std::get_if<SolveJob>(&item)) {
        digest.add(job->pair->query.id);
        digest.add(job->pair->query.sequence);
        digest.add(job->pair->target.id);
        digest.add(job->pair->target.sequence);
    } else {
        digest.add(std::get<ErrorRecord>(item));
    }
}

}  // namespace

Result<int> run_solve(const SolveCommand& command) {
    const CommonSolve& common = command.common();
    const OutputFormat format = common.output.format;
    if (common.scope == Scope::score
        && (format == OutputFormat::paf || format == OutputFormat::sam))
        return std::unexpected("PAF and SAM require --scope alignment");
    if (auto backend = check_backend(command); !backend)
        return std::unexpected(std::move(backend).error());
    if (auto valid = common.validate(); !valid)
        return std::unexpected(std::move(valid).error());
    if (auto paths = check_run_paths(
            {{"--query-file", given(common.input.query_file)},
             {"--target-file", given(common.input.target_file)}},
            {{"--output", given(common.output.output)}, {"--errors", given(common.batch.errors)}});
        !paths)
        return std::unexpected(std::move(paths).error());
    const bool jsonl = format == OutputFormat::jsonl;
    auto options = common.batch.options(jsonl);
    if (!options)
        return std::unexpected(std::move(options).error());
    if (auto started = check_thread_count(options->threads); !started)
        return std::unexpected(std::move(started).error());
    const rux_dp::ProblemSpec problem = solve_problem(command);
    auto shard = ShardRun::begin("solve", common.batch, jsonl, "--format", common.output.output,
                                 solve_settings_text(command, problem));
    if (!shard)
        return std::unexpected(std::move(shard).error());

    auto query = rux_dp::open_sequence_source(value_text(common.input.query),
                                              path_text(common.input.query_file), "query");
    if (!query)
        return std::unexpected(std::move(query).error());
    auto target = rux_dp::open_sequence_source(value_text(common.input.target),
                                               path_text(common.input.target_file), "target");
    if (!target)
        return std::unexpected(std::move(target).error());

    rux_dp::SolveRequest settings{
        .problem = problem,
        .scope = common.scope,
        .backend = common.backend,
        .band = common.band,
        .block_size = common.block_size,
        .cross_check = common.cross_check,
        .operations = common.operations,
        .integrity = common.integrity,
        .both_strands = common.strands == Strands::both,
        .pair_index = 0,
        .query_id = {},
        .target_id = {},
        .query = {},
        .target = {},
    };
    SpareBuffers spare;
    PairStream pairs(std::move(*query), std::move(*target), spare);

    const std::optional<std::string> output_path = path_string(common.output.output);
    std::optional<SolveOutput> output;
    if (format == OutputFormat::sam) {
        auto spool = rux_dp::SamSpool::create(common.batch.temp_dir);
        if (!spool)
            return std::unexpected(std::move(spool).error());
        auto writer = open_writer(output_path);
        if (!writer)
            return std::unexpected(std::move(writer).error());
        output.emplace(SolveOutput::sam(std::move(*spool), std::move(*writer)));
    } else {
        auto writer = open_writer(output_path);
        if (!writer)
            return std::unexpected(std::move(writer).error());
        switch (format) {
            case OutputFormat::json:
            case OutputFormat::jsonl:
                output.emplace(SolveOutput::json(JsonStream(std::move(*writer), jsonl)));
                break;
            case OutputFormat::paf:
                output.emplace(SolveOutput::paf(std::move(*writer)));
                break;
            case OutputFormat::text:
            case OutputFormat::sam:  // not reached: SAM is opened above, with its spool
                output.emplace(SolveOutput::text(std::move(*writer)));
                break;
        }
    }
    auto sidecar = ErrorSidecar::open(path_string(common.batch.errors));
    if (!sidecar)
        return std::unexpected(std::move(sidecar).error());

    RunFlags flags;
    SolveSink sink{.output = *output,
                   .spare = spare,
                   .sidecar = *sidecar,
                   .flags = flags,
                   .jsonl = jsonl,
                   .fail_fast = options->fail_fast};
    const SolveJobSettings job_settings{.request = std::move(settings),
                                        .render_json = output->is_json()};
    Progress progress = Progress::on_stderr(progress_label(common.batch));
    auto items =
        run_shard(*shard, pairs, *options, job_settings, solve_job, sink, identify_pair, progress);
    if (!items)
        return std::unexpected(std::move(items).error());
    progress.finish();

    // The runner flushes the sink last when nothing is left in flight, so nothing is held here.
    if (auto written = sink.write_held(); !written)
        return std::unexpected(std::move(written).error());
    if (auto finished = output->finish(); !finished)
        return std::unexpected(std::move(finished).error());
    if (auto finished = sidecar->finish(); !finished)
        return std::unexpected(std::move(finished).error());
    if (auto written = shard->finish(*items, flags); !written)
        return std::unexpected(std::move(written).error());
    return static_cast<int>(exit_status(flags));
}

}  // namespace rux_align
