// The download commands on a queue in memory: no server, the runner played by the test.
#include "download/commands.h"
#include "download/entry_state.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <atomic>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Runs the pause, cancel, clear and list commands and the entry events on a DownloadQueue with no
// runner behind it; where a test needs one, it sets the active game or plays the taking step
// itself. Fixture::add puts entries in directly, without saving or waking, so a queue file or a
// pending wake-up comes from the command under test. File removal is checked twice, through a
// recorder for the order and on real folders for the effect. The folder returned here is emptied
// on each call, so two fixtures alive at once must not share a name.
fs::path fresh_dir(const std::string& name)
{
    fs::path dir = fs::path(QM_TEST_BINARY_DIR) / "tmp" / "commands" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Root and destination are the literal /games, so a test that lets files be deleted must first set
// a root of its own, as the cancel test does.
QueueEntry entry(std::string id, DownloadStatus status, std::string title = "")
{
    QueueEntry e;
    e.game_id = id;
    e.title = title.empty() ? "Title " + id : title;
    e.kind = "archive";
    e.root = "/games";
    e.destination = "/games";
    e.total_bytes = 100;
    e.files_total = 1;
    e.files = {"Game.zip"};
    e.status = status;
    e.added_at = "2026-12-15T09:54:57+00:00";
    return e;
}

struct Fixture {
    explicit Fixture(const std::string& name) : dir(fresh_dir(name)), queue(dir / "download-queue.json", {}) {}

    void add(QueueEntry e)
    {
        auto c = queue.lock_blocking();
        c->order.push_back(e.game_id);
        auto snap = share_snapshot(new_download_snapshot(e));
        // Copied out first because e is moved away on the next line, and the order in which a
        // call's arguments are evaluated is not fixed, so e.game_id could already be empty there.
        std::string id = e.game_id;
        insert_queue_slot(c->entries, id, new_queue_slot(std::move(e), std::move(snap)));
    }
    // Hands out a copy taken under the lock. Its entry is frozen at that moment and must be
    // fetched again after a command, while the flags and the snapshot are reached through pointers
    // shared with the queue. An unknown id throws from at().
    QueueSlot slot(const std::string& id)
    {
        auto c = queue.lock_blocking();
        return c->entries.at(id);
    }
    DownloadSnapshot snapshot(const std::string& id) { return *slot(id).snapshot->lock_blocking(); }
    bool saved() { return fs::exists(queue.queue_path); }
    // Whether the runner was woken since the last look. The commands send the wake-up
    // before they answer, and with no runner waiting it stays pending; a wait takes it.
    bool woken()
    {
        if (!queue.wake.pending()) return false;
        run_sync(queue.wake.wait());
        return true;
    }

    // Declared before queue because members are initialised in the order they are declared, and
    // the path given to the queue is built from dir.
    fs::path dir;
    DownloadQueue queue;
};

// Keeps removals of files, leftovers and folders in one list, so a test can check the order
// between them. It touches no disk, so made-up roots such as /lib/Game will do.
class RecordingRemover : public detail::FileRemover {
public:
    void remove_file(const fs::path& p) override { calls.push_back("file " + p.generic_string()); }
    void remove_leftovers(const fs::path& p, const TemporaryName& t) override
    {
        calls.push_back("leftovers of " + p.generic_string() + " named " + t.prefix + ".*" + t.suffix);
    }
    void remove_empty_folder(const fs::path& p) override { calls.push_back("folder " + p.generic_string()); }
    std::vector<std::string> calls;
};

void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_atomic(p, "x").ok());
}

}  // namespace

