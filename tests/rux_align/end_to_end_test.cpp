// Runs the built program as a user would and checks its output, messages and exit status.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace {

using namespace rux_dp::test;

// `prefix` is shell text put before the program (a time limit, a background writer); `input` is
// its standard input.
Outcome run(const std::string& args, const std::string& prefix = "",
            const std::string& input = "/dev/null") {
    // Standard input defaults to /dev/null, so a run that reads it sees end of file at once
    // instead of waiting.
    return run_rux_align(args, prefix, input);
}

TEST(EndToEnd, UsageAndFatalMessages) {
    struct Case {
        std::string args;
        int status;
        std::string err_prefix;
    };
    // An empty err_prefix leaves standard error unchecked; every usage error exits 2 and --version
    // exits 0.
    const Case cases[] = {
        {"", 2, ""},
        {"--version", 0, ""},
        {"solve global-linear --query A --target A --scope score --format paf", 2,
         "rux-align: PAF and SAM require --scope alignment\n"},
        {"solve edit-distance --query A --target A --backend rux", 2,
         "rux-align: backend 'rux' is not supported for edit-distance; choose auto, "
         "adaptive-banded\n"},
        {"solve global-affine --query A --target A --scope score --backend banded-affine", 2,
         "rux-align: backend 'banded-affine' is not supported for global-affine; choose auto\n"},
        {"solve global-linear --query A --target A --block-size 0", 2,
         "rux-align: --block-size must be greater than zero\n"},
        {"solve global-linear --query A --target A --output /nonexistent/dir/out", 2,
         "rux-align: failed to create /nonexistent/dir/out: No such file or directory\n"},
        {"solve global-linear --query A --target A --shard 1/2 --format jsonl", 2,
         "rux-align: --shard needs --output: the shard's manifest is written beside it\n"},
        {"solve global-linear --query A --target A --shard 1/2 --output x", 2,
         "rux-align: --shard needs JSON Lines output (--format jsonl): only its records can be "
         "merged back in order\n"},
        {"verify --alignment /nonexistent --format jsonl --query A --target A --shard 2/2 "
         "--output x",
         2,
         "rux-align: --shard needs JSON Lines output (--output-format jsonl): only its records "
         "can be merged back in order\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        // Despite the field's name, a non-empty message must equal the whole of standard error.
        if (!c.err_prefix.empty()) {
            EXPECT_EQ(o.err, c.err_prefix);
        }
    }
    // --version prints exactly this line on standard output.
    EXPECT_EQ(run("--version").out, "rux-align 0.2.0-alpha.2\n");
}

TEST(EndToEnd, JsonFramingForZeroOneAndThreeRecords) {
    const std::string empty = write_file("empty.fa", "");
    const std::string one_q = write_file("one_q.fa", ">a\nACGT\n");
    const std::string one_t = write_file("one_t.fa", ">b\nAGT\n");
    const std::string three_q = write_file("three_q.fa", ">a\nACGT\n>b\nGG\n>c\nTTA\n");
    const std::string three_t = write_file("three_t.fa", ">x\nAGT\n>y\nGA\n>z\nTA\n");

    // Both sequence files are empty.
    const Outcome none = run("solve edit-distance --query-file " + empty + " --target-file " + empty
                             + " --format json");
    // An empty FASTA is a sequence error, not an empty pair list; the run reports it.
    EXPECT_EQ(none.status, 2);

    const Outcome one = run("solve edit-distance --query-file " + one_q + " --target-file " + one_t
                            + " --format json");
    // One record prints as a bare object: the output starts with '{' and ends with a newline, with
    // no enclosing array.
    EXPECT_EQ(one.status, 0);
    ASSERT_FALSE(one.out.empty());
    EXPECT_EQ(one.out.front(), '{');
    EXPECT_EQ(one.out.back(), '\n');

    const Outcome three = run("solve edit-distance --query-file " + three_q + " --target-file "
                              + three_t + " --format json");
    EXPECT_EQ(three.status, 0);
    // Three records are framed as an array: "[" on its own line, one line per record and "]" last,
    // 1 + 3 + 1 = 5 newlines.
    EXPECT_EQ(three.out.substr(0, 3), "[\n{");
    EXPECT_EQ(three.out.substr(three.out.size() - 4), "}\n]\n");
    EXPECT_EQ(std::count(three.out.begin(), three.out.end(), '\n'), 5);
}

TEST(EndToEnd, ErrorRecordsInlineOrInTheSidecar) {
    // The third target is missing: a non-recoverable pair count mismatch at pair 2.
    const std::string q = write_file("mm_q.fa", ">a\nACGT\n>b\nGG\n>c\nTTA\n");
    const std::string t = write_file("mm_t.fa", ">x\nAGT\n>y\nGA\n");
    // Inline, the error record joins the two results on standard output, giving 3 lines, and the
    // run exits 2.
    const Outcome inline_run =
        run("solve global-linear --query-file " + q + " --target-file " + t + " --format jsonl");
    EXPECT_EQ(inline_run.status, 2);
    EXPECT_EQ(std::count(inline_run.out.begin(), inline_run.out.end(), '\n'), 3);
    EXPECT_NE(inline_run.out.find("\"code\":\"pair_count_mismatch\""), std::string::npos);
    EXPECT_NE(inline_run.out.find("query and target sources differ at pair 2"), std::string::npos);

    const std::string sidecar = (scratch() / "errors.jsonl").string();
    const Outcome side = run("solve global-linear --query-file " + q + " --target-file " + t
                             + " --format jsonl --errors " + sidecar);
    EXPECT_EQ(side.status, 2);
    // With --errors, the results stay on standard output as 2 lines, while the single error
    // record, for pair index 2, goes to the sidecar.
    EXPECT_EQ(std::count(side.out.begin(), side.out.end(), '\n'), 2);
    const std::string errors = slurp(sidecar);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_NE(errors.find("\"pair_index\":2"), std::string::npos);

    // Text output without a sidecar fails fast with the record's own message.
    const Outcome text = run("solve global-linear --query-file " + q + " --target-file " + t);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "rux-align: query and target sources differ at pair 2\n");
}

