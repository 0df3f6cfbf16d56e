// Runs the built program as a user would and checks its output, messages and exit status.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "rux-e2e-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return dir;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs rux-align with `args` (shell words), capturing both streams.
Outcome run(const std::string& args) {
    const auto out = scratch() / "stdout";
    const auto err = scratch() / "stderr";
    const std::string command = std::string(RUX_ALIGN_BINARY) + " " + args + " >" + out.string() +
                                " 2>" + err.string() + " </dev/null";
    const int raw = std::system(command.c_str());
    return Outcome{.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
                   .out = slurp(out),
                   .err = slurp(err)};
}

std::string write_file(const std::string& name, const std::string& text) {
    const auto path = scratch() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Drops the only nondeterministic member so that outputs can be compared byte for byte.
std::string without_elapsed(std::string text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find("\"elapsed_ms\":", pos);
        if (at == std::string::npos) break;
        out.append(text, pos, at - pos);
        pos = text.find_first_of(",}", at);
    }
    out.append(text, pos);
    return out;
}

TEST(EndToEnd, UsageAndFatalMessages) {
    struct Case {
        std::string args;
        int status;
        std::string err_prefix;
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        if (!c.err_prefix.empty()) {
            EXPECT_EQ(o.err, c.err_prefix);
        }
    }
    EXPECT_EQ(run("--version").out, "rux-align 0.2.0-alpha.2\n");
}

TEST(EndToEnd, JsonFramingForZeroOneAndThreeRecords) {
    const std::string empty = write_file("empty.fa", "");
    const std::string one_q = write_file("one_q.fa", ">a\nACGT\n");
    const std::string one_t = write_file("one_t.fa", ">b\nAGT\n");
    const std::string three_q = write_file("three_q.fa", ">a\nACGT\n>b\nGG\n>c\nTTA\n");
    const std::string three_t = write_file("three_t.fa", ">x\nAGT\n>y\nGA\n>z\nTA\n");

    const Outcome none = run("solve edit-distance --query-file " + empty + " --target-file " +
                             empty + " --format json");
    // An empty FASTA is a sequence error, not an empty pair list; the run reports it.
    EXPECT_EQ(none.status, 2);

    const Outcome one = run("solve edit-distance --query-file " + one_q + " --target-file " +
                            one_t + " --format json");
    EXPECT_EQ(one.status, 0);
    ASSERT_FALSE(one.out.empty());
    EXPECT_EQ(one.out.front(), '{');
    EXPECT_EQ(one.out.back(), '\n');

    const Outcome three = run("solve edit-distance --query-file " + three_q + " --target-file " +
                              three_t + " --format json");
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.out.substr(0, 3), "[\n{");
    EXPECT_EQ(three.out.substr(three.out.size() - 4), "}\n]\n");
    EXPECT_EQ(std::count(three.out.begin(), three.out.end(), '\n'), 5);
}

TEST(EndToEnd, ErrorRecordsInlineOrInTheSidecar) {
    // The third target is missing: a non-recoverable pair count mismatch at pair 2.
    const std::string q = write_file("mm_q.fa", ">a\nACGT\n>b\nGG\n>c\nTTA\n");
    const std::string t = write_file("mm_t.fa", ">x\nAGT\n>y\nGA\n");
    const Outcome inline_run =
        run("solve global-linear --query-file " + q + " --target-file " + t + " --format jsonl");
    EXPECT_EQ(inline_run.status, 2);
    EXPECT_EQ(std::count(inline_run.out.begin(), inline_run.out.end(), '\n'), 3);
    EXPECT_NE(inline_run.out.find("\"code\":\"pair_count_mismatch\""), std::string::npos);
    EXPECT_NE(inline_run.out.find("query and target sources differ at pair 2"),
              std::string::npos);

    const std::string sidecar = (scratch() / "errors.jsonl").string();
    const Outcome side = run("solve global-linear --query-file " + q + " --target-file " + t +
                             " --format jsonl --errors " + sidecar);
    EXPECT_EQ(side.status, 2);
    EXPECT_EQ(std::count(side.out.begin(), side.out.end(), '\n'), 2);
    const std::string errors = slurp(sidecar);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_NE(errors.find("\"pair_index\":2"), std::string::npos);

    // Text output without a sidecar fails fast with the record's own message.
    const Outcome text =
        run("solve global-linear --query-file " + q + " --target-file " + t);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "rux-align: query and target sources differ at pair 2\n");
}

