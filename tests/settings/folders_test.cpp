// Known folders and the default library folder built from them.

#include "platform/folders.h"
#include "platform/wine.h"
#include "settings/settings.h"

#include "common/files.h"
#include "env_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace qm;
using qm::testing::EnvGuard;
namespace fs = std::filesystem;

namespace {

// Deletes what an earlier run left under this name before creating the folder, so a test starts
// from an empty one. Each caller needs a name of its own: a second call with the same name wipes
// the files the first one is still using.
fs::path fresh_dir(const char* name)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

// The parser gets the file's text, the key and the home folder as arguments, so these cases touch
// neither the disk nor the environment. With home "/h", "$HOME/Dokumente" becomes /h/Dokumente.
TEST(UserDirs, reads_the_documents_entry)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", fs::path("/h/Dokumente")},
        {"absolute", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs\"", fs::path("/data/docs")},
        {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", fs::path("/h/My \"Docs\"")},
        {"the home folder itself disables it", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
        {"the last line wins", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", fs::path("/h/b")},
        {"commented out", "#XDG_DOCUMENTS_DIR=\"$HOME/a\"\n", std::nullopt},
        {"relative value ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},
        {"unterminated", "XDG_DOCUMENTS_DIR=\"$HOME/a\n", std::nullopt},
        {"another key with the same start", "XDG_DOCUMENTS_DIRX=\"$HOME/a\"\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::detail::read_user_dir(c.text, "XDG_DOCUMENTS_DIR", "/h"), c.expected) << c.name;
}

TEST(KnownFolders, follow_the_environment)
{
    // Must stand before the first change: it puts the variables back when the test ends, so later
    // tests in the same process see the real ones.
    EnvGuard env;
    fs::path home = fresh_dir("folders-home");
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_DATA_HOME", "relative/data");  // relative values are ignored
    env.set("TMPDIR", nullptr);
    EXPECT_EQ(platform::profile_dir(), home);
    EXPECT_EQ(platform::roaming_app_data_dir(), home / ".config");
    EXPECT_EQ(platform::local_app_data_dir(), home / ".local/share");
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
    // The fresh home holds no .config/user-dirs.dirs yet, so there is no Documents folder and the
    // default library folder is built directly under the home.
    EXPECT_EQ(platform::documents_dir(), std::nullopt);
    EXPECT_EQ(default_install_dir(), home / "Quellmoor" / "Games");

    fs::path config = fresh_dir("folders-config");
    env.set("XDG_CONFIG_HOME", config.c_str());
    env.set("XDG_DATA_HOME", "/srv/data");
    env.set("TMPDIR", "/var/tmp");
    {
        // The unnamed stream is flushed and closed at the end of this statement, so the entry is
        // on disk before documents_dir looks for it in the new config folder.
        std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
    }
    EXPECT_EQ(platform::roaming_app_data_dir(), config);
    EXPECT_EQ(platform::local_app_data_dir(), fs::path("/srv/data"));
    EXPECT_EQ(platform::temp_dir(), fs::path("/var/tmp"));
    EXPECT_EQ(platform::documents_dir(), home / "Papiere");
    EXPECT_EQ(default_install_dir(), home / "Papiere" / "Quellmoor" / "Games");
    EXPECT_EQ(default_settings().install_dir, default_install_dir());
}

TEST(Wine, prefix_profile_and_program_kind)
{
    EnvGuard env;
    fs::path dir = fresh_dir("wine");
    // An empty WINEPREFIX counts as unset, so the result is "wine" below the folder passed in; a
    // value that is not empty replaces that folder completely.
    env.set("WINEPREFIX", "");
    EXPECT_EQ(platform::wine_prefix(dir), dir / "wine");
    env.set("WINEPREFIX", "/srv/prefix");
    EXPECT_EQ(platform::wine_prefix(dir), fs::path("/srv/prefix"));

    env.set("USER", "ilse");
    EXPECT_EQ(platform::wine_profile_dir("/p"), fs::path("/p/drive_c/users/ilse"));
    env.set("USER", "../x");  // a name that would leave the users folder is no name
    EXPECT_EQ(platform::wine_profile_dir("/p"), std::nullopt);

    struct Case {
        const char* name;
        std::string bytes;
        bool windows;
    };
    // The explicit length 4 keeps the NUL byte in the first entry. The ELF literal is split
    // because E is a hex digit and would otherwise be read as part of the \x7f escape. A lone "M"
    // is too short to match the two-byte MZ mark.
    const Case cases[] = {
        {"game.exe", std::string("MZ\x90\0", 4), true},
        {"script", "#!/bin/sh\n", false},
        {"elf", "\x7f" "ELF", false},
        {"short", "M", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(platform::is_windows_program(dir / c.name), c.windows) << c.name;
    }
    // A file that can't be opened answers false, just like one with other contents.
    EXPECT_FALSE(platform::is_windows_program(dir / "missing"));
}
