/*
 * Checks the settings record on its whole way between text and memory: writing it in compact and
 * indented form, reading it back strictly, and then repairing its values. The writers and the
 * reader answer with a result that holds either a value or an error message, and the tests compare
 * both. Reading and normalizing are separate steps: the reader rejects wrong types and missing
 * keys but accepts out-of-range numbers, which normalize_settings then clamps. The last tests
 * cover the path comparison and key lookup by themselves.
 */
#include "settings/settings.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Reads from the source tree, not the build folder, so the data file has to be there when the
// tests run.
std::string golden(const char* name)
{
    return *read_file(fs::path(QM_TEST_SOURCE_DIR) / "data" / name);
}

// Has to agree field by field with data/settings.json; change one and the other must follow. The
// values exercise the writer's escaping: backslashes, quotes, a tab, a control byte and a two-byte
// UTF-8 letter.
Settings golden_record()
{
    Settings s;
    s.install_dir = "D:\\Games\\Quellmoor";
    // The literal is split after \xBC because the following e is a hex digit and would be taken
    // into the escape.
    s.extra_install_dirs = {"/mnt/spiele/Q\xC3\xBC" "ellmoor", "E:\\More \"Games\""};
    s.sync_saves = true;
    s.auto_sync_on_exit = false;
    s.auto_sync_interval_minutes = 15;
    s.auto_sync_on_start = true;
    s.prompt_on_save_conflict = false;
    s.share_activity = true;
    s.minimize_on_launch = false;
    s.download_concurrency = 4;
    s.verify_downloads = true;
    s.theme_preset = std::string("dusk\tnight\x01");
    s.theme_accent = std::nullopt;
    s.library_view = "list";
    s.use_logo_titles = false;
    return s;
}

// Holds the required keys and no optional ones. The reader cases edit this text by searching for
// "minimize", ":3" and "\"/g\"", so the first match of each must stay the intended one when the
// text changes.
const char* kMinimal = R"({"installDir":"/g","syncSaves":false,"promptOnSaveConflict":false,"shareActivity":false,)"
                       R"("minimizeOnLaunch":false,"downloadConcurrency":3,"verifyDownloads":false})";

}  // namespace

TEST(SettingsFile, writes_the_golden_file_byte_for_byte_and_reads_it_back)
{
    const std::string file = golden("settings.json");
    auto written = write_settings_file(golden_record());
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(*written, file);

    // Reading starts from the stored file rather than from the text just written, so a mistake
    // shared by writer and reader can't cancel itself out.
    auto read = read_settings_text(file);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, golden_record());
}

// Only the install folder is set, so the expected text also pins the default of every other field,
// the key order, and that absent theme values are written as null instead of being left out.
TEST(SettingsFile, compact_form_and_empty_list_layout)
{
    Settings s;
    s.install_dir = "/home/me/Quellmoor/Games";
    EXPECT_EQ(*write_settings(s),
              R"({"installDir":"/home/me/Quellmoor/Games","extraInstallDirs":[],"syncSaves":true,"autoSyncOnExit":true,)"
              R"("autoSyncIntervalMinutes":0,"autoSyncOnStart":true,"promptOnSaveConflict":true,"shareActivity":true,)"
              R"("minimizeOnLaunch":true,"downloadConcurrency":8,"verifyDownloads":true,"themePreset":null,)"
              R"("themeAccent":null,"libraryView":"grid","useLogoTitles":true})");
    auto pretty = *write_settings_file(s);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix check. The empty list must stay on one line even in the indented form.
    EXPECT_EQ(pretty.rfind("{\n  \"installDir\": \"/home/me/Quellmoor/Games\",\n  \"extraInstallDirs\": [],\n  \"syncSaves\"", 0),
              0u)
        << pretty;
    // The indented text ends at the closing brace, with no newline after it.
    EXPECT_EQ(pretty.back(), '}');
}

// The byte FF never occurs in UTF-8, and C3 opens a two-byte sequence that is cut off here.
// Writing fails as a whole instead of replacing the bytes, since a replaced byte would name a
// different folder.
TEST(SettingsFile, a_path_that_is_not_utf8_refuses_both_writers)
{
    Settings s;
    s.install_dir = "/home/\xFF";
    for (auto r : {write_settings(s), write_settings_file(s)}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    }
    s.install_dir = "/ok";
    s.extra_install_dirs = {"/bad\xC3"};
    EXPECT_FALSE(write_settings_file(s).ok());
}

