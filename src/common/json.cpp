/*
 * Turns JSON text into a value tree under tighter rules than nlohmann's own parser, reads such
 * trees as records, and writes trees back as text. Text is first checked for a byte-order mark and
 * NUL bytes, then nlohmann's event parser drives a builder that keeps a stack of open containers.
 * A key given twice in a record object cannot be judged while parsing, as the builder does not
 * know which keys the record uses, so it leaves a marker value in the tree. The record reader and
 * the search for repeated keys look for that marker later and turn it into an error.
 */
#include "common/json.h"

#include <algorithm>
#include <set>

namespace qm {

namespace {

// Written by end_object and recognised by is_repeated_member. It lives only in memory: the JSON
// text grammar has no binary values, so no document can forge it.
constexpr std::uint8_t kRepeatedSubtype = 0x51;

// Builds the DOM like nlohmann's own SAX DOM parser, with a bound on nesting. A key given
// twice is kept as a repeated member (the stock parser silently keeps the last value),
// except in objects the rule calls maps, where the later value wins.
class StrictSax {
public:
    StrictSax(json& root, const JsonMapRule* maps, bool all_maps) : m_root(root), m_maps(maps), m_all_maps(all_maps) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    // The second argument is the number as it was spelled in the text. It is dropped, so only the
    // double survives.
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    // The parser's event interface asks for this handler, but reading JSON text does not call it.
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t)
    {
        if (!deeper()) return false;
        bool map = m_all_maps;
        if (!map && m_maps && m_maps->is_map) {
            std::optional<std::string_view> key;
            std::size_t index = 0;
            if (!m_stack.empty()) {
                // At this point the new object is not yet placed, so the parent's size is the
                // index it is about to get: 0 for the first element, 2 after two others. For the
                // outermost object the stack is empty, and the rule is asked with depth 0, no key
                // and index 0.
                const Frame& parent = m_stack.back();
                if (parent.container->is_object()) key = parent.pending_key;
                else index = parent.container->size();
            }
            map = m_maps->is_map(m_stack.size(), key, index);
        }
        json* obj = put_container(json::object());
        // The raw pointer stays good while this frame is open, because the parent gains no further
        // member or element until this container has closed.
        m_stack.push_back({obj, {}, {}, {}, map, false});
        return true;
    }
    bool key(json::string_t& k)
    {
        Frame& top = m_stack.back();
        bool fresh = top.keys.insert(k).second;
        // The search keeps a key given three or more times from being listed more than once.
        if (!fresh && !top.map && std::find(top.repeated.begin(), top.repeated.end(), k) == top.repeated.end())
            top.repeated.push_back(k);
        top.replacing = !fresh;
        top.pending_key = k;
        return true;
    }
    bool end_object()
    {
        Frame& top = m_stack.back();
        // The markers go in only at the close, since each later value for the key is still being
        // stored in the slot until then. For {"a":1,"a":2} in a record, the slot holds 1, then 2,
        // and here becomes the marker.
        for (const auto& k : top.repeated) (*top.container)[k] = json::binary(json::binary_t::container_type{}, kRepeatedSubtype);
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (!deeper()) return false;
        json* arr = put_container(json::array());
        m_stack.push_back({arr, {}, {}, {}, false, false});
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    // Returning false makes sax_parse stop and return false as well. The text is kept because the
    // exception is handed over here, not thrown.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        std::string what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest is the description.
        if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
        m_error = what;
        return false;
    }

    const std::string& error() const { return m_error; }
    bool too_deep() const { return m_too_deep; }

private:
    struct Frame {
        json* container;
        std::set<std::string> keys;
        std::vector<std::string> repeated;  // keys given more than once, in a record object
        std::string pending_key;
        bool map;        // members may repeat a name, the later value winning
        bool replacing;  // the pending key was seen before in this object
    };

    bool deeper()
    {
        // Counts the containers already open: with 255 open the 256th is let in, with 256 open the
        // next is refused.
        if (m_stack.size() < kMaxJsonDepth) return true;
        m_error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        m_too_deep = true;
        return false;
    }

