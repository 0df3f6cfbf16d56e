#pragma once

// Runs the built program as a user would, from end-to-end tests (RUX_ALIGN_BINARY).
#include <sys/wait.h>

#include "support/scratch_directory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rux_dp::test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

/// One scratch directory per test process, removed with its files when the process ends.
inline const std::filesystem::path& scratch() {
    static const rux_test::ScratchDirectory dir;
    return dir.path();
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs `program` with `args` (shell words), capturing both streams. `prefix` is shell text put
/// before the program (a time limit, a background writer); `input` is its standard input.
inline Outcome run_program(const std::string& program, const std::string& args,
                           const std::string& prefix = "", const std::string& input = "/dev/null") {
    const auto out = scratch() / "stdout";
    const auto err = scratch() / "stderr";
    const std::string command =
        prefix + program + " " + args + " >" + out.string() + " 2>" + err.string() + " <" + input;
    const int raw = std::system(command.c_str());
    return Outcome{
        .status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, .out = slurp(out), .err = slurp(err)};
}

/// The program under test (the test executables define RUX_ALIGN_BINARY).
inline Outcome run_rux_align(const std::string& args, const std::string& prefix = "",
                             const std::string& input = "/dev/null") {
    return run_program(RUX_ALIGN_BINARY, args, prefix, input);
}

inline std::string write_file(const std::string& name, const std::string& text) {
    const auto path = scratch() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

/// Drops the only nondeterministic member so that outputs can be compared byte for byte.
inline std::string without_elapsed(std::string text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find("\"elapsed_ms\":", pos);
        if (at == std::string::npos)
            break;
        out.append(text, pos, at - pos);
        pos = text.find_first_of(",}", at);
    }
    out.append(text, pos);
    return out;
}

}  // namespace rux_dp::test
