// One package file against the fake archive and its peer hosts, with faults scripted
// per call: what is requested, what lands on disk and in the journal, and how the file
// task ends.
#include "api/manifest.h"
#include "api/http.h"
#include "download/commands.h"
#include "download/engine/chunks.h"
#include "download/engine/file_transfer.h"
#include "download/engine/journal.h"
#include "download/engine/package.h"
#include "engine_support.h"
#include "folder_names.h"
#include "ntfs_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <functional>
#include <future>
#include <thread>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSize25 = 25'000'000;  // three chunks, the last of 4,028,480 bytes

class TransferTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        dir = test_dir();
        fs::remove_all(dir);
        fs::create_directories(dir);
        member = server().issue_token("demo");
        client.emplace(*ApiClient::create(server().url(), member));
        clock = std::make_shared<ScaledClock>();
        timing = fast_timing(clock);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        game = std::string("t-") + info->name();
    }

    // Adds this test's package and answers the manifest the archive gives for it.
    // `styles`: the archive's and the peers' entity tags (see add_package).
    DownloadManifest package(std::uint64_t size, bool with_peers = false, const json& styles = json::object())
    {
        package_file = add_package(server(), game, size, {}, styles);
        auto m = await_task(api::fetch_manifest(*client, game));
        EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message());
        DownloadManifest out = *m;
        if (!with_peers) out.sources.reset();
        server().clear_log();
        return out;
    }
    fs::path target() const { return dir / (std::string("Test ") + game + ".zip"); }
    fs::path journal() const { return journal_path(target()); }
    std::string expected_sha() const { return package_file["sha256"].get<std::string>(); }
    std::string chunk_sha(std::uint64_t i) const { return package_file["chunks"][i]["sha256"].get<std::string>(); }
    std::string route() const { return file_route(game); }

    void fault(json action, std::optional<int> call = std::nullopt, std::optional<int> times = std::nullopt,
               std::string path = {})
    {
        json f{{"path", path.empty() ? route() : path}, {"action", std::move(action)}};
        if (call) f["call"] = *call;
        if (times) f["times"] = *times;
        server().add_fault(f);
    }

    Task<TransferOutcome> file_task(const DownloadManifest& m, SharedTransfer t, std::uint64_t k, SharedFlag cancel)
    {
        FileTaskInput input{*client, dir, std::move(cancel), k, true, std::move(t), m.chunk_bytes, m.files.front(), timing};
        co_return co_await download_file_task(std::move(input));
    }
    TransferOutcome run(const DownloadManifest& m, std::uint64_t k = 1, SharedFlag cancel = make_shared_flag(false))
    {
        transfer = new_shared_transfer(m, k);
        return await_task(file_task(m, transfer, k, std::move(cancel)));
    }
    // Starts the file task and hands back its future, for tests that act while it runs.
    std::future<TransferOutcome> start(const DownloadManifest& m, std::uint64_t k, SharedFlag cancel)
    {
        transfer = new_shared_transfer(m, k);
        return std::async(std::launch::async, [this, m, k, cancel] { return await_task(file_task(m, transfer, k, cancel)); });
    }

    void expect_what_is_no_file_of_ours_kept_aside();

    fs::path dir;
    std::string member;
    std::optional<ApiClient> client;
    std::shared_ptr<ScaledClock> clock;
    EngineTiming timing;
    std::string game;
    json package_file;
    SharedTransfer transfer;
};

void expect_completed(const TransferOutcome& o)
{
    EXPECT_EQ(o.kind, TransferOutcome::Kind::Completed) << (o.error ? o.error->message() : o.reason);
}

std::string failure_text(const TransferOutcome& o)
{
    EXPECT_EQ(o.kind, TransferOutcome::Kind::Failed);
    return o.error ? o.error->message() : std::string("(no error)");
}

const std::vector<std::string> kAllThree{"bytes=0-10485759", "bytes=10485760-20971519", "bytes=20971520-24999999"};

TEST_F(TransferTest, fresh_download_of_25_000_000_bytes_journals_each_chunk_and_removes_the_journal)
{
    auto m = package(kSize25);
    // The first chunk is held, so the journal can be read before any chunk arrives.
    fault({{"passThrough", true}, {"hold", "first"}}, 1);
    auto future = start(m, 1, make_shared_flag(false));
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 1; }));
    auto early = read_file(journal());
    ASSERT_TRUE(early.ok());
    EXPECT_EQ(*early, R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[]})");
    EXPECT_EQ(fs::file_size(target()), kSize25) << "the target has its full size before the first chunk";
    release_hold(server(), "first");

    expect_completed(future.get());
    EXPECT_EQ(chunk_ranges(server(), game), kAllThree);
    EXPECT_FALSE(fs::exists(journal()));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(is_atomic_write_leftover(journal(), journal_temporary(journal()), e.path().filename().string()))
            << e.path();
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_EQ(transfer.downloaded->load(), kSize25);
    EXPECT_EQ(transfer.finished->load(), kSize25);
    // The entity tag of the first answer went with the later requests.
    auto log = server().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0]["headers"].contains("if-range"));
    std::string etag = "\"" + expected_sha().substr(0, 32) + "\"";
    EXPECT_EQ(log[1]["headers"]["if-range"], etag);
    EXPECT_EQ(log[2]["headers"]["if-range"], etag);
    EXPECT_TRUE(clock->waits().empty());
}

