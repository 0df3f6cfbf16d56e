// The global linear last row and the local best cell (score only) on each instruction set and
// lane width, against the plain reference and, where it is installed, parasail's scan kernels on
// the same pairs.

#include "rux_dp/engine/rux_engine.hpp"
#include "rux_dp/problems/linear_rows_detail.hpp"
#include "rux_dp/problems/nw_align.hpp"
#include "rux_dp/problems/simd_dispatch.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef RUX_HAVE_PARASAIL
#include <parasail.h>
#endif

namespace {

using namespace rux_dp;
using simd::Isa;
using simd::Lanes;

// Unit scores keep every value of a 10,000 x 10,000 table inside 16 bits, for both kernels.
constexpr std::int32_t kMatch = 1;
// Given as a positive penalty to match_mismatch and negated for parasail, so both kernels score a
// mismatch as -1.
constexpr std::int32_t kMismatchPenalty = 1;
// Gap scores are negative here; parasail gets the negation as its penalty.
constexpr std::int32_t kGap = -1;

// A pair of related sequences over `alphabet`: the target is the query with about 10%
// substitutions.
std::pair<std::string, std::string> related_pair(std::size_t length,
                                                 std::string_view alphabet = "ACGT") {
    // The length seeds the generator, so every benchmark of one length sees the same pair and the
    // post-timing checks compare like with like.
    std::mt19937_64 rng(length);
    std::string query(length, 'A');
    for (auto& c : query)
        c = alphabet[rng() % alphabet.size()];
    std::string target = query;
    // A redrawn symbol may come out unchanged, so the real substitution rate is about 10% × (1 −
    // 1/|alphabet|), e.g. 7.5% for ACGT.
    for (auto& c : target)
        if (rng() % 10 == 0)
            c = alphabet[rng() % alphabet.size()];
    return {query, target};
}

// A function-local static builds the scoring once and every benchmark shares it.
const SubstitutionScoring& scoring() {
    static const SubstitutionScoring s =
        SubstitutionScoring::match_mismatch(kMatch, kMismatchPenalty);
    return s;
}

// The counter is m·n cells per iteration as a rate; 10,000 × 10,000 counts 10^8 cells per
// iteration.
void set_cells(benchmark::State& state, std::size_t m, std::size_t n) {
    state.counters["cells/s"] = benchmark::Counter(
        static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// Protein with BLOSUM62: a matrix model, so the passes run the row kernels on every instruction
// set (match/mismatch passes on AVX-512BW take the anti-diagonal kernel).
constexpr std::string_view kProtein = "ARNDCQEGHILKMFPSTWYV";
constexpr std::int32_t kProteinGap = -4;

const SubstitutionScoring& blosum62() {
    static const SubstitutionScoring s =
        SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    return s;
}

void BM_LastRow(benchmark::State& state, Isa isa, Lanes lanes, std::size_t length, bool protein) {
    // Comparing the underlying values treats a larger Isa value as a wider instruction set; any
    // set above the machine's is skipped.
    if (static_cast<std::uint8_t>(isa) > static_cast<std::uint8_t>(simd::machine_isa())) {
        state.SkipWithError("instruction set not available on this machine");
        return;
    }
    const auto [q, t] = related_pair(length, protein ? kProtein : "ACGT");
    const SubstitutionScoring& model = protein ? blosum62() : scoring();
    const std::int32_t gap = protein ? kProteinGap : kGap;
    // The cap stays in force until the function returns, so it covers every timed pass.
    const simd::ScopedIsaCap cap(isa);
    // One entry for column 0 plus one per target symbol.
    std::vector<std::int32_t> row(t.size() + 1);
    detail::LinearKernel kernel;
    KernelScratch scratch;
    for (auto _ : state) {
        // The pass overwrites the row in place with the last row, so the global first row j·gap is
        // rebuilt before each pass (0, -1, -2, … for gap -1); this reset is inside the timed loop.
        for (std::size_t j = 0; j < row.size(); ++j)
            row[j] = static_cast<std::int32_t>(j) * gap;
        // The returned kernel records the instruction set and lane width the pass actually used.
        kernel = detail::advance_linear_rows(scratch, row, q, t, model, gap,
                                             detail::LinearStart::global_origin, nullptr, lanes);
        benchmark::DoNotOptimize(row.back());
    }
    // For scalar lanes only the width is compared; otherwise both must match, or the time would be
    // credited to the wrong variant.
    if (kernel.lanes != lanes || (lanes != Lanes::scalar && kernel.isa != isa)) {
        state.SkipWithError("the pass ran on another kernel than asked for");
        return;
    }
    // The row of the last timed pass is checked once, after timing, against the reference with the
    // same model and gap.
    if (row != nw_last_row_reference(q, t, model, gap)) {
        state.SkipWithError("last row differs from the reference");
        return;
    }
    // The cells counter is set only when both checks pass.
    set_cells(state, q.size(), t.size());
}

// The reference always runs DNA with unit scores and has no instruction set to choose.
void BM_LastRowReference(benchmark::State& state, std::size_t length) {
    const auto [q, t] = related_pair(length);
    for (auto _ : state)
        benchmark::DoNotOptimize(nw_last_row_reference(q, t, scoring(), kGap).back());
    set_cells(state, q.size(), t.size());
}

// The local best cell (Smith-Waterman, score only) with the peer table's scores: match 2,
// mismatch -4, gap -4, whose best cell at 10,000 x 10,000 may reach 20,000.
void BM_LocalBest(benchmark::State& state, Isa isa, Lanes lanes, std::size_t length) {
    if (static_cast<std::uint8_t>(isa) > static_cast<std::uint8_t>(simd::machine_isa())) {
        state.SkipWithError("instruction set not available on this machine");
        return;
    }
    const auto [q, t] = related_pair(length);
    const auto local_scoring = SubstitutionScoring::match_mismatch(2, 4);
    const simd::ScopedIsaCap cap(isa);
    detail::LinearKernel kernel;
    // Holds the last iteration's score for the check after the loop.
    std::int32_t best = 0;
    KernelScratch scratch;
    for (auto _ : state) {
        // The kernel is reported through the pointer, for the check after the loop.
        best = detail::local_linear_best(scratch, q, t, local_scoring, -4, lanes, &kernel);
        benchmark::DoNotOptimize(best);
    }
    if (kernel.lanes != lanes || (lanes != Lanes::scalar && kernel.isa != isa)) {
        state.SkipWithError("the pass ran on another kernel than asked for");
        return;
    }
    if (best != detail::local_linear_best_reference(q, t, local_scoring, -4)) {
        state.SkipWithError("best cell differs from the reference");
        return;
    }
    set_cells(state, q.size(), t.size());
}

// The whole engine (forward pass, splits, leaf tables and tracebacks) on one instruction set:
// DNA with unit scores, or protein with BLOSUM62 and gap -4.
void BM_NwEngine(benchmark::State& state, Isa isa, bool protein, std::size_t length) {
    if (static_cast<std::uint8_t>(isa) > static_cast<std::uint8_t>(simd::machine_isa())) {
        state.SkipWithError("instruction set not available on this machine");
        return;
    }
    const auto [q, t] = related_pair(length, protein ? "ARNDCQEGHILKMFPSTWYV" : "ACGT");
    KernelScratch scratch;
    const NwProblem problem{
        .scoring =
            protein ? SubstitutionScoring::matrix(SubstitutionMatrix::blosum62()) : scoring(),
        .query = q,
        .target = t,
        .gap = protein ? -4 : kGap,
        .scratch = &scratch};
    // The block is ceil(sqrt(length)): 1,000 gives 31.62… → 32, and 10,000 gives 100.
    const auto block =
        static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(length))));
    const simd::ScopedIsaCap cap(isa);
    for (auto _ : state) {
        // A fresh engine is built each iteration, so its setup is part of the timing.
        auto run = RuxEngine<NwProblem>(problem, block).run_with_stats();
        benchmark::DoNotOptimize(run.score);
    }
    set_cells(state, q.size(), t.size());
}

