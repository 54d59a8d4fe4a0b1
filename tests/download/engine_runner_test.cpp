// The queue runner against the fake archive: entries taken in order, manifests
// retried, package rules, pause and cancel of the running entry, the progress events
// and how every entry ends.
#include "api/manifest.h"
#include "download/commands.h"
#include "download/engine/chunk_sink.h"
#include "download/engine/runner.h"
#include "atomic_write_gate.h"
#include "engine_support.h"
#include "lib/setup.h"
#include "platform/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What the file has taken of its disk (its allocated blocks), 0 when it is not there.
std::uint64_t allocated_bytes(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class RunnerTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        dir = test_dir();
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        library = dir / "library";
        member = server().issue_token("demo");
        clock = std::make_shared<ScaledClock>();
        events = std::make_shared<shell::RecordingEventSink>();
        auto url = server().url();
        auto signed_in = this->signed_in;
        auto token = member;
        ClientSource source = [url, token, signed_in]() -> Task<Result<ApiClient>> {
            if (!*signed_in) co_return AppError::not_signed_in();
            co_return ApiClient::create(url, token);
        };
        queue = std::make_shared<DownloadQueue>(dir / "data" / "download-queue.json", source);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        game = std::string("r-") + info->name();
    }

    // Every runner a test starts is stopped with the test, so that none outlives it.
    void TearDown() override
    {
        if (runner.valid()) {
            queue->stop_runner();
            EXPECT_EQ(runner.wait_for(60s), std::future_status::ready) << "the runner did not stop";
        }
        ServerTest::TearDown();
    }

    void start_runner() { runner = spawn_queue_runner(events, queue, fast_timing(clock)); }

    // A queued entry for `id` whose files and size are what start_download once saw.
    void queue_entry(const std::string& id, std::vector<std::string> files, std::uint64_t total)
    {
        QueueEntry e;
        e.game_id = id;
        e.title = "Title of " + id;
        e.kind = "archive";
        e.root = library;
        e.destination = library.string();
        e.total_bytes = total;
        e.files_total = files.size();
        e.files = std::move(files);
        e.added_at = "2026-12-15T10:00:00+00:00";
        auto snapshot = share_snapshot(new_download_snapshot(e));
        {
            auto q = queue->lock_blocking();
            q->order.push_back(id);
            insert_queue_slot(q->entries, id, new_queue_slot(std::move(e), snapshot));
        }
        queue->wake.notify();
    }

    Task<Result<void>> start_task(std::string id)
    {
        ClientSource source = queue->client_source;
        InstallDirSource install = [lib = library]() -> Task<fs::path> { co_return lib; };
        co_return co_await start_download(*queue, std::move(id), std::nullopt, source, install);
    }
    void start(const std::string& id)
    {
        auto r = await_task(start_task(id));
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    QueueEntry entry(const std::string& id)
    {
        auto q = queue->lock_blocking();
        return find_queue_slot(*q, id)->entry;
    }
    DownloadSnapshot snapshot(const std::string& id)
    {
        SharedSnapshot s;
        {
            auto q = queue->lock_blocking();
            s = find_queue_slot(*q, id)->snapshot;
        }
        return *s->lock_blocking();
    }
    // The runner has let go of the entry and saved how it ended.
    bool ended(const std::string& id)
    {
        DownloadStatus status = entry(id).status;
        return !is_in_progress(status) && !queue->lock_blocking()->active &&
               saved_entry(id)["status"] == download_status_name(status);
    }
    void wait_ended(const std::string& id) { ASSERT_TRUE(wait_until([&] { return ended(id); })) << id; }

    std::vector<json> progress_events()
    {
        std::vector<json> out;
        for (auto& [name, payload] : events->events())
            if (name == "download://progress") out.push_back(payload);
        return out;
    }
    json saved_entry(const std::string& id)
    {
        auto text = read_file(dir / "data" / "download-queue.json");
        if (!text.ok()) return nullptr;
        json queue_file = json::parse(*text);
        for (auto& e : queue_file["entries"])
            if (e["game_id"] == id) return e;
        return nullptr;
    }
    void serve_manifest_without_peers(const std::string& id, const json& file)
    {
        qm::testing::serve_manifest_without_peers(server(), id, file);
    }
    // The same fault on the server's file route and on both peer hosts.
    void fault_everywhere(const std::string& id, const json& action)
    {
        std::string tail = id + "/f-" + id + "-1";
        for (const auto& path : {file_route(id), "/peer/node-a/chunks/" + tail, "/peer/node-b/chunks/" + tail})
            server().add_fault({{"path", path}, {"action", action}});
    }
    fs::path package_path(const std::string& id) const { return library / ("Test " + id + ".zip"); }
    // Chunk requests of the game to the server and to both peer hosts.
    std::size_t chunk_requests(const std::string& id)
    {
        std::string tail = id + "/f-" + id + "-1";
        std::size_t n = 0;
        for (const auto& r : server().requests()) {
            const auto& path = r["path"];
            n += path == file_route(id) || path == "/peer/node-a/chunks/" + tail || path == "/peer/node-b/chunks/" + tail;
        }
        return n;
    }

    fs::path dir;
    fs::path library;
    std::string member;
    SharedFlag signed_in = make_shared_flag(true);
    std::shared_ptr<ScaledClock> clock;
    std::shared_ptr<shell::RecordingEventSink> events;
    std::shared_ptr<DownloadQueue> queue;
    std::future<void> runner;
    std::string game;
};