TEST_F(TransferTest, resumes_from_a_journal_that_lists_chunks_0_and_2)
{
    auto m = package(kSize25);
    // Chunks 0 and 2 are in place from an earlier run; chunk 1 is not.
    run(m);
    std::string whole = *read_file(target());
    std::string damaged = whole;
    std::fill(damaged.begin() + kChunkBytes, damaged.begin() + 2 * kChunkBytes, '\0');
    ASSERT_TRUE(write_file_atomic(target(), damaged).ok());
    ChunkJournal j = fresh_journal(kSize25);
    j.done = {0, 2};
    ASSERT_TRUE(save_journal(j, journal()).ok());
    server().clear_log();

    // The counter gains the two done chunks before anything arrives.
    fault({{"passThrough", true}, {"hold", "chunk 1"}}, 1);
    auto future = start(m, 1, make_shared_flag(false));
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 1; }));
    EXPECT_EQ(transfer.downloaded->load(), kChunkBytes + 4'028'480u);
    EXPECT_EQ(transfer.finished->load(), kChunkBytes + 4'028'480u) << "what the journal lists is kept";
    release_hold(server(), "chunk 1");
    expect_completed(future.get());
    EXPECT_EQ(chunk_ranges(server(), game), std::vector<std::string>{"bytes=10485760-20971519"});
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_EQ(transfer.downloaded->load(), kSize25);
}

TEST_F(TransferTest, a_journal_from_another_copy_of_the_file_is_noticed_by_its_entity_tag)
{
    auto m = package(kSize25);
    ASSERT_TRUE(write_file_atomic(target(), std::string(kSize25, 'x')).ok());
    ChunkJournal j = fresh_journal(kSize25);
    j.etag = "\"an older copy\"";
    j.done = {0};
    ASSERT_TRUE(save_journal(j, journal()).ok());
    // The server's copy has another tag, so it answers the If-Range request whole: the
    // file starts again and every chunk, the journaled one too, comes from this copy.
    expect_completed(run(m));
    auto log = server().requests();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0]["headers"]["if-range"], "\"an older copy\"");
    auto ranges = chunk_ranges(server(), game);
    EXPECT_EQ(std::vector<std::string>(ranges.end() - 3, ranges.end()), kAllThree) << "the second pass fetched all three";
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_EQ(transfer.downloaded->load(), kSize25);
}

TEST_F(TransferTest, a_journal_whose_package_is_missing_or_short_counts_only_chunks_that_check_out)
{
    auto m = package(kSize25);
    run(m);
    const std::string whole = *read_file(target());
    struct Case {
        const char* what;
        std::optional<std::uint64_t> target_length;  // none: no package on disk
        bool chunk_list;
        std::vector<std::string> fetched;
    } cases[] = {
        {"package deleted", std::nullopt, true, kAllThree},
        {"package cut inside chunk 1", 15'000'000, true, {kAllThree[1], kAllThree[2]}},
        {"package cut at the end of chunk 1", 2 * kChunkBytes, true, {kAllThree[2]}},
        {"package cut, no chunk list to check against", 15'000'000, false, kAllThree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target());
        if (c.target_length) {
            ASSERT_TRUE(write_file_atomic(target(), whole.substr(0, *c.target_length)).ok());
        }
        ChunkJournal j = fresh_journal(kSize25);
        j.done = {0, 1, 2};
        ASSERT_TRUE(save_journal(j, journal()).ok());
        DownloadManifest unchecked = m;
        if (!c.chunk_list) unchecked.files[0].chunks.reset();
        server().clear_log();

        expect_completed(run(unchecked));
        EXPECT_EQ(chunk_ranges(server(), game), c.fetched);
        EXPECT_EQ(file_sha256(target()), expected_sha());
        EXPECT_EQ(transfer.downloaded->load(), kSize25);
    }
}

TEST_F(TransferTest, a_journal_it_cannot_use_starts_the_file_afresh)
{
    auto m = package(kSize25);
    const char* journals[] = {
        R"({"version":2,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[0,1,2]})",
        R"({"version":3,"size":25000001,"chunk_bytes":10485760,"etag":null,"done":[0,1,2]})",
        R"({"version":3,"size":25000000,"chunk_bytes":8388608,"etag":null,"done":[0,1,2]})",
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[0,1,7]})",
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[2,1,0]})",
        R"({"version":3,"size":25000000,"chunk_bytes":10485760,"etag":null,"done":[0,0,1]})",
        "garbage",
    };
    for (const char* text : journals) {
        ASSERT_TRUE(write_file_atomic(target(), std::string(kSize25, 'x')).ok());
        ASSERT_TRUE(write_file_atomic(journal(), text).ok());
        server().clear_log();
        auto outcome = run(m);
        expect_completed(outcome);
        EXPECT_EQ(chunk_ranges(server(), game), kAllThree) << text;
        EXPECT_EQ(file_sha256(target()), expected_sha()) << text;
        EXPECT_EQ(transfer.downloaded->load(), kSize25) << text;
    }
}

