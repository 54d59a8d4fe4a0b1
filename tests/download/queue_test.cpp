/*
 * Checks the download queue from the text of its file to its slots in memory: what is written and
 * read back, which stored paths may lead to a deletion, and how saves behave when they fail,
 * overlap or hang. Helpers build entries with fixed values and put them into a DownloadQueue under
 * its lock, so a file read back can be compared with a freshly built entry. Saves are coroutines:
 * run_sync takes one to its end, while a future on the shared Executor lets a test hold it midway,
 * with the save lock or an AtomicWriteGate. The outcome is then judged by the files on disk.
 */
#include "download/queue.h"

#include "atomic_write_gate.h"
#include "common/files.h"
#include "download/engine/journal.h"
#include "folder_names.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Empties the folder first, because several tests compare its whole listing and a file from an
// earlier run would fail them. Two tests must not share a name, or one could clear the other's
// files.
fs::path fresh_dir(const char* name)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "tmp" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Everything follows from the id and the status, with a fixed time, so two calls with the same
// arguments compare equal. Other tests spell out the derived texts: id "g" gives "Title g" and
// "/games/Title g".
QueueEntry entry(std::string id, DownloadStatus status = DownloadStatus::Queued)
{
    QueueEntry e;
    e.game_id = id;
    e.title = "Title " + id;
    e.kind = "folder";
    e.root = "/games/Title " + id;
    e.destination = e.root.native();
    e.total_bytes = 100;
    e.files_total = 1;
    e.files = {"a/b.bin"};
    e.status = status;
    e.added_at = "2026-12-15T09:54:57+00:00";
    return e;
}

// Has to agree with data/download-queue.json value for value; a change here needs the same change
// there. The first entry holds what is easily damaged on the way: quotes, non-ASCII letters,
// backslashes and the largest 64-bit size. The second has an error text and leaves its sizes and
// files at their defaults.
PersistedQueue golden_queue()
{
    QueueEntry a;
    a.game_id = "g-100";
    a.title = "Caf\xC3\xA9 \"Noir\"";
    a.kind = "folder";
    a.root = "C:\\Games\\Caf\xC3\xA9 _Noir_";
    a.destination = "C:\\Games\\Caf\xC3\xA9 _Noir_";
    a.total_bytes = UINT64_MAX;
    a.files_total = 3;
    a.files = {"bin/game.exe", "data/levels/one.pak"};
    a.status = DownloadStatus::Paused;
    a.added_at = "2026-12-15T09:54:57.123+00:00";
    a.auto_resume = false;

    QueueEntry b;
    b.game_id = "g-7";
    b.title = "Seven";
    b.kind = "archive";
    b.root = "/home/me/Games";
    b.destination = "/home/me/Games/Seven.zip";
    b.status = DownloadStatus::Failed;
    b.error = "Network error: connection reset";
    b.added_at = "2026-01-02T03:04:05+00:00";
    b.auto_resume = true;
    return {1, {a, b}};
}

void add(DownloadQueue& q, QueueEntry e)
{
    // The lock is held to the end of the function, so no save can see the id in the order without
    // its slot.
    auto c = q.lock_blocking();
    c->order.push_back(e.game_id);
    auto snap = share_snapshot(new_download_snapshot(e));
    // The id is copied before the entry is moved from. Passing e.game_id in the call below could
    // read it after the move, as the order in which arguments are evaluated is not fixed.
    std::string id = e.game_id;
    insert_queue_slot(c->entries, id, new_queue_slot(std::move(e), std::move(snap)));
}

}  // namespace

TEST(QueueFile, writes_the_golden_file_byte_for_byte_and_reads_it_back)
{
    const std::string file = *read_file(fs::path(QM_TEST_SOURCE_DIR) / "data" / "download-queue.json");
    auto written = write_persisted_queue(golden_queue());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, file);

    auto read = read_persisted_queue(file);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->version, 1u);
    EXPECT_EQ(read->entries, golden_queue().entries);
    // On a POSIX system a backslash is an ordinary character in a name, so the path must not be
    // turned into one with slashes.
    EXPECT_EQ(read->entries[0].root.native(), "C:\\Games\\Caf\xC3\xA9 _Noir_") << "backslashes come back unchanged";
}

