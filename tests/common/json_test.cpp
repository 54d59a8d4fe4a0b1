#include "common/json.h"

#include <gtest/gtest.h>

using namespace qm;

struct StrictCase {
    const char* name;
    std::string text;
    bool accepted;
};

TEST(StrictJson, accepts_one_value_and_refuses_everything_else)
{
    const StrictCase cases[] = {
        {"object", R"({"a":1})", true},
        {"white space around", " \t\r\n{\"a\":1}\n ", true},
        {"nested duplicates in separate objects", R"({"a":{"x":1},"b":{"x":2}})", true},
        {"key given twice", R"({"a":1,"a":2})", false},
        {"key given twice deep inside", R"({"a":[{"k":1,"k":1}]})", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
        {"two values", R"({"a":1} {"a":2})", false},
        {"trailing garbage", R"({"a":1}x)", false},
        {"empty text", "", false},
        {"form feed is not JSON white space", "\f{}", false},
        {"comment", "{} // note", false},
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.text);
        EXPECT_EQ(r.ok(), c.accepted) << c.name;
    }
    auto dup = parse_json_strict(R"({"a":1,"a":2})");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().message().find("duplicate field `a`"), std::string::npos) << dup.error().message();
}

TEST(StrictJson, keeps_values_and_structure)
{
    auto r = parse_json_strict(R"({"b":[1,-2,3.5,"x",null,true],"a":{"c":18446744073709551615}})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    const json& v = *r;
    EXPECT_EQ(v["b"].size(), 6u);
    EXPECT_EQ(v["b"][1].get<int>(), -2);
    EXPECT_EQ(v["a"]["c"].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(to_compact_json(v), R"({"a":{"c":18446744073709551615},"b":[1,-2,3.5,"x",null,true]})");
}

Result<std::pair<std::string, std::optional<std::uint64_t>>> read_pair(const json& v)
{
    QM_TRY(auto rec, RecordReader::open(v, "Pair", {"name", "size"}));
    QM_TRY(auto name, rec.required<std::string>("name"));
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
        ASSERT_TRUE(v.ok()) << c.text;
        auto r = read_pair(*v);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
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
