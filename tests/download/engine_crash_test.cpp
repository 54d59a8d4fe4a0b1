// Faults on purpose: a download in a child process killed with SIGKILL at random
// moments, restarted each time, must end with the right file and fetch again no more
// than the chunks that were in flight at each kill.
#include "download/commands.h"
#include "download/engine/journal.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class CrashTest : public ServerTest {};

pid_t spawn_fetch(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return rc == 0 ? pid : -1;
}

// The exit status, or -1 when the child did not end in time (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST_F(CrashTest, resumes_from_the_journal_after_being_killed_at_random_moments)
{
    constexpr std::uint64_t kSize = 300ull * 1024 * 1024 + 12345;  // 31 chunks
    constexpr int kKills = 4;
    constexpr int kConcurrency = 4;
    const std::string game = "crash-pkg";
    auto file = add_package(server(), game, kSize);
    serve_manifest_without_peers(server(), game, file);
    // About 30 MB/s per chunk request (some 3 s for the whole file), so each run is
    // killed with chunks in flight.
    server().add_fault({{"path", file_route(game)}, {"action", {{"passThrough", true}, {"throttleBytesPerSecond", 30'000'000}}}});

    auto dir = test_dir();
    fs::remove_all(dir);
    fs::path library = dir / "library", state = dir / "state";
    fs::path target = library / ("Test " + game + ".zip");
    // Each run goes through the program's own start-up, which finds the interrupted
    // entry in download-queue.json, queues it again and starts the runner on it.
    std::vector<std::string> args{QM_ENGINE_FETCH, "--startup", server().url(), server().issue_token("demo"), game,
                                  library.string(), state.string(), std::to_string(kConcurrency)};

    std::random_device device;
    unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_ms(300, 700);
    std::size_t done_before = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        pid_t pid = spawn_fetch(args);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before kill " << kill;
        // Whatever moment the kill came at, the journal on disk is whole.
        auto text = read_file(journal_path(target));
        if (text.ok()) {
            auto journal = read_chunk_journal(*text);
            ASSERT_TRUE(journal) << "kill " << kill << " left a broken journal: " << *text;
            EXPECT_GE(journal->done.size(), done_before) << "chunks journaled before are kept";
            done_before = journal->done.size();
        }
    }
    EXPECT_GT(done_before, 0u) << "the runs were killed before any chunk arrived";

    server().clear_faults();
    serve_manifest_without_peers(server(), game, file);
    pid_t pid = spawn_fetch(args);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_exit(pid, 60s), 0);
    EXPECT_EQ(file_sha256(target), file["sha256"].get<std::string>());
    EXPECT_FALSE(fs::exists(journal_path(target)));

    auto ranges = chunk_ranges(server(), game);
    std::set<std::string> distinct(ranges.begin(), ranges.end());
    EXPECT_EQ(distinct.size(), chunk_count(kSize));
    EXPECT_LE(ranges.size() - distinct.size(), static_cast<std::size_t>(kKills * kConcurrency))
        << "chunks fetched again beyond those in flight at the kills";
}

}  // namespace
