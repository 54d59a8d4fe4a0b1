#pragma once
// The member's desktop, as the client's opener meets it, for the tests of what games open.

#include "common/files.h"
#include "env_guard.h"
#include "platform/opener.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::testing {

// The member's desktop as the client meets it: the first xdg-open on the client's PATH
// starts a browser that stays open until the test ends it, as a desktop's starts the
// member's browser and ends, and notes what it was asked to open. Its gio notes what it
// was asked.
class MembersDesktop {
public:
    MembersDesktop(EnvGuard& env, const std::filesystem::path& dir) : m_dir(dir)
    {
        auto bin = dir / "desktop-bin";
        std::filesystem::create_directories(bin);
        write(bin / "xdg-open", std::string("#!/bin/sh\n") + R"SH(write() { f=$1; shift; printf '%s\n' "$@" > "$f.tmp.$$" && mv "$f.tmp.$$" "$f"; }
printf '%s\n' "$1" >> "$QM_DESKTOP/opened"
sleep 600 &
write "$QM_DESKTOP/browser.$(wc -l < "$QM_DESKTOP/opened")" $!
)SH");
        write(bin / "gio", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$QM_DESKTOP/gio.tmp\" && mv \"$QM_DESKTOP/gio.tmp\" \"$QM_DESKTOP/gio\"\n");
        env.set("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
        env.set("QM_DESKTOP", dir.c_str());
        platform::set_opener(platform::system_opener());
    }
    MembersDesktop(const MembersDesktop&) = delete;
    MembersDesktop& operator=(const MembersDesktop&) = delete;
    ~MembersDesktop()
    {
        for (int pid : m_browsers) ::kill(pid, SIGKILL);
        platform::set_opener(nullptr);
    }

    // The browser the nth opening started, once it runs.
    int browser(int nth)
    {
        auto file = m_dir / ("browser." + std::to_string(nth));
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(file); }, std::chrono::seconds(60))) << file;
        int pid = 0;
        std::ifstream(file) >> pid;
        if (pid > 0) m_browsers.push_back(pid);
        return pid;
    }
    std::vector<std::string> opened() const
    {
        std::ifstream in(m_dir / "opened");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

private:
    static void write(const std::filesystem::path& file, const std::string& text)
    {
        ASSERT_TRUE(write_file_atomic(file, text).ok());
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    std::filesystem::path m_dir;
    std::vector<int> m_browsers;
};

}  // namespace qm::testing
