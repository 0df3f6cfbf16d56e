// rux_dp and the rux-align program against edlib, WFA2-lib and parasail: one table of time,
// throughput and peak memory per case, with every peer's optimum checked against ours. Built only
// when the three libraries are installed. Run: build-bench/bench/peers [--quick] (--help for more).
//
// Each (case, implementation) cell runs in a forked child, so its peak resident memory (ru_maxrss
// from wait4) is its own; the parent allocates nothing large, so every child starts from the same
// small baseline, printed above the table.
#include "rux_dp/oracle/records.hpp"
#include "rux_dp/oracle/solve.hpp"
#include "rux_dp/problems/edit_distance.hpp"
#include "rux_dp/problems/edit_distance_ends.hpp"
#include "rux_dp/problems/local_affine.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/problems/semiglobal.hpp"
#include "rux_dp/problems/semiglobal_affine.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"
#include "rux_dp/problems/smith_waterman.hpp"
#include "rux_dp/scoring/substitution.hpp"

#include <edlib.h>
#include <fcntl.h>
#include <parasail.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bindings/cpp/WFAligner.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit_pairs.hpp"

namespace {

// The scorings, in our convention (scores added, `mismatch_penalty` subtracted).
constexpr std::int32_t match_score = 2;
// Kept positive and subtracted, so a mismatch scores -4; the parasail and WFA2 values below are
// derived from this and match_score, so changing either changes every peer's parameters.
constexpr std::int32_t mismatch_penalty = 4;
constexpr std::int32_t linear_gap = -4;     // per gap symbol
constexpr std::int32_t affine_open = -4;    // once per gap run
constexpr std::int32_t affine_extend = -2;  // per gap symbol: a run of k scores -4 - 2k

// parasail charges `open` for a run's first gap symbol and `extend` for each further one, both
// as positive penalties: a run of k costs open + (k - 1) * extend.
constexpr int parasail_linear_open = -linear_gap;
// Linear gaps are parasail's case open == extend: a run of k costs 4 + 4(k - 1) = 4k, which is k
// times our linear_gap.
constexpr int parasail_linear_extend = -linear_gap;
// Our run of k scores affine_open + k * affine_extend = -4 - 2k, so parasail's first symbol must
// carry the open and one extension: open 6, extend 2, and a run of k costs 6 + 2(k - 1) = 4 + 2k.
constexpr int parasail_affine_open = -(affine_open + affine_extend);
constexpr int parasail_affine_extend = -affine_extend;

// WFA2-lib minimises penalties with match 0. For a global alignment of lengths m and n,
// 2 * (matches + mismatches) + gap symbols = m + n, so with match a, mismatch -b, gap open -o and
// extend -e: score = a(m + n)/2 - [(a + b) * mismatches + (e + a/2) * gap symbols + o * runs].
// With a = 2 the penalties are integers and score = m + n - penalty exactly (the same optimum,
// the same alignments). This holds only end to end, so WFA2 runs the global modes only.
constexpr int wfa_mismatch = match_score + mismatch_penalty;         // 6
// e + a/2 = 4 + 1. Worked check on query AC, target A: ours is match +2 and gap -4 = -2; WFA2
// charges one indel, 5, and m + n - penalty = 3 - 5 = -2.
constexpr int wfa_linear_indel = -linear_gap + match_score / 2;      // 5
constexpr int wfa_affine_open = -affine_open;                        // 4
// The a/2 share goes on every gap symbol, not on the run, so only the extend grows. A query AAA
// against an empty target scores -4 - 6 = -10 in ours; WFA2 charges 4 + 3 * 3 = 13, and 3 - 13 =
// -10.
constexpr int wfa_affine_extend = -affine_extend + match_score / 2;  // 3

// The problems benchmarked; each one chooses our kernel, the rux-align mode argument, the peers
// that take part and the scoring flags.
enum class Mode {
    edit,
    global_linear,
    local_linear,
    semiglobal_linear,
    global_affine,
    edit_infix,
    edit_prefix,
    local_affine,
    semiglobal_affine
};
// score asks only for the optimum; alignment also asks for the path or CIGAR, which for the edit
// modes is titled "path".
enum class Scope { score, alignment };

// Every Mode appears once here, and cases_for walks this order for each length and percent, so it
// is the order of the table.
constexpr Mode all_modes[] = {Mode::edit,
                              Mode::global_linear,
                              Mode::local_linear,
                              Mode::semiglobal_linear,
                              Mode::global_affine,
                              Mode::edit_infix,
                              Mode::edit_prefix,
                              Mode::local_affine,
                              Mode::semiglobal_affine};

// The unit-cost modes: edlib's NW, HW and SHW.
bool is_edit(Mode mode) {
    return mode == Mode::edit || mode == Mode::edit_infix || mode == Mode::edit_prefix;
}

// The modes that take a gap open and extend; picks the affine constants for rux-align's flags and
// parasail's open and extend.
bool affine_mode(Mode mode) {
    return mode == Mode::global_affine || mode == Mode::local_affine
           || mode == Mode::semiglobal_affine;
}

// These strings appear in case titles and group keys and are also passed as the mode argument of
// rux-align solve, so renaming one changes the program's command line.
std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::edit:
            return "edit-distance";
        case Mode::global_linear:
            return "global-linear";
        case Mode::local_linear:
            return "local-linear";
        case Mode::semiglobal_linear:
            return "semiglobal-linear";
        case Mode::global_affine:
            return "global-affine";
        case Mode::edit_infix:
            return "edit-distance-infix";
        case Mode::edit_prefix:
            return "edit-distance-prefix";
        case Mode::local_affine:
            return "local-affine";
        case Mode::semiglobal_affine:
            return "semiglobal-affine";
    }
    // Reached only for a value outside the enumerators; every enumerator returns above.
    return "";
}

// One to one onto the oracle's modes; problem_spec puts the result into the ProblemSpec given to
// solve.
rux_dp::AlignmentMode oracle_mode(Mode mode) {
    switch (mode) {
        case Mode::edit:
            return rux_dp::AlignmentMode::edit_distance;
        case Mode::global_linear:
            return rux_dp::AlignmentMode::global_linear;
        case Mode::local_linear:
            return rux_dp::AlignmentMode::local_linear;
        case Mode::semiglobal_linear:
            return rux_dp::AlignmentMode::semiglobal_linear;
        case Mode::global_affine:
            return rux_dp::AlignmentMode::global_affine;
        case Mode::edit_infix:
            return rux_dp::AlignmentMode::edit_distance_infix;
        case Mode::edit_prefix:
            return rux_dp::AlignmentMode::edit_distance_prefix;
        case Mode::local_affine:
            return rux_dp::AlignmentMode::local_affine;
        case Mode::semiglobal_affine:
            return rux_dp::AlignmentMode::semiglobal_affine;
    }
    // Only for a value outside the enumerators.
    return rux_dp::AlignmentMode::edit_distance;
}

// A comma goes before each digit after the first whose count of remaining digits is a multiple of
// three: for 1234567 (7 digits) commas go before the digits at k = 1 and k = 4, giving 1,234,567.
std::string with_commas(std::uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

// One table section: the problem, the scope, the pair sizes and divergence, and how many pairs a
// call processes.
struct Case {
    Mode mode = Mode::edit;
    Scope scope = Scope::score;
    std::size_t length = 0;  // query length; the target is the query edited
    int percent = 0;         // divergence: the chance that a query position is edited
    std::size_t pairs = 1;   // > 1: a batch of that many independent pairs

    // Examples: a batch of 100,000 pairs of 150 at 5% global-linear score gives "batch 100,000 x
    // 150 5% global-linear score"; one pair of 1,000 at 1% edit alignment gives "1,000 1%
    // edit-distance path". --filter matches against this text.
    std::string title() const {
        std::string t = pairs > 1 ? "batch " + with_commas(pairs) + " x " + with_commas(length)
                                  : with_commas(length);
        t += " " + std::to_string(percent) + "% " + std::string(mode_name(mode));
        t += scope == Scope::score ? " score" : (is_edit(mode) ? " path" : " alignment");
        return t;
    }
    // Cases of one group compute the same optimum, whatever the scope.
    std::string group() const {
        // Scope is left out, e.g. "1/1000/15/global-affine", so a score case and its alignment
        // case share one entry in run's reference map, and the rux row of whichever case runs
        // first becomes the reference for both.
        return std::to_string(pairs) + "/" + std::to_string(length) + "/" + std::to_string(percent)
               + "/" + std::string(mode_name(mode));
    }
    // Predicted cell count (the target length varies a little around the query's).
    double cells_estimate() const {
        // (m + 1)^2 per pair: 1,000 symbols give 1,002,001 cells. Only the skip predictions in run
        // use this; measure counts the real cells with total_cells.
        return static_cast<double>(pairs) * static_cast<double>(length + 1)
               * static_cast<double>(length + 1);
    }
};

struct Pair {
    std::string query;
    std::string target;
};
using Pairs = std::vector<Pair>;

// Random DNA of `length` symbols from a generator seeded by `seed`.
std::string random_flank(std::uint64_t seed, std::size_t length) {
    // Seeded per call, so the same seed always gives the same flank.
    std::mt19937_64 rng(seed);
    std::string flank(length, 'A');
    for (char& c : flank)
        c = "ACGT"[rng() % 4];
    return flank;
}

// Builds the pairs of a case from rux_bench's editing helpers with the percent turned into a
// probability; infix and prefix cases then extend each target.
Pairs make_pairs(const Case& c) {
    const double rate = c.percent / 100.0;
    Pairs pairs;
    if (c.pairs == 1) {
        auto [query, target] = rux_bench::edit_pair(c.length, rate);
        pairs.push_back({std::move(query), std::move(target)});
    } else {
        for (auto& [query, target] : rux_bench::edit_pair_batch(c.pairs, c.length, rate))
            pairs.push_back({std::move(query), std::move(target)});
    }
    // The edited copy inside unrelated target symbols: a quarter of its length on both sides for
    // an infix, after it for a prefix.
    if (c.mode == Mode::edit_infix || c.mode == Mode::edit_prefix) {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            Pair& p = pairs[k];
            // A query of 1,000 gives a flank of 250: an infix target is 250 + edited copy + 250, a
            // prefix target is edited copy + 250.
            const std::size_t flank = p.query.size() / 4;
            if (c.mode == Mode::edit_infix)
                p.target = random_flank(0xf1a0 + 2 * k, flank) + p.target;
            p.target += random_flank(0xf1a1 + 2 * k, flank);
        }
    }
    return pairs;
}

