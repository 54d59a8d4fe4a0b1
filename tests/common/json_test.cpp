/*
 * Checks how JSON text is parsed and how records are read from the result. parse_json_strict and
 * parse_json_value must agree on which of the listed texts they accept, and differ in what a
 * repeated key becomes: the first leaves a mark for the record reader to judge, the second keeps
 * the last value. The record tests go through read_pair, a small sample record, so a text is first
 * parsed and then read field by field, and the first failure is the one returned.
 */
#include "common/json.h"

#include <gtest/gtest.h>

using namespace qm;

struct StrictCase {
    const char* name;
    // A std::string and not a C string, because several cases contain NUL bytes that must count as
    // part of the text.
    std::string text;
    bool accepted;
};

TEST(StrictJson, accepts_one_value_and_refuses_everything_else)
{
    using namespace std::string_literals;
    // The s suffix keeps the whole literal. Without it, "{\"a\":1}\0garbage{" would end at the NUL
    // and arrive as {"a":1}, which is valid, and the case would test nothing. An escaped NUL
    // within a string is fine; only the raw byte is refused.
    const StrictCase cases[] = {
        {"object", R"({"a":1})", true},
        {"white space around", " \t\r\n{\"a\":1}\n ", true},
        {"nested duplicates in separate objects", R"({"a":{"x":1},"b":{"x":2}})", true},
        {"an escaped NUL inside a string", R"({"a":"x\u0000y"})", true},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
        {"two values", R"({"a":1} {"a":2})", false},
        {"trailing garbage", R"({"a":1}x)", false},
        {"empty text", "", false},
        {"form feed is not JSON white space", "\f{}", false},
        {"comment", "{} // note", false},
        {"a NUL after the value", "{\"a\":1}\0"s, false},
        {"a NUL and garbage after the value", "{\"a\":1}\0garbage{"s, false},
        {"NULs padding the value", "{\"a\":1}\n\0\0\0\0"s, false},
        {"a NUL before the value", "\0{\"a\":1}"s, false},
        {"a NUL inside the value", "{\"a\":\0 1}"s, false},
        {"a raw NUL inside a string", "{\"a\":\"x\0y\"}"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_strict(c.text).ok(), c.accepted) << c.name;
        EXPECT_EQ(parse_json_value(c.text).ok(), c.accepted) << c.name;
    }
    auto nul = parse_json_strict("{\"a\":1}\n \0x"s);
    ASSERT_FALSE(nul.ok());
    // Lines and columns count from 1: after the line break comes a space in column 1, then the NUL
    // in column 2.
    EXPECT_EQ(nul.error().message(), "unexpected NUL byte at line 2 column 2");
}

