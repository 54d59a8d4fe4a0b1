// Who else may change what the client trusts as the member's own: one table of owners and
// modes, each row driven through the real command it guards (a download's start and
// resume, adding a storage location, an install, an import, a launch) in a child process
// that runs as root or as a member who is not root. The files of each row are made by the test as
// root, in a folder every user may enter; "another user" and the member who is not root
// are user ids no account has here.
#include "download/commands.h"
#include "download/engine/journal.h"
#include "engine_support.h"
#include "launch_fixture.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "ntfs_drive.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "platform/trust.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Forks a child for every row that runs, so each meets the client's commands with real user ids,
// owners and modes rather than mocked ones. The parent stays root: it lays out a scene, registers
// a package on a local fake server and lets the row's plant change the scene. The child takes the
// row's user id, sends one command through the dispatcher and writes a JSON report into a pipe.
// Expected texts are worked out from the scene after the plant, since a plant may move its paths.
// A second, smaller test checks the private group rule on account lists held in memory.
extern char** environ;

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kMember = 54321;  // a member who is not root
constexpr uid_t kOther = 12345;   // another user of this computer
// A group that is not root's own: nogroup, the primary group of several accounts here.
constexpr gid_t kSharedGroup = 65534;

// The size decides how many chunk requests a row can expect: 1000 bytes make a single chunk with
// index 0, so a fetched package shows one range request and a package that was taken up shows
// none.
constexpr std::uint64_t kPackageBytes = 1000;  // one chunk
const std::string kTitle = "Kestrel Run";

// Each value picks one branch of run_command. launch puts the game straight into the registry,
// while import_and_launch reaches it through link_installed, so the plant of such a row must
// create the game folder itself.
enum class Command { start_download, resume_download, add_location, install, launch, import_and_launch };

// The places of one row. The test makes them (as root) before the child runs the command.
struct Scene {
    // The other paths are set below this folder before the plant runs, except that a row with an
    // NTFS drive has its library on that drive.
    fs::path root;
    uid_t member = kRoot;
    fs::path data, home, downloads, library, location;
    std::string game;
    json file;  // the package's record on the fake archive
    std::string server_url, token;

    // Worked out on each call and not stored, because a plant may point downloads elsewhere. After
    // a row sets it to root/shared/downloads, this and journal() follow without further changes.
    fs::path package() const { return downloads / (kTitle + ".zip"); }
    fs::path journal() const { return journal_path(package()); }
    fs::path game_folder() const { return library / kTitle; }
    fs::path program() const { return game_folder() / "KestrelRun.sh"; }
    fs::path imported_program() const { return game_folder() / "KestrelRun.exe"; }  // what an import finds
};

