#include "rux_dp/base/producer.hpp"

#include "rux_dp/base/build_commit.hpp"
#include "rux_dp/base/json_text.hpp"
#include "rux_dp/base/version.hpp"

#include <utility>

namespace rux_dp {

Producer Producer::rux_align(std::string backend) {
    return Producer{.name = std::string(tool_name),
                    .version = std::string(tool_version),
                    .commit = std::string(build_commit),
                    .backend = std::move(backend)};
}

void write_json(std::string& out, const Producer& producer) {
    out += "{\"name\":";
    write_json_string(out, producer.name);
    out += ",\"version\":";
    write_json_string(out, producer.version);
    if (producer.commit) {
        out += ",\"commit\":";
        write_json_string(out, *producer.commit);
    }
    out += ",\"backend\":";
    write_json_string(out, producer.backend);
    out.push_back('}');
}

}  // namespace rux_dp
