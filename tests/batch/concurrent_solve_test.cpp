#include "rux_dp/batch/ordered_runner.hpp"
#include "rux_dp/oracle/solve.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "oracle/oracle_fixtures.hpp"

namespace rux_dp {
namespace {

using namespace oracle_test;

struct SolveJob {
    SolveRequest request;
    std::uint64_t cost() const { return request.query.size() + request.target.size(); }
};

// The record without its timing, which differs from run to run.
AlignmentRecord untimed(AlignmentRecord record) {
    record.metrics.reset();
    return record;
}

// Pairs of every mode and of sizes from a few symbols to past the kept buffer sizes, solved on
// several threads at once, each on its thread's scratch kept from pair to pair: the records are
// those of one solve at a time, each with a fresh scratch. Under ThreadSanitizer this also shows
// that the kernels share no memory between threads.
TEST(ConcurrentSolve, JobsOnTheirThreadsScratchGiveTheRecordsOfLoneSolves) {
    std::mt19937_64 rng(1717);
    std::vector<SolveRequest> requests;
    const std::size_t lengths[] = {3, 40, 150, 300, 520};
    for (int k = 0; k < 30; ++k) {
        const std::string target = test_support::random_sequence(rng, lengths[k % 5], "ACGT");
        const std::string query = mutated(rng, target, 8);
        SolveRequest request = request_for(every_mode()[k % 5], query, target);
        request.cross_check = k % 3 == 0;
        request.pair_index = static_cast<std::uint64_t>(k);
        requests.push_back(std::move(request));
    }
    // A long target for the local and semiglobal rows, and a banded affine table of a megabyte.
    const std::string long_target = test_support::random_sequence(rng, 20'000, "ACGT");
    requests.push_back(request_for(linear_problem(AlignmentMode::semiglobal_linear),
                                   long_target.substr(5'000, 120), long_target));
    requests.push_back(request_for(linear_problem(AlignmentMode::local_linear),
                                   mutated(rng, long_target.substr(9'000, 200), 8), long_target));
    const std::string affine_target = long_target.substr(0, 8'000);
    requests.push_back(
        request_for(affine_problem(), mutated(rng, affine_target, 12), affine_target));

    std::vector<AlignmentRecord> expected;
    for (const SolveRequest& request : requests) {
        auto record = solve(request);
        ASSERT_TRUE(record) << record.error();
        expected.push_back(untimed(std::move(*record)));
    }

    for (const std::uint64_t threads : {2, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::deque<SolveRequest> pending(requests.begin(), requests.end());
        const auto input = [&]() -> std::optional<InputItem<SolveJob>> {
            if (pending.empty())
                return std::nullopt;
            SolveJob job{.request = std::move(pending.front())};
            pending.pop_front();
            return InputItem<SolveJob>(std::move(job));
        };
        const auto job_fn = [](const int&, SolveJob&& job,
                               KernelScratch& scratch) -> BatchItem<AlignmentRecord> {
            auto record = solve(std::move(job.request), scratch);
            if (!record)
                return ErrorRecord::make(ErrorStage::solve, "solve_failed", record.error(), {});
            return untimed(std::move(*record));
        };
        std::vector<AlignmentRecord> got;
        const auto summary =
            run_ordered(input,
                        BatchOptions{.threads = threads,
                                     .max_in_flight = 8,
                                     .max_in_flight_bases = 64'000'000,
                                     .fail_fast = false},
                        0, job_fn, [&](BatchItem<AlignmentRecord>&& item) -> Result<void> {
                            if (auto* record = std::get_if<AlignmentRecord>(&item))
                                got.push_back(std::move(*record));
                            else
                                ADD_FAILURE() << std::get<ErrorRecord>(item).error.message;
                            return {};
                        });
        ASSERT_TRUE(summary) << summary.error();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], expected[k]) << "pair " << k;
    }
}

}  // namespace
}  // namespace rux_dp