TEST(EndToEnd, SolveVerifyCompareRoundTripsAndExitStatuses) {
    const std::string q = write_file("rt_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n");
    const std::string t = write_file("rt_t.fa", ">x\nACGTGCA\n>y\nGGATCACA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string scoring = " --match 2 --mismatch-penalty 1 --gap=-2";
    // Each mode and record format goes from solve to verify, and every record must come back
    // Verified (Optimal) with nothing Invalid.
    for (const std::string mode : {"global-linear", "local-linear", "semiglobal-linear"}) {
        SCOPED_TRACE(mode);
        for (const std::string format : {"jsonl", "paf", "sam"}) {
            SCOPED_TRACE(format);
            const std::string path = (scratch() / ("rt." + format)).string();
            ASSERT_EQ(
                run("solve " + mode + inputs + " --format " + format + " --output " + path).status,
                0);
            // JSON Lines verify is given no mode or scoring; PAF and SAM verify is given the mode
            // and these scoring options.
            const std::string problem = format == "jsonl" ? "" : " --mode " + mode + scoring;
            const Outcome verified =
                run("verify --alignment " + path + " --format " + format + problem + inputs);
            EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
            EXPECT_NE(verified.out.find("Verified (Optimal)"), std::string::npos);
            EXPECT_EQ(verified.out.find("Invalid"), std::string::npos);
        }
    }
    // SAM output is a well-formed file for samtools as well.
    if (std::system("command -v samtools >/dev/null 2>&1") == 0) {
        const std::string sam = (scratch() / "check.sam").string();
        ASSERT_EQ(run("solve global-affine" + inputs + " --format sam --output " + sam).status, 0);
        EXPECT_EQ(std::system(("samtools quickcheck " + sam).c_str()), 0);
        EXPECT_EQ(std::system(("samtools view " + sam + " >/dev/null 2>&1").c_str()), 0);
    }
    // A record claiming a better score than its alignment realises is invalid: status 1.
    const std::string good = (scratch() / "good.jsonl").string();
    ASSERT_EQ(run("solve global-linear" + inputs + " --format jsonl --output " + good).status, 0);
    std::string text = slurp(good);
    // `"value":` is 8 characters, so the digit 1 goes right before the first number after it; for
    // a nonnegative value, 9 becomes 19, a higher score than the alignment realises.
    const std::size_t at = text.find("\"value\":");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 8, "1");
    const std::string bad = write_file("bad.jsonl", text);
    // An invalid record makes verify exit 1.
    EXPECT_EQ(run("verify --alignment " + bad + " --format jsonl" + inputs).status, 1);
    // Too few cells allowed for the reference: inconclusive only, status 3.
    EXPECT_EQ(run("verify --alignment " + good + " --format jsonl --max-cells 1" + inputs).status,
              3);
    // A file compared with itself exits 0; compared with the altered file, compare exits 1.
    EXPECT_EQ(run("compare --left " + good + " --left-format jsonl --right " + good
                  + " --right-format jsonl" + inputs)
                  .status,
              0);
    EXPECT_EQ(run("compare --left " + good + " --left-format jsonl --right " + bad
                  + " --right-format jsonl" + inputs)
                  .status,
              1);
}

// The infix and prefix edit distances in every record format, read back by verify (the PAF and
// SAM objective is NM) and compared against the native records.
TEST(EndToEnd, EditDistanceInfixAndPrefixRoundTrip) {
    // Query c is empty, so each mode also meets an empty query.
    const std::string q = write_file("ends_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n>c\n\n");
    const std::string t = write_file("ends_t.fa", ">x\nTTACGTTGCATT\n>y\nGGATCAC\n>z\nACG\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    for (const std::string mode : {"edit-distance-infix", "edit-distance-prefix"}) {
        SCOPED_TRACE(mode);
        const std::string native = (scratch() / "ends.jsonl").string();
        // The cross-checked native records are the reference that every format is compared against
        // below.
        ASSERT_EQ(run("solve " + mode + inputs + " --format jsonl --cross-check --output " + native)
                      .status,
                  0);
        for (const std::string format : {"jsonl", "paf", "sam"}) {
            SCOPED_TRACE(format);
            const std::string path = (scratch() / ("ends." + format)).string();
            ASSERT_EQ(
                run("solve " + mode + inputs + " --format " + format + " --output " + path).status,
                0);
            // PAF and SAM verify and compare are told the mode; the edit-distance modes take no
            // scoring options.
            const std::string problem = format == "jsonl" ? "" : " --mode " + mode;
            const Outcome verified =
                run("verify --alignment " + path + " --format " + format + problem + inputs);
            EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
            EXPECT_NE(verified.out.find("Verified (Optimal)"), std::string::npos);
            const Outcome compared =
                run("compare --left " + native + " --left-format jsonl --right " + path
                    + " --right-format " + format + problem + inputs);
            EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
        }
    }
}

