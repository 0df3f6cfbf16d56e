/*
 * Checks a submitted alignment record against its source sequences and builds a verification
 * report. `verify` appends named pass/fail results to one vector through `add_check`: identity
 * checks (schema, record type, scoring semantics, objective kind, lengths, digests, optional
 * integrity fingerprint), then structural checks on the trace (span bounds, CIGAR consumption,
 * per-mode span coverage). When those structural checks pass and the level goes beyond structure,
 * it expands the CIGAR to compare recorded operations and rescores the trace independently with
 * `rescore`. At the optimal level, with every check passed, it computes a reference optimum over
 * the target or a flanked window and compares it to the record's objective.
 */
#include "rux_dp/oracle/verify.hpp"

#include <chrono>
#include <limits>
#include <variant>

#include "rux_dp/alignment/reverse_complement.hpp"
#include "rux_dp/base/version.hpp"
#include "rux_dp/oracle/integrity.hpp"
#include "rux_dp/oracle/scheme.hpp"
#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/oracle/traceback.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <variant>

namespace rux_dp {

namespace {

// Any op other than deletion advances the query, so match, mismatch and insertion runs count
// toward the query span.
bool consumes_query(CigarOp op) {
    return op != CigarOp::deletion;
}
// Any op other than insertion advances the target, so match, mismatch and deletion runs count
// toward the target span.
bool consumes_target(CigarOp op) {
    return op != CigarOp::insertion;
}

// Sum of the run lengths that satisfy `consumes`, saturating (a sum that cannot fit a span can
// never equal one).
template <class Pred>
std::uint64_t consumption(const Cigar& cigar, Pred consumes) {
    // The total can only grow, so once it saturates at the maximum it stays there and the
    // consumption check against a real span fails.
    std::uint64_t total = 0;
    for (const CigarRun& run : cigar.runs()) {
        if (!consumes(run.op))
            continue;
        // The comparison is done before adding so the sum cannot wrap; for example runs of max-1
        // and 5 give max rather than 3.
        total = run.length > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + run.length;
    }
    return total;
}

// The steps a CIGAR stands for, starting at the trace's span starts; a stop text when it leaves
// the sequences.
Result<std::vector<AlignmentStep>> expand_cigar(const TraceRecord& trace, std::string_view query,
                                                std::string_view target) {
    // Each run expands into one step per unit of length; every coordinate is checked against the
    // sequence before it is indexed, so a CIGAR running past either sequence yields an error text
    // instead of a read past the end. Example: spans starting at query 2 and target 3 with runs 2M
    // then 1I give match steps at (2,3) and (3,4), then an insertion at query 4.
    std::vector<AlignmentStep> steps;
    std::uint64_t i = trace.query_span.start;
    std::uint64_t j = trace.target_span.start;
    for (const CigarRun& run : trace.cigar.runs()) {
        for (std::uint64_t k = 0; k < run.length; ++k) {
            AlignmentStep step;
            if (run.op == CigarOp::match || run.op == CigarOp::mismatch) {
                if (i >= query.size())
                    return std::unexpected("operation query coordinate is out of bounds");
                if (j >= target.size())
                    return std::unexpected("operation target coordinate is out of bounds");
                step.op =
                    run.op == CigarOp::match ? AlignmentOpKind::match : AlignmentOpKind::mismatch;
                step.query_pos = i;
                step.target_pos = j;
                step.query_base = step_base(query[i]);
                step.target_base = step_base(target[j]);
                ++i;
                ++j;
            } else if (run.op == CigarOp::insertion) {
                if (i >= query.size())
                    return std::unexpected("operation query coordinate is out of bounds");
                step.op = AlignmentOpKind::insertion;
                step.query_pos = i;
                step.query_base = step_base(query[i]);
                ++i;
            } else {
                if (j >= target.size())
                    return std::unexpected("operation target coordinate is out of bounds");
                step.op = AlignmentOpKind::deletion;
                step.target_pos = j;
                step.target_base = step_base(target[j]);
                ++j;
            }
            steps.push_back(step);
        }
    }
    return steps;
}

// A substitution score in 64 bits: a mismatch penalty of INT32_MIN negates to 2^31, which the
// kernels' 32-bit score would wrap.
std::int64_t pair_score(const SubstitutionScoring& scoring, std::uint8_t a, std::uint8_t b) {
    // When an ambiguous score is configured it applies as soon as either symbol is N or n, and the
    // matrix branch is not consulted; pairs without N then use the match and mismatch values.
    if (const auto ambiguous = scoring.ambiguous_score()) {
        const auto is_n = [](std::uint8_t s) { return s == 'N' || s == 'n'; };
        if (is_n(a) || is_n(b))
            return *ambiguous;
    } else if (scoring.is_matrix()) {
        return scoring.score(a, b);
    }
    const auto& mm = scoring.match_mismatch_values();
    // The penalty is negated in 64 bits, so with match 2 and penalty 4 equal bases add 2 and
    // unequal bases add -4.
    return a == b ? std::int64_t{mm.match_score} : -static_cast<std::int64_t>(mm.mismatch_penalty);
}

// The objective the trace realises under the record's mode and its converted scoring (or the
// conversion's message).
Result<Objective> rescore(AlignmentMode mode, const Result<PreparedScoring>& scoring,
                          const TraceRecord& trace, std::string_view query,
                          std::string_view target) {
    // A scoring that failed to convert makes the rescore fail with the conversion's own message.
    if (!scoring)
        return std::unexpected(scoring.error());
    const bool edit = is_edit_distance_mode(mode);
    const std::optional<SubstitutionScoring>& substitution = scoring->substitution;
    const std::int64_t gap = scoring->gap;
    const std::int64_t gap_open = scoring->gap_open;
    const std::int64_t gap_extend = scoring->gap_extend;
    const bool affine = scoring->affine;
    // Gap runs are scored in 64-bit arithmetic; the run lengths of a trace that passed the span
    // checks are bounded by the sequence lengths, so the products cannot overflow.
    const auto gap_cost = [&](std::uint64_t length) -> std::int64_t {
        const auto l = static_cast<std::int64_t>(length);
        if (!substitution)
            return l;
        if (scoring->two_piece)
            return std::max(gap_open + l * gap_extend,
                            scoring->two_piece->gap_open2 + l * scoring->two_piece->gap_extend2);
        if (affine)
            return gap_open + l * gap_extend;
        // A linear gap scores its length times the single gap value.
        return l * gap;
    };

    // The walk starts at the declared span starts and advances i and j exactly as the CIGAR
    // consumes them.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t i = trace.query_span.start;
    std::uint64_t j = trace.target_span.start;
    std::int64_t total = 0;
    for (const CigarRun& run : trace.cigar.runs()) {
        // Gap runs advance a coordinate without indexing the sequences, so they are not
        // bounds-checked per position; the overflow guard keeps the coordinate from wrapping, and
        // the endpoint check after the loop rejects a run that overshoots the span.
        if (run.op == CigarOp::insertion) {
            if (run.length > max - i)
                return std::unexpected("query coordinate overflow");
            i += run.length;
            total += gap_cost(run.length);
        } else if (run.op == CigarOp::deletion) {
            if (run.length > max - j)
                return std::unexpected("target coordinate overflow");
            j += run.length;
            total += gap_cost(run.length);
        } else {
            // A match run requires equal bases at every position and a mismatch run requires
            // unequal ones; the first disagreement stops the rescore with its coordinates.
            const bool want_equal = run.op == CigarOp::match;
            for (std::uint64_t k = 0; k < run.length; ++k) {
                if (i >= query.size())
                    return std::unexpected("CIGAR consumes query out of bounds");
                if (j >= target.size())
                    return std::unexpected("CIGAR consumes target out of bounds");
                const char a = query[i];
                const char b = target[j];
                if ((a == b) != want_equal) {
                    std::string message = "CIGAR ";
                    message += cigar_char(run.op);
                    message += " disagrees with bases at query " + std::to_string(i);
                    message += ", target " + std::to_string(j);
                    return std::unexpected(std::move(message));
                }
                if (!substitution) {
                    // In edit-distance modes a mismatch costs one and a match nothing.
                    total += want_equal ? 0 : 1;
                } else {
                    const auto qa = static_cast<std::uint8_t>(a);
                    const auto tb = static_cast<std::uint8_t>(b);
                    // A source symbol outside the matrix was already reported by
                    // problem_semantics; stop here instead of scoring an undefined pair.
                    if (!substitution->contains(qa))
                        return std::unexpected(
                            MatrixSymbolError{substitution->matrix_ptr()->name, qa}.text());
                    if (!substitution->contains(tb))
                        return std::unexpected(
                            MatrixSymbolError{substitution->matrix_ptr()->name, tb}.text());
                    total += pair_score(*substitution, qa, tb);
                }
                ++i;
                ++j;
            }
        }
    }
    // The CIGAR must land exactly on both span ends; this catches gap runs that fall short of or
    // overshoot the declared spans.
    if (i != trace.query_span.end || j != trace.target_span.end)
        return std::unexpected("CIGAR endpoints do not match declared spans");
    // The kind comes from the mode, so `verify` can compare both kind and value against the
    // record.
    return Objective{.kind = edit ? ObjectiveKind::distance : ObjectiveKind::score, .value = total};
}

// `validate_sequences`, answered from the symbol sets recorded with stored sequences when every
// symbol is known to the model; otherwise by the full scan, which also names the first missing one.
Result<void> validate_sources(const PreparedScoring& scoring, const SourceSequence& query,
                              const SourceSequence& target) {
    // The fast path applies only when there is substitution scoring and both sequences carry
    // recorded symbol sets; it checks the union of present symbols against the model over all 256
    // byte values and stops at the first unknown one.
    if (scoring.substitution && query.known_symbols() && target.known_symbols()) {
        const SymbolSet present = *query.known_symbols() | *target.known_symbols();
        bool all_known = true;
        for (std::size_t k = 0; k < 256 && all_known; ++k) {
            const auto symbol = static_cast<std::uint8_t>(k);
            all_known = !present.contains(symbol) || scoring.substitution->contains(symbol);
        }
        if (all_known)
            return {};
    }
    // Any other case, including an unknown symbol on the fast path, falls back to the full scan,
    // which also names the offending symbol.
    return validate_sequences(scoring, query.bytes(), target.bytes());
}

}  // namespace

// The target span is widened by `flank` on each side and clamped to [0, target_length]. Example:
// span [10, 20), flank 5, length 22 gives start 5, and since 20 > 22 - 5 the end clamps to 22,
// giving [5, 22). The end test compares against target_length - flank instead of adding, so a huge
// flank cannot overflow.
AlignmentSpan flank_window(const AlignmentSpan& target_span, std::uint64_t flank,
                           std::uint64_t target_length) {
    const std::uint64_t start =
        std::min(target_span.start > flank ? target_span.start - flank : 0, target_length);
    const std::uint64_t end = flank > target_length || target_span.end > target_length - flank
                                  ? target_length
                                  : target_span.end + flank;
    // Taking the larger of end and start keeps the window from having a negative length when the
    // span starts past the target length.
    return AlignmentSpan{.start = start, .end = std::max(end, start)};
}

// Only local and semi-global modes accept a target flank; the global and edit-distance modes are
// rejected.
bool accepts_target_flank(AlignmentMode mode) {
    return mode == AlignmentMode::local_linear || mode == AlignmentMode::semiglobal_linear
           || mode == AlignmentMode::local_affine || mode == AlignmentMode::semiglobal_affine;
}

// The detail is stored only for failed checks, so passing checks carry no detail even though the
// caller builds the string.
void add_check(std::vector<CheckResult>& checks, std::string_view name, bool passed,
               std::string detail) {
    CheckResult check{.name = std::string(name), .passed = passed, .detail = std::nullopt};
    if (!passed)
        check.detail = std::move(detail);
    checks.push_back(std::move(check));
}

VerificationReport verify(VerificationRequest request) {
    const auto started = std::chrono::steady_clock::now();
    const AlignmentRecord& r = request.record;
    const std::string_view q = request.query;
    const std::string_view t = request.target;
    // The cell count covers the full pair and is reported in the metrics even when the reference
    // runs over a narrower window.
    const std::uint64_t cells = work_cells(q.size(), t.size());
    const AlignmentMode mode = r.problem.mode;
    std::vector<CheckResult> checks;

    add_check(checks, "schema_version", r.schema_version == schema_version,
              "expected " + std::string(schema_version) + ", found " + r.schema_version);
    add_check(checks, "record_type", r.record_type == "alignment",
              "expected alignment, found " + r.record_type);
    // The record's scoring, converted once for the checks, the rescore and the reference.
    const Result<PreparedScoring> scoring = prepare_scoring(r.problem.scoring);
    {
        // The first failure wins: the mode-fit check, then the scoring conversion error, then
        // symbol validation against the converted scoring, all under the single
        // "problem_semantics" check.
        Result<void> semantics = check_scoring_fits(r.problem);
        if (semantics && !scoring)
            semantics = std::unexpected(scoring.error());
        if (semantics)
            semantics = validate_sources(*scoring, request.query, request.target);
        add_check(checks, "problem_semantics", semantics.has_value(),
                  semantics ? std::string() : semantics.error());
    }
    const ObjectiveKind required =
        is_edit_distance_mode(mode) ? ObjectiveKind::distance : ObjectiveKind::score;
    add_check(checks, "objective_kind", r.alignment.objective.kind == required,
              "mode " + std::string(mode_name(mode)) + " requires objective kind "
                  + std::string(objective_kind_message_name(required)));
    add_check(checks, "query_length", r.pair.query.length == q.size(),
              "record has " + std::to_string(r.pair.query.length) + ", source has "
                  + std::to_string(q.size()));
    add_check(checks, "target_length", r.pair.target.length == t.size(),
              "record has " + std::to_string(r.pair.target.length) + ", source has "
                  + std::to_string(t.size()));
    // Digests are taken over the sequences as given, never the reverse complement.
    const std::array<std::string, 2> digests = source_sha256_pair(request.query, request.target);
    add_check(checks, "query_sha256", r.pair.query.sha256 == digests[0],
              "query digest does not match source");
    add_check(checks, "target_sha256", r.pair.target.sha256 == digests[1],
              "target digest does not match source");
    // The fingerprint is checked only when the record carries one; if computing the verdict fails,
    // the check fails with that error text.
    if (r.integrity) {
        const Result<bool> verdict = verify_integrity(r);
        if (verdict) {
            add_check(checks, "integrity_fingerprint", *verdict,
                      "deterministic record fields do not match the integrity fingerprint");
        } else {
            add_check(checks, "integrity_fingerprint", false, verdict.error());
        }
    }

    // A reverse-strand trace is over the reverse complement of the query; the identity checks
    // above stay on the query as given.
    const std::string reversed =
        r.alignment.reverse() ? reverse_complement(request.query) : std::string();
    const std::string_view oq = r.alignment.reverse() ? std::string_view(reversed) : q;

    // Reports whether any check appended at or after index `from` failed, letting later stages
    // gate on a chosen subset of checks.
    const auto any_failed = [&](std::size_t from) {
        for (std::size_t k = from; k < checks.size(); ++k) {
            if (!checks[k].passed)
                return true;
        }
        return false;
    };

    // A record without a trace fails here, which also makes every later optimality step skip it.
    if (!r.alignment.trace) {
        add_check(checks, "trace_present", false, "verification requires a traceback");
    } else {
        const TraceRecord& trace = *r.alignment.trace;
        const std::uint64_t qs = trace.query_span.start, qe = trace.query_span.end;
        const std::uint64_t ts = trace.target_span.start, te = trace.target_span.end;
        // Marks where the trace's structural checks begin, so the deeper stages depend only on
        // these and still run when an earlier identity check such as a digest failed.
        const std::size_t structure_from = checks.size();
        add_check(checks, "query_span_bounds", qs <= qe && qe <= oq.size(),
                  "query span is outside source sequence");
        add_check(checks, "target_span_bounds", ts <= te && te <= t.size(),
                  "target span is outside source sequence");
        const std::uint64_t q_used = consumption(trace.cigar, consumes_query);
        // An inverted span counts as zero so the subtraction cannot wrap; the bounds check above
        // already reports such a span.
        const std::uint64_t q_span = qe < qs ? 0 : qe - qs;
        add_check(
            checks, "query_cigar_consumption", q_used == q_span,
            "CIGAR consumes " + std::to_string(q_used) + ", span covers " + std::to_string(q_span));
        const std::uint64_t t_used = consumption(trace.cigar, consumes_target);
        const std::uint64_t t_span = te < ts ? 0 : te - ts;
        add_check(
            checks, "target_cigar_consumption", t_used == t_span,
            "CIGAR consumes " + std::to_string(t_used) + ", span covers " + std::to_string(t_span));
        // Global and plain edit-distance modes must cover both sequences; semi-global, infix and
        // prefix modes must cover the whole query; prefix must also start at target 0; local modes
        // have no span rule.
        switch (mode) {
            case AlignmentMode::edit_distance:
            case AlignmentMode::global_linear:
            case AlignmentMode::global_affine:
                add_check(checks, "global_query_span", qs == 0 && qe == oq.size(),
                          "global mode must consume the full query");
                add_check(checks, "global_target_span", ts == 0 && te == t.size(),
                          "global mode must consume the full target");
                break;
            case AlignmentMode::semiglobal_linear:
            case AlignmentMode::semiglobal_affine:
                add_check(checks, "semiglobal_query_span", qs == 0 && qe == oq.size(),
                          "semi-global mode must consume the full query");
                break;
            case AlignmentMode::local_linear:
            case AlignmentMode::local_affine:
                break;
            case AlignmentMode::edit_distance_infix:
                add_check(checks, "infix_query_span", qs == 0 && qe == oq.size(),
                          "infix mode must consume the full query");
                break;
            case AlignmentMode::edit_distance_prefix:
                add_check(checks, "prefix_query_span", qs == 0 && qe == oq.size(),
                          "prefix mode must consume the full query");
                add_check(checks, "prefix_target_start", ts == 0,
                          "prefix mode must start at the first target symbol");
                break;
        }

        // Expansion and rescoring run only on a structurally sound trace and not at the structure
        // level.
        if (!any_failed(structure_from) && request.level != VerificationLevel::structure) {
            // Recorded operations are optional; when present, they must equal the steps rebuilt
            // from the CIGAR, coordinates and bases.
            if (trace.operations) {
                auto expanded = expand_cigar(trace, oq, t);
                if (expanded) {
                    add_check(checks, "operations_match_cigar", *expanded == *trace.operations,
                              "expanded operations disagree with CIGAR, coordinates, or sequence "
                              "bases");
                } else {
                    add_check(checks, "operations_match_cigar", false, expanded.error());
                }
            }
            // The rescore runs over `oq`, so a reverse-strand trace is scored against the reverse
            // complement.
            const Result<Objective> realized = rescore(mode, scoring, trace, oq, t);
            if (realized) {
                add_check(checks, "realized_objective",
                          realized->value == r.alignment.objective.value
                              && realized->kind == r.alignment.objective.kind,
                          "trace realizes " + std::to_string(realized->value) + ", record claims "
                              + std::to_string(r.alignment.objective.value));
            } else {
                add_check(checks, "realized_objective", false, realized.error());
            }
        }
    }

    // The status starts as verified and is lowered below; at the structure or realised level a
    // record with no failed checks stays verified.
    VerificationSummary summary{.level = request.level,
                                .status = VerificationStatus::verified,
                                .checks = {},
                                .reference_backend = std::nullopt,
                                .reason = std::nullopt};
    std::optional<AlignmentSpan> window;
    std::string_view reference_target = t;
    std::uint64_t reference_cells = cells;
    // A record that reached this point passed every check, so it has a trace within the target.
    if (!any_failed(0) && request.level == VerificationLevel::optimal && request.target_flank
        && accepts_target_flank(mode)) {
        window = flank_window(r.alignment.trace->target_span, *request.target_flank, t.size());
        reference_target = t.substr(window->start, window->end - window->start);
        reference_cells = work_cells(oq.size(), reference_target.size());
    }
    // Any failed check makes the record invalid before optimality is considered.
    if (any_failed(0)) {
        summary.status = VerificationStatus::invalid;
    } else if (request.level == VerificationLevel::optimal) {
        // A flank with a mode that does not accept one is reported as an error rather than an
        // invalid record.
        if (request.target_flank && !accepts_target_flank(mode)) {
            summary.status = VerificationStatus::error;
            summary.reason = std::string(target_flank_mode_message);
        } else if (request.max_cells != 0 && reference_cells > request.max_cells) {
            summary.status = VerificationStatus::inconclusive;
            summary.reason = "exact optimality requires " + std::to_string(reference_cells)
                             + " cells, exceeding --max-cells " + std::to_string(request.max_cells);
        } else {
            summary.reference_backend = std::string(reference_backend_name);
            // Every check passed, so the scoring converted and fits the mode.
            const PreparedProblem problem{.mode = mode, .scoring = *scoring};
            // The score range is checked for the reference's actual target length; a range or
            // reference failure becomes an error status, not invalid.
            auto range = check_score_range(problem.scoring, oq.size(), reference_target.size());
            const Result<Objective> reference =
                range ? reference_objective(problem, oq, reference_target)
                      : Result<Objective>(std::unexpected(std::move(range).error()));
            if (!reference) {
                summary.status = VerificationStatus::error;
                summary.reason = reference.error();
            } else {
                // The record is optimal only when both kind and value equal the reference's; a
                // mismatch adds a failing check and marks the record invalid.
                const bool optimal = reference->kind == r.alignment.objective.kind
                                     && reference->value == r.alignment.objective.value;
                add_check(checks, "reference_optimum", optimal,
                          "record objective " + std::to_string(r.alignment.objective.value)
                              + ", exact reference " + std::to_string(reference->value));
                summary.status =
                    optimal ? VerificationStatus::verified : VerificationStatus::invalid;
            }
        }
    }
    // The checks are moved into the summary only after the optional "reference_optimum" check has
    // been appended.
    summary.checks = std::move(checks);

    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // The request was taken by value, so its record fields can be moved into the report;
    // `reference_window` is set only when a flanked window was used.
    return VerificationReport{
        .schema_version = std::string(schema_version),
        .record_type = "verification",
        .pair = std::move(request.record.pair),
        .problem = std::move(request.record.problem),
        .submitted = std::move(request.record.alignment),
        .verification = std::move(summary),
        .reference_window = window,
        .metrics = Metrics{.elapsed_ms = elapsed_ms, .work_cells = cells},
    };
}

}  // namespace rux_dp