// The real cell count, summing (m + 1)(n + 1) over the pairs with each target's own length; the
// cells/s column divides this by the time.
double total_cells(const Pairs& pairs) {
    double cells = 0;
    for (const Pair& p : pairs)
        cells += static_cast<double>(p.query.size() + 1) * static_cast<double>(p.target.size() + 1);
    return cells;
}

// What one call of an implementation gives: the objective (summed over a batch), a label (the
// backend or vector width actually used), or a failure.
struct Outcome {
    // Summed over the pairs of a call; run compares it with the group's reference, and measure
    // requires it to stay equal from call to call.
    std::int64_t value = 0;
    std::string label;
    std::string failure;
    // When set, measure uses these seconds instead of its own process clock, which cannot see a
    // subprocess's CPU time.
    std::optional<double> seconds;  // CPU time measured elsewhere (a subprocess)
    long rss_kb = 0;                // peak memory measured elsewhere (a subprocess)
};
using RunFn = std::function<Outcome(const Pairs&)>;

// Builds a slash-separated list of distinct labels: parasail widths 16, 32, 16 over a batch give
// "16/32".
void add_label(Outcome& out, std::string_view label) {
    if (out.label.empty()) {
        out.label = label;
        return;
    }
    // Labels of a batch: each distinct one once, in order of appearance.
    std::string_view rest = out.label;
    // Walks the segments between slashes; an equal segment means the label is already present and
    // nothing is added.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash) == label)
            return;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    out.label += "/";
    out.label += label;
}

enum class Side { rux, peer };

// make runs once per cell in the child, with the pairs and the scratch directory, and does the
// setup (files, aligners, function lookups) outside the timing; the RunFn it returns is what
// measure calls and times, possibly many times.
struct Impl {
    std::string name;
    Side side = Side::rux;
    // A wrong optimum from such a row is reported as inexact rather than as a MISMATCH and does
    // not fail the run.
    bool striped = false;    // parasail striped: may return a wrong score
    // With cells_estimate this predicts the table's size, so run can skip a cell before forking
    // when it would not fit in memory.
    double table_bytes = 0;  // bytes per DP cell the implementation keeps (0: not a table)
    std::function<RunFn(const Pairs&, const std::filesystem::path& scratch)> make;
};

// ---------------------------------------------------------------- rux_dp

rux_dp::SubstitutionScoring substitution() {
    return rux_dp::SubstitutionScoring::match_mismatch(match_score, mismatch_penalty);
}

// Builds the spec that solve takes: unit-cost scoring for the three edit modes, affine scoring for
// the affine modes, and linear scoring otherwise, all with the constants above.
rux_dp::ProblemSpec problem_spec(Mode mode) {
    const rux_dp::MatchMismatchScheme mm{.match_score = match_score,
                                         .mismatch_penalty = mismatch_penalty};
    switch (mode) {
        case Mode::edit:
        case Mode::edit_infix:
        case Mode::edit_prefix:
            return {.mode = oracle_mode(mode), .scoring = rux_dp::EditDistanceScoring{}};
        case Mode::global_affine:
        case Mode::local_affine:
        case Mode::semiglobal_affine:
            return {.mode = oracle_mode(mode),
                    .scoring = rux_dp::AffineScoring{
                        .substitution = mm, .gap_open = affine_open, .gap_extend = affine_extend}};
        // The remaining modes are the three linear ones.
        default:
            return {.mode = oracle_mode(mode),
                    .scoring = rux_dp::LinearScoring{.substitution = mm, .gap = linear_gap}};
    }
}

template <class F>
Impl rux_kernel(std::string name, F per_pair) {
    return {.name = "rux_dp " + std::move(name),
            .make = [per_pair](const Pairs&, const std::filesystem::path&) -> RunFn {
                return [per_pair](const Pairs& pairs) {
                    Outcome out;
                    // One scratch for the run, as a batch worker keeps one.
                    rux_dp::KernelScratch scratch;
                    for (const Pair& p : pairs)
                        out.value += per_pair(p, scratch);
                    return out;
                };
            }};
}

// A score kernel's row, and the same kernel with the vector rows turned off ("scalar rows"): the
// speed-up of its vector pass, measured in the same run.
template <class F>
void push_with_scalar_rows(std::vector<Impl>& impls, const std::string& name, F score) {
    impls.push_back(rux_kernel(
        name, [score](const Pair& p, auto&) { return static_cast<std::int64_t>(score(p)); }));
    impls.push_back(rux_kernel(name + " (scalar rows)", [score](const Pair& p, auto&) {
        // Built inside each call, so its cost is part of the scalar row's time, and its destructor
        // runs when the call returns, before the next row's calls.
        const rux_dp::simd::ScopedIsaCap cap(rux_dp::simd::Isa::scalar);
        return static_cast<std::int64_t>(score(p));
    }));
}

// Runs the whole solve path per pair, building a fresh request each time; a pair that errors or
// fails verification ends the call with a failure, so the row shows FAILED.
Impl rux_solve(Mode mode, Scope scope) {
    return {.name = "rux_dp solve",
            .make = [mode, scope](const Pairs&, const std::filesystem::path&) -> RunFn {
                return [mode, scope](const Pairs& pairs) {
                    Outcome out;
                    rux_dp::KernelScratch scratch;
                    for (const Pair& p : pairs) {
                        rux_dp::SolveRequest request;
                        request.problem = problem_spec(mode);
                        request.scope = scope == Scope::score ? rux_dp::SolveScope::score
                                                              : rux_dp::SolveScope::alignment;
                        request.query = p.query;
                        request.target = p.target;
                        // The request is moved in; the scratch is shared by all pairs of the call.
                        auto record = rux_dp::solve(std::move(request), scratch);
                        if (!record) {
                            out.failure = record.error();
                            return out;
                        }
                        // A record that came back but is not verified counts as a failure, not as
                        // a value to compare.
                        if (record->verification.status != rux_dp::VerificationStatus::verified) {
                            out.failure = "record failed its own checks";
                            return out;
                        }
                        out.value += record->alignment.objective.value;
                        // Collects each distinct backend named by the records, shown in brackets
                        // after the row's name.
                        add_label(out, record->producer.backend);
                    }
                    return out;
                };
            }};
}

// ---------------------------------------------------------------- the rux-align program

void write_fasta(const std::filesystem::path& path, const Pairs& pairs, bool query) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        out << '>' << (query ? 'q' : 't') << k << '\n'
            << (query ? pairs[k].query : pairs[k].target) << '\n';
    }
}

// Objectives and backends of the JSON Lines records the program wrote.
Outcome read_records(const std::filesystem::path& path, std::size_t expected) {
    Outcome out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t records = 0;
    constexpr std::string_view objective_key = "\"objective\":{\"kind\":\"";
    constexpr std::string_view backend_key = "\"backend\":\"";
    while (std::getline(in, line)) {
        ++records;
        auto at = line.find(objective_key);
        // "value" is searched only after the objective key, so a value field earlier in the record
        // is never taken.
        const auto value_at = at == std::string::npos ? at : line.find("\"value\":", at);
        if (value_at == std::string::npos) {
            out.failure = "record " + std::to_string(records) + " has no objective";
            return out;
        }
        // Skips the 8 characters of "value": to reach the number.
        const char* begin = line.data() + value_at + 8;
        std::int64_t value = 0;
        // from_chars accepts only a leading integer; anything else (a quote, null) is a failure of
        // this record.
        if (std::from_chars(begin, line.data() + line.size(), value).ec != std::errc()) {
            out.failure = "record " + std::to_string(records) + " has no objective value";
            return out;
        }
        out.value += value;
        at = line.find(backend_key);
        if (at != std::string::npos) {
            const auto begin_name = at + backend_key.size();
            // The backend name runs from after the key to the next quote.
            add_label(out, std::string_view(line).substr(begin_name,
                                                         line.find('"', begin_name) - begin_name));
        }
    }
    // One record per pair is required; a different count fails the cell.
    if (records != expected)
        out.failure =
            std::to_string(records) + " records for " + std::to_string(expected) + " pairs";
    return out;
}