// A read from the reverse strand: solved on both strands, written as PAF and SAM, read back.
TEST(EndToEnd, BothStrandsFromSolveToVerifyAndCompare) {
    const std::string q = write_file("bs_q.fa", ">r1\nACGTTGCAGG\n>r2\nGGATTACA\n");
    // r1's reverse complement CCTGCAACGT sits inside x; r2 sits forward inside y.
    const std::string t = write_file("bs_t.fa", ">x\nTTCCTGCAACGTTT\n>y\nAAGGATTACAAA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string problem = " --mode local-linear --match 2 --mismatch-penalty 1 --gap=-2";
    // paths[0] holds the PAF and paths[1] the SAM; the two are compared against each other at the
    // end.
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
        const std::string format = k == 0 ? "paf" : "sam";
        paths[k] = (scratch() / ("bs." + format)).string();
        // solve searches both strands, so r1 is written on the minus strand.
        ASSERT_EQ(run("solve local-linear --strands both" + inputs + " --format " + format
                      + " --output " + paths[k])
                      .status,
                  0);
        const std::string verify =
            "verify --alignment " + paths[k] + " --format " + format + problem + inputs;
        const Outcome both = run(verify + " --strands both");
        EXPECT_EQ(both.status, 0) << both.out << both.err;
        EXPECT_EQ(both.out.find("Invalid"), std::string::npos) << both.out;
        // Without --strands both the reverse-strand record stays an error record.
        const std::string summary = (scratch() / "bs_summary.json").string();
        // Without --strands both the run exits 2, with one record verified and the reverse-strand
        // one counted as an error record.
        const Outcome forward = run(verify + " --output-format jsonl --summary " + summary);
        EXPECT_EQ(forward.status, 2);
        EXPECT_NE(forward.out.find(format == "paf" ? "PAF line 1 uses unsupported reverse strand"
                                                   : "SAM line 4 uses unsupported reverse strand"),
                  std::string::npos)
            << forward.out;
        EXPECT_EQ(slurp(summary),
                  "{\"command\":\"verify\",\"records\":2,\"reports\":{\"verified\":1},"
                  "\"failed_checks\":{},\"differences\":{},"
                  "\"error_records\":{\"invalid_alignment_record\":1},\"skipped_records\":{}}\n");
    }
    // r1 is 10 long and aligned over 0..10 on the minus strand to x, which is 14 long, at 2..12,
    // where CCTGCAACGT begins after the leading TT.
    EXPECT_NE(slurp(paths[0]).find("r1\t10\t0\t10\t-\tx\t14\t2\t12\t"), std::string::npos)
        << slurp(paths[0]);
    // PAF on the left and SAM on the right: the same alignments must compare equal across formats.
    const Outcome compared =
        run("compare --left " + paths[0] + " --left-format paf --right " + paths[1]
            + " --right-format sam --strands both" + problem + inputs);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

// Two result sets in different orders, one record short on the right, compared by query id.
TEST(EndToEnd, ComparePairsByName) {
    const std::string q = write_file("pn_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n>c\nTTTTGGGG\n");
    const std::string t = write_file("pn_t.fa", ">x\nACGTGCA\n>y\nGGATCACA\n>z\nTTTGGG\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string problem = " --mode local-linear --match 2 --mismatch-penalty 1 --gap=-2";
    const std::string left = (scratch() / "pn.jsonl").string();
    const std::string paf = (scratch() / "pn.paf").string();
    ASSERT_EQ(run("solve local-linear" + inputs + " --format jsonl --output " + left).status, 0);
    ASSERT_EQ(run("solve local-linear" + inputs + " --format paf --output " + paf).status, 0);
    // Right: the records of c and b (named "b/1", as some mappers keep it), in that order.
    std::string a_line, b_line, c_line;
    {
        // The PAF lines of a, b and c, in query order.
        std::istringstream lines(slurp(paf));
        std::getline(lines, a_line);
        std::getline(lines, b_line);
        std::getline(lines, c_line);
    }
    // b's line must start with "b" and a tab for the renaming below to work.
    ASSERT_TRUE(b_line.starts_with("b\t"));
    // b_line.substr(0, 1) is "b" and substr(1) starts at its tab, so the name becomes "b/1"; the
    // right file holds c, then b/1.
    const std::string right = write_file(
        "pn_right.paf", c_line + "\n" + b_line.substr(0, 1) + "/1" + b_line.substr(1) + "\n");
    const std::string summary = (scratch() / "pn_summary.json").string();
    const std::string compare = "compare --left " + left + " --left-format jsonl --right " + right
                                + " --right-format paf" + problem + inputs;
    // By name, b/1 pairs with b and c pairs with c, both equivalent; a has no partner, which is
    // reported on standard error and in the summary, and the status stays 0.
    const Outcome by_name = run(compare + " --pair-by name --summary " + summary);
    EXPECT_EQ(by_name.status, 0) << by_name.out << by_name.err;
    EXPECT_EQ(by_name.err, "rux-align: 1 left and 0 right records have no partner\n");
    EXPECT_NE(slurp(summary).find("\"reports\":{\"equivalent\":2}"), std::string::npos)
        << slurp(summary);
    EXPECT_NE(slurp(summary).find("\"unpaired_records\":{\"left\":[\"a\"],\"right\":[]}"),
              std::string::npos)
        << slurp(summary);
    // By position the same inputs are two different pairs and a count mismatch.
    EXPECT_EQ(run(compare + " --output-format jsonl").status, 2);
}

// bwa mem and minimap2 output made by tests/data/mappers/make-fixtures: with the options for
// mapper output, every record reaches its checks, and none becomes an error record.
TEST(EndToEnd, MapperOutputReachesItsChecks) {
    const std::string dir = std::string(RUX_TEST_DATA_DIR) + "/mappers/";
    struct Case {
        std::string alignment, format, queries, extra;
    };
    // The paired-end bwa output gets the second reads through --mate-file.
    const Case cases[] = {
        {"bwa-se.sam", "sam", "reads.fq", ""},
        {"bwa-pe.sam", "sam", "pairs_1.fq", " --mate-file " + dir + "pairs_2.fq"},
        {"mm2-sr.sam", "sam", "reads.fq", ""},
        {"mm2-sr.paf", "paf", "reads.fq", ""},
        {"mm2-sr-cs.paf", "paf", "reads.fq", ""},
        {"mm2-long.paf", "paf", "long.fa", ""},
    };
    const std::string summary = (scratch() / "mapper_summary.json").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        // What the run must account for: every alignment line, the unmapped ones skipped.
        std::uint64_t lines = 0;
        std::uint64_t unmapped = 0;
        std::ifstream in(dir + c.alignment);
        // Header lines start with '@'; every other non-empty line is one alignment record.
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.front() == '@')
                continue;
            ++lines;
            if (c.format == "sam") {
                // FLAG is the second SAM field: stoul reads the digits after the first tab and
                // stops at the next tab, and bit 0x4 marks an unmapped record. PAF lines are never
                // counted as unmapped.
                const std::size_t tab = line.find('\t');
                if ((std::stoul(line.substr(tab + 1)) & 0x4) != 0)
                    ++unmapped;
            }
        }
        ASSERT_GT(lines, 0u);
        const Outcome outcome = run(
            "verify --alignment " + dir + c.alignment + " --format " + c.format +
            " --query-file " + dir + c.queries + " --target-file " + dir + "ref.fa" + c.extra +
            " --mode local-linear --match 1 --mismatch-penalty 4 --gap=-5 --level score"
            " --strands both --exclude-flags 0x4 --output-format jsonl --summary " + summary);
        // Either 0 or 1 is accepted, whatever the checks conclude; status 2 fails the case.
        EXPECT_NE(outcome.status, 2) << outcome.err;
        const std::string counts = slurp(summary);
        // The records counted are the mapped lines only; unmapped ones appear as excluded_flags
        // skips and, for SAM, in a note on standard error.
        EXPECT_NE(counts.find("\"records\":" + std::to_string(lines - unmapped) + ","),
                  std::string::npos)
            << counts;
        EXPECT_NE(counts.find("\"error_records\":{}"), std::string::npos) << counts;
        const std::string skipped = unmapped == 0 ? "\"skipped_records\":{}"
                                                  : "\"skipped_records\":{\"excluded_flags\":"
                                                        + std::to_string(unmapped) + "}";
        EXPECT_NE(counts.find(skipped), std::string::npos) << counts;
        if (unmapped != 0) {
            EXPECT_NE(outcome.err.find("skipped " + std::to_string(unmapped) + " SAM records"),
                      std::string::npos);
        }
    }
}