TEST(JournalPath, sits_beside_the_file_with_its_name_extended)
{
    EXPECT_EQ(journal_path("/g/Game.zip"), fs::path("/g/Game.zip.qmpart"));
    auto temporary = journal_temporary(journal_path("/g/Game.zip"));
    EXPECT_EQ(temporary.prefix, "Game.zip");
    EXPECT_EQ(temporary.suffix, ".qmpart.tmp");
    for (const char* name : {"Game.zip.qmpart.tmp", "Game.zip.Ab3dEf6hIj9L.qmpart.tmp"})
        EXPECT_TRUE(is_atomic_write_leftover("/g/Game.zip.qmpart", temporary, name)) << name;
    // These must not match: the journal itself, a leftover of a different file called
    // Game.zip.part2, a middle part with a character outside letters and digits, and a leftover of
    // Other.zip.
    for (const char* name : {"Game.zip.qmpart", "Game.zip.part2.Ab3dEf6hIj9L.qmpart.tmp", "Game.zip.Ab3dEf6h!j9L.qmpart.tmp",
                             "Other.zip.Ab3dEf6hIj9L.qmpart.tmp"})
        EXPECT_FALSE(is_atomic_write_leftover("/g/Game.zip.qmpart", temporary, name)) << name;
    EXPECT_EQ(journal_path("rel/noext"), fs::path("rel/noext.qmpart"));
}

TEST(EntryFromManifest, drops_unsafe_files_but_counts_them_and_names_folder_roots)
{
    DownloadManifest m;
    m.game_id = "g-9";
    m.title = "...";
    m.kind = "folder";
    m.total_bytes = 42;
    // The first path climbs out of the root and is dropped. The second is rewritten: the backslash
    // becomes a slash and the "." step goes, giving data/levels/one.pak.
    m.files = {{"f1", "../escape.bin", 1, {}, {}}, {"f2", "data\\levels/./one.pak", 2, {}, {}}};
    QueueEntry e = entry_from_manifest(m, "/lib", "2026-12-15T09:54:57+00:00");
    // A title of nothing but dots does not become the folder's name; "download" takes its place
    // under the destination.
    EXPECT_EQ(e.root, fs::path("/lib/download"));
    EXPECT_EQ(e.destination, "/lib/download");
    EXPECT_EQ(e.files, (std::vector<std::string>{"data/levels/one.pak"}));
    EXPECT_EQ(e.files_total, 2u);
    EXPECT_EQ(e.status, DownloadStatus::Queued);
    EXPECT_FALSE(e.auto_resume || e.error);

    m.kind = "archive";
    EXPECT_EQ(entry_from_manifest(m, "/lib", "t").root, fs::path("/lib"));
}

TEST(DeleteJobFiles, removes_each_file_before_its_journals_then_empty_folders_deepest_first)
{
    DownloadJob job;
    job.root = "/lib/Game";
    // Folder a is the parent of two.bin and also lies above a/b, yet it may show up only once in
    // the folder removals, after a/b.
    job.files = {"a/b/one.bin", "top.bin", "a/two.bin", "c/d/three.bin"};
    job.is_folder = true;
    RecordingRemover r;
    detail::remove_job_files(job, r);
    // Folders go by depth, a/b and c/d before a and c and the root last, because a folder can only
    // be empty once those inside it are gone.
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "file /lib/Game/a/b/one.bin",
                           "leftovers of /lib/Game/a/b/one.bin.qmpart named one.bin.*.qmpart.tmp",
                           "file /lib/Game/a/b/one.bin.qmpart",
                           "file /lib/Game/top.bin",
                           "leftovers of /lib/Game/top.bin.qmpart named top.bin.*.qmpart.tmp",
                           "file /lib/Game/top.bin.qmpart",
                           "file /lib/Game/a/two.bin",
                           "leftovers of /lib/Game/a/two.bin.qmpart named two.bin.*.qmpart.tmp",
                           "file /lib/Game/a/two.bin.qmpart",
                           "file /lib/Game/c/d/three.bin",
                           "leftovers of /lib/Game/c/d/three.bin.qmpart named three.bin.*.qmpart.tmp",
                           "file /lib/Game/c/d/three.bin.qmpart",
                           "folder /lib/Game/a/b",
                           "folder /lib/Game/c/d",
                           "folder /lib/Game/a",
                           "folder /lib/Game/c",
                           "folder /lib/Game",
                       }));

    job.is_folder = false;
    r.calls.clear();
    detail::remove_job_files(job, r);
    EXPECT_NE(r.calls.back(), "folder /lib/Game");

    job.may_delete_files = false;
    r.calls.clear();
    detail::remove_job_files(job, r);
    EXPECT_TRUE(r.calls.empty());
}

