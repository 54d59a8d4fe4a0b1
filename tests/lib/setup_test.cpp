/*
 * Checks what start-up makes of the state files it finds in the data folder, and what it leaves on
 * disk. The Setup tests write files below a temporary home, call setup_state, and then compare the
 * AppState it returns, the files beside the state file and often the lines said on stderr. Loops
 * over several damaged files empty the data folder first, so that kept copies can be counted from
 * zero. The RegistryReader and RegistryMap tests need no folder: they hand text or records
 * straight to the functions under test. The last test also writes through the state it loaded,
 * first while the folder lets nothing be renamed and then once it does.
 */
#include "lib/commands.h"
#include "lib/setup.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

class Setup : public qm::testing::TempHome {};

// Lists whatever is not a folder, so links, pipes and sockets count as well as plain files. The
// walk throws if dir is missing, so callers check that it exists first.
std::vector<fs::path> regular_files_below(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) files.push_back(e.path());
    return files;
}

// A well-formed file whose values differ from the defaults where the tests look:
// downloadConcurrency 40 is above what the loader lets through (it becomes 16, the default being
// 8), and verifyDownloads is false where the default is true.
const char* kSettings = R"({"installDir":"/games","syncSaves":true,"promptOnSaveConflict":true,"shareActivity":true,)"
                        R"("minimizeOnLaunch":true,"downloadConcurrency":40,"verifyDownloads":false})";

// Builds the JSON by joining text, with nothing escaped, so id, title and error must hold no quote
// or backslash. A null error is written as the JSON null, any other as a quoted string.
std::string queue_entry(const char* id, const char* status, bool auto_resume, const char* error = nullptr,
                        const char* title = "T")
{
    return std::string(R"({"game_id":")") + id + R"(","title":")" + title +
           R"(","kind":"folder","root":"/games/T","destination":"/games/T","total_bytes":10,"files_total":1,)"
           R"("files":["a.bin"],"status":")" + status + R"(","error":)" +
           (error ? "\"" + std::string(error) + "\"" : std::string("null")) + R"(,"added_at":"t","auto_resume":)" +
           (auto_resume ? "true" : "false") + "}";
}

// The comma goes before each entry but the first, so no entries at all gives "entries":[] and
// still a well-formed file.
std::string queue_file(const std::vector<std::string>& entries, int version = 1)
{
    std::string out = R"({"version":)" + std::to_string(version) + R"(,"entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]}";
}

// What start-up kept of a refused NAME: the entries beside it named NAME.corrupt-<UTC time>.
std::vector<fs::path> kept_copies(const fs::path& dir, const std::string& name)
{
    // The optional last group allows for a number after the time, so both
    // settings.json.corrupt-20260101T000000Z and settings.json.corrupt-20260101T000000Z-1 count as
    // copies.
    static const std::regex kept(R"(\.corrupt-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)");
    std::vector<fs::path> out;
    // directory_iterator would throw on a missing folder; none is simply no copies.
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string entry = e.path().filename().string();
        // The name must stand at the very start and the pattern must cover all that follows it, so
        // settings.json.notes or a copy of another state file is not counted.
        if (entry.rfind(name, 0) == 0 && std::regex_match(entry.substr(name.size()), kept)) out.push_back(e.path());
    }
    return out;
}

// The folder takes new entries but lets none be renamed or removed while this lives.
class AppendOnly {
public:
    // Sets the append-only flag on the folder itself through its descriptor. A failure does not
    // throw: held() stays false and why() gives the reason, so the test can skip. Linux lets only
    // a privileged process set this flag, and not every file system has it.
    explicit AppendOnly(const fs::path& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        int flags = 0;
        // When the open fails the ioctl is not tried, so errno still tells why the open failed.
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) {
            m_why = std::strerror(errno);
            return;
        }
        // The flags as found are stored before the new bit goes in, so the destructor puts back
        // just what was there, including an append bit that was already set.
        m_flags = flags;
        flags |= FS_APPEND_FL;
        if (::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) != 0)
            m_why = std::strerror(errno);
        else
            m_held = true;
    }
    // The flags go back before the descriptor is closed, since the ioctl needs it. Until this has
    // run, nothing in the folder can be removed, so neither the next round's remove_all nor a
    // clean-up of the home would work.
    ~AppendOnly()
    {
        if (m_held) (void)::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would put the flags back while the other object still counts on them, and close the
    // same descriptor twice.
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    bool held() const { return m_held; }
    // Empty while held() is true.
    const std::string& why() const { return m_why; }

private:
    // Negative if the folder could not be opened. An open that worked is closed by the destructor
    // even if setting the flag then failed.
    int m_fd;
    int m_flags = 0;
    bool m_held = false;
    std::string m_why;
};