TEST_F(RunnerTest, a_download_completes_with_the_zip_as_destination_and_the_final_event_last)
{
    auto file = add_package(server(), game, 25'000'000);
    // Slow enough for a few progress ticks.
    fault_everywhere(game, {{"passThrough", true}, {"throttleBytesPerSecond", 25'000'000}});
    start_runner();
    start(game);
    wait_ended(game);

    auto e = entry(game);
    EXPECT_EQ(e.status, DownloadStatus::Completed);
    EXPECT_EQ(e.destination, package_path(game).string());
    EXPECT_FALSE(e.auto_resume);
    EXPECT_EQ(file_sha256(package_path(game)), file["sha256"]);
    auto saved = saved_entry(game);
    EXPECT_EQ(saved["status"], "completed");
    EXPECT_EQ(saved["auto_resume"], false);
    EXPECT_EQ(saved["destination"], package_path(game).string());

    // Stopped, the runner has ended every task of the entry: no report can follow.
    queue->stop_runner();
    ASSERT_EQ(runner.wait_for(60s), std::future_status::ready);
    runner = {};
    auto progress = progress_events();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["status"], "downloading");
    const json& last = progress.back();
    EXPECT_EQ(last["status"], "completed");
    EXPECT_EQ(last["destination"], package_path(game).string());
    EXPECT_EQ(last["downloaded_bytes"], 25'000'000);
    EXPECT_EQ(last.at("finished_bytes"), 25'000'000);
    // Pieces still arriving count as downloaded, never as finished.
    for (const json& p : progress) EXPECT_LE(p.at("finished_bytes").get<std::uint64_t>(), p.at("downloaded_bytes").get<std::uint64_t>());
    EXPECT_EQ(last["bytes_per_second"], 0);
    EXPECT_TRUE(last["current_file"].is_null());
    EXPECT_EQ(last["sources"][0]["label"], "Quellmoor server");
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i]["status"], "downloading");

    // How the sources did went to the server.
    auto report = server().last_request("/api/games/" + game + "/sources/report");
    ASSERT_FALSE(report.is_null());
    auto body = json::parse(report["body"].get<std::string>());
    ASSERT_FALSE(body["results"].empty()) << body.dump();
    for (auto& r : body["results"]) {
        EXPECT_EQ(r["ok"], true) << body.dump();
        EXPECT_EQ(r["transport"], r["nodeId"].is_null() ? "proxy" : "direct") << body.dump();
        EXPECT_TRUE(r["bytesPerSecond"].is_number()) << body.dump();
    }
    for (auto& d : body["delivered"]) {
        EXPECT_TRUE(d["nodeId"] == "node-a" || d["nodeId"] == "node-b") << body.dump();
        EXPECT_GT(d["bytes"].get<std::uint64_t>(), 0u);
    }
}

