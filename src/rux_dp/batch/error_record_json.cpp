/*
 * Each overload writes its type through the schema-driven `write_json_value`, so the schemas fix
 * the output.
 */
#include "rux_dp/batch/error_record_json.hpp"

namespace rux_dp {

void write_json(std::string& out, const ErrorContext& context) {
    write_json_value(out, context);
}

void write_json(std::string& out, const ErrorDetail& detail) {
    write_json_value(out, detail);
}

void write_json(std::string& out, const ErrorRecord& record) {
    write_json_value(out, record);
}

}  // namespace rux_dp
