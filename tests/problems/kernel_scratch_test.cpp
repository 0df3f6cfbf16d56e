/*
 * Checks that the kernels which keep work buffers in a KernelScratch give the same results
 * whichever buffers earlier calls left behind, and that a scratch holds only bounded memory. The
 * first test wraps each computation as a Task, records its Outcome with no scratch, then reruns
 * every task in a shuffled order on two shared scratches and compares. The second test drives one
 * scratch through row passes, banded affine tables and a semiglobal engine run, reading
 * capacity_bytes after each, then checks what trim and release leave.
 */
#include "rux_dp/problems/kernel_scratch.hpp"
#include "rux_dp/problems/banded_affine.hpp"

#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/linear_rows_detail.hpp"
#include "rux_dp/problems/nw_affine.hpp"
#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/problems/semiglobal.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"
#include "rux_dp/problems/smith_waterman.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/score_dp_brute_force.hpp"

namespace rux_dp {
namespace {

namespace ts = test_support;

// Compared with the defaulted ==; tasks that produce only a score leave the path empty, and a
// computation that yields nothing is recorded as score -1.
struct Outcome {
    std::int32_t score = 0;
    std::vector<PathCell> path;
    bool operator==(const Outcome&) const = default;
};

// The problem is taken by value, so setting its scratch leaves the caller's copy alone; the path
// is moved out of the engine's run.
template <class Problem>
Outcome engine_outcome(Problem problem, KernelScratch* scratch, std::uint64_t block) {
    problem.scratch = scratch;
    auto run = RuxEngine<Problem>(problem, block).run_with_stats();
    return {run.score, std::move(run.path)};
}

// One computation that takes its scratch from the caller (null: its own for every call).
using Task = std::function<Outcome(KernelScratch*)>;

// For each target symbol r draws 0 to 9: 0 drops it, 1 puts a random base in its place, 2 keeps it
// and adds a random base after, and the rest keep it. With target "AC" and draws 0 then 2 the
// query is "C" followed by one random base.
std::string related(std::mt19937_64& rng, const std::string& target) {
    std::string query;
    for (const char c : target) {
        const auto r = rng() % 10;
        if (r == 0)
            continue;
        query.push_back(r == 1 ? "ACGT"[rng() % 4] : c);
        if (r == 2)
            query.push_back("ACGT"[rng() % 4]);
    }
    return query;
}

// Every kernel that keeps buffers, on pairs from empty to past the kept sizes: run with two
// scratches in turn, in shuffled order, so that each finds the buffers of other modes and sizes
// left in its scratch, the results are those of a fresh scratch for every call.
TEST(KernelScratch, ReusedScratchesGiveTheResultsOfFreshOnes) {
    std::mt19937_64 rng(2026);
    const auto scoring = SubstitutionScoring::match_mismatch(2, 3);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Lengths run from empty up to 2,500, around the sizes a scratch keeps.
    for (const std::size_t n : {0, 1, 17, 64, 300, 900, 2'500}) {
        const std::string target = ts::random_sequence(rng, n);
        pairs.emplace_back(related(rng, target), target);
    }
    const std::string wide = ts::random_sequence(rng, 20'000);
    pairs.emplace_back(wide.substr(7'000, 150), wide);  // rows wider than the kept size

    std::vector<Task> tasks;
    for (const auto& [query, target] : pairs) {
        // One negative and one positive gap score, so each problem is run under both signs.
        for (const std::int32_t gap : {-2, 1}) {
            for (const std::uint64_t block : {std::uint64_t{1}, std::uint64_t{23}}) {
                // Of these pairs only the 2,500-symbol one has a query over 1,000 symbols, so only
                // that pair skips block size 1.
                if (query.size() > 1'000 && block == 1)
                    continue;
                // query, target and scoring are captured by reference and outlive every task
                // within this test; gap and block are copied because the loop changes them.
                tasks.push_back([&, gap, block](KernelScratch* s) {
                    return engine_outcome(
                        NwProblem{.scoring = scoring, .query = query, .target = target, .gap = gap},
                        s, block);
                });
                tasks.push_back([&, gap, block](KernelScratch* s) {
                    return engine_outcome(
                        SmithWatermanProblem{
                            .scoring = scoring, .query = query, .target = target, .gap = gap},
                        s, block);
                });
                tasks.push_back([&, gap, block](KernelScratch* s) {
                    return engine_outcome(
                        SemiGlobalProblem{
                            .scoring = scoring, .query = query, .target = target, .gap = gap},
                        s, block);
                });
            }
            tasks.push_back([&, gap](KernelScratch* s) {
                const NwProblem problem{
                    .scoring = scoring, .query = query, .target = target, .gap = gap, .scratch = s};
                const auto run = nw_whole_table_run(problem, 7);
                return run ? Outcome{run->score, run->path} : Outcome{-1, {}};
            });
            tasks.push_back([&, gap](KernelScratch* s) {
                const SmithWatermanProblem problem{
                    .scoring = scoring, .query = query, .target = target, .gap = gap, .scratch = s};
                return Outcome{problem.full_table_score(), {}};
            });
            tasks.push_back([&, gap](KernelScratch* s) {
                const SemiGlobalProblem problem{
                    .scoring = scoring, .query = query, .target = target, .gap = gap, .scratch = s};
                return Outcome{problem.full_table_score(), {}};
            });
        }
        // Leaves out the 20,000-symbol target with its 150-symbol window, whose lengths add to
        // 20,150.
        if (query.size() + target.size() < 10'000) {
            tasks.push_back([&](KernelScratch* s) {
                const NwAffineProblem problem{.scoring = scoring,
                                              .query = query,
                                              .target = target,
                                              .gap_open = -4,
                                              .gap_extend = -1,
                                              .scratch = s};
                // Band 40; the AffineCell path is turned into PathCells so that it compares like
                // the other Outcomes.
                const auto banded = trace_banded_affine(problem, 40);
                Outcome out{banded ? banded->score : -1, {}};
                if (banded) {
                    for (const AffineCell& cell : banded->path)
                        out.path.emplace_back(cell.row, cell.col);
                }
                return out;
            });
        }
    }

    // The reference results come first, each from a call with a null scratch.
    std::vector<Outcome> fresh;
    for (const Task& task : tasks)
        fresh.push_back(task(nullptr));
    std::vector<std::size_t> order(tasks.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // The same seeded generator shuffles, so the order repeats from run to run.
    std::shuffle(order.begin(), order.end(), rng);
    KernelScratch scratches[2];
    // Alternating the two scratches by k % 2 means each task finds the leftovers of a different
    // earlier task.
    for (std::size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE("task " + std::to_string(order[k]));
        ASSERT_EQ(tasks[order[k]](&scratches[k % 2]), fresh[order[k]]);
    }
}

// What a scratch holds can be read off it, a buffer past the kept size is never kept, trim
// leaves only small buffers (and the table mapping, which is bounded), release leaves nothing.
TEST(KernelScratch, KeepsOnlyBoundedBuffersAndShowsWhatItHolds) {
    std::mt19937_64 rng(5);
    const auto scoring = SubstitutionScoring::match_mismatch(2, 3);
    KernelScratch scratch;
    // A new scratch holds nothing.
    EXPECT_EQ(scratch.capacity_bytes(), 0U);

    // A row pass wider than the kept size has buffers of its own.
    const std::string wide = ts::random_sequence(rng, 3 * KernelScratch::kept_elements);
    std::vector<std::int32_t> row(wide.size() + 1, 0);
    detail::advance_linear_rows(scratch, row, wide.substr(0, 40), wide, scoring, -2,
                                detail::LinearStart::any_row);
    // Still zero: the buffers for this wide row pass are not kept.
    EXPECT_EQ(scratch.capacity_bytes(), 0U);
    // A narrow one keeps its buffers for the next pass.
    const std::string narrow = ts::random_sequence(rng, 1'000);
    std::vector<std::int32_t> narrow_row(narrow.size() + 1, 0);
    detail::advance_linear_rows(scratch, narrow_row, narrow.substr(0, 40), narrow, scoring, -2,
                                detail::LinearStart::any_row);
    const std::size_t pass_bytes = scratch.capacity_bytes();
    EXPECT_GT(pass_bytes, 0U);
    // The bound allows three int32 buffers of kept_elements plus 64 elements each.
    EXPECT_LE(pass_bytes, 3 * (KernelScratch::kept_elements + 64) * sizeof(std::int32_t));

    // A banded affine table of a few megabytes: its mapping is kept and serves the next table.
    const std::string target = ts::random_sequence(rng, 8'000);
    const std::string query = related(rng, target);
    const NwAffineProblem affine{.scoring = scoring,
                                 .query = query,
                                 .target = target,
                                 .gap_open = -4,
                                 .gap_extend = -1,
                                 .scratch = &scratch};
    ASSERT_TRUE(trace_banded_affine(affine, 100));
    const std::size_t with_table = scratch.capacity_bytes();
    // The kept table mapping adds at least 1 << 21 bytes, 2,097,152, over the row-pass buffers.
    EXPECT_GE(with_table, pass_bytes + (std::size_t{1} << 21));
    ASSERT_TRUE(trace_banded_affine(affine, 100));
    // An unchanged capacity on the second table shows the mapping was reused rather than grown.
    EXPECT_EQ(scratch.capacity_bytes(), with_table);

    // The local and semiglobal passes keep 64 rows of predecessor bits of the whole target.
    const std::string long_target = ts::random_sequence(rng, 100'000);
    const std::string read = long_target.substr(50'000, 64);
    const SemiGlobalProblem semiglobal{
        .scoring = scoring, .query = read, .target = long_target, .gap = -2, .scratch = &scratch};
    const auto run = RuxEngine<SemiGlobalProblem>(semiglobal, 64).run_with_stats();
    // The read is an exact 64-symbol slice of the target, so with a match score of 2 the best
    // score is 64 × 2 = 128.
    EXPECT_EQ(run.score, 128);
    const std::size_t bits_bytes = scratch.row_bits.capacity() * sizeof(std::uint32_t);
    // row_bits is expected over the kept buffer size only when AVX-512BW is the active instruction
    // set.
    if (simd::active_isa() == simd::Isa::avx512bw) {
        EXPECT_GT(bits_bytes, KernelScratch::kept_buffer_bytes);
    }
    const std::size_t before_trim = scratch.capacity_bytes();
    scratch.trim();
    EXPECT_EQ(scratch.row_bits.capacity(), 0U);
    // trim gives back row_bits, but capacity_bytes counts it as lost only when it held more than
    // kept_buffer_bytes.
    EXPECT_EQ(scratch.capacity_bytes(),
              before_trim - (bits_bytes > KernelScratch::kept_buffer_bytes ? bits_bytes : 0));
    // The table mapping survives trim.
    EXPECT_GT(scratch.table_mapping.length, 0U);

    scratch.release();
    // release leaves the scratch empty, as at construction.
    EXPECT_EQ(scratch.capacity_bytes(), 0U);
}

}  // namespace
}  // namespace rux_dp