TEST_F(RunnerTest, signed_out_pauses_every_queued_entry_without_downloading_or_events)
{
    *signed_in = false;
    queue_entry(game + "-1", {"a.zip"}, 1);
    queue_entry(game + "-2", {"b.zip"}, 1);
    start_runner();
    ASSERT_TRUE(wait_until([&] { return entry(game + "-2").status == DownloadStatus::Paused; }));
    for (const auto& id : {game + "-1", game + "-2"}) {
        EXPECT_EQ(entry(id).status, DownloadStatus::Paused);
        EXPECT_EQ(entry(id).error, "Sign in to continue downloading.");
        EXPECT_EQ(snapshot(id).error, "Sign in to continue downloading.");
    }
    EXPECT_TRUE(events->events().empty());
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(RunnerTest, takes_the_first_queued_entry_and_skips_paused_ones)
{
    add_package(server(), game + "-b", 1000);
    queue_entry(game + "-a", {"a.zip"}, 1);
    {
        auto q = queue->lock_blocking();
        find_queue_slot(*q, game + "-a")->entry.status = DownloadStatus::Paused;
    }
    start_runner();
    start(game + "-b");
    wait_ended(game + "-b");
    EXPECT_EQ(entry(game + "-b").status, DownloadStatus::Completed);
    EXPECT_EQ(entry(game + "-a").status, DownloadStatus::Paused);
}

TEST_F(RunnerTest, manifest_failures_are_retried_by_their_kind)
{
    struct Case {
        json action;
        std::string error;
        std::vector<std::chrono::milliseconds> waits;
    } cases[] = {
        {{{"status", 404}, {"body", ""}}, "Not found", ms_list({500, 1000, 2000, 4000})},
        {{{"status", 403}, {"body", ""}}, "You do not have access to that", {}},
        // The status decides, not the words of the message.
        {{{"status", 401}, {"envelope", "Your session has ended. Sign in again."}}, "Your session has ended. Sign in again.", {}},
        {{{"status", 401}, {"body", ""}}, "Incorrect username or password", {}},
        {{{"status", 403}, {"envelope", "Members of this archive only"}}, "Members of this archive only", {}},
        {{{"status", 500}, {"envelope", "The access list is being rebuilt"}}, "The access list is being rebuilt",
         ms_list({500, 1000, 2000, 4000})},
    };
    start_runner();
    int n = 0;
    for (const auto& c : cases) {
        std::string id = game + "-" + std::to_string(++n);
        server().clear_faults();
        server().add_fault({{"path", "/api/games/" + id + "/manifest"}, {"action", c.action}});
        auto before = clock->waits().size();
        queue_entry(id, {"x.zip"}, 1);
        wait_ended(id);
        EXPECT_EQ(entry(id).status, DownloadStatus::Failed);
        EXPECT_EQ(entry(id).error, c.error);
        auto waits = clock->waits();
        EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin() + before, waits.end()), c.waits) << c.error;
    }
}

TEST_F(RunnerTest, a_cancel_during_a_manifest_retry_wait_ends_the_entry_at_once)
{
    clock = std::make_shared<ScaledClock>(120.0);  // the first wait, of 0.5 s, lasts a minute
    server().add_fault({{"path", "/api/games/" + game + "/manifest"}, {"action", {{"status", 503}, {"body", ""}}}});
    start_runner();
    queue_entry(game, {"x.zip"}, 1);
    ASSERT_TRUE(wait_until([&] { return count_requests(server(), "GET", "/api/games/" + game + "/manifest") == 1; }));
    ASSERT_TRUE(wait_until([&] { return clock->waits().size() == 1; })) << "the runner waits to try again";
    auto raised = std::chrono::steady_clock::now();
    ASSERT_TRUE(await_task(cancel_download(*queue, game, true)));
    wait_ended(game);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 30s) << "the minute's wait was cut short";
    EXPECT_EQ(entry(game).status, DownloadStatus::Canceled);
    EXPECT_EQ(snapshot(game).downloaded_bytes, 0u);
    EXPECT_EQ(count_requests(server(), "GET", "/api/games/" + game + "/manifest"), 1);
}

TEST_F(RunnerTest, an_entry_whose_folder_cannot_be_checked_fails_with_the_cause_and_the_next_one_downloads)
{
    // A folder name longer than the system allows: neither made nor looked at.
    std::string broken = game + "-broken";
    std::string next = game + "-next";
    add_package(server(), broken, 1000);
    add_package(server(), next, 1000);
    queue_entry(broken, {"x.zip"}, 1);
    {
        auto q = queue->lock_blocking();
        find_queue_slot(*q, broken)->entry.root = library / std::string(300, 'n') / "inside";
    }
    start_runner();
    wait_ended(broken);
    EXPECT_EQ(entry(broken).status, DownloadStatus::Failed);
    EXPECT_EQ(entry(broken).error.value_or("").rfind("File error: File name too long (os error 36): ", 0), 0u)
        << entry(broken).error.value_or("(none)");
    EXPECT_EQ(saved_entry(broken)["status"], "failed");

    start(next);
    wait_ended(next);
    EXPECT_EQ(entry(next).status, DownloadStatus::Completed);
}

