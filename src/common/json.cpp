#include "common/json.h"

#include <set>

namespace qm {

namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, but refuses a key given twice
// (the stock parser silently keeps the last one), except in objects the rule calls maps.
class StrictSax {
public:
    StrictSax(json& root, const JsonMapRule* maps) : m_root(root), m_maps(maps) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t)
    {
        bool map = false;
        if (m_maps && m_maps->is_map) {
            std::optional<std::string_view> key;
            std::size_t index = 0;
            if (!m_stack.empty()) {
                const Frame& parent = m_stack.back();
                if (parent.container->is_object()) key = parent.pending_key;
                else index = parent.container->size();
            }
            map = m_maps->is_map(m_stack.size(), key, index);
        }
        json* obj = put_container(json::object());
        m_stack.push_back({obj, {}, {}, map, false});
        return true;
    }
    bool key(json::string_t& k)
    {
        Frame& top = m_stack.back();
        bool fresh = top.keys.insert(k).second;
        if (!fresh && !top.map) {
            m_error = "duplicate field `" + k + "`";
            return false;
        }
        top.replacing = !fresh;
        top.pending_key = k;
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        json* arr = put_container(json::array());
        m_stack.push_back({arr, {}, {}, false, false});
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        std::string what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest is the description.
        if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
        m_error = what;
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    struct Frame {
        json* container;
        std::set<std::string> keys;
        std::string pending_key;
        bool map;        // members may repeat a name
        bool replacing;  // the pending key was seen before in this object
    };

    json* put_container(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        return place(std::move(value));
    }
    bool put(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        place(std::move(value));
        return true;
    }
    json* place(json value)
    {
        Frame& top = m_stack.back();
        if (top.container->is_object()) {
            json& slot = (*top.container)[top.pending_key];
            if (top.replacing && m_maps && m_maps->replaced) m_maps->replaced->push_back(std::move(slot));
            slot = std::move(value);
            return &slot;
        }
        top.container->push_back(std::move(value));
        return &top.container->back();
    }

    json& m_root;
    const JsonMapRule* m_maps;
    std::vector<Frame> m_stack;
    std::string m_error;
};

}  // namespace

Result<json> parse_json_strict(std::string_view text)
{
    return parse_json_strict(text, JsonMapRule{});
}

Result<json> parse_json_strict(std::string_view text, const JsonMapRule& maps)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return AppError::message("expected value at line 1 column 1");
    json root;
    StrictSax sax(root, &maps);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return AppError::message(ex.what());
    }
    if (!ok) return AppError::message(sax.error().empty() ? "malformed JSON" : sax.error());
    return root;
}

std::string to_pretty_json(const ordered_json& value)
{
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_pretty_json(const json& value)
{
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string to_compact_json(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace detail {
const char* json_type_word(const json& v)
{
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::string: return "string";
    case json::value_t::number_integer: return "integer";
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}
}  // namespace detail

Result<RecordReader> RecordReader::open(const json& value, std::string_view record, std::vector<std::string_view> fields,
                                        std::optional<std::size_t> min_array)
{
    if (value.is_object()) return RecordReader(&value, std::move(fields));
    if (value.is_array()) {
        std::size_t min = min_array.value_or(fields.size());
        if (value.size() < min || value.size() > fields.size())
            return AppError::message("invalid length " + std::to_string(value.size()) + ", expected struct " +
                                     std::string(record) + " with " + std::to_string(fields.size()) + " elements");
        return RecordReader(&value, std::move(fields));
    }
    return json_type_error(value, "struct " + std::string(record));
}

const json* RecordReader::find(std::string_view key) const
{
    if (m_value->is_object()) {
        auto it = m_value->find(key);
        return it == m_value->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < m_fields.size() && i < m_value->size(); ++i)
        if (m_fields[i] == key) return &(*m_value)[i];
    return nullptr;
}

}  // namespace qm
