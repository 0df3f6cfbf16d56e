#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rux_dp {

// The JSON texts and numbers every record writer is made of, in their one canonical rendering.
// Each appends to `out` and none fails. The integrity fingerprint hashes these bytes, so any
// change here changes every digest.

/// A JSON text: `"` and `\` escaped, \b \t \n \f \r, other controls as \u00xx (lower-case hex),
/// everything else unchanged. Bytes that are not valid UTF-8 become U+FFFD, so the output is
/// always valid JSON.
void write_json_string(std::string& out, std::string_view text);
/// Appends `text` between double quotes as it is, in one step: for text that needs no escaping.
void append_quoted(std::string& out, std::string_view text);
void write_json_uint(std::string& out, std::uint64_t value);
void write_json_int(std::string& out, std::int64_t value);
/// The shortest text that reads back as the same double; null when not finite.
void write_json_double(std::string& out, double value);

/// A one-character JSON text of a code point (as `write_json_string` would write its UTF-8).
void write_json_code_point(std::string& out, char32_t cp);
/// The same, with the usual case, a plain ASCII symbol, inline (alignment steps write one per
/// base).
inline void write_json_base(std::string& out, char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
        const char text[3] = {'"', static_cast<char>(cp), '"'};
        out.append(text, 3);
        return;
    }
    write_json_code_point(out, cp);
}

/// A code point as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace rux_dp