TEST_F(RunnerTest, a_fault_that_escapes_an_entry_fails_that_entry_and_the_runner_goes_on)
{
    // The first client asked for throws, as a library or the system might.
    auto calls = std::make_shared<std::atomic<int>>(0);
    ClientSource working = queue->client_source;
    ClientSource throwing_once = [calls, working]() -> Task<Result<ApiClient>> {
        if (calls->fetch_add(1) == 0) throw std::runtime_error("the keyring went away");
        co_return co_await working();
    };
    queue = std::make_shared<DownloadQueue>(queue->queue_path, throwing_once);
    std::string next = game + "-next";
    add_package(server(), next, 1000);
    queue_entry(game, {"x.zip"}, 1);
    start_runner();
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Failed);
    EXPECT_EQ(entry(game).error, "The download stopped unexpectedly: the keyring went away");
    EXPECT_EQ(progress_events().back()["status"], "failed");

    start(next);
    wait_ended(next);
    EXPECT_EQ(entry(next).status, DownloadStatus::Completed);
}

TEST_F(RunnerTest, a_manifest_that_does_not_read_is_retried_until_it_does)
{
    add_package(server(), game, 1000);
    server().add_fault({{"path", "/api/games/" + game + "/manifest"}, {"times", 9}, {"action", {{"body", "<html>"}}}});
    start_runner();
    queue_entry(game, {"x.zip"}, 1);
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Completed);
    EXPECT_EQ(clock->waits(), ms_list({500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
}

TEST_F(RunnerTest, a_package_that_breaks_a_rule_fails_without_transfer_or_report)
{
    auto file = add_package(server(), game, 25'000'000);
    auto token = server().control("POST", "/__control/download-token", {{"gameId", game}});
    json chunks = file["chunks"];
    chunks[1]["sha256"] = "not a digest";
    json manifest = {{"gameId", game}, {"title", "T"}, {"kind", "archive"}, {"totalBytes", 25'000'000},
                     {"files", {{{"id", file["id"]}, {"path", file["path"]}, {"sizeBytes", 25'000'000}, {"chunks", chunks}}}},
                     {"token", token["token"]}, {"chunkBytes", kChunkBytes}};
    server().add_fault({{"path", "/api/games/" + game + "/manifest"}, {"action", {{"json", manifest}}}});
    start_runner();
    queue_entry(game, {"x.zip"}, 1);
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Failed);
    EXPECT_EQ(entry(game).error, "The ZIP package manifest does not give a checksum for every chunk");
    EXPECT_EQ(chunk_ranges(server(), game).size(), 0u);
    EXPECT_TRUE(server().last_request("/api/games/" + game + "/sources/report").is_null());
    auto progress = progress_events();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["status"], "failed");
}

TEST_F(RunnerTest, pausing_the_running_entry_keeps_its_journal_and_a_restart_resumes)
{
    auto file = add_package(server(), game, 25'000'000);
    serve_manifest_without_peers(game, file);
    server().add_fault({{"path", file_route(game)}, {"action", {{"passThrough", true}, {"throttleBytesPerSecond", 20'000'000}}}});
    queue->concurrency = 1;  // one chunk at a time: the second request means the first is in
    start_runner();
    start(game);
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() >= 2; }));
    ASSERT_TRUE(await_task(pause_download(*queue, game)));
    wait_ended(game);
    auto e = entry(game);
    EXPECT_EQ(e.status, DownloadStatus::Paused);
    EXPECT_FALSE(e.error);
    EXPECT_FALSE(e.auto_resume);
    EXPECT_EQ(snapshot(game).status, DownloadStatus::Paused);
    EXPECT_TRUE(fs::exists(journal_path(package_path(game))));
    auto fetched_before = chunk_ranges(server(), game).size();

    server().clear_faults();
    serve_manifest_without_peers(game, file);
    start(game);
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Completed);
    EXPECT_EQ(file_sha256(package_path(game)), file["sha256"]);
    EXPECT_LE(chunk_ranges(server(), game).size(), fetched_before + 3 - 1) << "the chunk done before the pause is not fetched again";
}

