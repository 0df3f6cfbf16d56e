#include "rux_dp/base/producer.hpp"

#include "rux_dp/base/build_commit.hpp"
#include "rux_dp/base/version.hpp"

#include <utility>

namespace rux_dp {

Producer Producer::rux_align(std::string backend) {
    Producer producer;
    assign_rux_align(producer, {});
    producer.backend = std::move(backend);
    return producer;
}

void Producer::assign_rux_align(Producer& producer, std::string_view backend) {
    producer.name.assign(tool_name);
    producer.version.assign(tool_version);
    if (!producer.commit)
        producer.commit.emplace();
    producer.commit->assign(build_commit);
    producer.backend.assign(backend);
}

void write_json(std::string& out, const Producer& producer) {
    write_json_value(out, producer);
}

}  // namespace rux_dp