// BAM and CRAM are read as the SAM lines htslib decodes them to: the same reports as the SAM.
TEST(EndToEnd, BamAndCramReadAsTheirSam) {
    if (std::system("command -v samtools >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no samtools";
    const std::string dir = std::string(RUX_TEST_DATA_DIR) + "/mappers/";
    // A copy, since CRAM decoding indexes its reference beside it.
    const std::string ref = write_file("bc_ref.fa", slurp(dir + "ref.fa"));
    const std::string bam = (scratch() / "bc.bam").string();
    const std::string cram = (scratch() / "bc.cram").string();
    // -b writes BAM, while -C with -T writes CRAM against the copied reference.
    ASSERT_EQ(std::system(("samtools view -b -o " + bam + " " + dir + "bwa-se.sam").c_str()), 0);
    ASSERT_EQ(std::system(("samtools view -C -T " + ref + " -o " + cram + " " + dir
                           + "bwa-se.sam 2>/dev/null")
                              .c_str()),
              0);
    // The flag is given here in decimal as 4; the mapper test above gives the same flag as 0x4.
    const std::string args = " --query-file " + dir + "reads.fq --target-file " + ref +
                             " --mode local-linear --match 1 --mismatch-penalty 4 --gap=-5"
                             " --level score --strands both --exclude-flags 4"
                             " --output-format jsonl";
    const Outcome sam = run("verify --alignment " + dir + "bwa-se.sam --format sam" + args);
    // The SAM run is the reference: status 1, and outputs that both binary forms must reproduce
    // apart from elapsed times.
    ASSERT_EQ(sam.status, 1) << sam.err;
    for (const auto& [path, format] : {std::pair{bam, "bam"}, std::pair{cram, "cram"}}) {
        SCOPED_TRACE(format);
        const Outcome binary = run("verify --alignment " + path + " --format " + format + args);
        EXPECT_EQ(binary.status, sam.status) << binary.err;
        EXPECT_EQ(without_elapsed(binary.out), without_elapsed(sam.out));
        EXPECT_EQ(binary.err, sam.err);
    }
    // Given as SAM text, a BAM file is named for what it is.
    const Outcome as_text = run("verify --alignment " + bam + " --format sam" + args);
    EXPECT_EQ(as_text.status, 2);
    EXPECT_NE(as_text.out.find("alignment input is BAM (BGZF-compressed binary SAM), not sam text"),
              std::string::npos)
        << as_text.out;
}

// A read mapped where it came from, with an exact copy of it elsewhere in the genome: optimal
// within a flank that leaves the copy out; global modes and lower levels refuse a flank.
TEST(EndToEnd, ReadsAgainstAGenomeWithinAFlank) {
    // 2000 random bases, with the 60 bases at 500..560 then copied exactly to 1500..1560.
    std::mt19937_64 rng(22);
    std::string genome;
    for (int k = 0; k < 2000; ++k)
        genome.push_back("ACGT"[rng() % 4]);
    const std::string read = genome.substr(500, 60);
    genome.replace(1500, 60, read);
    // Sets genome[530] to a base other than read[30], so the read's origin now differs from it at
    // offset 30 while the copy at 1500 stays exact.
    genome[530] = read[30] == 'A' ? 'C' : 'A';
    const std::string inputs = " --query-file " + write_file("g_reads.fa", ">r1\n" + read + "\n")
                               + " --target-file "
                               + write_file("g_genome.fa", ">chr\n" + genome + "\n");
    // The PAF claims the origin, 500..560, as 30 matches, 1 mismatch and 29 matches; AS 114 is 59
    // × 2 − 4 under the scoring below.
    const std::string paf =
        write_file("g_reads.paf",
                   "r1\t60\t0\t60\t+\tchr\t2000\t500\t560\t59\t60\t60\tAS:i:114\tcg:Z:30=1X29=\n");
    const std::string problem = " --match 2 --mismatch-penalty 4 --gap=-6";
    const std::string verify = "verify --alignment " + paf + " --format paf" + inputs + problem;

    // Over the whole genome, the exact copy scores 60 × 2 = 120, more than 114, so the record is
    // not optimal and verify exits 1.
    EXPECT_EQ(run(verify + " --mode local-linear").status, 1);
    // A 100-base flank limits the reference to 500 − 100 .. 560 + 100 = 400..660, which leaves the
    // copy out, so verify exits 0.
    const Outcome flanked = run(verify + " --mode semiglobal-linear --target-flank 100");
    EXPECT_EQ(flanked.status, 0) << flanked.out << flanked.err;
    EXPECT_NE(flanked.out.find("reference window: target 400..660\n"), std::string::npos)
        << flanked.out;
    // A 1000-base flank reaches past 1500 and takes in the copy again, so verify exits 1.
    EXPECT_EQ(run(verify + " --mode local-linear --target-flank 1000").status, 1);
    const Outcome json =
        run(verify + " --mode local-linear --target-flank 100 --output-format jsonl");
    EXPECT_NE(json.out.find(R"("reference_window":{"start":400,"end":660},"metrics":)"),
              std::string::npos)
        << json.out;

    // A flank is refused with status 2 for a global mode, and also below --level optimal.
    const Outcome global = run(verify + " --mode global-linear --target-flank 100");
    EXPECT_EQ(global.status, 2);
    EXPECT_EQ(global.err,
              "rux-align: --target-flank applies only to --mode local-linear, semiglobal-linear, "
              "local-affine and semiglobal-affine\n");
    const Outcome level = run(verify + " --mode local-linear --target-flank 100 --level score");
    EXPECT_EQ(level.status, 2);
    EXPECT_EQ(level.err, "rux-align: --target-flank requires --level optimal\n");

    // The file compared with itself exits 1 without a flank and 0 with one.
    const std::string compare = "compare --left " + paf + " --left-format paf --right " + paf
                                + " --right-format paf --mode local-linear" + inputs + problem
                                + " --output-format jsonl";
    EXPECT_EQ(run(compare).status, 1);
    const Outcome windows = run(compare + " --target-flank 100 --embed-inputs windows");
    EXPECT_EQ(windows.status, 0) << windows.out << windows.err;
    // --embed-inputs windows puts the whole read and the 260 target bases at 400..660 into the
    // report, together with both windows.
    EXPECT_NE(windows.out.find(R"("inputs":{"query":")" + read + R"(","target":")"
                               + genome.substr(400, 260)
                               + R"(","query_window":{"start":0,"end":60},)"
                                 R"("target_window":{"start":400,"end":660}})"),
              std::string::npos)
        << windows.out;
    EXPECT_NE(windows.out.find(R"("differences":[],"target_flank":100})"), std::string::npos);
}

