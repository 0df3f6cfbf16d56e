#pragma once

#include "rux_dp/base/json_schema.hpp"
#include "rux_dp/batch/error_record.hpp"

#include <string>

namespace rux_dp {

// The members of an error record, once each, in output order.
template <>
struct JsonEnum<ErrorStage> {
    static constexpr std::string_view name = "enum ErrorStage";
    static constexpr const auto& names = stage_names;
};
template <>
struct JsonSchema<ErrorContext> {
    static constexpr std::string_view name = "struct ErrorContext";
    static constexpr std::tuple members{
        member("pair_index", &ErrorContext::pair_index),
        member("query_id", &ErrorContext::query_id),
        member("target_id", &ErrorContext::target_id),
        member("source_line", &ErrorContext::source_line),
    };
};
template <>
struct JsonSchema<ErrorDetail> {
    static constexpr std::string_view name = "struct ErrorDetail";
    static constexpr std::tuple members{
        member("stage", &ErrorDetail::stage),
        member("code", &ErrorDetail::code),
        member("message", &ErrorDetail::message),
        member("recoverable", &ErrorDetail::recoverable),
    };
};
template <>
struct JsonSchema<ErrorRecord> {
    static constexpr std::string_view name = "struct ErrorRecord";
    static constexpr std::tuple members{
        member("schema_version", &ErrorRecord::schema_version),
        member("record_type", &ErrorRecord::record_type),
        member("producer", &ErrorRecord::producer),
        member("context", &ErrorRecord::context),
        member("error", &ErrorRecord::error),
    };
};

/// Compact JSON of an error record, keys in field order; absent context fields are left out, so
/// an empty context is {}.
void write_json(std::string& out, const ErrorContext& context);
void write_json(std::string& out, const ErrorDetail& detail);
void write_json(std::string& out, const ErrorRecord& record);

}  // namespace rux_dp
