#include "rux_dp/oracle/traceback.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/oracle/reference_rows.hpp"
#include "rux_dp/oracle/scheme.hpp"
#include "rux_dp/problems/banded_affine.hpp"
#include "rux_dp/problems/edit_distance.hpp"
#include "rux_dp/problems/edit_distance_ends.hpp"
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/local_affine.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_affine_banded.hpp"
#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/problems/nw_banded.hpp"
#include "rux_dp/problems/semiglobal.hpp"
#include "rux_dp/problems/semiglobal_affine.hpp"
#include "rux_dp/problems/smith_waterman.hpp"
#include "rux_dp/problems/two_piece_affine.hpp"

namespace rux_dp {

namespace {

constexpr std::string_view incompatible = "problem mode and scoring model are incompatible";

template <class Cells>
std::vector<PathCell> plain_cells(const Cells& path) {
    std::vector<PathCell> cells;
    cells.reserve(path.size());
    for (const auto& cell : path)
        cells.emplace_back(cell.row, cell.col);
    return cells;
}

// Cost of an edit path under unit costs, or nothing when a move is not a unit step inside the
// sequences.
std::optional<std::uint64_t> edit_path_cost(std::span<const PathCell> cells, std::string_view query,
                                            std::string_view target) {
    std::uint64_t cost = 0;
    for (std::size_t k = 1; k < cells.size(); ++k) {
        const auto [i0, j0] = cells[k - 1];
        const auto [i1, j1] = cells[k];
        if (i1 < i0 || j1 < j0)
            return std::nullopt;
        if (i1 == i0) {
            if (j1 != j0 + 1)
                return std::nullopt;
            ++cost;
            continue;
        }
        if (i1 != i0 + 1)
            return std::nullopt;
        if (j1 == j0) {
            ++cost;
            continue;
        }
        if (j1 != j0 + 1 || i0 >= query.size() || j0 >= target.size())
            return std::nullopt;
        if (query[i0] != target[j0])
            ++cost;
    }
    return cost;
}

// What the caller wants of the path besides its rescore: nothing (scope score, whose record has
// no trace), or the trace with or without the per-step operations.
enum class TraceDetail { none, cigar, operations };

TraceDetail trace_detail(const SolveRequest& request) {
    if (request.scope == SolveScope::score)
        return TraceDetail::none;
    return request.operations ? TraceDetail::operations : TraceDetail::cigar;
}

// The trace of a path without its step list.
TraceRecord cigar_trace(std::span<const PathCell> cells, Cigar cigar) {
    const bool empty = cells.empty();
    return TraceRecord{.query_span = AlignmentSpan{.start = empty ? 0 : cells.front().first,
                                                   .end = empty ? 0 : cells.back().first},
                       .target_span = AlignmentSpan{.start = empty ? 0 : cells.front().second,
                                                    .end = empty ? 0 : cells.back().second},
                       .cigar = std::move(cigar),
                       .operations = std::nullopt};
}

Result<TracedSolution> finish(std::string backend, std::string_view query, std::string_view target,
                              std::span<const PathCell> cells, ObjectiveKind kind,
                              std::int64_t value, bool realized, TraceDetail detail) {
    const auto solution = [&](TraceRecord trace) {
        return TracedSolution{.backend = std::move(backend),
                              .trace = std::move(trace),
                              .objective = Objective{.kind = kind, .value = value},
                              .realized = realized};
    };
    if (detail == TraceDetail::none)
        return solution(TraceRecord{});
    if (detail == TraceDetail::cigar) {
        // The runs straight from the path, without CIGAR text to parse back.
        return solution(cigar_trace(cells, cigar_of_cells(query, target, cells)));
    }
    const AlignmentTrace trace = AlignmentTrace::from_cells(query, target, cells, true);
    auto record = trace_record(trace, true);
    if (!record)
        return std::unexpected(std::move(record).error());
    return solution(std::move(*record));
}

// `finish` for a path already walked into its CIGAR runs (`walk_path`).
TracedSolution finish_with_runs(std::string backend, std::span<const PathCell> cells,
                                std::vector<CigarRun> runs, ObjectiveKind kind, std::int64_t value,
                                bool realized) {
    auto cigar = Cigar::make(std::move(runs));
    invariant(cigar.has_value(), "a path's CIGAR runs are positive and fit 64 bits");
    return TracedSolution{.backend = std::move(backend),
                          .trace = cigar_trace(cells, std::move(*cigar)),
                          .objective = Objective{.kind = kind, .value = value},
                          .realized = realized};
}

// The record of an edit path: its rescore and, with a CIGAR only, both from one walk of a
// well-formed path; anything else (a step list, a malformed path) takes the separate walks.
Result<TracedSolution> finish_edit(std::span<const PathCell> cells, std::uint32_t distance,
                                   std::string_view query, std::string_view target,
                                   TraceDetail detail) {
    if (detail == TraceDetail::cigar) {
        if (auto walk = walk_path(query, target, cells))
            return finish_with_runs("adaptive-banded", cells, std::move(walk->runs),
                                    ObjectiveKind::distance, distance, walk->unit_cost == distance);
    }
    const auto cost = edit_path_cost(cells, query, target);
    const bool realized = cost && *cost == distance;
    return finish("adaptive-banded", query, target, cells, ObjectiveKind::distance, distance,
                  realized, detail);
}

// The record of a global edit path given as CIGAR runs: rescored from the runs and the sequences
// alone, so the check stays independent of the tables that chose the path. The CIGAR takes the
// buffer of `spare` (an earlier record's, handed back), not a new one.
TracedSolution finish_edit_runs(const EditRunsView& traced, std::string_view query,
                                std::string_view target, std::vector<CigarRun>& spare) {
    const std::optional<std::uint64_t> cost = global_runs_unit_cost(query, target, traced.runs);
    auto cigar = Cigar::make(traced.runs, std::move(spare));
    invariant(cigar.has_value(), "a path's CIGAR runs are positive and fit 64 bits");
    return TracedSolution{
        .backend = "adaptive-banded",
        .trace = TraceRecord{.query_span = AlignmentSpan{.start = 0, .end = query.size()},
                             .target_span = AlignmentSpan{.start = 0, .end = target.size()},
                             .cigar = std::move(*cigar),
                             .operations = std::nullopt},
        .objective = Objective{.kind = ObjectiveKind::distance, .value = traced.distance},
        .realized = cost && *cost == traced.distance};
}

}  // namespace

// Whether the best path inside |i - j| <= band is a global optimum. A global path that leaves
// the band reaches a cell with |i - j| >= band + 1 and must come back to the end diagonal m - n,
// so (with |m - n| <= band) it holds at least G = 2(band + 1) - |m - n| gap symbols, in at least
// one insertion run and one deletion run; its a aligned pairs number at most (m + n - G) / 2.
// Each pair scores at most S (the largest substitution value), each run adds gap_open and each
// gap symbol gap_extend, so for gap values <= 0 such a path scores at most
//   a * S + 2 * gap_open + (m + n - 2a) * gap_extend,
// which is linear in a and so maximal at a = 0 or a = floor((m + n - G) / 2). A banded score
// at least that bound is optimal. A band that spans the whole table always certifies; positive
// gap values are never certified.
bool banded_affine_certified(const NwAffineProblem& problem, std::uint64_t band,
                             std::int32_t banded_score) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    if (band >= std::max(m, n))
        return true;
    if (problem.gap_open > 0 || problem.gap_extend > 0)
        return false;
    const std::uint64_t diff = m > n ? m - n : n - m;
    if (diff > band)
        return false;
    const long double total = static_cast<long double>(m) + static_cast<long double>(n);
    const long double min_gaps =
        2.0L * (static_cast<long double>(band) + 1.0L) - static_cast<long double>(diff);
    if (min_gaps > total)
        return true;  // no global path can leave the band
    const long double max_pairs = std::floor((total - min_gaps) / 2.0L);
    long double best_substitution = 0.0L;
    if (const SubstitutionMatrix* matrix = problem.scoring.matrix_ptr()) {
        best_substitution = static_cast<long double>(matrix->scores.front());
        for (const std::int32_t s : matrix->scores)
            best_substitution = std::max(best_substitution, static_cast<long double>(s));
    } else {
        const auto& mm = problem.scoring.match_mismatch_values();
        best_substitution = std::max(static_cast<long double>(mm.match_score),
                                     -static_cast<long double>(mm.mismatch_penalty));
    }
    const long double open = static_cast<long double>(problem.gap_open);
    const long double extend = static_cast<long double>(problem.gap_extend);
    const auto outside_bound = [&](long double pairs) {
        return pairs * best_substitution + 2.0L * open + (total - 2.0L * pairs) * extend;
    };
    const long double bound = std::max(outside_bound(0.0L), outside_bound(max_pairs));
    return static_cast<long double>(banded_score) >= bound;
}

