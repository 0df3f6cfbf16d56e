#include "rux_align/run_summary.hpp"

#include "rux_dp/oracle/json_writer.hpp"

namespace rux_align {

namespace {

void write_counts(std::string& out, std::string_view name,
                  const std::map<std::string, std::uint64_t>& counts) {
    out += ",\"";
    out += name;
    out += "\":{";
    bool first = true;
    for (const auto& [key, count] : counts) {
        if (!first)
            out.push_back(',');
        first = false;
        rux_dp::write_json_string(out, key);
        out.push_back(':');
        rux_dp::write_json_uint(out, count);
    }
    out.push_back('}');
}

std::uint64_t total(const std::map<std::string, std::uint64_t>& counts) {
    std::uint64_t sum = 0;
    for (const auto& entry : counts)
        sum += entry.second;
    return sum;
}

}  // namespace

void RunSummary::unpaired(std::string_view side, std::vector<std::string> names) {
    if (!unpaired_)
        unpaired_.emplace();
    (*unpaired_)[std::string(side)] = std::move(names);
}

std::string RunSummary::json() const {
    std::string out = "{\"command\":";
    rux_dp::write_json_string(out, command_);
    out += ",\"records\":";
    rux_dp::write_json_uint(out, total(reports_) + total(errors_));
    write_counts(out, "reports", reports_);
    write_counts(out, "failed_checks", failed_checks_);
    write_counts(out, "differences", differences_);
    write_counts(out, "error_records", errors_);
    write_counts(out, "skipped_records", skipped_);
    if (unpaired_) {
        out += ",\"unpaired_records\":{";
        bool first_side = true;
        for (const auto& [side, names] : *unpaired_) {
            if (!first_side)
                out.push_back(',');
            first_side = false;
            rux_dp::write_json_string(out, side);
            out += ":[";
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (k != 0)
                    out.push_back(',');
                rux_dp::write_json_string(out, names[k]);
            }
            out.push_back(']');
        }
        out.push_back('}');
    }
    out += "}\n";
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
