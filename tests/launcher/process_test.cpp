// Real games: small shell scripts started through the command table, watched on the real
// clock and stopped with every process they started; and helpers run to their end.
#include "api/session.h"
#include "common/fd.h"
#include "common/files.h"
#include "launch_fixture.h"
#include "install/extract.h"
#include "launcher/run_record.h"
#include "launcher/session.h"
#include "members_desktop.h"
#include "platform/desktop_bridge.h"
#include "platform/game_tree.h"
#include "platform/opener.h"
#include "test_folder.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

extern char** environ;

using namespace qm;
using namespace qm::testing;

namespace {

// Gone, or a zombie nobody reaps in this container: either way it runs no more.
bool process_gone(int pid)
{
    // Read without a stream: a process that ends between the open and the read fails the
    // read, which a stream's iterator throws.
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // A stat file that cannot be read counts as gone, so a pid that has been reaped and one that
    // ends during the read give the same answer.
    if (!stat.ok()) return true;
    const std::string& text = *stat;
    // The second field is the command name in parentheses, and a name may itself hold spaces or
    // parentheses. The last ')' is therefore the one that ends the field.
    auto close = text.rfind(')');
    // In "4711 (sh) Z 4700 ..." the three characters from the last ')' are ") Z", a zombie; a
    // sleeping process gives ") S" and counts as running. Text without any ')' counts as gone.
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// The fixture of the tests that play a game. It shares its short name with platform::Processes,
// which is why the tests write that one out in full.
class Processes : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        sign_in();
        probe = dir / "probe";
        // Scripts inherit this variable through the launch. It has to be set before the game
        // starts, since a running process does not see later changes.
        env.set("QM_PROBE_OUT", probe.c_str());
    }

    // Waits for a file the game writes (renamed into place, so it is whole).
    std::vector<std::string> lines_of(const std::filesystem::path& file)
    {
        // The result is not looked at here: when the time runs out the file is missing, no line is
        // read, and the check below reports it. Callers take a first line with at(0), which throws
        // on an empty list instead of reading past its end.
        wait_until([&] { return std::filesystem::exists(file); }, std::chrono::seconds(60));
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_FALSE(lines.empty()) << file << " was not written";
        return lines;
    }

    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a
    // refused launch the test therefore goes on, with the error text as the answer.
    json launch_ok(json args)
    {
        auto answer = call("launch_game", std::move(args));
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value;
    }

    std::filesystem::path probe;
};

// write FILE LINE...: the lines land in FILE at once (written aside, then renamed).
const char* kWrite = R"(write() { f=$1; shift; printf '%s\n' "$@" > "$f.tmp.$$" && mv "$f.tmp.$$" "$f"; }
)";

// One entry of a test package. The mode is the whole Unix mode with its file type, such as 0100755
// for a regular file that may be run, not the permission bits alone.
struct PackedFile {
    std::string name;
    std::string data;
    std::uint32_t mode;
};

// A package as a ZIP tool on Unix makes one: every entry with its mode.
void write_unix_package(const std::filesystem::path& path, const std::vector<PackedFile>& files)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& f : files) {
        // The last argument 0 leaves the buffer with the caller, and libzip reads it when the
        // archive is closed. The strings in files must stay unchanged until zip_close has
        // returned.
        zip_source_t* src = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
        zip_int64_t i = zip_file_add(za, f.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // An ASSERT in a helper leaves the helper, not the test that called it. The test then goes
        // on to its own checks of the package.
        ASSERT_GE(i, 0) << f.name << ": " << zip_strerror(za);
        // Unix modes stand in the upper 16 bits of the external attributes: 0100755 is 0x81ED,
        // stored as 0x81ED0000. Without them the archive would not say which entries may be run.
        ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, f.mode << 16), 0);
    }
    // The archive is written here. Until this call the entries are only noted, so a write error
    // shows up in its result.
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace

// The script replaces itself with ./moss-bin through exec, which fails unless the extraction gave
// that second file its execute bit. Marking the launched file alone would not be enough for the
// probe to appear.
TEST_F(Processes, a_launcher_script_runs_the_program_packaged_beside_it)
{
    // As a native game comes: the launch rule names its script, which runs the game's
    // binary from the game's folder; only the package says that the binary may run.
    auto game = install("g-moss", "Moss Gardens", {}, "moss");
    auto package = dir / "package.zip";
    write_unix_package(package, {
        {"moss", "#!/bin/sh\nexec ./moss-bin --datadir ./data\n", 0100755},
        {"moss-bin", std::string("#!/bin/sh\n") + kWrite + "write \"$QM_PROBE_OUT\" started \"$@\"\n", 0100755},
        {"data/garden.dat", "jars", 0100644},
    });
    auto unpacked = extract_zip(package, game.install_path);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();

    launch_ok({{"gameId", "g-moss"}});
    // This game ends by itself, so once the end is told the probe is either there or will not
    // come. Checking its existence next gives a quick, clear failure instead of a long wait.
    sink->wait_for("play://ended");
    ASSERT_TRUE(std::filesystem::exists(probe)) << "the packaged binary did not start";
    // The script passes "$@" on unchanged, so these lines are the arguments moss-bin was started
    // with, one to a line.
    EXPECT_EQ(lines_of(probe), (std::vector<std::string>{"started", "--datadir", "./data"}));
}

TEST_F(Processes, the_game_gets_its_arguments_folder_and_environment_and_stops_on_request)
{
    env.set("QM_PROBE_WORD", "heron");
    install("g-kestrel", "Kestrel Run",
            {{"KestrelRun.exe", std::string("#!/bin/sh\n") + kWrite +
                                    R"SH(write "$QM_PROBE_OUT" "$$" "$(pwd)" "$QM_PROBE_WORD" "$@"
trap 'exit 0' TERM
while :; do sleep 1; done
)SH"},
             {"saves/.keep", ""}},
            "KestrelRun.exe");
    // The argument text becomes three arguments: quotes hold "two three" together and are dropped,
    // and the backslash at the very end stays a plain character, giving four\.
    auto running = launch_ok({{"gameId", "g-kestrel"}, {"args", R"(one "two three" four\)"}, {"workingDir", "saves"}});
    EXPECT_EQ(running["seconds"], 0);
    auto lines = lines_of(probe);
    // Pid, working folder and the variable, then one line for each of the three arguments: six.
    // ASSERT is needed because the lines below index into the list.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], (dir / "games" / "Kestrel Run" / "saves").string());
    EXPECT_EQ(lines[2], "heron");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), (std::vector<std::string>{"one", "two three", "four\\"}));
    EXPECT_EQ(sink->minimized(), std::vector<std::string>{"main"}) << "through the window's own control";

    // The script wrote $$, its own pid, so this is the process of the game itself and not of
    // something that started it.
    int pid = std::stoi(lines[0]);
    EXPECT_EQ(::getpgid(pid), pid) << "the game leads a process group of its own";
    EXPECT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping");
    EXPECT_EQ(sink->wait_for("play://ended")["gameId"], "g-kestrel");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("running_game").value, nullptr);
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u);
    // The end must go to the very session the launch answered with, and be sent once, although the
    // stop and the process's exit both lead to it.
    EXPECT_EQ(sent("POST", "/play/sessions/" + running["sessionId"].get<std::string>() + "/end").size(), 1u);
}

