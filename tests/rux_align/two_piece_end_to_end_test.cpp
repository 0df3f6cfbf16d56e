// Two-piece affine gaps on the command line: solve, verify and compare through every format, the
// option errors, and minimap2 map-ont records whose AS:i only two-piece gaps reproduce.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.hpp"

namespace {

using namespace rux_dp::test;

// Scoring shared by every run, each option with a leading space so the strings can be appended
// straight onto a command; on its own it gives a one-piece affine gap.
const std::string map_ont =
    " --match 2 --mismatch-penalty 4 --gap-open=-4 --gap-extend=-2 --ambiguous-score=-1";
// The second gap piece, appended to switch the runs to two-piece gaps; giving only one of these
// two options is an option error (see OptionErrors).
const std::string second_piece = " --gap-open2=-24 --gap-extend2=-1";

TEST(TwoPieceEndToEnd, SolveVerifyCompareInEveryAffineModeAndFormat) {
    // Pairs with gaps longer than 20, where the second piece is the better one.
    const std::string core = "ACGTTGCAAGCTTACGGATCCATGCAGTCAGTACGATCGATGCATGCCGTAGCTAGCTAGGA";
    // Query a is the core with 25 T's inserted after base 30, b is the core itself and c is empty;
    // target x is the core between GG and CC, y drops the core's bases 20 to 44 (25 bases), z is
    // four bases, so a and y need gaps of 25.
    const std::string q =
        write_file("two_piece_q.fa", ">a\n" + core.substr(0, 30) + std::string(25, 'T')
                                         + core.substr(30) + "\n>b\n" + core + "\n>c\n\n");
    const std::string t =
        write_file("two_piece_t.fa", ">x\nGG" + core + "CC\n>y\n" + core.substr(0, 20)
                                         + core.substr(45) + "\n>z\nACGT\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    // Every affine mode must accept the second piece, not just global.
    for (const std::string mode : {"global-affine", "local-affine", "semiglobal-affine"}) {
        SCOPED_TRACE(mode);
        // The JSONL from the cross-checked solve is the reference that each format's output is
        // compared with below; it is rewritten for each mode.
        const std::string native = (scratch() / "two_piece.jsonl").string();
        const Outcome solved = run_rux_align("solve " + mode + inputs + map_ont + second_piece
                                             + " --format jsonl --cross-check --output " + native);
        ASSERT_EQ(solved.status, 0) << solved.err;
        const std::string records = slurp(native);
        // The two-piece options must reach the records as their own kind, and the cross-check must
        // leave no record marked invalid.
        EXPECT_NE(records.find(R"("kind":"two-piece-affine")"), std::string::npos);
        EXPECT_EQ(records.find(R"("status":"invalid")"), std::string::npos) << records;
        for (const std::string format : {"jsonl", "paf", "sam"}) {
            SCOPED_TRACE(format);
            const std::string path = (scratch() / ("two_piece." + format)).string();
            ASSERT_EQ(run_rux_align("solve " + mode + inputs + map_ont + second_piece + " --format "
                                    + format + " --output " + path)
                          .status,
                      0);
            // Only PAF and SAM get the mode and scoring again; a JSONL alignment is verified and
            // compared without them, so the file itself must carry them.
            const std::string problem =
                format == "jsonl" ? "" : " --mode " + mode + map_ont + second_piece;
            const Outcome verified = run_rux_align("verify --alignment " + path + " --format "
                                                   + format + problem + inputs);
            EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
            // Status 0 alone is not enough: each alignment must be reported optimal under the
            // two-piece scoring.
            EXPECT_NE(verified.out.find("Verified (Optimal)"), std::string::npos);
            const Outcome compared =
                run_rux_align("compare --left " + native + " --left-format jsonl --right " + path
                              + " --right-format " + format + problem + inputs);
            EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
        }
    }
}

TEST(TwoPieceEndToEnd, OptionErrors) {
    struct Case {
        std::string args;
        std::string err;
    };
    // Each case must end with status 2 and an error containing the given text: a second-piece
    // option without its partner (checked by both solve and verify), a linear mode given the
    // second piece, and a backend that cannot take two-piece gaps.
    const Case cases[] = {
        {"solve global-affine --query A --target A --gap-open2=-24",
         "--gap-open2 requires --gap-extend2"},
        {"solve local-affine --query A --target A --gap-extend2=-1",
         "--gap-extend2 requires --gap-open2"},
        {"solve global-linear --query A --target A --gap-open2=-24 --gap-extend2=-1",
         "--gap-open2"},
        {"solve global-affine --query A --target A --gap-open2=-24 --gap-extend2=-1 --backend "
         "banded-affine",
         "banded-affine does not support two-piece gaps; use --backend auto or rux"},
        {"verify --alignment /dev/null --format paf --query A --target A --mode local-linear "
         "--match 1 --mismatch-penalty 1 --gap=-1 --gap-open2=-24 --gap-extend2=-1",
         "--gap-open2 and --gap-extend2 apply only to --mode global-affine, local-affine and "
         "semiglobal-affine"},
        {"verify --alignment /dev/null --format paf --query A --target A --mode local-affine "
         "--match 1 --mismatch-penalty 1 --gap-open=-1 --gap-extend=-1 --gap-open2=-24",
         "--gap-open2 requires --gap-extend2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run_rux_align(c.args);
        // Option errors exit with 2, apart from the 1 that MinimapMapOntScoresAreReproduced
        // expects when records fail verification.
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

// minimap2 -ax map-ont (tests/data/mappers/make-ont-fixture): every AS:i is the record's score
// under -A2 -B4 -O4,24 -E2,1 and --score-N 1; with the first piece alone, the records holding a
// gap longer than 20 bases fail.
TEST(TwoPieceEndToEnd, MinimapMapOntScoresAreReproduced) {
    // RUX_TEST_DATA_DIR is a string literal, joined to the suffix at compile time.
    const std::string dir = RUX_TEST_DATA_DIR "/mappers/";
    const std::string summary = (scratch() / "two_piece_summary.json").string();
    const std::string base =
        "verify --alignment " + dir + "mm2-ont.sam --format sam --query-file " + dir
        + "ont.fa --target-file " + dir + "ont-ref.fa --mode local-affine" + map_ont
        + " --strands both --level score --output-format jsonl --summary " + summary;
    // With both gap pieces every one of the 12 records verifies and the run exits 0.
    const Outcome two = run_rux_align(base + second_piece);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(slurp(summary).find(R"("records":12,"reports":{"verified":12})"), std::string::npos)
        << slurp(summary);
    // The same summary path is rewritten by this run, so the file read below holds only the
    // one-piece result: exit 1, with 5 of the 12 records failing on their realized objective.
    const Outcome one = run_rux_align(base);
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_NE(slurp(summary).find(R"("reports":{"invalid":5,"verified":7},"failed_checks":)"
                                  R"({"realized_objective":5})"),
              std::string::npos)
        << slurp(summary);
}

}  // namespace