// The next band for "auto" after `band` did not certify, or nothing when the table of the next
// one would exceed the budget (or `band` already covers the whole table). A wider band can only
// score at least as well as `banded_score`, and the bound for leaving the band only falls as the
// band widens, so with a score in hand the band goes straight to the narrowest one at which that
// score would certify, and the next pass is the last. Without one (no alignment fits inside the
// band) the band doubles, and reaches at least the length difference.
std::optional<std::uint64_t> widened_band(const NwAffineProblem& problem, std::uint64_t band,
                                          std::optional<std::int32_t> banded_score,
                                          std::uint64_t budget_bytes) {
    const std::uint64_t m = problem.query.size();
    const std::uint64_t n = problem.target.size();
    const std::uint64_t whole = std::max(m, n);
    if (band >= whole)
        return std::nullopt;
    std::uint64_t next = 0;
    if (banded_score) {
        std::uint64_t lo = band;   // does not certify
        std::uint64_t hi = whole;  // always certifies
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (banded_affine_certified(problem, mid, *banded_score) ? hi : lo) = mid;
        }
        next = hi;
    } else {
        next = band > whole / 2 ? whole : std::max<std::uint64_t>(2 * band, 1);
        next = std::max(next, m > n ? m - n : n - m);
    }
    if (banded_affine_table_bytes(m, n, next) > budget_bytes)
        return std::nullopt;
    return next;
}