// What stands at the package's or the journal's name and is not a regular file of the
// member's own is never used as progress nor written through; it is moved aside whole.
// Whatever stands at the package's or the journal's name that is not the member's own
// regular file is kept aside whole, and the download goes on; `dir` may lie on an NTFS
// drive, where a rename cannot be told not to replace.
void TransferTest::expect_what_is_no_file_of_ours_kept_aside()
{
    auto m = package(kSize25);
    const fs::path theirs_file = dir / "theirs.txt";
    const fs::path theirs_folder = dir / "their folder";
    ASSERT_TRUE(write_file_atomic(theirs_file, "keep me").ok());
    fs::create_directories(theirs_folder);
    enum class Plant { Folder, FolderWithAFile, Fifo, LinkToAFile, LinkToAFolder, DanglingLink };
    struct Case {
        const char* what;
        Plant plant;
        bool at_the_package;  // else at the journal
        bool target_first;    // the package is whole already
    } cases[] = {
        {"folder that holds a file at the journal", Plant::FolderWithAFile, false, false},
        {"empty folder at the journal", Plant::Folder, false, false},
        {"empty folder at the journal beside a whole package", Plant::Folder, false, true},
        {"pipe at the journal", Plant::Fifo, false, false},
        {"link to a file at the journal", Plant::LinkToAFile, false, false},
        {"link to a folder at the journal", Plant::LinkToAFolder, false, false},
        {"link to nothing at the journal", Plant::DanglingLink, false, false},
        {"folder that holds a file at the package", Plant::FolderWithAFile, true, false},
        {"pipe at the package", Plant::Fifo, true, false},
        {"link to a file at the package", Plant::LinkToAFile, true, false},
        {"link to a folder at the package", Plant::LinkToAFolder, true, false},
        {"link to nothing at the package", Plant::DanglingLink, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = c.at_the_package ? target() : journal();
        auto kept_names = [&] {
            std::vector<std::string> out;
            const std::string prefix = at.filename().string() + ".corrupt-";
            for (const auto& name : names_in(dir))
                if (name.rfind(prefix, 0) == 0) out.push_back(name);
            return out;
        };
        for (const auto& name : kept_names()) fs::remove_all(dir / name);
        fs::remove_all(journal());
        fs::remove_all(target());
        if (c.target_first) expect_completed(run(m));
        switch (c.plant) {
        case Plant::Folder: fs::create_directories(at); break;
        case Plant::FolderWithAFile:
            fs::create_directories(at);
            ASSERT_TRUE(write_file_atomic(at / "note.txt", "mine").ok());
            break;
        case Plant::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Plant::LinkToAFile: fs::create_symlink(theirs_file, at); break;
        case Plant::LinkToAFolder: fs::create_directory_symlink(theirs_folder, at); break;
        case Plant::DanglingLink: fs::create_symlink(dir / "nothing here", at); break;
        }
        const fs::file_type planted = fs::symlink_status(at).type();
        const fs::path link_to = planted == fs::file_type::symlink ? fs::read_symlink(at) : fs::path();
        server().clear_log();

        ::testing::internal::CaptureStderr();
        auto o = run(m);
        std::string err = ::testing::internal::GetCapturedStderr();
        expect_completed(o);
        EXPECT_EQ(file_sha256(target()), expected_sha());
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal()))) << "the journal went with the finished download";
        EXPECT_EQ(chunk_ranges(server(), game).size(), c.target_first ? 0u : 3u);

        // Kept whole under a name of its own, a link as the link itself.
        auto kept = kept_names();
        if (kept.size() != 1) {
            ADD_FAILURE() << kept.size() << " kept aside";
            continue;
        }
        const fs::path aside = dir / kept.front();
        EXPECT_EQ(fs::symlink_status(aside).type(), planted);
        EXPECT_NE(err.find("kept it as " + aside.string()), std::string::npos) << err;
        if (c.plant == Plant::FolderWithAFile) {
            EXPECT_EQ(*read_file(aside / "note.txt"), "mine");
        }
        if (planted == fs::file_type::symlink) {
            EXPECT_EQ(fs::read_symlink(aside), link_to);
        }
        EXPECT_EQ(*read_file(theirs_file), "keep me");
        EXPECT_TRUE(fs::is_empty(theirs_folder));
    }
}

TEST_F(TransferTest, something_other_than_a_file_at_the_package_or_the_journal_is_kept_aside_and_the_download_goes_on)
{
    expect_what_is_no_file_of_ours_kept_aside();
}

TEST_F(TransferTest, on_an_ntfs_drive_too_what_is_no_file_of_ours_is_kept_aside_whole)
{
    // Mounted as a game drive is meant to be: its files the member's, others given no write.
    NtfsDrive drive(dir / "ntfs", "umask=022");
    if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
    dir = drive.root() / "Downloads";
    fs::create_directories(dir);
    expect_what_is_no_file_of_ours_kept_aside();
}