TEST_F(RunnerTest, cancelling_with_deletion_removes_the_real_package_even_after_the_last_chunk)
{
    // The entry was queued when the package had another name and size; the runner goes
    // by the manifest it fetches now.
    auto file = add_package(server(), game, 25'000'000);
    queue_entry(game, {"Old name.zip"}, 1);
    // The report comes after the last chunk; the cancel lands while it is held.
    server().add_fault({{"path", "/api/games/" + game + "/sources/report"}, {"action", {{"passThrough", true}, {"hold", "report"}}}});
    start_runner();
    ASSERT_TRUE(wait_until([&] { return !server().last_request("/api/games/" + game + "/sources/report").is_null(); }));
    EXPECT_TRUE(fs::exists(package_path(game)));
    EXPECT_EQ(entry(game).files, std::vector<std::string>{"Test " + game + ".zip"});
    EXPECT_EQ(entry(game).total_bytes, 25'000'000u);
    ASSERT_TRUE(await_task(cancel_download(*queue, game, true)));
    release_hold(server(), "report");
    wait_ended(game);
    auto e = entry(game);
    EXPECT_EQ(e.status, DownloadStatus::Canceled);
    EXPECT_EQ(e.destination, library.string()) << "no destination for a file that is gone";
    EXPECT_FALSE(fs::exists(package_path(game)));
    EXPECT_FALSE(fs::exists(journal_path(package_path(game))));
    EXPECT_EQ(snapshot(game).downloaded_bytes, 0u);
    EXPECT_EQ(progress_events().back()["status"], "canceled");
}

TEST_F(RunnerTest, quota_exceeded_pauses_the_entry_with_the_message)
{
    auto file = add_package(server(), game, 25'000'000);
    serve_manifest_without_peers(game, file);
    server().add_fault({{"path", file_route(game)},
                        {"action", {{"status", 403}, {"envelope", "Your monthly download quota is used up."}, {"code", "quota_exceeded"}}}});
    start_runner();
    start(game);
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Paused);
    EXPECT_EQ(entry(game).error, "Your monthly download quota is used up.");
    EXPECT_EQ(progress_events().back()["error"], "Your monthly download quota is used up.");
}