namespace {

// Tables from which `find_terminal` pays: below, its passes cost more than the origins they save.
constexpr std::uint64_t kFindTerminalCells = std::uint64_t{1} << 22;
// Affine tables from which the vector selection is used: the scalar forward pass it replaces
// costs more than its two vector passes from a few thousand cells on.
constexpr std::uint64_t kAffineFindTerminalCells = std::uint64_t{1} << 12;

template <class Problem>
EngineRun<typename Problem::PathElement> engine_run(const Problem& problem,
                                                    std::uint64_t block_size) {
    if constexpr (std::is_same_v<Problem, NwProblem>) {
        // The same run over a band that provably holds every optimal path.
        if (auto run = nw_banded_run(problem, block_size))
            return std::move(*run);
        // Short pairs: the same run from one whole table, without the engine's repeated passes.
        if (auto run = nw_whole_table_run(problem, block_size))
            return std::move(*run);
    }
    if constexpr (std::is_same_v<
                      Problem,
                      SmithWatermanProblem> || std::is_same_v<Problem, SemiGlobalProblem>) {
        // Long pairs: the selection from score-only passes, instead of a forward pass that
        // carries origins through every cell; the reconstruction is the engine's own.
        const std::uint64_t n = problem.target.size();
        if (n != 0 && problem.query.size() >= (kFindTerminalCells + n - 1) / n) {
            // The same passes give the engine's splits where they settle them.
            const auto engine = RuxEngine<Problem>::make(problem, block_size);
            if (auto found = problem.find_terminal_and_splits(
                    engine.split_rows(problem.query.size(), block_size))) {
                const auto& beta = found->terminal;
                std::int32_t score = 0;
                if constexpr (std::is_same_v<Problem, SmithWatermanProblem>)
                    score = beta.score;
                else
                    score = beta.selection->score;
                return engine.run_from_terminal(beta, score, found->splits);
            }
        }
    }
    return RuxEngine<Problem>::make(problem, block_size).run_with_stats();
}

template <class Problem>
Result<TracedSolution> run_linear(const Problem& problem, std::uint64_t block_size,
                                  TraceDetail detail) {
    const auto run = engine_run(problem, block_size);
    const PathScore rescored = problem.score_path(run.path);
    return finish("rux", problem.query, problem.target, run.path, ObjectiveKind::score, run.score,
                  rescored.valid && rescored.score == run.score, detail);
}

// The local and semiglobal affine problems: the engine alone, with its path re-scored.
template <class Problem>
Result<TracedSolution> run_affine_engine(const Problem& problem, std::uint64_t block_size,
                                         TraceDetail detail) {
    const std::uint64_t n = problem.target.size();
    const bool long_pair = n != 0 && problem.query.size() >= (kAffineFindTerminalCells + n - 1) / n;
    // Scope score: the score passes of the selection alone, the reversed one rescoring it.
    if (long_pair && detail == TraceDetail::none) {
        if (const auto checked = problem.checked_score())
            return finish("rux", problem.query, problem.target, {}, ObjectiveKind::score,
                          checked->score, checked->agreed, detail);
    }
    const auto engine = RuxEngine<Problem>::make(problem, block_size);
    // The selection from vector score passes where they settle it: the scalar forward pass
    // carrying origins costs tens of times as much.
    std::optional<typename Problem::Boundary> beta;
    if (long_pair)
        beta = problem.find_terminal();
    std::int32_t score = 0;
    if (beta) {
        if constexpr (std::is_same_v<Problem, LocalAffineProblem>)
            score = beta->score;
        else
            score = beta->selection->score;
    }
    const auto run = beta ? engine.run_from_terminal(*beta, score) : engine.run_with_stats();
    const PathScore rescored = problem.score_path(run.path);
    return finish("rux", problem.query, problem.target, plain_cells(run.path), ObjectiveKind::score,
                  run.score, rescored.valid && rescored.score == run.score, detail);
}

// The two-piece affine modes: the engine over the whole table (global) or over the rectangle a
// selection pass chose (local, semiglobal), with its path re-scored.
Result<TracedSolution> run_two_piece_engine(AlignmentMode mode,
                                            const SubstitutionScoring& substitution,
                                            std::string_view query, std::string_view target,
                                            const PreparedScoring& scoring,
                                            std::uint64_t block_size, TraceDetail detail) {
    const NwTwoPieceProblem two_piece{
        .scoring = substitution,
        .query = query,
        .target = target,
        .gaps = TwoPieceGapValues{.gap_open = scoring.gap_open,
                                  .gap_extend = scoring.gap_extend,
                                  .gap_open2 = scoring.two_piece->gap_open2,
                                  .gap_extend2 = scoring.two_piece->gap_extend2}};
    std::optional<TwoPieceEnds> ends;
    if (mode == AlignmentMode::local_affine)
        ends = TwoPieceEnds::local;
    else if (mode == AlignmentMode::semiglobal_affine)
        ends = TwoPieceEnds::semiglobal;
    const std::optional<TwoPieceRun> run = run_two_piece(ends, two_piece, block_size);
    if (!run)
        return std::unexpected(std::string("no alignment is feasible under these gap values"));
    const PathScore rescored = two_piece.score_path(run->path);
    return finish("rux", query, target, plain_cells(run->path), ObjectiveKind::score, run->score,
                  rescored.valid && rescored.score == run->score, detail);
}

}  // namespace

