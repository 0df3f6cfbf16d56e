/*
 * Solves one query–target pair into an `AlignmentRecord`, filling its objective, trace, strand,
 * verification, identity, metrics and optional integrity. The free `solve_into` prepares the
 * problem and checks the backend on every call. `SolveRun` does both once in its constructor and
 * reuses the results. Both reach `solve_prepared`, which runs these steps: validation and the
 * range check, `solve_oriented` on the query and, with `both_strands`, on its reverse complement,
 * an optional cross-check against `reference_objective`, then writing the record. Fields are
 * assigned in place, so a record reused across pairs keeps its string and vector buffers.
 */
#include "rux_dp/oracle/solve.hpp"

#include <array>
#include <chrono>
#include <span>
#include <utility>

#include "rux_dp/alignment/reverse_complement.hpp"
#include "rux_dp/base/version.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/scheme.hpp"
#include "rux_dp/oracle/traceback.hpp"
#include "rux_dp/oracle/verify.hpp"
#include "rux_dp/problems/edit_distance.hpp"
#include "rux_dp/problems/edit_distance_ends.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"

namespace rux_dp {

namespace {

// A linear search through the allowed names. On failure the message lists every choice, e.g.
// "choose auto, rux".
Result<void> check_backend(const SolveRequest& request) {
    const auto allowed = allowed_backends(request.scope, request.problem.mode);
    for (const std::string_view name : allowed) {
        if (name == request.backend)
            return {};
    }
    std::string choices;
    for (const std::string_view name : allowed) {
        if (!choices.empty())
            choices += ", ";
        choices += name;
    }
    return std::unexpected("backend '" + request.backend + "' is not supported for "
                           + std::string(mode_name(request.problem.mode)) + " with scope "
                           + std::string(scope_message_name(request.scope)) + "; choose "
                           + choices);
}

}  // namespace

// Score scope allows only "auto" in every mode. Among the others, only global affine offers
// "banded-affine", and local and semiglobal affine share the linear list. The arrays are static,
// so the returned spans stay valid.
std::span<const std::string_view> allowed_backends(SolveScope scope, AlignmentMode mode) {
    static constexpr std::array<std::string_view, 1> score_only{"auto"};
    static constexpr std::array<std::string_view, 2> edit{"auto", "adaptive-banded"};
    static constexpr std::array<std::string_view, 2> linear{"auto", "rux"};
    static constexpr std::array<std::string_view, 3> affine{"auto", "rux", "banded-affine"};
    if (scope == SolveScope::score)
        return score_only;
    switch (mode) {
        case AlignmentMode::edit_distance:
        case AlignmentMode::edit_distance_infix:
        case AlignmentMode::edit_distance_prefix:
            return edit;
        case AlignmentMode::global_affine:
            return affine;
        case AlignmentMode::global_linear:
        case AlignmentMode::local_linear:
        case AlignmentMode::semiglobal_linear:
        case AlignmentMode::local_affine:
        case AlignmentMode::semiglobal_affine:
            return linear;
    }
    return linear;  // not reached: every mode is listed
}

// Without a substitution model every byte is accepted. Otherwise the query is checked before the
// target, and the first symbol missing from the model is reported with a "query: " or "target: "
// prefix.
Result<void> validate_sequences(const PreparedScoring& scoring, std::string_view query,
                                std::string_view target) {
    if (!scoring.substitution)
        return {};
    if (const auto missing = scoring.substitution->first_missing(query))
        return std::unexpected("query: " + missing->text());
    if (const auto missing = scoring.substitution->first_missing(target))
        return std::unexpected("target: " + missing->text());
    return {};
}

PairIdentity pair_identity(std::uint64_t index, std::string_view query_id,
                           std::string_view target_id, std::string_view query,
                           std::string_view target) {
    PairIdentity pair;
    assign_pair_identity(pair, index, query_id, target_id, query, target);
    return pair;
}

void assign_pair_identity(PairIdentity& pair, std::uint64_t index, std::string_view query_id,
                          std::string_view target_id, std::string_view query,
                          std::string_view target) {
    // Both digests at once: on the SHA instructions the two interleave.
    const std::array<Sha256Digest, 2> digests = sha256_pair(query, target);
    // The first digest belongs to the query and the second to the target, in the order they were
    // passed to `sha256_pair`.
    pair.index = index;
    pair.query.id.assign(query_id);
    pair.query.length = query.size();
    assign_sha256_text(pair.query.sha256, digests[0]);
    pair.target.id.assign(target_id);
    pair.target.length = target.size();
    assign_sha256_text(pair.target.sha256, digests[1]);
}

namespace {

// A list of checks refilled in place: a record's list is handed to the next pair's solve, whose
// checks take over its elements and their names' buffers.
class CheckList {
public:
    CheckList() = default;
    explicit CheckList(std::vector<CheckResult>&& reused) : checks_(std::move(reused)) {}