// A disk with room for `capacity` bytes beside what it already holds, of which the
// package being downloaded takes what it has allocated. A chunk write that does not fit
// fills what room was left, as a real one does up to its last block, and fails with "No
// space left on device"; so do atomic writes (journal, queue file) without a little room.
// A chunk's writes wait until the chunks before it are journaled: a chunk's permit goes
// to the next one while it is still being journaled, and the journal's save must not
// lose a race with the writes that fill the disk.
class FullDisk {
public:
    FullDisk(fs::path package, std::uint64_t capacity) : m_state(std::make_shared<State>())
    {
        m_state->package = std::move(package);
        m_state->capacity = capacity;
        auto state = m_state;
        detail::set_package_write_hook([state](const fs::path& path, std::uint64_t offset, std::size_t length) {
            if (path != state->package) return 0;
            const std::uint64_t chunk = offset / kChunkBytes;
            const bool journaled = wait_until([&] {
                // A journal that found no room holds nothing more back: there is no room.
                if (state->journal_refused.load()) return true;
                auto text = read_file(journal_path(path));
                auto journal = text ? read_chunk_journal(*text) : std::nullopt;
                std::uint64_t before = 0;
                while (before < chunk && journal && std::ranges::count(journal->done, before) > 0) ++before;
                return before == chunk;
            });
            if (!journaled) return EIO;
            std::lock_guard lk(state->mutex);
            if (path != state->package || length <= state->free()) return 0;
            state->filled += state->free();
            return ENOSPC;
        });
        detail::set_atomic_write_hook([state](const fs::path& path, const fs::path&) -> Result<void> {
            std::lock_guard lk(state->mutex);
            if (state->free() >= kRoomForStateFiles) return {};
            if (path.filename() == "download-queue.json") ++state->queue_saves_refused;
            if (path.extension() == ".qmpart") state->journal_refused.store(true);
            return AppError::file(std::error_code(ENOSPC, std::system_category()));
        });
    }
    ~FullDisk()
    {
        detail::set_package_write_hook(nullptr);
        detail::set_atomic_write_hook(nullptr);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Queue saves refused for want of room.
    int queue_saves_refused()
    {
        std::lock_guard lk(m_state->mutex);
        return m_state->queue_saves_refused;
    }

private:
    static constexpr std::uint64_t kRoomForStateFiles = 64 * 1024;
    struct State {
        std::uint64_t free() const
        {
            std::uint64_t taken = allocated_bytes(package) + filled;
            return taken < capacity ? capacity - taken : 0;
        }
        std::mutex mutex;
        fs::path package;
        std::uint64_t capacity = 0;
        std::uint64_t filled = 0;  // by writes that did not fit
        int queue_saves_refused = 0;
        std::atomic<bool> journal_refused{false};
    };
    std::shared_ptr<State> m_state;
};

// Whether the disk fills in a chunk's write or in the journal's save after it, the entry
// says so in the same words and gives back the space of what it did not journal, and the
// next start fetches only that.
TEST_F(RunnerTest, a_download_the_disk_has_no_room_for_fails_with_the_cause_and_gives_the_space_back)
{
    struct Case {
        const char* what;
        std::uint64_t room;                    // beside what the disk already holds
        std::vector<std::uint64_t> journaled;  // what the failed start leaves in the journal
        std::vector<std::string> fetched_next;
    };
    const Case cases[] = {
        {"the package's write", kChunkBytes + 8 * 1024 * 1024, {0},
         {"bytes=10485760-20971519", "bytes=20971520-24999999"}},
        {"the journal's save", kChunkBytes + 16 * 1024, {},
         {"bytes=0-10485759", "bytes=10485760-20971519", "bytes=20971520-24999999"}},
    };
    queue->concurrency = 1;  // chunk 0 is in before chunk 1 or the journal's save fills the disk
    start_runner();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = game + "-" + std::to_string(&c - cases);
        auto file = add_package(server(), id, 25'000'000);
        serve_manifest_without_peers(id, file);
        const fs::path package = package_path(id);
        {
            FullDisk disk(package, c.room);
            start(id);
            // Until the end is saved, or its save is refused.
            ASSERT_TRUE(wait_until([&] {
                bool let_go = !queue->lock_blocking()->active;
                return let_go && entry(id).status == DownloadStatus::Failed &&
                       (saved_entry(id)["status"] == "failed" || disk.queue_saves_refused() > 0);
            }));
            auto e = entry(id);
            EXPECT_EQ(e.status, DownloadStatus::Failed);
            EXPECT_EQ(e.error, "Could not write to the download location: No space left on device (os error 28)");
            EXPECT_FALSE(e.auto_resume);
            // The end was saved: the next start does not take the download up again.
            auto saved = saved_entry(id);
            EXPECT_EQ(saved["status"], "failed");
            EXPECT_EQ(saved["auto_resume"], false);
            EXPECT_EQ(saved["error"], *e.error);
        }
        auto journal = read_chunk_journal(*read_file(journal_path(package)));
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->done, c.journaled);
        // Only the journaled chunks keep their blocks. The package keeps its length where
        // holes can be punched, and is cut after the last of them where they cannot.
        EXPECT_GE(allocated_bytes(package), c.journaled.size() * kChunkBytes);
        EXPECT_LT(allocated_bytes(package), c.journaled.size() * kChunkBytes + 1024 * 1024);
        EXPECT_THAT(fs::file_size(package),
                    ::testing::AnyOf(::testing::Eq(25'000'000u), ::testing::Eq(c.journaled.size() * kChunkBytes)));

        // With room again, the next start fetches only what was not journaled.
        server().clear_log();
        start(id);
        wait_ended(id);
        EXPECT_EQ(entry(id).status, DownloadStatus::Completed);
        EXPECT_EQ(file_sha256(package), file["sha256"]);
        EXPECT_EQ(chunk_ranges(server(), id), c.fetched_next);
    }
}

// ---- pauses and cancels that answered true ----------------------------------------