TEST(DeleteJobFiles, leaves_folders_that_still_hold_other_files)
{
    fs::path root = fresh_dir("delete") / "Game";
    for (const char* f : {"a/b/one.bin", "a/b/one.bin.qmpart", "a/b/one.bin.qmpart.tmp", "a/b/one.bin.Ab3dEf6hIj9L.qmpart.tmp",
                          "a/keep.txt", "c/two.bin"})
        touch(root / f);
    auto job = std::make_shared<DownloadJob>();
    job->root = root;
    job->files = {"a/b/one.bin", "c/two.bin", "missing/three.bin"};
    job->is_folder = true;
    run_sync(delete_job_files(job));
    EXPECT_FALSE(fs::exists(root / "a/b"));
    EXPECT_FALSE(fs::exists(root / "c"));
    EXPECT_TRUE(fs::exists(root / "a/keep.txt"));
    EXPECT_TRUE(fs::exists(root));  // not empty

    fs::remove(root / "a/keep.txt");
    // The file is already gone, but its path still names the folder to look at: a is empty now and
    // is removed, and then the root is as well.
    job->files = {"a/keep.txt"};
    run_sync(delete_job_files(job));
    EXPECT_FALSE(fs::exists(root));
}

TEST(PauseDownload, pauses_an_entry_that_is_not_transferred_and_wakes_for_a_queued_one)
{
    Fixture f("pause");
    f.add(entry("done", DownloadStatus::Completed));
    f.add(entry("waiting", DownloadStatus::Queued));

    EXPECT_TRUE(run_sync(pause_download(f.queue, "done")));
    EXPECT_EQ(f.slot("done").entry.status, DownloadStatus::Paused);
    EXPECT_EQ(f.snapshot("done").status, DownloadStatus::Paused);
    EXPECT_TRUE(f.slot("done").pause->load());
    EXPECT_TRUE(f.saved());
    // A completed entry was not waiting for a runner, so there is nothing to wake one for; the
    // queued entry below was.
    EXPECT_FALSE(f.woken());

    EXPECT_TRUE(run_sync(pause_download(f.queue, "waiting")));
    EXPECT_TRUE(f.woken());
    EXPECT_FALSE(run_sync(pause_download(f.queue, "unknown")));

    EXPECT_TRUE(run_sync(mark_paused(f.queue, "waiting", std::string("Sign in to continue downloading."))));
    EXPECT_EQ(f.slot("waiting").entry.error, "Sign in to continue downloading.");
    EXPECT_EQ(f.snapshot("waiting").error, "Sign in to continue downloading.");
}

TEST(ActiveEntry, pause_and_cancel_only_raise_its_flags)
{
    Fixture f("active");
    f.add(entry("g", DownloadStatus::Downloading));
    // Plays a runner holding g. While active names a game, its status is the runner's to change,
    // so the commands may only leave it a request in the flags.
    f.queue.lock_blocking()->active = "g";

    EXPECT_TRUE(run_sync(pause_download(f.queue, "g")));
    QueueSlot s = f.slot("g");
    // Pause raises cancel too, so cancel alone means a cancellation and both together mean a
    // pause.
    EXPECT_TRUE(s.pause->load() && s.cancel->load());
    EXPECT_FALSE(s.delete_files->load());
    EXPECT_EQ(s.entry.status, DownloadStatus::Downloading);

    // s shares its flags with the queue's slot, so this resets the queue's own; otherwise the
    // checks after the cancel would see what the pause left.
    s.pause->store(false);
    s.cancel->store(false);
    EXPECT_TRUE(run_sync(cancel_download(f.queue, "g", true)));
    EXPECT_TRUE(s.cancel->load() && s.delete_files->load());
    EXPECT_FALSE(s.pause->load());
    EXPECT_EQ(f.slot("g").entry.status, DownloadStatus::Downloading);
    EXPECT_EQ(f.snapshot("g").status, DownloadStatus::Downloading);

    run_sync(clear_download(f.queue, "g", true));
    EXPECT_EQ(f.queue.lock_blocking()->order, std::vector<std::string>{"g"});
    EXPECT_FALSE(f.saved());  // none of them wrote the queue
    EXPECT_FALSE(f.woken());
}