// Wraps the number 1 in depth pairs of open and close: depth 2 with brackets gives [[1]]. The
// number adds no level of its own.
std::string nested(std::size_t depth, const char* open, const char* close)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(StrictJson, bounds_nesting_so_values_can_be_copied_and_written)
{
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
        SCOPED_TRACE(open);
        // The cast picks the parse_json_strict that takes a string_view, so that both entries have
        // the same pointer type.
        for (auto parse : {&parse_json_value, static_cast<Result<json> (*)(std::string_view)>(&parse_json_strict)}) {
            std::string deepest = nested(kMaxJsonDepth, open, close);
            auto ok = parse(deepest);
            ASSERT_TRUE(ok.ok()) << ok.error().message();
            json copy = *ok;
            // Copying and writing go down through every level, so both are tried at the greatest
            // depth that is let in.
            EXPECT_EQ(to_compact_json(copy), deepest);

            auto one_more = parse(nested(kMaxJsonDepth + 1, open, close));
            ASSERT_FALSE(one_more.ok());
            // The error points at the character that opens level 257. Arrays use one character per
            // level, giving column 256 * 1 + 1 = 257; {"a": uses five, giving 256 * 5 + 1 = 1281.
            std::size_t opened_at = kMaxJsonDepth * std::string_view(open).size() + 1;
            EXPECT_EQ(one_more.error().message(),
                      "nesting deeper than 256 levels at line 1 column " + std::to_string(opened_at));
            // The shape that ended the process when it was cached or written back.
            EXPECT_FALSE(parse(nested(100'000, open, close)).ok());
        }
    }
}

TEST(StrictJson, keys_given_twice_are_left_to_the_records_or_keep_the_last_value)
{
    auto strict = parse_json_strict(R"({"a":1,"a":2,"b":3})");
    ASSERT_TRUE(strict.ok()) << strict.error().message();
    // The parse succeeds and the member holds a mark in place of either value, so whoever knows
    // which keys matter can refuse it later.
    EXPECT_TRUE(is_repeated_member(strict->at("a")));
    EXPECT_EQ(strict->at("b"), 3);

    auto value = parse_json_value(R"({"a":1,"a":{"x":[1]},"b":{"k":1,"k":2}})");
    ASSERT_TRUE(value.ok()) << value.error().message();
    // The last value wins at every depth and replaces the earlier one whole, even with another
    // type: the 1 gives way to an object, and k becomes 2.
    EXPECT_EQ(to_compact_json(*value), R"({"a":{"x":[1]},"b":{"k":2}})");
}

TEST(StrictJson, keeps_values_and_structure)
{
    auto r = parse_json_strict(R"({"b":[1,-2,3.5,"x",null,true],"a":{"c":18446744073709551615}})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Through a const reference, [] cannot add a missing member by accident.
    const json& v = *r;
    EXPECT_EQ(v["b"].size(), 6u);
    EXPECT_EQ(v["b"][1].get<int>(), -2);
    // The largest 64-bit number must stay an integer; a double has only 53 bits of precision and
    // would round it.
    EXPECT_EQ(v["a"]["c"].get<std::uint64_t>(), UINT64_MAX);
    // Members are written in key order, so "a" comes first although the text began with "b".
    EXPECT_EQ(to_compact_json(v), R"({"a":{"c":18446744073709551615},"b":[1,-2,3.5,"x",null,true]})");
}

Result<std::pair<std::string, std::optional<std::uint64_t>>> read_pair(const json& v)
{
    // The list gives the known keys and also their places in the array form, so ["a",4] reads as
    // name "a" and size 4. Changing its order would change what arrays mean.
    QM_TRY(auto rec, RecordReader::open(v, "Pair", {"name", "size"}));
    QM_TRY(auto name, rec.required<std::string>("name"));
    // An absent size and a null one both come back as nullopt, but a value of the wrong type is
    // still an error.
    QM_TRY(auto size, rec.optional<std::uint64_t>("size"));
    return std::make_pair(name, size);
}

TEST(RecordReader, reads_object_and_array_forms_strictly)
{
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::optional<std::uint64_t> size;
    };
    // The array form must have one item for each field, so ["a"] is refused although size may be
    // missing from an object. Unknown keys in an object are skipped, which is why "Name" fails as
    // a missing "name" and not as a stranger.
    const Case cases[] = {
        {R"({"name":"a","size":3})", true, "a", 3},
        {R"({"name":"a"})", true, "a", std::nullopt},
        {R"({"name":"a","size":null})", true, "a", std::nullopt},
        {R"({"name":"a","extra":[1,2]})", true, "a", std::nullopt},
        {R"(["a",4])", true, "a", 4},
        {R"(["a"])", false, "", std::nullopt},          // short array
        {R"(["a",4,5])", false, "", std::nullopt},      // long array
        {R"({"size":3})", false, "", std::nullopt},     // missing required
        {R"({"name":5})", false, "", std::nullopt},     // wrong type
        {R"({"name":"a","size":-1})", false, "", std::nullopt},
        {R"({"name":"a","size":1.5})", false, "", std::nullopt},
        {R"({"Name":"a"})", false, "", std::nullopt},   // keys match exactly
        {R"("a")", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.text);
        // Every text here is valid JSON, so a refusal can only come from the record reader.
        ASSERT_TRUE(v.ok()) << c.text;
        auto r = read_pair(*v);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        // A refused record has no value to look at.
        if (!c.ok) continue;
        EXPECT_EQ(r->first, c.name) << c.text;
        EXPECT_EQ(r->second, c.size) << c.text;
    }
}

TEST(RecordReader, describes_what_is_wrong)
{
    auto missing = read_pair(*parse_json_strict(R"({"size":3})"));
    EXPECT_EQ(missing.error().message(), "missing field `name`");
    auto wrong = read_pair(*parse_json_strict(R"({"name":true})"));
    EXPECT_EQ(wrong.error().message(), "invalid type: boolean `true`, expected a string");
}

TEST(RecordReader, refuses_its_own_keys_given_twice_and_skips_others)
{
    struct Case {
        const char* text;
        std::optional<std::string> refusal;  // none: read as {"a", 3}
    };
    // A known key given twice is refused even when both values are equal, as with "a" and "a". An
    // unknown key may repeat, since its value is skipped without being looked into.
    const Case cases[] = {
        {R"({"name":"a","name":"a","size":3})", "duplicate field `name`"},
        {R"({"name":"a","size":3,"size":3})", "duplicate field `size`"},
        {R"({"name":"a","size":3,"x":1,"x":2})", std::nullopt},
        {R"({"x":[1],"name":"a","x":{"y":1},"size":3,"x":null})", std::nullopt},
        {R"({"name":"a","size":3,"x":{"k":1,"k":2}})", std::nullopt},  // inside a skipped value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_json_strict(c.text);
        ASSERT_TRUE(v.ok()) << v.error().message();
        auto r = read_pair(*v);
        if (c.refusal) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), *c.refusal);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->first, "a");
        EXPECT_EQ(r->second, 3u);
    }

    // A field that holds free JSON keeps refusing a key given twice anywhere inside it.
    auto free = parse_json_strict(R"({"body":{"list":[{"k":1,"k":2}]}})");
    // Parsing alone does not fail on the inner repeat; the refusal comes when the field is read as
    // json. That read has to search the whole value, here through an object and an array down to
    // k.
    ASSERT_TRUE(free.ok());
    auto rec = RecordReader::open(*free, "Wrapper", {"body"});
    ASSERT_TRUE(rec.ok());
    auto body = rec->required<json>("body");
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().message(), "duplicate field `k`");
}
