#include "rux_dp/base/producer.hpp"

#include "rux_dp/base/build_commit.hpp"
#include "rux_dp/base/version.hpp"

#include <cstring>
#include <utility>

namespace rux_dp {

Producer Producer::rux_align(std::string backend) {
    Producer producer;
    assign_rux_align(producer, {});
    producer.backend = std::move(backend);
    return producer;
}

namespace {

// A reused producer usually holds these texts already: comparing costs less than copying.
// Inlined, so that for the program's own constant texts the comparison is of a known length and
// needs no call.
[[gnu::always_inline]] inline void assign_text(std::string& text, std::string_view value) {
    // An empty view may have no data at all: memcmp is not given it.
    if (text.size() != value.size()
        || (!value.empty() && std::memcmp(text.data(), value.data(), value.size()) != 0))
        text.assign(value);
}

}  // namespace

void Producer::assign_rux_align(Producer& producer, std::string_view backend) {
    assign_text(producer.name, tool_name);
    assign_text(producer.version, tool_version);
    if (!producer.commit)
        producer.commit.emplace();
    assign_text(*producer.commit, build_commit);
    assign_text(producer.backend, backend);
}

void write_json(std::string& out, const Producer& producer) {
    write_json_value(out, producer);
}

}  // namespace rux_dp
