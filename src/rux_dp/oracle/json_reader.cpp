#include "rux_dp/oracle/json_reader.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace rux_dp {

namespace {

// Insertion-ordered objects, so that errors are found in document order.
using Json = nlohmann::ordered_json;

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the text.
std::string without_exception_tag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const std::size_t end = what.find("] ");
        if (end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// Control characters escaped as in JSON, so that names quoted in messages keep them one line.
std::string message_text(std::string_view text) {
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

void append_path_key(std::string& path, std::string_view key) {
    if (!path.empty())
        path.push_back('.');
    path += message_text(key);
}

void append_path_index(std::string& path, std::size_t index) {
    path.push_back('[');
    path += std::to_string(index);
    path.push_back(']');
}

std::string located(const std::string& path, std::string what) {
    if (path.empty())
        return what;
    return path + ": " + what;
}

// Builds the document like nlohmann's own DOM parser, but rejects a member given twice: nlohmann
// would silently keep the last value.
class StrictDomBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_object() {
        frames_.pop_back();
        return true;
    }
    bool end_array() {
        frames_.pop_back();
        return true;
    }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        if (is_duplicate(frame, members, name)) {
            error_ = located(containing_path(), "duplicate field `" + message_text(name) + "`");
            return false;
        }
        if (frame.large_keys)
            frame.large_keys->insert(name);
        // Appended directly: the object's own insertion searches linearly, and the check above
        // already rules out an existing member.
        static_cast<Json::object_t::Container&>(members).emplace_back(std::move(name), Json());
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const Json::exception& error) {
        error_ = without_exception_tag(error.what());
        return false;
    }

    const Json& root() const { return root_; }
    const std::string& error() const { return error_; }

private:
    // Above this many members, duplicates are found with a hash set instead of a scan.
    static constexpr std::size_t scan_limit = 16;

    struct Frame {
        Json* container = nullptr;
        std::unique_ptr<std::unordered_set<std::string>> large_keys;
    };

    bool is_duplicate(Frame& frame, const Json::object_t& members, const std::string& name) {
        if (!frame.large_keys && members.size() < scan_limit) {
            for (const auto& member : members) {
                if (member.first == name)
                    return true;
            }
            return false;
        }
        if (!frame.large_keys) {
            frame.large_keys = std::make_unique<std::unordered_set<std::string>>();
            for (const auto& member : members)
                frame.large_keys->insert(member.first);
        }
        return frame.large_keys->contains(name);
    }

    // Where a new value goes: the root, the end of the open array, or the member `key` appended.
    // Pointers on the frame stack stay valid because a container only grows while it is on top.
    Json* slot_for_next_value() {
        if (frames_.empty())
            return &root_;
        Json& top = *frames_.back().container;
        if (top.is_array()) {
            auto& elements = top.get_ref<Json::array_t&>();
            elements.emplace_back();
            return &elements.back();
        }
        return &top.get_ref<Json::object_t&>().back().second;
    }

    bool place(Json&& value) {
        *slot_for_next_value() = std::move(value);
        return true;
    }

    bool open(Json&& container) {
        Json* slot = slot_for_next_value();
        *slot = std::move(container);
        frames_.push_back(Frame{.container = slot, .large_keys = nullptr});
        return true;
    }

    // The path of the object on top of the stack: each enclosing container's last child is the
    // one being built.
    std::string containing_path() const {
        std::string path;
        for (std::size_t k = 0; k + 1 < frames_.size(); ++k) {
            const Json& container = *frames_[k].container;
            if (container.is_array()) {
                append_path_index(path, container.size() - 1);
            } else {
                append_path_key(path, container.get_ref<const Json::object_t&>().back().first);
            }
        }
        return path;
    }

    Json root_;
    std::vector<Frame> frames_;
    std::string error_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", after "expected".
std::string expected_list(std::span<const std::string_view> names) {
    std::string text;
    if (names.size() > 2)
        text += "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k != 0)
            text += names.size() == 2 ? " or " : ", ";
        text.push_back('`');
        text += names[k];
        text.push_back('`');
    }
    return text;
}

std::string float_text(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    if (out.find_first_of(".eEn") == std::string::npos)
        out += ".0";
    return out;
}

// The value as serde names what it got: "integer `5`", "string \"x\"", "map", ...
std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: {
            std::string text = "string ";
            write_json_string(text, value.get_ref<const std::string&>());
            return text;
        }
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "value";
}

// Maps a document onto the record types as record_schema.hpp describes them, keeping the JSON path
// of the value being read.
class Decoder {
public:
    Result<void> record(const Json& value, AlignmentRecord& out) { return read(value, out); }

private:
    // Appends one segment to the path for the lifetime of the guard.
    class Segment {
    public:
        Segment(std::string& path, std::string_view key) : path_(path), size_(path.size()) {
            append_path_key(path, key);
        }
        Segment(std::string& path, std::size_t index) : path_(path), size_(path.size()) {
            append_path_index(path, index);
        }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        ~Segment() { path_.resize(size_); }

    private:
        std::string& path_;
        std::size_t size_;
    };

    Result<void> fail(std::string what) const {
        return std::unexpected(located(path_, std::move(what)));
    }

    Result<void> invalid_type(const Json& value, std::string_view expected) const {
        return fail("invalid type: " + unexpected_text(value) + ", expected "
                    + std::string(expected));
    }

    Result<void> invalid_value(const Json& value, std::string_view expected) const {
        return fail("invalid value: " + unexpected_text(value) + ", expected "
                    + std::string(expected));
    }

    // Any value of a described or plain type.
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
                return fail("unknown field `" + message_text(name) + "`, expected "
                            + expected_list(names));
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
        return fail("unknown variant `" + message_text(given) + "`, expected "
                    + expected_list(names));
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

}  // namespace

Result<AlignmentRecord> read_alignment_record(std::string_view json_text) {
    StrictDomBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(json_text.begin(), json_text.end(), &builder);
    } catch (const Json::exception& error) {
        return std::unexpected(without_exception_tag(error.what()));
    }
    if (!parsed)
        return std::unexpected(builder.error());
    AlignmentRecord record;
    Decoder decoder;
    if (auto done = decoder.record(builder.root(), record); !done)
        return std::unexpected(std::move(done).error());
    return record;
}

}  // namespace rux_dp
