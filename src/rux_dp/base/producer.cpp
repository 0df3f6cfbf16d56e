#include "rux_dp/base/producer.hpp"

#include "rux_dp/base/build_commit.hpp"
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
    write_json_value(out, producer);
}

}  // namespace rux_dp