TEST(EndToEnd, SolveVerifyCompareRoundTripsAndExitStatuses) {
    const std::string q = write_file("rt_q.fa", ">a\nACGTTGCA\n>b\nGGATTACA\n");
    const std::string t = write_file("rt_t.fa", ">x\nACGTGCA\n>y\nGGATCACA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string scoring = " --match 2 --mismatch-penalty 1 --gap=-2";
    for (const std::string mode : {"global-linear", "local-linear", "semiglobal-linear"}) {
        SCOPED_TRACE(mode);
        for (const std::string format : {"jsonl", "paf", "sam"}) {
            SCOPED_TRACE(format);
            const std::string path = (scratch() / ("rt." + format)).string();
            ASSERT_EQ(run("solve " + mode + inputs + " --format " + format + " --output " + path)
                          .status,
                      0);
            const std::string problem =
                format == "jsonl" ? "" : " --mode " + mode + scoring;
            const Outcome verified = run("verify --alignment " + path + " --format " + format +
                                         problem + inputs);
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
    const std::size_t at = text.find("\"value\":");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 8, "1");
    const std::string bad = write_file("bad.jsonl", text);
    EXPECT_EQ(run("verify --alignment " + bad + " --format jsonl" + inputs).status, 1);
    // Too few cells allowed for the reference: inconclusive only, status 3.
    EXPECT_EQ(run("verify --alignment " + good + " --format jsonl --max-cells 1" + inputs).status,
              3);
    EXPECT_EQ(run("compare --left " + good + " --left-format jsonl --right " + good +
                  " --right-format jsonl" + inputs)
                  .status,
              0);
    EXPECT_EQ(run("compare --left " + good + " --left-format jsonl --right " + bad +
                  " --right-format jsonl" + inputs)
                  .status,
              1);
}

// A read from the reverse strand: solved on both strands, written as PAF and SAM, read back.
TEST(EndToEnd, BothStrandsFromSolveToVerifyAndCompare) {
    const std::string q = write_file("bs_q.fa", ">r1\nACGTTGCAGG\n>r2\nGGATTACA\n");
    // r1's reverse complement CCTGCAACGT sits inside x; r2 sits forward inside y.
    const std::string t = write_file("bs_t.fa", ">x\nTTCCTGCAACGTTT\n>y\nAAGGATTACAAA\n");
    const std::string inputs = " --query-file " + q + " --target-file " + t;
    const std::string problem = " --mode local-linear --match 2 --mismatch-penalty 1 --gap=-2";
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
        const std::string format = k == 0 ? "paf" : "sam";
        paths[k] = (scratch() / ("bs." + format)).string();
        ASSERT_EQ(run("solve local-linear --strands both" + inputs + " --format " + format +
                      " --output " + paths[k])
                      .status,
                  0);
        const std::string verify =
            "verify --alignment " + paths[k] + " --format " + format + problem + inputs;
        const Outcome both = run(verify + " --strands both");
        EXPECT_EQ(both.status, 0) << both.out << both.err;
        EXPECT_EQ(both.out.find("Invalid"), std::string::npos) << both.out;
        // Without --strands both the reverse-strand record stays an error record.
        const std::string summary = (scratch() / "bs_summary.json").string();
        const Outcome forward =
            run(verify + " --output-format jsonl --summary " + summary);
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
    EXPECT_NE(slurp(paths[0]).find("r1\t10\t0\t10\t-\tx\t14\t2\t12\t"), std::string::npos)
        << slurp(paths[0]);
    const Outcome compared = run("compare --left " + paths[0] + " --left-format paf --right " +
                                 paths[1] + " --right-format sam --strands both" + problem +
                                 inputs);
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
        std::istringstream lines(slurp(paf));
        std::getline(lines, a_line);
        std::getline(lines, b_line);
        std::getline(lines, c_line);
    }
    ASSERT_TRUE(b_line.starts_with("b\t"));
    const std::string right = write_file("pn_right.paf", c_line + "\n" + b_line.substr(0, 1) +
                                                             "/1" + b_line.substr(1) + "\n");
    const std::string summary = (scratch() / "pn_summary.json").string();
    const std::string compare = "compare --left " + left + " --left-format jsonl --right " +
                                right + " --right-format paf" + problem + inputs;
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
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.front() == '@') continue;
            ++lines;
            if (c.format == "sam") {
                const std::size_t tab = line.find('\t');
                if ((std::stoul(line.substr(tab + 1)) & 0x4) != 0) ++unmapped;
            }
        }
        ASSERT_GT(lines, 0u);
        const Outcome outcome = run(
            "verify --alignment " + dir + c.alignment + " --format " + c.format +
            " --query-file " + dir + c.queries + " --target-file " + dir + "ref.fa" + c.extra +
            " --mode local-linear --match 1 --mismatch-penalty 4 --gap=-5 --level score"
            " --strands both --exclude-flags 0x4 --output-format jsonl --summary " + summary);
        EXPECT_NE(outcome.status, 2) << outcome.err;
        const std::string counts = slurp(summary);
        EXPECT_NE(counts.find("\"records\":" + std::to_string(lines - unmapped) + ","),
                  std::string::npos)
            << counts;
        EXPECT_NE(counts.find("\"error_records\":{}"), std::string::npos) << counts;
        const std::string skipped =
            unmapped == 0 ? "\"skipped_records\":{}"
                          : "\"skipped_records\":{\"excluded_flags\":" +
                                std::to_string(unmapped) + "}";
        EXPECT_NE(counts.find(skipped), std::string::npos) << counts;
        if (unmapped != 0) {
            EXPECT_NE(outcome.err.find("skipped " + std::to_string(unmapped) + " SAM records"),
                      std::string::npos);
        }
    }
}