// lchown changes a symbolic link itself. One row plants a link whose target does not exist, and a
// chown that follows links would fail there. The assertion leaves only this helper, so the test
// body has to look for a fatal failure once the plant has returned.
void own(const fs::path& p, uid_t uid, gid_t gid)
{
    ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
}
// Uses the user id as the group id too: root's files get group 0 and the member's get group 54321,
// the same group the child switches to.
void own(const fs::path& p, uid_t uid) { own(p, uid, uid); }
// Modes are set by chmod after creation because the umask cuts the mode asked for at creation:
// 0777 under umask 022 would come out as 0755, and the row would test nothing.
void set_mode(const fs::path& p, mode_t mode)
{
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}
void folder(const fs::path& p, uid_t uid, mode_t mode)
{
    // Missing parents are made as well, but owner and mode go to the last folder alone. Rows about
    // a parent, such as root/shared or root/theirs, therefore set that parent in a step of their
    // own. On a folder that exists already this only resets owner and mode.
    fs::create_directories(p);
    own(p, uid);
    set_mode(p, mode);
}
void write(const fs::path& p, const std::string& bytes, uid_t uid, mode_t mode)
{
    {
        // The inner block closes the stream, so the bytes are on file before owner and mode
        // change. An existing file is cut to nothing first.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    own(p, uid);
    set_mode(p, mode);
}
// Adds the ACL `entries` (setfacl's form, "u:12345:rwx,d:u:12345:rwx") to `p`. Where the
// file system keeps no ACLs (it refuses them, or takes them and keeps none) the row
// skips, once its plant has returned.
void add_acl(const fs::path& p, const std::string& entries)
{
    // posix_spawnp takes pointers to writable characters, so each argument lives in a named string
    // that outlasts the call.
    std::string tool = "setfacl", flag = "-m", entries_arg = entries, path = p.string();
    char* argv[] = {tool.data(), flag.data(), entries_arg.data(), path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, which is why strerror is
    // given the result itself.
    int spawned = ::posix_spawnp(&pid, "setfacl", nullptr, nullptr, argv, environ);
    ASSERT_EQ(spawned, 0) << "setfacl does not start (scripts/bootstrap installs acl): " << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool set = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // getxattr sets errno only when it fails, so an old value has to be cleared before the
    // comparison with EOPNOTSUPP. With size 0 the call answers the attribute's length and copies
    // nothing.
    errno = 0;
    const bool kept = ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
    // The entries given here name a user or a group, which mode bits can't hold, so a kept ACL
    // shows up as an attribute. A clean exit without the attribute skips the row, and so does
    // EOPNOTSUPP. If setfacl fails for another reason, the assertion below fails the row. The skip
    // leaves only this function, and the rest of the plant still runs.
    if ((!kept && errno == EOPNOTSUPP) || (set && !kept)) GTEST_SKIP() << "the file system of " << p << " keeps no ACLs";
    ASSERT_TRUE(set) << "setfacl -m " << entries << " " << p;
}

// ACL entries in setfacl's form.
std::string user_may(uid_t uid, const char* perms)
{
    return "u:" + std::to_string(uid) + ":" + perms;
}
std::string group_may(gid_t gid, const char* perms)
{
    return "g:" + std::to_string(gid) + ":" + perms;
}
// A folder shared with `uid`, for what it holds now and what is made in it later.
std::string shared_with(uid_t uid)
{
    // For 12345 this gives u:12345:rwx,d:u:12345:rwx. The first entry applies to the folder
    // itself; the d: entry is its default, which the kernel hands to files and folders created in
    // it later.
    return user_may(uid, "rwx") + ",d:" + user_may(uid, "rwx");
}

// Whether the kernel lets `uid` open `p` for writing.
bool may_write_as(uid_t uid, const fs::path& p)
{
    // The ids are changed in a child, so the test process stays root for the rows that follow.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The user id goes last: once it is no longer root, the process may not change its groups.
        // Clearing the extra groups matters too, as one of root's could otherwise grant the write.
        bool became = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
        ::_exit(became && ::open(p.c_str(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait, a signal and a nonzero exit all count as no, so a yes means
    // that the open really succeeded.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read(const fs::path& p)
{
    auto bytes = read_file(p);
    // The placeholder matches no planted or fetched content, so an unreadable file fails the
    // comparison with a text that says why.
    return bytes.ok() ? *bytes : std::string("(unreadable)");
}

// A journal that lists the package's one chunk as done.
std::string journal_of_everything()
{
    ChunkJournal j = fresh_journal(kPackageBytes);
    // Index 0 is the only chunk of a 1000 byte package, so this journal claims a finished
    // download. A client that believes it asks for no chunk, and the rows tell by the request
    // count whether it did.
    j.done = {0};
    return write_chunk_journal(j);
}
const std::string kTheirs(kPackageBytes, 'x');  // another user's "package", padded to the size

// What someone planted at the package's and the journal's names, owned by `uid` with `mode`.
void plant_package_and_journal(const Scene& s, uid_t uid, mode_t mode, gid_t gid)
{
    write(s.package(), kTheirs, uid, mode);
    write(s.journal(), journal_of_everything(), uid, mode);
    // write has just given both files the group numbered like the user, so the row's own group is
    // set afterwards: 65534 for the shared group rows, 0 for root's private group.
    own(s.package(), uid, gid);
    own(s.journal(), uid, gid);
}

std::string others_can_change(const fs::path& folder)
{
    // Compared as a whole with the child's error or with a location's warning, so the client's
    // wording must match to the letter. Despite the parameter's name, the launch rows also pass a
    // program file.
    return "Another user of this computer can change " + folder.string() + "; choose a folder only you can change.";
}
std::string belongs_to_another_user(const fs::path& file)
{
    return file.string() + " belongs to another user of this computer. Ask them to remove it, or download to another folder.";
}

// The names beside `p` that keep what stood there aside.
std::vector<fs::path> kept_aside(const fs::path& p)
{
    std::vector<fs::path> out;
    // For the package the prefix is "Kestrel Run.zip.corrupt-". Only the start of a name is
    // compared, so whatever follows the prefix may vary from run to run.
    const std::string prefix = p.filename().string() + ".corrupt-";
    for (const auto& e : fs::directory_iterator(p.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// ---- the child ---------------------------------------------------------------------

shell::Answer call(const std::shared_ptr<AppState>& state, const std::shared_ptr<WaitingSink>& sink,
                   const std::string& name, json args)
{
    // The reply callback and this function share the promise, so it lives as long as either needs
    // it. The command has to answer exactly once: without an answer get() blocks, and a second
    // set_value would throw.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::CommandCall c{name, std::move(args),
                         shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
    // A command that is not routed is answered here at once, since waiting on the future would
    // then never end.
    if (!dispatch_command(c, state, sink)) return {false, "not routed: " + name};
    return future.get();
}

std::string error_of(const shell::Answer& a)
{
    // A failed answer is expected to carry its text as a JSON string. Any other type makes get
    // throw, and run_as_member's child turns that into a report of its own.
    return a.ok ? std::string() : a.value.get<std::string>();
}

// How the runner ended the row's entry: its error (empty once completed).
json download_end(const std::shared_ptr<AppState>& state, const std::string& game)
{
    std::optional<QueueEntry> ended;
    bool done = wait_until([&] {
        // The entry is copied while the queue is locked, because the slot pointer must not be used
        // after the lock is released. The wait goes on while the slot is absent, the entry is in
        // progress or the queue still has something active.
        auto q = state->downloads->lock_blocking();
        const QueueSlot* slot = find_queue_slot(*q, game);
        if (!slot || is_in_progress(slot->entry.status) || q->active) return false;
        ended = slot->entry;
        return true;
    });
    if (!done) return {{"error", "the entry did not end"}};
    // An entry that ended without completing and without a text reports "(no error)" and not an
    // empty string, so it can't pass for success in a row that expects the command to go through.
    return {{"error", ended->status == DownloadStatus::Completed ? std::string() : ended->error.value_or("(no error)")},
            {"status", download_status_name(ended->status)}};
}

json run_command(const Scene& s, Command command)
{
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto processes = std::make_shared<FakeProcesses>();
    platform::set_processes(processes);
    auto sink = std::make_shared<WaitingSink>();
    // The runner is held back so that each download branch starts it at the right moment: before
    // the command for a fresh start, but only after the queue has been filled for a resume.
    auto state = setup_state_in(s.data, sink, RunnerStart::held_back);
    // This makes the scene's library the client's install folder. Rows that change only the
    // library's mode or ACL depend on it, and so do those that look for a warning on a location
    // already set up.
    state->settings.write_blocking()->install_dir = s.library;
    *state->session->write_blocking() = StoredSession{s.server_url, s.token, "demo", "user", std::nullopt};

    switch (command) {
    case Command::start_download: {
        start_queue_runner(state->downloads, sink);
        auto started = call(state, sink, "start_download", {{"gameId", s.game}, {"destination", s.downloads.string()}});
        if (!started.ok) return {{"error", error_of(started)}};
        return download_end(state, s.game);
    }
    case Command::resume_download: {
        // As a start finds an entry that an earlier run left queued.
        QueueEntry e;
        e.game_id = s.game;
        e.title = kTitle;
        e.kind = "archive";
        e.root = s.downloads;
        e.destination = s.downloads.string();
        e.total_bytes = kPackageBytes;
        e.files_total = 1;
        // The name has to equal that of Scene::package(), and the size above that of the planted
        // journal, or the runner would look at other files than those the row planted.
        e.files = {kTitle + ".zip"};
        e.added_at = "2026-12-15T10:00:00+00:00";
        auto snapshot = share_snapshot(new_download_snapshot(e));
        {
            // The order and the slot are filled under one lock, and the block releases it before
            // the runner starts, so the runner never sees the id without its entry.
            auto q = state->downloads->lock_blocking();
            q->order.push_back(s.game);
            insert_queue_slot(q->entries, s.game, new_queue_slot(std::move(e), snapshot));
        }
        start_queue_runner(state->downloads, sink);
        return download_end(state, s.game);
    }
    case Command::add_location: {
        auto settings = call(state, sink, "get_settings", json::object());
        if (!settings.ok) return {{"error", error_of(settings)}};
        json patch = settings.value;
        // The whole settings object is read, extended by one folder and sent back, so the other
        // settings keep their values.
        patch["extraInstallDirs"].push_back(s.location.string());
        auto updated = call(state, sink, "update_settings", {{"patch", patch}});
        // Listed even when the update was refused, so one report carries both the error and the
        // warnings. A location without a warning appears with null, which differs from not being
        // listed.
        auto listed = call(state, sink, "list_storage_locations", json::object());
        json warnings = json::object();
        if (listed.ok)
            for (const auto& l : listed.value) warnings[l["path"].get<std::string>()] = l["warning"];
        return {{"error", error_of(updated)}, {"warnings", warnings}};
    }
    case Command::install: {
        auto installed = call(state, sink, "finish_install",
                              {{"gameId", s.game}, {"title", kTitle}, {"downloadedPath", s.package().string()}});
        if (!installed.ok) return {{"error", error_of(installed)}};
        return {{"error", ""}, {"installPath", installed.value["installPath"]}};
    }
    case Command::launch: {
        InstalledGame game{s.game, kTitle, s.game_folder(), s.program(), 0, "2024-03-01T09:30:00+00:00", std::nullopt};
        // The record goes in directly, without an install or an import, so a refusal in these rows
        // comes from the launch and not from an earlier step.
        state->registry->games.write_blocking()->insert_or_assign(s.game, game);
        auto launched = call(state, sink, "launch_game", {{"gameId", s.game}});
        std::lock_guard lk(processes->mutex);
        return {{"error", error_of(launched)}, {"started", processes->started.size()}};
    }
    case Command::import_and_launch: {
        auto linked = call(state, sink, "link_installed",
                           {{"gameId", s.game}, {"title", kTitle}, {"path", s.game_folder().string()}});
        // The prefix keeps a refused import from matching the launch refusal that the row expects,
        // even if both name the same folder.
        if (!linked.ok) return {{"error", "the import failed: " + error_of(linked)}};
        auto launched = call(state, sink, "launch_game", {{"gameId", s.game}});
        std::lock_guard lk(processes->mutex);
        return {{"error", error_of(launched)}, {"started", processes->started.size()}};
    }
    }
    return {{"error", "no such command"}};
}

// Runs the command in a child that is `s.member` (root stays root) and answers its report.
// Each row forks before anything in this process starts a thread of the client's.
json run_as_member(const Scene& s, Command command)
{
    int fds[2];
    if (::pipe(fds) != 0) return {{"error", "no pipe"}};
    // The child leaves through _exit, so it runs none of the parent's test teardown and doesn't
    // print output buffered before the fork a second time.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // A root row keeps its ids. Otherwise groups are dropped first and the user id last, with
        // real, effective and saved ids all set, so the child can't return to root. A failed step
        // is reported, and the command is then not run as the wrong user.
        bool became = s.member == kRoot || (::setgroups(0, nullptr) == 0 && ::setresgid(s.member, s.member, s.member) == 0 &&
                                            ::setresuid(s.member, s.member, s.member) == 0);
        ::setenv("HOME", s.home.c_str(), 1);
        // An exception that left this block would unwind into the test framework inside the child
        // and carry on with the parent's tests there, so it becomes an error text.
        try {
            report = became ? run_command(s, command).dump() : json{{"error", "could not become the member"}}.dump();
        } catch (const std::exception& e) {
            report = json{{"error", std::string("the child failed: ") + e.what()}}.dump();
        }
        (void)write_all(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // The loop ends at end of file, which comes only once every write end is closed; that is why
    // the parent closes its own first. Reading before waitpid matters as well: a report larger
    // than the pipe's buffer would block the child while the parent waited for it to exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Parsing without exceptions turns a cut or empty text into a discarded value. The status
    // reported then is the raw wait status: 256 means exit code 1, and 9 means ended by signal 9.
    auto report = json::parse(text, nullptr, false);
    if (report.is_discarded()) return {{"error", "no report from the child (status " + std::to_string(status) + ")"}};
    return report;
}

// ---- the table ---------------------------------------------------------------------

struct Outcome {
    json report;
    std::string error() const { return report.value("error", std::string("(no report)")); }
};

struct Case {
    // Serves as the test's name and, with "trust-" in front, as the game id. It must be unique and
    // hold only letters, digits and underscores, as the test framework demands.
    const char* name;
    Command command;
    uid_t member;
    // Changes the scene's owners and modes from the member's own 0755 folders.
    std::function<void(Scene&)> plant;
    // The refusal's text, or empty when the command goes through.
    std::function<std::string(const Scene&)> refusal;
    // What else the row looks at afterwards.
    std::function<void(const Scene&, const Outcome&, FakeServer&)> also = nullptr;
    // Without a value the library is an ordinary folder. An empty string still asks for a drive,
    // mounted with no extra options, so the two must not be merged.
    std::optional<std::string> ntfs_options = std::nullopt;  // the library on an NTFS drive mounted so
    bool needs_private_root_group = false;  // group 0 is root's alone in this machine's accounts
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::function<std::string(const Scene&)> goes_through()
{
    // Empty is also what a report's error holds after success, so a single comparison serves both
    // refused and accepted commands.
    return [](const Scene&) { return std::string(); };
}

// The planted files were neither used nor changed: kept aside whole, or left where they were.
void expect_planted_files_kept(const Scene& s, bool moved)
{
    // With moved set, exactly one file beside each name must hold the planted bytes; the count is
    // asserted first because front() on an empty list is undefined. Otherwise nothing may stand
    // aside and the original must still read the same.
    for (const fs::path& p : {s.package(), s.journal()}) {
        auto aside = kept_aside(p);
        const std::string planted = p == s.package() ? kTheirs : journal_of_everything();
        if (moved) {
            ASSERT_EQ(aside.size(), 1u) << p;
            EXPECT_EQ(read(aside.front()), planted);
        } else {
            EXPECT_TRUE(aside.empty()) << p;
            EXPECT_EQ(read(p), planted);
        }
    }
}

// The download fetched the package from the archive instead of taking up what was planted.
void expect_fetched(const Scene& s, const Outcome& o, FakeServer& server)
{
    EXPECT_EQ(o.report.value("status", ""), "completed");
    // One range request shows that the single chunk was fetched, and the hash shows that the file
    // now holds the archive's bytes and not the planted filler of x.
    EXPECT_EQ(chunk_ranges(server, s.game).size(), 1u);
    EXPECT_EQ(sha256_hex(read(s.package())), s.file["sha256"]);
}

void expect_taken_up_without_requests(const Scene& s, const Outcome& o, FakeServer& server)
{
    EXPECT_EQ(o.report.value("status", ""), "completed");
    EXPECT_EQ(chunk_ranges(server, s.game).size(), 0u) << "the member's own journal is their progress";
}

std::function<void(Scene&)> the_library_only(mode_t mode, uid_t owner = kRoot)
{
    // Mode and owner are captured by value because the plant runs long after this function has
    // returned. In a member's row the library changes from their own 0755 folder to one owned by
    // root.
    return [=](Scene& s) { folder(s.library, owner, mode); };
}

// Neighbouring rows often differ in one property, such as the group or the user who runs the
// command, so the pair shows what decides. Fields are filled by position: a row that sets the last
// one has to spell out those before it.
const Case kCases[] = {
    // A package and journal that another user planted in a shared download folder.
    {"start_another_users_package_in_a_sticky_folder_fails_naming_it", Command::start_download, kMember,
     [](Scene& s) {
         // In a sticky folder only root, the folder's owner or a file's owner may rename or remove
         // that file. The member can't move the planted files aside here, so the start must fail,
         // whereas the root row after it can move them.
         folder(s.downloads, kRoot, 01777);
         plant_package_and_journal(s, kOther, 0666, kOther);
     },
     [](const Scene& s) { return belongs_to_another_user(s.package()); },
     [](const Scene& s, const Outcome&, FakeServer& server) {
         expect_planted_files_kept(s, false);
         EXPECT_EQ(chunk_ranges(server, s.game).size(), 0u);
     }},
    {"start_another_users_package_in_a_sticky_folder_is_kept_aside_by_root", Command::start_download, kRoot,
     [](Scene& s) {
         folder(s.downloads, kRoot, 01777);
         plant_package_and_journal(s, kOther, 0644, kOther);
     },
     goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer& server) {
         expect_planted_files_kept(s, true);
         expect_fetched(s, o, server);
     }},
    {"start_another_users_package_in_the_members_folder_is_kept_aside", Command::start_download, kMember,
     [](Scene& s) { plant_package_and_journal(s, kOther, 0644, kOther); }, goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer& server) {
         // The member owns this folder, which has no sticky bit, so they may rename files in it
         // that belong to someone else.
         expect_planted_files_kept(s, true);
         expect_fetched(s, o, server);
     }},
    {"start_the_members_package_that_others_may_write_is_kept_aside", Command::start_download, kMember,
     [](Scene& s) { plant_package_and_journal(s, kMember, 0666, kMember); }, goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer& server) {
         expect_planted_files_kept(s, true);
         expect_fetched(s, o, server);
     }},
    {"start_the_members_own_package_and_journal_are_taken_up", Command::start_download, kMember,
     [](Scene& s) { plant_package_and_journal(s, kMember, 0644, kMember); }, goes_through(),
     expect_taken_up_without_requests},
    {"start_a_package_its_private_group_may_write_is_taken_up", Command::start_download, kRoot,
     [](Scene& s) { plant_package_and_journal(s, kRoot, 0664, 0); }, goes_through(), expect_taken_up_without_requests,
     std::nullopt, true},
    {"start_a_package_a_shared_group_may_write_is_kept_aside", Command::start_download, kRoot,
     [](Scene& s) { plant_package_and_journal(s, kRoot, 0664, kSharedGroup); }, goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer& server) {
         expect_planted_files_kept(s, true);
         expect_fetched(s, o, server);
     }},
    {"start_a_package_an_acl_lets_another_user_write_is_kept_aside", Command::start_download, kRoot,
     [](Scene& s) {
         // Adding a named entry makes setfacl recompute the mask, which then shows as the group
         // bits: 0644 reads as 0664 afterwards. The group is root's own, so the entry for user
         // 12345 is what sets these files apart.
         plant_package_and_journal(s, kRoot, 0644, 0);
         add_acl(s.package(), user_may(kOther, "rw"));
         add_acl(s.journal(), user_may(kOther, "rw"));
     },
     goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer& server) {
         expect_planted_files_kept(s, true);
         expect_fetched(s, o, server);
     }},
    {"resume_another_users_link_at_the_journal_in_a_sticky_folder_fails_naming_it", Command::resume_download, kMember,
     [](Scene& s) {
         folder(s.downloads, kRoot, 01777);
         // The target is never created, and the link belongs to another user. The expected text
         // names the journal's path, and the later check finds the link still in place.
         fs::create_symlink(s.root / "elsewhere", s.journal());
         own(s.journal(), kOther);
     },
     [](const Scene& s) { return belongs_to_another_user(s.journal()); },
     [](const Scene& s, const Outcome&, FakeServer&) { EXPECT_TRUE(fs::is_symlink(s.journal())); }},
    // A download folder that others can change.
    {"start_into_a_folder_everyone_may_write_is_refused", Command::start_download, kRoot,
     [](Scene& s) { folder(s.downloads, kRoot, 0777); }, [](const Scene& s) { return others_can_change(s.downloads); },
     [](const Scene& s, const Outcome&, FakeServer& server) { EXPECT_EQ(chunk_ranges(server, s.game).size(), 0u); }},
    {"start_below_a_folder_everyone_may_write_is_refused_naming_that_folder", Command::start_download, kRoot,
     [](Scene& s) {
         // The download folder itself is 0755 and root's; only its parent is open to everyone.
         // Whoever may write the parent can swap the folder beneath it, so the refusal has to name
         // the parent.
         s.downloads = s.root / "shared" / "downloads";
         folder(s.downloads, kRoot, 0755);
         set_mode(s.root / "shared", 0777);
     },
     [](const Scene& s) { return others_can_change(s.root / "shared"); }},
    {"resume_in_a_folder_everyone_may_write_now_fails", Command::resume_download, kRoot,
     [](Scene& s) { folder(s.downloads, kRoot, 0777); }, [](const Scene& s) { return others_can_change(s.downloads); }},
    // Adding a storage location.
    {"add_a_location_everyone_may_write_is_refused", Command::add_location, kRoot,
     [](Scene& s) { folder(s.location, kRoot, 0777); }, [](const Scene& s) { return others_can_change(s.location); }},
    {"add_a_location_below_a_folder_another_user_owns_is_refused", Command::add_location, kMember,
     [](Scene& s) {
         s.location = s.root / "theirs" / "games";
         folder(s.location, kMember, 0755);
         // The member owns games, but the owner of the folder above it can rename games away and
         // put another in its place.
         own(s.root / "theirs", kOther);
     },
     [](const Scene& s) { return others_can_change(s.root / "theirs"); }},
    {"add_a_location_in_a_sticky_folder_goes_through", Command::add_location, kRoot,
     [](Scene& s) { folder(s.location, kRoot, 01777); }, goes_through()},
    {"add_a_location_its_private_group_may_write_goes_through", Command::add_location, kRoot,
     [](Scene& s) {
         folder(s.location, kRoot, 0775);
         own(s.location, kRoot, 0);
     },
     goes_through(), nullptr, std::nullopt, true},
    {"add_a_location_a_shared_group_may_write_is_refused", Command::add_location, kRoot,
     [](Scene& s) {
         // The same 0775 as in the row before. Only the group differs, 65534 instead of 0, and
         // that turns acceptance into refusal.
         folder(s.location, kRoot, 0775);
         own(s.location, kRoot, kSharedGroup);
     },
     [](const Scene& s) { return others_can_change(s.location); }},
    // The rows with an ACL that run as root make their files root's, of root's private
    // group, which may write: only the entries the ACL names refuse.
    {"add_a_location_an_acl_lets_another_user_write_is_refused", Command::add_location, kRoot,
     [](Scene& s) { add_acl(s.location, shared_with(kOther)); },
     [](const Scene& s) { return others_can_change(s.location); }},
    {"add_a_location_an_acl_lets_a_shared_group_write_is_refused", Command::add_location, kRoot,
     [](Scene& s) { add_acl(s.location, group_may(kSharedGroup, "rwx")); },
     [](const Scene& s) { return others_can_change(s.location); }},
    {"a_location_already_set_up_that_others_may_write_is_marked", Command::add_location, kRoot,
     [](Scene& s) { folder(s.library, kRoot, 0777); }, goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         EXPECT_EQ(o.report["warnings"].value(s.library.string(), json()), others_can_change(s.library));
         // The fallback "(absent)" makes the comparison with null strict: the new location must be
         // in the list and carry no warning.
         EXPECT_EQ(o.report["warnings"].value(s.location.string(), json("(absent)")), json());
     }},
    {"a_location_already_set_up_that_an_acl_lets_another_user_write_is_marked", Command::add_location, kRoot,
     [](Scene& s) { add_acl(s.library, shared_with(kOther)); }, goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         EXPECT_EQ(o.report["warnings"].value(s.library.string(), json()), others_can_change(s.library));
     }},
    // Installing.
    {"install_into_a_library_everyone_may_write_is_refused", Command::install, kRoot, the_library_only(0777),
     [](const Scene& s) { return others_can_change(s.library); },
     [](const Scene& s, const Outcome&, FakeServer&) { EXPECT_FALSE(fs::exists(s.game_folder())); }},
    {"install_from_a_download_folder_everyone_may_write_is_refused", Command::install, kRoot,
     [](Scene& s) { folder(s.downloads, kRoot, 0777); }, [](const Scene& s) { return others_can_change(s.downloads); }},
    {"install_into_a_sticky_library_goes_through", Command::install, kMember, the_library_only(01777), goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         EXPECT_EQ(o.report.value("installPath", ""), s.game_folder().string());
         struct stat st {};
         // lstat looks at the entry itself, so a link at this name would not be mistaken for a
         // folder that the member owns.
         ASSERT_EQ(::lstat(s.game_folder().c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, kMember);
     }},
    {"install_takes_a_folder_its_private_group_may_write", Command::install, kRoot,
     [](Scene& s) {
         folder(s.game_folder(), kRoot, 0775);
         own(s.game_folder(), kRoot, 0);
     },
     goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         EXPECT_EQ(o.report.value("installPath", ""), s.game_folder().string());
     },
     std::nullopt, true},
    {"install_passes_over_a_folder_a_shared_group_may_write", Command::install, kRoot,
     [](Scene& s) {
         folder(s.game_folder(), kRoot, 0775);
         own(s.game_folder(), kRoot, kSharedGroup);
     },
     goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         // The existing folder is left alone, and the install goes to "Kestrel Run (2)" beside it.
         EXPECT_EQ(o.report.value("installPath", ""), (s.library / (kTitle + " (2)")).string());
     }},
    {"install_passes_over_a_folder_an_acl_lets_another_user_write", Command::install, kRoot,
     [](Scene& s) {
         folder(s.game_folder(), kRoot, 0755);
         add_acl(s.game_folder(), user_may(kOther, "rwx"));
     },
     goes_through(),
     [](const Scene& s, const Outcome& o, FakeServer&) {
         EXPECT_EQ(o.report.value("installPath", ""), (s.library / (kTitle + " (2)")).string());
     }},
    // Play.
    {"launch_from_a_library_everyone_may_write_is_refused", Command::launch, kRoot, the_library_only(0777),
     [](const Scene& s) { return others_can_change(s.library); }},
    {"launch_of_a_game_folder_another_user_put_in_its_place_is_refused", Command::launch, kMember,
     [](Scene& s) {
         own(s.program(), kOther);
         own(s.game_folder(), kOther);
     },
     [](const Scene& s) { return others_can_change(s.game_folder()); }},
    {"launch_of_a_program_another_user_owns_is_refused", Command::launch, kMember,
     [](Scene& s) { own(s.program(), kOther); }, [](const Scene& s) { return others_can_change(s.program()); }},
    {"launch_of_a_program_others_may_write_is_refused", Command::launch, kMember,
     [](Scene& s) { set_mode(s.program(), 0757); }, [](const Scene& s) { return others_can_change(s.program()); }},
    {"launch_of_the_members_own_game_goes_through", Command::launch, kMember, [](Scene&) {}, goes_through()},
    {"launch_from_a_sticky_library_goes_through_when_the_game_folder_is_the_members", Command::launch, kMember,
     the_library_only(01777), goes_through()},
    {"launch_from_a_sticky_library_is_refused_when_the_game_folder_is_another_users", Command::launch, kMember,
     [](Scene& s) {
         // Here the refusal names the library, while in a library that is the member's own 0755
         // folder the same foreign game folder is named itself.
         folder(s.library, kRoot, 01777);
         own(s.game_folder(), kOther);
     },
     [](const Scene& s) { return others_can_change(s.library); }},
    {"launch_from_a_folder_its_private_group_may_write_goes_through", Command::launch, kRoot,
     [](Scene& s) { set_mode(s.game_folder(), 0775); }, goes_through(), nullptr, std::nullopt, true},
    {"launch_from_a_folder_a_shared_group_may_write_is_refused", Command::launch, kRoot,
     [](Scene& s) {
         set_mode(s.game_folder(), 0775);
         own(s.game_folder(), kRoot, kSharedGroup);
     },
     [](const Scene& s) { return others_can_change(s.game_folder()); }},
    // What an ACL lets others write, files and folders alike.
    {"launch_of_a_game_copied_into_a_library_an_acl_shares_with_another_user_is_refused", Command::import_and_launch,
     kRoot,
     [](Scene& s) {
         set_mode(s.library, 0775);
         add_acl(s.library, shared_with(kOther));
         // The member copies the game in, as the library's default ACL and umask 002 have it.
         const mode_t umask_before = ::umask(002);
         // An import row gets no game folder from the test body, so it is first created here,
         // after the ACL, and inherits the library's default entries.
         fs::create_directory(s.game_folder());
         // Under a default ACL the group bits of the requested mode become the mask. With 0775 the
         // mask is rwx and the inherited entry for 12345 keeps its write; 0755 would leave r-x and
         // take it away.
         int program = ::open(s.imported_program().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0775);
         ::umask(umask_before);
         ASSERT_GE(program, 0) << s.imported_program();
         ::close(program);
     },
     [](const Scene& s) { return others_can_change(s.library); },
     [](const Scene& s, const Outcome&, FakeServer&) {
         EXPECT_TRUE(may_write_as(kOther, s.imported_program())) << "the row's ACL lets the other user write the program";
     }},
    {"launch_of_a_program_an_acl_lets_another_user_write_is_refused", Command::launch, kRoot,
     [](Scene& s) { add_acl(s.program(), user_may(kOther, "rwx")); },
     [](const Scene& s) { return others_can_change(s.program()); }},
    {"launch_from_a_folder_an_acl_lets_a_shared_group_write_is_refused", Command::launch, kRoot,
     [](Scene& s) { add_acl(s.game_folder(), group_may(kSharedGroup, "rwx")); },
     [](const Scene& s) { return others_can_change(s.game_folder()); }},
    {"launch_of_a_program_whose_acl_mask_takes_write_from_another_user_goes_through", Command::launch, kRoot,
     [](Scene& s) { add_acl(s.program(), user_may(kOther, "rwx") + ",m:r-x"); }, goes_through()},
    {"launch_of_a_program_whose_acl_lets_only_its_member_write_goes_through", Command::launch, kMember,
     [](Scene& s) { add_acl(s.program(), user_may(kMember, "rwx")); }, goes_through()},
    {"launch_of_a_program_whose_acl_lets_its_private_group_and_root_write_goes_through", Command::launch, kRoot,
     [](Scene& s) { add_acl(s.program(), group_may(0, "rwx") + "," + user_may(kRoot, "rwx")); }, goes_through(),
     nullptr, std::nullopt, true},
    {"launch_from_an_ntfs_drive_that_gives_others_no_write_goes_through", Command::launch, kRoot, [](Scene&) {},
     goes_through(), nullptr, "uid=0,gid=0,umask=022"},
    {"launch_from_an_ntfs_drive_everyone_may_write_is_refused", Command::launch, kRoot, [](Scene&) {},
     [](const Scene& s) { return others_can_change(s.library.parent_path()); }, nullptr, ""},
};

class TrustTable : public ServerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TrustTable, refuses_what_another_user_can_change)
{
    const Case& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rows make files of other users and run as a member who is not root: they need root";
    // The answer depends on the machine's accounts. Where another account shares group 0, rows
    // that count it as private would expect the wrong result, so they are skipped.
    if (c.needs_private_root_group && platform::private_group_of(kRoot) != gid_t{0})
        GTEST_SKIP() << "group 0 is not root's private group in this machine's accounts";

    // The member who is not root must reach the row's files, wherever the build tree lies.
    Scene s;
    std::string why_not;
    auto entered = test_folder_every_user_enters(why_not);
    if (!entered && c.member != kRoot) GTEST_SKIP() << why_not;
    // Root can enter any test folder, so its rows fall back to the usual one; the member's rows
    // have been skipped by then if no shared folder was found.
    s.root = entered ? *entered : test_dir();
    fs::remove_all(s.root);
    // Owned by root with 0755, the scene's root can be entered by everyone and changed by root
    // alone, so by itself it gives no cause for refusal.
    folder(s.root, kRoot, 0755);
    s.member = c.member;
    s.data = s.root / "data";
    s.home = s.root / "home";
    s.downloads = s.root / "downloads";
    s.library = s.root / "library";
    s.location = s.root / "location";
    for (const fs::path& p : {s.data, s.home, s.downloads, s.location}) folder(p, s.member, 0755);

    // Declared out here so that the drive object lives until the test body ends, after the child
    // has run and the checks have read their files.
    std::optional<qm::testing::NtfsDrive> drive;
    if (c.ntfs_options) {
        drive.emplace(s.root, *c.ntfs_options);
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
        s.library = drive->root() / "library";
        fs::create_directories(s.library);
    } else {
        folder(s.library, s.member, 0755);
    }
    if (c.command == Command::launch) {
        if (c.ntfs_options) {
            // The drive shows every file with the owner and modes of its mount.
            fs::create_directories(s.game_folder());
            std::ofstream(s.program()) << "#!/bin/sh\nexit 0\n";
        } else {
            folder(s.game_folder(), s.member, 0755);
            write(s.program(), "#!/bin/sh\nexit 0\n", s.member, 0755);
        }
    }
    if (c.command == Command::install) {
        fs::copy_file(fs::path(QM_INSTALL_FIXTURES) / "demo-game.zip", s.package());
        // The copy is made by root, so the package has to be handed to the member for the row to
        // start from their own files.
        own(s.package(), s.member);
    }
    s.game = std::string("trust-") + c.name;
    s.file = add_package(server(), s.game, kPackageBytes, kTitle);
    serve_manifest_without_peers(server(), s.game, s.file);
    s.server_url = server().url();
    s.token = server().issue_token("demo");
    // Emptied just before the plant and the child, so the requests counted later are those of the
    // row's command.
    server().clear_log();
    // Runs after the default folders, program and package are in place, because plants only change
    // what differs from them.
    c.plant(s);
    // A failed assertion or a skip inside a plant ends only the helper it occurs in. Without this
    // check the child would run on a scene that is half built.
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;

    Outcome o{run_as_member(s, c.command)};
    EXPECT_EQ(o.error(), c.refusal(s)) << o.report.dump();
    if (c.also) c.also(s, o, server());
    if (c.command == Command::launch || c.command == Command::import_and_launch) {
        // Checked for accepted launches as well: no error must go with exactly one start, and an
        // error with none. A report without the count is read as 0.
        EXPECT_EQ(o.report.value("started", 0u), o.error().empty() ? 1u : 0u) << "a refused game never starts";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- the private group, against an account database of the test's ----------------

class Accounts final : public platform::detail::AccountDatabase {
public:
    std::vector<platform::detail::Account> accounts;
    std::map<gid_t, std::vector<std::string>> groups;

    std::optional<platform::detail::Account> user(uid_t uid) override
    {
        for (const auto& a : accounts)
            if (a.uid == uid) return a;
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> group_members(gid_t gid) override
    {
        // A group that is not known answers nullopt, while a known group without listed members
        // answers an empty list. The rule under test treats the two differently.
        auto it = groups.find(gid);
        if (it == groups.end()) return std::nullopt;
        return it->second;
    }
    std::vector<platform::detail::Account> users() override { return accounts; }
};

TEST(PrivateGroup, is_the_members_primary_group_when_no_one_else_has_it)
{
    struct Row {
        const char* what;
        std::vector<platform::detail::Account> accounts;
        std::map<gid_t, std::vector<std::string>> groups;
        std::optional<gid_t> expected;
    };
    // Accounts are user id, primary group and name. Bob as {1001, 1000} has Alice's group 1000 as
    // his primary one, yet the group's member list is empty, so a check of that list alone would
    // wrongly call the group private.
    const Row rows[] = {
        {"a group of its own", {{1000, 1000, "alice"}, {1001, 1001, "bob"}}, {{1000, {}}, {1001, {}}}, 1000},
        {"a group that lists the member alone", {{1000, 1000, "alice"}}, {{1000, {"alice"}}}, 1000},
        {"a group that lists another member", {{1000, 1000, "alice"}}, {{1000, {"alice", "bob"}}}, std::nullopt},
        {"a group named after the member that another account has as its primary group",
         {{1000, 1000, "alice"}, {1001, 1000, "bob"}}, {{1000, {}}}, std::nullopt},
        {"a primary group the group database does not know", {{1000, 1000, "alice"}}, {}, std::nullopt},
        {"a member without an account", {{1001, 1001, "bob"}}, {{1000, {}}, {1001, {}}}, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Accounts db;
        db.accounts = r.accounts;
        db.groups = r.groups;
        // Each row asks about user 1000 against a fresh database. nullopt means that the member
        // has no private group, whatever the reason.
        EXPECT_EQ(platform::detail::private_group(1000, db), r.expected);
    }
}

}  // namespace