TEST_F(TransferTest, a_full_size_target_without_journal_is_checked_and_only_bad_chunks_are_fetched)
{
    auto m = package(kSize25);
    run(m);
    server().clear_log();
    // Intact: finished without a request.
    expect_completed(run(m));
    EXPECT_TRUE(chunk_ranges(server(), game).empty());
    EXPECT_EQ(transfer.downloaded->load(), kSize25);

    // One byte of the last chunk differs: only that chunk comes again.
    std::string bytes = *read_file(target());
    bytes[24'000'000] ^= 1;
    ASSERT_TRUE(write_file_atomic(target(), bytes).ok());
    expect_completed(run(m));
    EXPECT_EQ(chunk_ranges(server(), game), std::vector<std::string>{"bytes=20971520-24999999"});
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(TransferTest, an_empty_file_is_created_without_requests)
{
    auto m = package(0);
    expect_completed(run(m));
    EXPECT_TRUE(fs::exists(target()));
    EXPECT_EQ(fs::file_size(target()), 0u);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_TRUE(chunk_ranges(server(), game).empty());
}

TEST_F(TransferTest, a_changed_file_starts_once_more_from_the_start_then_gives_up)
{
    auto m = package(kSize25);
    // The second chunk is answered with the whole file (its copy changed): one restart.
    fault({{"passThrough", true}, {"ignoreRange", true}}, 2);
    expect_completed(run(m));
    EXPECT_EQ(chunk_ranges(server(), game).size(), 5u) << "0, 1 (changed), then 0, 1, 2 again";
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_EQ(transfer.downloaded->load(), kSize25) << "the first pass's bytes were taken off";

    // 416 on the second chunk of both passes: failed.
    server().clear_faults();
    fault({{"status", 416}, {"body", ""}}, 2);
    fault({{"status", 416}, {"body", ""}}, 3);  // counts only what the first let through: the second pass's chunk 1
    fs::remove(target());
    server().clear_log();
    EXPECT_EQ(failure_text(run(m)), "The file changed on the server while it was downloading. Start it again.");
}

TEST_F(TransferTest, quota_exceeded_pauses_the_file_with_the_servers_message)
{
    auto m = package(kSize25);
    fault({{"status", 429}, {"envelope", "You have used today's download allowance."}, {"code", "quota_exceeded"}}, 2);
    auto o = run(m, 2);
    EXPECT_EQ(o.kind, TransferOutcome::Kind::PausedWithReason);
    EXPECT_EQ(o.reason, "You have used today's download allowance.");
    // What arrived before stays in the journal.
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_LE(j->done.size(), 1u);
}

TEST_F(TransferTest, with_k_4_the_ninth_chunk_starts_while_one_of_the_first_eight_is_still_under_way)
{
    auto m = package(9 * kChunkBytes + 1000);
    fault({{"passThrough", true}, {"hold", "one chunk"}}, 1);
    // One chunk is held while the nine others arrive, which on a slow machine may take
    // longer than the client waits on a silent or slow answer.
    timing.server_minimum_rate.over = 600s;
    auto future = start(m, 4, make_shared_flag(false));
    // The first request to arrive (one of the first four chunks) is held. At most eight
    // chunks of the file are under way at once, and the held one is only one of them:
    // the others keep starting as earlier ones end, so every other chunk arrives.
    bool nine_arrived = wait_until([&] {
        auto text = read_file(journal());
        auto j = text.ok() ? read_chunk_journal(*text) : std::nullopt;
        return j && j->done.size() == 9;
    });
    auto ranges = chunk_ranges(server(), game);
    release_hold(server(), "one chunk");
    ASSERT_TRUE(nine_arrived);
    EXPECT_EQ(ranges.size(), 10u) << "each chunk asked for once, the held one included";
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=83886080-94371839"), 1) << "the ninth";
    expect_completed(future.get());
    EXPECT_EQ(chunk_ranges(server(), game).size(), 10u);
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, a_chunk_waiting_to_retry_leaves_the_network_to_the_others)
{
    auto m = package(kSize25);
    // Back-offs last ten minutes of real time here, so chunk 0 is still waiting for its
    // second attempt while the rest of the file comes through the only permit (k = 1).
    clock = std::make_shared<ScaledClock>(600.0);
    timing = fast_timing(clock);
    fault({{"status", 503}}, 1);
    auto cancel = make_shared_flag(false);
    auto future = start(m, 1, cancel);
    bool others_arrived = wait_until([&] {
        auto text = read_file(journal());
        auto j = text.ok() ? read_chunk_journal(*text) : std::nullopt;
        return j && j->done == std::vector<std::uint64_t>{1, 2};
    });
    cancel->store(true);
    auto outcome = future.get();
    ASSERT_TRUE(others_arrived);
    EXPECT_EQ(outcome.kind, TransferOutcome::Kind::Stopped);
    EXPECT_EQ(chunk_ranges(server(), game), (std::vector<std::string>{kAllThree[0], kAllThree[1], kAllThree[2]}));
    EXPECT_EQ(clock->waits(), ms_list({1000}));
}

TEST_F(TransferTest, three_checksum_failures_then_a_good_copy)
{
    // One chunk, so the three bad copies are all its own (while a chunk waits to retry,
    // another one of the file would take the permit).
    constexpr std::uint64_t kSize = 4'000'000;
    auto m = package(kSize);
    fault({{"passThrough", true}, {"corruptAt", 12345}}, 1, 3);
    expect_completed(run(m));
    EXPECT_EQ(clock->waits(), ms_list({1000, 2000, 4000}));
    EXPECT_EQ(chunk_ranges(server(), game).size(), 4u);
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_EQ(transfer.downloaded->load(), kSize) << "failed copies were taken off the counter";
}

TEST_F(TransferTest, a_fourth_checksum_failure_names_the_chunk_and_the_count)
{
    auto m = package(kSize25);
    fault({{"passThrough", true}, {"corruptAt", 0}}, 3, 4);  // calls 3 to 6: chunk 2 every time
    EXPECT_EQ(failure_text(run(m)),
              "Chunk 2 failed its checksum 4 times. The copy being served does not match what the server recorded.");
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->done, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(TransferTest, answers_that_are_retried_and_answers_that_are_final)
{
    struct Case {
        json action;
        std::optional<std::string> failure;  // none: retried, then completed
    } cases[] = {
        {{{"status", 503}, {"body", ""}}, std::nullopt},
        {{{"status", 429}, {"envelope", "Slow down"}}, std::nullopt},
        {{{"close", true}}, std::nullopt},  // twice below: curl itself tries a reused connection once more
        {{{"passThrough", true}, {"truncateTo", 5000}}, std::nullopt},
        {{{"passThrough", true}, {"cutAfterBytes", 5000}}, std::nullopt},
        {{{"status", 401}, {"body", ""}}, "Not signed in"},
        {{{"status", 403}, {"body", ""}}, "You do not have access to that"},
        {{{"status", 404}, {"body", ""}}, "Not found"},
        {{{"status", 410}, {"body", ""}}, "No longer available on the server"},
        {{{"status", 418}, {"body", ""}}, "Server returned 418"},
        {{{"status", 403}, {"envelope", "That download link is for another game."}}, "That download link is for another game."},
    };
    auto m = package(kSize25);
    for (const auto& c : cases) {
        server().clear_faults();
        fault(c.action, 2, c.action.contains("close") ? 2 : 1);
        fs::remove(target());
        fs::remove(journal());
        auto waits_before = clock->waits().size();
        auto o = run(m);
        if (c.failure) {
            EXPECT_EQ(failure_text(o), *c.failure) << c.action.dump();
        } else {
            expect_completed(o);
            EXPECT_EQ(file_sha256(target()), expected_sha()) << c.action.dump();
            ASSERT_GT(clock->waits().size(), waits_before) << c.action.dump();
            EXPECT_EQ(clock->waits()[waits_before], 1000ms);
        }
    }
}

TEST_F(TransferTest, a_longer_body_is_cut_at_the_chunk)
{
    auto m = package(kSize25);
    fault({{"passThrough", true}, {"extraBytes", 100000}}, 1);
    expect_completed(run(m));
    EXPECT_EQ(chunk_ranges(server(), game).size(), 3u);
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, an_etag_with_a_byte_above_126_is_not_recorded)
{
    auto m = package(kSize25);
    // Every answer carries it; the second is also held, so the journal can be read meanwhile.
    fault({{"passThrough", true}, {"etag", "\"caf\u00e9\""}, {"hold", "second"}}, 2);
    fault({{"passThrough", true}, {"etag", "\"caf\u00e9\""}});
    auto future = start(m, 1, make_shared_flag(false));
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 2; }));
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_FALSE(j->etag);
    release_hold(server(), "second");
    expect_completed(future.get());
    for (const auto& r : server().requests()) EXPECT_FALSE(r["headers"].contains("if-range"));
}