// Empty text gives no lines and a closing newline adds none, so "a\n" is one line. The tests rely
// on this to count the messages start-up wrote.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_F(Setup, a_first_run_creates_the_folders_and_writes_no_file)
{
    EXPECT_EQ(resolve_data_dir(), data_dir);
    auto state = setup_state();
    EXPECT_EQ(state->data_dir, data_dir);
    ASSERT_TRUE(fs::is_directory(data_dir));
    EXPECT_TRUE(fs::is_directory(data_dir / "offline" / "responses"));
    EXPECT_EQ(*state->offline_cache_dir, data_dir / "offline" / "responses");
    struct stat st {};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder holds cached server answers";
    // Looks below the whole home, not just the data folder, so a file written anywhere in it would
    // show.
    EXPECT_TRUE(regular_files_below(home).empty());

    EXPECT_EQ(state->settings.read_blocking()->install_dir, home / "Quellmoor" / "Games");
    EXPECT_EQ(*state->settings.read_blocking(), default_settings());
    EXPECT_FALSE(state->session->read_blocking()->has_value());
    EXPECT_TRUE(state->online->load());
    EXPECT_FALSE(state->realtime_running->load());
    EXPECT_FALSE(state->realtime_connected->load());
    EXPECT_TRUE(state->launcher->running.read_blocking()->empty());
    EXPECT_TRUE(state->launcher->stop_flags.read_blocking()->empty());
    EXPECT_EQ(state->registry->path, data_dir / "installed.json");
    EXPECT_TRUE(state->registry->games.read_blocking()->empty());

    auto& q = *state->downloads;
    EXPECT_EQ(q.queue_path, data_dir / "download-queue.json");
    // True even with nothing to download: setup_state marks the runner started whatever the queue
    // holds.
    EXPECT_TRUE(q.runner_started.load());
    EXPECT_EQ(q.concurrency.load(), 8u);
    EXPECT_TRUE(q.verify.load());
    // Holds the queue's lock to the end of the test. It is declared after state, so it is let go
    // before the state is destroyed.
    auto contents = q.lock_blocking();
    EXPECT_TRUE(contents->order.empty());
    EXPECT_TRUE(contents->entries.empty());
    EXPECT_FALSE(contents->active.has_value());
}

// Both forms of leftover go: the name with random letters before .tmp and the plain .tmp. The one
// for installed.json goes although there is no installed.json beside it. A neighbour that merely
// begins with a state file's name, such as settings.json.notes, must stay.
TEST_F(Setup, what_writes_cut_short_by_a_kill_left_beside_the_state_files_goes)
{
    put("settings.json", kSettings);
    put("settings.json.Xq3aB9kLm2Pz.tmp", R"({"installDir":"/ga)");
    put("installed.json.7hQwErTyUiOp.tmp", "{");
    put("settings.json.tmp", "from an earlier version");
    put("settings.json.notes", "not ours to remove");
    auto state = setup_state();
    EXPECT_FALSE(fs::exists(data_dir / "settings.json.Xq3aB9kLm2Pz.tmp"));
    EXPECT_FALSE(fs::exists(data_dir / "installed.json.7hQwErTyUiOp.tmp"));
    EXPECT_FALSE(fs::exists(data_dir / "settings.json.tmp"));
    EXPECT_EQ(contents("settings.json"), kSettings);
    EXPECT_EQ(contents("settings.json.notes"), "not ours to remove");
}