// The script ignores SIGTERM before it writes its pid. Once the probe can be read the signal is
// sure to have no effect, and the sleep it starts inherits the ignoring too.
TEST_F(Processes, a_game_that_ignores_sigterm_is_killed_five_seconds_after_the_close_request)
{
    install("g-moss", "Moss Gardens",
            {{"run.sh", std::string("#!/bin/sh\n") + kWrite + R"(trap '' TERM
write "$QM_PROBE_OUT" "$$"
while :; do sleep 1; done
)"}},
            "run.sh");
    launch_ok({{"gameId", "g-moss"}});
    int pid = std::stoi(lines_of(probe).at(0));
    ASSERT_EQ(call("stop_game", {{"gameId", "g-moss"}}).value, true);
    sink->wait_for("play://stopping");
    auto ended = sink->wait_for("play://ended");
    // The five seconds are measured between the two events as the page got them, so the time it
    // took to start the game does not count. There is no upper bound, because a slow machine may
    // take longer.
    EXPECT_GE(sink->time_of("play://ended") - sink->time_of("play://stopping"), std::chrono::seconds(5));
    EXPECT_GE(ended["seconds"].get<int>(), 5);
    EXPECT_TRUE(process_gone(pid));
}

// The child's script stands in single quotes, so its $$ is expanded by the inner shell and gives
// the child's own pid. The parent then waits, and has no trap that would keep it alive at SIGTERM.
TEST_F(Processes, a_child_that_would_outlive_its_parent_is_stopped_with_it)
{
    // The parent ends at SIGTERM; the game it started ignores it and has to be killed.
    install("g-paper", "Paper Kingdoms",
            {{"launcher.sh", std::string("#!/bin/sh\n") + kWrite + R"(sh -c 'trap "" TERM
printf "%s\n" $$ > "$QM_PROBE_OUT.child.tmp" && mv "$QM_PROBE_OUT.child.tmp" "$QM_PROBE_OUT.child"
while :; do sleep 1; done' &
write "$QM_PROBE_OUT" "$$"
wait
)"}},
            "launcher.sh");
    launch_ok({{"gameId", "g-paper"}});
    int parent = std::stoi(lines_of(probe).at(0));
    int child = std::stoi(lines_of(probe.string() + ".child").at(0));
    // A shell without job control leaves background commands in its own process group, so the
    // child is in the group that the game leads.
    EXPECT_EQ(::getpgid(child), parent);
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended");
    EXPECT_TRUE(process_gone(parent));
    // Killed before the end: gone as soon as the system has carried the signal out.
    EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
    // The whole list is compared: one stopping and one ended, though two processes had to go and
    // they went at different times.
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://stopping", "play://ended"}));
}

// setsid takes the child out of the launcher's process group as well as its session, so signalling
// the game's group would miss it. The game has to be followed through descent, even after the
// launcher between them has ended.
TEST_F(Processes, the_game_is_every_process_it_started_whichever_session_a_process_moved_to)
{
    // As Wine starts every child of a windowed program, the launcher's child leads a session
    // of its own. One launcher waits for it, the other ends at once; the child notes the
    // close request (SIGTERM) and ends, or ignores it and has to be killed.
    env.set("QUELLMOOR_TEST_HEARTBEAT_SECONDS", "1");
    // The launcher starts its child in the background first and then writes its own pid. The cases
    // differ in what follows: a wait, or the end of the script.
    const std::string launcher_start = std::string("#!/bin/sh\n") + kWrite + "setsid ./child.sh &\nwrite \"$QM_PROBE_OUT\" \"$$\"\n";
    const std::string child_rest = std::string(kWrite) + "write \"$QM_PROBE_OUT.child\" \"$$\"\nwhile :; do sleep 1; done\n";
    struct Case {
        const char* name;
        std::string launcher;
        std::string child;
        bool asked;  // the child ends at the close request
    };
    // The first child leaves an .asked file when SIGTERM reaches it; the second ignores the signal
    // and leaves none. The presence of that file tells the two ways of ending apart.
    const Case cases[] = {
        {"a launcher that waits for its game", launcher_start + "wait\n",
         "#!/bin/sh\ntrap 'echo asked > \"$QM_PROBE_OUT.asked\"; exit 0' TERM\n" + child_rest, true},
        {"a launcher that ends at once", launcher_start, "#!/bin/sh\ntrap '' TERM\n" + child_rest, false},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would find the files of the first at once and read pids
        // that have already ended.
        for (const char* left : {"", ".child", ".asked"}) std::filesystem::remove(probe.string() + left);
        install("g-paper", "Paper Kingdoms", {{"launcher.sh", c.launcher}, {"child.sh", c.child}}, "launcher.sh");
        launch_ok({{"gameId", "g-paper"}});
        ++runs;
        int launcher = std::stoi(lines_of(probe).at(0));
        int child = std::stoi(lines_of(probe.string() + ".child").at(0));
        ASSERT_EQ(::getsid(child), child) << "the child leads a session of its own";
        if (!c.asked) {
            // The game runs on in its child: the watcher still sees it once the launcher has ended.
            ASSERT_TRUE(wait_until([&] { return process_gone(launcher); }));
            auto names = sink->names();
            // Counts the ticks so far and waits for one more: with two already seen it waits for
            // the third. That tick comes after the launcher was seen gone, so the watcher still
            // counts the game as running.
            sink->wait_for("play://tick", static_cast<int>(std::count(names.begin(), names.end(), "play://tick")) + 1);
            names = sink->names();
            // This branch runs in the second case, where runs is 2: the single end seen so far
            // must be that of the first case.
            EXPECT_EQ(std::count(names.begin(), names.end(), "play://ended"), runs - 1);
            EXPECT_EQ(call("running_game").value["gameId"], "g-paper");
        }
        ASSERT_EQ(call("stop_game").value, true);
        sink->wait_for("play://ended", runs);
        // Equal in both directions: a child that traps the signal must have been asked, and one
        // that ignores it must not have left the file.
        EXPECT_EQ(std::filesystem::exists(probe.string() + ".asked"), c.asked) << "whether the child ended when asked";
        EXPECT_TRUE(process_gone(child)) << "the session ended while the child ran";
        EXPECT_TRUE(process_gone(launcher));
    }
}

TEST_F(Processes, the_launched_file_gets_its_execute_bit_only_inside_the_game_folder)
{
    // Installed without files, to get the path of the executable; the script is written and its
    // mode set below, so the test decides that it starts without an execute bit.
    auto game = install("g-kestrel", "Kestrel Run", {}, "KestrelRun.exe");
    std::string script = std::string("#!/bin/sh\n") + kWrite + "write \"$QM_PROBE_OUT\" started\nexit 0\n";
    ASSERT_TRUE(write_file_atomic(*game.executable, script).ok());
    auto outside = dir / "elsewhere" / "run.sh";
    std::filesystem::create_directories(outside.parent_path());
    ASSERT_TRUE(write_file_atomic(outside, script).ok());
    std::filesystem::permissions(*game.executable, std::filesystem::perms(0644));
    std::filesystem::permissions(outside, std::filesystem::perms(0644));

    // The override is an absolute path that exists, so it is refused for where it lies and not for
    // being missing.
    auto refused = call("launch_game", {{"gameId", "g-kestrel"}, {"executableOverride", outside.string()}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "The launch rule points outside the game's folder.");
    // The mode must be untouched as well: a refusal that came after the bit was set would already
    // have changed a file outside the game's folder.
    EXPECT_EQ(std::filesystem::status(outside).permissions(), std::filesystem::perms(0644));
    // Nothing was posted, so the path is judged before a session is opened on the server.
    EXPECT_TRUE(sent("POST", "/play/sessions").empty());

    launch_ok({{"gameId", "g-kestrel"}});
    EXPECT_EQ(lines_of(probe), std::vector<std::string>{"started"});
    // Tests the owner's execute bit alone, as the other bits that may be set with it are not what
    // this test is about.
    EXPECT_TRUE((std::filesystem::status(*game.executable).permissions() & std::filesystem::perms::owner_exec) !=
                std::filesystem::perms::none);
    sink->wait_for("play://ended");
}

TEST_F(Processes, paths_that_pass_the_existence_test_can_still_fail_to_start)
{
    auto game = install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", "#!/bin/sh\nexit 0\n"}, {"notes.txt", "x"}},
                        "KestrelRun.exe");
    struct Case {
        json args;
        std::string error;
    };
    // An empty override joined to the game's folder gives the folder itself with a slash at its
    // end. It exists, but running a directory fails with error 13. A working folder that is really
    // a file exists too, and entering it fails with error 20.
    const Case cases[] = {
        {{{"gameId", "g-kestrel"}, {"executableOverride", ""}},
         "Could not start " + game.install_path.string() + "/: Permission denied (os error 13)"},
        {{{"gameId", "g-kestrel"}, {"workingDir", "notes.txt"}},
         "Could not start " + game.executable->string() + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto answer = call("launch_game", c.args);
        ASSERT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(answer.value, c.error);
        EXPECT_FALSE(recorded());
    }
    // One for each case: the session is opened before the program is started, so a start that
    // fails has already posted it.
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 2u);
}

namespace {

// Whether `pid` descends from `root` now.
bool below(int pid, int root)
{
    // The list may be absent, in which case the answer is false, the same as for a pid that is not
    // in it.
    auto tree = platform::processes_below(root);
    return tree && std::any_of(tree->begin(), tree->end(), [pid](const platform::TreeProcess& p) { return p.pid == pid; });
}

}  // namespace

// The browser is started on behalf of the game but must not belong to it. It may not hold the
// session open, may not be asked to close with the game, and has to be running afterwards.
TEST_F(Processes, what_a_game_opens_on_the_desktop_opens_outside_it_and_outlives_it)
{
    MembersDesktop desktop(env, dir);
    struct Case {
        const char* name;
        std::string opens;  // the game's command
        std::string opened;  // what the member's desktop is asked to open
        bool stopped;        // by Stop, else the game ends by itself
    };
    const std::string folder = (dir / "games" / "Paper Kingdoms").string();
    // The cases cover four commands and both ways of ending. The third passes a relative name,
    // which must arrive as a full path because the desktop does not share the game's working
    // folder; the second holds a blank that must stay within one argument.
    const Case cases[] = {
        {"xdg-open, and the game is stopped", "xdg-open https://example.org/news", "https://example.org/news", true},
        {"gio open, and the game ends", "gio open 'https://example.org/a b'", "https://example.org/a b", false},
        {"x-www-browser, a document of the game's", "x-www-browser manual.html", folder + "/manual.html", true},
        {"sensible-browser, and the game ends", "sensible-browser mailto:help@example.org", "mailto:help@example.org", false},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(probe);
        // Follows the line that writes the probe: either a loop that SIGTERM ends, or an immediate
        // exit.
        const std::string rest = c.stopped ? "trap 'exit 0' TERM\nwhile :; do sleep 1; done\n" : "exit 0\n";
        // The script leaves with 9 when the opening command fails, before it writes the probe. A
        // probe that appears therefore also says that the command succeeded.
        install("g-paper", "Paper Kingdoms",
                {{"run.sh", std::string("#!/bin/sh\n") + kWrite + c.opens + " || exit 9\nwrite \"$QM_PROBE_OUT\" $$\n" + rest},
                 {"manual.html", "<p>How to play</p>"}},
                "run.sh");
        launch_ok({{"gameId", "g-paper"}});
        ++runs;
        int game = std::stoi(lines_of(probe).at(0));
        int browser = desktop.browser(runs);
        ASSERT_GT(browser, 0);
        EXPECT_EQ(desktop.opened().back(), c.opened);
        // Reads the parent of the game's process. From the last ')' of "4711 (run.sh) S 4700 ..."
        // the parent's pid starts four characters on, and atoi stops at the blank after it: 4700.
        // The result is 0 when the game's entry is already gone.
        auto keeper = [game] {
            auto stat = read_file("/proc/" + std::to_string(game) + "/stat");
            const std::string text = stat.ok() ? *stat : std::string();
            auto close = text.rfind(')');
            return close == std::string::npos ? 0 : std::atoi(text.c_str() + close + 4);
        }();
        // The games that end by themselves may have left no entry to read a parent from, so
        // descent is checked only when there was one.
        if (keeper > 0) {
            EXPECT_FALSE(below(browser, keeper)) << "the browser became part of the game";
        }
        if (c.stopped) {
            ASSERT_EQ(call("stop_game").value, true);
        }
        EXPECT_EQ(sink->wait_for("play://ended", runs)["gameId"], "g-paper") << "the browser kept the session alive";
        auto names = sink->names();
        // Counts the stopped cases among those run so far: 1, 1, 2 and 2 after the four runs. An
        // additional event would mean that something besides the game was asked to close.
        EXPECT_EQ(std::count(names.begin(), names.end(), "play://stopping"), std::count_if(cases, cases + runs, [](const Case& k) { return k.stopped; }))
            << "the browser was asked to close";
        EXPECT_FALSE(process_gone(browser)) << "the game's end ended the member's browser";
    }
}

// Here gio is asked for information and not to open anything. The call must reach the member's own
// gio with its arguments unchanged, and its exit status must come back to the script, which writes
// $? to the probe.
TEST_F(Processes, what_a_game_asks_its_desktop_programs_besides_opening_goes_to_the_real_ones_unchanged)
{
    MembersDesktop desktop(env, dir);
    install("g-paper", "Paper Kingdoms",
            {{"run.sh", std::string("#!/bin/sh\n") + kWrite + "gio info --attributes=size 'a b'\nwrite \"$QM_PROBE_OUT\" $?\n"}}, "run.sh");
    launch_ok({{"gameId", "g-paper"}});
    EXPECT_EQ(lines_of(probe), std::vector<std::string>{"0"});
    // The first line is the path under which the real gio was started. 'a b' on a line of its own
    // shows that the blank did not split the argument.
    EXPECT_EQ(lines_of(dir / "gio"), (std::vector<std::string>{(dir / "desktop-bin" / "gio").string(), "info", "--attributes=size", "a b"}));
    EXPECT_TRUE(desktop.opened().empty());
    sink->wait_for("play://ended");
}

TEST_F(Processes, the_client_opens_for_a_game_only_an_address_or_a_document_that_is_there)
{
    auto recording = std::make_shared<platform::RecordingOpener>();
    platform::set_opener(recording);
    auto changes = platform::desktop_openings_for_games(state->data_dir);
    std::string socket;
    // The openings come as changes to the environment, a name with an optional value, and the
    // socket's path is one of them. A change without a value becomes an empty string here and
    // fails the check below.
    for (const auto& [name, value] : changes)
        if (name == "QUELLMOOR_DESKTOP_SOCKET") socket = value.value_or("");
    ASSERT_FALSE(socket.empty());
    auto ask = [&socket](const std::string& text) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path ends in a zero byte even
        // if it had to be cut.
        socket.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        char reply[512] = {};
        ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        ::close(fd);
        // A reply that starts with '0' means opened. A closed connection gives n of 0 and a failed
        // read gives -1, and both count as refused.
        return n > 0 && reply[0] == '0';
    };
    ASSERT_TRUE(write_file_atomic(dir / "notes.txt", "x").ok());
    struct Case {
        std::string text;
        bool opened;
    };
    // Accepted are addresses, and full paths of a file or folder that exists. Refused are a
    // missing file, a relative name, text that begins with a dash and could be taken for an
    // option, text with a line break, a Windows path, an empty request and one of 20000
    // characters.
    const Case cases[] = {
        {"https://example.org/?q=a;b", true},
        {"mailto:help@example.org", true},
        {(dir / "notes.txt").string(), true},
        {dir.string(), true},
        {(dir / "missing.txt").string(), false},
        {"notes.txt", false},
        {"--help", false},
        {"-https://example.org/", false},
        {"https://example.org/\nsecond line", false},
        {"C:\\Games\\notes.txt", false},
        {"", false},
        {std::string(20000, 'a'), false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Cut to 60 characters, so that the 20000-character case does not flood the output.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(ask(c.text), c.opened);
        if (c.opened) expected.push_back(c.text);
    }
    // Compared as a whole list, so order and exact text count, and a refused request that still
    // reached the opener would show as an additional entry.
    EXPECT_EQ(recording->opened(), expected) << "each handed to the opener as it came, and nothing else";
    // The opener is set for the whole process, so the recorder is taken out again before other
    // tests run.
    platform::set_opener(nullptr);
}

namespace {

// The system's processes, asking every game to close through its windows as a Windows
// game is asked.
class AskingWindows final : public platform::Processes {
public:
    Result<std::unique_ptr<platform::GameProcess>> start_game(const platform::ProcessSpec& game,
                                                              platform::GameStop stop) override
    {
        // The caller's stop settings arrive by value, so this changes the way of asking for this
        // game alone and leaves the other settings as they came.
        stop.ask = platform::GameStop::Ask::close_windows;
        return m_system->start_game(game, stop);
    }
    Result<int> run_to_end(const platform::ProcessSpec& helper, std::chrono::milliseconds limit) override
    {
        return m_system->run_to_end(helper, limit);
    }

private:
    // Taken when the object is made, which must be before set_processes puts this object in place.
    // Fetched later, it would be the object itself and each start would call itself without end.
    std::shared_ptr<platform::Processes> m_system = platform::processes();
};

// A display that takes connections and never answers them, as an X server that was
// stopped, or one another client holds grabbed, does.
class SilentDisplay {
public:
    SilentDisplay()
    {
        // Display number N over TCP is port 6000 + N, so 50 is tried at port 6050, then 51 at
        // 6051, up to 99. The loop ends at the first number whose name is set; one that is taken
        // fails to bind and is passed over.
        for (int number = 50; number < 100 && m_name.empty(); ++number) {
            m_socket = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Listening is enough: the system completes connections into the queue of 16 while
            // nothing here accepts them. A client gets its connection and then waits for an answer
            // that does not come.
            if (::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(m_socket.get(), 16) == 0)
                m_name = "127.0.0.1:" + std::to_string(number);
        }
        EXPECT_FALSE(m_name.empty()) << "no display number free";
    }
    const std::string& name() const { return m_name; }

private:
    Fd m_socket;
    std::string m_name;
};

}  // namespace

// The display object lives until the end of the test, so its port stays open during the stop. If
// it were closed, connections would be refused at once and the silent case would not be tried.
TEST_F(Processes, a_stop_takes_effect_while_the_display_does_not_answer)
{
    SilentDisplay display;
    env.set("DISPLAY", display.name().c_str());
    // Put in place before the launch, because the way of asking is handed over when the game is
    // started.
    platform::set_processes(std::make_shared<AskingWindows>());
    install("g-moss", "Moss Gardens",
            {{"run.sh", std::string("#!/bin/sh\n") + kWrite + "write \"$QM_PROBE_OUT\" $$\nwhile :; do sleep 1; done\n"}}, "run.sh");
    launch_ok({{"gameId", "g-moss"}});
    int pid = std::stoi(lines_of(probe).at(0));
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping");
    sink->wait_for("play://ended");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("running_game").value, nullptr);
}

TEST_F(Processes, play_and_stop_take_effect_each_time_on_a_busy_machine)
{
    // Every core busy besides, as a large extraction keeps them.
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    // hardware_concurrency may return 0 when the number is not known, so at least two threads are
    // started.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&done] {
            // Relaxed order is enough because the flag guards no other data. It has to be atomic
            // so that the spinning threads are sure to see the change.
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
    struct Ends {
        std::atomic<bool>& done;
        std::vector<std::thread>& load;
        // Runs on every way out of the test, including a failed ASSERT. Destroying a thread that
        // was not joined would end the whole program. The object is declared after done and load,
        // so it is destroyed before the two it refers to.
        ~Ends()
        {
            done = true;
            for (auto& t : load) t.join();
        }
    } ends{done, load};
    install("g-moss", "Moss Gardens",
            {{"run.sh", std::string("#!/bin/sh\n") + kWrite +
                            "trap 'exit 0' TERM\nwrite \"$QM_PROBE_OUT\" $$\n[ \"$1\" = once ] && exit 0\nwhile :; do sleep 1; done\n"}},
            "run.sh");
    // Runs 3, 6, 9 and 12 end by themselves and the other eight are stopped. A game that ends just
    // as it starts and a stop right after a start both alternate on the same state.
    for (int run = 1; run <= 12; ++run) {
        SCOPED_TRACE(run);
        // Otherwise the wait would be over at once and give the pid of the run before.
        std::filesystem::remove(probe);
        // Every third game ends by itself as soon as it has started.
        const bool by_itself = run % 3 == 0;
        launch_ok(by_itself ? json{{"gameId", "g-moss"}, {"args", "once"}} : json{{"gameId", "g-moss"}});
        int pid = std::stoi(lines_of(probe).at(0));
        if (!by_itself) {
            ASSERT_EQ(call("stop_game").value, true);
        }
        // The sink holds the ends of earlier runs too, so run 5 waits for the fifth.
        sink->wait_for("play://ended", run);
        EXPECT_TRUE(process_gone(pid));
        // Asked right after the end was told: the running game must already be cleared then, or
        // the next launch could be refused.
        EXPECT_EQ(call("running_game").value, nullptr);
    }
}

// paper-bin is installed without an execute bit, so the shell's exec fails and the script ends
// with 126, the status for a program that was found but cannot be run. Its content is written as
// two literals because E is a hex digit and would otherwise become part of the \x7f escape.
TEST_F(Processes, a_game_that_cannot_run_its_program_tells_the_page_how_it_ended_and_counts_no_play)
{
    // As a launcher script whose program lost its execute bit ends.
    install("g-paper", "Paper Kingdoms", {{"run.sh", "#!/bin/sh\nexec ./paper-bin --datadir ./data\n"}, {"paper-bin", "\x7f" "ELF"}},
            "run.sh");
    auto running = launch_ok({{"gameId", "g-paper"}});
    auto ended = sink->wait_for("play://ended");
    EXPECT_EQ(ended["startFailure"], (json{{"exitStatus", 126}}));
    EXPECT_EQ(ended["seconds"], 0);
    auto end = sent("POST", "/play/sessions/" + running["sessionId"].get<std::string>() + "/end");
    ASSERT_EQ(end.size(), 1u);
    // The end is still sent, with no play time, so the session that was opened before the start
    // does not stay open on the server.
    EXPECT_EQ(body_of(end[0]), (json{{"seconds", 0}}));
}

// Goes straight to the platform layer, without sessions or events. A game is found by its keeper's
// pid, start time and boot together with the note that keeper holds, and the cases change one part
// at a time to show that no part can be left out.
TEST_F(Processes, a_game_is_found_again_only_through_the_keeper_that_runs_it)
{
    namespace fs = std::filesystem;
    const fs::path folder = dir / "found";
    fs::create_directories(folder);
    const fs::path script = folder / "game.sh";
    ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 1; done\n").ok());
    // The launch command is not used here, so the test sets the execute bit itself.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    platform::ProcessSpec spec;
    spec.program = script;
    spec.end_note = folder / "run.end";
    auto system = platform::processes();
    // Taken before the start, as the lower bound for the time the keeper will note.
    const auto before = std::chrono::steady_clock::now();
    auto started = system->start_game(spec, {});
    ASSERT_TRUE(started.ok()) << started.error().message();
    const auto name = (*started)->keeper();
    ASSERT_TRUE(name);
    EXPECT_EQ(platform::keeper_ended(*spec.end_note), std::nullopt) << "while it runs";

    const fs::path other_note = folder / "other.end";
    ASSERT_TRUE(write_file_atomic(other_note, "").ok());
    // later has the same pid with another start time, as when a pid is given out again; elsewhere
    // differs in its boot. stranger names this test's own process with its true start time, so
    // only the note can tell it from the keeper.
    platform::KeeperName later = *name, elsewhere = *name, stranger = *name;
    later.started += 1;
    elsewhere.boot = "another boot";
    stranger.pid = ::getpid();
    stranger.started = platform::process_started(::getpid()).value_or(0);
    struct Case {
        const char* name;
        platform::KeeperName keeper;
        fs::path note;
        bool found;
    };
    const Case cases[] = {
        {"its keeper, holding its note", *name, *spec.end_note, true},
        {"a later process under its pid", later, *spec.end_note, false},
        {"a process of another boot", elsewhere, *spec.end_note, false},
        {"another process that runs", stranger, *spec.end_note, false},
        {"its keeper, named with another note", *name, other_note, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = system->find_game(c.keeper, c.note, {});
        EXPECT_EQ(found.ok(), c.found) << (found.ok() ? "" : found.error().message());
    }

    auto again = system->find_game(*name, *spec.end_note, {});
    ASSERT_TRUE(again.ok()) << again.error().message();
    // A reference into the result above, so again has to outlive its use.
    auto& game = **again;
    EXPECT_EQ(game.keeper(), name);
    EXPECT_EQ(game.check(), platform::ProcessCheck::running);
    // The exit status of a process goes to its parent, and a client that finds the game later is
    // not that.
    EXPECT_EQ(game.program_status(), std::nullopt) << "not known to a later client";
    auto closing = game.ask_to_close();
    wait_until([&] { return game.check() == platform::ProcessCheck::exited; }, std::chrono::seconds(30));
    EXPECT_EQ(game.check(), platform::ProcessCheck::exited);
    wait_until([&] { return platform::keeper_ended(*spec.end_note).has_value(); }, std::chrono::seconds(10));
    auto ended = platform::keeper_ended(*spec.end_note);
    ASSERT_TRUE(ended) << "the keeper notes its end";
    // The steady clock counts the same in every process of one boot, so the time noted by the
    // keeper can be compared with times taken here.
    EXPECT_GE(*ended, before.time_since_epoch());
    EXPECT_LE(*ended, std::chrono::steady_clock::now().time_since_epoch());
    // Both handles to the game are let finish before they are destroyed: the close request still
    // under way, and the first handle, which has to see the end for itself.
    wait_until([&] { return closing.done() && (*started)->check() == platform::ProcessCheck::exited; },
               std::chrono::seconds(10));
}

namespace {

// The clock of a client that has gone: its watcher, once it sleeps, never wakes, so it
// neither beats nor ends the session of the game it started.
class GoneClock final : public WatchClock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    Task<void> sleep(std::chrono::nanoseconds) override
    {
        auto executor = co_await asio::this_coro::executor;
        // An expiry at the largest time point does not come, so the watcher stays suspended until
        // the wait is cancelled. as_tuple then hands back the cancelling as a value instead of
        // throwing it.
        asio::steady_timer never(executor, asio::steady_timer::time_point::max());
        (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

// What a client starting over `data_dir` reads as its member's sign-in.
void keep_signed_in(const std::string& url, const std::string& token)
{
    ASSERT_TRUE(api::save_stored_session(*platform::credential_store(),
                                         StoredSession{url, token, "demo", "user", std::nullopt})
                    .ok());
}

bool holds_nothing(const std::filesystem::path& folder)
{
    std::error_code ec;
    // A folder that is missing or cannot be read sets ec and gives false, so waiting for emptiness
    // does not end on an error.
    return std::filesystem::is_empty(folder, ec) && !ec;
}

}  // namespace

// Two clients are played in one process. The first launches with a clock that does not wake, so
// its watcher goes quiet as if the client had gone; the second is a new state over the same data
// folder. The game has to be found through what the first one kept on disk.
TEST_F(Processes, a_client_started_while_an_earlier_clients_game_runs_finds_it_stops_it_and_ends_its_session)
{
    namespace fs = std::filesystem;
    env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
    const InstalledGame installed = install("g-kestrel", "Kestrel Run",
                                            {{"KestrelRun.exe", std::string("#!/bin/sh\n") + kWrite + R"(write "$QM_PROBE_OUT" "$$"
trap 'exit 0' TERM
while :; do sleep 1; done
)"}},
                                            "KestrelRun.exe");
    auto earlier = launch(launch_env(platform::processes(), std::make_shared<GoneClock>()), request("g-kestrel"));
    ASSERT_TRUE(earlier.ok()) << earlier.error().message();
    const int pid = std::stoi(lines_of(probe).at(0));
    // Copied, because state is replaced further down while the path is still needed.
    const fs::path data = state->data_dir;
    const fs::path runs = runs_dir(data);
    // A missing folder sets ec and gives an empty walk, so before the run is written this answers
    // false instead of throwing.
    const auto kept = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(runs, ec))
            if (e.path().extension() == ".json") return true;
        return false;
    };
    wait_until(kept, std::chrono::seconds(60));
    ASSERT_TRUE(kept()) << "the run is kept for a later client";

    keep_signed_in(server().url(), server().issue_token("demo"));
    // A fresh sink, made before the state that is given it, so that the events waited for below
    // are those of the second client.
    sink = std::make_shared<WaitingSink>();
    state = setup_state_in(data, sink, RunnerStart::held_back);
    // The new state is told of the installed game by hand, so that the second launch is refused
    // because a game is running and not because the game is unknown.
    state->registry->games.write_blocking()->insert_or_assign(installed.game_id, installed);
    auto running = call("running_game").value;
    ASSERT_NE(running, nullptr) << "the earlier client's game is found again";
    EXPECT_EQ(running["sessionId"], earlier->session_id);
    auto second = call("launch_game", {{"gameId", "g-kestrel"}});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Another game is already running. Quit it first.");
    // The count still holds the first client's session, so one means that neither finding the game
    // nor the refused launch opened another.
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u) << "no second copy, no second session";
    EXPECT_FALSE(process_gone(pid));

    EXPECT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping");
    sink->wait_for("play://ended");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("running_game").value, nullptr);
    EXPECT_EQ(sent("POST", "/play/sessions/" + earlier->session_id + "/end").size(), 1u);
    wait_until([&] { return holds_nothing(runs); }, std::chrono::seconds(60));
    EXPECT_TRUE(holds_nothing(runs)) << "the run and its note go once its end was told";
}

// What is kept on disk names a process that is not the game's keeper. The new client must end the
// session with the play time that was kept, remove the files, and leave alone whatever now runs
// under that pid.
TEST_F(Processes, a_kept_run_whose_keeper_is_not_there_is_dropped_and_what_it_names_is_left_alone)
{
    namespace fs = std::filesystem;
    env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
    // A program of the member's, under the pid a kept run names.
    const fs::path sleeper = "/bin/sleep";
    char arg0[] = "sleep", arg1[] = "1000";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t member = -1;
    ASSERT_EQ(::posix_spawn(&member, sleeper.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto member_started = platform::process_started(member);
    ASSERT_TRUE(member_started);
    pid_t ended = -1;
    char done[] = "true";
    // posix_spawn takes pointers to characters that are not const, so the arguments are arrays and
    // not literals.
    char* done_argv[] = {done, nullptr};
    ASSERT_EQ(::posix_spawn(&ended, "/bin/true", nullptr, nullptr, done_argv, environ), 0);
    // Reaped here, so that the pid is really free. Without the wait it would stay as a zombie and
    // still have an entry in /proc.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);

    struct Case {
        const char* name;
        platform::KeeperName keeper;
    };
    // The three come closer to a match one by one: no process under the pid, a process with
    // another start time, and one whose pid, start time and boot all agree. In the last the
    // program is still not the keeper, as it does not hold the run's note.
    const Case cases[] = {
        {"a keeper that has ended", {ended, 1, boot}},
        {"its pid given to another program since", {member, *member_started - 1, boot}},
        {"another program, named as it started", {member, *member_started, boot}},
    };
    auto client = ApiClient::create(server().url(), server().issue_token("demo"));
    ASSERT_TRUE(client.ok());
    keep_signed_in(server().url(), server().issue_token("demo"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened on the server for real, so the end that the new client sends belongs to a session
        // the server knows.
        auto session = await_task(open_play_session(*client, "g-kestrel", true));
        ASSERT_TRUE(session.ok()) << session.error().message();
        KeptRun run;
        // 30 is the play time at the last heartbeat, while the start below lies 40 seconds back.
        // The difference shows which of the two is told to the server.
        run.game = RunningGame{"g-kestrel", "Kestrel Run", session->id, session->started_at, 30, RunMember{"", "demo"}};
        run.server_url = server().url();
        run.keeper = c.keeper;
        run.started = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::seconds(40);
        const fs::path data = dir / ("data-" + std::to_string(++n));
        const fs::path runs = runs_dir(data);
        fs::create_directories(runs);
        ASSERT_TRUE(write_file_atomic(runs / "run-earlier.json", kept_run_text(run)).ok());
        // The note stands beside the run under the same stem and is empty, so it gives no time at
        // which the keeper ended.
        ASSERT_TRUE(write_file_atomic(runs / "run-earlier.end", "").ok());

        sink = std::make_shared<WaitingSink>();
        state = setup_state_in(data, sink, RunnerStart::held_back);
        EXPECT_EQ(call("running_game").value, nullptr);
        wait_until([&] { return holds_nothing(runs); }, std::chrono::seconds(60));
        EXPECT_TRUE(holds_nothing(runs)) << "the run is dropped once its end was told";
        const auto ends = sent("POST", "/play/sessions/" + session->id + "/end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(body_of(ends[0]), (json{{"seconds", 30}})) << "the play time of its last heartbeat";
        // The sleeper has not been reaped, so if it had been killed it would be a zombie, which
        // process_gone also counts as gone.
        EXPECT_FALSE(process_gone(member)) << "the member's program is not the game";
    }
    ::kill(member, SIGKILL);
    ::waitpid(member, nullptr, 0);
}

TEST(ProgramEnvironment, a_variable_the_client_set_for_itself_goes_to_no_program_it_starts)
{
    // The script engine's option, as the client's shell sets it, under names of the test's.
    EnvGuard env;
    // One variable exists before the client sets it and the other is removed, because
    // set_own_variable must keep a value that is already there and may hold back only what it
    // added.
    env.set("QM_TEST_SET_BY_THE_MEMBER", "theirs");
    env.set("QM_TEST_SET_BY_THE_CLIENT", nullptr);
    platform::set_own_variable("QM_TEST_SET_BY_THE_MEMBER", "the client's");
    platform::set_own_variable("QM_TEST_SET_BY_THE_CLIENT", "the client's");
    ASSERT_STREQ(std::getenv("QM_TEST_SET_BY_THE_CLIENT"), "the client's") << "the client itself has it";
    ASSERT_STREQ(std::getenv("QM_TEST_SET_BY_THE_MEMBER"), "theirs");

    // What a game or a helper gets, and what the desktop's opener gets.
    const auto dir = test_folder();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_file_atomic(dir / "xdg-open", "#!/bin/sh\nenv > \"$QM_TEST_ENV.tmp\" && mv \"$QM_TEST_ENV.tmp\" \"$QM_TEST_ENV\"\n").ok());
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // Put in front, so this xdg-open is found first. The rest of PATH stays because the script
    // itself needs env and mv.
    env.set("PATH", (dir.string() + ":" + std::getenv("PATH")).c_str());
    env.set("QM_TEST_ENV", (dir / "env").c_str());
    ASSERT_TRUE(platform::system_opener()->open("https://example.org/").ok());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "env"); }));
    std::ifstream opened(dir / "env");
    std::vector<std::string> openers;
    for (std::string l; std::getline(opened, l);) openers.push_back(l);

    // The same two checks for both ways out: the environment built for games and helpers, and the
    // one the opener really received.
    for (const auto& given : {platform::environment_with({}), openers}) {
        EXPECT_NE(std::find(given.begin(), given.end(), "QM_TEST_SET_BY_THE_MEMBER=theirs"), given.end());
        // rfind from position 0 can match only at the start, so this looks for the name with its
        // equals sign and not for the text somewhere inside a value.
        EXPECT_EQ(std::find_if(given.begin(), given.end(),
                               [](const std::string& e) { return e.rfind("QM_TEST_SET_BY_THE_CLIENT=", 0) == 0; }),
                  given.end());
    }
}