TEST_F(RunnerTest, a_pause_or_cancel_while_the_runner_checks_a_whole_file_on_disk_is_honoured)
{
    struct Case {
        const char* name;
        bool pause;
        DownloadStatus ends;
    } cases[] = {{"cancel", false, DownloadStatus::Canceled}, {"pause", true, DownloadStatus::Paused}};
    start_runner();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = game + "-" + c.name;
        auto file = add_package(server(), id, 1000);
        start(id);
        wait_ended(id);
        ASSERT_EQ(entry(id).status, DownloadStatus::Completed);

        // Queued again with the package whole on disk: the runner only checks it, and the
        // check is over (the file counts as completed) when the runner reports how the
        // sources did. That report is held, so the stop lands while the runner holds the
        // entry and after the check found the file whole.
        std::string hold = "report of " + id;
        std::string report = "/api/games/" + id + "/sources/report";
        server().add_fault({{"path", report}, {"action", {{"passThrough", true}, {"hold", hold}}}});
        int reported = count_requests(server(), "POST", report);
        auto fetched = chunk_requests(id);
        start(id);
        ASSERT_TRUE(wait_until([&] { return count_requests(server(), "POST", report) == reported + 1; }));
        ASSERT_EQ(entry(id).status, DownloadStatus::Downloading);
        EXPECT_EQ(chunk_requests(id), fetched) << "nothing was fetched again";
        EXPECT_TRUE(await_task(c.pause ? pause_download(*queue, id) : cancel_download(*queue, id, false)));
        release_hold(server(), hold);
        wait_ended(id);

        EXPECT_EQ(entry(id).status, c.ends);
        EXPECT_FALSE(entry(id).error);
        EXPECT_EQ(saved_entry(id)["status"], download_status_name(c.ends));
        EXPECT_EQ(snapshot(id).status, c.ends);
        EXPECT_EQ(progress_events().back()["status"], download_status_name(c.ends));
        EXPECT_EQ(file_sha256(package_path(id)), file["sha256"]) << "a cancel without deletion leaves the file";
    }
}

TEST_F(RunnerTest, a_cancel_that_lands_while_the_runner_saves_the_ended_entry_is_honoured)
{
    auto file = add_package(server(), game, 1000);
    serve_manifest_without_peers(game, file);
    std::string report = "/api/games/" + game + "/sources/report";
    server().add_fault({{"path", report}, {"action", {{"passThrough", true}, {"hold", "report"}}}});
    start_runner();
    start(game);
    // The last chunk is in and the runner waits for the report's answer; its next save,
    // the one of the ended entry, is held as a hung disk would hold it.
    ASSERT_TRUE(wait_until([&] { return !server().last_request(report).is_null(); }));
    AtomicWriteGate disk([path = queue->queue_path](const fs::path& p) { return p == path; });
    release_hold(server(), "report");
    ASSERT_TRUE(wait_until([&] { return disk.held() == 1; })) << "the ended entry was never saved";
    EXPECT_EQ(entry(game).status, DownloadStatus::Completed) << "the save the cancel meets";

    // The runner has let go of the ended entry: the cancel changes it in place, and its
    // own save follows the runner's.
    auto canceled = std::async(std::launch::async, [&] { return await_task(cancel_download(*queue, game, false)); });
    ASSERT_TRUE(wait_until([&] { return entry(game).status == DownloadStatus::Canceled; }));
    disk.release();
    EXPECT_TRUE(canceled.get());
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Canceled);
    EXPECT_EQ(snapshot(game).status, DownloadStatus::Canceled);
    EXPECT_EQ(progress_events().back()["status"], "completed") << "the runner's last event, sent before the save";
}