TEST(EndToEnd, OutputIsIdenticalForOneAndTwoThreads) {
    std::mt19937_64 rng(42);
    std::string queries, targets;
    for (int k = 0; k < 300; ++k) {
        std::string q, t;
        const std::size_t len = 20 + rng() % 60;
        for (std::size_t i = 0; i < len; ++i)
            q.push_back("ACGT"[rng() % 4]);
        for (char c : q) {
            // A roll of 0 drops the base, 1 replaces it with a random base that may equal it, and
            // 2 keeps it and adds a random base after; the other 17 of 20 keep it unchanged.
            const auto roll = rng() % 20;
            if (roll == 0)
                continue;
            t.push_back(roll == 1 ? "ACGT"[rng() % 4] : c);
            if (roll == 2)
                t.push_back("ACGT"[rng() % 4]);
        }
        queries += ">q" + std::to_string(k) + "\n" + q + "\n";
        targets += ">t" + std::to_string(k) + "\n" + t + "\n";
    }
    const std::string q = write_file("many_q.fa", queries);
    const std::string t = write_file("many_t.fa", targets);
    for (const std::string mode : {"edit-distance", "global-affine", "local-linear"}) {
        SCOPED_TRACE(mode);
        const std::string base =
            "solve " + mode + " --query-file " + q + " --target-file " + t + " --format jsonl";
        const Outcome one = run(base + " --threads 1");
        // Two threads with --max-in-flight 7 must print the same records as one thread, elapsed
        // times aside.
        const Outcome two = run(base + " --threads 2 --max-in-flight 7");
        ASSERT_EQ(one.status, 0);
        ASSERT_EQ(two.status, 0);
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 300);
        EXPECT_EQ(without_elapsed(one.out), without_elapsed(two.out));
    }
}

