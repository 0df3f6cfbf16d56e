/*
 * Reads one alignment record from JSON text, first parsing strictly (a repeated member is
 * rejected), then decoding against its described schema.
 */
#include "rux_dp/oracle/json_reader.hpp"

#include "rux_dp/oracle/json_decoder.hpp"
#include "rux_dp/oracle/record_schema.hpp"

#include <utility>

namespace rux_dp {

Result<AlignmentRecord> read_alignment_record(std::string_view json_text) {
    auto document = parse_json_strictly(json_text);
    if (!document)
        return std::unexpected(std::move(document).error());
    // A decode error's message begins with the JSON path of the offending value.
    return decode_json<AlignmentRecord>(*document);
}

}  // namespace rux_dp
