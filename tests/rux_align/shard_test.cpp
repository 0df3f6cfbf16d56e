// Sharded runs merged back: the merge must give the single run's bytes (apart from "elapsed_ms"),
// its error sidecar and its exit status, and must turn away shards that do not make one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace {

using namespace rux_dp::test;

Outcome run(const std::string& args) {
    return run_rux_align(args);
}

std::string path(const std::string& name) {
    return (scratch() / name).string();
}

std::string sequence(unsigned seed, std::size_t length) {
    std::string s;
    for (std::size_t k = 0; k < length; ++k) {
        seed = seed * 1103515245u + 12345u;
        s.push_back("ACGT"[(seed >> 16) % 4]);
    }
    return s;
}

/// Queries as FASTQ with one malformed record (a recoverable input error at pair 9) and two with
/// a symbol BLOSUM62 lacks (solve errors at pairs 4 and 19); one query more than targets (the run
/// stops with a non-recoverable error at pair 30).
struct Inputs {
    std::string query = "";
    std::string target = "";
};

Inputs error_inputs() {
    std::string fastq, fasta;
    for (unsigned k = 0; k < 31; ++k) {
        std::string q = sequence(k, 20 + k % 17);
        if (k == 4 || k == 19)
            q[3] = 'J';
        fastq += (k == 9 ? "q" : "@q") + std::to_string(k) + "\n" + q + "\n+\n"
                 + std::string(q.size(), 'I') + "\n";
        if (k < 30)
            fasta += ">t" + std::to_string(k) + "\n" + sequence(k + 100, 18 + k % 13) + "\n";
    }
    return {write_file("shard_q.fq", fastq), write_file("shard_t.fa", fasta)};
}

Inputs clean_inputs() {
    std::string q, t;
    for (unsigned k = 0; k < 12; ++k) {
        q += ">a" + std::to_string(k) + "\n" + sequence(k + 7, 30) + "\n";
        t += ">b" + std::to_string(k) + "\n" + sequence(k + 70, 26) + "\n";
    }
    return {write_file("clean_q.fa", q), write_file("clean_t.fa", t)};
}

/// Runs `command` as N shards ("<name>.K" outputs, sidecars "<name>.K.err" when `sidecar`),
/// then merges them. Returns the merge's outcome; the merged files are "<name>.merged(.err)".
Outcome run_sharded(const std::string& command, const std::string& name, int n, bool sidecar) {
    std::string files;
    for (int k = 1; k <= n; ++k) {
        const std::string out = path(name + "." + std::to_string(k));
        const std::string errors = sidecar ? " --errors " + out + ".err" : "";
        run(command + " --output " + out + errors + " --shard " + std::to_string(k) + "/"
            + std::to_string(n) + " --threads 2 --max-in-flight 3");
        files += " " + out;
    }
    const std::string merged = path(name + ".merged");
    return run("merge" + files + " --output " + merged
               + (sidecar ? " --errors " + merged + ".err" : ""));
}