TEST_F(Setup, the_data_folder_follows_xdg_config_home)
{
    set_env("XDG_CONFIG_HOME", (home / "cfg").c_str());
    EXPECT_EQ(resolve_data_dir(), home / "cfg" / "io.quellmoor.desktop");
    // A relative value is passed over as if the variable were not set, so the answer is the usual
    // folder and not one that depends on the working directory.
    set_env("XDG_CONFIG_HOME", "not/absolute");
    EXPECT_EQ(resolve_data_dir(), data_dir);
}

TEST_F(Setup, settings_are_normalised_in_memory_and_the_file_is_left_alone)
{
    put("settings.json", kSettings);
    auto state = setup_state();
    // Copies the record, so the read lock lasts only for this statement.
    auto s = *state->settings.read_blocking();
    EXPECT_EQ(s.download_concurrency, 16u);
    EXPECT_EQ(s.install_dir, fs::path("/games"));
    // The queue must get the normalised number, not the one in the file: 40 is read, 16 is stored
    // in the settings, and the same 16 reaches the queue.
    EXPECT_EQ(state->downloads->concurrency.load(), 16u);
    EXPECT_FALSE(state->downloads->verify.load());
    EXPECT_EQ(contents("settings.json"), kSettings);
}

// One fault refuses the file as a whole. In the first case installDir is still readable as /games,
// yet the result must equal default_settings() and not a mix of both.
TEST_F(Setup, a_settings_file_that_is_refused_gives_the_whole_default_record)
{
    std::string lacking = kSettings;
    // 17 is the length of "syncSaves":true, with its quotes and comma, so the rest stays
    // well-formed JSON that lacks one member.
    lacking.replace(lacking.find(R"("syncSaves":true,)"), 17, "");
    // In order: a member missing, a byte-order mark, a second value after the first, a byte that
    // is not UTF-8, text that is not JSON, and an empty file. The empty one counts as damaged, not
    // as missing, so it too is kept.
    const std::string cases[] = {
        lacking,
        "\xEF\xBB\xBF" + std::string(kSettings),
        std::string(kSettings) + "{}",
        "{\"installDir\":\"/g\xFF\"}",
        "not json",
        "",
    };
    for (const auto& text : cases) {
        // Without this the copies kept in earlier rounds would still be there and the count of one
        // below would fail.
        fs::remove_all(data_dir);
        put("settings.json", text);
        ::testing::internal::CaptureStderr();
        auto state = setup_state();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(*state->settings.read_blocking(), default_settings()) << text;
        EXPECT_EQ(state->downloads->concurrency.load(), 8u) << text;
        auto kept = kept_copies(data_dir, "settings.json");
        ASSERT_EQ(kept.size(), 1u) << text;
        // The copy must hold the very bytes that were refused, byte-order mark and bad UTF-8
        // included.
        EXPECT_EQ(read_file(kept[0]).value(), text);
    }
}

TEST_F(Setup, a_queue_file_of_another_version_or_damaged_gives_an_empty_queue_and_is_kept)
{
    // The second case turns on one entry: "cancelled" is no status the reader knows (it is spelled
    // "canceled"), and that costs the good entry "a" its place too. The others are version 2, a
    // stray byte after the end, and a byte-order mark.
    const std::string cases[] = {
        queue_file({queue_entry("a", "queued", false)}, 2),
        queue_file({queue_entry("a", "queued", false), queue_entry("b", "cancelled", false)}),
        queue_file({queue_entry("a", "queued", false)}) + "x",
        "\xEF\xBB\xBF" + queue_file({}),
    };
    for (const auto& text : cases) {
        fs::remove_all(data_dir);
        put("download-queue.json", text);
        ::testing::internal::CaptureStderr();
        auto state = setup_state();
        (void)::testing::internal::GetCapturedStderr();
        // The lock taken here ends with the statement, so the next line can take it again.
        EXPECT_TRUE(state->downloads->lock_blocking()->order.empty()) << text;
        EXPECT_TRUE(state->downloads->lock_blocking()->entries.empty()) << text;
        auto kept = kept_copies(data_dir, "download-queue.json");
        ASSERT_EQ(kept.size(), 1u) << text;
        EXPECT_EQ(read_file(kept[0]).value(), text);
    }
}