TEST(QueueFile, an_empty_queue_writes_its_list_on_the_key_line)
{
    // The text is exact: two spaces of indent, the brackets of the empty list together, and no
    // line break after the last brace.
    EXPECT_EQ(*write_persisted_queue({}), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

TEST(QueueFile, a_root_that_is_not_utf8_fails_the_write)
{
    auto e = entry("x");
    // The byte 0xFF never occurs in UTF-8, so JSON cannot carry this path as it is. Writing a
    // substitute would store the name of a different folder, hence the whole write has to fail.
    e.root = "/games/\xFF";
    EXPECT_FALSE(write_persisted_queue({1, {e}}).ok());
}

TEST(QueueFile, reader_refuses_a_whole_file_for_one_bad_value)
{
    const std::string good =
        R"({"game_id":"g","title":"T","kind":"folder","root":"/r","destination":"/r","total_bytes":1,)"
        R"("files_total":1,"files":["a"],"status":"queued","error":null,"added_at":"t","auto_resume":false})";
    // Replaces the first match in the good entry and wraps the result in a whole file. For
    // example, replacing "queued" in its quotes with 0 gives "status":0. If the text is not found,
    // the expectation names it, and the replace that follows throws because its position is past
    // the end.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string e = good;
        auto at = e.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return R"({"version":1,"entries":[)" + e.replace(at, from.size(), to) + "]}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The object form may leave out "error", but the array form needs all twelve values, with null
    // in the error's place. Version 4294967296 is one more than 32 bits can hold, while 2 fits and
    // is accepted. Statuses match by exact spelling and case. Nothing may stand before or after
    // the one JSON value, not even a byte-order mark.
    const Case cases[] = {
        {"good", R"({"version":1,"entries":[)" + good + "]}", true},
        {"version 2 is read as written", R"({"version":2,"entries":[]})", true},
        {"unknown keys are skipped", R"({"x":{"y":1},"version":1,"entries":[]})", true},
        {"unknown key inside an entry", with(R"("title":"T")", R"("title":"T","speed":[1])"), true},
        {"error absent", with(R"("error":null,)", ""), true},
        {"error text", with(R"("error":null)", R"("error":"boom")"), true},
        {"array form", R"([1,[]])", true},
        {"array entry of twelve", R"({"version":1,"entries":[["g","T","folder","/r","/r",1,1,[],"paused",null,"t",true]]})",
         true},
        {"array entry of eleven", R"({"version":1,"entries":[["g","T","folder","/r","/r",1,1,[],"paused",null,"t"]]})",
         false},
        {"array entry of thirteen",
         R"({"version":1,"entries":[["g","T","folder","/r","/r",1,1,[],"paused",null,"t",true,0]]})", false},
        {"short top array", R"([1])", false},
        {"long top array", R"([1,[],2])", false},
        {"missing entries", R"({"version":1})", false},
        {"missing version", R"({"entries":[]})", false},
        {"version beyond 32 bits", R"({"version":4294967296,"entries":[]})", false},
        {"entries not an array", R"({"version":1,"entries":{}})", false},
        {"status with a double l", with(R"("queued")", R"("cancelled")"), false},
        {"status in capitals", with(R"("queued")", R"("Queued")"), false},
        {"status as number", with(R"("queued")", "0"), false},
        {"missing auto_resume", with(R"(,"auto_resume":false)", ""), false},
        {"missing added_at", with(R"("added_at":"t",)", ""), false},
        {"negative size", with(R"("total_bytes":1)", R"("total_bytes":-1)"), false},
        {"fractional size", with(R"("total_bytes":1)", R"("total_bytes":1.5)"), false},
        {"files null", with(R"(["a"])", "null"), false},
        {"files of numbers", with(R"(["a"])", "[1]"), false},
        {"auto_resume as number", with(R"("auto_resume":false)", R"("auto_resume":0)"), false},
        {"key given twice", with(R"("title":"T")", R"("title":"T","title":"U")"), false},
        // The system would get the text before the NUL as the path.
        {"a NUL in the root", with(R"("root":"/r")", R"("root":"/r\u0000/x")"), false},
        {"a NUL in the destination", with(R"("destination":"/r")", R"("destination":"/r\u0000/x")"), false},
        {"a NUL in a file", with(R"(["a"])", R"(["a\u0000/x"])"), false},
        {"a NUL in the title", with(R"("title":"T")", R"("title":"T\u0000")"), true},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"version":1,"entries":[]})", false},
        {"two values", R"({"version":1,"entries":[]} {})", false},
        {"trailing garbage", R"({"version":1,"entries":[]},)", false},
    };
    for (const auto& c : cases) {
        auto r = read_persisted_queue(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? "" : ": " + r.error().message());
    }
    // The reader hands on the version it found and does not judge it, so a caller that cares has
    // to look at it.
    EXPECT_EQ(read_persisted_queue(R"({"version":2,"entries":[]})")->version, 2u);
    EXPECT_FALSE(read_persisted_queue(with(R"("error":null,)", ""))->entries[0].error.has_value());
}