#ifdef RUX_HAVE_PARASAIL

// parasail takes positive penalties; a gap of k symbols costs open + (k - 1) extend, so a linear
// gap has open = extend = -gap (checked against nw_last_row below).
constexpr int kParasailGap = -kGap;

// The mismatch is passed as -kMismatchPenalty so parasail scores it -1, as scoring() does.
parasail_matrix_t* parasail_scoring() {
    static parasail_matrix_t* matrix = parasail_matrix_create("ACGT", kMatch, -kMismatchPenalty);
    return matrix;
}

int parasail_score(const std::string& q, const std::string& t) {
    parasail_result_t* result = parasail_nw_scan_16(q.data(), static_cast<int>(q.size()), t.data(),
                                                    static_cast<int>(t.size()), kParasailGap,
                                                    kParasailGap, parasail_scoring());
    // A saturated 16-bit result becomes INT_MIN, so it cannot match the row kernel's score by
    // chance.
    const int score = parasail_result_is_saturated(result) ? std::numeric_limits<int>::min()
                                                           : parasail_result_get_score(result);
    parasail_result_free(result);
    return score;
}

// The two scores agree on small random pairs and on the benchmark's pairs.
bool parasail_agrees(std::size_t length) {
    // A fixed seed gives the same 200 small pairs, each sequence 1 to 40 symbols long, on every
    // run.
    std::mt19937_64 rng(3);
    for (int k = 0; k < 200; ++k) {
        std::string q(1 + rng() % 40, 'A');
        std::string t(1 + rng() % 40, 'A');
        for (auto& c : q)
            c = "ACGT"[rng() % 4];
        for (auto& c : t)
            c = "ACGT"[rng() % 4];
        if (parasail_score(q, t) != nw_last_row(q, t, scoring(), kGap).back())
            return false;
    }
    const auto [q, t] = related_pair(length);
    return parasail_score(q, t) == nw_last_row(q, t, scoring(), kGap).back();
}