    // Stores an empty container and answers where it now stands, so that the new frame can fill it
    // in place.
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
            // Must run before the slot is overwritten, while it still holds the earlier value. A
            // key given three times in a map hands over the first two values in order. They are
            // handed over during the parse, so `replaced` may hold values even when the document
            // is refused later.
            if (top.replacing && top.map && m_maps && m_maps->replaced) m_maps->replaced->push_back(std::move(slot));
            slot = std::move(value);
            return &slot;
        }
        top.container->push_back(std::move(value));
        return &top.container->back();
    }

    json& m_root;
    const JsonMapRule* m_maps;
    bool m_all_maps;
    std::vector<Frame> m_stack;
    std::string m_error;
    bool m_too_deep = false;
};

std::string line_column(std::string_view text, std::size_t at)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Where the first array or object opens that lies too deep (the reader does not tell).
std::size_t too_deep_at(std::string_view text)
{
    // Brackets inside strings must not count, hence the tracking of quotes and escapes: in "\"["
    // the escaped quote does not end the string. The limit is compared after the increment, which
    // picks the same bracket that StrictSax::deeper refuses.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return text.size();
}

Result<json> parse_json(std::string_view text, const JsonMapRule* maps, bool all_maps)
{
    // nlohmann's reader would skip the mark silently, so it has to be refused before parsing.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return AppError::message("expected value at line 1 column 1");
    // The reader takes a NUL byte for the end of the text, so a value followed by a NUL and
    // anything at all would pass as a whole document. JSON has no raw NUL, not even in a string.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return AppError::message("unexpected NUL byte at " + line_column(text, nul));
    json root;
    StrictSax sax(root, maps, all_maps);
    bool ok = false;
    try {
        // The final `true` asks for the end of the text after the value, so `1 2` is refused.
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return AppError::message(ex.what());
    }
    // Comes before the check of `ok`, which is false here too, because only this branch adds the
    // position.
    if (sax.too_deep()) return AppError::message(sax.error() + " at " + line_column(text, too_deep_at(text)));
    if (!ok) return AppError::message(sax.error().empty() ? "malformed JSON" : sax.error());
    return root;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text)
{
    return parse_json(text, nullptr, false);
}

Result<json> parse_json_strict(std::string_view text, const JsonMapRule& maps)
{
    return parse_json(text, &maps, false);
}

Result<json> parse_json_value(std::string_view text)
{
    return parse_json(text, nullptr, true);
}

bool is_repeated_member(const json& value)
{
    // The order of the tests matters: get_binary throws on a value that is not binary.
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRepeatedSubtype;
}

std::string to_pretty_json(const ordered_json& value)
{
    // With the replace handler, bytes that are not valid UTF-8 are written as U+FFFD; the default
    // handler would throw. The `false` leaves non-ASCII characters unescaped.
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_pretty_json(const json& value)
{
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string to_compact_json(const ordered_json& value)
{
    // An indent of -1 puts everything on one line without spaces between tokens.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_compact_json(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace detail {

std::optional<std::string> find_repeated_key(const json& value)
{
    // Uses its own stack in place of recursion. Containers pushed last are visited first, so with
    // several repeated keys the one reported need not be the first in the text. A marker passed as
    // `value` itself is not reported, as its key is known only to the parent.
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* v = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (is_repeated_member(it.value())) return it.key();
                pending.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) pending.push_back(&item);
        }
    }
    return std::nullopt;
}

AppError duplicate_field(std::string_view key)
{
    return AppError::message("duplicate field `" + std::string(key) + "`");
}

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
    // Binary values end up here, the repeated-member marker among them.
    default: return "value";
    }
}
}  // namespace detail

// The reader keeps a pointer to `value` and views of the field names, so both must outlive it.
Result<RecordReader> RecordReader::open(const json& value, std::string_view record, std::vector<std::string_view> fields,
                                        std::optional<std::size_t> min_array)
{
    if (value.is_object()) {
        for (auto field : fields)
            if (auto it = value.find(field); it != value.end() && is_repeated_member(*it))
                return detail::duplicate_field(field);
        return RecordReader(&value, std::move(fields));
    }
    if (value.is_array()) {
        // With four fields and a `min_array` of 2, arrays of two to four elements pass. The
        // message names the full field count even when fewer would do.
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
    // The position in `fields` is the position in the array. Trailing fields that a short array
    // leaves out give nullptr, just as an absent key does in the object form. A key not listed in
    // `fields` can be found only in an object, where open has not checked it for repeats.
    for (std::size_t i = 0; i < m_fields.size() && i < m_value->size(); ++i)
        if (m_fields[i] == key) return &(*m_value)[i];
    return nullptr;
}

}  // namespace qm