TEST(QueueSlots, start_with_flags_from_the_status_and_a_job_from_the_entry)
{
    // The loop counts on the statuses being numbered without gaps and on Paused being the last. A
    // status added after it would go untested here.
    for (int i = 0; i <= static_cast<int>(DownloadStatus::Paused); ++i) {
        auto status = static_cast<DownloadStatus>(i);
        // The snapshot passed in is a default one, so the flags can only have come from the
        // entry's status.
        auto slot = new_queue_slot(entry("g", status), share_snapshot({}));
        EXPECT_EQ(slot.pause->load(), status == DownloadStatus::Paused) << download_status_name(status);
        EXPECT_FALSE(slot.cancel->load());
        EXPECT_FALSE(slot.delete_files->load());
    }
    auto e = entry("g");
    e.files = {"a/b.bin", "c.txt"};
    auto folder = new_queue_slot(e, share_snapshot({}));
    EXPECT_TRUE(folder.job->is_folder);
    EXPECT_EQ(folder.job->root, fs::path("/games/Title g"));
    EXPECT_EQ(folder.job->files, (std::vector<fs::path>{"a/b.bin", "c.txt"}));
    // The kind is compared exactly. With a capital letter it is no longer a folder job, although
    // nothing else about the entry has changed.
    e.kind = "Folder";
    EXPECT_FALSE(new_queue_slot(e, share_snapshot({})).job->is_folder);
}

TEST(QueueSlots, insert_hands_back_the_replaced_slot)
{
    QueueSlots slots;
    EXPECT_FALSE(insert_queue_slot(slots, "g", new_queue_slot(entry("g"), share_snapshot({}))).has_value());
    auto e = entry("g");
    e.title = "second";
    // Inserting under a taken id replaces the slot and returns the old one, so the caller still
    // holds its flags and job. An insert that keeps the existing value, as std::map's does, would
    // fail here.
    auto old = insert_queue_slot(slots, "g", new_queue_slot(e, share_snapshot({})));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->entry.title, "Title g");
    EXPECT_EQ(slots.at("g").entry.title, "second");
    EXPECT_EQ(slots.size(), 1u);
}

TEST(QueueSlots, paths_read_back_are_checked_before_they_may_delete_anything)
{
    struct Case {
        const char* name;
        const char* kind;
        const char* root;
        std::vector<std::string> files;
        bool deletable;
    };
    // File names are refused by their form alone; nothing has to exist on disk. A relative root is
    // accepted when it names a folder below the current one, but not as a bare ".". The last case
    // depends on the kind: a folder job's root ends in a name made from a title, which never comes
    // out as "Seven.", while an archive's root may be any plain folder such as Downloads.
    const Case cases[] = {
        {"ordinary folder job", "folder", "/games/Caf\xC3\xA9", {"a/b.bin", "c"}, true},
        {"archive into a plain folder", "zip", "/home/me/Downloads", {"pkg.zip"}, true},
        {"relative default root", "folder", "./Quellmoor/Games/Seven", {"x"}, true},
        {"no files", "folder", "/games/Empty", {}, true},
        {"file climbing out", "zip", "/games", {"../../etc/passwd"}, false},
        {"absolute file", "zip", "/games", {"/etc/passwd"}, false},
        {"backslash file", "zip", "/games", {"a\\b"}, false},
        {"dot part in a file", "zip", "/games", {"a/./b"}, false},
        {"name sanitize_name would change", "zip", "/games", {"a:b"}, false},
        {"empty file", "zip", "/games", {""}, false},
        {"root with ..", "zip", "/games/../etc", {"x"}, false},
        {"filesystem root", "zip", "/", {"etc/passwd"}, false},
        {"empty root", "zip", "", {"x"}, false},
        {"dot root", "zip", ".", {"x"}, false},
        {"folder root not made from a title", "folder", "/games/Seven.", {"x"}, false},
    };
    for (const auto& c : cases) {
        auto e = entry("g");
        e.kind = c.kind;
        e.root = c.root;
        e.files = c.files;
        EXPECT_EQ(job_paths_are_safe(e), c.deletable) << c.name;
        // The slot is still made when the paths fail the check; only its job loses the right to
        // delete files. The entry stays equal to what was read, so the next save writes the same
        // paths back.
        auto slot = new_queue_slot(e, share_snapshot({}));
        EXPECT_EQ(slot.job->may_delete_files, c.deletable) << c.name;
        EXPECT_EQ(slot.entry, e) << "the entry itself is kept as read: " << c.name;
    }
}