TEST_F(TransferTest, cancel_stops_a_stalled_chunk_within_a_second_and_keeps_the_journal)
{
    auto m = package(kSize25);
    fault({{"passThrough", true}, {"pauseAfterBytes", 100000}, {"pauseMs", nullptr}}, 2);
    auto cancel = make_shared_flag(false);
    auto future = start(m, 1, cancel);
    // The stalled attempt has counted its first bytes; only the journaled piece is finished.
    ASSERT_TRUE(wait_until([&] { return transfer.downloaded->load() >= kChunkBytes + 100000; }));
    ASSERT_TRUE(wait_until([&] { return transfer.finished->load() == kChunkBytes; }));
    EXPECT_GT(transfer.downloaded->load(), transfer.finished->load());
    auto raised = std::chrono::steady_clock::now();
    cancel->store(true);
    auto o = future.get();
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 1s);
    EXPECT_EQ(o.kind, TransferOutcome::Kind::Stopped);
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->done, std::vector<std::uint64_t>{0});
    EXPECT_EQ(transfer.downloaded->load(), kChunkBytes) << "the stopped attempt's bytes were taken off";
    EXPECT_EQ(transfer.finished->load(), kChunkBytes);
}

TEST_F(TransferTest, bytes_of_a_first_piece_still_arriving_count_as_downloaded_but_none_as_finished)
{
    auto m = package(kSize25);
    fault({{"passThrough", true}, {"pauseAfterBytes", 6 * 1024 * 1024}, {"pauseMs", nullptr}}, 1);
    auto cancel = make_shared_flag(false);
    auto future = start(m, 1, cancel);
    ASSERT_TRUE(wait_until([&] { return transfer.downloaded->load() >= 6u * 1024 * 1024; }));
    EXPECT_EQ(transfer.finished->load(), 0u) << "keeping the files would keep nothing";
    cancel->store(true);
    EXPECT_EQ(future.get().kind, TransferOutcome::Kind::Stopped);
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->done.empty());
    EXPECT_EQ(transfer.finished->load(), 0u);
}

TEST_F(TransferTest, an_answer_that_delivers_nothing_for_a_while_is_retried)
{
    timing.server_minimum_rate.over = 1s;
    auto m = package(kSize25);
    fault({{"passThrough", true}, {"pauseAfterBytes", 0}, {"pauseMs", nullptr}}, 2);
    auto o = run(m);
    expect_completed(o);
    EXPECT_EQ(clock->waits(), ms_list({1000}));
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, a_server_that_drips_its_answer_is_cut_off_and_asked_again)
{
    // 1,000 bytes a second never stalls the line, but a chunk would take three hours.
    auto m = package(4'000'000);
    fault({{"passThrough", true}, {"drip", {{"bytes", 100}, {"everyMs", 100}}}}, 1);
    timing.server_minimum_rate = {16 * 1024, 1s};  // the product waits 30 s
    auto cancel = make_shared_flag(false);
    auto future = start(m, 1, cancel);
    bool ended = wait_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s);
    cancel->store(true);
    auto o = future.get();
    ASSERT_TRUE(ended) << "still dripping a minute later";
    expect_completed(o);
    EXPECT_EQ(chunk_ranges(server(), game), (std::vector<std::string>{"bytes=0-3999999", "bytes=0-3999999"}));
    EXPECT_EQ(clock->waits(), ms_list({1000}));
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, links_planted_beside_the_package_are_never_followed)
{
    auto m = package(kSize25);
    // Someone else's file, and links to it where the download writes.
    const fs::path theirs = dir / "someone-elses.txt";
    struct Case {
        const char* what;
        fs::path link;
    } cases[] = {
        {"at the journal's old temporary name", dir / (target().filename().string() + ".qmpart.tmp")},
        {"at the journal", journal()},
        {"at the package", target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target());
        fs::remove(journal());
        ASSERT_TRUE(write_file_atomic(theirs, "keep me").ok());
        fs::create_symlink(theirs, c.link);
        auto o = run(m);
        EXPECT_EQ(file_sha256(theirs), sha256_hex("keep me")) << "the other file was written";
        expect_completed(o);
        EXPECT_EQ(file_sha256(target()), expected_sha());
        fs::remove(c.link);
    }
}

