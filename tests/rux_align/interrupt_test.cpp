// Interrupts the running program and checks what it leaves behind: no temporary directory, no
// half-written output line, and an end by the signal itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program, started with `args`; its standard input is a pipe the test writes to and keeps
// open, so the run waits for more input for as long as the test wants.
class Running {
public:
    // If either pipe cannot be made, the constructor returns before forking, so pid_ stays -1 and
    // started() reports false.
    Running(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            bool stdout_to_pipe = false) {
        int in[2];
        int out_pipe[2] = {-1, -1};
        if (::pipe(in) != 0 || (stdout_to_pipe && ::pipe(out_pipe) != 0))
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Ignored signals stay ignored across exec, so the child puts these back to their
            // defaults; otherwise the SIGPIPE that SetUp ignores in the test process would be
            // inherited and the signals sent by the tests might not end the program.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                ::signal(sig, SIG_DFL);
            ::dup2(in[0], 0);
            // Standard output is either the pipe's write end or the named file, created with
            // owner-only permissions and truncated, so each run starts from an empty file.
            const int out_fd = stdout_to_pipe
                                   ? out_pipe[1]
                                   : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            ::close(in[1]);
            if (stdout_to_pipe)
                ::close(out_pipe[0]);
            // execv wants non-const char pointers; the strings stay alive because `args` is still
            // in scope in the child until exec replaces it.
            std::vector<char*> argv{const_cast<char*>(RUX_ALIGN_BINARY)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(RUX_ALIGN_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
        if (stdout_to_pipe) {
            ::close(out_pipe[1]);
            output_ = out_pipe[0];
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // A run that was never reaped by wait() is killed and reaped here, so no child outlives its
    // Running object.
    ~Running() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    // On a short write, the assertion returns from feed only; the calling test keeps running but
    // is already marked failed.
    void feed(const std::string& text) const {
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int output() const { return output_; }
    // Closing the test's only read end means the program's next write to standard output raises
    // SIGPIPE in it.
    void close_output() {
        ::close(output_);
        output_ = -1;
    }
    void signal(int sig) const { ::kill(pid_, sig); }

    // The wait status once the process has ended, or nothing after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        // Polls every 5 ms without blocking; once status_ is set, later calls return it at once
        // and the destructor no longer kills the process.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = raw;
            else
                std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

// Waits until `done` holds, for up to a minute on a loaded machine.
template <class Condition>
bool eventually(Condition done) {
    // 6000 tries 10 ms apart is 60 seconds.
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Collects the entries whose names start with "rux-align-"; these are the temporary directories
// the run is expected to create and remove.
std::vector<fs::path> leftovers(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("rux-align-"))
            found.push_back(entry);
    return found;
}

// Counts newline characters, so a trailing line without '\n' is not counted.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // writes to a program that has ended must not end the test
        // Each run's temporary directories go under this fresh directory, so leftovers() sees only
        // what the program made.
        temp_ = scratch_.path() / "temp";
        fs::create_directory(temp_);
        // Builds 40 short FASTA records per side; for i = 0 the query text is ">q0" followed by
        // one sequence line.
        for (int i = 0; i < 40; ++i) {
            queries_ += ">q" + std::to_string(i) + "\nACGTTGCAACGTTGCAACGTAACGTTGCA\n";
            targets_ += ">t" + std::to_string(i) + "\nACGTGCAACGTTGCAACGTTAACGTGCA\n";
        }
        query_file_ = write("q.fa", queries_);
        target_file_ = write("t.fa", targets_);
    }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(scratch_.path() / name, std::ios::binary) << text;
        return (scratch_.path() / name).string();
    }

    // Checks that the run ends by `sig` promptly and leaves no temporary directory.
    void expect_ended_by(Running& running, int sig) {
        const std::optional<int> status = running.wait(20s);
        ASSERT_TRUE(status.has_value()) << "the run did not end";
        // WEXITSTATUS is meaningful only for a normal exit; it is printed just to explain the
        // failure.
        ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
        EXPECT_EQ(WTERMSIG(*status), sig);
        // Checked only after the process has been reaped, so any cleanup it did on the signal is
        // complete.
        EXPECT_TRUE(leftovers(temp_).empty());
    }

    rux_test::ScratchDirectory scratch_;
    fs::path temp_;
    std::string queries_;
    std::string targets_;
    std::string query_file_;
    std::string target_file_;
};

TEST_F(InterruptTest, VerifyEndsBySignalAtALineEndWithoutLeftovers) {
    // Records solved beforehand, then fed one batch at a time through standard input.
    const fs::path records = scratch_.path() / "records.jsonl";
    {
        Running solve({"solve", "global-linear", "--query-file", query_file_, "--target-file",
                       target_file_, "--format", "jsonl", "--output", records.string()},
                      scratch_.path() / "solve.out", scratch_.path() / "solve.err");
        ASSERT_TRUE(solve.started());
        // The solve run reads a file, not standard input, so it finishes on its own once all
        // records are written.
        const std::optional<int> status = solve.wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    const std::string all = slurp(records);
    // Cuts at the first newline at or after the middle, so the half ends on a whole record; with
    // 100 bytes and a newline at offset 57 it keeps bytes 0 to 57.
    const std::string first_half = all.substr(0, all.find('\n', all.size() / 2) + 1);
    // Each signal gets its own run, reusing the same output path, which the next run truncates.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path out = scratch_.path() / "verify.jsonl";
        Running verify(
            {"verify", "--alignment", "-", "--format", "jsonl", "--query-file", query_file_,
             "--target-file", target_file_, "--temp-dir", temp_.string(), "--output-format",
             "jsonl", "--output", out.string(), "--threads", "2", "--max-in-flight", "4"},
            out, scratch_.path() / "verify.err");
        ASSERT_TRUE(verify.started());
        // Input is fed only after the temporary directory exists, so the signal always arrives
        // while one is present.
        ASSERT_TRUE(eventually([&] { return !leftovers(temp_).empty(); }));
        verify.feed(first_half);
        // JSON Lines records are written window by window as they are verified (the reader may
        // wait for more); small windows make that prompt.
        ASSERT_TRUE(eventually([&] { return lines(slurp(out)) > 0; }));
        // The signal is sent only after at least one line has been written, so an interrupted
        // write would show as a partial last line.
        verify.signal(sig);
        expect_ended_by(verify, sig);
        const std::string written = slurp(out);
        // The run cannot have written more records than it was given.
        EXPECT_LE(lines(written), lines(first_half));
        EXPECT_EQ(written.back(), '\n');
    }
}

// Half the queries arrive on standard input, which stays open, so the run is still waiting for
// more when the signal comes.
TEST_F(InterruptTest, SamSolveEndsBySignalWithoutLeftovers) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path out = scratch_.path() / "out.sam";
        Running solve({"solve", "global-linear", "--query-file", "-", "--target-file", target_file_,
                       "--format", "sam", "--temp-dir", temp_.string(), "--output", out.string()},
                      scratch_.path() / "solve.out", scratch_.path() / "solve.err");
        ASSERT_TRUE(solve.started());
        solve.feed(queries_.substr(0, queries_.size() / 2));
        // Waits for the temporary directory so that its removal on the signal is what gets tested.
        ASSERT_TRUE(eventually([&] { return !leftovers(temp_).empty(); }));
        solve.signal(sig);
        expect_ended_by(solve, sig);
        // The SAM file is assembled at the end only; an interrupted run writes none of it.
        EXPECT_EQ(slurp(out), "");
    }
}

TEST_F(InterruptTest, ClosedStandardOutputEndsQuietlyWithoutLeftovers) {
    Running verify({"verify", "--alignment", "-", "--format", "jsonl", "--query-file", query_file_,
                    "--target-file", target_file_, "--temp-dir", temp_.string(), "--output-format",
                    "jsonl", "--max-in-flight", "4"},
                   scratch_.path() / "unused", scratch_.path() / "closed.err",
                   /*stdout_to_pipe=*/true);
    ASSERT_TRUE(verify.started());
    ASSERT_TRUE(eventually([&] { return !leftovers(temp_).empty(); }));
    // The pipe is closed before any input is fed, so the program's first write to standard output
    // fails.
    verify.close_output();
    // Without --output the records go to standard output, which this Running sends to
    // records.jsonl.
    Running solve({"solve", "global-linear", "--query-file", query_file_, "--target-file",
                   target_file_, "--format", "jsonl"},
                  scratch_.path() / "records.jsonl", scratch_.path() / "solve.err");
    ASSERT_TRUE(solve.wait(60s).has_value());
    // Giving verify its whole input makes it produce output, which is what triggers the SIGPIPE.
    verify.feed(slurp(scratch_.path() / "records.jsonl"));
    expect_ended_by(verify, SIGPIPE);
    // An empty error stream shows that the closed output ended the run without any message.
    EXPECT_EQ(slurp(scratch_.path() / "closed.err"), "");
}

}  // namespace
