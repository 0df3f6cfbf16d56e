// Two-piece affine gaps through the oracle: solve, verify, compare and the record's JSON.

#include "rux_dp/oracle/compare.hpp"
#include "rux_dp/oracle/json_reader.hpp"
#include "rux_dp/oracle/json_writer.hpp"
#include "rux_dp/oracle/traceback.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "oracle_fixtures.hpp"

namespace rux_dp {
namespace {

using namespace oracle_test;

// minimap2's map-ont scoring (-A2 -B4 -O4,24 -E2,1, N scored -1).
ProblemSpec two_piece(AlignmentMode mode, std::int32_t open2 = -24, std::int32_t extend2 = -1) {
    // For a run of k gap symbols the first piece costs 4 + 2k and the second costs 24 + k. The two
    // are equal at k = 20, and for longer runs the second piece is cheaper.
    return ProblemSpec{
        .mode = mode,
        .scoring = TwoPieceAffineScoring{
            .substitution =
                MatchMismatchScheme{.match_score = 2, .mismatch_penalty = 4, .ambiguous_score = -1},
            .gap_open = -4,
            .gap_extend = -2,
            .gap_open2 = open2,
            .gap_extend2 = extend2}};
}

// Two-piece scoring is tried only under affine modes. `ComparisonAndPolicies` shows a linear mode
// being refused.
constexpr std::array<AlignmentMode, 3> affine_modes{
    AlignmentMode::global_affine, AlignmentMode::local_affine, AlignmentMode::semiglobal_affine};

// On a failed solve this records the error and returns a default record, so the calling test can
// go on checking.
AlignmentRecord solved(SolveRequest request) {
    auto record = solve(std::move(request));
    EXPECT_TRUE(record.has_value()) << record.error();
    return record ? *record : AlignmentRecord{};
}

// Copies of a core, the query with 30 inserted bases, the target without 25 of the core's: the
// second piece is the better one for both gaps.
std::pair<std::string, std::string> long_gap_pair(std::mt19937_64& rng) {
    // The core uses ACGTN, so the N symbol's -1 score is exercised. The inserted 30 bases are
    // drawn from ACGT only.
    const std::string core = test_support::random_sequence(rng, 80, "ACGTN");
    const std::string query =
        core.substr(0, 20) + test_support::random_sequence(rng, 30, "ACGT") + core.substr(20);
    // The target drops core[45..70), 25 symbols. Both that gap and the 30-symbol insertion are
    // past the 20-symbol point where the second piece wins.
    return {query, core.substr(0, 45) + core.substr(70)};
}

TEST(TwoPieceOracle, SolvedRecordsVerifyAtLevelOptimalInEveryMode) {
    std::mt19937_64 rng(2124);
    // `nullopt` leaves the block size to the solver's default.
    const std::optional<std::uint64_t> block_sizes[] = {std::nullopt, 1, 3, 64};
    for (const AlignmentMode mode : affine_modes) {
        for (const std::string backend : {"auto", "rux"}) {
            for (const auto& block_size : block_sizes) {
                for (int round = 0; round < 5; ++round) {
                    auto [query, target] =
                        round % 2 == 0 ? long_gap_pair(rng) : random_pair(rng, 50);
                    SolveRequest r = request_for(two_piece(mode), query, target);
                    r.backend = backend;
                    r.block_size = block_size;
                    r.cross_check = true;
                    r.both_strands = round == 3;
                    r.operations = round == 1;
                    SCOPED_TRACE(std::string(mode_name(mode)) + " " + backend + " "
                                 + pair_text(query, target));
                    const AlignmentRecord record = solved(r);
                    EXPECT_EQ(record.verification.status, VerificationStatus::verified);
                    EXPECT_EQ(record.verification.level, VerificationLevel::optimal);
                    // `verify_record` re-checks the record on its own, apart from the verification
                    // the solve produced.
                    const VerificationReport report = verify_record(record, query, target);
                    EXPECT_EQ(report.verification.status, VerificationStatus::verified)
                        << testing::PrintToString(failed_names(report.verification.checks));
                    // The record read back from its JSON is the same record.
                    const auto read = read_alignment_record(json_text(record));
                    ASSERT_TRUE(read.has_value()) << read.error();
                    EXPECT_EQ(*read, record);
                }
            }
        }
    }
}

// The same alignment judged under both scorings: a 30-base gap scores -54 with the second piece
// and -64 with the first alone, so the record's score is realised only under its own scoring.
TEST(TwoPieceOracle, RescoreTakesTheBetterPiecePerRun) {
    const std::string query = "ACGTACGTAC";
    const std::string target = "ACGTA" + std::string(30, 'T') + "CGTAC";
    SolveRequest request = request_for(two_piece(AlignmentMode::global_affine), query, target);
    const AlignmentRecord record = solved(request);
    // 10 matches at 2 give 20. The 30-symbol deletion costs 24 + 30 = 54 under the second piece.
    EXPECT_EQ(record.alignment.objective.value, 20 - 54);
    EXPECT_EQ(record.alignment.trace->cigar.text(), "5=30D5=");
    EXPECT_EQ(verify_record(record, query, target).verification.status,
              VerificationStatus::verified);

    // The same alignment rescored with the first piece alone costs 4 + 60 = 64 for the gap. The
    // stored score then no longer matches, so `realized_objective` is the only check that fails.
    AlignmentRecord one_piece = record;
    one_piece.problem.scoring = AffineScoring{
        .substitution = std::get<TwoPieceAffineScoring>(record.problem.scoring).substitution,
        .gap_open = -4,
        .gap_extend = -2};
    const VerificationReport report =
        verify_record(one_piece, query, target, VerificationLevel::score);
    EXPECT_EQ(failed_names(report.verification.checks),
              (std::vector<std::string>{"realized_objective"}));

    AlignmentRecord tampered = record;
    // Even a difference of one in the stored score makes the record invalid.
    tampered.alignment.objective.value += 1;
    EXPECT_EQ(verify_record(tampered, query, target, VerificationLevel::score).verification.status,
              VerificationStatus::invalid);
}

TEST(TwoPieceOracle, JsonMembersAndReaderErrors) {
    // The members are written in a fixed order, with the second piece's two values last.
    const std::string text = json_text(two_piece(AlignmentMode::local_affine).scoring);
    EXPECT_EQ(text, R"({"kind":"two-piece-affine","substitution":{"kind":"match-mismatch",)"
                    R"("match_score":2,"mismatch_penalty":4,"ambiguous_score":-1},"gap_open":-4,)"
                    R"("gap_extend":-2,"gap_open2":-24,"gap_extend2":-1})");
    // A record whose two-piece scoring lacks the second piece is refused, not read as affine.
    AlignmentRecord record =
        solved(request_for(two_piece(AlignmentMode::local_affine), "ACGT", "ACGT"));
    std::string json = json_text(record);
    const std::string second = R"(,"gap_open2":-24,"gap_extend2":-1)";
    // With `gap_open2` and `gap_extend2` removed, the reader must refuse the record.
    json.erase(json.find(second), second.size());
    EXPECT_FALSE(read_alignment_record(json).has_value());
}

TEST(TwoPieceOracle, ComparisonAndPolicies) {
    std::mt19937_64 rng(5);
    auto [query, target] = long_gap_pair(rng);
    const AlignmentRecord left =
        solved(request_for(two_piece(AlignmentMode::local_affine), query, target));
    const AlignmentRecord right =
        solved(request_for(two_piece(AlignmentMode::local_affine), query, target));
    // Two solves of the same request must compare as equivalent.
    const auto report = compare(left, right, query, target);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->equivalent) << testing::PrintToString(report->differences);

    // The banded backend has no two-piece kernel: a clear refusal.
    SolveRequest banded = request_for(two_piece(AlignmentMode::global_affine), query, target);
    // The band is wide enough, so the refusal comes from the missing two-piece kernel and not from
    // the band.
    banded.backend = "banded-affine";
    banded.band = 100;
    const auto refused = solve(banded);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "banded-affine does not support two-piece gaps; use --backend auto or rux");

    // Two-piece scoring does not fit the linear modes.
    const auto linear = solve(request_for(two_piece(AlignmentMode::local_linear), "ACGT", "ACGT"));
    // The error names both the scoring model and the mode.
    ASSERT_FALSE(linear.has_value());
    EXPECT_EQ(linear.error(),
              "scoring model 'two-piece-affine' is incompatible with mode local-linear");
}

}  // namespace
}  // namespace rux_dp
