/*
 * Serialises a run's counters as one JSON object and writes it after the run. The schema
 * specialisation lists the record's members in write order. json() renders the whole record and
 * appends a newline. write() sends that text through a Writer, flushes it, and puts the summary's
 * path in front of any error. unpaired() creates the optional map on its first call, so
 * "unpaired_records" appears only once some side has been listed.
 */
#include "rux_align/run_summary.hpp"

#include "rux_dp/base/json_schema.hpp"

#include <string_view>
#include <tuple>

namespace rux_dp {

template <>
struct JsonSchema<rux_align::RunSummaryRecord> {
    using S = rux_align::RunSummaryRecord;
    static constexpr std::string_view name = "struct RunSummaryRecord";
    static constexpr std::tuple members{
        member("command", &S::command),
        member("records", &S::records),
        member("reports", &S::reports),
        member("failed_checks", &S::failed_checks),
        member("differences", &S::differences),
        member("error_records", &S::error_records),
        member("skipped_records", &S::skipped_records),
        member("unpaired_records", &S::unpaired_records),
    };
};

}  // namespace rux_dp

namespace rux_align {

void RunSummary::unpaired(std::string_view side, std::vector<std::string> names) {
    if (!record_.unpaired_records)
        record_.unpaired_records.emplace();
    (*record_.unpaired_records)[std::string(side)] = std::move(names);
}

std::string RunSummary::json() const {
    std::string out;
    rux_dp::write_json_value(out, record_);
    out.push_back('\n');
    return out;
}

rux_dp::Result<void> RunSummary::write(Writer& writer, const std::filesystem::path& path) const {
    const auto failed = [&path](const std::string& text) {
        return std::unexpected("failed to write summary " + path.native() + ": " + text);
    };
    if (auto written = writer.write_all(json()); !written)
        return failed(written.error());
    if (auto flushed = writer.flush(); !flushed)
        return failed(flushed.error());
    return {};
}

}  // namespace rux_align
