#pragma once
// Strict JSON reading for records we own or receive.
//
// Records match keys exactly, skip keys they do not know, refuse a key given twice,
// a missing required key or a value of the wrong type, read an absent optional key
// (or null) as none, and also accept an array holding the values in declaration
// order. One refused record refuses the whole document.

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

using json = nlohmann::json;                 // object members in byte order of their keys
using ordered_json = nlohmann::ordered_json; // object members in the order they were added

// The deepest nesting of arrays and objects any reader takes. Copying and writing a value
// recurse, so a hostile document of a few hundred kilobytes could otherwise end the
// process; no real record comes near this.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Exactly one JSON value with only space, tab, LF or CR around it: no byte-order mark, no
// NUL byte anywhere, nesting at most kMaxJsonDepth deep. The error is a Message holding the
// reader's description.
//
// A key given twice in an object is kept as a repeated member (see is_repeated_member):
// a record that knows the key refuses it, one that does not skips it with its value.
Result<json> parse_json_strict(std::string_view text);

// The same text rules for values passed through without a record (relayed answers, cache
// files, push messages): a key given twice keeps its last value.
Result<json> parse_json_value(std::string_view text);

// The value the strict reader leaves under a key that one object gave more than once.
// JSON text cannot produce it, and RecordReader refuses it for the record's own keys.
bool is_repeated_member(const json& value);

// Objects that are maps rather than records: their members may repeat a name, the
// later value wins, and the earlier ones are handed to `replaced` so they can still
// be checked.
struct JsonMapRule {
    // Asked as each object opens: its depth (1 = directly inside the document's value),
    // the key it stands under in a parent object (none in an array), and its index in a
    // parent array.
    std::function<bool(std::size_t depth, std::optional<std::string_view> key, std::size_t index)> is_map;
    std::vector<json>* replaced = nullptr;
};
Result<json> parse_json_strict(std::string_view text, const JsonMapRule& maps);

// Two-space indented text, the form of our pretty-printed files.
std::string to_pretty_json(const ordered_json& value);
std::string to_pretty_json(const json& value);
// Compact text.
std::string to_compact_json(const ordered_json& value);
std::string to_compact_json(const json& value);

namespace detail {
const char* json_type_word(const json& value);
}

// Converts one JSON value to T, or describes why it cannot be one.
// Supported: std::string, bool, std::uint64_t, std::int64_t, std::uint32_t, double, json,
// std::vector<std::string>, std::optional<...> of those (null reads as none).
template <class T>
struct JsonAs;

template <class T>
Result<T> json_as(const json& value, std::string_view what)
{
    return JsonAs<T>::read(value, what);
}

inline AppError json_type_error(const json& value, std::string_view expected)
{
    return AppError::message(std::string("invalid type: ") + detail::json_type_word(value) +
                             ", expected " + std::string(expected));
}

namespace detail {
// The first key that some object inside `value` gave more than once, if any.
std::optional<std::string> find_repeated_key(const json& value);
AppError duplicate_field(std::string_view key);
}  // namespace detail

// A value without a record of its own keeps the old refusal of keys given twice anywhere in it.
template <>
struct JsonAs<json> {
    static Result<json> read(const json& v, std::string_view)
    {
        if (auto key = detail::find_repeated_key(v)) return detail::duplicate_field(*key);
        return v;
    }
};
template <>
struct JsonAs<std::string> {
    static Result<std::string> read(const json& v, std::string_view)
    {
        if (!v.is_string()) return json_type_error(v, "a string");
        return v.get<std::string>();
    }
};
template <>
struct JsonAs<bool> {
    static Result<bool> read(const json& v, std::string_view)
    {
        if (!v.is_boolean()) return json_type_error(v, "a boolean");
        return v.get<bool>();
    }
};
template <>
struct JsonAs<std::uint64_t> {
    static Result<std::uint64_t> read(const json& v, std::string_view)
    {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        return json_type_error(v, "u64");
    }
};
template <>
struct JsonAs<std::uint32_t> {
    static Result<std::uint32_t> read(const json& v, std::string_view what)
    {
        auto wide = JsonAs<std::uint64_t>::read(v, what);
        if (!wide.ok() || *wide > UINT32_MAX) return json_type_error(v, "u32");
        return static_cast<std::uint32_t>(*wide);
    }
};
template <>
struct JsonAs<std::int64_t> {
    static Result<std::int64_t> read(const json& v, std::string_view)
    {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) return static_cast<std::int64_t>(v.get<std::uint64_t>());
        return json_type_error(v, "i64");
    }
};
template <>
struct JsonAs<double> {
    static Result<double> read(const json& v, std::string_view)
    {
        if (!v.is_number()) return json_type_error(v, "f64");
        return v.get<double>();
    }
};
template <>
struct JsonAs<std::vector<std::string>> {
    static Result<std::vector<std::string>> read(const json& v, std::string_view what)
    {
        if (!v.is_array()) return json_type_error(v, "a sequence");
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            QM_TRY(auto s, JsonAs<std::string>::read(item, what));
            out.push_back(std::move(s));
        }
        return out;
    }
};
template <class T>
struct JsonAs<std::optional<T>> {
    static Result<std::optional<T>> read(const json& v, std::string_view what)
    {
        if (v.is_null()) return std::optional<T>{};
        QM_TRY(auto inner, JsonAs<T>::read(v, what));
        return std::optional<T>(std::move(inner));
    }
};

// One record being read, in object or array form.
class RecordReader {
public:
    // `fields` lists the record's keys in declaration order. The array form must hold
    // between `min_array` (default: all) and all of them. One of the fields given twice
    // in the object form refuses the record; other keys given twice are skipped.
    static Result<RecordReader> open(const json& value, std::string_view record, std::vector<std::string_view> fields,
                                     std::optional<std::size_t> min_array = std::nullopt);

    // The value under `key`, or nullptr when absent.
    const json* find(std::string_view key) const;

    template <class T>
    Result<T> required(std::string_view key) const
    {
        const json* v = find(key);
        if (!v) return AppError::message("missing field `" + std::string(key) + "`");
        return json_as<T>(*v, key);
    }

    // Absent or null reads as none.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        const json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>{};
        QM_TRY(auto value, json_as<T>(*v, key));
        return std::optional<T>(std::move(value));
    }

    // Absent reads as `fallback`; present values must have the right type.
    template <class T>
    Result<T> or_default(std::string_view key, T fallback) const
    {
        const json* v = find(key);
        if (!v) return fallback;
        return json_as<T>(*v, key);
    }

private:
    RecordReader(const json* value, std::vector<std::string_view> fields) : m_value(value), m_fields(std::move(fields)) {}
    const json* m_value;
    std::vector<std::string_view> m_fields;
};

}  // namespace qm