// Files of this process may grow to `bytes` only, as on a disk with that much room:
// writing further fails with "File too large".
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previous_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_signal);
    }
    rlimit saved{};
    void (*previous_signal)(int) = nullptr;
};

TEST_F(TransferTest, a_write_that_fails_fails_the_chunk_with_the_systems_cause)
{
    auto m = package(kSize25);
    std::string failure;
    {
        FileSizeLimit room(15'000'000);  // chunk 0 fits, chunk 1 does not
        failure = failure_text(run(m));
    }
    EXPECT_EQ(failure, "Could not write to the download location: File too large (os error 27)");
    auto j = read_chunk_journal(*read_file(journal()));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->done, std::vector<std::uint64_t>{0}) << "nothing that failed to reach the disk is journaled";
}

TEST_F(TransferTest, without_a_chunk_list_the_whole_file_is_checked_after_the_journal_is_gone)
{
    auto m = package(kSize25);
    m.files[0].chunks.reset();
    expect_completed(run(m));
    EXPECT_EQ(file_sha256(target()), expected_sha());

    fs::remove(target());
    m.files[0].sha256 = std::string(64, '0');
    EXPECT_EQ(failure_text(run(m)), m.files[0].path + " failed its checksum and was removed. Try downloading it again.");
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(TransferTest, an_unsafe_path_fails_before_anything_is_written)
{
    auto m = package(kSize25);
    m.files[0].path = "../outside.zip";
    EXPECT_EQ(failure_text(run(m)), "The server sent an unsafe file path: ../outside.zip");
    EXPECT_TRUE(fs::is_empty(dir));
}

// ---- the download token -----------------------------------------------------------

TEST_F(TransferTest, a_token_within_ten_minutes_of_its_expiry_is_renewed_before_the_request)
{
    auto m = package(kSize25);
    m.expires_at = format_rfc3339(std::chrono::system_clock::now() + 5min);
    transfer = new_shared_transfer(m, 1);
    transfer.token->lock_blocking()->lifetime_ms = 3'600'000;  // issued 55 minutes ago
    expect_completed(await_task(file_task(m, transfer, 1, make_shared_flag(false))));
    auto log = server().requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/download/" + game + "/token");
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 1) << "the new token lasts an hour";
    auto token = transfer.token->lock_blocking();
    EXPECT_NE(token->token, m.token);
    EXPECT_EQ(log[1]["query"].get<std::string>().find("token=" + token->token), 0u);
}

TEST_F(TransferTest, a_short_lived_token_is_kept_while_more_than_half_its_lifetime_is_left)
{
    auto m = package(kSize25);
    auto issued = server().control("POST", "/__control/download-token", {{"gameId", game}, {"ttlMs", 240'000}});
    m.token = issued["token"].get<std::string>();
    m.expires_at = issued["expiresAt"].get<std::string>();
    expect_completed(run(m));
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 0);
    for (const auto& r : server().requests())
        EXPECT_EQ(r["query"].get<std::string>().find("token=" + m.token), 0u) << r["query"];

    // Less than half of it left: renewed once, and the new token (an hour) then serves.
    server().clear_log();
    fs::remove(target());
    m.expires_at = format_rfc3339(std::chrono::system_clock::now() + 100s);
    transfer = new_shared_transfer(m, 1);
    transfer.token->lock_blocking()->lifetime_ms = 240'000;
    expect_completed(await_task(file_task(m, transfer, 1, make_shared_flag(false))));
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 1);
}

TEST_F(TransferTest, token_expired_renews_once_then_a_second_refusal_within_30_s_fails)
{
    auto m = package(kSize25);
    fault({{"status", 401}, {"envelope", "That download link has expired."}, {"code", "token_expired"}}, 1);
    expect_completed(run(m));
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 1);
    EXPECT_EQ(clock->waits(), ms_list({1000}));

    // Refused again right after that renewal: the new token itself is refused.
    fs::remove(target());
    server().clear_log();
    fault({{"status", 401}, {"envelope", "That download link has expired."}, {"code", "token_expired"}}, 1, 2);
    transfer = new_shared_transfer(m, 1);
    auto o = await_task(file_task(m, transfer, 1, make_shared_flag(false)));
    EXPECT_EQ(failure_text(o), "The server refused access to this download.");
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 1);
}

TEST_F(TransferTest, chunks_refused_together_share_one_renewal)
{
    auto m = package(4 * kChunkBytes);
    // The manifest's token has expired (the client cannot tell: its expiry reads far off),
    // and the archive's four refusals are held until all four were asked, so they are
    // refused together, all for the same token.
    auto expired = server().control("POST", "/__control/download-token", {{"gameId", game}, {"ttlMs", -60'000}});
    m.token = expired["token"].get<std::string>();
    m.expires_at = format_rfc3339(std::chrono::system_clock::now() + 1h);
    fault({{"passThrough", true}, {"hold", "refusals"}}, 1, 4);
    auto future = start(m, 4, make_shared_flag(false));
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 4; }));
    release_hold(server(), "refusals");
    expect_completed(future.get());
    EXPECT_EQ(count_requests(server(), "POST", "/api/download/" + game + "/token"), 1);
    EXPECT_EQ(chunk_ranges(server(), game).size(), 8u);
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, a_failed_renewal_ends_the_file_with_its_error)
{
    auto m = package(kSize25);
    fault({{"status", 401}, {"envelope", "That download link has expired."}, {"code", "token_expired"}}, 1);
    fault({{"status", 403}, {"envelope", "Downloads are closed for maintenance."}}, std::nullopt, std::nullopt,
          "/api/download/" + game + "/token");
    EXPECT_EQ(failure_text(run(m)), "Downloads are closed for maintenance.");
}

