#include "lib/single_instance.h"

#include "temp_home.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qm;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test stands for the data folder; its path is longer than a socket
// address may be, as a data folder deep below the home folder can be.
class SingleInstance : public qm::testing::TempHome {};

pid_t spawn(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return -1;
    return pid;
}

// The exit code of a program run to its end, or -1.
int run(std::vector<const char*> argv)
{
    pid_t pid = spawn(std::move(argv));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The descriptors of this process that are sockets or name `folder`, each with whether
// it is closed at exec.
std::vector<std::pair<fs::path, bool>> descriptors_of_interest(const fs::path& folder)
{
    std::vector<std::pair<fs::path, bool>> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec || (target.native().rfind("socket:", 0) != 0 && target != folder)) continue;
        int flags = ::fcntl(std::stoi(entry.path().filename().native()), F_GETFD);
        if (flags >= 0) found.emplace_back(target, (flags & FD_CLOEXEC) != 0);
    }
    return found;
}

}  // namespace

TEST_F(SingleInstance, its_descriptors_are_closed_at_exec_so_no_program_the_client_starts_keeps_them)
{
    const fs::path& dir = home;
    auto lock = DataFolderLock::take(dir);
    ASSERT_EQ(lock.state(), DataFolderLock::State::held);
    // Looked at while a connection is being answered, so that one is among them.
    std::vector<std::pair<fs::path, bool>> seen;
    std::atomic<bool> shown{false};
    auto listener = serve_show_requests(dir, [&] {
        seen = descriptors_of_interest(fs::canonical(dir));
        shown = true;
    });
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(ask_running_client_to_show(dir));
    ASSERT_TRUE(qm::testing::wait_until([&] { return shown.load(); }));
    auto count = [&](bool sockets) {
        return std::count_if(seen.begin(), seen.end(),
                             [&](const auto& d) { return (d.first.native().rfind("socket:", 0) == 0) == sockets; });
    };
    EXPECT_GE(count(true), 2) << "the listening socket and the connection";
    EXPECT_GE(count(false), 1) << "the lock on the folder";
    for (const auto& [target, closed_at_exec] : seen) EXPECT_TRUE(closed_at_exec) << target;
}

TEST_F(SingleInstance, the_data_folder_has_one_holder_at_a_time_and_is_free_again_when_it_lets_go)
{
    const fs::path& dir = home;
    pid_t game = -1;
    {
        auto first = DataFolderLock::take(dir);
        ASSERT_EQ(first.state(), DataFolderLock::State::held);
        // flock belongs to the open folder, so a second taker in this process is refused as
        // another process would be.
        EXPECT_EQ(DataFolderLock::take(dir).state(), DataFolderLock::State::held_by_another);
        EXPECT_EQ(DataFolderLock::take(dir).state(), DataFolderLock::State::held_by_another);

        // Another process cannot take it either.
        EXPECT_EQ(run({"/bin/sh", "-c", "exec 3<\"$0\"; flock -n 3", dir.c_str()}), 1)
            << "another process took the lock the client holds";
        // A game started while the client holds it (still running after the client let go).
        game = spawn({"/bin/sleep", "1000"});
        ASSERT_GT(game, 0);
    }
    EXPECT_EQ(DataFolderLock::take(dir).state(), DataFolderLock::State::held) << "the game kept the lock";
    ::kill(game, SIGKILL);
    ::waitpid(game, nullptr, 0);
    EXPECT_EQ(DataFolderLock::take(dir / "missing").state(), DataFolderLock::State::unavailable);
}

TEST_F(SingleInstance, a_second_start_reaches_the_first_and_nothing_answers_once_it_is_gone)
{
    const fs::path& dir = home;
    auto lock = DataFolderLock::take(dir);
    ASSERT_EQ(lock.state(), DataFolderLock::State::held);
    EXPECT_FALSE(ask_running_client_to_show(dir)) << "nobody listens yet";

    std::atomic<int> shown{0};
    auto listener = serve_show_requests(dir, [&] { ++shown; });
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(ask_running_client_to_show(dir));
    EXPECT_TRUE(ask_running_client_to_show(dir));
    EXPECT_TRUE(qm::testing::wait_until([&] { return shown.load() == 2; }));

    // A socket a crashed client left behind is taken over by the next one.
    listener.reset();
    EXPECT_FALSE(ask_running_client_to_show(dir));
    ::close(::open((dir / "instance.sock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    auto next = serve_show_requests(dir, [&] { ++shown; });
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(ask_running_client_to_show(dir));
    EXPECT_TRUE(qm::testing::wait_until([&] { return shown.load() == 3; }));
}