TEST_F(Setup, interrupted_entries_are_queued_again_and_ended_ones_keep_their_status)
{
    struct Case {
        const char* status;
        bool auto_resume;
        const char* error;
        DownloadStatus loaded;
        std::optional<std::string> loaded_error;
    };
    using S = DownloadStatus;
    using O = std::optional<std::string>;
    // The rules the rows spell out: auto_resume queues an entry whatever its status, even
    // completed, and clears its error. Without it, downloading is queued with its error cleared,
    // verifying is queued but keeps its error, and the other statuses and their errors stay as
    // they were.
    const Case cases[] = {
        {"paused", true, "x", S::Queued, std::nullopt},
        {"failed", true, "x", S::Queued, std::nullopt},
        {"completed", true, nullptr, S::Queued, std::nullopt},
        {"downloading", false, "x", S::Queued, std::nullopt},
        {"verifying", false, "kept", S::Queued, O("kept")},
        {"verifying", true, "x", S::Queued, std::nullopt},
        {"queued", false, "kept", S::Queued, O("kept")},
        {"completed", false, nullptr, S::Completed, std::nullopt},
        {"failed", false, "kept", S::Failed, O("kept")},
        {"canceled", false, "kept", S::Canceled, O("kept")},
        {"paused", false, "kept", S::Paused, O("kept")},
    };
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back(queue_entry(("g" + std::to_string(i)).c_str(), cases[i].status, cases[i].auto_resume,
                                      cases[i].error));
    const std::string text = queue_file(entries);
    put("download-queue.json", text);

    // The runner would start on the first queued entry at once; this looks at the queue as loaded.
    auto state = setup_state_in(resolve_data_dir(), nullptr, RunnerStart::held_back);
    auto q = state->downloads->lock_blocking();
    // Stops here on a mismatch, since the loop indexes order by the position in cases.
    ASSERT_EQ(q->order.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::string id = "g" + std::to_string(i);
        EXPECT_EQ(q->order[i], id);
        const QueueSlot& slot = q->entries.at(id);
        std::string name = std::string(c.status) + (c.auto_resume ? " +auto" : "");
        EXPECT_EQ(slot.entry.status, c.loaded) << name;
        EXPECT_EQ(slot.entry.error, c.loaded_error) << name;
        // Loading uses the mark up: an entry that came with auto_resume set is now queued, and the
        // mark must not stay to queue it once more.
        EXPECT_FALSE(slot.entry.auto_resume) << name;
        // The pause flag has to agree with the status, so it is set for entries loaded as paused
        // and for no others.
        EXPECT_EQ(slot.pause->load(), c.loaded == S::Paused) << name;
        // The snapshot is a second copy of status and error behind its own lock, so it could still
        // show the status from the file, such as "downloading", when the entry itself says queued.
        auto snap = slot.snapshot->lock_blocking();
        EXPECT_EQ(snap->status, c.loaded) << "the snapshot shows the loaded status: " << name;
        EXPECT_EQ(snap->error, c.loaded_error) << name;
    }
    q.guard.release();
    // Loading changes the statuses in memory only; the file still holds the old ones, byte for
    // byte.
    EXPECT_EQ(contents("download-queue.json"), text);
}

// None of these entries is queued after loading, so the running runner has nothing to start and
// the queue can be compared as loaded.
TEST_F(Setup, a_queue_file_naming_one_game_twice_keeps_the_later_entry_under_two_ids)
{
    put("download-queue.json", queue_file({queue_entry("a", "failed", false, "first", "First"),
                                           queue_entry("b", "paused", false), queue_entry("a", "completed", false,
                                                                                          nullptr, "Second")}));
    auto state = setup_state();
    auto q = state->downloads->lock_blocking();
    // order has one item for each entry in the file while entries has one for each id, so the two
    // can differ in size: three against two here. Code that walks order meets the later "a" twice.
    EXPECT_EQ(q->order, (std::vector<std::string>{"a", "b", "a"}));
    ASSERT_EQ(q->entries.size(), 2u);
    EXPECT_EQ(q->entries.at("a").entry.title, "Second");
    EXPECT_EQ(q->entries.at("a").entry.status, DownloadStatus::Completed);
}