TEST(QueueLimits, clamp_the_concurrency)
{
    // Nothing is saved in this test, so the folder need not exist.
    DownloadQueue q("/nowhere/download-queue.json", {});
    EXPECT_EQ(q.concurrency.load(), 8u);
    EXPECT_TRUE(q.verify.load());
    EXPECT_FALSE(q.runner_started.load());
    // The range is 1 to 16, and 0 becomes 1 so that downloads can still run. The limit has to be
    // applied to the full 64-bit value: cast to int first, UINT64_MAX would usually be -1 and come
    // out as 1 instead of 16.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {16, 16}, {40, 16}, {UINT64_MAX, 16}};
    for (auto [in, out] : cases) {
        set_download_limits(q, in, false);
        EXPECT_EQ(q.concurrency.load(), out) << in;
    }
    EXPECT_FALSE(q.verify.load());
}

TEST(PersistQueue, writes_the_queue_in_order_and_leaves_no_temporary_file)
{
    fs::path dir = fresh_dir("persist-order");
    DownloadQueue q(dir / "download-queue.json", {});
    // "b" is added before "a", so a file written in order of ids rather than in queue order would
    // be noticed.
    add(q, entry("b"));
    add(q, entry("a", DownloadStatus::Completed));
    q.lock_blocking()->order.push_back("ghost");  // an id without a slot is skipped
    run_sync(persist_queue(q));

    EXPECT_EQ(qm::testing::names_in(dir), std::vector<std::string>{"download-queue.json"});
    auto read = read_persisted_queue(*read_file(q.queue_path));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[0], entry("b"));
    EXPECT_EQ(read->entries[1].game_id, "a");
}

TEST(PersistQueue, the_first_save_clears_away_what_cut_short_saves_left)
{
    fs::path dir = fresh_dir("persist-leftovers");
    // A save killed before its rename leaves its temporary file; earlier versions wrote
    // through one fixed name. Nothing else beside the queue is touched.
    const char* left[] = {"download-queue.json.tmp", "download-queue.json.Ab3dEf6hIj9L.tmp"};
    // Each of these misses the pattern of a leftover by one thing: another ending, a middle part
    // of five characters instead of twelve, or another file's name in front. A looser pattern in
    // the cleanup would delete one of them.
    const char* kept[] = {"download-queue.json.bak", "download-queue.json.short.tmp", "settings.json.Ab3dEf6hIj9L.tmp"};
    for (const char* name : left) ASSERT_TRUE(write_file_atomic(dir / name, "{").ok());
    for (const char* name : kept) ASSERT_TRUE(write_file_atomic(dir / name, "mine").ok());
    DownloadQueue q(dir / "download-queue.json", {});
    add(q, entry("a"));
    run_sync(persist_queue(q));
    std::vector<std::string> expected{"download-queue.json"};
    expected.insert(expected.end(), std::begin(kept), std::end(kept));
    // The listing is compared element by element, so the expected names have to be sorted as well.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qm::testing::names_in(dir), expected);
}

TEST(PersistQueue, a_failed_save_is_dropped_and_the_old_file_stays)
{
    fs::path dir = fresh_dir("persist-fail");
    // A non-empty folder where the file should be: the rename over it fails.
    fs::create_directories(dir / "download-queue.json" / "keep");
    DownloadQueue q(dir / "download-queue.json", {});
    add(q, entry("a"));
    // The failed save does not throw, so run_sync returns as it does after a good one. The checks
    // below are what tells them apart.
    run_sync(persist_queue(q));
    EXPECT_TRUE(fs::is_directory(dir / "download-queue.json" / "keep"));
    EXPECT_EQ(q.lock_blocking()->entries.size(), 1u) << "memory stays the reference";
}

