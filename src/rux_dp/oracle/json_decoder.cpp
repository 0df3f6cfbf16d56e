#include "rux_dp/oracle/json_decoder.hpp"

#include <charconv>
#include <memory>
#include <unordered_set>

namespace rux_dp {

namespace {

using json_decoding::append_path_index;
using json_decoding::append_path_key;
using json_decoding::Json;
using json_decoding::located;
using json_decoding::message_text;

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the text.
std::string without_exception_tag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const std::size_t end = what.find("] ");
        if (end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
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

    Json take_root() && { return std::move(root_); }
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

std::string float_text(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    if (out.find_first_of(".eEn") == std::string::npos)
        out += ".0";
    return out;
}

}  // namespace

namespace json_decoding {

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

}  // namespace json_decoding

Result<json_decoding::Json> parse_json_strictly(std::string_view text) {
    StrictDomBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& error) {
        return std::unexpected(without_exception_tag(error.what()));
    }
    if (!parsed)
        return std::unexpected(builder.error());
    return std::move(builder).take_root();
}

}  // namespace rux_dp