// A path that climbs out of the folder does not refuse the file, unlike an unknown status. The
// entry loads with its paths unchanged, and may_delete_files on its job is what bars the deletion.
TEST_F(Setup, an_entry_with_unsafe_paths_keeps_its_place_but_may_not_delete_files)
{
    std::string unsafe = queue_entry("bad", "paused", false);
    // 9 is the length of ["a.bin"] with its brackets and quotes, so the list is swapped whole and
    // the JSON stays well formed.
    unsafe.replace(unsafe.find(R"(["a.bin"])"), 9, R"(["../../.bashrc"])");
    put("download-queue.json", queue_file({queue_entry("ok", "paused", false), unsafe}));
    auto state = setup_state();
    auto q = state->downloads->lock_blocking();
    EXPECT_EQ(q->order, (std::vector<std::string>{"ok", "bad"}));
    EXPECT_TRUE(q->entries.at("ok").job->may_delete_files);
    EXPECT_FALSE(q->entries.at("bad").job->may_delete_files);
    EXPECT_EQ(q->entries.at("bad").entry.files, std::vector<std::string>{"../../.bashrc"});
}

TEST_F(Setup, installed_games_are_registered_under_their_member_names)
{
    // The member name "a" and the gameId "b" differ on purpose: the map is keyed by the name and
    // the record keeps its own id. The unknown member "other" is skipped and refuses nothing.
    put("installed.json", R"({"games":{"a":{"gameId":"b","title":"Bee","installPath":"/g/Bee","sizeBytes":5,)"
                          R"("installedAt":"2026-01-01T00:00:00+00:00"}},"other":1})");
    auto state = setup_state();
    auto games = state->registry->games.read_blocking();
    ASSERT_EQ(games->size(), 1u);
    const InstalledGame& g = games->at("a");
    EXPECT_EQ(g.game_id, "b");
    EXPECT_EQ(g.install_path, fs::path("/g/Bee"));
    EXPECT_FALSE(g.executable.has_value());
    EXPECT_FALSE(g.save_base_sha256.has_value());
    games.guard.release();

    put("installed.json", R"({"games":{"a":{"gameId":"a","title":"A","installPath":"/g/A","sizeBytes":5}}})");
    // The second start reads the file afresh, while the first state with its one game is still
    // alive.
    EXPECT_TRUE(setup_state()->registry->games.read_blocking()->empty()) << "a record without installedAt refuses all";
}