std::uint64_t default_block_size(std::uint64_t query_length) {
    if (query_length < 2)
        return 1;
    const double root = std::ceil(std::sqrt(static_cast<double>(query_length)));
    return static_cast<std::uint64_t>(root);
}

Result<TraceRecord> trace_record(const AlignmentTrace& trace, bool include_operations) {
    auto cigar = Cigar::parse(trace.cigar);
    if (!cigar)
        return std::unexpected(std::move(cigar).error());
    // Built in one expression: assigning the list afterwards trips GCC 12's -Wmaybe-uninitialized
    // at -O1 with sanitizers.
    return TraceRecord{
        .query_span =
            AlignmentSpan{.start = trace.query_span.first, .end = trace.query_span.second},
        .target_span =
            AlignmentSpan{.start = trace.target_span.first, .end = trace.target_span.second},
        .cigar = std::move(*cigar),
        .operations = include_operations
                          ? std::optional<std::vector<AlignmentStep>>(trace.operations)
                          : std::nullopt,
    };
}

Result<TracedSolution> solve_trace(const SolveRequest& request) {
    KernelScratch scratch;
    return solve_trace(request, scratch);
}

Result<TracedSolution> solve_trace(const SolveRequest& request, KernelScratch& scratch) {
    if (!scoring_fits_mode(request.problem.mode, request.problem.scoring))
        return std::unexpected(std::string(incompatible));
    auto problem = prepare_problem(request.problem);
    if (!problem)
        return std::unexpected(std::move(problem).error());
    if (auto range =
            check_score_range(problem->scoring, request.query.size(), request.target.size());
        !range)
        return std::unexpected(std::move(range).error());
    return solve_trace(request, *problem, scratch);
}