// BAM and CRAM are read as the SAM lines htslib decodes them to: the same reports as the SAM.
TEST(EndToEnd, BamAndCramReadAsTheirSam) {
    if (std::system("command -v samtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "no samtools";
    const std::string dir = std::string(RUX_TEST_DATA_DIR) + "/mappers/";
    // A copy, since CRAM decoding indexes its reference beside it.
    const std::string ref = write_file("bc_ref.fa", slurp(dir + "ref.fa"));
    const std::string bam = (scratch() / "bc.bam").string();
    const std::string cram = (scratch() / "bc.cram").string();
    ASSERT_EQ(std::system(("samtools view -b -o " + bam + " " + dir + "bwa-se.sam").c_str()), 0);
    ASSERT_EQ(std::system(("samtools view -C -T " + ref + " -o " + cram + " " + dir +
                           "bwa-se.sam 2>/dev/null")
                              .c_str()),
              0);
    const std::string args = " --query-file " + dir + "reads.fq --target-file " + ref +
                             " --mode local-linear --match 1 --mismatch-penalty 4 --gap=-5"
                             " --level score --strands both --exclude-flags 4"
                             " --output-format jsonl";
    const Outcome sam = run("verify --alignment " + dir + "bwa-se.sam --format sam" + args);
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

TEST(EndToEnd, OutputIsIdenticalForOneAndTwoThreads) {
    std::mt19937_64 rng(42);
    std::string queries, targets;
    for (int k = 0; k < 300; ++k) {
        std::string q, t;
        const std::size_t len = 20 + rng() % 60;
        for (std::size_t i = 0; i < len; ++i) q.push_back("ACGT"[rng() % 4]);
        for (char c : q) {
            const auto roll = rng() % 20;
            if (roll == 0) continue;
            t.push_back(roll == 1 ? "ACGT"[rng() % 4] : c);
            if (roll == 2) t.push_back("ACGT"[rng() % 4]);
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
        const Outcome two = run(base + " --threads 2 --max-in-flight 7");
        ASSERT_EQ(one.status, 0);
        ASSERT_EQ(two.status, 0);
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 300);
        EXPECT_EQ(without_elapsed(one.out), without_elapsed(two.out));
    }
}

}  // namespace
