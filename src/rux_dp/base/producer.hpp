#pragma once

#include "rux_dp/base/json_schema.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rux_dp {

/// Who wrote a record. Every record type carries one, the error records of `batch` included,
/// which is why it lives below both.
struct Producer {
    std::string name;
    std::string version;
    std::optional<std::string> commit;
    std::string backend;
    bool operator==(const Producer&) const = default;

    /// This program as producer: "rux-align", its version, the build commit, and `backend`.
    static Producer rux_align(std::string backend);
    /// The same into `producer`, reusing its buffers.
    static void assign_rux_align(Producer& producer, std::string_view backend);
};

template <>
struct JsonSchema<Producer> {
    static constexpr std::string_view name = "struct Producer";
    static constexpr std::tuple members{
        member("name", &Producer::name),
        member("version", &Producer::version),
        member("commit", &Producer::commit),
        member("backend", &Producer::backend),
    };
};

/// Compact JSON, keys in field order; an absent commit is left out.
void write_json(std::string& out, const Producer& producer);

}  // namespace rux_dp
