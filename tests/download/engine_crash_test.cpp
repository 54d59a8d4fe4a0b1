// Faults on purpose: a download in a child process killed with SIGKILL at random
// points once it has journaled a chunk, restarted each time, must end with the right file and fetch again no more
// than the chunks that were in flight at each kill. And the child given a deadline gives
// up at it when the download hangs, as the benchmark that runs it counts on.
#include "download/commands.h"
#include "download/engine/journal.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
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

// Its standard output goes to `output` when one is named.
pid_t spawn_fetch(const std::vector<std::string>& args, const fs::path& output = {})
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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

// The journal beside a target, watched through the folder: every save renames a whole
// new journal into place, so each save wakes the watcher.
class JournalWatch {
public:
    explicit JournalWatch(const fs::path& target) : m_journal(journal_path(target))
    {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0) ::inotify_add_watch(m_fd, target.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~JournalWatch()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // The chunks the journal on disk lists; none when there is no whole journal.
    std::optional<std::size_t> done() const
    {
        auto text = read_file(m_journal);
        if (!text.ok()) return std::nullopt;
        auto journal = read_chunk_journal(*text);
        if (!journal) return std::nullopt;
        return journal->done.size();
    }

    enum class Wait { Journaled, ChildEnded, Silent };
    // Waits until the journal lists at least `n` chunks, the child ends (it is then
    // reaped) or nothing is journaled for `limit`.
    Wait wait_for_done(std::size_t n, pid_t child, std::chrono::seconds limit)
    {
        auto last_change = std::chrono::steady_clock::now();
        for (;;) {
            if (done().value_or(0) >= n) return Wait::Journaled;
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) return Wait::ChildEnded;
            pollfd ready{m_fd, POLLIN, 0};
            // A save wakes this at once; the second is only for looking at the child again.
            if (::poll(&ready, 1, 1000) > 0) {
                char events[4096];
                while (::read(m_fd, events, sizeof events) > 0) {
                }
                last_change = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_change > limit) {
                return Wait::Silent;
            }
        }
    }

private:
    fs::path m_journal;
    int m_fd = -1;
};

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

    fs::create_directories(library);
    JournalWatch watch(target);
    ASSERT_TRUE(watch.ok());

    std::random_device device;
    unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each run is killed once it has journaled one to three chunks of its own: never
    // before a chunk arrived, however slow the machine, and at a different point each time.
    std::uniform_int_distribution<std::size_t> further_chunks(1, 3);
    std::size_t done_before = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        pid_t pid = spawn_fetch(args);
        ASSERT_GT(pid, 0);
        auto waited = watch.wait_for_done(done_before + further_chunks(random), pid, 120s);
        if (waited != JournalWatch::Wait::ChildEnded) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_NE(waited, JournalWatch::Wait::ChildEnded) << "the download ended before kill " << kill;
        ASSERT_NE(waited, JournalWatch::Wait::Silent) << "run " << kill << " journaled nothing for two minutes";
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
    ASSERT_EQ(wait_exit(pid, 300s), 0);
    EXPECT_EQ(file_sha256(target), file["sha256"].get<std::string>());
    EXPECT_FALSE(fs::exists(journal_path(target)));
    // The child left once the queue file held the end: no save of it was cut short.
    auto saved = read_persisted_queue(*read_file(state / "download-queue.json"));
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(saved->entries.size(), 1u);
    EXPECT_EQ(saved->entries[0].status, DownloadStatus::Completed);
    for (const auto& item : fs::directory_iterator(state))
        EXPECT_FALSE(item.path().extension() == ".tmp") << item.path() << " is a save cut short";

    auto ranges = chunk_ranges(server(), game);
    std::set<std::string> distinct(ranges.begin(), ranges.end());
    EXPECT_EQ(distinct.size(), chunk_count(kSize));
    // Under way at a kill: at most the file's window of 2k chunks, those still coming and
    // those being flushed and journaled.
    EXPECT_LE(ranges.size() - distinct.size(), static_cast<std::size_t>(kKills * 2 * kConcurrency))
        << "chunks fetched again beyond those under way at the kills";
}

TEST_F(CrashTest, gives_up_at_its_deadline_when_the_download_hangs)
{
    const std::string game = "hung-pkg";
    auto file = add_package(server(), game, 3ull * 1024 * 1024);
    serve_manifest_without_peers(server(), game, file);
    // Every request for the package is taken and never answered.
    server().add_fault({{"path", file_route(game)}, {"action", {{"stallMs", nullptr}}}});

    auto dir = test_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path output = dir / "output.json";
    pid_t pid = spawn_fetch({QM_ENGINE_FETCH, "--deadline", "1.5", server().url(), server().issue_token("demo"), game,
                             (dir / "library").string(), (dir / "state").string()},
                            output);
    ASSERT_GT(pid, 0);
    // The limit only catches a child that does not give up at all.
    EXPECT_EQ(wait_exit(pid, 120s), 1);
    auto text = read_file(output);
    ASSERT_TRUE(text.ok());
    auto line = json::parse(*text, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << *text;
    EXPECT_EQ(line.value("status", ""), "timed out") << *text;
    EXPECT_GE(line.value("seconds", 0.0), 1.5) << *text;
}

}  // namespace
