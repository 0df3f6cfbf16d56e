#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "rux_dp/base/result.hpp"

namespace rux_align {

/// A path given to an option; a null path when the option was not used.
struct NamedPath {
    std::string_view option;  ///< e.g. "--alignment"
    const std::filesystem::path* path;
};

/// The path of an optional option value, null when absent.
inline const std::filesystem::path* given(const std::optional<std::filesystem::path>& path) {
    return path ? &*path : nullptr;
}

/// Checks the files of a run before anything is read or opened for writing: standard input
/// ("-") may be named by one input only ("standard input is named by both {a} and {b}"), an
/// output may not be one of the inputs ("{out} names the input given to {in}: {path}"), and two
/// outputs may not be the same file ("{a} and {b} name the same file: {path}"). Only existing
/// regular files and FIFOs count as the same file, so /dev/null and the like stay usable twice.
[[nodiscard]] rux_dp::Result<void> check_run_paths(std::initializer_list<NamedPath> inputs,
                                                   std::initializer_list<NamedPath> outputs);

}  // namespace rux_align