// ---- peer hosts -------------------------------------------------------------------

std::string peer_chunk_path(const std::string& node, const std::string& game)
{
    return "/peer/" + node + "/chunks/" + game + "/f-" + game + "-1";
}

int requests_to(FakeServer& server, const std::string& path)
{
    int n = 0;
    for (const auto& r : server.requests())
        if (r["path"] == path) ++n;
    return n;
}

TEST_F(TransferTest, chunks_come_from_the_peers_by_weight_and_the_report_counts_their_bytes)
{
    auto m = package(5 * kChunkBytes, true);
    expect_completed(run(m));
    EXPECT_EQ(file_sha256(target()), expected_sha());
    // node-a is seeded at 40 MB/s, the server and node-b weigh 8 MB/s each until measured.
    EXPECT_GE(requests_to(server(), peer_chunk_path("node-a", game)), 1);
    auto list = transfer.sources->list.lock_blocking();
    std::uint64_t delivered = 0;
    for (const auto& s : *list) delivered += s.delivered_bytes;
    EXPECT_EQ(delivered, 5 * kChunkBytes);
    for (const auto& s : *list) {
        if (s.delivered_bytes > 0) {
            EXPECT_TRUE(s.throughput);
        }
    }
}

TEST_F(TransferTest, a_failing_peer_is_refreshed_then_marked_failed_with_one_line_and_revived_by_a_later_refresh)
{
    auto m = package(8 * kChunkBytes, true);
    // Only node-b and the server; node-b never answers.
    m.sources->erase(std::remove_if(m.sources->begin(), m.sources->end(),
                                    [](const ManifestSource& s) { return s.node_id == "node-a"; }),
                     m.sources->end());
    // Seeded far faster than the server will measure, so node-b is chosen until it is marked.
    for (auto& s : *m.sources)
        if (s.node_id == "node-b") s.observed_bytes_per_second = 1e12;
    fault({{"close", true}}, std::nullopt, std::nullopt, peer_chunk_path("node-b", game));
    ::testing::internal::CaptureStderr();
    expect_completed(run(m));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_sha256(target()), expected_sha());
    // First failure: a refresh (which lists node-b again and resets its count); the
    // next failures come within 60 s, so no second refresh, and the second marks it.
    // While one chunk waits to retry, the file's other chunk may try node-b too: a fourth
    // request, and one more line, since every failure from the second on writes one. And
    // when that other chunk fails while the refresh is still being answered, the refresh
    // lists node-b again after it was marked: a fifth request, the same rule for the lines.
    EXPECT_EQ(count_requests(server(), "GET", "/api/games/" + game + "/sources"), 1);
    int asked = requests_to(server(), peer_chunk_path("node-b", game));
    EXPECT_GE(asked, 3);
    EXPECT_LE(asked, 5);
    std::string line = "quellmoor: Harbour box is not answering directly (it did not answer); "
                       "using the server for the rest of this download\n";
    std::string lines;
    for (int i = 2; i < asked; ++i) lines += line;
    EXPECT_EQ(err, lines);
    {
        auto list = transfer.sources->list.lock_blocking();
        ASSERT_EQ(list->size(), 2u);
        EXPECT_TRUE((*list)[1].failed);
    }

    // Another host fails a minute later: the refresh lists node-b again and it is usable.
    clock->advance(61s);
    TransferSource ghost;
    ghost.label = "Ghost";
    ghost.node_id = "node-x";
    ghost.direct_url = "http://127.0.0.1:1/closed";
    ghost.grant = "g";
    ghost.throughput = 1e12;  // chosen first
    transfer.sources->list.lock_blocking()->push_back(ghost);
    fs::remove(target());
    server().clear_log();
    server().clear_faults();
    auto o = await_task(file_task(m, transfer, 1, make_shared_flag(false)));
    expect_completed(o);
    EXPECT_EQ(count_requests(server(), "GET", "/api/games/" + game + "/sources"), 1);
    auto list = transfer.sources->list.lock_blocking();
    EXPECT_FALSE((*list)[1].failed) << "revived by the refresh";
    EXPECT_GE(requests_to(server(), peer_chunk_path("node-b", game)), 1);
}

TEST_F(TransferTest, a_peer_serving_wrong_bytes_or_too_slowly_counts_as_a_host_failure)
{
    auto m = package(4 * kChunkBytes, true);
    for (auto& s : *m.sources)
        if (s.node_id == "node-b") s.observed_bytes_per_second = 1e12;
    fault({{"passThrough", true}, {"corruptAt", 7}}, std::nullopt, std::nullopt, peer_chunk_path("node-a", game));
    // node-b never sends its body, so only the time limit ends its attempt; the limit is
    // wide enough that node-a's whole (wrong) chunk arrives within it on a loaded machine.
    fault({{"passThrough", true}, {"pauseAfterBytes", 0}, {"pauseMs", nullptr}}, std::nullopt, std::nullopt,
          peer_chunk_path("node-b", game));
    timing.direct_limit = 15s;
    ::testing::internal::CaptureStderr();
    expect_completed(run(m));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_sha256(target()), expected_sha());
    EXPECT_NE(err.find("Attic shelf is not answering directly (it served bytes that did not verify)"), std::string::npos) << err;
    EXPECT_NE(err.find("Harbour box is not answering directly (it did not answer)"), std::string::npos) << err;
    auto list = transfer.sources->list.lock_blocking();
    EXPECT_EQ((*list)[0].delivered_bytes, 4 * kChunkBytes) << "everything came through the server in the end";
}