TEST(HelperRuns, a_helper_is_run_to_the_end_of_what_it_started_unless_that_serves_another_program)
{
    // The helper starts a daemon in a session of its own, as wineboot starts the prefix's
    // server; a program the client did not start may share a pipe with that daemon, as a
    // member's program joining the server does.
    const auto dir = test_folder();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto script = [&dir](const std::string& name, const std::string& text) {
        ASSERT_TRUE(write_file_atomic(dir / name, "#!/bin/sh\n" + text).ok());
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    };
    // The helper goes on once its daemon has written its pid and the helper's own.
    script("helper.sh", R"(setsid "$D/daemon.sh" $$ &
while [ ! -e "$D/daemon" ]; do sleep 0.05; done
[ -n "$HANG" ] && exec sleep 600
exit 7
)");
    // With SHARE set the daemon opens the fifo for reading and writing, which does not block, and
    // loops without end. Otherwise it waits until kill -0 no longer finds the helper and then
    // writes done. It writes its pid after opening the fifo, so the helper cannot go on before the
    // pipe is held.
    script("daemon.sh", R"([ -n "$SHARE" ] && exec 3<>"$D/fifo"
printf '%s\n%s\n' $$ "$1" > "$D/daemon.tmp" && mv "$D/daemon.tmp" "$D/daemon"
if [ -n "$SHARE" ]; then while :; do sleep 1; done; fi
while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
echo done > "$D/done"
)");
    struct Case {
        const char* name;
        bool hangs;   // the helper itself never ends
        bool shares;  // its daemon shares a pipe with another program
    };
    // The two questions are independent: whether the helper ends within its limit, and whether its
    // daemon may be ended with it. The four rows are their combinations.
    const Case cases[] = {
        {"a daemon that ends after the helper", false, false},
        {"a daemon that serves another program", false, true},
        {"a helper that does not end in time", true, false},
        {"a helper that does not end in time, its daemon serving another program", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A daemon file left from the case before would let the helper go on before its new daemon
        // is ready.
        for (const char* left : {"daemon", "done"}) std::filesystem::remove(dir / left);
        // What runs on is the test's to end, whether or not the case passes.
        struct EndsAfter {
            // The starting values mean that nothing is to be ended. The destructor tests for above
            // zero, which matters because kill with -1 or 0 addresses many processes and not one.
            pid_t other = -1, daemon = 0;
            ~EndsAfter()
            {
                // The daemon is killed without a wait, since it was not started by this process
                // and cannot be reaped by it.
                if (daemon > 0) ::kill(daemon, SIGKILL);
                if (other > 0) {
                    ::kill(other, SIGKILL);
                    ::waitpid(other, nullptr, 0);
                }
            }
        } ends_after;
        // A reference into the guard, so that posix_spawn stores the pid where the destructor will
        // look, even if a check right after it fails.
        pid_t& other = ends_after.other;
        if (c.shares) {
            std::string fifo = (dir / "fifo").string();
            char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>("exec 3<>\"$0\"; exec sleep 600"), fifo.data(), nullptr};
            // The first word after the command text of sh -c becomes $0, so the fifo's path
            // arrives there. The shell then execs sleep, which keeps both the pid and descriptor
            // 3.
            ASSERT_EQ(::posix_spawn(&other, "/bin/sh", nullptr, nullptr, argv, environ), 0);
            // It holds the pipe before the helper starts, as a member's program holds its
            // connection to the server.
            struct stat pipe {};
            ASSERT_EQ(::stat(fifo.c_str(), &pipe), 0);
            // Device and inode say whether descriptor 3 is this very fifo. The stat fails while
            // the descriptor is not open yet, and the wait goes on.
            ASSERT_TRUE(wait_until([&] {
                struct stat held {};
                return ::stat(("/proc/" + std::to_string(other) + "/fd/3").c_str(), &held) == 0 &&
                       held.st_dev == pipe.st_dev && held.st_ino == pipe.st_ino;
            }));
        }
        // An empty value means off, because the scripts test with -n. D tells both scripts where
        // to leave their files.
        platform::ProcessSpec helper{dir / "helper.sh", {}, std::nullopt,
                                     {{"D", dir.string()}, {"HANG", c.hangs ? "1" : ""}, {"SHARE", c.shares ? "1" : ""}}};
        // The helper that hangs is meant to run into its limit, so that one is short. The others
        // get a long one, so that a slow machine does not turn them into timeouts.
        auto status = platform::processes()->run_to_end(helper, c.hangs ? std::chrono::seconds(10) : std::chrono::seconds(120));
        std::ifstream pids(dir / "daemon");
        int daemon = 0, helper_pid = 0;
        // The daemon wrote its own pid first and then the one it was given, the helper's. The
        // helper replaces itself with sleep through exec when it hangs, so its pid stays the same.
        pids >> daemon >> helper_pid;
        ASSERT_GT(daemon, 0);
        // Set only where the daemon is expected to live on. In the other cases its pid may already
        // belong to another process by the time the guard runs.
        if (c.shares) ends_after.daemon = daemon;
        if (c.hangs) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().message(), "helper.sh did not finish in time");
            EXPECT_TRUE(process_gone(helper_pid));
        } else {
            ASSERT_TRUE(status.ok()) << status.error().message();
            EXPECT_EQ(*status, 7);
        }
        EXPECT_EQ(process_gone(daemon), !c.shares) << "what serves another program runs on, the rest was waited for or ended";
        // The daemon writes done only after it has seen the helper gone, so the file shows that
        // the run waited beyond the helper's own end.
        if (!c.hangs && !c.shares) {
            EXPECT_TRUE(std::filesystem::exists(dir / "done")) << "the run ended before its daemon";
        }
    }
}

