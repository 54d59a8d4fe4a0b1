// The real client ended as a desktop ends it: by its window's close request, by a log-out's
// TERM or HUP, or by Ctrl+C's INT. Each way waits for the download queue's last save, here
// held on its way to the disk by a preloaded library as a hung disk holds it. On a virtual
// screen of its own.
#include "platform/group_windows.h"
#include "platform/process.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using qm::testing::wait_until;

namespace {

void write_text(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The client over a throw-away home with no session bus (it starts signed out), leading a
// process group of its own, its queue's renames held until `release` exists.
pid_t start_client(const fs::path& home, const fs::path& release)
{
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The preloaded library comes before the sanitizer's runtime in a sanitizer build.
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    std::vector<std::string> env = qm::platform::environment_with({
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
        {"NO_AT_BRIDGE", "1"},
        {"LD_PRELOAD", QM_HOLD_RENAMES},
        {"QM_HOLD_RENAMES_OF", "download-queue.json"},
        {"QM_HOLD_RENAMES_UNTIL", release.string()},
        {"ASAN_OPTIONS", asan},
    });
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QM_CLIENT_BINARY), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, QM_CLIENT_BINARY, nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

}  // namespace

TEST(Quit, every_way_of_ending_the_client_waits_for_the_queues_last_save)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (tests/e2e/with-display.sh)";
    struct Case {
        const char* name;
        int signal;  // 0: the window's close request, as a window manager's close button sends it
    };
    const Case cases[] = {
        {"close", 0},
        {"term", SIGTERM},
        {"hup", SIGHUP},
        {"int", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = qm::testing::test_folder() / c.name;
        const fs::path data = home / ".config" / "io.quellmoor.desktop";
        const fs::path release = home / "release";
        fs::remove_all(home);
        // Started signed out, the runner pauses the queued entry and saves the queue.
        write_text(data / "download-queue.json",
                   R"({"version":1,"entries":[{"game_id":"g-moss","title":"Moss Gardens","kind":"folder",)"
                   R"("root":"/games/Moss Gardens","destination":"/games/Moss Gardens","total_bytes":10,"files_total":1,)"
                   R"("files":["a.bin"],"status":"queued","error":null,"added_at":"t","auto_resume":false}]})");
        pid_t client = start_client(home, release);
        ASSERT_GT(client, 0);
        int status = 0;
        ASSERT_TRUE(wait_until([&] { return fs::exists(release.string() + ".held") || ::waitpid(client, &status, WNOHANG) == client; }))
            << "the queue was never saved";
        ASSERT_TRUE(fs::exists(release.string() + ".held")) << "the client ended before it saved the queue";
        if (c.signal) {
            ::kill(client, c.signal);
        } else {
            ASSERT_TRUE(wait_until([&] { return qm::platform::ask_windows_to_close({client}) > 0; }));
        }
        write_text(release, "");
        ASSERT_EQ(::waitpid(client, &status, 0), client);
        ::kill(-client, SIGKILL);  // the web view's processes, should any be left
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit status " + std::to_string(WEXITSTATUS(status)));
        auto queue = nlohmann::json::parse(read_text(data / "download-queue.json"), nullptr, false);
        ASSERT_FALSE(queue.is_discarded());
        EXPECT_EQ(queue["entries"][0]["status"], "paused") << "the save under way when the client was told to end";
        for (const auto& entry : fs::directory_iterator(data))
            EXPECT_EQ(entry.path().filename().string().rfind("download-queue.json.", 0), std::string::npos)
                << entry.path() << " is a save cut short";
    }
}