// ---- entity tags ------------------------------------------------------------------

std::string strong_tag_of(const std::string& sha256)
{
    return "\"" + sha256.substr(0, 32) + "\"";
}

TEST_F(TransferTest, a_weak_entity_tag_from_the_server_is_never_recorded_or_sent)
{
    // Many servers send W/"..."; it never matches an If-Range, so a later chunk asked
    // for with it would come back whole and read as a change.
    auto m = package(kSize25, false, {{"etag", "weak"}});
    fault({{"passThrough", true}, {"hold", "second"}}, 2);
    auto future = start(m, 1, make_shared_flag(false));
    ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 2; }));
    // The first chunk is journaled after its request has given the network to the second.
    std::optional<ChunkJournal> j;
    EXPECT_TRUE(wait_until([&] {
        auto text = read_file(journal());
        j = text.ok() ? read_chunk_journal(*text) : std::nullopt;
        return j && j->done == std::vector<std::uint64_t>{0};
    }));
    ASSERT_TRUE(j);
    EXPECT_FALSE(j->etag);
    release_hold(server(), "second");
    expect_completed(future.get());
    EXPECT_EQ(chunk_ranges(server(), game), kAllThree);
    for (const auto& r : server().requests()) EXPECT_FALSE(r["headers"].contains("if-range")) << r.dump();
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, a_weak_tag_left_in_a_journal_is_not_sent_and_the_servers_own_tag_replaces_it)
{
    auto m = package(kSize25);
    run(m);
    std::string damaged = *read_file(target());
    std::fill(damaged.begin() + kChunkBytes, damaged.end(), '\0');
    ASSERT_TRUE(write_file_atomic(target(), damaged).ok());
    ChunkJournal j = fresh_journal(kSize25);
    j.etag = "W/" + strong_tag_of(expected_sha());
    j.done = {0};
    ASSERT_TRUE(save_journal(j, journal()).ok());
    server().clear_log();

    expect_completed(run(m));
    // Resumed where it stopped: nothing came whole, nothing started again.
    EXPECT_EQ(chunk_ranges(server(), game), std::vector<std::string>(kAllThree.begin() + 1, kAllThree.end()));
    auto log = server().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0]["headers"].contains("if-range"));
    EXPECT_EQ(log[1]["headers"]["if-range"], strong_tag_of(expected_sha()));
    EXPECT_EQ(file_sha256(target()), expected_sha());
}

TEST_F(TransferTest, a_peers_entity_tag_is_never_sent_to_the_server)
{
    for (const char* style : {"own", "weak"}) {
        SCOPED_TRACE(style);
        fs::remove(target());
        fs::remove(journal());
        server().clear_faults();
        auto m = package(kSize25, true, {{"peerEtag", style}});
        // node-b alone beside the server, neither measured: chunk 0 comes from node-b
        // with its tag. It refuses every chunk after that one, so chunks 1 and 2 come
        // through the server, in whichever order, however fast either of them measures.
        m.sources->erase(std::remove_if(m.sources->begin(), m.sources->end(),
                                        [](const ManifestSource& s) { return s.node_id != "node-b"; }),
                         m.sources->end());
        fault({{"status", 503}, {"body", ""}}, 2, 1000, peer_chunk_path("node-b", game));
        std::string hold = std::string("second server chunk with ") + style;
        fault({{"passThrough", true}, {"hold", hold}}, 2);
        auto future = start(m, 1, make_shared_flag(false));
        ASSERT_TRUE(wait_until([&] { return chunk_ranges(server(), game).size() == 2; }));
        // The server's first answer is in, and its tag is what the journal holds.
        const std::uint64_t first_from_server = chunk_ranges(server(), game)[0] == kAllThree[1] ? 1 : 2;
        std::vector<std::uint64_t> done{0, first_from_server};
        std::optional<ChunkJournal> j;
        EXPECT_TRUE(wait_until([&] {
            auto text = read_file(journal());
            j = text.ok() ? read_chunk_journal(*text) : std::nullopt;
            return j && j->done == done;
        }));
        ASSERT_TRUE(j);
        EXPECT_EQ(j->etag, strong_tag_of(expected_sha())) << "the tag of the server's own answer";
        release_hold(server(), hold);
        expect_completed(future.get());
        EXPECT_EQ(transfer.sources->list.lock_blocking()->back().delivered_bytes, kChunkBytes) << "chunk 0 alone came from node-b";
        auto ranges = chunk_ranges(server(), game);
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges, std::vector<std::string>(kAllThree.begin() + 1, kAllThree.end()));
        auto log = server().requests();
        std::vector<json> to_server;
        for (const auto& r : log)
            if (r["path"] == route()) to_server.push_back(r);
        ASSERT_EQ(to_server.size(), 2u);
        EXPECT_FALSE(to_server[0]["headers"].contains("if-range"));
        EXPECT_EQ(to_server[1]["headers"]["if-range"], strong_tag_of(expected_sha()));
        EXPECT_EQ(file_sha256(target()), expected_sha());
    }
}

}  // namespace