// make writes both FASTA files into the scratch directory once per cell, outside the timing, and
// builds the argument list; each call of the returned RunFn forks, executes the program and reads
// its records.
Impl rux_program(const std::string& program, Mode mode, Scope scope, unsigned hard_limit,
                 unsigned threads = 1) {
    return {
        .name = threads == 1 ? std::string("rux-align solve")
                             : "rux-align solve --threads " + std::to_string(threads),
        .make = [program, mode, scope, hard_limit, threads](
                    const Pairs& pairs, const std::filesystem::path& scratch) -> RunFn {
            const auto query_file = scratch / "query.fa";
            const auto target_file = scratch / "target.fa";
            const auto output_file = scratch / "records.jsonl";
            write_fasta(query_file, pairs, true);
            write_fasta(target_file, pairs, false);
            std::vector<std::string> args = {program,
                                             "solve",
                                             std::string(mode_name(mode)),
                                             "--query-file",
                                             query_file.string(),
                                             "--target-file",
                                             target_file.string(),
                                             "--threads",
                                             std::to_string(threads),
                                             "--scope",
                                             scope == Scope::score ? "score" : "alignment",
                                             "--format",
                                             "jsonl",
                                             "--output",
                                             output_file.string()};
            // The edit modes use unit cost and take no scoring flags.
            if (!is_edit(mode)) {
                args.insert(args.end(), {"--match", std::to_string(match_score),
                                         "--mismatch-penalty", std::to_string(mismatch_penalty)});
                if (affine_mode(mode)) {
                    // The value is joined with '=' so the negative number stays in the same
                    // argument as its flag.
                    args.push_back("--gap-open=" + std::to_string(affine_open));
                    args.push_back("--gap-extend=" + std::to_string(affine_extend));
                } else {
                    args.push_back("--gap=" + std::to_string(linear_gap));
                }
            }
            // The batch is used only for the number of records to expect.
            return [args, output_file, hard_limit](const Pairs& batch) {
                Outcome out;
                const pid_t pid = fork();
                if (pid < 0) {
                    out.failure = std::string("fork failed: ") + std::strerror(errno);
                    return out;
                }
                if (pid == 0) {
                    // A fork does not inherit the pending alarm; an exec keeps a new one.
                    alarm(hard_limit);
                    // The program's output is discarded; its results come only from the records
                    // file.
                    const int null = open("/dev/null", O_WRONLY);
                    dup2(null, STDOUT_FILENO);
                    dup2(null, STDERR_FILENO);
                    std::vector<char*> argv;
                    for (const std::string& a : args)
                        argv.push_back(const_cast<char*>(a.c_str()));
                    argv.push_back(nullptr);
                    // execv takes the path as given and searches no PATH, so `program` must be a
                    // path to the file; if exec fails, the child exits with 127 and the parent
                    // reports "exit status 127".
                    execv(argv[0], argv.data());
                    _exit(127);
                }
                int status = 0;
                rusage usage{};
                // wait4 gives this child's own resource usage: its user plus system CPU time
                // becomes `seconds` and its ru_maxrss becomes `rss_kb`, which measure prefers over
                // the parent's clock.
                wait4(pid, &status, 0, &usage);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    out.failure = WIFEXITED(status)
                                      ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "killed by signal " + std::to_string(WTERMSIG(status));
                    return out;
                }
                // `out` is replaced by the parsed records; the time and memory are added afterward
                // so they survive.
                out = read_records(output_file, batch.size());
                out.seconds =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
                // ru_maxrss is in kilobytes on Linux, the unit every rss_kb here uses.
                out.rss_kb = usage.ru_maxrss;
                return out;
            };
        }};
}

// ---------------------------------------------------------------- edlib

EdlibAlignMode edlib_mode(Mode mode) {
    return mode == Mode::edit_infix ? EDLIB_MODE_HW
                                    : (mode == Mode::edit_prefix ? EDLIB_MODE_SHW : EDLIB_MODE_NW);
}

Impl edlib_impl(Scope scope, Mode mode = Mode::edit) {
    std::string name = "edlib ";
    if (mode != Mode::edit)
        name += mode == Mode::edit_infix ? "HW " : "SHW ";
    name += scope == Scope::score ? "distance" : "path";
    return {.name = std::move(name),
            .side = Side::peer,
            .make = [scope, mode](const Pairs&, const std::filesystem::path&) -> RunFn {
                return [scope, mode](const Pairs& pairs) {
                    // k = -1 puts no bound on the distance; the distance task skips the path and
                    // the path task computes it.
                    const EdlibAlignConfig config = edlibNewAlignConfig(
                        -1, edlib_mode(mode),
                        scope == Scope::score ? EDLIB_TASK_DISTANCE : EDLIB_TASK_PATH, nullptr, 0);
                    Outcome out;
                    for (const Pair& p : pairs) {
                        EdlibAlignResult result =
                            edlibAlign(p.query.data(), static_cast<int>(p.query.size()),
                                       p.target.data(), static_cast<int>(p.target.size()), config);
                        // editDistance is -1 when no alignment was found; either failure frees the
                        // result before returning.
                        if (result.status != EDLIB_STATUS_OK || result.editDistance < 0) {
                            edlibFreeAlignResult(result);
                            out.failure = "edlib failed";
                            return out;
                        }
                        out.value += result.editDistance;
                        if (scope == Scope::alignment) {
                            // Building the CIGAR counts toward the path row's time; the string is
                            // freed without being used.
                            char* cigar = edlibAlignmentToCigar(
                                result.alignment, result.alignmentLength, EDLIB_CIGAR_EXTENDED);
                            std::free(cigar);
                        }
                        edlibFreeAlignResult(result);
                    }
                    return out;
                };
            }};
}

// edlib HW and SHW against ours on random DNA pairs (query lengths across the one-word and
// several-word passes, targets unrelated, shorter, or holding an edited copy between random
// flanks): the distances must be equal, and so must the span, since ours is documented to pick
// edlib's end and start positions. Returns one text per disagreement.
std::vector<std::string> edlib_ends_disagreements() {
    std::vector<std::string> found;
    // A fixed seed, so the same pairs and targets come back on every run.
    std::mt19937_64 rng(0xed11b);
    const auto random_dna = [&rng](std::size_t length) {
        std::string s(length, 'A');
        for (char& c : s)
            c = "ACGT"[rng() % 4];
        return s;
    };
    // 63, 64, 65 and 128, 129 sit on each side of a multiple of 64, where the kernels move from
    // one word to several.
    const std::size_t lengths[] = {1, 2, 5, 17, 40, 63, 64, 65, 128, 129, 300, 1000};
    std::size_t checked = 0;
    for (int round = 0; round < 120; ++round) {
        for (const std::size_t m : lengths) {
            const std::string query = random_dna(m);
            std::string target;
            // Round 0: an unrelated target of 0 to 2m + 2 symbols; round 1: an unrelated target of
            // m/2 + 1; rounds 2 and 3: an edited copy (5% or 20%) between random flanks of 0 to m
            // symbols each.
            switch (round % 4) {
                case 0:
                    target = random_dna(rng() % (2 * m + 3));
                    break;
                case 1:
                    target = random_dna(m / 2 + 1);
                    break;
                default: {
                    // A separate generator for the edits, seeded from the main one, so the edits
                    // draw their own sequence of numbers.
                    std::mt19937_64 edits(rng());
                    target =
                        random_dna(rng() % (m + 1))
                        + rux_bench::edit_pair_from(edits, m, round % 4 == 2 ? 0.05 : 0.2).second
                        + random_dna(rng() % (m + 1));
                    break;
                }
            }
            // edlib's pairs have a query; the empty query is covered by our own tests.
            if (target.empty())
                target = random_dna(1);
            for (const Mode mode : {Mode::edit_infix, Mode::edit_prefix}) {
                ++checked;
                const rux_dp::FreeEnds ends =
                    mode == Mode::edit_infix ? rux_dp::FreeEnds::infix : rux_dp::FreeEnds::prefix;
                EdlibAlignResult result = edlibAlign(
                    query.data(), static_cast<int>(query.size()), target.data(),
                    static_cast<int>(target.size()),
                    edlibNewAlignConfig(-1, edlib_mode(mode), EDLIB_TASK_LOC, nullptr, 0));
                // Both our distance and our trace are checked: the trace's distance must equal the
                // one from distance_myers_ends, and both must equal edlib's.
                const rux_dp::BandedTrace ours =
                    rux_dp::trace_adaptive_banded_ends(ends, query, target);
                const std::uint32_t distance =
                    rux_dp::distance_myers_ends(ends, query, target).distance;
                std::string what;
                if (result.status != EDLIB_STATUS_OK || result.numLocations < 1) {
                    what = "edlib failed";
                } else if (result.editDistance != static_cast<int>(distance)
                           || ours.distance != distance) {
                    what = "distance: edlib " + std::to_string(result.editDistance) + ", ours "
                           + std::to_string(distance) + " (traced " + std::to_string(ours.distance)
                           + ")";
                } else {
                    // edlib's end location is inclusive, so +1 makes it a half-open span like
                    // ours: edlib start 3, end 9 is compared as [3, 10).
                    const auto edlib_start = static_cast<std::int64_t>(result.startLocations[0]);
                    const auto edlib_end = static_cast<std::int64_t>(result.endLocations[0]) + 1;
                    // Our span is the target coordinate (second) of the first and last traced
                    // cells.
                    const auto start = static_cast<std::int64_t>(ours.cells.front().second);
                    const auto end = static_cast<std::int64_t>(ours.cells.back().second);
                    if (edlib_start != start || edlib_end != end)
                        what = "span: edlib [" + std::to_string(edlib_start) + ", "
                               + std::to_string(edlib_end) + "), ours [" + std::to_string(start)
                               + ", " + std::to_string(end) + ")";
                }
                edlibFreeAlignResult(result);
                if (!what.empty())
                    found.push_back("edlib " + std::string(mode == Mode::edit_infix ? "HW" : "SHW")
                                    + ", query of " + std::to_string(query.size()) + ", target of "
                                    + std::to_string(target.size()) + ": " + what);
            }
        }
    }
    // Printed whether or not anything disagreed; run adds the disagreements to the mismatches that
    // decide the exit status.
    std::printf(
        "edlib HW and SHW against distance_myers_ends and trace_adaptive_banded_ends on "
        "%zu random DNA pairs: %zu disagreements\n",
        checked, found.size());
    return found;
}

// ---------------------------------------------------------------- WFA2-lib

