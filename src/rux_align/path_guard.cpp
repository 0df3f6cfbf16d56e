/*
 * Rejects file choices that would make a run read and write the same file, before any file is
 * opened. check_run_paths drops the options that were not given, then makes three passes and
 * returns the first conflict it finds. The passes look for two inputs naming standard input, an
 * output naming an input, and two outputs naming one file.
 */
#include "rux_align/path_guard.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace rux_align {

namespace {

std::vector<NamedPath> present(std::initializer_list<NamedPath> named) {
    std::vector<NamedPath> used;
    for (const NamedPath& entry : named)
        if (entry.path != nullptr)
            used.push_back(entry);
    return used;
}

bool is_stdin(const std::filesystem::path& path) {
    return path.native() == "-";
}

// The same file, told by device and inode so that links and different spellings are caught.
// Character devices (/dev/null, a terminal) and other non-files may be shared freely.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (is_stdin(a) || is_stdin(b))
        return false;
    struct stat sa {};
    struct stat sb {};
    // A path that does not exist yet, as a new output usually does not, fails stat and never
    // matches.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    // Only a's type needs checking: if the device and inode match, b is the same file and so has
    // the same type.
    if (!S_ISREG(sa.st_mode) && !S_ISFIFO(sa.st_mode))
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

rux_dp::Result<void> check_run_paths(std::initializer_list<NamedPath> inputs,
                                     std::initializer_list<NamedPath> outputs) {
    const std::vector<NamedPath> in = present(inputs);
    const std::vector<NamedPath> out = present(outputs);
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t j = i + 1; j < in.size(); ++j)
            if (is_stdin(*in[i].path) && is_stdin(*in[j].path))
                return std::unexpected("standard input is named by both "
                                       + std::string(in[i].option) + " and "
                                       + std::string(in[j].option));
    // Inputs are not compared with each other, so one file may be given to two input options; only
    // standard input may not.
    for (const NamedPath& o : out)
        for (const NamedPath& i : in)
            if (same_file(*o.path, *i.path))
                return std::unexpected(std::string(o.option) + " names the input given to "
                                       + std::string(i.option) + ": " + o.path->string());
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = i + 1; j < out.size(); ++j)
            if (same_file(*out[i].path, *out[j].path))
                return std::unexpected(std::string(out[i].option) + " and "
                                       + std::string(out[j].option)
                                       + " name the same file: " + out[i].path->string());
    return {};
}

}  // namespace rux_align
