/*
 * Pins down the text and JSON helpers behind a launch: how an argument line becomes pieces, how a
 * given path joins the game's folder, which session answers are accepted and how a running game is
 * written out. The tests share no state and can run in any order. The first two walk tables of
 * input and expected result and print the input on a mismatch, so a new rule there is one more
 * row. The last two build their values in place and compare fields or exact text.
 */
#include "launcher/args.h"
#include "launcher/session.h"

#include <gtest/gtest.h>

using namespace qm;
using Pieces = std::vector<std::string>;

TEST(SplitArgs, splits_like_the_games_own_parser_expects)
{
    struct Case {
        std::optional<std::string> text;
        Pieces pieces;
    };
    // Quotes group text and vanish wherever they stand, so ab"cd ef"gh is the one piece abcd efgh.
    // Empty quotes give no piece but quoted blanks do, an unclosed quote runs to the end with its
    // trailing blank kept, and a backslash escapes nothing.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {" \t \n ", {}},
        {R"(-w "two words" -x)", {"-w", "two words", "-x"}},
        {R"(ab"cd ef"gh)", {"abcd efgh"}},
        {R"(a "" b)", {"a", "b"}},
        {R"("")", {}},
        {R"("  ")", {"  "}},
        {R"(a "open  to the end )", {"a", "open  to the end "}},
        {"a\tb\nc\u00A0d\u3000e", {"a", "b", "c", "d", "e"}},
        // A zero-width space is not white space: it stays inside its piece.
        {"a\u200Bb", {"a\u200Bb"}},
        {R"(C:\Games\ x\ \\server\share)", {R"(C:\Games\)", R"(x\)", R"(\\server\share)"}},
        {"caf\u00E9 \u00FCber", {"caf\u00E9", "\u00FCber"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_args(c.text), c.pieces) << (c.text ? *c.text : "(absent)");
}

TEST(GamePaths, relative_paths_land_below_the_folder_and_absolute_ones_stay)
{
    const std::filesystem::path folder = "/games/Kestrel Run";
    struct Case {
        const char* given;
        const char* path;
    };
    // A leading backslash becomes a slash and makes the path absolute, while a path that already
    // starts with a slash keeps its backslashes. Paths compare piece by piece, so "." and ".."
    // must survive, and the empty name leaves a trailing separator.
    const Case cases[] = {
        {"bin/run", "/games/Kestrel Run/bin/run"},
        {R"(bin\run.exe)", "/games/Kestrel Run/bin/run.exe"},
        {R"(\bin\run)", "/bin/run"},
        {"/opt/other/run", "/opt/other/run"},
        {R"(/opt/odd\name)", R"(/opt/odd\name)"},
        {"../Other/run", "/games/Kestrel Run/../Other/run"},
        {"./run", "/games/Kestrel Run/./run"},
        {"", "/games/Kestrel Run/"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_game_path(folder, c.given), std::filesystem::path(c.path)) << c.given;
    EXPECT_EQ(resolve_game_path("/games/X/", "run"), std::filesystem::path("/games/X/run"));
}

TEST(SessionResponse, reads_the_object_or_the_pair_and_refuses_the_rest)
{
    auto object = read_session_response(json{{"id", "ps-1"}, {"startedAt", "2024-03-01T09:30:00Z"}, {"extra", 1}});
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->id, "ps-1");
    EXPECT_EQ(object->started_at, "2024-03-01T09:30:00Z");

    // The array form is read by position, id first. "later" is no timestamp: the start time is
    // taken as text, unparsed.
    auto pair = read_session_response(json::array({"ps-2", "later"}));
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->id, "ps-2");
    EXPECT_EQ(pair->started_at, "later");

    auto missing = read_session_response(json{{"id", "ps-3"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "missing field `startedAt`");
    EXPECT_FALSE(read_session_response(json{{"id", 7}, {"startedAt", "x"}}).ok());
    EXPECT_FALSE(read_session_response(json("ps-4")).ok());
}

TEST(RunningGameJson, carries_the_five_members_and_who_started_the_run)
{
    RunningGame game{"g-kestrel", "Kestrel Run", "ps-9", "2024-03-01T09:30:00.123Z", 61, RunMember{"u-7", "ann"}};
    ordered_json written = running_game_json(game);
    // Comparing the text, not the parsed value, fixes the order of the members too.
    EXPECT_EQ(to_compact_json(written),
              R"({"gameId":"g-kestrel","title":"Kestrel Run","sessionId":"ps-9","startedAt":"2024-03-01T09:30:00.123Z",)"
              R"("seconds":61,"startedBy":{"userId":"u-7","username":"ann"}})");
    EXPECT_TRUE(written["seconds"].is_number_unsigned());
}