Impl wfa_impl(Mode mode, Scope scope) {
    std::string name = "WFA2 ";
    name +=
        mode == Mode::edit ? "edit" : (mode == Mode::global_affine ? "gap-affine" : "gap-linear");
    name += scope == Scope::score ? " score" : " alignment";
    return {
        .name = std::move(name),
        .side = Side::peer,
        .make = [mode, scope](const Pairs&, const std::filesystem::path&) -> RunFn {
            const auto wfa_scope =
                scope == Scope::score ? wfa::WFAligner::Score : wfa::WFAligner::Alignment;
            // Held by shared_ptr because the returned lambda is stored in a std::function, which
            // must be copyable.
            std::shared_ptr<wfa::WFAligner> aligner;
            if (mode == Mode::edit)
                aligner =
                    std::make_shared<wfa::WFAlignerEdit>(wfa_scope, wfa::WFAligner::MemoryHigh);
            else if (mode == Mode::global_affine)
                aligner = std::make_shared<wfa::WFAlignerGapAffine>(wfa_mismatch, wfa_affine_open,
                                                                    wfa_affine_extend, wfa_scope,
                                                                    wfa::WFAligner::MemoryHigh);
            else
                aligner = std::make_shared<wfa::WFAlignerGapLinear>(
                    wfa_mismatch, wfa_linear_indel, wfa_scope, wfa::WFAligner::MemoryHigh);
            // Exact: no wavefront pruning.
            aligner->setHeuristicNone();
            return [aligner, mode, scope](const Pairs& pairs) {
                Outcome out;
                for (const Pair& p : pairs) {
                    const auto status =
                        aligner->alignEnd2End(p.query.data(), static_cast<int>(p.query.size()),
                                              p.target.data(), static_cast<int>(p.target.size()));
                    if (status != wfa::WFAligner::StatusSuccessful) {
                        out.failure = "WFA2 status " + std::to_string(static_cast<int>(status));
                        return out;
                    }
                    // The edit score is the distance; the others are minus the penalty.
                    const std::int64_t score = aligner->getAlignmentScore();
                    // The absolute value is taken for edit mode, so either sign gives the
                    // distance. Otherwise m + n + score: for query AC, target A, gap-linear gives
                    // score -5 and 3 - 5 = -2, our global-linear optimum.
                    out.value +=
                        mode == Mode::edit
                            ? (score < 0 ? -score : score)
                            : static_cast<std::int64_t>(p.query.size() + p.target.size()) + score;
                    if (scope == Scope::alignment) {
                        const std::string cigar = aligner->getAlignmentCigar();
                        // An empty CIGAR is accepted only when both sequences are empty.
                        if (cigar.empty() && !(p.query.empty() && p.target.empty())) {
                            out.failure = "WFA2 gave no alignment";
                            return out;
                        }
                    }
                }
                return out;
            };
        }};
}

// ---------------------------------------------------------------- parasail

// The traceback variants keep one lane-wide value per cell (measured: 386 MB for 10,000 x 10,000
// with 32-bit lanes).
constexpr double parasail_trace_bytes = 4.0;

// 16-bit lanes while no value of the table can leave them, else 32-bit; parasail flags a
// saturated result, which is then recomputed with 32 bits.
int parasail_width(Mode mode, const Pair& p) {
    const std::int64_t m = static_cast<std::int64_t>(p.query.size());
    const std::int64_t n = static_cast<std::int64_t>(p.target.size());
    // Local scores lie between 0 and 2 * min(m, n); for the other modes this bounds the magnitude.
    // m = n = 1,000 gives 14,000 (16-bit); m = n = 10,000 gives 140,000 (32-bit); local at 10,000
    // gives 20,000 (16-bit). 30,000 leaves a margin below the 16-bit maximum 32,767.
    const std::int64_t bound = mode == Mode::local_linear || mode == Mode::local_affine
                                   ? match_score * std::min(m, n)
                                   : 6 * (m + n) + match_score * std::min(m, n);
    return bound < 30000 ? 16 : 32;
}

Impl parasail_impl(Mode mode, Scope scope, bool striped) {
    // Picks the kernel family; with the kind this forms names such as "nw_trace_scan", and the
    // lane width is appended when the functions are looked up.
    std::string base = mode == Mode::local_linear || mode == Mode::local_affine ? "sw"
                       : mode == Mode::semiglobal_linear || mode == Mode::semiglobal_affine
                           ? "sg_dx"
                           : "nw";
    // sg_dx: the target's (parasail's s2) leading and trailing gaps are free; the whole query is
    // aligned, as in our semiglobal mode.
    std::string kind =
        (scope == Scope::alignment ? "trace_" : "") + std::string(striped ? "striped" : "scan");
    std::string function = base + "_" + kind;
    const double table_bytes = scope == Scope::alignment ? parasail_trace_bytes : 0.0;
    return {
        .name = "parasail " + function,
        .side = Side::peer,
        .striped = striped,
        .table_bytes = table_bytes,
        .make = [mode, scope, function](const Pairs&, const std::filesystem::path&) -> RunFn {
            // Both widths are looked up once per cell; a missing function is reported inside the
            // call, so the row shows FAILED.
            parasail_function_t* f16 = parasail_lookup_function((function + "_16").c_str());
            parasail_function_t* f32 = parasail_lookup_function((function + "_32").c_str());
            // The matrix is freed by parasail_matrix_free once the last copy of the returned
            // lambda, which captures it by value, is gone.
            std::shared_ptr<parasail_matrix_t> matrix(
                parasail_matrix_create("ACGT", match_score, -mismatch_penalty),
                parasail_matrix_free);
            const int open = affine_mode(mode) ? parasail_affine_open : parasail_linear_open;
            const int extend = affine_mode(mode) ? parasail_affine_extend : parasail_linear_extend;
            return [=](const Pairs& pairs) {
                Outcome out;
                if (f16 == nullptr || f32 == nullptr) {
                    out.failure = "parasail has no " + function;
                    return out;
                }
                for (const Pair& p : pairs) {
                    const char* q = p.query.data();
                    const char* t = p.target.data();
                    const int m = static_cast<int>(p.query.size());
                    const int n = static_cast<int>(p.target.size());
                    int width = parasail_width(mode, p);
                    parasail_result_t* result =
                        (width == 16 ? f16 : f32)(q, m, t, n, open, extend, matrix.get());
                    // A 16-bit result that saturated is thrown away and the pair is run again with
                    // 32-bit lanes; the label records the width actually used.
                    if (result != nullptr && width == 16 && parasail_result_is_saturated(result)) {
                        parasail_result_free(result);
                        width = 32;
                        result = f32(q, m, t, n, open, extend, matrix.get());
                    }
                    // A missing result or one still saturated at 32 bits fails the whole call.
                    if (result == nullptr || parasail_result_is_saturated(result)) {
                        if (result != nullptr)
                            parasail_result_free(result);
                        out.failure = "parasail failed or saturated";
                        return out;
                    }
                    out.value += parasail_result_get_score(result);
                    if (scope == Scope::alignment) {
                        parasail_cigar_t* cigar =
                            parasail_result_get_cigar(result, q, m, t, n, matrix.get());
                        if (cigar == nullptr) {
                            parasail_result_free(result);
                            out.failure = "parasail gave no alignment";
                            return out;
                        }
                        parasail_cigar_free(cigar);
                    }
                    parasail_result_free(result);
                    // Over a batch the label lists every width used, e.g. "16/32".
                    add_label(out, width == 16 ? "16" : "32");
                }
                return out;
            };
        }};
}

// ---------------------------------------------------------------- the affine models of parasail