// Runs every state file through every kind of damage. Whatever the damage, start-up must come back
// with the defaults, say one line that names the copy, and leave the state file's own name free.
TEST_F(Setup, a_damaged_state_file_is_kept_beside_it_and_named_before_the_defaults_take_over)
{
    const std::string registry = R"({"games":{"a":{"gameId":"a","title":"A","installPath":"/g/A","sizeBytes":5,)"
                                 R"("installedAt":"2026-01-01T00:00:00+00:00"}}})";
    // Each file well formed, and with a path no file name can hold: the system would get
    // the text before the NUL ("/games"), where the check saw the whole of it.
    struct File {
        const char* name;
        std::string good;
        std::string nul_in_path;
        // Tells whether the part of the state fed by this file is as it would be with no file at
        // all.
        std::function<bool(AppState&)> at_defaults;
    };
    // Works on its own copy of the text and swaps the first match. from must occur in it: if not,
    // find gives npos and replace throws.
    auto with = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string queue = queue_file({queue_entry("a", "paused", false)});
    const File files[] = {
        {"settings.json", kSettings, with(kSettings, R"("/games")", R"("/games\u0000/x")"),
         [](AppState& s) { return *s.settings.read_blocking() == default_settings(); }},
        {"download-queue.json", queue, with(queue, R"("root":"/games/T")", R"("root":"/games\u0000/T")"),
         [](AppState& s) { return s.downloads->lock_blocking()->entries.empty(); }},
        {"installed.json", registry, with(registry, R"("/g/A")", R"("/g\u0000/A")"),
         [](AppState& s) { return s.registry->games.read_blocking()->empty(); }},
        {"save-approvals.json", R"({"version":1,"games":{"g-moss":["/home/ann/Saved Games/Moss"]}})",
         R"({"version":1,"games":{"g-moss":["/home/ann\u0000/Saved Games/Moss"]}})",
         [](AppState& s) { return s.approvals->of("g-moss").saves.empty(); }},
    };
    enum class Damage { missing, cut_short, zeroed, garbage, folder, unreadable, named_pipe, nul_in_path };
    const std::pair<Damage, const char*> damages[] = {
        {Damage::missing, "missing"},       {Damage::cut_short, "cut short"}, {Damage::zeroed, "zeroed"},
        {Damage::garbage, "garbage"},       {Damage::folder, "a folder in its place"},
        {Damage::unreadable, "unreadable (a link to itself)"},
        {Damage::named_pipe, "a named pipe in its place, which no one writes"},
        {Damage::nul_in_path, "a path holding a NUL"},
    };
    for (const auto& file : files) {
        for (const auto& [damage, what] : damages) {
            SCOPED_TRACE(std::string(file.name) + ", " + what);
            fs::remove_all(data_dir);
            // Made here because the folder, link and pipe cases put their entry straight into it.
            fs::create_directories(data_dir);
            const fs::path path = data_dir / file.name;
            std::string bytes;
            switch (damage) {
            case Damage::missing: break;
            // Half of the text leaves the outer object open, so it cannot be read as whole JSON.
            case Damage::cut_short: bytes = file.good.substr(0, file.good.size() / 2); break;
            // As long as the good file but all NUL bytes, so its size alone gives nothing away.
            case Damage::zeroed: bytes = std::string(file.good.size(), '\0'); break;
            case Damage::garbage: bytes = "\x93\x07qm\xff{{not json"; break;
            case Damage::folder:
                fs::create_directories(path);
                std::ofstream(path / "inside") << "kept";
                break;
            // The target is relative and names the link itself, so opening it fails with too many
            // levels of links. Unlike taking away read permission, this also stops a test run as
            // root.
            case Damage::unreadable: fs::create_symlink(file.name, path); break;
            // Opening a pipe to read waits until someone opens it to write, so a loader that
            // simply opened the path would hang here and not fail.
            case Damage::named_pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); break;
            case Damage::nul_in_path: bytes = file.nul_in_path; break;
            }
            // For a folder, link or pipe bytes stays empty, and nothing may be written over what
            // was just placed there.
            if (!bytes.empty()) put(file.name, bytes);

            ::testing::internal::CaptureStderr();
            auto state = setup_state();
            auto said = lines_of(::testing::internal::GetCapturedStderr());
            EXPECT_TRUE(file.at_defaults(*state));

            auto kept = kept_copies(data_dir, file.name);
            // A missing file is an ordinary first run, so there is no message and no copy.
            if (damage == Damage::missing) {
                EXPECT_TRUE(said.empty());
                EXPECT_TRUE(kept.empty());
                continue;
            }
            ASSERT_EQ(kept.size(), 1u);
            // One damaged file, one line: the three other state files are missing in each round
            // and must add nothing.
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].rfind("quellmoor: ", 0), 0u) << said[0];
            EXPECT_NE(said[0].find(kept[0].string()), std::string::npos) << said[0];
            switch (damage) {
            case Damage::folder: EXPECT_EQ(read_file(kept[0] / "inside").value(), "kept"); break;
            // The link itself is moved, not what it points to. Under its new name its target is
            // gone, so a test that follows links would call it missing.
            case Damage::unreadable: EXPECT_TRUE(fs::is_symlink(kept[0])); break;
            case Damage::named_pipe: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept[0]))); break;
            // Covers the damages made of bytes: cut short, zeroed, garbage and the NUL in a path.
            default: EXPECT_EQ(read_file(kept[0]).value(), bytes);
            }
            // Out of the way, so the next save can write the file.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
            EXPECT_TRUE(write_file_atomic(path, "{}").ok());
        }
    }
}

