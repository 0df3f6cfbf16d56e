/*
 * Names error stages and builds error records with this program as producer.
 */
#include "rux_dp/batch/error_record.hpp"

#include <utility>

#include "rux_dp/base/version.hpp"

namespace rux_dp {

std::string_view stage_name(ErrorStage stage) {
    const auto index = static_cast<std::size_t>(stage);
    // A value outside the enumeration gets the last name, "worker".
    return index < stage_names.size() ? stage_names[index] : stage_names.back();
}

ErrorRecord ErrorRecord::make(ErrorStage stage, std::string code, std::string message,
                              ErrorContext context) {
    // Every record made here is recoverable; a caller that stops must clear the flag itself.
    return ErrorRecord{
        .schema_version = std::string(rux_dp::schema_version),
        .record_type = "error",
        .producer = Producer::rux_align("batch"),
        .context = std::move(context),
        .error = ErrorDetail{.stage = stage,
                             .code = std::move(code),
                             .message = std::move(message),
                             .recoverable = true},
    };
}

}  // namespace rux_dp