// Beyond the table's DNA scoring: parasail's sw and sg_dx (the target's, parasail's s2, leading
// and trailing gaps free, the whole query aligned: our semiglobal) under BLOSUM62 and under a
// DNA matrix that scores any pair with N -1 (bwa's convention: our --ambiguous-score=-1), with
// affine gaps, must give our local-affine and semiglobal-affine optimum on every pair. parasail's
// open includes the first extension: its open o, extend e are our gap_open -(o - e), gap_extend
// -e. Returns one line per disagreement.
std::vector<std::string> check_affine_models(std::size_t pairs_per_model) {
    // A substitution scheme for our side, the matching parasail matrix and alphabet for theirs,
    // and parasail's open and extend, which the request converts below.
    struct Model {
        const char* name;
        rux_dp::SubstitutionScheme scheme;
        std::shared_ptr<parasail_matrix_t> matrix;
        const char* alphabet;
        int open;  // parasail's
        int extend;
    };
    // Starts from match 1, mismatch -4 over ACGTN; the loop then sets N's row and column to -1.
    std::shared_ptr<parasail_matrix_t> with_n(parasail_matrix_create("ACGTN", 1, -4),
                                              parasail_matrix_free);
    // k runs over all five symbols, so N against N is also -1.
    for (int k = 0; k < 5; ++k) {
        parasail_matrix_set_value(with_n.get(), 4, k, -1);
        parasail_matrix_set_value(with_n.get(), k, 4, -1);
    }
    const Model models[] = {
        {"BLOSUM62, parasail open 11 extend 1", rux_dp::Blosum62Scheme{},
         std::shared_ptr<parasail_matrix_t>(
             parasail_matrix_copy(parasail_matrix_lookup("blosum62")), parasail_matrix_free),
         "ARNDCQEGHILKMFPSTWYV", 11, 1},
        {"match 1 mismatch 4, N -1, parasail open 7 extend 1",
         rux_dp::MatchMismatchScheme{
             .match_score = 1, .mismatch_penalty = 4, .ambiguous_score = -1},
         with_n, "ACGTN", 7, 1},
    };
    std::vector<std::string> disagreements;
    std::uint64_t state = 2112;
    // A linear congruential step on a fixed seed; next(bound) takes the high bits modulo bound, so
    // the pairs are the same on every run.
    const auto next = [&state](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (const Model& model : models) {
        const std::string_view alphabet = model.alphabet;
        // Only the 32-bit scan kernels are used, so no saturation retry is needed here.
        for (const auto& [mode, function] :
             {std::pair{rux_dp::AlignmentMode::local_affine, "sw_scan_32"},
              std::pair{rux_dp::AlignmentMode::semiglobal_affine, "sg_dx_scan_32"}}) {
            parasail_function_t* f = parasail_lookup_function(function);
            for (std::size_t k = 0; k < pairs_per_model; ++k) {
                // A target, and a query taken from it with some edits (or unrelated).
                std::string target(1 + next(400), 'A');
                for (char& c : target)
                    c = alphabet[next(alphabet.size())];
                const std::size_t from = next(target.size());
                std::string query;
                // The length cap is drawn anew on every step; the query stops at the target's end
                // or once it reaches the cap drawn that step.
                for (std::size_t j = from; j < target.size() && query.size() < 1 + next(300); ++j) {
                    const std::uint64_t r = next(100);
                    // Every fifth pair is all random, i.e. unrelated. Otherwise r < 8 substitutes
                    // a random symbol, 8 to 10 drops the target symbol, 11 to 13 puts a run of 1
                    // to 6 copies of one random symbol in its place, and the rest copy it.
                    if (k % 5 == 0 || r < 8)
                        query.push_back(alphabet[next(alphabet.size())]);
                    else if (r < 11)
                        continue;
                    else if (r < 14)
                        query += std::string(1 + next(6), alphabet[next(alphabet.size())]);
                    else
                        query.push_back(target[j]);
                }
                // The query is never empty: it falls back to the target's first symbol.
                if (query.empty())
                    query = target.substr(0, 1);
                parasail_result_t* result = f(query.data(), static_cast<int>(query.size()),
                                              target.data(), static_cast<int>(target.size()),
                                              model.open, model.extend, model.matrix.get());
                const std::int64_t theirs = parasail_result_get_score(result);
                parasail_result_free(result);
                rux_dp::SolveRequest request;
                // parasail open 11, extend 1 becomes gap_open -10, gap_extend -1: a run of k costs
                // 10 + k in parasail and scores -10 - k here.
                request.problem = {
                    .mode = mode,
                    .scoring = rux_dp::AffineScoring{.substitution = model.scheme,
                                                     .gap_open = -(model.open - model.extend),
                                                     .gap_extend = -model.extend}};
                request.query = query;
                request.target = target;
                request.cross_check = true;
                const auto record = rux_dp::solve(std::move(request));
                const std::string where = std::string(model.name) + ", " + function + ", pair "
                                          + std::to_string(k) + " (" + query + " / " + target + ")";
                if (!record) {
                    disagreements.push_back(where + ": ours failed: " + record.error());
                } else if (record->verification.status != rux_dp::VerificationStatus::verified) {
                    disagreements.push_back(where + ": our record failed its own checks");
                } else if (record->alignment.objective.value != theirs) {
                    disagreements.push_back(where + ": parasail " + std::to_string(theirs)
                                            + ", ours "
                                            + std::to_string(record->alignment.objective.value));
                }
            }
        }
    }
    return disagreements;
}

// ---------------------------------------------------------------- WFA2's gap-affine-2p

// WFA2-lib's gap-affine-2p against our global-affine with two-piece gaps (cross-checked), on DNA
// pairs related by substitutions, short indels and some indels of 25-120 symbols (where the
// second piece is the better one), up to 1,500 symbols. minimap2's map-ont values: ours match 2,
// mismatch 4, pieces -4 - 2k and -24 - k; WFA2's penalties (match 0) by the conversion above,
// each gap symbol also carrying a/2 = 1: mismatch 6, open 4 extend 3, open 24 extend 2. A run
// takes the same piece in both, since the per-symbol a/2 is common to the two pieces, so
// score = m + n - penalty exactly. Returns one line per disagreement.
constexpr int wfa_2p_open1 = 4;
// Our first piece extends by -2; WFA2 adds a/2 = 1 per symbol, giving 3.
constexpr int wfa_2p_extend1 = 2 + match_score / 2;  // 3
constexpr int wfa_2p_open2 = 24;
// Our second piece extends by -1, giving 2. The pieces tie at a run of 20 (-4 - 40 = -24 - 20); a
// run of 30 scores -64 with the first and -54 with the second.
constexpr int wfa_2p_extend2 = 1 + match_score / 2;  // 2

std::vector<std::string> check_two_piece_wfa(std::size_t pairs) {
    // One score-only aligner, with no pruning, serves every pair.
    wfa::WFAlignerGapAffine2Pieces aligner(wfa_mismatch, wfa_2p_open1, wfa_2p_extend1, wfa_2p_open2,
                                           wfa_2p_extend2, wfa::WFAligner::Score,
                                           wfa::WFAligner::MemoryHigh);
    aligner.setHeuristicNone();  // exact
    std::vector<std::string> disagreements;
    std::uint64_t state = 2124;
    const auto next = [&state](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    constexpr std::string_view alphabet = "ACGT";
    for (std::size_t k = 0; k < pairs; ++k) {
        // Queries of 0 to 1,499 symbols; an empty query is possible.
        std::string query(next(1500), 'A');
        for (char& c : query)
            c = alphabet[next(4)];
        std::string target;
        // rate percent of positions are edited: r is drawn from 1,000, so rate 5 edits when r <
        // 50.
        const std::uint64_t rate = 1 + next(15);  // percent of positions edited
        for (std::size_t i = 0; i < query.size(); ++i) {
            const std::uint64_t r = next(1000);
            // r < 3 gives a 0.3% chance per position of a long event of 25 to 120 symbols; in both
            // branches the current query symbol is not copied.
            if (r < 3) {  // a long insertion into the target or a long deletion from it
                if (next(2) == 0)
                    for (std::uint64_t g = 25 + next(96); g > 0; --g)
                        target.push_back(alphabet[next(4)]);
                else
                    i += 25 + next(96);
                continue;
            }
            if (r >= rate * 10) {
                target.push_back(query[i]);
                continue;
            }
            // 0 substitutes a random symbol (which may equal the original); 1 keeps the symbol and
            // inserts a run of 1 to 4 copies of one random symbol after it; 2 deletes it.
            const std::uint64_t kind = next(3);
            if (kind == 0)
                target.push_back(alphabet[next(4)]);
            else if (kind == 1)
                target += query.substr(i, 1) + std::string(1 + next(4), alphabet[next(4)]);
            // else: deleted
        }
        const auto status = aligner.alignEnd2End(query.data(), static_cast<int>(query.size()),
                                                 target.data(), static_cast<int>(target.size()));
        const std::string where = "pair " + std::to_string(k) + " (" + std::to_string(query.size())
                                  + " x " + std::to_string(target.size()) + ")";
        if (status != wfa::WFAligner::StatusSuccessful) {
            disagreements.push_back(where + ": WFA2 status "
                                    + std::to_string(static_cast<int>(status)));
            continue;
        }
        // Same conversion as wfa_impl: m + n plus WFA2's score, which is minus the penalty.
        const std::int64_t theirs =
            static_cast<std::int64_t>(query.size() + target.size()) + aligner.getAlignmentScore();
        rux_dp::SolveRequest request;
        // The penalties are turned back into our scores by removing the a/2 share from each
        // extend: pieces -4 - 2k and -24 - k.
        request.problem = {
            .mode = rux_dp::AlignmentMode::global_affine,
            .scoring = rux_dp::TwoPieceAffineScoring{
                .substitution = rux_dp::MatchMismatchScheme{.match_score = match_score,
                                                            .mismatch_penalty = mismatch_penalty},
                .gap_open = -wfa_2p_open1,
                .gap_extend = -(wfa_2p_extend1 - match_score / 2),
                .gap_open2 = -wfa_2p_open2,
                .gap_extend2 = -(wfa_2p_extend2 - match_score / 2)}};
        request.query = query;
        request.target = target;
        request.cross_check = true;
        const auto record = rux_dp::solve(std::move(request));
        if (!record)
            disagreements.push_back(where + ": ours failed: " + record.error());
        else if (record->verification.status != rux_dp::VerificationStatus::verified)
            disagreements.push_back(where + ": our record failed its own checks");
        else if (record->alignment.objective.value != theirs)
            disagreements.push_back(where + ": WFA2 " + std::to_string(theirs) + ", ours "
                                    + std::to_string(record->alignment.objective.value));
    }
    return disagreements;
}

// ---------------------------------------------------------------- implementations per case

std::vector<Impl> impls_for(const Case& c, const std::string& program, unsigned hard_limit) {
    std::vector<Impl> impls;
    const Mode mode = c.mode;
    const Scope scope = c.scope;
    const bool score = scope == Scope::score;
    switch (mode) {
        case Mode::edit:
            if (score)
                impls.push_back(rux_kernel("distance_myers", [](const Pair& p, auto&) {
                    return static_cast<std::int64_t>(rux_dp::distance_myers(p.query, p.target));
                }));
            else
                impls.push_back(rux_kernel("trace_adaptive_banded", [](const Pair& p, auto&) {
                    return static_cast<std::int64_t>(
                        rux_dp::trace_adaptive_banded(p.query, p.target).distance);
                }));
            break;
        case Mode::edit_infix:
        case Mode::edit_prefix: {
            const rux_dp::FreeEnds ends =
                mode == Mode::edit_infix ? rux_dp::FreeEnds::infix : rux_dp::FreeEnds::prefix;
            if (score)
                impls.push_back(rux_kernel("distance_myers_ends", [ends](const Pair& p, auto&) {
                    return static_cast<std::int64_t>(
                        rux_dp::distance_myers_ends(ends, p.query, p.target).distance);
                }));
            else
                impls.push_back(
                    rux_kernel("trace_adaptive_banded_ends", [ends](const Pair& p, auto&) {
                        return static_cast<std::int64_t>(
                            rux_dp::trace_adaptive_banded_ends(ends, p.query, p.target).distance);
                    }));
            break;
        }
        case Mode::global_linear:
            if (score)
                impls.push_back(rux_kernel("nw_last_row", [](const Pair& p, auto&) {
                    const auto row =
                        rux_dp::nw_last_row(p.query, p.target, substitution(), linear_gap);
                    // An empty row gives 0; otherwise the last entry of the last row is the global
                    // optimum.
                    return static_cast<std::int64_t>(row.empty() ? 0 : row.back());
                }));
            break;
        case Mode::local_linear:
            if (score)
                impls.push_back(rux_kernel(
                    "SmithWatermanProblem::full_table_score", [](const Pair& p, auto& scratch) {
                        return static_cast<std::int64_t>(
                            rux_dp::SmithWatermanProblem{.scoring = substitution(),
                                                         .query = p.query,
                                                         .target = p.target,
                                                         .gap = linear_gap,
                                                         .scratch = &scratch}
                                .full_table_score());
                    }));
            break;
        case Mode::semiglobal_linear:
            if (score)
                impls.push_back(rux_kernel(
                    "SemiGlobalProblem::full_table_score", [](const Pair& p, auto& scratch) {
                        return static_cast<std::int64_t>(
                            rux_dp::SemiGlobalProblem{.scoring = substitution(),
                                                      .query = p.query,
                                                      .target = p.target,
                                                      .gap = linear_gap,
                                                      .scratch = &scratch}
                                .full_table_score());
                    }));
            break;
        case Mode::global_affine:
            if (score)
                impls.push_back(
                    rux_kernel("NwAffineProblem::full_table_score", [](const Pair& p, auto&) {
                        return static_cast<std::int64_t>(
                            rux_dp::NwAffineProblem{.scoring = substitution(),
                                                    .query = p.query,
                                                    .target = p.target,
                                                    .gap_open = affine_open,
                                                    .gap_extend = affine_extend}
                                .full_table_score());
                    }));
            break;
        case Mode::local_affine:
            if (score)
                push_with_scalar_rows(
                    impls, "LocalAffineProblem::full_table_score", [](const Pair& p) {
                        return rux_dp::LocalAffineProblem{.scoring = substitution(),
                                                          .query = p.query,
                                                          .target = p.target,
                                                          .gap_open = affine_open,
                                                          .gap_extend = affine_extend}
                            .full_table_score();
                    });
            break;
        case Mode::semiglobal_affine:
            if (score)
                push_with_scalar_rows(
                    impls, "SemiGlobalAffineProblem::full_table_score", [](const Pair& p) {
                        return rux_dp::SemiGlobalAffineProblem{.scoring = substitution(),
                                                               .query = p.query,
                                                               .target = p.target,
                                                               .gap_open = affine_open,
                                                               .gap_extend = affine_extend}
                            .full_table_score();
                    });
            break;
    }
    // Every case has a solve row and a single-thread program row.
    impls.push_back(rux_solve(mode, scope));
    impls.push_back(rux_program(program, mode, scope, hard_limit));
    // Two job threads: the time column is CPU time, so this row shows what the second thread
    // costs in all; its wall time is what it saves.
    if (c.pairs > 1)
        impls.push_back(rux_program(program, mode, scope, hard_limit, 2));
    // edlib for the edit modes, and parasail scan and striped for all the others.
    if (is_edit(mode)) {
        impls.push_back(edlib_impl(scope, mode));
    } else {
        impls.push_back(parasail_impl(mode, scope, false));
        impls.push_back(parasail_impl(mode, scope, true));
    }
    // WFA2 only for modes the end-to-end conversion covers.
    if (mode == Mode::edit || mode == Mode::global_linear || mode == Mode::global_affine)
        impls.push_back(wfa_impl(mode, scope));
    return impls;
}

// ---------------------------------------------------------------- measuring one cell

struct Budget {
    double cell_limit = 20;    // skip a cell whose one call is predicted to take longer (s)
    double sample_min = 0.01;  // repeat short calls within one sample until it takes this long
    double total = 0.2;        // keep sampling until this much time was measured ...
    // Sampling stops at 9 samples even if `total` has not been reached; at least 3 are taken
    // first.
    std::size_t max_samples = 9;
    double single = 0.5;  // ... but one call this long is its own single sample
};

// CPU time of the whole process, all threads included, so multithreaded kernels are charged for
// every thread.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Measured {
    double median = 0;
    std::size_t samples = 0;
    double cells = 0;
    Outcome outcome;
};

// One call decides the plan: a slow call (at least `single`) is the only sample; otherwise it is a
// warm-up, and later samples repeat enough calls to last about sample_min. Any failure or change
// of objective ends it with the failure set.
Measured measure(RunFn& run, const Pairs& pairs, const Budget& budget) {
    Measured m;
    m.cells = total_cells(pairs);
    long rss_kb = 0;
    // Seconds per call over `calls` calls, or a negative value on failure.
    auto timed = [&](std::size_t calls) {
        double external = 0;
        const double start = cpu_seconds();
        for (std::size_t k = 0; k < calls; ++k) {
            // Each call replaces the outcome; the last one's value and label are what the cell
            // reports.
            m.outcome = run(pairs);
            if (!m.outcome.failure.empty())
                return -1.0;
            // The peak memory is the largest over all calls, since each call may run in a new
            // subprocess.
            rss_kb = std::max(rss_kb, m.outcome.rss_kb);
            if (m.outcome.seconds)
                external += *m.outcome.seconds;
        }
        const double own = cpu_seconds() - start;
        // A subprocess reports its own CPU time, which this process's clock does not include, so
        // those seconds are used instead.
        return (m.outcome.seconds ? external : own) / static_cast<double>(calls);
    };
    const double first = timed(1);
    if (first < 0)
        return m;
    const std::int64_t value = m.outcome.value;
    std::vector<double> samples;
    if (first >= budget.single) {
        samples.push_back(first);
    } else {
        // The first call was a warm-up.
        const std::size_t calls =
            first >= budget.sample_min
                ? 1
                : static_cast<std::size_t>(std::ceil(budget.sample_min / std::max(first, 1e-9)));
        double total = 0;
        // With a first call of 0.002 s, each sample repeats ceil(0.01 / 0.002) = 5 calls, about
        // 0.01 s per sample, so the 0.2 s total is not reached and sampling stops at 9 samples; a
        // first call of 0.1 s gives one call per sample and stops after 3 (0.3 s).
        while (samples.size() < budget.max_samples
               && (samples.size() < 3 || total < budget.total)) {
            const double s = timed(calls);
            if (s < 0)
                return m;
            // The objective must stay the same across calls; a change fails the cell.
            if (m.outcome.value != value) {
                m.outcome.failure = "the objective changed between calls";
                return m;
            }
            samples.push_back(s);
            total += s * static_cast<double>(calls);
        }
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    // With 4 sorted samples, the median is the mean of the 2nd and 3rd.
    m.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    m.samples = n;
    // The largest subprocess peak over all calls; 0 when the implementation runs in process.
    m.outcome.rss_kb = rss_kb;
    return m;
}

// The child's report, one line: "ok <median> <samples> <cells> <value> <rss_kb> <label>" or
// "fail <text>".
void run_cell(const Case& c, const Impl& impl, const Budget& budget,
              const std::filesystem::path& scratch, int fd) {
    std::string report;
    {
        // The pairs are built in the child, so their memory counts toward this child's peak and is
        // destroyed before the report is written.
        const Pairs pairs = make_pairs(c);
        RunFn run = impl.make(pairs, scratch);
        const Measured m = measure(run, pairs, budget);
        if (!m.outcome.failure.empty()) {
            report = "fail " + m.outcome.failure;
        } else {
            char buffer[256];
            // %.17g keeps the double cell count exact through the text; the median keeps 9
            // significant digits.
            std::snprintf(buffer, sizeof buffer, "ok %.9g %zu %.17g %lld %ld ", m.median, m.samples,
                          m.cells, static_cast<long long>(m.outcome.value), m.outcome.rss_kb);
            // "-" stands for no label, so the parent's sscanf always finds a sixth field.
            report = buffer + (m.outcome.label.empty() ? std::string("-") : m.outcome.label);
        }
    }
    report.push_back('\n');
    std::size_t written = 0;
    // Writes until the whole line is out, resuming after partial writes; an error or zero write
    // stops it.
    while (written < report.size()) {
        const ssize_t w = write(fd, report.data() + written, report.size() - written);
        if (w <= 0)
            break;
        written += static_cast<std::size_t>(w);
    }
}

struct Row {
    std::string impl;
    Side side = Side::rux;
    bool striped = false;
    bool ran = false;
    double seconds = 0;
    std::size_t samples = 0;
    double cells = 0;
    std::int64_t value = 0;
    long rss_kb = 0;
    std::string label;
    std::string note;   // skipped, failed, inexact, MISMATCH
    bool exact = true;  // a peer whose optimum agreed with ours (or a rux row that ran)
};

// Runs one cell in a child; fills seconds, value, label and memory, or a note.
void run_in_child(const Case& c, const Impl& impl, const Budget& budget,
                  const std::filesystem::path& scratch, unsigned hard_limit, Row& row) {
    int fds[2];
    if (pipe(fds) != 0) {
        row.note = "pipe failed";
        return;
    }
    // Flushed before fork so buffered table text is not also in the child's copy of the buffer.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        row.note = "fork failed";
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        // After hard_limit seconds SIGALRM ends the child, and the parent reports a timeout.
        alarm(hard_limit);
        run_cell(c, impl, budget, scratch, fds[1]);
        // _exit skips exit handlers and static destructors of the copied parent state; the report
        // is already written.
        _exit(0);
    }
    // The parent closes its write end so read returns 0 once the child has exited.
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        // The pipe is read to its end before waiting, so a child with a long report is never left
        // blocked on a full pipe.
        const ssize_t r = read(fds[0], buffer, sizeof buffer);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        report.append(buffer, static_cast<std::size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Retried when a signal interrupts the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Only a signal is turned into a note here; otherwise the report decides the outcome.
    if (WIFSIGNALED(status)) {
        row.note = WTERMSIG(status) == SIGALRM
                       ? "timed out after " + std::to_string(hard_limit) + " s"
                       : "killed by signal " + std::to_string(WTERMSIG(status));
        return;
    }
    while (!report.empty() && report.back() == '\n')
        report.pop_back();
    if (report.starts_with("fail ")) {
        row.note = "FAILED: " + report.substr(5);
        return;
    }
    double median = 0;
    double cells = 0;
    std::size_t samples = 0;
    long long value = 0;
    long rss_kb = 0;
    char label[200] = {};
    // All six fields must parse; the label is at most 199 characters and cannot contain spaces.
    if (std::sscanf(report.c_str(), "ok %lf %zu %lf %lld %ld %199s", &median, &samples, &cells,
                    &value, &rss_kb, label)
        != 6) {
        row.note = "FAILED: no report from the child";
        return;
    }
    row.ran = true;
    row.seconds = median;
    row.samples = samples;
    row.cells = cells;
    row.value = value;
    // A subprocess's own peak, else the child's.
    row.rss_kb = rss_kb > 0 ? rss_kb : usage.ru_maxrss;
    row.label = std::string(label) == "-" ? "" : label;
}

// ---------------------------------------------------------------- formatting

std::string fixed3(double v, const char* unit) {
    char buffer[64];
    if (v >= 100)
        std::snprintf(buffer, sizeof buffer, "%.0f %s", v, unit);
    else if (v >= 10)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", v, unit);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f %s", v, unit);
    return buffer;
}

// 0.0042 s gives "4.20 ms".
std::string format_time(double s) {
    if (s >= 1)
        return fixed3(s, "s");
    if (s >= 1e-3)
        return fixed3(s * 1e3, "ms");
    if (s >= 1e-6)
        return fixed3(s * 1e6, "us");
    return fixed3(s * 1e9, "ns");
}

// 1,002,001 cells in 0.0042 s is 2.386e8 per second, "239 M/s"; rates under a million are shown in
// k/s.
std::string format_rate(double per_second) {
    if (per_second >= 1e12)
        return fixed3(per_second / 1e12, "T/s");
    if (per_second >= 1e9)
        return fixed3(per_second / 1e9, "G/s");
    if (per_second >= 1e6)
        return fixed3(per_second / 1e6, "M/s");
    return fixed3(per_second / 1e3, "k/s");
}

// Divides by 1024 per step: 2,000,000 kB is 1953 MB, so "1.91 GB".
std::string format_memory(long kb) {
    const double mb = static_cast<double>(kb) / 1024.0;
    if (mb >= 1024)
        return fixed3(mb / 1024.0, "GB");
    return fixed3(mb, "MB");
}

constexpr int case_width = 47;
constexpr int impl_width = 50;

void print_header() {
    std::printf("%-*s %-*s %9s %10s %9s %8s  %s\n", case_width, "case", impl_width,
                "implementation", "time", "cells/s", "peak mem", "/ best", "note");
    std::printf("%s\n", std::string(case_width + impl_width + 54, '-').c_str());
}

// A row that did not run shows dashes and its note; otherwise time, throughput, peak memory, time
// over the fastest exact peer, and the sample count.
void print_row(const Case& c, const Row& row, double best_peer) {
    std::string impl = row.impl;
    if (!row.label.empty())
        impl += " [" + row.label + "]";
    if (!row.ran) {
        std::printf("%-*s %-*s %9s %10s %9s %8s  %s\n", case_width, c.title().c_str(), impl_width,
                    impl.c_str(), "-", "-", "-", "-", row.note.c_str());
        return;
    }
    std::string ratio = "-";
    if (best_peer > 0) {
        char buffer[32];
        const double r = row.seconds / best_peer;
        // 2.5 gives "2.50x", 25 gives "25.0x", 250 gives "250x".
        std::snprintf(buffer, sizeof buffer, r >= 100 ? "%.0fx" : (r >= 10 ? "%.1fx" : "%.2fx"), r);
        ratio = buffer;
    }
    std::string note = "n=" + std::to_string(row.samples);
    if (!row.note.empty())
        note += "  " + row.note;
    // The time is clamped to 1e-12 s so the rate never divides by zero.
    std::printf("%-*s %-*s %9s %10s %9s %8s  %s\n", case_width, c.title().c_str(), impl_width,
                impl.c_str(), format_time(row.seconds).c_str(),
                format_rate(row.cells / std::max(row.seconds, 1e-12)).c_str(),
                format_memory(row.rss_kb).c_str(), ratio.c_str(), note.c_str());
}

// ---------------------------------------------------------------- the run

struct Options {
    std::vector<std::size_t> lengths = {1000, 10000, 100000};
    std::vector<int> percents = {1, 15};
    std::size_t batch_pairs = 100000;
    std::size_t batch_length = 150;
    int batch_percent = 5;
    Budget budget;
    std::string filter;
    std::string program = RUX_ALIGN_PROGRAM;
};

void usage() {
    std::printf(
        "usage: peers [--quick] [--lengths L,L,...] [--batch N] [--cell-limit S] [--filter TEXT]\n"
        "             [--rux-align PATH]\n"
        "  --quick          lengths 1,000 and 10,000, a batch of 10,000 pairs, cell limit 5 s\n"
        "  --lengths        single-pair lengths (default 1000,10000,100000)\n"
        "  --batch          pairs of 150 symbols in the batch cases (default 100000; 0: none)\n"
        "  --cell-limit     skip a cell whose one call is predicted to take longer (default 20 s)\n"
        "  --filter         only the cases whose title contains TEXT\n"
        "  --rux-align      the program to run (default: the one built beside this benchmark)\n");
}

// Returns nothing on an unknown option or a missing value; a number that does not parse throws
// from stoul or stod, and main turns that into the usage text.
std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        // Consumes the next argument by advancing k, so the loop does not read it again as an
        // option.
        auto value = [&]() -> std::optional<std::string> {
            if (k + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++k]);
        };
        // Besides the documented changes, --quick also halves the sampling total to 0.1 s.
        if (arg == "--quick") {
            o.lengths = {1000, 10000};
            o.batch_pairs = 10000;
            o.budget.cell_limit = 5;
            o.budget.total = 0.1;
        } else if (arg == "--lengths") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            o.lengths.clear();
            std::size_t at = 0;
            // "1000,5000" gives 1000, then 5000; after the last number `at` becomes size + 1 and
            // the loop ends.
            while (at <= v->size()) {
                const auto comma = std::min(v->find(',', at), v->size());
                o.lengths.push_back(std::stoul(v->substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (arg == "--batch") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            o.batch_pairs = std::stoul(*v);
        } else if (arg == "--cell-limit") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            o.budget.cell_limit = std::stod(*v);
        } else if (arg == "--filter") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            o.filter = *v;
        } else if (arg == "--rux-align") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            o.program = *v;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// By default 3 lengths x 2 percents x 9 modes x 2 scopes = 108 single-pair cases, plus 4 batch