    // Details are made and kept only for a failed check: `make_detail()` gives its text.
    template <class MakeDetail>
    void add(std::string_view name, bool passed, MakeDetail&& make_detail) {
        // Grows only once every reused element is taken. `used_` counts this solve's checks, so
        // stale elements past it are hidden by `checks()` and dropped by `take()`.
        if (used_ == checks_.size())
            checks_.emplace_back();
        CheckResult& check = checks_[used_++];
        // A reused element usually holds this name already: comparing costs less than copying.
        if (check.name != name)
            check.name.assign(name);
        check.passed = passed;
        // A passing check clears any detail left from a previous record.
        if (passed)
            check.detail.reset();
        else
            check.detail = make_detail();
    }
    void add_passed(std::string_view name) {
        add(name, true, [] { return std::string(); });
    }
    std::span<const CheckResult> checks() const { return {checks_.data(), used_}; }
    // Callable only on an rvalue: truncates to this solve's checks and hands the vector out.
    std::vector<CheckResult> take() && {
        checks_.resize(used_);
        return std::move(checks_);
    }

private:
    std::vector<CheckResult> checks_;
    std::size_t used_ = 0;
};

// The objective (and trace) of the request's query as it stands, with the solve's own checks.
struct Oriented {
    CheckList checks;
    std::string backend;
    Objective objective;
    std::optional<TraceRecord> trace;
};

Result<Oriented> solve_oriented(const SolveRequest& request, const PreparedProblem& problem,
                                KernelScratch& scratch, CheckList checks) {
    Oriented out{.checks = std::move(checks), .backend = {}, .objective = {}, .trace = {}};
    // Score-only plain edit distance needs no trace, so it uses the Myers distance directly and
    // records a single passed check.
    if (request.scope == SolveScope::score
        && request.problem.mode == AlignmentMode::edit_distance) {
        out.objective = Objective{.kind = ObjectiveKind::distance,
                                  .value = distance_myers(request.query, request.target)};
        out.backend = "myers";
        out.checks.add_passed("objective_computed");
        return out;
    }
    // The two remaining edit-distance modes map to infix or prefix free ends; any edit mode other
    // than infix is taken as prefix here.
    if (request.scope == SolveScope::score && is_edit_distance_mode(request.problem.mode)) {
        const FreeEnds ends = request.problem.mode == AlignmentMode::edit_distance_infix
                                  ? FreeEnds::infix
                                  : FreeEnds::prefix;
        out.objective =
            Objective{.kind = ObjectiveKind::distance,
                      .value = distance_myers_ends(ends, request.query, request.target).distance};
        out.backend = "myers";
        out.checks.add_passed("objective_computed");
        return out;
    }
    // Every other case goes through `solve_trace`. Its trace is kept only in alignment scope, and
    // the check's name depends on scope; it passes only when the backend's result realizes the
    // reported objective.
    auto traced = solve_trace(request, problem, scratch);
    if (!traced)
        return std::unexpected(std::move(traced).error());
    out.backend = std::move(traced->backend);
    out.objective = traced->objective;
    const bool alignment_scope = request.scope == SolveScope::alignment;
    if (alignment_scope)
        out.trace = std::move(traced->trace);
    out.checks.add(
        alignment_scope ? "path_rescore" : "backend_result_rescore", traced->realized,
        [] { return std::string("backend result does not realize the reported objective"); });
    return out;
}

}  // namespace

// Uses a fresh scratch for this one call; the overload below lets a caller reuse scratch across
// pairs.
Result<AlignmentRecord> solve(const SolveRequest& request) {
    KernelScratch scratch;
    return solve(request, scratch);
}

Result<AlignmentRecord> solve(const SolveRequest& request, KernelScratch& scratch) {
    AlignmentRecord record;
    if (auto solved = solve_into(request, scratch, record); !solved)
        return std::unexpected(std::move(solved).error());
    return record;
}

namespace {

// `problem` and `backend` are what `prepare_problem` and `check_backend` give for the request's
// settings; the pair's own members never enter them. The ids are the pair's (the request's own,
// or a caller's that holds them elsewhere).
Result<void> solve_prepared(const SolveRequest& request, const Result<PreparedProblem>& problem,
                            const Result<void>& backend, KernelScratch& scratch,
                            AlignmentRecord& record, std::string_view query_id,
                            std::string_view target_id) {
    // The scoring is converted once; the traceback and the reference take it from here.
    if (!problem)
        return std::unexpected(problem.error());
    // Errors surface in a fixed order: preparation, sequence symbols, backend, then score range.
    // So an unknown symbol is reported before an unsupported backend.
    if (auto valid = validate_sequences(problem->scoring, request.query, request.target); !valid)
        return std::unexpected(std::move(valid).error());
    if (!backend)
        return std::unexpected(backend.error());
    // One check covers both strands and the reference: they see the same lengths.
    if (auto range =
            check_score_range(problem->scoring, request.query.size(), request.target.size());
        !range)
        return std::unexpected(std::move(range).error());

    const auto started = std::chrono::steady_clock::now();
    // Cells are computed from the lengths alone, before either strand is solved.
    const std::uint64_t cells = work_cells(request.query.size(), request.target.size());
    std::string reverse_query_for_check;

    // The record's previous check vector is moved into the forward solve's list so its elements
    // and name buffers are reused.
    auto chosen = solve_oriented(request, *problem, scratch,
                                 CheckList(std::move(record.verification.checks)));
    if (!chosen)
        return std::unexpected(std::move(chosen).error());
    std::optional<Strand> strand;
    if (request.both_strands) {
        // The reverse orientation runs on a copy of the request with the reverse complement as
        // its query; the identity and the cross-check read the request's own query.
        SolveRequest reverse_request = request;
        reverse_request.query = reverse_complement(request.query);
        // The reverse complement is validated on its own before it is solved.
        auto valid = validate_sequences(problem->scoring, reverse_request.query, request.target);
        // The reverse solve starts with an empty list, so if it wins, the reused check buffers go
        // away with the forward result.
        auto reversed = valid ? solve_oriented(reverse_request, *problem, scratch, CheckList())
                              : Result<Oriented>(std::unexpected(std::move(valid).error()));
        if (!reversed)
            return std::unexpected(std::move(reversed).error());
        const bool distance = chosen->objective.kind == ObjectiveKind::distance;
        // Distances prefer the smaller value and scores the larger. With equal values, e.g. 40 and
        // 40, forward is kept and `strand` stays empty rather than becoming forward.
        const bool better = distance ? reversed->objective.value < chosen->objective.value
                                     : reversed->objective.value > chosen->objective.value;
        // Forward wins ties, as mappers report it.
        if (better) {
            chosen = std::move(reversed);
            strand = Strand::reverse;
            // The reverse query is kept alive so the cross-check below can view it.
            reverse_query_for_check = std::move(reverse_request.query);
        }
    }
    CheckList& checks = chosen->checks;
    const Objective objective = chosen->objective;

    if (request.cross_check) {
        // The reference solves the winning orientation, so its objective is comparable with the
        // reported one.
        auto reference = reference_objective(
            *problem, strand ? std::string_view(reverse_query_for_check) : request.query,
            request.target);
        if (!reference)
            return std::unexpected(std::move(reference).error());
        // Both the kind and the value must match for the check to pass.
        const bool same = reference->kind == objective.kind && reference->value == objective.value;
        checks.add("reference_optimum", same, [&] {
            return "reported objective " + std::to_string(objective.value)
                   + " differs from reference " + std::to_string(reference->value);
        });
    }

    VerificationSummary& summary = record.verification;
    // Starts as verified and drops to invalid if any check failed, including the reference check
    // just added.
    summary.status = VerificationStatus::verified;
    for (const CheckResult& check : checks.checks()) {
        if (!check.passed)
            summary.status = VerificationStatus::invalid;
    }
    // A cross-check gives optimal; otherwise alignment scope gives score, and score scope gives
    // structure.
    summary.level = request.cross_check                      ? VerificationLevel::optimal
                    : request.scope == SolveScope::alignment ? VerificationLevel::score
                                                             : VerificationLevel::structure;
    // The existing string is reused when present; without a cross-check any old reference name is
    // cleared.
    if (request.cross_check) {
        if (!summary.reference_backend)
            summary.reference_backend.emplace();
        summary.reference_backend->assign(reference_backend_name);
    } else {
        summary.reference_backend.reset();
    }
    summary.reason.reset();
    summary.checks = std::move(checks).take();

    // A reused record usually holds these already.
    if (record.schema_version != schema_version)
        record.schema_version.assign(schema_version);
    if (record.record_type != "alignment")
        record.record_type.assign("alignment");
    Producer::assign_rux_align(record.producer, chosen->backend);
    assign_pair_identity(record.pair, request.pair_index, query_id, target_id, request.query,
                         request.target);
    record.problem = request.problem;
    record.alignment.objective = objective;
    record.alignment.trace = std::move(chosen->trace);
    record.alignment.strand = strand;
    // Cleared so a reused record never keeps an earlier fingerprint, whether or not integrity is
    // requested.
    record.integrity.reset();
    // Elapsed time runs from before the forward solve to here, so it includes the reverse strand,
    // the reference and identity hashing, but not validation.
    record.metrics = Metrics{.elapsed_ms = std::chrono::duration<double, std::milli>(
                                               std::chrono::steady_clock::now() - started)
                                               .count(),
                             .work_cells = cells};
    // If fingerprinting fails, the error is returned with the record already overwritten by this
    // pair's fields.
    if (request.integrity) {
        auto fingerprint = integrity_for(record);
        if (!fingerprint)
            return std::unexpected(std::move(fingerprint).error());
        record.integrity = std::move(*fingerprint);
    }
    return {};
}

}  // namespace

Result<void> solve_into(const SolveRequest& request, KernelScratch& scratch,
                        AlignmentRecord& record) {
    return solve_prepared(request, prepare_problem(request.problem), check_backend(request),
                          scratch, record, request.query_id, request.target_id);
}

// The prepared problem and backend check are stored even when they failed, and every later
// `solve_into` returns that same error.
SolveRun::SolveRun(SolveRequest settings)
    : request_(std::move(settings)),
      problem_(prepare_problem(request_.problem)),
      backend_(check_backend(request_)) {}

Result<void> SolveRun::solve_into(KernelScratch& scratch, AlignmentRecord& record) const {
    return solve_prepared(request_, problem_, backend_, scratch, record, request_.query_id,
                          request_.target_id);
}

// Only the ids come from the caller; the query, target and settings are always those of
// `request_`.
Result<void> SolveRun::solve_into(KernelScratch& scratch, AlignmentRecord& record,
                                  std::string_view query_id, std::string_view target_id) const {
    return solve_prepared(request_, problem_, backend_, scratch, record, query_id, target_id);
}

}  // namespace rux_dp