TEST(RegistryReader, accepts_only_whole_well_formed_files)
{
    // sizeBytes is the largest 64-bit unsigned number. It would not survive a trip through a
    // double or a signed integer, and the last check of this test expects it back exactly.
    const std::string rec = R"({"gameId":"x","title":"X","installPath":"/g/X","executable":"/g/X/x.exe",)"
                            R"("sizeBytes":18446744073709551615,"installedAt":"t","saveBaseSha256":null})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> games;  // none: refused
    };
    // On repeated keys: "games" or a key the record knows refuses the file when given twice, while
    // unknown members may repeat. A repeated game name is allowed and the later one wins, so x, y,
    // x counts 2, but the earlier record must still be valid. In array form the top level has
    // exactly one item and a record seven, nulls included. A NUL refuses the file only in the two
    // paths.
    const Case cases[] = {
        {"empty registry", R"({"games":{}})", 0},
        {"one record", R"({"games":{"x":)" + rec + "}}", 1},
        {"array form", R"([{"x":["x","X","/g/X",null,1,"t",null]}])", 1},
        {"record array of six", R"([{"x":["x","X","/g/X",null,1,"t"]}])", std::nullopt},
        {"top array of two", R"([{},{}])", std::nullopt},
        {"a name given twice: the later wins", R"({"games":{"x":)" + rec + R"(,"y":)" + rec + R"(,"x":)" + rec + "}}", 2},
        {"a replaced record is still checked", R"({"games":{"x":{"gameId":1},"x":)" + rec + "}}", std::nullopt},
        {"games given twice", R"({"games":{},"games":{}})", std::nullopt},
        {"a key twice in a record", R"({"games":{"x":{"gameId":"x","gameId":"x","title":"X","installPath":"/",)"
                                    R"("sizeBytes":1,"installedAt":"t"}}})", std::nullopt},
        {"a key twice in a skipped member", R"({"other":{"k":1,"k":2},"games":{}})", 0},
        {"a skipped member twice", R"({"other":1,"games":{},"other":[2]})", 0},
        {"a record's own key twice", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/","sizeBytes":1,)"
                                     R"("installedAt":"t","installedAt":"t"}}})", std::nullopt},
        {"a key the record does not know twice", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/",)"
                                                 R"("sizeBytes":1,"installedAt":"t","note":1,"note":2}}})", 1},
        {"missing games", R"({"game":{}})", std::nullopt},
        {"games not an object", R"({"games":[]})", std::nullopt},
        {"negative size", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/","sizeBytes":-1,)"
                          R"("installedAt":"t"}}})", std::nullopt},
        {"executable as number", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/","sizeBytes":1,)"
                                 R"("installedAt":"t","executable":3}}})", std::nullopt},
        {"a NUL in the folder", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/g\u0000/X","sizeBytes":1,)"
                                R"("installedAt":"t"}}})", std::nullopt},
        {"a NUL in the executable", R"({"games":{"x":{"gameId":"x","title":"X","installPath":"/g/X","sizeBytes":1,)"
                                    R"("installedAt":"t","executable":"/g/X\u0000.exe"}}})", std::nullopt},
        {"a NUL elsewhere", R"({"games":{"x\u0000":{"gameId":"x\u0000","title":"X\u0000","installPath":"/g/X",)"
                            R"("sizeBytes":1,"installedAt":"t"}}})", 1},
        {"byte-order mark", "\xEF\xBB\xBF{\"games\":{}}", std::nullopt},
        {"two values", R"({"games":{}} {"games":{}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = read_installed_games(c.text);
        // An empty optional means refused, which is not the same as 0: that is a file accepted
        // with no games in it.
        if (!c.games) {
            EXPECT_FALSE(r.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->size(), *c.games) << c.name;
    }
    auto one = *read_installed_games(R"({"games":{"x":)" + rec + "}}");
    EXPECT_EQ(one.at("x").executable, fs::path("/g/X/x.exe"));
    EXPECT_EQ(one.at("x").size_bytes, UINT64_MAX);
}

// The key "k" differs from the record's game_id "a", so this also shows that the caller's key is
// used and not the id. A new key gives back nothing; a taken one gives back the record it
// replaced.
TEST(RegistryMap, insert_keeps_the_key_and_hands_back_the_old_record)
{
    InstalledGames games;
    InstalledGame a{"a", "A", "/a", std::nullopt, 1, "t", std::nullopt};
    EXPECT_FALSE(insert_installed_game(games, "k", a).has_value());
    InstalledGame b = a;
    b.title = "B";
    auto old = insert_installed_game(games, "k", b);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->title, "A");
    EXPECT_EQ(games.at("k").title, "B");
}