// cases; score always comes before alignment, so the score case sets each group's reference.
std::vector<Case> cases_for(const Options& o) {
    std::vector<Case> cases;
    for (const std::size_t length : o.lengths) {
        for (const int percent : o.percents) {
            for (const Mode mode : all_modes) {
                for (const Scope scope : {Scope::score, Scope::alignment})
                    cases.push_back({.mode = mode,
                                     .scope = scope,
                                     .length = length,
                                     .percent = percent,
                                     .pairs = 1});
            }
        }
    }
    if (o.batch_pairs > 0) {
        for (const Mode mode : {Mode::global_linear, Mode::edit}) {
            for (const Scope scope : {Scope::score, Scope::alignment})
                cases.push_back({.mode = mode,
                                 .scope = scope,
                                 .length = o.batch_length,
                                 .percent = o.batch_percent,
                                 .pairs = o.batch_pairs});
        }
    }
    // Keeps only the cases whose title contains the filter text, e.g. "--filter local-affine".
    std::erase_if(cases, [&](const Case& c) {
        return !o.filter.empty() && c.title().find(o.filter) == std::string::npos;
    });
    return cases;
}

// MemAvailable from /proc/meminfo, in kB; without it, 8L << 20 kB, that is 8 GB, is assumed.
long available_memory_kb() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key >> value >> unit) {
        if (key == "MemAvailable:")
            return value;
    }
    return 8L << 20;
}

