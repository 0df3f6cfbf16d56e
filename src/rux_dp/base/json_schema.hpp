#pragma once

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/base/json_text.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace rux_dp {

// Each record type describes its members once, in a `JsonSchema` specialisation; the canonical
// writer below, the strict reader (oracle/json_reader.cpp) and the integrity fingerprint are all
// driven by that description. The order of the members is the output format: the writer emits
// them in it, the reader names them in it when one is missing or unknown.

/// How a member stands when it has no value.
enum class Presence : std::uint8_t {
    required,  // always written; reading fails when it is missing
    optional,  // a std::optional, left out when absent; missing or null reads as absent
    nullable,  // a std::optional, written as null when absent; missing or null reads as absent
};

template <class Owner, class T>
struct JsonMember {
    using value_type = T;
    std::string_view name;
    T Owner::*field;
    Presence presence = Presence::required;
    /// Part of the integrity fingerprint's text (meaningful on the alignment record only).
    bool fingerprinted = true;
    /// For a type written in one of several shapes: the shape the member belongs to (0: every
    /// shape).
    std::uint8_t shape = 0;
};

template <class T>
inline constexpr bool is_std_vector = false;
template <class T>
inline constexpr bool is_std_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_std_string_map = false;
template <class T>
inline constexpr bool is_std_string_map<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

/// A member; a std::optional one is left out when absent.
template <class Owner, class T>
constexpr JsonMember<Owner, T> member(std::string_view name, T Owner::*field) {
    return {.name = name,
            .field = field,
            .presence = is_std_optional<T> ? Presence::optional : Presence::required};
}

/// A std::optional member written as null when absent.
template <class Owner, class T>
constexpr JsonMember<Owner, T> nullable_member(std::string_view name, T Owner::*field) {
    static_assert(is_std_optional<T>, "only a std::optional member can be null");
    return {.name = name, .field = field, .presence = Presence::nullable};
}

/// A member the integrity fingerprint leaves out.
template <class Owner, class T>
constexpr JsonMember<Owner, T> unfingerprinted(JsonMember<Owner, T> described) {
    described.fingerprinted = false;
    return described;
}

/// A member written only when its owner is written in shape `shape` (1, 2, ...), for a type whose
/// description chooses its shape with `shape_of`.
template <class Owner, class T>
constexpr JsonMember<Owner, T> in_shape(std::uint8_t shape, JsonMember<Owner, T> described) {
    described.shape = shape;
    return described;
}

/// Specialised for each record type written as a JSON object:
///   `name`: how messages name the type ("struct Producer");
///   `members`: a tuple of `JsonMember`s, in output order;
///   for an alternative of a tagged variant, `kind` (its "kind" value) instead of `name`;
///   for a type written in several shapes, `shape_of(value)`, the shape its members are written in.
template <class T>
struct JsonSchema;

/// Specialised for each enumeration written by name: `name` ("enum AlignmentMode") and `names`,
/// indexed by the enumerator's value.
template <class T>
struct JsonEnum;

/// Specialised for each std::variant written as an internally tagged object (its "kind" member
/// first): `name` ("internally tagged enum ScoringScheme"). Every alternative needs a
/// `JsonSchema` with a `kind`.
template <class T>
struct JsonVariant;

template <class T>
concept JsonObject = requires {
    JsonSchema<T>::members;
};
template <class T>
concept JsonTaggedAlternative = JsonObject<T> && requires {
    JsonSchema<T>::kind;
};
template <class T>
concept JsonEnumeration = std::is_enum_v<T> && requires {
    JsonEnum<T>::names;
};
template <class T>
concept JsonTaggedVariant = requires {
    JsonVariant<T>::name;
};

template <class T>
concept JsonShaped = JsonObject<T> && requires(const T& value) {
    { JsonSchema<T>::shape_of(value) } -> std::same_as<std::uint8_t>;
};

template <class T>
inline constexpr std::size_t member_count = std::tuple_size_v<decltype(JsonSchema<T>::members)>;

/// The JSON names of `T`'s members in order, "kind" first for a variant's alternative.
template <JsonObject T>
inline constexpr auto member_names = [] {
    constexpr std::size_t offset = JsonTaggedAlternative<T> ? 1 : 0;
    std::array<std::string_view, member_count<T> + offset> names{};
    if constexpr (offset == 1)
        names[0] = "kind";
    std::apply(
        [&](const auto&... described) {
            std::size_t k = offset;
            ((names[k++] = described.name), ...);
        },
        JsonSchema<T>::members);
    return names;
}();

/// Which of `member_names<T>` may be missing or null.
template <JsonObject T>
inline constexpr auto member_optional = [] {
    constexpr std::size_t offset = JsonTaggedAlternative<T> ? 1 : 0;
    std::array<bool, member_count<T> + offset> optional{};
    std::apply(
        [&](const auto&... described) {
            std::size_t k = offset;
            ((optional[k++] = described.presence != Presence::required), ...);
        },
        JsonSchema<T>::members);
    return optional;
}();

/// `,"name":` for each member of `T`, made once at compile time so that the writer appends each
/// key in one step: `text` holds them in order, member k's runs from `start[k]` to `start[k + 1]`.
template <JsonObject T>
inline constexpr auto member_keys = [] {
    constexpr std::size_t count = member_count<T>;
    constexpr std::size_t total = std::apply(
        [](const auto&... described) {
            return (std::size_t{0} + ... + (described.name.size() + 4));
        },
        JsonSchema<T>::members);
    struct Keys {
        std::array<char, total + 1> text{};
        std::array<std::size_t, count + 1> start{};
    } keys{};
    std::size_t at = 0;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... described) {
            const auto add = [&](std::string_view name) {
                keys.start[k++] = at;
                keys.text[at++] = ',';
                keys.text[at++] = '"';
                for (const char ch : name)
                    keys.text[at++] = ch;
                keys.text[at++] = '"';
                keys.text[at++] = ':';
            };
            (add(described.name), ...);
        },
        JsonSchema<T>::members);
    keys.start[count] = at;
    return keys;
}();