TEST(HelperRuns, a_process_the_tree_starts_after_it_was_read_is_the_trees_own_not_another_program)
{
    // The root holds a pipe and starts one child that inherits it, the tree is read, and
    // then a second child holding the same pipe starts: as a Wine set-up's services go on
    // starting processes that share the server's pipes after its helper has ended.
    const auto dir = test_folder();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The second child starts when the test has read the tree and writes a line here.
    ASSERT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
    std::string fifo = (dir / "fifo").string(), go = (dir / "go").string(), second = (dir / "second").string();
    // $0 is the shared fifo, $1 the one that holds the shell back and $2 the file for the second
    // child's pid. Both sleeps inherit descriptor 3, and reading is built into the shell, so while
    // it waits the first sleep is its single child.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(R"(exec 3<>"$0"; sleep 600 &
read -r _ < "$1"
sleep 600 & echo $! > "$2.tmp" && mv "$2.tmp" "$2"; wait)"),
                    fifo.data(), go.data(), second.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With group 0 the root leads a process group of its own, and its sleeps join it. The guard
    // can then end them together by signalling the negative pid without hitting the test itself.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t root = -1;
    ASSERT_EQ(::posix_spawn(&root, "/bin/sh", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    struct EndsAfter {
        pid_t root;
        ~EndsAfter()
        {
            ::kill(-root, SIGKILL);
            ::waitpid(root, nullptr, 0);
        }
    } ends_after{root};

    std::optional<std::vector<platform::TreeProcess>> read;
    // Exactly one process below the root means that the first child runs and the second has not
    // been started. The list is kept as it is from here on.
    ASSERT_TRUE(wait_until([&] {
        read = platform::processes_below(root);
        return read && read->size() == 1;
    }));
    // Opening a fifo for writing waits until the reader has opened it too, so the line cannot be
    // lost. The stream is a temporary and is flushed and closed at the end of the statement.
    std::ofstream(dir / "go") << "go\n";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "second"); }));
    int later = 0;
    std::ifstream(dir / "second") >> later;
    // Waits until the second child is seen holding descriptor 3, as the question below has a point
    // only while it shares the pipe.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists("/proc/" + std::to_string(later) + "/fd/3"); }));

    // Passes the list read earlier on purpose. The second child holds the pipe and is not in that
    // list, but it descends from the root, so it must not be taken for another program.
    EXPECT_FALSE(platform::serves_others(*read, root));
}
