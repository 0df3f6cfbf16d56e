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

/// The members of a run summary, described in run_summary.cpp in the order they are written.
/// Maps keep their names in byte order, so the same run always gives the same bytes.
struct RunSummaryRecord {
    std::string command;
    std::uint64_t records = 0;  ///< reports and error records; skipped and unpaired ones are not
    std::map<std::string, std::uint64_t> reports;
    std::map<std::string, std::uint64_t> failed_checks;
    std::map<std::string, std::uint64_t> differences;
    std::map<std::string, std::uint64_t> error_records;
    std::map<std::string, std::uint64_t> skipped_records;
    /// "left" and "right": the names of records that found no partner.
    std::optional<std::map<std::string, std::vector<std::string>>> unpaired_records;
};

/// The counts of a `verify` or `compare` run, written as one JSON object after it (`--summary`),
/// so that a script can judge the run without reading every report.
class RunSummary {
public:
    explicit RunSummary(std::string command) { record_.command = std::move(command); }

    /// One report with this outcome ("verified", ..., or "equivalent" / "not_equivalent").
    void report(std::string_view outcome) {
        ++record_.reports[std::string(outcome)];
        ++record_.records;
    }
    void failed_check(std::string_view name) { ++record_.failed_checks[std::string(name)]; }
    /// One difference of a comparison, by its kind (the text before ":").
    void difference(std::string_view kind) { ++record_.differences[std::string(kind)]; }
    void error(std::string_view code) {
        ++record_.error_records[std::string(code)];
        ++record_.records;
    }
    void skipped(std::string_view reason, std::uint64_t count) {
        record_.skipped_records[std::string(reason)] += count;
    }
    /// Lists records that found no partner (`compare --pair-by name`); `side` is "left" or
    /// "right". Once called, the summary has an "unpaired_records" member.
    void unpaired(std::string_view side, std::vector<std::string> names);

    /// {"command":...,"records":N,"reports":{...},"failed_checks":{...},"differences":{...},
    /// "error_records":{...},"skipped_records":{...}} (then "unpaired_records":{"left":[...],
    /// "right":[...]} when listed) and a newline.
    std::string json() const;
    /// Writes `json()` and flushes; `path` names the file in messages
    /// ("failed to write summary {}: {}").
    [[nodiscard]] rux_dp::Result<void> write(Writer& writer,
                                             const std::filesystem::path& path) const;

private:
    RunSummaryRecord record_;
};

}  // namespace rux_align