// What an implementation measured at the previous size of the same kind of case.
struct Previous {
    double cells = 0;
    double seconds = 0;
    long rss_kb = 0;
};

// In order: the baseline child, the header text, the three correctness checks, then each case's
// rows, each cell in its own child after the skip tests. Returns 1 on any mismatch, failure or
// model disagreement.
int run(const Options& o) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("rux-peers-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    // Half of the available memory is the budget each skip test compares against.
    const long memory_limit_kb = available_memory_kb() / 2;
    // At least 60 s and four times the cell limit: 80 s by default, 60 s with --quick.
    const unsigned hard_limit = static_cast<unsigned>(std::max(60.0, 4 * o.budget.cell_limit));

    // The baseline: a child that does nothing.
    long baseline_kb = 0;
    {
        Row row;
        const Impl nothing{.name = "nothing",
                           .make = [](const Pairs&, const std::filesystem::path&) -> RunFn {
                               return [](const Pairs&) { return Outcome{}; };
                           }};
        // An implementation that does nothing on an empty case, so the child's peak is the
        // baseline every row starts from.
        run_in_child(Case{.mode = Mode::edit, .length = 0, .percent = 0}, nothing, o.budget,
                     scratch, hard_limit, row);
        baseline_kb = row.rss_kb;
    }

    std::printf("rux_dp and rux-align against edlib %s, WFA2-lib %s, parasail %s\n", "1.2.7",
                "2.3.3", "2.6");
    std::printf(
        "scoring: linear match %d, mismatch %d, gap %d per symbol; affine match %d, mismatch %d,\n"
        "  gap run of k symbols %d %d*k (parasail open %d extend %d; WFA2 penalties mismatch %d,\n"
        "  indel %d, affine open %d extend %d: score = m + n - penalty); edit distance unit cost\n",
        match_score, -mismatch_penalty, linear_gap, match_score, -mismatch_penalty, affine_open,
        affine_extend, parasail_affine_open, parasail_affine_extend, wfa_mismatch, wfa_linear_indel,
        wfa_affine_open, wfa_affine_extend);
    std::printf(
        "pairs: random A/C/G/T query, target = query with each position edited with the given\n"
        "  chance (substitution, insertion or deletion); fixed seeds. Batch: %zu-symbol pairs.\n",
        o.batch_length);
    std::printf(
        "time: CPU time of one call (user + system; a whole process for rux-align, --threads 1\n"
        "  unless named), median of n samples; cells/s = sum of (m+1)(n+1) / time; peak mem =\n"
        "  ru_maxrss of the cell's own process (baseline of an empty child: %s); / best = time /\n"
        "  fastest exact peer.\n"
        "skipped: a call predicted (from the previous size) to take over %.0f s or to need over\n"
        "  %s (half the memory available); parasail traces keep up to %.0f bytes per cell.\n\n",
        format_memory(baseline_kb).c_str(), o.budget.cell_limit,
        format_memory(memory_limit_kb).c_str(), parasail_trace_bytes);
    // Disagreements with edlib's ends also seed the mismatch list, so they make the run fail.
    const std::vector<std::string> edlib_ends = edlib_ends_disagreements();
    for (const std::string& d : edlib_ends)
        std::printf("!!! MISMATCH %s\n", d.c_str());
    std::printf("\n");
    constexpr std::size_t model_pairs = 150;
    // These and the two-piece disagreements are merged below and make the run return 1 even when
    // every table row agrees.
    std::vector<std::string> model_disagreements = check_affine_models(model_pairs);
    std::printf(
        "affine models: parasail sw_scan and sg_dx_scan against local-affine and\n"
        "  semiglobal-affine (cross-checked), %zu pairs each under BLOSUM62 (open 11,\n"
        "  extend 1) and match 1 mismatch 4 N -1 (open 7, extend 1): %s\n\n",
        model_pairs,
        model_disagreements.empty()
            ? "every optimum agreed"
            : (std::to_string(model_disagreements.size()) + " DISAGREED").c_str());
    for (const std::string& d : model_disagreements)
        std::printf("!!! MODEL MISMATCH %s\n", d.c_str());
    constexpr std::size_t two_piece_pairs = 200;
    const std::vector<std::string> two_piece_disagreements = check_two_piece_wfa(two_piece_pairs);
    std::printf(
        "two-piece gaps: WFA2 gap-affine-2p (mismatch %d, open %d extend %d, open %d extend %d)\n"
        "  against global-affine with two-piece gaps (match %d mismatch %d, pieces %d %d*k and\n"
        "  %d %d*k; cross-checked), %zu DNA pairs up to 1,500 symbols with long indels: %s\n\n",
        wfa_mismatch, wfa_2p_open1, wfa_2p_extend1, wfa_2p_open2, wfa_2p_extend2, match_score,
        -mismatch_penalty, -wfa_2p_open1, -(wfa_2p_extend1 - match_score / 2), -wfa_2p_open2,
        -(wfa_2p_extend2 - match_score / 2), two_piece_pairs,
        two_piece_disagreements.empty()
            ? "every optimum agreed"
            : (std::to_string(two_piece_disagreements.size()) + " DISAGREED").c_str());
    for (const std::string& d : two_piece_disagreements)
        std::printf("!!! TWO-PIECE MISMATCH %s\n", d.c_str());
    model_disagreements.insert(model_disagreements.end(), two_piece_disagreements.begin(),
                               two_piece_disagreements.end());
    print_header();

    // The key leaves out the length, so each entry holds the previous length's measurement for the
    // same scope, mode, percent, pair count and implementation.
    std::map<std::string, Previous> previous;  // by "scope/mode/percent/pairs/impl"
    std::map<std::string, std::pair<std::int64_t, std::string>> reference;  // by group
    std::vector<std::string> mismatches = edlib_ends;
    std::vector<std::string> inexact;
    std::vector<std::string> failures;

    for (const Case& c : cases_for(o)) {
        const std::vector<Impl> impls = impls_for(c, o.program, hard_limit);
        std::vector<Row> rows;
        for (const Impl& impl : impls) {
            Row row;
            row.impl = impl.name;
            row.side = impl.side;
            row.striped = impl.striped;
            const std::string key =
                std::to_string(static_cast<int>(c.scope)) + "/" + std::string(mode_name(c.mode))
                + "/" + std::to_string(c.percent) + "/" + std::to_string(c.pairs) + "/" + impl.name;
            const double cells = c.cells_estimate();
            // Skipped before any prediction: parasail's trace at 100,000 x 100,000 needs about
            // 4e10 bytes for the table alone.
            if (impl.table_bytes * cells > static_cast<double>(memory_limit_kb) * 1024) {
                row.note = "skipped (memory: the table alone is "
                           + format_memory(static_cast<long>(impl.table_bytes * cells / 1024))
                           + ")";
            } else if (const auto p = previous.find(key);
                       p != previous.end() && p->second.cells > 0 && p->second.cells < cells) {
                // Time scales with cells: 0.01 s at 1,000 symbols predicts about 1 s at 10,000
                // (about 100 times the cells) and about 100 s at 100,000, which the default 20 s
                // limit skips.
                const double ratio = cells / p->second.cells;
                const double seconds = p->second.seconds * ratio;
                // Only the growth above the baseline is scaled: a baseline of 4 MB, a previous
                // peak of 14 MB and a ratio of 100 predict 4 + 10 x 100 = 1004 MB.
                const double rss =
                    static_cast<double>(baseline_kb)
                    + static_cast<double>(std::max(0L, p->second.rss_kb - baseline_kb)) * ratio;
                if (rss > static_cast<double>(memory_limit_kb))
                    row.note = "skipped (memory: about " + format_memory(static_cast<long>(rss))
                               + " predicted)";
                else if (seconds > o.budget.cell_limit)
                    row.note = "skipped (time: about " + format_time(seconds) + " predicted)";
            }
            if (row.note.empty()) {
                run_in_child(c, impl, o.budget, scratch, hard_limit, row);
                if (row.ran)
                    previous[key] = {row.cells, row.seconds, row.rss_kb};
            }
            rows.push_back(std::move(row));
        }

        // Every result of a group is the same optimum. Ours (the first rux row that ran) is the
        // reference; parasail's striped kernels are known to miss it on some pairs.
        auto& ref = reference[c.group()];
        // Set once per group, from the first case of the group that had a rux row that ran; later
        // cases of the group are checked against it.
        if (ref.second.empty()) {
            for (const Row& row : rows) {
                if (row.ran && row.side == Side::rux) {
                    ref = {row.value, row.impl};
                    break;
                }
            }
        }
        std::vector<std::string> case_mismatches;
        for (Row& row : rows) {
            // A row that did not run is not exact, so it cannot be the best peer.
            if (!row.ran) {
                row.exact = false;
                continue;
            }
            // Without a reference (no rux row ran in the group) nothing is compared.
            if (ref.second.empty() || row.value == ref.first)
                continue;
            row.exact = false;
            const std::string what = c.title() + ": " + row.impl + " gives "
                                     + std::to_string(row.value) + ", " + ref.second + " gives "
                                     + std::to_string(ref.first);
            // Striped parasail is only noted as inexact; every other row with a different optimum
            // is a MISMATCH.
            if (row.striped) {
                row.note = "(inexact: " + std::to_string(row.value) + ", optimum "
                           + std::to_string(ref.first) + ")";
                inexact.push_back(what);
            } else {
                row.note = "MISMATCH: " + std::to_string(row.value) + ", ours "
                           + std::to_string(ref.first);
                case_mismatches.push_back(what);
            }
        }
        // The fastest exact peer's time; 0 means none, and the ratio column shows "-".
        double best_peer = 0;
        for (const Row& row : rows) {
            if (row.side == Side::peer && row.ran && row.exact
                && (best_peer == 0 || row.seconds < best_peer))
                best_peer = row.seconds;
        }
        for (const Row& row : rows)
            print_row(c, row, best_peer);
        for (const Row& row : rows) {
            // Cuts the 8 characters of "FAILED: " from the note.
            if (row.note.starts_with("FAILED"))
                failures.push_back(c.title() + ": " + row.impl + ": " + row.note.substr(8));
        }
        for (const std::string& m : case_mismatches)
            std::printf("!!! MISMATCH %s\n", m.c_str());
        mismatches.insert(mismatches.end(), case_mismatches.begin(), case_mismatches.end());
        std::fflush(stdout);
    }

    // Removes the FASTA and records files of every rux-align cell.
    std::filesystem::remove_all(scratch);
    std::printf("\n");
    for (const std::string& m : inexact)
        std::printf("inexact (parasail striped): %s\n", m.c_str());
    for (const std::string& f : failures)
        std::printf("!!! FAILED %s\n", f.c_str());
    // Mismatches, edlib's ends included, are listed again at the end and return 1.
    if (!mismatches.empty()) {
        std::printf("!!! %zu MISMATCH%s against our optimum:\n", mismatches.size(),
                    mismatches.size() == 1 ? "" : "ES");
        for (const std::string& m : mismatches)
            std::printf("!!! MISMATCH %s\n", m.c_str());
        return 1;
    }
    // Failed cells and model disagreements also return 1, but without the mismatch listing.
    if (!failures.empty() || !model_disagreements.empty())
        return 1;
    std::printf("every exact peer agreed with rux_dp on every case it ran\n");
    return 0;
}

}  // namespace

// Exit status 2 with the usage text for bad arguments, otherwise run's status: 0 when everything
// agreed, 1 otherwise.
int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception&) {
        // A number that does not parse.
    }
    if (!options) {
        usage();
        return 2;
    }
    return run(*options);
}