TEST_F(RunnerTest, a_resume_or_dismiss_that_lands_while_the_runner_saves_a_pause_is_honoured)
{
    enum class Then { Resume, Dismiss };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {{"resume", Then::Resume}, {"dismiss", Then::Dismiss}};
    queue->concurrency = 1;
    start_runner();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = game + "-" + c.name;
        auto file = add_package(server(), id, 25'000'000);
        serve_manifest_without_peers(id, file);
        std::string hold = "chunk of " + id;
        server().add_fault({{"path", file_route(id)}, {"times", 1}, {"action", {{"passThrough", true}, {"hold", hold}}}});
        start(id);
        ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), id).size() == 1; }));

        // The pause ends the transfer; the runner has sent the entry's last event and
        // its save of the paused entry waits on the disk when the next command lands.
        AtomicWriteGate disk([path = queue->queue_path](const fs::path& p) { return p == path; });
        ASSERT_TRUE(await_task(pause_download(*queue, id)));
        release_hold(server(), hold);
        ASSERT_TRUE(wait_until([&] { return disk.held() == 1; })) << "the pause was never saved";
        EXPECT_EQ(progress_events().back()["status"], "paused");
        EXPECT_EQ(snapshot(id).status, DownloadStatus::Paused);

        std::future<bool> answered;
        if (c.then == Then::Resume) {
            answered = std::async(std::launch::async, [&] { return await_task(start_task(id)).ok(); });
        } else {
            answered = std::async(std::launch::async, [&] {
                run_sync(clear_download(*queue, id, false));
                return true;
            });
        }
        // The command has made its change and waits to save it after the runner's save.
        auto changed = [&] {
            auto q = queue->lock_blocking();
            const QueueSlot* slot = find_queue_slot(*q, id);
            return c.then == Then::Resume ? slot && slot->entry.status == DownloadStatus::Queued : !slot;
        };
        ASSERT_TRUE(wait_until([&] { return changed() || answered.wait_for(0s) == std::future_status::ready; }));
        disk.release();
        ASSERT_TRUE(answered.get());

        if (c.then == Then::Resume) {
            wait_ended(id);
            EXPECT_EQ(entry(id).status, DownloadStatus::Completed);
            EXPECT_EQ(file_sha256(package_path(id)), file["sha256"]);
        } else {
            ASSERT_TRUE(wait_until([&] { return !queue->lock_blocking()->active; }));
            EXPECT_EQ(queue->lock_blocking()->entries.count(id), 0u) << "the dismissed entry is back";
            ASSERT_TRUE(wait_until([&] { return saved_entry(id).is_null(); })) << "the dismissed entry stays in the file";
        }
    }
}

// ---- the runner's stop ------------------------------------------------------------

TEST_F(RunnerTest, a_stop_during_a_transfer_leaves_the_entry_to_go_on_at_the_next_start)
{
    auto file = add_package(server(), game, 25'000'000);
    serve_manifest_without_peers(game, file);
    server().add_fault({{"path", file_route(game)}, {"action", {{"passThrough", true}, {"throttleBytesPerSecond", 20'000'000}}}});
    queue->concurrency = 1;  // one chunk at a time: the second request means the first is in
    start_runner();
    start(game);
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() >= 2; }));
    queue->stop_runner();
    ASSERT_EQ(runner.wait_for(60s), std::future_status::ready);
    runner = {};

    // Neither ended nor changed: as after a closed program, in memory and in the file.
    auto e = entry(game);
    EXPECT_EQ(e.status, DownloadStatus::Downloading);
    EXPECT_TRUE(e.auto_resume);
    EXPECT_FALSE(e.error);
    EXPECT_EQ(saved_entry(game)["status"], "downloading");
    EXPECT_EQ(saved_entry(game)["auto_resume"], true);
    for (const auto& p : progress_events()) EXPECT_EQ(p["status"], "downloading");
    EXPECT_TRUE(queue->lock_blocking()->active == std::nullopt);
    auto journal = read_chunk_journal(*read_file(journal_path(package_path(game))));
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->done.empty());
    auto fetched_before = chunk_ranges(server(), game).size();

    // The next start loads the entry queued again and goes on from the journal.
    auto persisted = read_persisted_queue(*read_file(queue->queue_path));
    ASSERT_TRUE(persisted.ok());
    queue = std::make_shared<DownloadQueue>(queue->queue_path, queue->client_source, queue_as_loaded(std::move(persisted->entries)));
    server().clear_faults();
    serve_manifest_without_peers(game, file);
    start_runner();
    wait_ended(game);
    EXPECT_EQ(entry(game).status, DownloadStatus::Completed);
    EXPECT_EQ(file_sha256(package_path(game)), file["sha256"]);
    EXPECT_LE(chunk_ranges(server(), game).size(), fetched_before + 3 - 1) << "journaled chunks are not fetched again";
}

TEST_F(RunnerTest, letting_go_of_the_state_set_up_built_stops_its_runner_and_frees_the_queue)
{
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto state = setup_state_in(dir / "setup");
    ASSERT_TRUE(state->downloads->runner_started.load());
    std::weak_ptr<DownloadQueue> downloads = state->downloads;
    state.reset();
    // The runner held the queue while it waited for work; stopped, it lets go.
    EXPECT_TRUE(wait_until([&] { return downloads.expired(); }));
}

}  // namespace