// A damaged state file that cannot be moved aside at start-up (its folder takes new
// entries but lets none go, as an append-only folder does) gives the defaults and stays
// where it is: the first write of that file moves it aside then, and fails while it cannot,
// rather than write over what it held.
TEST_F(Setup, a_damaged_state_file_that_cannot_be_kept_aside_is_never_written_over)
{
    const std::string damaged = "\x93\x07qm\xff{{not json";
    struct File {
        const char* name;
        // Saves this file through the state the way the program would, and gives an error if the
        // save did not land.
        std::function<Result<void>(AppState&)> write;
    };
    const File files[] = {
        {"settings.json",
         [](AppState& s) {
             // The state belongs to the test's own shared_ptr. This second pointer has a deleter
             // that does nothing, so the command can hold it without destroying the state when the
             // context goes.
             CommandContext ctx("update_settings", json{{"patch", json::parse(*write_settings(default_settings()))}},
                                std::shared_ptr<AppState>(&s, [](AppState*) {}), nullptr);
             return qm::testing::run_result((*find_command("update_settings"))(ctx)).ok()
                        ? Result<void>{}
                        : Result<void>(AppError::message("update_settings failed"));
         }},
        {"download-queue.json",
         [damaged](AppState& s) {
             // A save that does not land is only said and tried again later.
             run_sync(persist_queue(*s.downloads));
             // The save itself returns no error to look at, so the file is the judge: if it still
             // holds the damaged bytes, nothing was saved.
             auto now = read_file(s.data_dir / "download-queue.json");
             return now.ok() && *now == damaged ? Result<void>(AppError::message("the queue was not saved"))
                                                : Result<void>{};
         }},
        {"installed.json",
         [](AppState& s) {
             InstalledGame game{"a", "A", "/g/A", std::nullopt, 5, "2026-01-01T00:00:00+00:00", std::nullopt};
             return qm::testing::run_result(registry_upsert(*s.registry, game));
         }},
        {"save-approvals.json",
         [](AppState& s) { return s.approvals->set("g-moss", "/home/ann/Saved Games/Moss", places::Grant::read_and_replace, true); }},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        fs::remove_all(data_dir);
        // The damaged file must be in place before the folder is made append-only, since from then
        // on nothing in it can be replaced.
        put(file.name, damaged);
        // Lives outside the block below, so the very state whose write was refused tries again
        // once the folder is free.
        std::shared_ptr<AppState> state;
        {
            AppendOnly folder(data_dir);
            // Skipping leaves the test at once; the destructor still closes the descriptor.
            if (!folder.held()) GTEST_SKIP() << "this file system cannot make a folder append-only: " << folder.why();
            ::testing::internal::CaptureStderr();
            state = setup_state();
            auto said = lines_of(::testing::internal::GetCapturedStderr());
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("nor keep it aside"), std::string::npos) << said[0];
            // Start-up could not move the file, so it must still be there unchanged, although the
            // state already runs on the defaults.
            EXPECT_EQ(contents(file.name), damaged);
            EXPECT_FALSE(file.write(*state).ok()) << "written over what could not be kept aside";
            EXPECT_EQ(contents(file.name), damaged);
        }
        ::testing::internal::CaptureStderr();
        // The flag is off again, so the same call now moves the damaged file aside and then
        // writes. The refusal above must not last for the life of the state.
        EXPECT_TRUE(file.write(*state).ok());
        (void)::testing::internal::GetCapturedStderr();
        auto kept = kept_copies(data_dir, file.name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]).value(), damaged);
        EXPECT_NE(contents(file.name), damaged);
    }
}