TEST(PersistQueue, a_file_left_behind_is_saved_again_until_it_is_whole_and_said_once)
{
    fs::path dir = fresh_dir("persist-behind");
    auto q = std::make_shared<DownloadQueue>(dir / "download-queue.json", ClientSource{});
    // Short enough for the background retry to come round while wait_until is still polling.
    q->save_retry_interval = std::chrono::milliseconds(20);  // the product waits 30 s
    // A folder that holds something where the file should be: no save can land.
    fs::create_directories(q->queue_path / "keep");
    add(*q, entry("a"));
    ::testing::internal::CaptureStderr();
    // This save and the next one both fail, yet the captured text is compared as a whole further
    // down. A second message, from the next change or from a retry, would make that comparison
    // fail.
    run_sync(persist_queue(*q));
    add(*q, entry("b"));
    run_sync(persist_queue(*q));  // the next change tries again, in vain
    // The way clears; nothing changes any more, yet the file catches up.
    fs::remove_all(q->queue_path);
    // No save is asked for after the folder is gone, so only the retry can bring the file up to
    // date. Two entries are required because "b" was added after the first failure: the retry must
    // copy the queue as it is now, not repeat the copy that failed.
    bool caught_up = qm::testing::wait_until([&] {
        auto text = read_file(q->queue_path);
        // Until the retry lands there is no file, so a failed read is turned into a failed result
        // instead of being dereferenced.
        auto read = text.ok() ? read_persisted_queue(*text) : Result<PersistedQueue>(AppError::message("none"));
        return read.ok() && read->entries.size() == 2;
    });
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(caught_up) << "the queue file stayed behind";
    // Error 21 is EISDIR on Linux, the answer to renaming a file over a folder.
    EXPECT_EQ(said, "quellmoor: could not save the download queue to " + q->queue_path.string() +
                        " (Is a directory (os error 21)); it is kept in memory and saved again as soon as it can be\n");
}

TEST(PersistQueue, a_save_copies_the_queue_only_once_it_holds_the_save_lock)
{
    // While another save holds the lock, a second save must neither copy nor write: it
    // copies after the first has renamed, so an older copy can never land last.
    fs::path dir = fresh_dir("persist-lock");
    DownloadQueue q(dir / "download-queue.json", {});
    add(q, entry("a"));
    auto held = q.save_lock.lock_blocking();
    auto saving = asio::co_spawn(Executor::global().get(), persist_queue(q), asio::use_future);
    // A timeout is the wanted result: the save is still waiting for the lock held above. A slow
    // machine cannot make this line fail by itself, as it only delays the save further.
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(q.queue_path));
    // Adding takes the queue's own lock, which must be free while the save waits for the save
    // lock. A save that held both would block this call for good, because the release comes after
    // it.
    add(q, entry("b"));  // changed after the save was asked for, before it got the lock
    held.release();
    ASSERT_EQ(saving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto read = read_persisted_queue(*read_file(q.queue_path));
    ASSERT_TRUE(read.ok());
    // Two entries show that the copy was made after the release. A copy made when the save was
    // asked for would hold only "a".
    EXPECT_EQ(read->entries.size(), 2u);
}

