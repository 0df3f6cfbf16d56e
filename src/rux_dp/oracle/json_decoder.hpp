#pragma once

#include "rux_dp/alignment/cigar.hpp"
#include "rux_dp/base/json_schema.hpp"
#include "rux_dp/base/result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rux_dp {

// The strict reader of any described type (base/json_schema.hpp): every record read from JSON
// goes through it, so unknown, missing and duplicate members are turned away with the same
// messages whatever the record.

namespace json_decoding {

// Insertion-ordered objects, so that errors are found in document order.
using Json = nlohmann::ordered_json;

// Control characters escaped as in JSON, so that names quoted in messages keep them one line.
inline std::string message_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\r') {
            out += "\\r";
        } else {
            out += "\\u00";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

inline void append_path_key(std::string& path, std::string_view key) {
    if (!path.empty())
        path.push_back('.');
    path += message_text(key);
}

inline void append_path_index(std::string& path, std::size_t index) {
    path.push_back('[');
    path += std::to_string(index);
    path.push_back(']');
}

inline std::string located(const std::string& path, std::string what) {
    if (path.empty())
        return what;
    return path + ": " + what;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", after "expected".
std::string expected_list(std::span<const std::string_view> names);

// The value as serde names what it got: "integer `5`", "string \"x\"", "map", ...
std::string unexpected_text(const Json& value);

}  // namespace json_decoding

/// Parses one JSON document, rejecting a member given twice and anything but whitespace after
/// it; the message is nlohmann's, without its exception tag.
[[nodiscard]] Result<json_decoding::Json> parse_json_strictly(std::string_view text);

// Maps a document onto any described type (the records of record_schema.hpp, the shard
// manifest), keeping the JSON path of the value being read.
class JsonDecoder {
public:
    using Json = json_decoding::Json;

    /// Reads `value` into `out`; the message starts with the JSON path of the offending value.
    template <class T>
    Result<void> read(const Json& value, T& out) {
        if constexpr (JsonObject<T>) {
            return object(value, JsonSchema<T>::name, out);
        } else if constexpr (JsonTaggedVariant<T>) {
            return tagged(value, out);
        } else if constexpr (JsonEnumeration<T>) {
            return enumerated(value, out);
        } else if constexpr (is_std_optional<T>) {
            return read(value, out.emplace());
        } else if constexpr (is_std_vector<T>) {
            return list(value, out);
        } else {
            return scalar(value, out);
        }
    }

private:
    // Appends one segment to the path for the lifetime of the guard.
    class Segment {
    public:
        Segment(std::string& path, std::string_view key) : path_(path), size_(path.size()) {
            json_decoding::append_path_key(path, key);
        }
        Segment(std::string& path, std::size_t index) : path_(path), size_(path.size()) {
            json_decoding::append_path_index(path, index);
        }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        ~Segment() { path_.resize(size_); }

    private:
        std::string& path_;
        std::size_t size_;
    };

    Result<void> fail(std::string what) const {
        return std::unexpected(json_decoding::located(path_, std::move(what)));
    }

    Result<void> invalid_type(const Json& value, std::string_view expected) const {
        return fail("invalid type: " + json_decoding::unexpected_text(value) + ", expected "
                    + std::string(expected));
    }

    Result<void> invalid_value(const Json& value, std::string_view expected) const {
        return fail("invalid value: " + json_decoding::unexpected_text(value) + ", expected "
                    + std::string(expected));
    }

    // Members in document order: an unknown name fails at once, a known one is read (with its
    // path), a null optional member stays absent; then missing members, in declared order. An
    // alternative's "kind" has been read already.
    template <JsonObject T>
    Result<void> object(const Json& value, std::string_view expecting, T& out) {
        if (!value.is_object())
            return invalid_type(value, expecting);
        constexpr auto& names = member_names<T>;
        constexpr auto& optional = member_optional<T>;
        constexpr std::size_t count = names.size();
        std::array<bool, count> seen{};
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            std::size_t field = 0;
            while (field < count && names[field] != name)
                ++field;
            if (field == count) {
                return fail("unknown field `" + json_decoding::message_text(name) + "`, expected "
                            + json_decoding::expected_list(names));
            }
            seen[field] = true;
            if (optional[field] && member.is_null())
                continue;
            const Segment segment(path_, name);
            if (auto done = read_member(field, member, out); !done)
                return done;
        }
        for (std::size_t field = 0; field < count; ++field) {
            if (!seen[field] && !optional[field])
                return fail("missing field `" + std::string(names[field]) + "`");
        }
        return {};
    }

    // Reads member number `field` of `member_names<T>` into its place in `out`.
    template <JsonObject T>
    Result<void> read_member(std::size_t field, const Json& member, T& out) {
        constexpr std::size_t offset = JsonTaggedAlternative<T> ? 1 : 0;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            Result<void> done;
            (void)((field == I + offset ? (
                        done = read(member, out.*std::get<I>(JsonSchema<T>::members).field), true)
                                        : false)
                   || ...);
            return done;
        }
        (std::make_index_sequence<member_count<T>>());
    }

    // An internally tagged variant: "kind", wherever it stands in the object, chooses the
    // alternative whose members are read.
    template <JsonTaggedVariant V>
    Result<void> tagged(const Json& value, V& out) {
        constexpr std::string_view expecting = JsonVariant<V>::name;
        if (!value.is_object())
            return invalid_type(value, expecting);
        std::size_t kind = 0;
        bool found = false;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            if (name != "kind")
                continue;
            const Segment segment(path_, name);
            if (auto done = name_index(member, variant_kinds<V>, "variant identifier", kind); !done)
                return done;
            found = true;
            break;
        }
        if (!found)
            return fail("missing field `kind`");
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            Result<void> done;
            (void)((kind == I ? (
                        done = alternative<std::variant_alternative_t<I, V>>(value, expecting, out),
                        true)
                              : false)
                   || ...);
            return done;
        }
        (std::make_index_sequence<std::variant_size_v<V>>());
    }

    template <class Alternative, class V>
    Result<void> alternative(const Json& value, std::string_view expecting, V& out) {
        Alternative read_into;
        if (auto done = object(value, expecting, read_into); !done)
            return done;
        out = std::move(read_into);
        return {};
    }

    // The index of `value` among `names`, an enumerated value or a variant's "kind".
    template <std::size_t N>
    Result<void> name_index(const Json& value, const std::array<std::string_view, N>& names,
                            std::string_view expecting, std::size_t& out) {
        if (!value.is_string())
            return invalid_type(value, expecting);
        const std::string& given = value.get_ref<const std::string&>();
        for (std::size_t k = 0; k < N; ++k) {
            if (names[k] == given) {
                out = k;
                return {};
            }
        }
        return fail("unknown variant `" + json_decoding::message_text(given) + "`, expected "
                    + json_decoding::expected_list(names));
    }

    template <JsonEnumeration Enum>
    Result<void> enumerated(const Json& value, Enum& out) {
        std::size_t index = 0;
        if (auto done = name_index(value, JsonEnum<Enum>::names, JsonEnum<Enum>::name, index);
            !done)
            return done;
        out = static_cast<Enum>(index);
        return {};
    }

    template <class T>
    Result<void> list(const Json& value, std::vector<T>& out) {
        if (!value.is_array())
            return invalid_type(value, "a sequence");
        out.clear();
        out.reserve(value.size());
        for (std::size_t k = 0; k < value.size(); ++k) {
            const Segment segment(path_, k);
            if (auto done = read(value[k], out.emplace_back()); !done)
                return done;
        }
        return {};
    }

    Result<void> scalar(const Json& value, std::string& out) {
        if (!value.is_string())
            return invalid_type(value, "a string");
        out = value.get_ref<const std::string&>();
        return {};
    }

    Result<void> scalar(const Json& value, bool& out) {
        if (!value.is_boolean())
            return invalid_type(value, "a boolean");
        out = value.get<bool>();
        return {};
    }

    Result<void> scalar(const Json& value, std::uint64_t& out) {
        if (value.is_number_unsigned()) {
            out = value.get<std::uint64_t>();
            return {};
        }
        // nlohmann keeps "-0" as a signed zero; it is still zero.
        if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
            out = 0;
            return {};
        }
        if (value.is_number_integer())
            return invalid_value(value, "u64");
        return invalid_type(value, "u64");
    }

    Result<void> scalar(const Json& value, std::int64_t& out) {
        if (value.is_number_unsigned()) {
            const auto given = value.get<std::uint64_t>();
            if (given > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return invalid_value(value, "i64");
            out = static_cast<std::int64_t>(given);
            return {};
        }
        if (value.is_number_integer()) {
            out = value.get<std::int64_t>();
            return {};
        }
        return invalid_type(value, "i64");
    }

    Result<void> scalar(const Json& value, std::int32_t& out) {
        if (!value.is_number_integer())
            return invalid_type(value, "i32");
        constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
        if (value.is_number_unsigned()
                ? value.get<std::uint64_t>() > std::uint64_t{high}
                : value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
            return invalid_value(value, "i32");
        out = static_cast<std::int32_t>(value.get<std::int64_t>());
        return {};
    }

    // Any JSON number; null is what the writer gives for a non-finite time, so it reads back.
    Result<void> scalar(const Json& value, double& out) {
        if (value.is_null()) {
            out = std::numeric_limits<double>::quiet_NaN();
            return {};
        }
        if (!value.is_number())
            return invalid_type(value, "f64");
        out = value.get<double>();
        return {};
    }

    // A string of exactly one character (nlohmann has already checked the UTF-8).
    Result<void> scalar(const Json& value, char32_t& out) {
        if (!value.is_string())
            return invalid_type(value, "a character");
        const std::string& given = value.get_ref<const std::string&>();
        if (given.empty())
            return invalid_value(value, "a character");
        const auto lead = static_cast<unsigned char>(given[0]);
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (given.size() != width)
            return invalid_value(value, "a character");
        char32_t cp = width == 1   ? lead
                      : width == 2 ? lead & 0x1Fu
                      : width == 3 ? lead & 0x0Fu
                                   : lead & 0x07u;
        for (std::size_t k = 1; k < width; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(given[k]) & 0x3Fu);
        out = cp;
        return {};
    }

    Result<void> scalar(const Json& value, Cigar& out) {
        if (!value.is_string())
            return invalid_type(value, "a CIGAR string");
        auto parsed = Cigar::parse(value.get_ref<const std::string&>());
        if (!parsed)
            return fail(std::move(parsed).error());
        out = std::move(*parsed);
        return {};
    }

    std::string path_;
};

/// `T` read from a parsed document.
template <class T>
[[nodiscard]] Result<T> decode_json(const json_decoding::Json& document) {
    T value;
    JsonDecoder decoder;
    if (auto done = decoder.read(document, value); !done)
        return std::unexpected(std::move(done).error());
    return value;
}

}  // namespace rux_dp