TEST(CancelDownload, cancels_in_place_and_removes_the_files_on_request)
{
    Fixture f("cancel");
    fs::path root = f.dir / "lib";
    QueueEntry e = entry("g", DownloadStatus::Paused);
    e.root = root;
    e.files = {"Game.zip"};
    f.add(e);
    touch(root / "Game.zip");
    touch(root / "Game.zip.qmpart");
    {
        // The inner block frees the snapshot before the cancel, which has to write the same
        // record. The temporary slot may go at once, as the queue's slot keeps the snapshot alive.
        auto s = f.slot("g").snapshot->lock_blocking();
        s->downloaded_bytes = 60;
        s->finished_bytes = 60;
    }

    EXPECT_TRUE(run_sync(cancel_download(f.queue, "g", true)));
    QueueSlot s = f.slot("g");
    EXPECT_EQ(s.entry.status, DownloadStatus::Canceled);
    EXPECT_TRUE(s.cancel->load());
    EXPECT_EQ(f.snapshot("g").status, DownloadStatus::Canceled);
    EXPECT_EQ(f.snapshot("g").downloaded_bytes, 0u);
    EXPECT_EQ(f.snapshot("g").finished_bytes, 0u) << "nothing is left to resume from";
    EXPECT_FALSE(fs::exists(root / "Game.zip") || fs::exists(root / "Game.zip.qmpart"));
    EXPECT_TRUE(fs::exists(root));  // an archive's root is the destination itself
    EXPECT_TRUE(f.saved());
    EXPECT_FALSE(f.woken());
    EXPECT_FALSE(run_sync(cancel_download(f.queue, "unknown", false)));
}

TEST(ClearAndList, clear_removes_every_trace_and_list_sorts_titles_by_bytes)
{
    Fixture f("list");
    EXPECT_TRUE(run_sync(list_downloads(f.queue)).empty());
    run_sync(clear_download(f.queue, "nothing", false));
    EXPECT_TRUE(f.saved());  // written even when the queue did not hold the game

    f.add(entry("1", DownloadStatus::Queued, "b"));
    f.add(entry("2", DownloadStatus::Failed, "B"));
    f.add(entry("3", DownloadStatus::Paused, "a"));
    f.add(entry("4", DownloadStatus::Completed, "a"));
    std::vector<std::string> ids;
    for (const auto& s : run_sync(list_downloads(f.queue))) ids.push_back(s.game_id);
    // Capitals sort before small letters by byte value: B is 0x42, a 0x61, b 0x62. The two titled
    // a come out as 3 then 4, the order they were added in.
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4", "1"}));

    f.queue.lock_blocking()->order.push_back("3");  // a file naming a game twice
    run_sync(clear_download(f.queue, "3", false));
    auto c = f.queue.lock_blocking();
    // order was 1, 2, 3, 4, 3 before the clear; both mentions of 3 have to go, or one would point
    // at a game with no slot.
    EXPECT_EQ(c->order, (std::vector<std::string>{"1", "2", "4"}));
    EXPECT_EQ(c->entries.count("3"), 0u);
}

// Ends as soon as it is started; once its future is ready, the strand has been through the tasks
// posted before it.
Task<void> nothing()
{
    co_return;
}

