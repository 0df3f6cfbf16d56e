#include "rux_dp/base/json_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace rux_dp {
namespace {

std::string shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string written(double value) {
    std::string out;
    write_json_double(out, value);
    return out;
}

// Integers: the writer's digits against the library's, on the edges of every digit count, every
// short value and random values of every bit length.
TEST(JsonNumbers, IntegersMatchTheLibrary) {
    std::vector<std::uint64_t> values{0, 1, 9, std::numeric_limits<std::uint64_t>::max()};
    std::uint64_t power = 1;
    for (int k = 0; k < 20; ++k) {
        values.insert(values.end(), {power - 1, power, power + 1});
        if (k < 19)
            power *= 10;
    }
    // Every value of up to four digits (the short ones have their own paths).
    for (std::uint64_t value = 2; value < 10000; ++value)
        values.push_back(value);
    std::mt19937_64 random(23);
    for (int k = 0; k < 200000; ++k)
        values.push_back(random() >> (random() % 64));
    for (const std::uint64_t value : values) {
        char expected[32];
        const char* expected_end = std::to_chars(expected, expected + 32, value).ptr;
        std::string out;
        write_json_uint(out, value);
        ASSERT_EQ(out, std::string_view(expected, expected_end)) << value;

        const auto as_signed = std::bit_cast<std::int64_t>(value);
        expected_end = std::to_chars(expected, expected + 32, as_signed).ptr;
        out.clear();
        write_json_int(out, as_signed);
        ASSERT_EQ(out, std::string_view(expected, expected_end)) << as_signed;
    }
    std::string out;
    write_json_int(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "-9223372036854775808");
}

// Elapsed times are nanoseconds / 10^6; their text is printed from the integer and must be
// exactly the shortest round-trip text of the double: every count up to 3 ms (where the
// exponent form takes over and gives way), each digit count's edges, random counts up to 2^32 ms.
TEST(JsonNumbers, MillisecondsOfWholeNanosecondsMatchTheShortestText) {
    const auto check = [](std::uint64_t nanoseconds) {
        const double value = static_cast<double>(nanoseconds) / 1e6;
        ASSERT_EQ(written(value), shortest(value)) << nanoseconds;
    };
    for (std::uint64_t ns = 0; ns <= 3'000'000; ++ns)
        check(ns);
    for (std::uint64_t power = 10; power <= 1'000'000'000'000'000; power *= 10) {
        for (std::uint64_t lead = 1; lead <= 9; ++lead) {
            for (const std::uint64_t near : {lead * power - 1, lead * power, lead * power + 1,
                                             lead * power + power / 2, lead * power + power / 10})
                check(near);
        }
    }
    std::mt19937_64 random(6);
    constexpr std::uint64_t limit = 4'294'967'296'000'000;  // 2^32 ms
    for (int k = 0; k < 1'000'000; ++k) {
        const std::uint64_t ns = (random() % limit) >> (random() % 50);
        check(ns);
        // With trailing zeros: a whole number of micro- or milliseconds.
        check(ns / 1000 * 1000);
        check(ns / 1'000'000 * 1'000'000);
    }
    for (std::uint64_t ns = limit - 1000; ns <= limit + 1000; ++ns)
        check(ns);
}

// Every other double keeps the library's text: random bit patterns, and values that are near but
// not quotients of whole nanoseconds.
TEST(JsonNumbers, OtherDoublesMatchTheShortestText) {
    std::vector<double> values{0.0,       -0.0,         0.1 + 0.2, 1e-7,        5e-7,
                               1.0000005, 4294967296.0, 5e9,       -1.5,        1e300,
                               1e-300,    0.5e-6,       2.5e-6,    123.4567891, 1.0 / 3};
    std::mt19937_64 random(7);
    for (int k = 0; k < 200000; ++k) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value))
            values.push_back(value);
        // Near a quotient: one step of the double off.
        const double quotient = static_cast<double>(random() % 4'000'000'000) / 1e6;
        values.push_back(std::nextafter(quotient, 0.0));
        values.push_back(std::nextafter(quotient, 1e10));
    }
    for (const double value : values)
        ASSERT_EQ(written(value), shortest(value)) << value;
    EXPECT_EQ(written(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(written(std::numeric_limits<double>::quiet_NaN()), "null");
}

// Texts: random strings of tokens, each with its own escaped form (plain runs, every escape
// class, well-formed UTF-8 of each width, ill-formed bytes), long and short, against the
// concatenation of the tokens' forms.
TEST(JsonText, RandomTextsMatchTheirTokensEscaped) {
    struct Token {
        std::string_view text;
        std::string_view escaped;
    };
    static const std::vector<Token> plain_tokens{
        {"a", "a"}, {"ACGT", "ACGT"}, {"0123456789abcdef", "0123456789abcdef"}, {"~ /", "~ /"}};
    static const std::vector<Token> other_tokens{
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b", "\\b"},
        {"\t", "\\t"},
        {"\n", "\\n"},
        {"\f", "\\f"},
        {"\r", "\\r"},
        {std::string_view("\0", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Ill-formed, each followed by a plain byte (below) so that it ends where it stands.
        {"\xC3", "\xEF\xBF\xBD"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    std::mt19937_64 random(42);
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        std::string expected = "\"";
        const std::size_t tokens = random() % (k % 10 == 0 ? 400 : 12);
        const bool mostly_plain = random() % 2 == 0;
        for (std::size_t t = 0; t < tokens; ++t) {
            const bool plain = mostly_plain ? random() % 16 != 0 : random() % 2 == 0;
            const Token& token = plain ? plain_tokens[random() % plain_tokens.size()]
                                       : other_tokens[random() % other_tokens.size()];
            text += token.text;
            expected += token.escaped;
            if (token.escaped.starts_with("\xEF\xBF\xBD") && !token.text.starts_with("\xEF")) {
                text += 'x';
                expected += 'x';
            }
        }
        expected += '"';
        std::string out = "prefix";
        write_json_string(out, text);
        ASSERT_EQ(out, "prefix" + expected) << k;
    }
}

}  // namespace
}  // namespace rux_dp