// Results and the error records between them come out in input order, whole, whatever the
// threads, the items in flight and the output: the sink writes results a few items late, and an
// error record, a flush or the end of the run must write those held first. Under --fail-fast
// the output stops right after the first error record, with every result before it.
TEST(EndToEnd, ResultsAndErrorRecordsKeepTheirOrder) {
    std::string queries, targets;
    // These queries get a quality two characters longer than their bases.
    const std::array bad = {5, 17, 18, 33};
    for (int k = 0; k < 40; ++k) {
        // A quality longer than its sequence fails that record only.
        const bool broken = std::find(bad.begin(), bad.end(), k) != bad.end();
        // Query k has 7 + k % 7 bases and its target has 7 + k % 5.
        const std::string bases = "ACGT" + std::string(k % 7, 'G') + "TTA";
        queries += "@q" + std::to_string(k) + "\n" + bases + "\n+\n"
                   + std::string(bases.size() + (broken ? 2 : 0), 'I') + "\n";
        targets += ">t" + std::to_string(k) + "\nACTGT" + std::string(k % 5, 'G') + "TA\n";
    }
    const std::string q = write_file("order_q.fq", queries);
    const std::string t = write_file("order_t.fa", targets);
    // Reads each output line's pair_index for error records and index for results, or gives −1 if
    // neither key appears.
    const auto indexes = [](const std::string& out) {
        std::vector<int> found;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const bool error = line.find("\"record_type\":\"error\"") != std::string::npos;
            const std::string key = error ? "\"pair_index\":" : "\"index\":";
            const auto at = line.find(key);
            found.push_back(at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size())));
        }
        return found;
    };
    const std::string base =
        "solve edit-distance --query-file " + q + " --target-file " + t + " --format jsonl";
    std::string first;
    // Settings range from one to three threads, with one, three or the default number of items in
    // flight.
    for (const std::string settings : {" --threads 1", " --threads 2 --max-in-flight 1",
                                       " --threads 2 --max-in-flight 3", " --threads 3"}) {
        SCOPED_TRACE(settings);
        const Outcome o = run(base + settings);
        EXPECT_EQ(o.status, 2);
        std::vector<int> expected(40);
        for (int k = 0; k < 40; ++k)
            expected[static_cast<std::size_t>(k)] = k;
        // Every run prints exactly pairs 0 to 39 in order, error records at 5, 17, 18 and 33
        // included, and exits 2.
        EXPECT_EQ(indexes(o.out), expected);
        // The first setting's output, elapsed times removed, is the text that every other setting
        // must match.
        if (first.empty())
            first = without_elapsed(o.out);
        EXPECT_EQ(without_elapsed(o.out), first);

        const Outcome stopped = run(base + settings + " --fail-fast");
        EXPECT_EQ(stopped.status, 2);
        // Under --fail-fast the output ends at the error record for pair 5, after results 0 to 4,
        // and it is a prefix of the full output.
        EXPECT_EQ(indexes(stopped.out), std::vector<int>({0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(first.starts_with(without_elapsed(stopped.out)));
    }
}

// Writes `text` gzip-compressed and returns the compressed bytes.
std::string write_gzip(const std::string& name, const std::string& text) {
    const auto path = scratch() / name;
    // gzopen with "wb" writes a gzip stream; a failed open only records a test failure.
    gzFile file = gzopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    gzclose(file);
    // The file is read back so callers can cut or alter the compressed bytes.
    return slurp(path);
}

// Hostile inputs end with their message and status 2, within a time limit (a hang is killed and
// fails the case), and never with a crash.
TEST(EndToEnd, HostileInputsEndWithAMessageAndStatusTwo) {
    const std::string query_text = ">q\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
    const std::string q = write_file("h_q.fa", query_text);
    const std::string t = write_file("h_t.fa", ">t\nACGA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string tabular = " --mode global-linear --match 2 --mismatch-penalty 1 --gap=-2";
    const Outcome solved = run("solve global-linear" + inputs + " --format jsonl");
    ASSERT_EQ(solved.status, 0) << solved.err;
    // The one record from the solve, without its trailing newline, is the base for the edited
    // copies.
    const std::string record = solved.out.substr(0, solved.out.size() - 1);
    // Replaces the first occurrence of `from` and adds the newline back; if `from` is missing, the
    // expectation fails.
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = record;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to) + "\n";
    };

    const std::string gz = write_gzip("h_q.fa.gz", query_text);
    std::string bad_crc = gz;
    // A gzip stream ends with the 4-byte CRC32 and then the 4-byte length, so flipping the byte 6
    // from the end changes only the CRC.
    bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0xff);
    const std::string fifo = (scratch() / "h_fifo").string();
    ::unlink(fifo.c_str());
    // Any FIFO left at this path is unlinked first, so mkfifo does not fail on an existing path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The SAM fields from SEQ on: the 40-base query, no quality, and AS −64, which is 36 inserted
    // bases × −2 plus 4 matches × 2 under the scoring in `tabular`.
    const std::string sam_read = "\tACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\t*\tAS:i:-64\n";
    // The PAF fields after the target length: target 0..4, 4 matches, block length 40 and mapping
    // quality 255, then the CIGAR and score; its first four characters hold the target start and
    // end.
    const std::string paf_tail = "\t0\t4\t4\t40\t255\tcg:Z:32I3=1I1=3I\tAS:i:-64\n";

    struct Case {
        std::string name;
        std::string args;
        std::string message;  // a piece of the message on standard error
        std::string prefix = "";
        std::string input = "/dev/null";
    };
    // PAF and SAM inputs get the mode and scoring; JSON inputs are verified without them.
    const auto verify = [&](const std::string& file, const std::string& format) {
        return "verify --alignment " + file + " --format " + format + inputs
               + (format == "paf" || format == "sam" ? tabular : "");
    };
    const auto solve_query = [&](const std::string& file) {
        return "solve global-linear --query-file " + file + " --target-file " + t;
    };
    // Dropping 12 bytes removes the 8-byte trailer and the last 4 bytes of compressed data.
    // paf_tail.substr(4) drops the target start and end so that a case can supply 0 and 9, past
    // the 4-base target, and removing the last 4 characters of sam_read leaves "AS:i:" for an
    // oversized value.
    const Case cases[] = {
        {"gzip cut mid-member",
         solve_query(write_file("h_cut.fa.gz", gz.substr(0, gz.size() - 12))),
         "unexpected end of gzip data"},
        {"gzip with a bad CRC", solve_query(write_file("h_crc.fa.gz", bad_crc)),
         "incorrect data check"},
        {"a .gz that is not gzip", solve_query(write_file("h_plain.fa.gz", query_text)),
         "incorrect header check"},
        {"FASTQ quality shorter than the sequence",
         solve_query(write_file("h_short.fq", "@q\nACGT\n+\nIII\n")), "quality"},
        {"a directory as the query file", solve_query(scratch().string()), "Is a directory"},
        {"a FIFO fed a bad FASTQ", solve_query(fifo), "quality",
         "(printf '@q\\nACGT\\n+\\nI\\n' >" + fifo + " &); "},
        {"JSON nested deeply", verify(write_file("h_deep.json", std::string(100000, '[')), "json"),
         "rux-align: "},
        {"JSON cut inside a record", verify(write_file("h_cut.json", "[{\"a\":"), "json"),
         "ended inside"},
        {"a duplicate member",
         verify(write_file("h_dup.jsonl", edited("{", "{\"record_type\":\"alignment\",")), "jsonl"),
         "duplicate field"},
        {"an unknown member",
         verify(write_file("h_unknown.jsonl", edited("{", "{\"surprise\":1,")), "jsonl"),
         "unknown field"},
        {"a length past 64 bits",
         verify(
             write_file("h_u64.jsonl", edited("\"length\":40", "\"length\":184467440737095516160")),
             "jsonl"),
         "pair.query.length"},
        {"a CIGAR run past 64 bits",
         verify(write_file("h_cigar.jsonl",
                           edited("\"32I3=1I1=3I\"", "\"99999999999999999999I3=1I1=3I\"")),
                "jsonl"),
         "CIGAR"},
        {"a PAF target end past the sequence",
         verify(write_file("h_past.paf", "q\t40\t0\t40\t+\tt\t4\t0\t9" + paf_tail.substr(4)),
                "paf"),
         "PAF line 1"},
        {"a negative PAF length",
         verify(write_file("h_neg.paf", "q\t-40\t0\t40\t+\tt\t4" + paf_tail), "paf"),
         "query length"},
        {"a PAF length past 64 bits",
         verify(write_file("h_huge.paf", "q\t40\t0\t40\t+\tt\t99999999999999999999999" + paf_tail),
                "paf"),
         "target length"},
        {"SAM with five fields", verify(write_file("h_few.sam", "q\t0\tt\t1\t255\n"), "sam"),
         "fewer than 11"},
        {"a SAM FLAG past 16 bits",
         verify(write_file("h_flag.sam", "q\t70000\tt\t1\t255\t32I3=1I1=3I\t*\t0\t0" + sam_read),
                "sam"),
         "invalid FLAG"},
        {"a SAM FLAG that is no number",
         verify(write_file("h_flagx.sam", "q\tx\tt\t1\t255\t32I3=1I1=3I\t*\t0\t0" + sam_read),
                "sam"),
         "invalid FLAG"},
        {"a SAM tag value past 64 bits",
         verify(write_file("h_tag.sam", "q\t0\tt\t1\t255\t32I3=1I1=3I\t*\t0\t0"
                                            + sam_read.substr(0, sam_read.size() - 4)
                                            + "99999999999999999999\n"),
                "sam"),
         "AS:i"},
        // Rejected before anything is read: the records would otherwise go to one reader only.
        {"standard input named twice",
         "verify --alignment - --format jsonl --query-file - --target-file " + t,
         "standard input is named by both --alignment and --query-file", "", q},
        {"standard input for both sequence inputs",
         "solve global-linear --query-file - --target-file -",
         "standard input is named by both --query-file and --target-file", "", q},
        {"more threads than the system can start",
         "solve global-linear" + inputs + " --threads 100000000",
         "--threads 100000000 is more than this system can start"},
        {"verify with more threads than the system can start",
         verify(write_file("h_ok.jsonl", record + "\n"), "jsonl") + " --threads 100000000",
         "--threads 100000000 is more than this system can start"},
        // A run that checked nothing does not report success.
        {"an empty JSON Lines input", verify(write_file("h_empty.jsonl", ""), "jsonl"),
         "no alignment records to verify in"},
        {"an empty JSON array", verify(write_file("h_empty.json", "[]\n"), "json"),
         "no alignment records to verify in"},
        {"empty inputs to compare",
         "compare --left " + write_file("h_l.jsonl", "") + " --left-format jsonl --right "
             + write_file("h_r.jsonl", "") + " --right-format jsonl" + inputs,
         "no alignment records to compare in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's prefix runs first, for instance the FIFO's background writer, then a
        // 60-second KILL timeout wraps the program; a killed run does not exit with 2 and so fails
        // the case.
        const Outcome o = run(c.args, c.prefix + "timeout -s KILL 60 ", c.input);
        EXPECT_EQ(o.status, 2) << o.err;
        // Every message starts with the program's name.
        EXPECT_TRUE(o.err.starts_with("rux-align: ")) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// An output naming one of the run's inputs is refused before it is opened, so the input is kept.
TEST(EndToEnd, OutputNamingAnInputIsRefusedAndTheInputKept) {
    const std::string q = write_file("keep_q.fa", ">q\nACGTTGCA\n");
    const std::string t = write_file("keep_t.fa", ">t\nACGTGCA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string records = (scratch() / "keep.jsonl").string();
    ASSERT_EQ(run("solve global-linear" + inputs + " --format jsonl --output " + records).status,
              0);
    // The records as first written, to check that they survive every refused run.
    const std::string kept = slurp(records);
    const std::string alias = (scratch() / "keep_alias.jsonl").string();
    std::filesystem::remove(alias);
    // A hard link is the same file under another path, and it must be refused just like the path
    // itself.
    std::filesystem::create_hard_link(records, alias);
    const std::string verify = "verify --alignment " + records + " --format jsonl" + inputs;
    struct Case {
        std::string args;
        std::string message;
    };
    // Each kind of output, given the path of an input or of its hard link, is refused with status
    // 2 and a message naming that input.
    const Case cases[] = {
        {verify + " --output " + records, "--output names the input given to --alignment"},
        {verify + " --output-format jsonl --output " + alias,
         "--output names the input given to --alignment"},
        {verify + " --errors " + q, "--errors names the input given to --query-file"},
        {"compare --left " + records + " --left-format jsonl --right " + records
             + " --right-format jsonl" + inputs + " --output " + t,
         "--output names the input given to --target-file"},
        {"solve global-linear" + inputs + " --output " + q,
         "--output names the input given to --query-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Every input is left byte for byte as it was.
        EXPECT_EQ(slurp(records), kept);
        EXPECT_EQ(slurp(q), ">q\nACGTTGCA\n");
        EXPECT_EQ(slurp(t), ">t\nACGTGCA\n");
    }
    // Two outputs on one file would overwrite each other.
    std::ofstream(scratch() / "keep_out") << "";
    // keep_out is created first, so both options name one existing file.
    EXPECT_NE(run(verify + " --errors " + (scratch() / "keep_out").string() + " --output "
                  + (scratch() / "keep_out").string())
                  .err.find("--output and --errors name the same file"),
              std::string::npos);
    // /dev/null may take every output at once.
    EXPECT_EQ(run(verify + " --output /dev/null --errors /dev/null").status, 0);
}

// The temporary stores reserve address space in proportion to their data, so the commands that
// use them run under a cluster's virtual-memory limit.
TEST(EndToEnd, StoresFitUnderAVirtualMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve far more address space than any such limit";
#endif
    const std::string q = write_file("vm_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n");
    const std::string t = write_file("vm_t.fa", ">x\nACGTGCA\n>y\nGGATCACA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string records = (scratch() / "vm.jsonl").string();
    // ulimit -v counts in KiB, so 1048576 gives the program 1 GiB of address space.
    const std::string limit = "ulimit -v 1048576; ";
    ASSERT_EQ(
        run("solve global-linear" + inputs + " --format jsonl --output " + records, limit).status,
        0);
    // SAM output, verify and compare each run under the same limit.
    const Outcome sam = run("solve global-linear" + inputs + " --format sam", limit);
    EXPECT_EQ(sam.status, 0) << sam.err;
    const Outcome verified =
        run("verify --alignment " + records + " --format jsonl" + inputs, limit);
    EXPECT_EQ(verified.status, 0) << verified.err;
    const Outcome compared = run("compare --left " + records + " --left-format jsonl --right "
                                     + records + " --right-format jsonl" + inputs,
                                 limit);
    EXPECT_EQ(compared.status, 0) << compared.err;
}

// Every output on a full device ends the run with the system's message and status 2, and the
// temporary stores are gone.
TEST(EndToEnd, FullDeviceOutputsEndWithTheMessageAndNoLeftovers) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string q = write_file("full_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n>c\nA\n");
    const std::string t = write_file("full_t.fa", ">x\nACGTGCA\n>y\nGGATCACA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    // `pairs` solves the targets against themselves, so every pair has a partner, while `inputs`
    // has a third query with no target.
    const std::string pairs = " --query-file " + t + " --target-file " + t;
    const std::string records = (scratch() / "full.jsonl").string();
    ASSERT_EQ(run("solve global-linear --query-file " + t + " --target-file " + t
                  + " --format jsonl --output " + records)
                  .status,
              0);
    // A private temporary directory, so that its being empty after each run shows the stores were
    // removed.
    const auto temp = scratch() / "full_temp";
    std::filesystem::create_directories(temp);
    const std::string private_temp = " --temp-dir " + temp.string();
    const std::string verify = "verify --alignment " + records + " --format jsonl --query-file " + t
                               + " --target-file " + t + private_temp;
    // Every write to /dev/full fails with "No space left on device", so each case fails at its own
    // output.
    const std::string cases[] = {
        "solve global-linear" + pairs + " --format jsonl --output /dev/full",
        "solve global-linear" + pairs + " --format sam --output /dev/full" + private_temp,
        // The third query has no target: an error record for the sidecar.
        "solve global-linear" + inputs + " --format jsonl --errors /dev/full",
        verify + " --output /dev/full",
        verify + " --output-format json --output /dev/full",
        "compare --left " + records + " --left-format jsonl --right " + records
            + " --right-format jsonl --query-file " + t + " --target-file " + t + private_temp
            + " --output /dev/full",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.err.starts_with("rux-align: ")) << o.err;
        EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
        // Nothing is left in the private temporary directory, even after the failure.
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
}

}  // namespace