TEST(ActiveEntry, a_pause_that_meets_the_runner_taking_the_entry_is_never_lost)
{
    // The runner's side, as it takes an entry: under the lock, only a still-queued one.
    auto take = [](DownloadQueue& q) -> Task<void> {
        auto c = co_await q.lock();
        QueueSlot* slot = find_queue_slot(*c, "g");
        if (slot && slot->entry.status == DownloadStatus::Queued) {
            c->active = "g";
            slot->entry.status = DownloadStatus::Downloading;
        }
    };
    Fixture f("race");
    f.add(entry("g", DownloadStatus::Queued));
    // The lock serves its waiters in arrival order: the pause first, then the runner, so
    // the runner's turn comes right after the pause's first hold of the lock. One strand
    // starts them in that order, and a last task on it shows that both are waiting.
    auto held = f.queue.lock_blocking();
    auto strand = asio::make_strand(Executor::global().io());
    auto pause = asio::co_spawn(strand, pause_download(f.queue, "g"), asio::use_future);
    auto runner = asio::co_spawn(strand, take(f.queue), asio::use_future);
    asio::co_spawn(strand, nothing(), asio::use_future).get();
    { auto release = std::move(held.guard); }
    EXPECT_TRUE(pause.get());
    runner.get();

    QueueSlot s = f.slot("g");
    // Had the pause only looked at the entry in its first hold and changed it in a later one, take
    // would have come between and made g active and Downloading.
    EXPECT_FALSE(f.queue.lock_blocking()->active.has_value());
    EXPECT_EQ(s.entry.status, DownloadStatus::Paused);
}

TEST(EntryState, every_event_leaves_the_record_showing_the_entrys_status_error_and_destination)
{
    using K = EntryEvent::Kind;
    using S = DownloadStatus;
    struct Case {
        S from;
        bool held;  // the runner holds the entry
        K event;
        S to;
        // Whether active is still set after the event. End and NotSignedIn clear it, and so does
        // Release, which leaves the status at Downloading.
        bool held_after;
    } cases[] = {
        {S::Paused, false, K::Resume, S::Queued, false},     {S::Queued, false, K::Resume, S::Queued, false},
        {S::Downloading, true, K::Resume, S::Downloading, true},
        {S::Completed, false, K::Pause, S::Paused, false},   {S::Downloading, true, K::Pause, S::Downloading, true},
        {S::Failed, false, K::Cancel, S::Canceled, false},   {S::Downloading, true, K::Cancel, S::Downloading, true},
        {S::Queued, true, K::Start, S::Downloading, true},   {S::Queued, false, K::Start, S::Queued, false},
        {S::Queued, true, K::NotSignedIn, S::Paused, false}, {S::Downloading, true, K::End, S::Completed, false},
        {S::Paused, false, K::End, S::Paused, false},        {S::Downloading, true, K::Release, S::Downloading, false},
    };
    for (const auto& c : cases) {
        Fixture f("entry-state");
        QueueEntry e = entry("g", c.from);
        e.error = "earlier";
        f.add(e);
        // Set apart from the status, because the runner can hold an entry that is still Queued, as
        // the Start and NotSignedIn rows need.
        if (c.held) f.queue.lock_blocking()->active = "g";
        EntryEvent event(c.event);
        event.decide = [](const EndFlags&) { return Ending{DownloadStatus::Completed, std::nullopt, false}; };
        std::string id = "g";
        (void)run_sync(apply_locked(f.queue, id, event));

        QueueSlot s = f.slot("g");
        DownloadSnapshot record = f.snapshot("g");
        std::string what = std::string(download_status_name(c.from)) + (c.held ? " held, event " : ", event ") +
                           std::to_string(static_cast<int>(c.event));
        EXPECT_EQ(s.entry.status, c.to) << what;
        EXPECT_EQ(f.queue.lock_blocking()->active.has_value(), c.held_after) << what;
        if (s.entry.status != c.from) {  // changed: the record follows in the same step
            EXPECT_EQ(record.status, s.entry.status) << what;
            EXPECT_EQ(record.error, s.entry.error) << what;
            EXPECT_EQ(record.destination, s.entry.destination) << what;
        }
    }
}
