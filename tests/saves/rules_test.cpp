// Save rules: reading the argument, expanding path templates, the token table of a game,
// and the glob matcher.
#include "saves/glob.h"
#include "saves/rules.h"
#include "saves/tokens.h"

#include "save_fixture.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::saves;
using namespace qm::saves::test;

namespace {

// Gives each token its own folder, so a value put in for the wrong token shows up in the expected
// text. "{public}{programdata}{windir}" comes out as "/pub/pd/win" only if all three are taken
// from their own members.
SaveTokens every_token()
{
    SaveTokens t;
    t.userprofile = "/home/p";
    t.appdata = "/home/p/.config";
    t.localappdata = "/home/p/.local/share";
    t.documents = "/home/p/Documents";
    t.savedgames = "/home/p/Saved Games";
    t.public_dir = "/pub";
    t.programdata = "/pd";
    t.windir = "/win";
    return t;
}

}  // namespace

TEST(SaveRules, templates_expand_token_by_token_in_table_order)
{
    const SaveTokens all = every_token();
    SaveTokens few;  // nothing the machine could supply
    SaveTokens empty_public;
    // An empty value still counts as a value. With it "{public}\Saves" becomes "/Saves", while the
    // unset member in "few" leaves "{public}/Saves" with the token standing.
    empty_public.public_dir = "";
    SaveTokens nested;  // a value holding a later token is expanded again by that token
    // The row for this table turns "{userprofile}/x" into "/u/{documents}/x" and then into
    // "/u//docs/x". That works only while userprofile is handled before documents.
    nested.userprofile = "/u/{documents}";
    nested.documents = "/docs";
    nested.windir = "/w";

    struct Case {
        const char* tmpl;
        // The two "/odd" rows fix the place of {install} in the table. A "{windir}" inside the
        // install path is still expanded, but a "{userprofile}" there is left, so {install} has to
        // be replaced after userprofile and before windir.
        const char* install;
        const SaveTokens* tokens;
        const char* expected;
    } cases[] = {
        {"C:\\Games\\x\\saves", "/g", &all, "C:/Games/x/saves"},
        {"a\\\\b//c\\", "/g", &all, "a//b//c/"},
        {"{documents}/My Games/x", "/g", &all, "/home/p/Documents/My Games/x"},
        {"{appdata}\\Studio\\{localappdata}", "/g", &all, "/home/p/.config/Studio//home/p/.local/share"},
        {"{savedgames}/{userprofile}", "/g", &all, "/home/p/Saved Games//home/p"},
        {"{public}{programdata}{windir}", "/g", &all, "/pub/pd/win"},
        {"{install}/saves/{install}", "/games/Moss", &all, "/games/Moss/saves//games/Moss"},
        {"{APPDATA}\\x", "/g", &all, "{APPDATA}/x"},
        {"{Documents}/{documents", "/g", &all, "{Documents}/{documents"},
        {"{documents}/x/{public}/y", "/g", &few, "{documents}/x/{public}/y"},
        {"{public}\\Saves", "/g", &empty_public, "/Saves"},
        {"{public}\\Saves", "/g", &few, "{public}/Saves"},
        {"{install}/save", "/odd/{windir}/game", &all, "/odd//win/game/save"},
        {"{install}/save", "/odd/{userprofile}", &all, "/odd/{userprofile}/save"},
        {"{userprofile}/x", "/g", &nested, "/u//docs/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_path_template(c.tmpl, c.install, *c.tokens), c.expected) << c.tmpl << " in " << c.install;
}

TEST(SaveRules, the_rule_argument_is_read_as_an_object_or_a_three_value_array)
{
    // The space before "{documents}" is kept, the unknown key "other" is ignored, and the absent
    // "exclude" reads as no glob.
    auto rule = read_save_rule(json{{"pathTemplate", " {documents}/x "}, {"include", "*.sav"}, {"other", 5}});
    ASSERT_TRUE(rule.ok()) << rule.error().message();
    EXPECT_EQ(*rule, (SaveRule{" {documents}/x ", "*.sav", std::nullopt}));
    // The array has no keys, so position decides: template, include, exclude. A null in either
    // glob place means no glob, but the place itself must be there.
    rule = read_save_rule(json::array({"{install}", nullptr, "*.tmp"}));
    ASSERT_TRUE(rule.ok());
    EXPECT_EQ(*rule, (SaveRule{"{install}", std::nullopt, "*.tmp"}));
    // A null glob in the object form gives the same rule as leaving its key out.
    rule = read_save_rule(json{{"pathTemplate", "x"}, {"include", nullptr}, {"exclude", nullptr}});
    ASSERT_TRUE(rule.ok());
    EXPECT_EQ(*rule, (SaveRule{"x", std::nullopt, std::nullopt}));

    // Refused are a missing or non-text template, a glob that is a number, arrays of two or four
    // values, and JSON that is neither object nor array. Two values are too few even when the
    // second is null, because trailing nulls may not be dropped.
    for (const json& bad : {json{{"include", "*.sav"}}, json{{"pathTemplate", 3}}, json{{"pathTemplate", "x"}, {"exclude", 1}},
                            json::array({"x", nullptr}), json::array({"x", nullptr, nullptr, nullptr}),
                            json::array({1, nullptr, nullptr}), json("x"), json(nullptr)})
        EXPECT_FALSE(read_save_rule(bad).ok()) << bad.dump();
}

TEST(SaveRules, globs_match_the_whole_relative_path)
{
    struct Case {
        // A backslash in a pattern stands for a slash, not an escape. Inside a class, "]" in first
        // place and "-" in last place are plain characters, which is why "[]]" matches "]" and
        // "[a-]" matches "-".
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.sav", "game1.sav", true},
        {"*.sav", "profile/game1.sav", true},  // "*" crosses folders
        {"*.SAV", "a.sav", false},
        {"saves\\game?.dat", "saves/game1.dat", true},
        {"saves/game?.dat", "saves/game10.dat", false},
        {"?", "/", true},
        {"??", "\xC3\xA9", true},  // one "?" per byte
        {"?", "\xC3\xA9", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // a class takes one whole character
        {"{a,b}.sav", "b.sav", true},
        {"{a,b}.sav", "c.sav", false},
        {"x{,.bak}", "x.bak", true},
        {"x{,.bak}", "x", false},  // an empty alternative is not the empty text
        {"{*.sav,*.ini}", "p/q.ini", true},
        {"cache/*", "cache/b/c", true},
        {"**/a.sav", "a.sav", true},
        {"**/a.sav", "x/y/a.sav", true},
        {"**/a.sav", "xa.sav", false},
        {"p/**/a", "p/a", true},
        {"p/**/a", "p/x/y/a", true},
        {"p/**/a", "pa", false},
        {"p/**", "p/x/y", true},
        {"p/**", "p", false},
        {"**", "any/thing", true},
        {"a**b", "a/x/b", true},  // not a whole component: as "*"
        {" x", "x", false},        // compiled untrimmed
        {" x", " x", true},
        {"a,b", "a,b", true},
    };
    for (const auto& c : cases) {
        auto glob = SaveGlob::compile(c.pattern);
        // This has to be an ASSERT, since the next line dereferences the optional. A pattern that
        // fails to compile therefore ends the whole test, and the rows after it are not tried.
        ASSERT_TRUE(glob.has_value()) << c.pattern;
        EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " against " << c.path;
    }
}

TEST(SaveRules, broken_or_blank_patterns_give_no_matcher)
{
    // Covers unclosed classes, a range running backwards, braces without their partner, and a
    // brace group inside another. Each must be turned down at compile time, not read as literal
    // text.
    for (const char* broken : {"[abc", "[z-a]", "{a,b", "a}", "{a,{b}}", "[", "x[!"})
        EXPECT_FALSE(SaveGlob::compile(broken).has_value()) << broken;
    // The third entry is a tab followed by U+2003, an em space, so blank means more than ASCII
    // spaces. Broken patterns end in the same empty result here, and a caller can't tell them from
    // blank ones.
    for (const char* none : {"", "   ", "\t\xE2\x80\x83", "[abc", "{a,{b}}"})
        EXPECT_FALSE(compile_save_glob(std::string(none)).has_value()) << none;
    EXPECT_FALSE(compile_save_glob(std::nullopt).has_value());
    // Only text that is blank throughout counts as no pattern; a leading space does not.
    EXPECT_TRUE(compile_save_glob(std::string(" *.sav")).has_value());
}

TEST(SaveTokens, a_windows_game_finds_its_folders_inside_the_wine_prefix)
{
    TempDir root;
    EnvGuard env;
    // Both variables must be set before a table is built, because save_tokens works from the
    // environment at the time of the call. USER names the folder below drive_c/users.
    env.set("WINEPREFIX", (root / "prefix").c_str());
    env.set("USER", "player");
    spit(root / "game" / "Game.exe", "MZ\x90\x00 rest of a Windows program");
    spit(root / "game" / "run.sh", "#!/bin/sh\n");

    // The kind comes from what the file holds: "MZ" opens a Windows program, "#!" a script. With
    // no program given, the answer is native.
    EXPECT_EQ(game_kind(root / "game" / "Game.exe"), GameKind::windows);
    EXPECT_EQ(game_kind(root / "game" / "run.sh"), GameKind::native);
    EXPECT_EQ(game_kind(std::nullopt), GameKind::native);

    SaveTokens t = save_tokens_for_game(root / "game" / "Game.exe", root / "data");
    // Nothing is created below the prefix in this test, so the expected paths can't depend on the
    // folders being there already.
    const std::string users = (root / "prefix" / "drive_c" / "users").string();
    EXPECT_EQ(t.userprofile, users + "/player");
    EXPECT_EQ(t.appdata, users + "/player/AppData/Roaming");
    EXPECT_EQ(t.localappdata, users + "/player/AppData/Local");
    EXPECT_EQ(t.documents, users + "/player/Documents");
    EXPECT_EQ(t.savedgames, users + "/player/Saved Games");
    EXPECT_EQ(t.public_dir, users + "/Public");
    EXPECT_EQ(t.programdata, (root / "prefix" / "drive_c" / "ProgramData").string());
    EXPECT_EQ(t.windir, (root / "prefix" / "drive_c" / "windows").string());

    // Without WINEPREFIX the prefix is the one in the data folder, where the launcher puts it.
    env.set("WINEPREFIX", nullptr);
    // USER is still "player" here, so only the part in front of drive_c changes.
    t = save_tokens(GameKind::windows, root / "data");
    EXPECT_EQ(t.documents, (root / "data" / "wine" / "drive_c" / "users" / "player" / "Documents").string());
}

TEST(SaveTokens, an_installed_game_gets_the_table_of_the_way_its_launch_runs_it)
{
    TempDir root;
    EnvGuard env;
    env.set("WINEPREFIX", (root / "prefix").c_str());
    env.set("USER", "player");
    // This folder lies inside the test's own prefix, so comparing documents alone tells which
    // table a game was given. If the member were unset, value() would throw and fail the test.
    const std::string windows = save_tokens(GameKind::windows, root / "data").documents.value();
    // The name doubles as the folder below root, so it must match one of the trees written below.
    // The executable is given relative to that folder.
    auto game = [&](const std::string& name, std::optional<std::string> executable) {
        InstalledGame g{name, name, root / name, std::nullopt, 0, "2024-03-01T09:30:00+00:00", std::nullopt};
        if (executable) g.executable = g.install_path / *executable;
        return g;
    };
    spit(root / "win" / "Game.exe", "MZ\x90");
    // Four folders down is still found, and the upper-case extension doesn't matter. The "deeper"
    // tree puts its program five folders down, past the reach of the search.
    spit(root / "deep" / "a" / "b" / "c" / "d" / "Game.EXE", "MZ\x90");
    spit(root / "deeper" / "a" / "b" / "c" / "d" / "e" / "Game.exe", "MZ\x90");
    // The two "plain" files each meet half of the test: a program's name with a script's contents,
    // and "MZ" contents under a .txt name. Neither may make the game a Windows one.
    spit(root / "plain" / "Game.exe", "#!/bin/sh\n");
    spit(root / "plain" / "notes" / "readme.txt", "MZ is no program here");
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(root / "win", root / "linked" / "win");
    // A native game that carries Windows helpers: its uninstaller, set-up and the
    // redistributables it ships are nobody's main program.
    spit(root / "helpers" / "start.sh", "#!/bin/sh\n");
    spit(root / "helpers" / "unins000.exe", "MZ\x90");
    spit(root / "helpers" / "Setup.EXE", "MZ\x90");
    spit(root / "helpers" / "_CommonRedist" / "vcredist" / "vcredist_x64.exe", "MZ\x90");
    spit(root / "helpers" / "_CommonRedist" / "DirectX" / "DXSETUP.exe", "MZ\x90");
    spit(root / "helpers" / "Tools" / "CrashReportClient.exe", "MZ\x90");
    // Beside the same helpers, a Windows program of the game's own still counts.
    fs::create_directories(root / "with-game");
    // Has to follow the writing of all helpers, as it copies what is there now. Without the
    // recursive option the files in _CommonRedist and Tools would be left behind.
    fs::copy(root / "helpers", root / "with-game", fs::copy_options::recursive);
    spit(root / "with-game" / "Binaries" / "Game.exe", "MZ\x90");

    struct Case {
        InstalledGame game;
        // A known launch kind outranks the files: "win" launched as native gets the native table,
        // and "plain" launched as windows gets the Windows one. Without it the registered program
        // decides, and without that the folder is searched.
        std::optional<GameKind> launched;
        bool windows;
    } cases[] = {
        {game("win", "Game.exe"), std::nullopt, true},
        {game("win", "Game.exe"), GameKind::native, false},  // its latest launch ran a native program
        {game("plain", "Game.exe"), GameKind::windows, true},
        {game("plain", "Game.exe"), std::nullopt, false},
        {game("win", std::nullopt), std::nullopt, true},  // registered without a program
        {game("deep", std::nullopt), std::nullopt, true},
        {game("deeper", std::nullopt), std::nullopt, false},
        {game("plain", std::nullopt), std::nullopt, false},
        {game("linked", std::nullopt), std::nullopt, false},  // links lead out of the folder
        {game("helpers", std::nullopt), std::nullopt, false},
        {game("with-game", std::nullopt), std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save_tokens_for_game(c.game, c.launched, root / "data").documents == windows, c.windows)
            << c.game.install_path << (c.launched ? " launched" : "");
}

TEST(SaveTokens, a_windows_games_drive_c_is_its_prefix_and_other_drives_are_refused)
{
    TempDir root;
    EnvGuard env;
    env.set("WINEPREFIX", (root / "prefix").c_str());
    env.set("USER", "player");
    const SaveTokens windows = save_tokens(GameKind::windows, root / "data");
    const SaveTokens native = save_tokens(GameKind::native, root / "data");
    const std::string drive_c = (root / "prefix" / "drive_c").string();
    // Gives the letter-case row something to find. "USERS\Player\saved games" takes the spelling
    // on disk, while "Salt" does not exist and keeps the spelling of the template.
    fs::create_directories(root / "prefix" / "drive_c" / "users" / "player" / "Saved Games");

    struct Case {
        // A drive letter counts only at the start of the expanded text, so "{documents}/C:/x"
        // keeps its "C:". Either letter case is accepted, and "C:" alone gives drive_c without a
        // slash added.
        const char* tmpl;
        std::string windows;  // as a Windows game's save folder
    } cases[] = {
        {"C:/Games/x/saves", drive_c + "/Games/x/saves"},
        {"c:\\Games\\x\\", drive_c + "/Games/x/"},
        {"C:", drive_c},
        {"{documents}/C:/x", drive_c + "/users/player/Documents/C:/x"},
        // Names found as Wine finds them, letter case aside; separators stay as written.
        {"C:\\USERS\\Player\\saved games\\Salt\\", drive_c + "/users/player/Saved Games/Salt/"},
        {"c:/users//PLAYER", drive_c + "/users//player"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expand_path_template(c.tmpl, "/games/x", windows), c.windows) << c.tmpl;
        // expand_path_template returns plain text, while expand_save_location can also refuse.
        // Drive C: must pass the second as well.
        EXPECT_TRUE(expand_save_location(c.tmpl, "/games/x", windows).ok()) << c.tmpl;
    }
    // A native game's saves are not Windows paths: the template stays as the Part says.
    EXPECT_EQ(expand_path_template("C:\\Games\\x", "/g", native), "C:/Games/x");
    EXPECT_EQ(*expand_save_location("D:/Games/x", "/g", native), "D:/Games/x");

    // Refusal hangs on the game's kind, as the native table lets the same drive through just
    // above. The message quotes the path after its backslashes were turned.
    auto refused = expand_save_location("D:\\Games\\x", "/g", windows);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Windows games on this computer have no drive D:, only C: (D:/Games/x)");
}

TEST(SaveTokens, a_native_game_uses_the_desktop_folders)
{
    TempDir root;
    EnvGuard env;
    const fs::path home = root / "home";
    env.set("HOME", home.c_str());
    // Both point away from the usual folders below HOME, so the expected values can only come from
    // the variables.
    env.set("XDG_CONFIG_HOME", (home / "cfg").c_str());
    env.set("XDG_DATA_HOME", (home / "data").c_str());
    env.set("PUBLIC", nullptr);
    // Set but empty differs from unset: programdata becomes "", which replaces its token with
    // nothing, while the two variables cleared around it give nullopt and leave their tokens
    // standing.
    env.set("ProgramData", "");
    env.set("windir", nullptr);
    SaveTokens t = save_tokens(GameKind::native, root / "appdata");
    EXPECT_EQ(t.userprofile, home.string());
    EXPECT_EQ(t.appdata, (home / "cfg").string());
    EXPECT_EQ(t.localappdata, (home / "data").string());
    EXPECT_EQ(t.documents, std::nullopt);  // no user-dirs.dirs: the token stays
    EXPECT_EQ(t.savedgames, (home / "Saved Games").string());
    EXPECT_EQ(t.public_dir, std::nullopt);
    EXPECT_EQ(t.programdata, "");
    EXPECT_EQ(t.windir, std::nullopt);

    // The file is looked for in XDG_CONFIG_HOME, and "$HOME" inside it is expanded. The table is
    // built anew because t was filled before the file existed.
    spit(home / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(save_tokens(GameKind::native, root / "appdata").documents, (home / "Docs").string());
}