TEST(Shards, MergedShardsAreTheSingleRun) {
    const Inputs bad = error_inputs();
    const Inputs clean = clean_inputs();
    const std::string clean_io = " --query-file " + clean.query + " --target-file " + clean.target;

    // A solve output with one record claiming a better score than its alignment: verify finds
    // it invalid (status 1).
    const std::string solved = path("solved.jsonl");
    ASSERT_EQ(run("solve global-linear" + clean_io + " --format jsonl --output " + solved).status,
              0);
    std::string text = slurp(solved);
    const std::size_t third = text.find("\"value\":", text.find("\"index\":3"));
    text.insert(third + 8, "1");
    const std::string tampered = write_file("tampered.jsonl", text);
    // A JSON array cut after its fifth record: the left reader stops with a non-recoverable
    // error at item 5, and the run with it, although the right input goes on.
    ASSERT_EQ(run("solve global-linear" + clean_io + " --format json --output " + path("left.json"))
                  .status,
              0);
    const std::string array = slurp(path("left.json"));
    std::size_t cut = 0;
    for (int k = 0; k < 6; ++k)
        cut = array.find("},\n", cut) + 3;
    const std::string truncated = write_file("truncated.json", array.substr(0, cut));

    struct Case {
        std::string name;
        std::string command;
        bool sidecar;
    };
    const std::string bad_solve =
        "solve global-linear --matrix blosum62 --format jsonl"
        " --query-file "
        + bad.query + " --target-file " + bad.target;
    const std::vector<Case> cases = {
        {"solve-inline", bad_solve, false},
        {"solve-sidecar", bad_solve, true},
        {"verify",
         "verify --alignment " + tampered + " --format jsonl --output-format jsonl" + clean_io,
         false},
        {"compare",
         "compare --left " + truncated + " --left-format json --right " + solved
             + " --right-format jsonl --output-format jsonl" + clean_io,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = path(c.name + ".whole");
        const Outcome single = run(c.command + " --output " + whole
                                   + (c.sidecar ? " --errors " + whole + ".err" : ""));
        ASSERT_NE(slurp(whole), "");
        for (const int n : {1, 2, 3, 8}) {
            SCOPED_TRACE(n);
            const std::string name = c.name + "-" + std::to_string(n);
            const Outcome merged = run_sharded(c.command, name, n, c.sidecar);
            EXPECT_EQ(merged.status, single.status) << merged.err;
            EXPECT_EQ(merged.err, "");
            EXPECT_EQ(without_elapsed(slurp(path(name + ".merged"))),
                      without_elapsed(slurp(whole)));
            if (c.sidecar) {
                EXPECT_EQ(slurp(path(name + ".merged.err")), slurp(whole + ".err"));
            }
            if (n == 1) {  // one shard is the single run itself
                EXPECT_EQ(without_elapsed(slurp(path(name + ".1"))), without_elapsed(slurp(whole)));
            }
        }
    }
}

TEST(Shards, MergeTurnsAwayWhatIsNotOneCompleteRun) {
    const Inputs clean = clean_inputs();
    const std::string solve = "solve global-linear --format jsonl --query-file " + clean.query
                              + " --target-file " + clean.target;
    ASSERT_EQ(run_sharded(solve, "ok", 3, false).status, 0);
    ASSERT_EQ(run_sharded(solve, "side", 3, true).status, 0);
    ASSERT_EQ(run(solve + " --gap=-3 --shard 3/3 --output " + path("gap3")).status, 0);
    ASSERT_EQ(run(solve + " --shard 1/2 --output " + path("half")).status, 0);
    ASSERT_EQ(run(solve + " --output " + path("plain")).status, 0);
    // A copy of shard 2 that lost its last line, manifest and all.
    const std::string second = slurp(path("ok.2"));
    write_file("short", second.substr(0, second.rfind('\n', second.size() - 2) + 1));
    write_file("short.shard.json", slurp(path("ok.2.shard.json")));
    // A shard that failed leaves no manifest, not even the one of an earlier run.
    ASSERT_EQ(run(solve + " --shard 2/3 --output " + path("failed")).status, 0);
    ASSERT_EQ(run("solve global-linear --format jsonl --query-file " + clean.query
                  + " --target ACGT --fail-fast --shard 2/3 --output " + path("failed"))
                  .status,
              2);

    const std::string s1 = path("ok.1"), s2 = path("ok.2"), s3 = path("ok.3");
    struct Case {
        std::string files;
        std::string message;
    };
    const std::vector<Case> cases = {
        {s1 + " " + s2, "missing shards of the run: 3/3 (2 of 3 given)"},
        {s1 + " " + s2 + " " + s3 + " " + s2,
         "shards overlap: " + s2 + " and " + s2 + " are both shard 2/3"},
        {s1 + " " + s2 + " " + path("gap3"),
         s1 + " and " + path("gap3")
             + " are not shards of one run: different inputs, settings "
               "or builds"},
        {s1 + " " + path("half") + " " + s3,
         s1 + " and " + path("half") + " are not shards of one run: shards of 3 and of 2"},
        {s1 + " " + path("short") + " " + s3, path("short") + " has "},
        {path("plain"), "no shard manifest " + path("plain") + ".shard.json"},
        {s1 + " " + path("failed") + " " + s3,
         "no shard manifest " + path("failed") + ".shard.json"},
        {path("side.1") + " " + path("side.2") + " " + path("side.3"),
         "the shards wrote their error records to sidecars: give --errors FILE to merge them"},
        {s1 + " " + s2 + " " + s3 + " --errors " + path("none.err"),
         "--errors: the shards wrote no error sidecar"},
    };
    const Outcome onto_shard = run("merge " + s1 + " " + s2 + " " + s3 + " --output " + s2);
    EXPECT_EQ(onto_shard.err,
              "rux-align: " + s2 + " is one of the shard files: the merge must go to a new file\n");
    EXPECT_EQ(slurp(s2), second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        const std::string out = path("refused");
        const Outcome o = run("merge " + c.files + " --output " + out);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.rfind("rux-align: " + c.message, 0), 0u) << o.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    }
}

}  // namespace