Result<TracedSolution> solve_trace(const SolveRequest& request, const PreparedProblem& problem,
                                   KernelScratch& scratch) {
    const std::string_view query = request.query;
    const std::string_view target = request.target;
    if (request.block_size)
        invariant(*request.block_size > 0, "block size must be positive");

    if (problem.mode == AlignmentMode::edit_distance && trace_detail(request) == TraceDetail::cigar)
        return finish_edit_runs(trace_adaptive_banded_runs(query, target, scratch), query, target,
                                scratch.edit_trace.cigar);
    if (problem.mode == AlignmentMode::edit_distance) {
        const BandedTraceView banded = trace_adaptive_banded_view(query, target, scratch);
        return finish_edit(banded.cells, banded.distance, query, target, trace_detail(request));
    }
    if (is_edit_distance_mode(problem.mode)) {
        const FreeEnds ends =
            problem.mode == AlignmentMode::edit_distance_infix ? FreeEnds::infix : FreeEnds::prefix;
        const BandedTrace banded = trace_adaptive_banded_ends(ends, query, target);
        return finish_edit(banded.cells, banded.distance, query, target, trace_detail(request));
    }

    // The engine's block size: the edit kernels above take none (a square root saved per pair).
    const std::uint64_t block_size =
        request.block_size ? *request.block_size : default_block_size(query.size());
    invariant(problem.scoring.substitution.has_value(), "scoring prepared for the mode");
    const SubstitutionScoring& substitution = *problem.scoring.substitution;
    if (!problem.scoring.affine) {
        const std::int32_t gap = problem.scoring.gap;
        switch (problem.mode) {
            case AlignmentMode::global_linear:
                return run_linear(NwProblem{.scoring = substitution,
                                            .query = query,
                                            .target = target,
                                            .gap = gap,
                                            .scratch = &scratch},
                                  block_size, trace_detail(request));
            case AlignmentMode::local_linear:
                return run_linear(SmithWatermanProblem{.scoring = substitution,
                                                       .query = query,
                                                       .target = target,
                                                       .gap = gap,
                                                       .scratch = &scratch},
                                  block_size, trace_detail(request));
            case AlignmentMode::semiglobal_linear:
                return run_linear(SemiGlobalProblem{.scoring = substitution,
                                                    .query = query,
                                                    .target = target,
                                                    .gap = gap,
                                                    .scratch = &scratch},
                                  block_size, trace_detail(request));
            case AlignmentMode::edit_distance:
            case AlignmentMode::edit_distance_infix:
            case AlignmentMode::edit_distance_prefix:
            case AlignmentMode::global_affine:
            case AlignmentMode::local_affine:
            case AlignmentMode::semiglobal_affine:
                break;  // linear scoring does not fit them (refused above)
        }
        return std::unexpected(std::string(incompatible));
    }

    const PreparedScoring& affine = problem.scoring;
    if (affine.two_piece) {
        if (request.backend == "banded-affine")
            return std::unexpected(
                std::string("banded-affine does not support two-piece gaps; use --backend auto "
                            "or rux"));
        return run_two_piece_engine(problem.mode, substitution, query, target, affine, block_size,
                                    trace_detail(request));
    }
    if (problem.mode == AlignmentMode::local_affine)
        return run_affine_engine(LocalAffineProblem{.scoring = substitution,
                                                    .query = query,
                                                    .target = target,
                                                    .gap_open = affine.gap_open,
                                                    .gap_extend = affine.gap_extend},
                                 block_size, trace_detail(request));
    if (problem.mode == AlignmentMode::semiglobal_affine)
        return run_affine_engine(SemiGlobalAffineProblem{.scoring = substitution,
                                                         .query = query,
                                                         .target = target,
                                                         .gap_open = affine.gap_open,
                                                         .gap_extend = affine.gap_extend},
                                 block_size, trace_detail(request));
    const NwAffineProblem affine_problem{.scoring = substitution,
                                         .query = query,
                                         .target = target,
                                         .gap_open = affine.gap_open,
                                         .gap_extend = affine.gap_extend,
                                         .scratch = &scratch};

    const auto from_engine = [&](std::string backend, std::uint64_t engine_block_size) {
        // The same run over a band that provably holds every optimal path, when one does.
        auto banded = nw_affine_banded_run(affine_problem, engine_block_size);
        const auto run = banded
                             ? std::move(*banded)
                             : RuxEngine<NwAffineProblem>::make(affine_problem, engine_block_size)
                                   .run_with_stats();
        const PathScore rescored = affine_problem.score_path(run.path);
        return finish(std::move(backend), query, target, plain_cells(run.path),
                      ObjectiveKind::score, run.score,
                      rescored.valid && rescored.score == run.score, trace_detail(request));
    };
    const auto from_band = [&](const BandedAffineTrace& banded) {
        const PathScore rescored = affine_problem.score_path(banded.path);
        return finish("banded-affine", query, target, plain_cells(banded.path),
                      ObjectiveKind::score, banded.score,
                      rescored.valid && rescored.score == banded.score, trace_detail(request));
    };

    if (request.backend == "rux")
        return from_engine("rux", block_size);
    if (request.backend == "auto") {
        // The banded result stands only when it is proved optimal. Otherwise the band widens
        // while its table fits the budget, and only then does the whole table run.
        std::uint64_t band = request.band;
        for (;;) {
            const auto banded = trace_banded_affine(affine_problem, band);
            if (banded && banded_affine_certified(affine_problem, band, banded->score))
                return from_band(*banded);
            const std::optional<std::uint64_t> wider = widened_band(
                affine_problem, band, banded ? std::optional(banded->score) : std::nullopt);
            if (!wider)
                break;
            band = *wider;
        }
        return from_engine("rux-linear", 1);
    }
    if (request.backend == "banded-affine") {
        const auto banded = trace_banded_affine(affine_problem, request.band);
        if (!banded)
            return std::unexpected("banded-affine did not find an optimum inside band "
                                   + std::to_string(request.band)
                                   + "; use --backend auto or increase --band");
        return from_band(*banded);
    }
    return std::unexpected("unsupported affine backend '" + request.backend + "'");
}