TEST(PersistQueue, the_last_save_before_exit_holds_every_change_and_lands_after_one_under_way)
{
    // The process ends without unwinding right after the last save: only what has landed
    // by then counts.
    fs::path dir = fresh_dir("persist-before-exit");
    auto q = std::make_shared<DownloadQueue>(dir / "download-queue.json", ClientSource{});
    add(*q, entry("a", DownloadStatus::Downloading));
    // Puts a file with the status Downloading on disk, so an outdated result can be told from a
    // right one at the end. It has to run before the gate exists, which would hold this write too.
    run_sync(persist_queue(*q));
    {
        qm::testing::AtomicWriteGate slow_disk([](const fs::path& p) { return p.filename() == "download-queue.json"; });
        // The runner's end of an entry: made in memory, its save on the way to the disk.
        find_queue_slot(*q->lock_blocking(), "a")->entry.status = DownloadStatus::Completed;
        auto under_way = asio::co_spawn(Executor::global().get(), persist_queue(*q), asio::use_future);
        // Once the write is held at the gate, its copy of the queue has been made. It contains the
        // Completed status but not "b", which is added next.
        ASSERT_TRUE(qm::testing::wait_until([&] { return slow_disk.held() == 1; }));
        // A change whose save has not begun yet when the window closes.
        add(*q, entry("b"));
        // The call blocks until its save has landed, and that save waits behind the one at the
        // gate. It therefore needs its own thread; called here directly, it would keep the test
        // from reaching the release.
        std::thread closing([q] { persist_queue_before_exit(q, std::chrono::seconds(120)); });
        slow_disk.release();
        closing.join();
        // The earlier save must already be finished at this point, not merely finish soon. Landing
        // later, its older copy would replace the file and "b" would be lost.
        EXPECT_EQ(under_way.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "it landed before";
    }
    EXPECT_EQ(qm::testing::names_in(dir), std::vector<std::string>{"download-queue.json"});
    auto read = read_persisted_queue(*read_file(q->queue_path));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[0].status, DownloadStatus::Completed);
    EXPECT_EQ(read->entries[1].game_id, "b");
}

// Never suspends, so it needs nothing but one free executor thread for a moment.
Task<int> answer_seven()
{
    co_return 7;
}

