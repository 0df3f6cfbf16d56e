#include "rux_align/run.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string_view>
#include <variant>

namespace rux_align {

namespace {

/// `solve` allocates and frees its large tables (bands, rows) once per pair. The allocator would
/// serve the first ones of each size with fresh mappings and return them at once, so every pair
/// paid its page faults again until its adaptive threshold caught up; starting at the threshold
/// it adapts to anyway (32 MiB, trimming past twice that) keeps them for the next pair. A user's
/// own malloc settings in the environment win. `verify` and `compare` keep the allocator's
/// defaults: against a genome, memory held back raised their peak by about 35 MiB.
void tune_allocator() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if ((tunables != nullptr
         && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos)
        || std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr
        || std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr)
        return;
    constexpr int mmap_threshold = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    mallopt(M_TRIM_THRESHOLD, 2 * mmap_threshold);
}

}  // namespace

ExitStatus exit_status(const RunFlags& flags) {
    if (flags.saw_error)
        return ExitStatus::error;
    if (flags.saw_failure)
        return ExitStatus::failed;
    if (flags.saw_inconclusive)
        return ExitStatus::inconclusive;
    return ExitStatus::ok;
}

rux_dp::Result<void> check_thread_count(std::uint64_t threads) {
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t kernel_max = 0;
    if (std::ifstream("/proc/sys/kernel/threads-max") >> kernel_max && kernel_max > 0)
        limit = std::min(limit, kernel_max);
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::uint64_t>(limit, processes.rlim_cur);
    // Each thread reserves its stack; half the address space is left for everything else.
    rlimit space{};
    rlimit stack{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY
        && ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
        && stack.rlim_cur > 0)
        limit = std::min<std::uint64_t>(
            limit, std::max<std::uint64_t>(space.rlim_cur / 2 / stack.rlim_cur, 1));
    if (threads <= limit)
        return {};
    return std::unexpected("--threads " + std::to_string(threads)
                           + " is more than this system can start (at most " + std::to_string(limit)
                           + ")");
}

rux_dp::SubstitutionScheme substitution_scheme(std::int32_t match, std::int32_t mismatch_penalty,
                                               const std::optional<MatrixName>& matrix,
                                               std::optional<std::int32_t> ambiguous_score) {
    if (matrix)
        return rux_dp::Blosum62Scheme{};
    return rux_dp::MatchMismatchScheme{.match_score = match,
                                       .mismatch_penalty = mismatch_penalty,
                                       .ambiguous_score = ambiguous_score};
}

std::optional<std::string_view> value_text(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return std::string_view(*value);
}

std::optional<std::string_view> path_text(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return std::nullopt;
    return std::string_view(path->native());
}

std::optional<std::string> path_string(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return std::nullopt;
    return path->string();
}

rux_dp::Result<int> run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    auto parsed = parse_command_line(argc, argv, out, err);
    if (!parsed)
        return std::unexpected(std::move(parsed).error());
    if (const auto* early = std::get_if<EarlyExit>(&*parsed))
        return early->status;
    const Command& command = std::get<Cli>(*parsed).command;
    if (const auto* solve = std::get_if<SolveCommand>(&command)) {
        tune_allocator();
        return run_solve(*solve);
    }
    if (const auto* verify = std::get_if<VerifyCommand>(&command))
        return run_verify(*verify);
    if (const auto* merge = std::get_if<MergeCommand>(&command))
        return run_merge(*merge);
    return run_compare(std::get<CompareCommand>(command));
}

}  // namespace rux_align