Result<Objective> reference_objective(const ProblemSpec& problem, std::string_view query,
                                      std::string_view target) {
    if (!scoring_fits_mode(problem.mode, problem.scoring))
        return std::unexpected(std::string(incompatible));
    auto prepared = prepare_problem(problem);
    if (!prepared)
        return std::unexpected(std::move(prepared).error());
    if (auto range = check_score_range(prepared->scoring, query.size(), target.size()); !range)
        return std::unexpected(std::move(range).error());
    return reference_objective(*prepared, query, target);
}

Result<Objective> reference_objective(const PreparedProblem& problem, std::string_view query,
                                      std::string_view target) {
    if (problem.mode == AlignmentMode::edit_distance)
        return Objective{.kind = ObjectiveKind::distance,
                         .value = reference_rows::edit_distance(query, target)};
    if (problem.mode == AlignmentMode::edit_distance_infix)
        return Objective{.kind = ObjectiveKind::distance,
                         .value = reference_rows::edit_distance_infix(query, target)};
    if (problem.mode == AlignmentMode::edit_distance_prefix)
        return Objective{.kind = ObjectiveKind::distance,
                         .value = reference_rows::edit_distance_prefix(query, target)};
    invariant(problem.scoring.substitution.has_value(), "scoring prepared for the mode");
    const SubstitutionScoring& substitution = *problem.scoring.substitution;
    if (!problem.scoring.affine) {
        const std::int32_t gap = problem.scoring.gap;
        std::int32_t value = 0;
        switch (problem.mode) {
            case AlignmentMode::global_linear:
                value = reference_rows::global_linear(query, target, substitution, gap);
                break;
            case AlignmentMode::local_linear:
                value = reference_rows::local_linear(query, target, substitution, gap);
                break;
            case AlignmentMode::semiglobal_linear:
                value = reference_rows::semiglobal_linear(query, target, substitution, gap);
                break;
            case AlignmentMode::edit_distance:
            case AlignmentMode::edit_distance_infix:
            case AlignmentMode::edit_distance_prefix:
            case AlignmentMode::global_affine:
            case AlignmentMode::local_affine:
            case AlignmentMode::semiglobal_affine:
                return std::unexpected(std::string(incompatible));  // refused when prepared
        }
        return Objective{.kind = ObjectiveKind::score, .value = value};
    }
    if (const auto& two_piece = problem.scoring.two_piece) {
        const reference_rows::TwoPieceGaps gaps{.open = problem.scoring.gap_open,
                                                .extend = problem.scoring.gap_extend,
                                                .open2 = two_piece->gap_open2,
                                                .extend2 = two_piece->gap_extend2};
        const auto two_piece_reference = problem.mode == AlignmentMode::local_affine
                                             ? reference_rows::local_two_piece_affine
                                         : problem.mode == AlignmentMode::semiglobal_affine
                                             ? reference_rows::semiglobal_two_piece_affine
                                             : reference_rows::global_two_piece_affine;
        return Objective{.kind = ObjectiveKind::score,
                         .value = two_piece_reference(query, target, substitution, gaps)};
    }
    const auto reference =
        problem.mode == AlignmentMode::local_affine        ? reference_rows::local_affine
        : problem.mode == AlignmentMode::semiglobal_affine ? reference_rows::semiglobal_affine
                                                           : reference_rows::global_affine;
    return Objective{.kind = ObjectiveKind::score,
                     .value = reference(query, target, substitution, problem.scoring.gap_open,
                                        problem.scoring.gap_extend)};
}

}  // namespace rux_dp
