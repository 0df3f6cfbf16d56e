#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rux_align/writer.hpp"
#include "rux_dp/base/result.hpp"

namespace rux_align {

/// The counts of a `verify` or `compare` run, written as one JSON object after it (`--summary`),
/// so that a script can judge the run without reading every report. Names are kept in byte
/// order, so the same run always gives the same bytes.
class RunSummary {
public:
    explicit RunSummary(std::string command) : command_(std::move(command)) {}

    /// One report with this outcome ("verified", ..., or "equivalent" / "not_equivalent").
    void report(std::string_view outcome) { ++reports_[std::string(outcome)]; }
    void failed_check(std::string_view name) { ++failed_checks_[std::string(name)]; }
    /// One difference of a comparison, by its kind (the text before ":").
    void difference(std::string_view kind) { ++differences_[std::string(kind)]; }
    void error(std::string_view code) { ++errors_[std::string(code)]; }
    void skipped(std::string_view reason, std::uint64_t count) {
        skipped_[std::string(reason)] += count;
    }
    /// Lists records that found no partner (`compare --pair-by name`); `side` is "left" or
    /// "right". Once called, the summary has an "unpaired_records" member.
    void unpaired(std::string_view side, std::vector<std::string> names);

    /// {"command":...,"records":N,"reports":{...},"failed_checks":{...},"differences":{...},
    /// "error_records":{...},"skipped_records":{...}} (then "unpaired_records":{"left":[...],
    /// "right":[...]} when listed) and a newline; records counts reports and error records,
    /// skipped and unpaired records are not among them.
    std::string json() const;
    /// Writes `json()` and flushes; `path` names the file in messages
    /// ("failed to write summary {}: {}").
    [[nodiscard]] rux_dp::Result<void> write(Writer& writer,
                                             const std::filesystem::path& path) const;

private:
    std::string command_;
    std::map<std::string, std::uint64_t> reports_;
    std::map<std::string, std::uint64_t> failed_checks_;
    std::map<std::string, std::uint64_t> differences_;
    std::map<std::string, std::uint64_t> errors_;
    std::map<std::string, std::uint64_t> skipped_;
    std::optional<std::map<std::string, std::vector<std::string>>> unpaired_;
};

}  // namespace rux_align