// Each rejected case names a part of the message it expects, so a text refused for the wrong
// reason fails too.
TEST(SettingsReader, is_strict_about_types_keys_and_shape)
{
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: accepted
    };
    // Position 1 is just behind the opening brace, so the extra key comes before the required
    // ones. For syncSaves this yields {"syncSaves":true,"installDir":... with the second syncSaves
    // further on, which is the duplicate case.
    auto with = [](std::string extra) { return std::string(kMinimal).insert(1, extra + ","); };
    // Numbers are tried at their edges: 18446744073709551615 is the largest 64-bit value and
    // passes, one more fails, and 4294967296 is one beyond 32 bits. In the array form the position
    // decides the field. The eleventh item, verifyDownloads, is the last required one, so eleven
    // items are enough, ten are not, and sixteen are too many. A NUL is refused in folder paths
    // but allowed in the theme text.
    const Case cases[] = {
        {"the seven required keys", kMinimal, nullptr},
        {"white space around", std::string(" \n") + kMinimal + "\r\n\t", nullptr},
        {"an unknown key is skipped", with(R"("colour":{"a":[1]})"), nullptr},
        {"missing installDir",
         R"({"syncSaves":false,"promptOnSaveConflict":false,"shareActivity":false,"minimizeOnLaunch":false,)"
         R"("downloadConcurrency":3,"verifyDownloads":false})",
         "missing field `installDir`"},
        {"missing verifyDownloads",
         R"({"installDir":"/g","syncSaves":false,"promptOnSaveConflict":false,"shareActivity":false,)"
         R"("minimizeOnLaunch":false,"downloadConcurrency":3})",
         "missing field `verifyDownloads`"},
        {"letter case of a key counts", std::string(kMinimal).replace(std::string(kMinimal).find("minimize"), 8, "Minimize"),
         "missing field `minimizeOnLaunch`"},
        {"boolean as string", with(R"("autoSyncOnExit":"true")"), "invalid type: string, expected a boolean"},
        {"fraction", std::string(kMinimal).replace(std::string(kMinimal).find(":3"), 2, ":1.5"), "expected u64"},
        {"negative", std::string(kMinimal).replace(std::string(kMinimal).find(":3"), 2, ":-1"), "expected u64"},
        {"largest u64", std::string(kMinimal).replace(std::string(kMinimal).find(":3"), 2, ":18446744073709551615"),
         nullptr},
        {"beyond u64", std::string(kMinimal).replace(std::string(kMinimal).find(":3"), 2, ":18446744073709551616"),
         "expected u64"},
        {"interval beyond u32", with(R"("autoSyncIntervalMinutes":4294967296)"), "expected u32"},
        {"interval null", with(R"("autoSyncIntervalMinutes":null)"), "invalid type: null"},
        {"extra dirs null", with(R"("extraInstallDirs":null)"), "expected a sequence"},
        {"extra dirs of numbers", with(R"("extraInstallDirs":[1])"), "expected a string"},
        {"a NUL in the install folder", std::string(kMinimal).replace(std::string(kMinimal).find("\"/g\""), 4, R"("/g\u0000/x")"),
         "the character NUL"},
        {"a NUL in an extra folder", with(R"("extraInstallDirs":["/h","/h\u0000/x"])"), "the character NUL"},
        {"a NUL in the theme", with(R"("themePreset":"p\u0000")"), nullptr},
        {"theme null", with(R"("themePreset":null,"themeAccent":null)"), nullptr},
        {"theme number", with(R"("themeAccent":7)"), "expected a string"},
        {"library view null", with(R"("libraryView":null)"), "expected a string"},
        {"alias alone", std::string(kMinimal).replace(std::string(kMinimal).find("minimize"), 8, "minimise"), nullptr},
        {"alias and name", with(R"("minimiseOnLaunch":true)"), "duplicate field `minimizeOnLaunch`"},
        {"key given twice", with(R"("syncSaves":true)"), "duplicate field `syncSaves`"},
        {"byte-order mark", std::string("\xEF\xBB\xBF") + kMinimal, "expected value"},
        {"two values", std::string(kMinimal) + " {}", "syntax error"},
        {"not an object", R"("settings")", "expected struct Settings"},
        {"array, all fifteen",
         R"(["/g",["/h"],true,false,30,false,true,true,false,2,false,"p","#A0b1C2","list",false])", nullptr},
        {"array ending after the last required value", R"(["/g",[],true,true,0,true,true,true,false,8,true])",
         nullptr},
        {"array ending before a required value", R"(["/g",[],true,true,0,true,true,true,false,8])",
         "missing field `verifyDownloads`"},
        {"empty array", "[]", "missing field `installDir`"},
        {"array of sixteen", R"(["/g",[],true,true,0,true,true,true,false,8,true,null,null,"grid",true,1])",
         "invalid length 16"},
    };
    // The success check comes before any use of error() on the rejecting branch, so a wrongly
    // accepted text is reported by name instead of being asked for an error it doesn't have.
    for (const auto& c : cases) {
        auto r = read_settings_text(c.text);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        } else if (r.ok()) {
            ADD_FAILURE() << c.name << ": accepted";
        } else {
            EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
        }
    }
}

