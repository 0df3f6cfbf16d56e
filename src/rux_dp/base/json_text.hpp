#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rux_dp {

/// Appends to a std::string through a raw pointer: a writer asks for room once per value
/// (`room`) and then stores bytes without further checks. While the cursor is open the string
/// is sized to its capacity (the bytes past the cursor unspecified); its size is set to what was
/// written when the cursor closes, or by `commit` for a writer that appends to the string itself.
class JsonCursor {
public:
    explicit JsonCursor(std::string& out) : out_(out) { resume(); }
    ~JsonCursor() { commit(); }
    JsonCursor(const JsonCursor&) = delete;
    JsonCursor& operator=(const JsonCursor&) = delete;

    /// At least `n` writable bytes at the returned position; `advance` past what was written.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n)
            grow(n);
        return at_;
    }
    void advance(char* to) { at_ = to; }
    void put(char ch) { *room(1) = ch, ++at_; }
    void put(std::string_view text) {
        char* at = room(text.size());
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        at_ = at + text.size();
    }
    /// The string holding exactly what was written, for a writer that appends to it; `resume`
    /// before the next use of the cursor.
    std::string& commit();
    void resume();

private:
    void grow(std::size_t n);
    std::string& out_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

// The JSON texts and numbers every record writer is made of, in their one canonical rendering.
// Each appends to `out` and none fails. The integrity fingerprint hashes these bytes, so any
// change here changes every digest.

/// A JSON text: `"` and `\` escaped, \b \t \n \f \r, other controls as \u00xx (lower-case hex),
/// everything else unchanged. Bytes that are not valid UTF-8 become U+FFFD, so the output is
/// always valid JSON.
void write_json_string(std::string& out, std::string_view text);
void write_json_string(JsonCursor& out, std::string_view text);
void write_json_uint(std::string& out, std::uint64_t value);
void write_json_int(std::string& out, std::int64_t value);
/// The shortest text that reads back as the same double; null when not finite.
void write_json_double(std::string& out, double value);

/// The most bytes an integer (signed or not) or a double takes in the writers below.
inline constexpr std::size_t json_number_room = 32;
/// "00" "01" ... "99": integers are printed two digits per step.
inline constexpr std::array<char, 200> json_digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t k = 0; k < 100; ++k) {
        pairs[2 * k] = static_cast<char>('0' + k / 10);
        pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();
/// `put_json_uint` for values of 100 and above.
char* put_json_uint_wide(char* at, std::uint64_t value);
/// An integer's decimal digits at `at` (which has `json_number_room` bytes); the end. Inline for
/// the usual small values (CIGAR runs, spans, counts).
inline char* put_json_uint(char* at, std::uint64_t value) {
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) {
        std::memcpy(at, json_digit_pairs.data() + 2 * value, 2);
        return at + 2;
    }
    return put_json_uint_wide(at, value);
}
char* put_json_int(char* at, std::int64_t value);
inline void write_json_uint(JsonCursor& out, std::uint64_t value) {
    out.advance(put_json_uint(out.room(json_number_room), value));
}
inline void write_json_int(JsonCursor& out, std::int64_t value) {
    out.advance(put_json_int(out.room(json_number_room), value));
}
void write_json_double(JsonCursor& out, double value);

/// A one-character JSON text of a code point (as `write_json_string` would write its UTF-8).
void write_json_code_point(std::string& out, char32_t cp);
void write_json_code_point(JsonCursor& out, char32_t cp);
/// The same, with the usual case, a plain ASCII symbol, inline (alignment steps write one per
/// base).
inline void write_json_base(JsonCursor& out, char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
        char* at = out.room(3);
        at[0] = '"';
        at[1] = static_cast<char>(cp);
        at[2] = '"';
        out.advance(at + 3);
        return;
    }
    write_json_code_point(out, cp);
}

/// A code point as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace rux_dp