/// The "kind" values of a tagged variant's alternatives, in the variant's order.
template <class Variant>
inline constexpr auto variant_kinds = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{
        JsonSchema<std::variant_alternative_t<I, Variant>>::kind...};
}
(std::make_index_sequence<std::variant_size_v<Variant>>());

template <JsonEnumeration T>
std::string_view json_enum_name(T value) {
    const auto index = static_cast<std::size_t>(value);
    invariant(index < JsonEnum<T>::names.size(), "enumerated value out of range");
    return JsonEnum<T>::names[index];
}

// ---- The canonical writer ----------------------------------------------------------------------

/// Writes any described value: objects, tagged variants, enumerations by name, lists, maps by
/// text key, and the JSON texts and numbers of base/json_text.hpp; other types through their own
/// `write_json` (one taking the cursor where there is one). The bytes go through the cursor's raw
/// pointer, one room check per key or value.
template <class T>
void write_json_value(JsonCursor& out, const T& value);

/// The same, appended to `out`.
template <class T>
void write_json_value(std::string& out, const T& value) {
    JsonCursor cursor(out);
    write_json_value(cursor, value);
}

namespace json_schema_detail {

// Member `Index`'s key, `,"name":`, or `{"name":` for the first one written.
template <JsonObject Owner, std::size_t Index>
void put_key(JsonCursor& out, char separator) {
    constexpr auto& keys = member_keys<Owner>;
    constexpr std::size_t begin = keys.start[Index];
    constexpr std::size_t length = keys.start[Index + 1] - begin;
    char* at = out.room(length);
    std::memcpy(at, keys.text.data() + begin, length);
    at[0] = separator;
    out.advance(at + length);
}

template <std::size_t Index, class Owner, class T, class Keep>
void write_member(JsonCursor& out, char& separator, const JsonMember<Owner, T>& described,
                  const Owner& owner, const Keep& keep) {
    if (!keep(described))
        return;
    const T& value = owner.*described.field;
    if constexpr (is_std_optional<T>) {
        if (!value && described.presence == Presence::optional)
            return;
        put_key<Owner, Index>(out, separator);
        separator = ',';
        if (value) {
            write_json_value(out, *value);
        } else {
            out.put("null");
        }
    } else {
        put_key<Owner, Index>(out, separator);
        separator = ',';
        write_json_value(out, value);
    }
}

}  // namespace json_schema_detail

/// The object of `value`'s members that `keep` accepts (it is given each `JsonMember`), in order.
template <JsonObject T, class Keep>
void write_json_members(JsonCursor& out, const T& value, const Keep& keep) {
    char separator = '{';
    if constexpr (JsonTaggedAlternative<T>) {
        out.put("{\"kind\":\"");
        out.put(JsonSchema<T>::kind);
        out.put('"');
        separator = ',';
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (json_schema_detail::write_member<I>(out, separator, std::get<I>(JsonSchema<T>::members),
                                             value, keep),
         ...);
    }
    (std::make_index_sequence<member_count<T>>());
    if (separator == '{')
        out.put('{');
    out.put('}');
}

/// The same, appended to `out`.
template <JsonObject T, class Keep>
void write_json_members(std::string& out, const T& value, const Keep& keep) {
    JsonCursor cursor(out);
    write_json_members(cursor, value, keep);
}

template <class T>
void write_json_value(JsonCursor& out, const T& value) {
    if constexpr (JsonShaped<T>) {
        const std::uint8_t shape = JsonSchema<T>::shape_of(value);
        write_json_members(out, value, [shape](const auto& described) {
            return described.shape == 0 || described.shape == shape;
        });
    } else if constexpr (JsonObject<T>) {
        write_json_members(out, value, [](const auto&) { return true; });
    } else if constexpr (JsonTaggedVariant<T>) {
        std::visit([&out](const auto& alternative) { write_json_value(out, alternative); }, value);
    } else if constexpr (JsonEnumeration<T>) {
        // Enumerated names never need escaping.
        const std::string_view name = json_enum_name(value);
        char* at = out.room(name.size() + 2);
        at[0] = '"';
        std::memcpy(at + 1, name.data(), name.size());
        at[name.size() + 1] = '"';
        out.advance(at + name.size() + 2);
    } else if constexpr (std::is_same_v<T, std::string>) {
        write_json_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.put(value ? std::string_view("true") : std::string_view("false"));
    } else if constexpr (std::is_same_v<T, char32_t>) {
        write_json_base(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        write_json_double(out, value);
    } else if constexpr (std::unsigned_integral<T>) {
        write_json_uint(out, value);
    } else if constexpr (std::signed_integral<T>) {
        write_json_int(out, value);
    } else if constexpr (is_std_vector<T>) {
        out.put('[');
        for (std::size_t k = 0; k < value.size(); ++k) {
            if (k != 0)
                out.put(',');
            write_json_value(out, value[k]);
        }
        out.put(']');
    } else if constexpr (is_std_string_map<T>) {
        // An object of counts or lists by name, in the map's (byte) order.
        out.put('{');
        bool first = true;
        for (const auto& [key, element] : value) {
            if (!first)
                out.put(',');
            first = false;
            write_json_string(out, key);
            out.put(':');
            write_json_value(out, element);
        }
        out.put('}');
    } else if constexpr (requires { write_json(out, value); }) {
        write_json(out, value);
    } else {
        // A writer of its own that appends to the string.
        write_json(out.commit(), value);
        out.resume();
    }
}

}  // namespace rux_dp