TEST(PersistQueue, saves_that_wait_on_the_disk_hold_up_no_executor_thread)
{
    // Every save waits, as a write on a hung mount would. More saves than the executor
    // has threads.
    constexpr int kSaves = 8;
    // The filter looks at the file name only, so this one gate catches the saves of all eight
    // queues, each in its own folder.
    qm::testing::AtomicWriteGate hung([](const fs::path& p) { return p.filename() == "download-queue.json"; });
    std::vector<std::unique_ptr<DownloadQueue>> queues;
    std::vector<std::future<void>> saves;
    for (int i = 0; i < kSaves; ++i) {
        fs::path dir = fresh_dir(("persist-hung-" + std::to_string(i)).c_str());
        queues.push_back(std::make_unique<DownloadQueue>(dir / "download-queue.json", ClientSource{}));
        add(*queues.back(), entry("a"));
    }
    // Each save belongs to a different queue. Saves of one queue would wait for its save lock, and
    // only one of them would ever reach the disk.
    for (auto& q : queues) saves.push_back(asio::co_spawn(Executor::global().get(), persist_queue(*q), asio::use_future));
    // One held write is enough to go on, since how many may be at the disk at once is left open.
    // This and the next check do not end the test on failure: the gate must still be released and
    // the saves awaited before the queues they refer to are destroyed.
    EXPECT_TRUE(qm::testing::wait_until([&] { return hung.held() > 0; })) << "no save reached the disk";

    auto other = asio::co_spawn(Executor::global().get(), answer_seven(), asio::use_future);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the executor is stalled";

    hung.release();
    for (auto& save : saves) EXPECT_EQ(save.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    for (auto& q : queues) EXPECT_TRUE(fs::exists(q->queue_path));
    // get() would block if the coroutine had still not run, so the value is read only when it is
    // there.
    if (other.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        EXPECT_EQ(other.get(), 7);
    }
}

TEST(QueueLoad, each_entry_shows_what_its_files_on_disk_keep_as_downloaded_and_finished)
{
    const fs::path folder = qm::testing::test_folder();
    const fs::path root = folder / "Title g";
    fs::remove_all(folder);
    fs::create_directories(root / "sub");
    auto write = [](const fs::path& path, std::string_view text) { ASSERT_TRUE(write_file_atomic(path, text).ok()); };
    // Gives a file its full length without writing its content, which keeps package-sized files
    // cheap. The stream is closed by its own block before the size is changed.
    auto sized = [](const fs::path& path, std::uint64_t size) {
        fs::create_directories(path.parent_path());
        { std::ofstream(path.native(), std::ios::binary); }
        fs::resize_file(path, size);
    };
    // Builds the journal text for a package of the given size in which only the listed pieces,
    // counted from 0, are done.
    auto journal_of = [](std::uint64_t size, std::vector<std::uint64_t> done) {
        ChunkJournal j = fresh_journal(size);
        j.done = std::move(done);
        return write_chunk_journal(j);
    };
    // One and a half chunks make two pieces: piece 0 is a whole chunk and piece 1 is half of one.
    // Which piece is marked done therefore shows in the sum.
    const std::uint64_t package = kChunkBytes + kChunkBytes / 2;
    // A whole file has no journal any more: all of it is kept.
    write(root / "whole.bin", "12345");
    // The second piece of two is in: half a piece is kept.
    sized(root / "sub" / "part.bin", package);
    write(root / "sub" / "part.bin.qmpart", journal_of(package, {1}));
    // A package cut shorter than its journal says, a journal that does not read, a journal
    // without its package and a link keep nothing.
    sized(root / "short.bin", kChunkBytes / 4);
    write(root / "short.bin.qmpart", journal_of(package, {0}));
    // These seven bytes would count as a finished file if the journal beside it were ignored. Its
    // mere presence marks the file as unfinished, even when it cannot be read.
    write(root / "bad.bin", "1234567");
    write(root / "bad.bin.qmpart", "not a journal");
    write(root / "gone.bin.qmpart", journal_of(package, {0}));
    // Following the link would count the five bytes of whole.bin a second time.
    fs::create_symlink(root / "whole.bin", root / "link.bin");

    auto of = [&](std::string id, DownloadStatus status) {
        QueueEntry e = entry(std::move(id), status);
        e.root = root;
        e.files = {"whole.bin", "sub/part.bin", "short.bin", "bad.bin", "gone.bin", "link.bin", "never.bin"};
        return e;
    };
    QueueEntry unsafe = of("g-unsafe", DownloadStatus::Paused);
    // The path leads back to a file that does exist inside the root, but its form is refused. The
    // whole entry then shows nothing, including its six other files that would pass or be counted
    // as empty.
    unsafe.files.push_back("../Title g/whole.bin");
    auto contents = queue_as_loaded({of("g-paused", DownloadStatus::Paused), of("g-failed", DownloadStatus::Failed),
                                     of("g-cut", DownloadStatus::Downloading), of("g-done", DownloadStatus::Completed),
                                     unsafe});
    auto shown = [&](const char* id) { return run_sync(copy_snapshot(contents.entries.at(id).snapshot)); };
    // Five bytes of whole.bin plus the half chunk of sub/part.bin; the other five files add
    // nothing. The full length of part.bin must not count, only the piece its journal lists.
    const std::uint64_t kept = 5 + kChunkBytes / 2;
    for (const char* id : {"g-paused", "g-failed", "g-cut"}) {
        EXPECT_EQ(shown(id).downloaded_bytes, kept) << id;
        EXPECT_EQ(shown(id).finished_bytes, kept) << id;
    }
    // A completed entry asks nothing before it goes, and unsafe paths are not looked at.
    for (const char* id : {"g-done", "g-unsafe"}) {
        EXPECT_EQ(shown(id).downloaded_bytes, 0u) << id;
        EXPECT_EQ(shown(id).finished_bytes, 0u) << id;
    }
}

TEST(DownloadSnapshot, starts_from_the_entry_and_writes_compactly_in_order)
{
    auto e = entry("g", DownloadStatus::Failed);
    e.error = "boom";
    auto s = new_download_snapshot(e);
    EXPECT_EQ(s.downloaded_bytes, 0u);
    EXPECT_EQ(s.status, DownloadStatus::Failed);
    EXPECT_EQ(s.destination, e.destination);
    EXPECT_TRUE(s.sources.empty());
    // An entry brings no sources of its own, so one is added by hand to have its form in the text
    // as well.
    s.sources.push_back({std::nullopt, "Server", "active", std::string("12 MB/s")});
    // The comparison is on text, so the order of the fields is fixed. An empty current_file or
    // node_id stays in the text as null, unlike the detail of a source report, which is left out
    // when absent.
    EXPECT_EQ(write_download_snapshot(s),
              R"({"game_id":"g","title":"Title g","status":"failed","total_bytes":100,"downloaded_bytes":0,)"
              R"("finished_bytes":0,"bytes_per_second":0,"files_total":1,"files_completed":0,"current_file":null,)"
              R"("destination":"/games/Title g","error":"boom",)"
              R"("sources":[{"node_id":null,"label":"Server","status":"active","detail":"12 MB/s"}]})");
    auto handle = share_snapshot(s);
    EXPECT_EQ(run_sync(copy_snapshot(handle)), s);
}