void BM_ParasailScan16(benchmark::State& state, std::size_t length) {
    // Agreement is checked before timing; on any disagreement nothing is timed.
    if (!parasail_agrees(length)) {
        state.SkipWithError("parasail and nw_last_row disagree");
        return;
    }
    const auto [q, t] = related_pair(length);
    // The result is allocated and freed inside the loop, so that cost is timed too.
    for (auto _ : state) {
        parasail_result_t* result = parasail_nw_scan_16(
            q.data(), static_cast<int>(q.size()), t.data(), static_cast<int>(t.size()),
            kParasailGap, kParasailGap, parasail_scoring());
        benchmark::DoNotOptimize(parasail_result_get_score(result));
        parasail_result_free(result);
    }
    set_cells(state, q.size(), t.size());
}

void BM_ParasailScanProfile16(benchmark::State& state, std::size_t length) {
    const auto [q, t] = related_pair(length);
    // The query profile is built once outside the timed loop, so only the alignment against the
    // target is timed.
    parasail_profile_t* profile =
        parasail_profile_create_16(q.data(), static_cast<int>(q.size()), parasail_scoring());
    int score = 0;
    for (auto _ : state) {
        parasail_result_t* result = parasail_nw_scan_profile_16(
            profile, t.data(), static_cast<int>(t.size()), kParasailGap, kParasailGap);
        score = parasail_result_get_score(result);
        benchmark::DoNotOptimize(score);
        parasail_result_free(result);
    }
    parasail_profile_free(profile);
    // Only the last iteration's score is checked, after the profile is freed.
    if (score != nw_last_row(q, t, scoring(), kGap).back()) {
        state.SkipWithError("parasail and nw_last_row disagree");
        return;
    }
    set_cells(state, q.size(), t.size());
}

#endif  // RUX_HAVE_PARASAIL

// The lambda runs during static initialisation, before main, registering names such as
// BM_NwLastRow/avx2_16/1000; the bool only forces that run.
const bool registered = [] {
    struct Variant {
        const char* name;
        Isa isa;
        Lanes lanes;
    };
    const Variant variants[] = {
        {"avx512bw_16", Isa::avx512bw, Lanes::bits16},
        {"avx512bw_32", Isa::avx512bw, Lanes::bits32},
        {"avx2_16", Isa::avx2, Lanes::bits16},
        {"avx2_32", Isa::avx2, Lanes::bits32},
        {"scalar", Isa::scalar, Lanes::scalar},
    };
    for (const std::size_t length : {std::size_t{1000}, std::size_t{10000}}) {
        // The suffix is "/1000" or "/10000".
        const std::string size = "/" + std::to_string(length);
        for (const Variant& v : variants)
            benchmark::RegisterBenchmark(("BM_NwLastRow/" + std::string(v.name) + size).c_str(),
                                         BM_LastRow, v.isa, v.lanes, length, false)
                ->Unit(benchmark::kMillisecond);
        // 16-bit lanes hold the protein rows of 1,000 columns, not of 10,000.
        for (const Variant& v : variants)
            if (length <= 1000 || v.lanes != Lanes::bits16)
                benchmark::RegisterBenchmark(
                    ("BM_NwLastRow/protein_" + std::string(v.name) + size).c_str(), BM_LastRow,
                    v.isa, v.lanes, length, true)
                    ->Unit(benchmark::kMillisecond);
        // The local kernels run on every variant at both lengths; the best cell's 20,000 stays
        // under the 16-bit limit of 32,767.
        for (const Variant& v : variants)
            benchmark::RegisterBenchmark(("BM_LocalBest/" + std::string(v.name) + size).c_str(),
                                         BM_LocalBest, v.isa, v.lanes, length)
                ->Unit(benchmark::kMillisecond);
        // One reference run per length.
        benchmark::RegisterBenchmark(("BM_NwLastRow/reference" + size).c_str(), BM_LastRowReference,
                                     length)
            ->Unit(benchmark::kMillisecond);
#ifdef RUX_HAVE_PARASAIL
        benchmark::RegisterBenchmark(("BM_Parasail/nw_scan_16" + size).c_str(), BM_ParasailScan16,
                                     length)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Parasail/nw_scan_profile_16" + size).c_str(),
                                     BM_ParasailScanProfile16, length)
            ->Unit(benchmark::kMillisecond);
#endif
        // Two models times three instruction sets per length, named for example
        // BM_NwEngine/protein_avx2/10000.
        for (const bool protein : {false, true})
            for (const Isa isa : {Isa::avx512bw, Isa::avx2, Isa::scalar})
                benchmark::RegisterBenchmark(
                    ("BM_NwEngine/" + std::string(protein ? "protein_" : "dna_")
                     + (isa == Isa::scalar ? "scalar"
                        : isa == Isa::avx2 ? "avx2"
                                           : "avx512bw")
                     + size)
                        .c_str(),
                    BM_NwEngine, isa, protein, length)
                    ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

// main runs every case registered above, including those from the lambda.
BENCHMARK_MAIN();
