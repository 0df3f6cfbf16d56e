#include "rux_dp/base/json_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rux_dp {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence at `pos` (a byte of 0x80 or above). `valid` tells whether it is a
// well-formed sequence; if not, the length is that of its maximal ill-formed prefix (at least 1),
// which is what one U+FFFD replaces (Unicode 15, section 3.9, "U+FFFD Substitution of Maximal
// Subparts").
struct Utf8Sequence {
    bool valid = false;
    std::size_t length = 1;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t width = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        if (lead == 0xE0)
            second_low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        if (lead == 0xF0)
            second_low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {};
    }
    std::size_t length = 1;
    for (; length < width; ++length) {
        if (pos + length >= text.size())
            return {.valid = false, .length = length};
        const auto byte = static_cast<unsigned char>(text[pos + length]);
        const bool ok =
            length == 1 ? byte >= second_low && byte <= second_high : is_continuation(byte);
        if (!ok)
            return {.valid = false, .length = length};
    }
    return {.valid = true, .length = width};
}

bool is_plain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The first byte at or after `pos` that is not copied unchanged (a control, '"', '\\' or a byte
// of 0x80 or above), or the end. Sixteen bytes at a time where SSE2 is there, else eight:
// identifiers, digests and CIGARs are almost always plain ASCII.
[[gnu::always_inline]] inline std::size_t plain_end(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; pos + 16 <= text.size(); pos += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        // As signed bytes, those of 0x80 and above are negative: below 0x20 with the controls.
        const __m128i flagged = _mm_or_si128(
            _mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
        if (mask != 0)
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    for (; pos + 8 <= text.size(); pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, sizeof word);
        const std::uint64_t quote_bytes = word ^ (ones * '"');
        const std::uint64_t backslash_bytes = word ^ (ones * '\\');
        // A high bit of each term flags a byte below 0x20, a zero byte (the quote or the
        // backslash) or a byte of 0x80 or above; the test is exact for the word as a whole.
        const std::uint64_t flagged =
            ((word - ones * 0x20) | (quote_bytes - ones) | (backslash_bytes - ones) | word) & highs;
        if (flagged != 0)
            break;
    }
    while (pos < text.size() && is_plain(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// Whether no byte of `word` needs more than a copy (the test of `plain_end`, for a whole word).
template <class Word>
[[gnu::always_inline]] inline bool plain_word(Word word) {
    constexpr Word ones = static_cast<Word>(0x0101010101010101u);
    constexpr Word highs = static_cast<Word>(0x8080808080808080u);
    const Word flagged = ((word - ones * 0x20) | ((word ^ (ones * '"')) - ones)
                          | ((word ^ (ones * '\\')) - ones) | word)
                         & highs;
    return flagged == 0;
}

template <class Word>
[[gnu::always_inline]] inline Word load_word(const char* from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

// Copies `text` to `to` and tells whether every byte of it is copied unchanged in JSON (when not,
// the bytes at `to` are to be written over). The copy and the test go together, in blocks that
// overlap at the end rather than byte by byte: ids are a few bytes, digests 64. Nothing is read
// or written outside `text` and `to`'s `text.size()` bytes.
[[gnu::always_inline]] inline bool put_plain(char* to, std::string_view text) {
    const char* from = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    if (size >= 16) {
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const auto block = [&](std::size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
            // As signed bytes, those of 0x80 and above are negative: below 0x20 with the
            // controls.
            return _mm_or_si128(
                _mm_cmplt_epi8(bytes, space),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        };
        __m128i flagged = _mm_setzero_si128();
        std::size_t at = 0;
        for (; at + 16 <= size; at += 16)
            flagged = _mm_or_si128(flagged, block(at));
        if (at != size)
            flagged = _mm_or_si128(flagged, block(size - 16));
        return _mm_movemask_epi8(flagged) == 0;
    }
#endif
    if (size >= 8) {
        bool plain = true;
        std::size_t at = 0;
        for (; at + 8 <= size; at += 8) {
            const auto word = load_word<std::uint64_t>(from + at);
            std::memcpy(to + at, &word, 8);
            plain &= plain_word(word);
        }
        if (at != size) {
            const auto word = load_word<std::uint64_t>(from + size - 8);
            std::memcpy(to + size - 8, &word, 8);
            plain &= plain_word(word);
        }
        return plain;
    }
    if (size >= 4) {
        const auto first = load_word<std::uint32_t>(from);
        const auto last = load_word<std::uint32_t>(from + size - 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + size - 4, &last, 4);
        return plain_word(first) && plain_word(last);
    }
    bool plain = true;
    for (std::size_t at = 0; at < size; ++at) {
        to[at] = from[at];
        plain &= is_plain(static_cast<unsigned char>(from[at]));
    }
    return plain;
}

void write_escaped_json_string(JsonCursor& out, std::string_view text);

}  // namespace

std::string& JsonCursor::commit() {
    out_.resize(static_cast<std::size_t>(at_ - out_.data()));
    return out_;
}

void JsonCursor::resume() {
    const std::size_t written = out_.size();
    // The whole capacity as size, without filling it: the size given to the operation is not
    // used (GCC 12's library may pass a grown capacity), the capacity is.
    const std::size_t capacity = out_.capacity();
    out_.resize_and_overwrite(capacity, [capacity](char*, std::size_t) { return capacity; });
    at_ = out_.data() + written;
    end_ = out_.data() + out_.size();
}

void JsonCursor::grow(std::size_t n) {
    const std::size_t written = static_cast<std::size_t>(at_ - out_.data());
    const std::size_t capacity = out_.capacity();
    commit();
    out_.reserve(std::max({written + n, 2 * capacity, std::size_t{256}}));
    resume();
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        out += replacement_character;
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void write_json_string(std::string& out, std::string_view text) {
    JsonCursor cursor(out);
    write_json_string(cursor, text);
}

void write_json_string(JsonCursor& out, std::string_view text) {
    // Nothing to escape (ids, digests, names): the quoted text in one pass, in a function that
    // keeps the escaping's registers and calls out of its way.
    char* at = out.room(text.size() + 2);
    if (put_plain(at + 1, text)) [[likely]] {
        at[0] = '"';
        at[text.size() + 1] = '"';
        out.advance(at + text.size() + 2);
        return;
    }
    // Nothing was advanced past: the escaping writes over what the copy left.
    write_escaped_json_string(out, text);
}

namespace {

// A text with a byte that is not copied unchanged.
[[gnu::noinline]] void write_escaped_json_string(JsonCursor& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t pos = plain_end(text, 0);
    out.put('"');
    std::size_t plain = 0;  // start of the pending run of bytes copied unchanged
    while (pos < text.size()) {
        pos = plain_end(text, pos);
        if (pos == text.size())
            break;
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            const Utf8Sequence sequence = utf8_sequence_at(text, pos);
            if (sequence.valid) {
                pos += sequence.length;
                continue;
            }
            out.put(text.substr(plain, pos - plain));
            out.put(replacement_character);
            pos += sequence.length;
            plain = pos;
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++pos;
            continue;
        }
        out.put(text.substr(plain, pos - plain));
        switch (byte) {
            case '"':
                out.put("\\\"");
                break;
            case '\\':
                out.put("\\\\");
                break;
            case '\b':
                out.put("\\b");
                break;
            case '\t':
                out.put("\\t");
                break;
            case '\n':
                out.put("\\n");
                break;
            case '\f':
                out.put("\\f");
                break;
            case '\r':
                out.put("\\r");
                break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
                out.put(std::string_view(escaped, sizeof escaped));
                break;
            }
        }
        ++pos;
        plain = pos;
    }
    out.put(text.substr(plain));
    out.put('"');
}

}  // namespace

namespace {

constexpr std::array<std::uint64_t, 20> powers_of_ten = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

constexpr const std::array<char, 200>& digit_pairs = json_digit_pairs;

unsigned decimal_digits(std::uint64_t value) {
    // 1233 / 4096 is just above log10(2): the count from the bit length, off by at most one.
    const auto bits = static_cast<unsigned>(std::bit_width(value | 1));
    const unsigned guess = (bits * 1233) >> 12;
    return guess + (value >= powers_of_ten[guess] ? 1 : 0);
}

// `value`'s decimal digits, ending at `end`.
void put_digits_before(char* end, std::uint64_t value) {
    while (value >= 100) {
        const std::uint64_t pair = value % 100;
        value /= 100;
        end -= 2;
        std::memcpy(end, digit_pairs.data() + 2 * pair, 2);
    }
    if (value >= 10) {
        std::memcpy(end - 2, digit_pairs.data() + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

// `millionths` / 10^6 as the shortest round-trip print of that double gives it (see
// `write_json_double`): its significant digits in plain form, or in exponent form when that is
// shorter (ties go to the plain form). `millionths` is from 1 to below 2^32 * 10^6.
char* put_millionths(char* at, std::uint64_t millionths) {
    const unsigned width = decimal_digits(millionths);
    unsigned zeros = 0;
    while (millionths % 10 == 0) {
        millionths /= 10;
        ++zeros;
    }
    const unsigned significant = width - zeros;
    char digits[24] = {};
    put_digits_before(digits + significant, millionths);
    // The power of ten of the leading digit: from -6 up to 9 in this range.
    const int exponent = static_cast<int>(width) - 7;
    const unsigned exponent_form = significant + (significant > 1 ? 1 : 0) + 4;  // d.ddde+XX
    unsigned plain_form = 0;
    if (exponent >= 0) {
        const auto whole = static_cast<unsigned>(exponent) + 1;
        plain_form = significant > whole ? significant + 1 : whole;
    } else {
        plain_form = 2 + static_cast<unsigned>(-exponent - 1) + significant;  // 0.000ddd
    }
    if (exponent_form < plain_form) {
        *at++ = digits[0];
        if (significant > 1) {
            *at++ = '.';
            std::memcpy(at, digits + 1, significant - 1);
            at += significant - 1;
        }
        *at++ = 'e';
        *at++ = exponent < 0 ? '-' : '+';
        const auto magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
        *at++ = '0';
        *at++ = static_cast<char>('0' + magnitude);
        return at;
    }
    if (exponent >= 0) {
        const auto whole = static_cast<unsigned>(exponent) + 1;
        if (significant <= whole) {
            std::memcpy(at, digits, significant);
            std::memset(at + significant, '0', whole - significant);
            return at + whole;
        }
        std::memcpy(at, digits, whole);
        at[whole] = '.';
        std::memcpy(at + whole + 1, digits + whole, significant - whole);
        return at + significant + 1;
    }
    // The usual elapsed time, below a millisecond: blocks of fixed size rather than calls (at
    // most 5 zeros and 6 digits; what lies past the number is in its room, written over next).
    const auto leading_zeros = static_cast<unsigned>(-exponent - 1);
    *at++ = '0';
    *at++ = '.';
    std::memset(at, '0', 8);
    at += leading_zeros;
    std::memcpy(at, digits, 8);
    return at + significant;
}

}  // namespace

char* put_json_uint_wide(char* at, std::uint64_t value) {
    // Three digits (sequence lengths and spans of short reads) without counting them.
    if (value < 1000) {
        const std::uint64_t hundreds = value / 100;
        at[0] = static_cast<char>('0' + hundreds);
        std::memcpy(at + 1, digit_pairs.data() + 2 * (value - 100 * hundreds), 2);
        return at + 3;
    }
    char* end = at + decimal_digits(value);
    put_digits_before(end, value);
    return end;
}

char* put_json_int(char* at, std::int64_t value) {
    if (value < 0) {
        *at++ = '-';
        return put_json_uint(at, 0 - static_cast<std::uint64_t>(value));
    }
    return put_json_uint(at, static_cast<std::uint64_t>(value));
}

void write_json_uint(std::string& out, std::uint64_t value) {
    JsonCursor cursor(out);
    write_json_uint(cursor, value);
}

void write_json_int(std::string& out, std::int64_t value) {
    JsonCursor cursor(out);
    write_json_int(cursor, value);
}

void write_json_double(std::string& out, double value) {
    JsonCursor cursor(out);
    write_json_double(cursor, value);
}

void write_json_double(JsonCursor& out, double value) {
    if (!std::isfinite(value)) {
        out.put("null");
        return;
    }
    char* at = out.room(json_number_room);
    // Elapsed times are whole nanoseconds divided by 10^6. When `value` is such a quotient below
    // 2^32 its shortest round-trip digits are those of the quotient itself: any other decimal of
    // as few digits is at least 10^-6 away, more than the spacing of doubles there (at most
    // 2^-21). So the integer is printed, not searched for.
    if (value > 0 && value < 4294967296.0) {
        const auto millionths = static_cast<std::uint64_t>(value * 1e6 + 0.5);
        if (millionths != 0 && static_cast<double>(millionths) / 1e6 == value) {
            out.advance(put_millionths(at, millionths));
            return;
        }
    }
    // Without a format argument, to_chars gives the shortest text that round-trips (plain or
    // exponent form, whichever is shorter, at most 24 bytes); both are valid JSON numbers.
    out.advance(std::to_chars(at, at + json_number_room, value).ptr);
}

void write_json_code_point(std::string& out, char32_t cp) {
    JsonCursor cursor(out);
    write_json_code_point(cursor, cp);
}

void write_json_code_point(JsonCursor& out, char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\') {
        // The usual case, a plain ASCII symbol, without a temporary text.
        const char text[3] = {'"', static_cast<char>(cp), '"'};
        out.put(std::string_view(text, sizeof text));
        return;
    }
    std::string text;
    append_utf8(text, cp);
    write_json_string(out, text);
}

}  // namespace rux_dp