// Absent optional keys get the same values as a default-constructed record, while keys that are
// present win: syncSaves is false here although its default is true.
TEST(SettingsReader, fills_absent_optional_keys_and_reads_the_alias_into_minimize)
{
    const std::string from = "minimizeOnLaunch\":false";
    std::string text = kMinimal;
    // The searched text starts after the opening quote of the key and includes the value, so one
    // replacement swaps both the spelling and false for true while the JSON stays valid.
    text.replace(text.find(from), from.size(), "minimiseOnLaunch\":true");
    auto s = *read_settings_text(text);
    EXPECT_TRUE(s.minimize_on_launch);
    EXPECT_TRUE(s.extra_install_dirs.empty());
    EXPECT_TRUE(s.auto_sync_on_exit);
    EXPECT_TRUE(s.auto_sync_on_start);
    EXPECT_TRUE(s.use_logo_titles);
    EXPECT_EQ(s.auto_sync_interval_minutes, 0u);
    EXPECT_EQ(s.library_view, "grid");
    EXPECT_FALSE(s.theme_preset || s.theme_accent);
    EXPECT_EQ(s.download_concurrency, 3u);
    EXPECT_FALSE(s.sync_saves);
    // The alias is never written back.
    EXPECT_EQ(write_settings(s)->find("minimise"), std::string::npos);

    // The same fields filled by position: the second item is the folder list, the fifth the
    // interval 30, the thirteenth the accent and the fifteenth the logo switch.
    auto arr = *read_settings_text(R"(["/g",["/h"],true,false,30,false,true,true,false,2,false,"p","#A0b1C2","list",false])");
    EXPECT_EQ(arr.extra_install_dirs, std::vector<fs::path>{"/h"});
    EXPECT_EQ(arr.auto_sync_interval_minutes, 30u);
    EXPECT_EQ(arr.theme_accent, std::optional<std::string>("#A0b1C2"));
    EXPECT_FALSE(arr.use_logo_titles);
}

// Concurrency is held within 1 to 16. The interval is held within 5 to 120 except for 0, which has
// to survive as it is: 3 is raised to 5 and 500 lowered to 120, but 0 stays 0.
TEST(SettingsNormalize, clamps_numbers)
{
    struct Case {
        std::uint64_t concurrency_in, concurrency_out;
        std::uint32_t interval_in, interval_out;
    };
    const Case cases[] = {
        {0, 1, 0, 0}, {1, 1, 3, 5}, {16, 16, 5, 5}, {40, 16, 60, 60}, {UINT64_MAX, 16, 500, 120}, {7, 7, 120, 120},
    };
    for (const auto& c : cases) {
        Settings s;
        s.install_dir = "/g";
        s.download_concurrency = c.concurrency_in;
        s.auto_sync_interval_minutes = c.interval_in;
        auto n = normalize_settings(s);
        EXPECT_EQ(n.download_concurrency, c.concurrency_out) << c.concurrency_in;
        EXPECT_EQ(n.auto_sync_interval_minutes, c.interval_out) << c.interval_in;
    }
}

// Views are matched exactly, so "Grid" and " grid" turn into the fallback "grid" because they are
// unknown, not because they are trimmed or lowered. An accent needs # and six hex digits with
// nothing around them; a bad one is dropped, and a good one keeps its letter case.
TEST(SettingsNormalize, keeps_only_known_views_and_well_formed_accents)
{
    struct Case {
        const char* view_in;
        const char* view_out;
        std::optional<std::string> accent_in, accent_out;
    };
    using O = std::optional<std::string>;
    const Case cases[] = {
        {"detailed", "detailed", O("#a1B2c3"), O("#a1B2c3")},
        {"list", "list", O("#ABCDEF"), O("#ABCDEF")},
        {"Grid", "grid", O("#abcde"), std::nullopt},
        {"LIST", "grid", O("abcdef0"), std::nullopt},
        {"", "grid", O(" #abcdef"), std::nullopt},
        {" grid", "grid", O("#abcdeg"), std::nullopt},
        {"tiles", "grid", O("#abcdef "), std::nullopt},
        {"grid", "grid", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Settings s;
        s.install_dir = "/g";
        s.library_view = c.view_in;
        s.theme_accent = c.accent_in;
        auto n = normalize_settings(s);
        EXPECT_EQ(n.library_view, c.view_out) << c.view_in;
        EXPECT_EQ(n.theme_accent, c.accent_out) << c.accent_in.value_or("(none)");
    }
}

// Blank entries, entries equal to the install folder and repeats are removed; the first spelling
// of a repeated folder stays and the order is kept. With C:\Games installed, "c:/Games/" and
// "C:\Games\." go, but "C:\games" stays because case counts after the drive letter, and "C:Games"
// stays because it has no root.
TEST(SettingsNormalize, cleans_extra_folders_by_path_equality)
{
    struct Case {
        const char* install;
        std::vector<fs::path> in, out;
    };
    const Case cases[] = {
        {"C:\\Games",
         {"", "D:\\A", "D:/A", "D:\\A\\", "d:\\A", "D:\\\\A", "D:\\A", "D:\\A\\Sub", "E:\\B"},
         {"D:\\A", "D:\\A\\Sub", "E:\\B"}},
        {"C:\\Games", {"c:/Games/", "C:\\games", "C:Games", "C:\\Games\\."}, {"C:\\games", "C:Games"}},
        {"/srv/games", {"/x/./y", "/x/y", "./a", "a", "a/../b", "b", "/srv//games/"}, {"/x/./y", "./a", "a", "a/../b", "b"}},
        {"   ", {"   ", "/g"}, {"/g"}},
    };
    for (const auto& c : cases) {
        Settings s;
        s.install_dir = c.install;
        s.extra_install_dirs = c.in;
        auto n = normalize_settings(s);
        // Three spaces are not the same as an empty path: they are left alone here, while an empty
        // install folder is replaced by the default. Among the extra folders both are dropped.
        EXPECT_EQ(n.install_dir, fs::path(c.install)) << "a blank install folder stays";
        EXPECT_EQ(n.extra_install_dirs, c.out) << c.install;
    }
}

// The extra folders are compared with the filled-in default, not with the empty path, so the
// default doesn't end up listed twice.
TEST(SettingsNormalize, an_empty_install_folder_becomes_the_default)
{
    Settings s;
    s.extra_install_dirs = {default_install_dir(), "/other"};
    auto n = normalize_settings(s);
    EXPECT_EQ(n.install_dir, default_install_dir());
    EXPECT_EQ(n.extra_install_dirs, std::vector<fs::path>{"/other"});
    // Normalizing a second time must change nothing, so a record can pass through it again without
    // drifting.
    EXPECT_EQ(normalize_settings(n), n);
}

// Both separators count, doubled or trailing ones are ignored, and only the drive letter is free
// of case. A "." inside or at the end is skipped but a leading one counts, so "a/./" equals "a"
// while "./a" doesn't. Nothing resolves "..": "a/../b" and "b" differ.
TEST(SamePath, compares_part_by_part)
{
    struct Case {
        const char *a, *b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\a\\b", "C:/a/b", true},      {"C:\\a\\b", "c:\\a\\b\\", true},  {"C:\\a\\\\b", "C:\\a\\b", true},
        {"C:\\a\\.\\b", "C:\\a\\b", true}, {"C:\\a\\B", "C:\\a\\b", false},   {"C:a", "C:\\a", false},
        {"./a", "a", false},               {"a/./", "a", true},               {"a/../b", "b", false},
        {".", "", false},                  {"/", "//", true},                 {"/a", "a", false},
        {"", "", true},                    {"C:", "c:", true},                {"D:\\x", "C:\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Swapping the arguments must not change the answer, as removing repeats depends on the
        // comparison being symmetric.
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

// Both spellings lead to one field, which is how the reader can notice a key given once under
// each. Lookup is exact, so "installdir" finds nothing.
TEST(SettingsFields, map_keys_exactly)
{
    EXPECT_EQ(settings_field_of_key("minimiseOnLaunch"), SettingsField::MinimizeOnLaunch);
    EXPECT_EQ(settings_field_of_key("minimizeOnLaunch"), SettingsField::MinimizeOnLaunch);
    EXPECT_EQ(settings_field_of_key("useLogoTitles"), SettingsField::UseLogoTitles);
    EXPECT_FALSE(settings_field_of_key("installdir").has_value());
    EXPECT_EQ(settings_key(SettingsField::AutoSyncIntervalMinutes), "autoSyncIntervalMinutes");
}
