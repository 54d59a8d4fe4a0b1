// launch_game against the fake archive, with the machine's processes faked: what starts,
// what the server hears, and every refusal with the state it leaves.
#include "folder_names.h"
#include "launch_fixture.h"
#include "test_folder.h"
#include "wait_until.h"

#include "launcher/session.h"
#include "lib/machine_places.h"
#include "platform/wine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace qm;
using namespace qm::testing;

namespace {

// The content, not the file name, makes this a native program: KestrelRun.exe holding this text is
// started directly, while Harbor.exe starting with MZ goes through Wine.
const char* kScript = "#!/bin/sh\nexec sleep 600\n";

// Stand-ins for Wine on PATH: the launch only looks them up.
void fake_wine_on_path(EnvGuard& env, const std::filesystem::path& bin)
{
    std::filesystem::create_directories(bin);
    // Both tools are put there, each with the owner's execute permission. A failed assertion in
    // here leaves only this helper, not the test that called it.
    for (const char* tool : {"wine", "wineserver"}) {
        ASSERT_TRUE(write_file_atomic(bin / tool, "#!/bin/sh\nexit 0\n").ok());
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    // PATH is replaced rather than extended, so a Wine installed on the machine that runs the
    // tests cannot be picked up instead.
    env.set("PATH", bin.c_str());
}

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The names a launch changes in a game's environment, in order.
std::vector<std::string> names_of(const Changes& changes)
{
    // Keeps the order of the changes, because the tests compare the result with an ordered list.
    std::vector<std::string> names;
    for (const auto& [name, value] : changes) names.push_back(name);
    return names;
}

std::optional<std::string> value_of(const Changes& changes, const std::string& name)
{
    // The first entry of that name wins. A name that is not listed and one listed without a value
    // both give nullopt, so comparing with a text proves that the name is there with that value.
    for (const auto& [n, value] : changes)
        if (n == name) return value;
    return std::nullopt;
}

// What every game's environment changes: the desktop openings, then what `more` names.
std::vector<std::string> desktop_openings(std::optional<std::string> more = std::nullopt)
{
    // The order matters to the comparisons: with "WINEPREFIX" as `more` the result is PATH,
    // QUELLMOOR_DESKTOP_SOCKET, WINEPREFIX.
    std::vector<std::string> names{"PATH", "QUELLMOOR_DESKTOP_SOCKET"};
    if (more) names.push_back(*more);
    return names;
}

// The arguments of each helper, in the order they ran.
std::vector<std::vector<std::string>> arguments_of(const std::vector<platform::ProcessSpec>& helpers)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& h : helpers) out.push_back(h.args);
    return out;
}

// The name Wine gives the folder its server for the prefix works in.
std::string server_folder_name(const std::filesystem::path& prefix)
{
    // The name is built from the folder's device and inode in hexadecimal: device 2049 and inode
    // 4660 give server-801-1234. The prefix therefore has to exist first, and a prefix deleted and
    // made again may get another name.
    struct stat st {};
    EXPECT_EQ(::stat(prefix.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "server-%lx-%lx", static_cast<unsigned long>(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return name;
}

// A folder of this account's own in the temporary folder, as Debian's Wine makes one for a
// prefix's server, gone with the test.
class WineTempFolder {
public:
    WineTempFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset, empty or relative falls back to /tmp. mkdtemp replaces the X's
        // inside this very string, so the path is taken from it only after the call.
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/wine-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    // Copies are ruled out because the destructor deletes the folder; a second owner would delete
    // it under the first.
    WineTempFolder(const WineTempFolder&) = delete;
    WineTempFolder& operator=(const WineTempFolder&) = delete;
    ~WineTempFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Wine's server for a prefix as the client sees it: a process of this account working in
// the folder Debian's Wine uses for the prefix's server (or in `folder`, when given: where
// only a program of the member's would be). Ended with the test.
class StandInServer {
public:
    explicit StandInServer(const std::filesystem::path& prefix, std::optional<std::filesystem::path> folder = std::nullopt)
    {
        // Without `folder` the server is one that belongs to the prefix, and the prefix gets its
        // wineserver file. With `folder` the prefix is left untouched, so a test can place a
        // server where the prefix does not point.
        if (!folder) {
            // As the server does: the prefix names its folder in the temporary folder.
            EXPECT_TRUE(write_file_atomic(prefix / "wineserver", m_temp.path().filename().string()).ok());
            folder = m_temp.path() / server_folder_name(prefix);
        }
        std::filesystem::create_directories(*folder);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The working folder is what ties the process to the prefix, so the child changes into it
        // before sleep starts; the test's own working folder stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, "/bin/sleep", &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The cwd link under /proc shows the path with symbolic links resolved, so the expected
        // folder is resolved as well.
        const auto there = std::filesystem::canonical(*folder);
        // Returns from the constructor only once the process can be seen in its folder. A link
        // that cannot be read yet gives an empty path, which does not match, and the polling goes
        // on.
        EXPECT_TRUE(wait_until([&] {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/cwd", ec) == there;
        }));
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    ~StandInServer()
    {
        // The guard matters: m_pid starts at -1, and kill with -1 signals every process this
        // account may signal. The wait after the kill reaps the child, and m_temp, a member, is
        // deleted only after this body, when nothing works in it any more.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // With WNOHANG waitpid gives 0 while the child is alive and its process id once it has ended.
    bool runs() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    WineTempFolder m_temp;
    pid_t m_pid = -1;
};

// Puts one set of fake processes and one fake clock under each test. What the client would have
// started is read back from `processes`: `started` for games, `helpers` for Wine's own tools,
// `stops` for how a game is to be asked to close.
class Launch : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        processes = std::make_shared<FakeProcesses>();
        // The watcher's first check sees the game gone, so no test leaves a game behind.
        processes->next->on_check = [] { return platform::ProcessCheck::exited; };
        clock = std::make_shared<FakeClock>();
    }

    // Hands the fakes to the fixture's launch, so tests that launch through this need not install
    // them globally. A launch through call("launch_game") does not pass here and needs
    // platform::set_processes.
    Result<RunningGame> launch(LaunchRequest request) { return LaunchTest::launch(launch_env(processes, clock), std::move(request)); }

    std::shared_ptr<FakeProcesses> processes;
    std::shared_ptr<FakeClock> clock;
};

}  // namespace

TEST_F(Launch, starts_the_game_after_the_server_opened_its_session)
{
    sign_in();
    auto game = install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
    auto held = gate();  // the watcher waits at its first check until the test has looked
    // Captures the gate by value, so it outlives the test's local variable if the watcher is still
    // calling this.
    processes->next->on_check = [held] {
        held->pass();
        return platform::ProcessCheck::running;
    };
    // An uninstall's second look must find the game recorded by the time it starts.
    bool recorded_at_start = false;
    processes->on_start = [this, &recorded_at_start] {
        // Runs at the moment of the start, so it sees what was recorded before it. Both the
        // running entry and the stop flag have to be there: without the flag, a stop asked for
        // right away would have nothing to set.
        recorded_at_start = LauncherState::is_running(*state->launcher->running.read_blocking(), "g-kestrel") &&
                            state->launcher->stop_flags.read_blocking()->count("g-kestrel") == 1;
    };
    auto running = launch(request("g-kestrel", std::nullopt, R"(-w "two words")"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    EXPECT_TRUE(recorded_at_start);

    auto opened = sent("POST", "/play/sessions");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(body_of(opened[0]), (json{{"gameId", "g-kestrel"}, {"shareActivity", true}}));
    // The comparison above ignores the order of the members; this one fixes the exact bytes sent.
    EXPECT_EQ(opened[0]["body"], R"({"gameId":"g-kestrel","shareActivity":true})");

    EXPECT_EQ(running->game_id, "g-kestrel");
    EXPECT_EQ(running->title, "Kestrel Run");
    EXPECT_EQ(running->seconds, 0u);
    EXPECT_FALSE(running->session_id.empty());
    EXPECT_FALSE(running->started_at.empty());
    EXPECT_EQ(running->started_by, (RunMember{"", "demo"})) << "the member signed in at the launch";

    ASSERT_EQ(processes->started.size(), 1u);
    const auto& spec = processes->started[0];
    // The game's executable is the program itself here, with no Wine in front of it, although its
    // name ends in .exe.
    EXPECT_EQ(spec.program, *game.executable);
    EXPECT_EQ(spec.args, (std::vector<std::string>{"-w", "two words"}));
    EXPECT_EQ(spec.working_dir, game.install_path);
    EXPECT_EQ(names_of(spec.env), desktop_openings()) << "a native game gets the client's environment and its desktop openings";
    EXPECT_EQ(processes->stops[0].ask, platform::GameStop::Ask::terminate) << "asked to close with SIGTERM to its group";
    EXPECT_EQ(sink->minimized(), std::vector<std::string>{"main"});

    auto answer = call("running_game");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, running_game_json(*running));
    // Another member signing in meanwhile does not make the run theirs.
    *state->session->write_blocking() = StoredSession{server().url(), server().issue_token("guest"), "guest", "user", "u-guest"};
    EXPECT_EQ(call("running_game").value["startedBy"], (json{{"userId", ""}, {"username", "demo"}}));

    ASSERT_EQ(call("stop_game", {{"gameId", "g-kestrel"}}).value, true);
    held->open();
    EXPECT_EQ(sink->wait_for("play://ended")["gameId"], "g-kestrel");
    EXPECT_EQ(call("running_game").value, nullptr);
}

TEST_F(Launch, follows_the_settings_copied_at_launch)
{
    sign_in();
    install("g-moss", "Moss Gardens", {{"run.sh", kScript}, {"data/x", "x"}}, "run.sh");
    {
        // The braces end this write handle before the launch needs the same settings.
        auto settings = state->settings.write_blocking();
        settings->share_activity = false;
        settings->minimize_on_launch = false;
    }
    auto running = launch(request("g-moss", "data/../run.sh", std::nullopt, "data"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    EXPECT_EQ(body_of(sent("POST", "/play/sessions").at(0))["shareActivity"], false);
    EXPECT_TRUE(sink->minimized().empty());
    const auto& spec = processes->started.at(0);
    // The path is joined but not tidied: "data/../run.sh" keeps its "..", and comparing paths
    // would tell it from "run.sh". The rule is accepted because it still leads to a file inside
    // the game's folder.
    EXPECT_EQ(spec.program, dir / "games" / "Moss Gardens" / "data/../run.sh");
    EXPECT_EQ(spec.working_dir, dir / "games" / "Moss Gardens" / "data");
    EXPECT_TRUE(spec.args.empty());
    sink->wait_for("play://ended");
}

TEST_F(Launch, a_missing_working_folder_gives_the_executables_folder)
{
    sign_in();
    // The executable lies in a folder of its own, so that the fallback to bin can be told from one
    // to the game's top folder.
    install("g-moss", "Moss Gardens", {{"bin/run.sh", kScript}}, "bin/run.sh");
    // Arguments made of blanks alone count as none, and the spec's list stays empty.
    ASSERT_TRUE(launch(request("g-moss", std::nullopt, "   ", "no/such/folder")).ok());
    EXPECT_EQ(processes->started.at(0).working_dir, dir / "games" / "Moss Gardens" / "bin");
    EXPECT_TRUE(processes->started.at(0).args.empty());
    sink->wait_for("play://ended");
}

TEST_F(Launch, every_refusal_leaves_the_state_as_it_was)
{
    struct Case {
        const char* name;
        // Runs after the server was reset and a member signed in, so a row only has to undo or
        // spoil what it is about.
        std::function<void()> arrange;
        LaunchRequest request;
        // Only the start of the message is compared, which lets a row end in "Network error: "
        // where the rest depends on the system.
        std::string error;
        bool session_opened;  // the server saw the session request
    };
    std::string folder = (dir / "games" / "Kestrel Run").string();
    // Some rows hold two faults at once and so fix the order of the tests: a game that is not
    // installed is reported before a missing sign-in, and a missing sign-in before a missing
    // executable.
    const Case cases[] = {
        {"not installed, even signed out", [this] { *state->session->write_blocking() = std::nullopt; },
         request("g-nothing"), "That game is not installed", false},
        {"no executable known", [this] { install("g-paper", "Paper", {}, std::nullopt); }, request("g-paper"),
         "No executable was found for this game. Set one in the admin panel.", false},
        {"signed out with a missing executable",
         [this] {
             // Registers an executable without writing the file, so the registry names a program
             // that is not on the disk.
             install("g-kestrel", "Kestrel Run", {}, "KestrelRun.exe");
             *state->session->write_blocking() = std::nullopt;
         },
         request("g-kestrel"), "Not signed in", false},
        {"missing executable", [this] { install("g-kestrel", "Kestrel Run", {}, "KestrelRun.exe"); },
         request("g-kestrel"), "Could not find " + folder + "/KestrelRun.exe. Try reinstalling the game.", false},
        {"a game is already recorded",
         [this] {
             // This game could be launched as it stands; the only thing in its way is the entry
             // for another game, written straight into the running map.
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             state->launcher->running.write_blocking()->emplace("g-moss", RunningGame{"g-moss", "Moss", "ps-1", "t", 0});
         },
         request("g-kestrel"), "Another game is already running. Quit it first.", false},
        {"the server refuses",
         [this] {
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             server().add_fault({{"path", "/api/play/sessions"}, {"action", {{"status", 403}, {"envelope", "Not for you"}}}});
         },
         request("g-kestrel"), "Not for you", true},
        {"the server is unreachable",
         [this] {
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             // The connection is dropped only after the request came in, so this row expects the
             // server to have seen it, unlike the next one, where the request reaches no server.
             server().add_fault({{"path", "/api/play/sessions"}, {"action", {{"close", true}}}});
         },
         request("g-kestrel"), "Network error: ", true},
        {"nothing answers at the server's address",
         [this] {
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             state->session->write_blocking()->value().server_url = "http://127.0.0.1:9";
         },
         request("g-kestrel"), "Network error: ", false},
        {"offline, a Windows game's first Play",
         [this] {
             // Wine can be found and the program is a Windows one, so only the failed session
             // stands between this Play and the set-up of a prefix. The checks below on helpers
             // and the wine folder show that the session comes first.
             fake_wine_on_path(env, dir / "bin");
             install("g-harbor", "Harbor Lights", {{"Harbor.exe", "MZ"}}, "Harbor.exe");
             state->session->write_blocking()->value().server_url = "http://127.0.0.1:9";
         },
         request("g-harbor"), "Network error: ", false},
        {"the answer is no session",
         [this] {
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             // The answer is valid JSON with an id but no startedAt. Although an id is there, no
             // end is sent for it, as the response as a whole was refused.
             server().add_fault({{"path", "/api/play/sessions"}, {"action", {{"json", {{"id", "ps-1"}}}}}});
         },
         request("g-kestrel"), "Malformed response: missing field `startedAt`", true},
        {"the answer is not JSON",
         [this] {
             install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
             server().add_fault({{"path", "/api/play/sessions"}, {"action", {{"body", "<html>"}}}});
         },
         request("g-kestrel"), "Malformed response: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left: faults and recorded requests, installed games,
        // running games. The sign-in comes after the reset and before the row's own arrangement,
        // which may take it away again.
        server().reset();
        state->registry->games.write_blocking()->clear();
        state->launcher->running.write_blocking()->clear();
        sign_in();
        c.arrange();
        auto result = launch(c.request);
        ASSERT_FALSE(result.ok());
        // Cuts the message to the length of the expected text. A message that is shorter stays
        // shorter and fails the comparison.
        EXPECT_EQ(result.error().message().substr(0, c.error.size()), c.error);
        EXPECT_EQ(sent("POST", "/play/sessions").size(), c.session_opened ? 1u : 0u);
        // The trailing slash picks out requests about one session, such as its end; the request
        // that opens a session has no such slash and is counted above.
        EXPECT_TRUE(sent_prefix("/play/sessions/").empty()) << "no end for a session that was never read";
        EXPECT_TRUE(processes->started.empty());
        EXPECT_TRUE(processes->helpers.empty()) << "nothing was set up for it either";
        EXPECT_FALSE(std::filesystem::exists(state->data_dir / "wine"));
        EXPECT_TRUE(state->launcher->stop_flags.read_blocking()->empty());
        EXPECT_FALSE(state->launcher->launch_pending.load()) << "the slot is free again";
        EXPECT_TRUE(state->online->load()) << "a launch never changes the online flag";
        EXPECT_TRUE(sink->events().empty());
    }
}

TEST_F(Launch, a_game_that_cannot_start_closes_its_session_with_no_play_time)
{
    sign_in();
    install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
    // The fake refuses the start only after the session has been opened, so the launch has to undo
    // that step: it ends the session with 0 seconds and drops the running entry.
    processes->start_error = "Permission denied (os error 13)";
    auto result = launch(request("g-kestrel"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Could not start " + (dir / "games" / "Kestrel Run" / "KestrelRun.exe").string() +
                                            ": Permission denied (os error 13)");
    auto ended = sent_prefix("/play/sessions/");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(body_of(ended[0]), (json{{"seconds", 0}}));
    EXPECT_FALSE(recorded());
    // No event goes out either: the caller learns of the failure from the result alone.
    EXPECT_TRUE(sink->events().empty());

    // The slot was given back: the next launch goes ahead.
    processes->start_error.reset();
    ASSERT_TRUE(launch(request("g-kestrel")).ok());
    sink->wait_for("play://ended");
}

TEST_F(Launch, two_launches_at_once_cannot_both_pass_the_one_game_test)
{
    sign_in();
    install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
    install("g-moss", "Moss Gardens", {{"MossGardens.exe", kScript}}, "MossGardens.exe");
    // The first launch waits for its session while the second one tries.
    server().add_fault({{"path", "/api/play/sessions"}, {"call", 1}, {"action", {{"delayMs", 2000}, {"passThrough", true}}}});
    // Runs on a thread of its own because the launch blocks for the delayed answer. The loop after
    // it waits until the server has the first request, so the second launch surely comes in
    // between; without it either could be first.
    auto first = std::async(std::launch::async, [this] { return launch(request("g-kestrel")); });
    while (sent("POST", "/play/sessions").empty()) std::this_thread::yield();

    // No game has been started at this point, so the refusal cannot rest on a running process: the
    // first launch must hold the one place from before its session request.
    auto second = launch(request("g-moss"));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "Another game is already running. Quit it first.");
    // Fetching the result waits for the first launch to finish, so the counts below are final: one
    // session and one start for two attempts.
    auto won = first.get();
    ASSERT_TRUE(won.ok()) << won.error().message();
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u);
    EXPECT_EQ(processes->started.size(), 1u);
    sink->wait_for("play://ended");
}

TEST_F(Launch, a_game_uninstalled_while_its_session_opens_is_not_started)
{
    sign_in();
    install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", kScript}}, "KestrelRun.exe");
    server().add_fault({{"path", "/api/play/sessions"}, {"action", {{"delayMs", 2000}, {"passThrough", true}}}});
    // The launch passed its first look at the registry before it sent the request the loop waits
    // for. Removing the game during the delay therefore tests the second look, after the session
    // was opened.
    auto result = std::async(std::launch::async, [this] { return launch(request("g-kestrel")); });
    while (sent("POST", "/play/sessions").empty()) std::this_thread::yield();
    // What an uninstall does before it deletes the folder.
    registry_remove(*state->registry->games.write_blocking(), "g-kestrel");

    // The delayed answer still carries a real session, so the refusal has to close it with 0
    // seconds; the message is the same as for a game that was never installed.
    auto refused = result.get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "That game is not installed");
    EXPECT_TRUE(processes->started.empty());
    auto ended = sent_prefix("/play/sessions/");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(body_of(ended[0]), (json{{"seconds", 0}}));
    EXPECT_FALSE(recorded());
}

TEST_F(Launch, a_windows_program_runs_through_wine_in_the_prefix_made_on_first_launch)
{
    sign_in();
    // Stand-ins for Wine on PATH: the launch only looks them up.
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (const char* tool : {"wine", "wineserver"}) {
        ASSERT_TRUE(write_file_atomic(bin / tool, "#!/bin/sh\nexit 0\n").ok());
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    env.set("PATH", bin.c_str());
    // The length is given because the content holds a zero byte: built from the bare literal, the
    // string would stop after three bytes.
    auto game = install("g-harbor", "Harbor Lights", {{"Harbor.exe", std::string("MZ\x90\0", 4)}}, "Harbor.exe");
    auto prefix = state->data_dir / "wine";
    // USER decides the name of the profile folder, which has to match `profile` below.
    env.set("USER", "player");
    auto home = dir / "home";
    std::filesystem::create_directories(home);
    ASSERT_TRUE(write_file_atomic(home / "notes.txt", "the member's").ok());
    const auto profile = prefix / "drive_c" / "users" / "player";
    // One folder lies directly in the profile and one several levels down, so the replacement of
    // links is tested at both depths.
    const char* linked[] = {"Documents", "AppData/Roaming/Microsoft/Windows/Templates"};
    // As Wine does: the registry is written when the set-up's server ends, and the
    // profile's user folders are links to the home folder.
    bool session_before_set_up = false;
    // Plays wineboot's part: it makes the links and writes the registry while the helper "runs".
    // It also counts the session requests at that moment; exactly one means that the session was
    // opened before the set-up.
    processes->on_helper = [&](const platform::ProcessSpec& helper) {
        if (helper.args.at(0) == "wineboot") {
            session_before_set_up = sent("POST", "/play/sessions").size() == 1;
            for (const char* folder : linked) {
                std::filesystem::create_directories((profile / folder).parent_path());
                std::filesystem::create_directory_symlink(home, profile / folder);
            }
            ASSERT_TRUE(write_file_atomic(prefix / "system.reg", "WINE REGISTRY Version 2\n").ok());
        }
    };

    auto first = launch(request("g-harbor", std::nullopt, R"(-lang "en gb")"));
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_TRUE(session_before_set_up) << "nothing is set up for a Play the server has not heard of";
    for (const char* folder : linked) {
        // symlink_status does not follow links, so a link to a folder would fail here; only a real
        // folder passes. It must be empty too, as none of the home folder's content is to be
        // copied.
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(profile / folder))) << folder;
        EXPECT_TRUE(std::filesystem::is_empty(profile / folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(home / "notes.txt")) << "the links went, not what they led to";
    ASSERT_EQ(processes->helpers.size(), 1u) << "wineboot, run to the end of what it started";
    const auto& boot = processes->helpers[0];
    EXPECT_EQ(boot.program, bin / "wine");
    EXPECT_EQ(boot.args, (std::vector<std::string>{"wineboot", "--init"}));
    EXPECT_TRUE(boot.output_to_log);
    // Name and value both have to match, so a variable listed with another value does not count.
    auto has = [](const platform::ProcessSpec& s, const std::string& name, std::optional<std::string> value) {
        return std::find(s.env.begin(), s.env.end(), std::make_pair(name, value)) != s.env.end();
    };
    EXPECT_TRUE(has(boot, "WINEPREFIX", prefix.string()));
    for (const auto& [name, value] : boot.env)
        EXPECT_TRUE(name != "DISPLAY" && name != "WAYLAND_DISPLAY") << "the prefix is set up with the member's display";

    const auto& spec = processes->started.at(0);
    EXPECT_EQ(spec.program, bin / "wine");
    // Wine gets the game's full path as its first argument and the split launch arguments after
    // it, so "en gb" stays one argument.
    EXPECT_EQ(spec.args, (std::vector<std::string>{game.executable->string(), "-lang", "en gb"}));
    EXPECT_EQ(spec.working_dir, game.install_path);
    EXPECT_EQ(value_of(spec.env, "WINEPREFIX"), prefix.string());
    EXPECT_EQ(names_of(spec.env), desktop_openings("WINEPREFIX"));
    // Asked through its own windows.
    EXPECT_EQ(processes->stops.at(0).ask, platform::GameStop::Ask::close_windows);
    sink->wait_for("play://ended");

    // A prefix that is ready is not made again, and WINEPREFIX from the environment wins.
    auto own = dir / "own-prefix";
    // A registry file and no trace of an unfinished set-up is all that makes this prefix ready, so
    // the number of helpers must stay at 1.
    std::filesystem::create_directories(own);
    ASSERT_TRUE(write_file_atomic(own / "system.reg", "WINE REGISTRY Version 2\n").ok());
    env.set("WINEPREFIX", own.c_str());
    ASSERT_TRUE(launch(request("g-harbor")).ok());
    EXPECT_EQ(processes->helpers.size(), 1u);
    EXPECT_EQ(value_of(processes->started.at(1).env, "WINEPREFIX"), own.string());
    EXPECT_EQ(processes->stops.at(1).ask, platform::GameStop::Ask::close_windows);
    // The 2 waits for the second ending; the first launch's event is already recorded and would
    // satisfy a plain wait at once.
    sink->wait_for("play://ended", 2);
}

TEST_F(Launch, a_prefix_whose_wine_server_runs_is_in_use_and_serves_the_game_as_it_is)
{
    sign_in();
    fake_wine_on_path(env, dir / "bin");
    auto game = install("g-harbor", "Harbor Lights", {{"Harbor.exe", "MZ"}}, "Harbor.exe");
    using Steps = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        bool made;              // the member's Wine made the prefix, after a set-up of the client's failed there
        bool joins_the_set_up;  // the member's program starts only while wineboot runs
        Steps steps;
        bool ready;
    };
    const Case cases[] = {
        {"the member's program is making the prefix", false, false, {}, false},
        {"the member's program joins the set-up's server before it wrote the registry", false, true,
         {{"wineboot", "--init"}}, false},
        {"the member's program made the prefix where a set-up of the client's had failed", true, false, {}, true},
    };
    // Counts the finished launches. It names a fresh prefix for each row, indexes `started`, which
    // keeps growing over the rows, and tells wait_for how many endings to expect.
    int launched = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prefix = dir / ("members-prefix-" + std::to_string(launched));
        std::filesystem::create_directories(prefix);
        if (c.made) {
            ASSERT_TRUE(write_file_atomic(prefix / ".quellmoor-setting-up", "").ok());
            ASSERT_TRUE(write_file_atomic(prefix / "system.reg", "WINE REGISTRY Version 2\n").ok());
        }
        env.set("WINEPREFIX", prefix.c_str());
        // Lives for one row only, so the process is gone before the next prefix is made. It is
        // optional because one row starts the server not here but in the middle of the set-up.
        std::optional<StandInServer> server;
        if (!c.joins_the_set_up) server.emplace(prefix);
        const auto before = names_in(prefix);
        processes->helpers.clear();
        // Starts the member's server while wineboot runs and reports success without writing a
        // registry. Rows that expect no steps never come here, which the check of the helpers
        // confirms.
        processes->helper_answer = [&](const platform::ProcessSpec&) -> Result<int> {
            server.emplace(prefix);
            return 0;
        };

        auto running = launch(request("g-harbor"));
        ASSERT_TRUE(running.ok()) << running.error().message();
        EXPECT_EQ(arguments_of(processes->helpers), c.steps);
        if (!c.joins_the_set_up) {
            auto after = before;
            // The client's own mark is the one thing that may go: the registry is there, so the
            // prefix no longer waits for a set-up. Any other difference in names fails the
            // comparison.
            if (c.made) std::erase(after, ".quellmoor-setting-up");
            EXPECT_EQ(names_in(prefix), after) << "nothing was written there";
        }
        // Else a later set-up finishes what this one began.
        EXPECT_EQ(platform::wine_prefix_ready(prefix), c.ready);
        EXPECT_EQ(processes->started.at(launched).args, std::vector<std::string>{game.executable->string()});
        EXPECT_EQ(value_of(processes->started.at(launched).env, "WINEPREFIX"), prefix.string());
        sink->wait_for("play://ended", ++launched);
        ASSERT_TRUE(server.has_value());
        EXPECT_TRUE(server->runs()) << "the member's program runs on";
    }
}

TEST(WineServer, is_one_that_works_in_the_whole_folder_wine_uses_for_the_prefix)
{
    const auto dir = test_folder();
    // Clears what an earlier, interrupted run may have left, so the prefix starts out empty.
    std::filesystem::remove_all(dir);
    const auto prefix = dir / "prefix";
    std::filesystem::create_directories(prefix);
    // Can only be worked out now that the prefix exists, as the name comes from its device and
    // inode.
    const std::string name = server_folder_name(prefix);
    WineTempFolder wines;  // the folder the prefix names
    WineTempFolder another;  // another one of Wine's, which the prefix does not name
    // The file holds just the last part of the path, as Debian's Wine writes it, not the full
    // path.
    ASSERT_TRUE(write_file_atomic(prefix / "wineserver", wines.path().filename().string()).ok());
    // Wine as its makers ship it keeps every server of this account in one folder.
    const std::filesystem::path upstream = "/tmp/.wine-" + std::to_string(::getuid());
    // False when the folder was there already, for instance because this account uses Wine. Tidy
    // then leaves it in place and removes only the server folder below it.
    const bool made_upstream = std::filesystem::create_directory(upstream);
    std::filesystem::permissions(upstream, std::filesystem::perms::owner_all);
    struct Tidy {
        std::filesystem::path folder;
        bool made;
        ~Tidy()
        {
            std::error_code ec;
            // Removes a folder only if it is empty, and the error code keeps the destructor from
            // throwing, so whatever else lies there survives.
            std::filesystem::remove(folder, ec);
            if (made) std::filesystem::remove(folder.parent_path(), ec);
        }
    } tidy{upstream / name, made_upstream};
    struct Case {
        const char* name;
        std::filesystem::path folder;
        bool runs;
    };
    // All four folders end in the same name, so the name alone cannot settle the answer; what
    // differs is the folder it lies in.
    const Case cases[] = {
        {"the folder Debian's Wine named in the prefix", wines.path() / name, true},
        {"the folder of Wine as its makers ship it", upstream / name, true},
        {"a folder of the member's of that name", dir / "elsewhere" / name, false},
        {"another folder of Wine's that the prefix does not name", another.path() / name, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked before each start as well, which shows that the process of the row before is gone
        // and that an empty folder does not count as a server.
        EXPECT_FALSE(platform::wine_server_runs(prefix));
        StandInServer server(prefix, c.folder);
        EXPECT_EQ(platform::wine_server_runs(prefix), c.runs);
    }
}

TEST_F(Launch, whether_a_prefix_is_the_clients_own_is_answered_by_the_folder_alike_everywhere)
{
    const auto data = state->data_dir;
    const auto own = platform::client_wine_prefix(data);
    std::filesystem::create_directory_symlink(data, dir / "data-link");
    std::filesystem::create_directories(dir / "other" / "wine");
    struct Case {
        const char* name;
        std::string wineprefix;
        bool made;        // the prefix is there, set up once, with a server running
        bool clients_own;
    };
    // The first four rows spell one folder in different ways, so comparing texts would fail; the
    // last has the right name in the wrong place.
    const Case cases[] = {
        {"the data folder's own, as the client names it", own.string(), true, true},
        {"the same with a doubled and a trailing separator", data.string() + "//wine/", true, true},
        {"the same through a link to the data folder", (dir / "data-link" / "wine").string(), true, true},
        {"the same before it is made, through the link", (dir / "data-link" / "wine").string(), false, true},
        {"another folder called wine", (dir / "other" / "wine").string(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts without the client's prefix, so the first answer is given before that
        // folder exists, even in the rows that make it afterwards.
        std::filesystem::remove_all(own);
        env.set("WINEPREFIX", c.wineprefix.c_str());
        auto machine = await_task(machine_places(*state));
        EXPECT_EQ(machine.wine_prefix_is_clients, c.clients_own) << "what the save and install rules take it for";
        if (!c.made) continue;
        // A set-up of the client's that failed there left its mark; Wine's registry is there,
        // and the prefix is in use. The client's own keeps its mark for the next set-up to
        // finish; the member's Wine made theirs, and the mark goes.
        const std::filesystem::path prefix = c.wineprefix;
        std::filesystem::create_directories(prefix);
        ASSERT_TRUE(write_file_atomic(prefix / ".quellmoor-setting-up", "").ok());
        ASSERT_TRUE(write_file_atomic(prefix / "system.reg", "WINE REGISTRY Version 2\n").ok());
        StandInServer server(prefix);
        // With a server running, the call has to succeed without any helper. What it does to the
        // mark shows whose prefix it takes this for, and that has to agree with the answer of
        // machine_places above.
        ASSERT_TRUE(platform::make_wine_prefix(*processes, dir / "bin" / "wine", prefix, data).ok());
        EXPECT_TRUE(processes->helpers.empty());
        EXPECT_EQ(std::filesystem::exists(prefix / ".quellmoor-setting-up"), c.clients_own)
            << "what a set-up in use takes it for";
        // The mark is taken away here because in the client's own prefix it was left standing.
        std::filesystem::remove(prefix / ".quellmoor-setting-up");
    }
}

TEST_F(Launch, a_windows_program_without_wine_is_refused_before_the_session_opens)
{
    sign_in();
    install("g-harbor", "Harbor Lights", {{"Harbor.exe", "MZ"}}, "Harbor.exe");
    auto bin = dir / "bin";
    // An empty folder as the whole of PATH guarantees that no Wine is found, whatever the machine
    // has installed.
    std::filesystem::create_directories(bin);
    env.set("PATH", bin.c_str());
    auto missing = launch(request("g-harbor"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Wine is needed to run Windows games on this computer. Install it (for example the wine package) and try again.");
    EXPECT_TRUE(sent("POST", "/play/sessions").empty());
    EXPECT_TRUE(processes->helpers.empty());
    EXPECT_FALSE(state->launcher->launch_pending.load());
}

TEST_F(Launch, a_prefix_set_up_that_fails_closes_its_session_leaves_no_ready_prefix_and_is_done_anew)
{
    sign_in();
    auto bin = dir / "bin";
    fake_wine_on_path(env, bin);
    install("g-harbor", "Harbor Lights", {{"Harbor.exe", "MZ"}}, "Harbor.exe");
    const auto prefix = state->data_dir / "wine";
    // Common start of the three messages. Each row adds its reason and `anew` ends the sentence,
    // as in "... (wineboot ended with status 53). Trying again sets Wine up anew."
    const std::string set_up = "Could not start " + (dir / "games" / "Harbor Lights" / "Harbor.exe").string() +
                               ": Wine could not set up " + prefix.string();
    const std::string anew = ". Trying again sets Wine up anew.";
    // As Wine does: the set-up's server writes the registry as it ends, whether or not the
    // set-up went well.
    auto server_ends = [&prefix] {
        // Since even a failed set-up leaves system.reg behind, that file alone cannot prove a
        // prefix ready; the check after the failure relies on this.
        std::filesystem::create_directories(prefix);
        EXPECT_TRUE(write_file_atomic(prefix / "system.reg", "WINE REGISTRY Version 2\n").ok());
    };
    using Steps = std::vector<std::vector<std::string>>;
    const std::vector<std::string> boot{"wineboot", "--init"};
    struct Case {
        const char* name;
        // An exit status, an error from running the helper, and a status of 0 with no registry
        // written are three ways to fail, and each has to be noticed.
        std::function<Result<int>(const platform::ProcessSpec&)> wine;  // how the set-up ends
        std::string error;
    };
    // No wineserver -k after any of them: the set-up's run ends what it started itself,
    // and nothing else.
    const Case cases[] = {
        {"wineboot fails",
         [&](const platform::ProcessSpec&) -> Result<int> {
             server_ends();
             return 53;
         },
         set_up + " (wineboot ended with status 53)" + anew},
        {"wineboot does not finish",
         [&](const platform::ProcessSpec&) -> Result<int> {
             server_ends();
             return AppError::message("wine did not finish in time");
         },
         set_up + ": wine did not finish in time" + anew},
        {"Wine writes no registry", [](const platform::ProcessSpec&) -> Result<int> { return 0; },
         set_up + " (Wine wrote no registry there)" + anew},
    };
    int launched = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        sign_in();
        // Each row begins with no prefix at all, so nothing that the successful second launch of
        // the row before made can hide a failure.
        std::filesystem::remove_all(prefix);
        processes->helpers.clear();
        processes->helper_answer = c.wine;
        auto failed = launch(request("g-harbor"));
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), c.error);
        // Exactly one helper ran: the failed wineboot is neither repeated nor followed by another
        // tool within the same Play.
        EXPECT_EQ(arguments_of(processes->helpers), Steps{boot});
        // The session opened for the Play is closed with no play time.
        EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u);
        auto ended = sent_prefix("/play/sessions/");
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(body_of(ended[0]), (json{{"seconds", 0}}));
        EXPECT_TRUE(processes->started.empty());
        EXPECT_FALSE(recorded());
        EXPECT_FALSE(platform::wine_prefix_ready(prefix)) << "what a failed set-up left is no ready prefix";

        // The next Play sets the prefix up again and starts the game in it.
        processes->helpers.clear();
        // This time the registry is written and the status is 0. The folder the failed attempt
        // left is still there, so the set-up has to run again in place, not skip a prefix that has
        // a registry.
        processes->helper_answer = [&](const platform::ProcessSpec&) -> Result<int> {
            server_ends();
            return 0;
        };
        auto again = launch(request("g-harbor"));
        ASSERT_TRUE(again.ok()) << again.error().message();
        EXPECT_EQ(arguments_of(processes->helpers), Steps{boot});
        EXPECT_TRUE(platform::wine_prefix_ready(prefix));
        // Only the second launch of a row starts a game, so one ending per row is expected.
        sink->wait_for("play://ended", ++launched);
        // Emptied so that the next row can again require that its failed launch started nothing.
        processes->started.clear();
    }
}

TEST_F(Launch, a_rule_written_for_windows_finds_the_game_inside_the_prefix)
{
    sign_in();
    fake_wine_on_path(env, dir / "bin");
    // A game whose folder lies in the prefix, where Windows sees it as C:\Games\Harbor.
    auto drive_c = state->data_dir / "wine" / "drive_c";
    // The bin and data folders below it give the program and the working folder different places,
    // so a mix-up of the two would show.
    auto folder = drive_c / "Games" / "Harbor";
    std::filesystem::create_directories(folder / "bin");
    ASSERT_TRUE(write_file_atomic(folder / "bin" / "Harbor.exe", std::string("MZ\x90\0", 4)).ok());
    std::filesystem::create_directories(folder / "data");
    ASSERT_TRUE(write_file_atomic(state->data_dir / "wine" / "system.reg", "WINE REGISTRY Version 2\n").ok());
    // Entered by hand rather than through install(), because the game has to lie inside the
    // prefix. No executable is registered, so the rule alone says what to run.
    state->registry->games.write_blocking()->insert_or_assign(
        "g-harbor", InstalledGame{"g-harbor", "Harbor Lights", folder, std::nullopt, 0, "2024-03-01T09:30:00+00:00", std::nullopt});

    // Drive C: stands for drive_c, so C:\Games\Harbor\bin\Harbor.exe becomes
    // drive_c/Games/Harbor/bin/Harbor.exe. The working folder is given with a small c and forward
    // slashes to show that both spellings are understood.
    auto running = launch(request("g-harbor", R"(C:\Games\Harbor\bin\Harbor.exe)", std::nullopt, R"(c:/Games/Harbor/data)"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    const auto& spec = processes->started.at(0);
    EXPECT_EQ(spec.program, dir / "bin" / "wine");
    ASSERT_FALSE(spec.args.empty());
    EXPECT_EQ(std::filesystem::path(spec.args[0]), drive_c / "Games/Harbor/bin/Harbor.exe");
    EXPECT_EQ(spec.working_dir, drive_c / "Games/Harbor/data");
    sink->wait_for("play://ended");

    // Another drive has no place on this computer.
    auto refused = launch(request("g-harbor", R"(D:\Games\Harbor\bin\Harbor.exe)"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              R"(Windows games on this computer have no drive D:, only C: (D:\Games\Harbor\bin\Harbor.exe))");
    // Here the program is fine and only the working folder names another drive; that is refused
    // too, not replaced by a fallback as a missing folder is.
    refused = launch(request("g-harbor", R"(C:\Games\Harbor\bin\Harbor.exe)", std::nullopt, R"(E:\Data)"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), R"(Windows games on this computer have no drive E:, only C: (E:\Data))");
    // One request in all, from the launch that went through: both refusals came before a session
    // was opened.
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u);
}

TEST_F(Launch, a_launch_rule_cannot_reach_outside_the_games_folder)
{
    fake_wine_on_path(env, dir / "bin");
    auto game = install("g-moss", "Moss Gardens", {{"run.sh", kScript}, {"bin/inner.sh", kScript}, {"data/x", "x"}}, "run.sh");
    auto other = install("g-paper", "Paper", {{"run.sh", kScript}}, "run.sh");
    auto outside = dir / "elsewhere";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(state->data_dir / "wine" / "drive_c" / "windows");
    ASSERT_TRUE(write_file_atomic(outside / "tool.sh", kScript).ok());
    // The links lie inside the game's folder but two of them lead out of it and one stays in, so a
    // test of the written path alone could not tell them apart.
    std::filesystem::create_symlink(outside / "tool.sh", game.install_path / "tool-link.sh");
    std::filesystem::create_directory_symlink(outside, game.install_path / "out-link");
    std::filesystem::create_directory_symlink(game.install_path / "bin", game.install_path / "bin-link");
    // Wine's own programs lie in the prefix, outside every game's folder.
    ASSERT_TRUE(write_file_atomic(state->data_dir / "wine" / "drive_c" / "windows" / "notepad.exe", "MZ").ok());

    struct Case {
        const char* name;
        std::optional<std::string> executable;
        std::optional<std::string> working_dir;
    };
    // The programs and folders named here are there on the disk, so these refusals are about the
    // place and not about something missing. Where a row leaves one of the two values out, the
    // game's registered default is used and only the other can be at fault.
    const Case refused[] = {
        {"an absolute program", std::string("/bin/sh"), std::nullopt},
        {"another game's program", std::string("../Paper/run.sh"), std::nullopt},
        {"a link to a program outside", std::string("tool-link.sh"), std::nullopt},
        {"a program of the prefix", std::string(R"(C:\windows\notepad.exe)"), std::nullopt},
        {"an absolute working folder", std::nullopt, outside.string()},
        {"the folder above", std::nullopt, std::string("..")},
        {"a link to a folder outside", std::nullopt, std::string("out-link")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Clears the requests recorded for the row before; the member then signs in again, so a
        // missing sign-in cannot be the reason for the refusal.
        server().reset();
        sign_in();
        auto result = launch(request("g-moss", c.executable, std::nullopt, c.working_dir));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "The launch rule points outside the game's folder.");
        EXPECT_TRUE(sent("POST", "/play/sessions").empty()) << "refused before the session";
        EXPECT_TRUE(processes->started.empty());
        EXPECT_FALSE(recorded());
    }

    // Inside the folder, through a link that stays inside, is fine.
    sign_in();
    auto running = launch(request("g-moss", "bin-link/inner.sh", std::nullopt, "bin-link"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    // The link is followed only to judge where it leads. The game is started by the path as the
    // rule gave it, with bin-link still in it.
    EXPECT_EQ(processes->started.at(0).program, game.install_path / "bin-link/inner.sh");
    EXPECT_EQ(processes->started.at(0).working_dir, game.install_path / "bin-link");
    sink->wait_for("play://ended");
    (void)other;
}

TEST_F(Launch, a_games_saves_are_looked_for_where_its_launch_runs_it)
{
    sign_in();
    // The launches below go through the launch_game command, which takes no fakes as arguments, so
    // they are installed for the whole platform layer.
    platform::set_processes(processes);
    fake_wine_on_path(env, dir / "bin");
    env.set("USER", "player");
    auto home = dir / "home";
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", (home / ".config").c_str());
    auto prefix = state->data_dir / "wine";
    std::filesystem::create_directories(prefix);
    // Makes the prefix count as ready, so the launches need no set-up.
    ASSERT_TRUE(write_file_atomic(prefix / "system.reg", "WINE REGISTRY Version 2\n").ok());
    auto roaming = prefix / "drive_c" / "users" / "player" / "AppData" / "Roaming";
    // The same file exists in both places with different text, so what is read tells which place
    // was searched.
    for (const char* game : {"Harbor", "Paper"}) {
        std::filesystem::create_directories(roaming / game);
        std::filesystem::create_directories(home / ".config" / game);
        ASSERT_TRUE(write_file_atomic(roaming / game / "progress.txt", "in the prefix").ok());
        ASSERT_TRUE(write_file_atomic(home / ".config" / game / "progress.txt", "in the home folder").ok());
    }
    const std::string windows_program("MZ\x90\0", 4);
    // Asks for {appdata}/Harbor/progress.txt, for example. The template is the same for every way
    // of running the game; only what {appdata} stands for changes, between AppData/Roaming in the
    // prefix and the configuration folder at home.
    auto read = [this](const std::string& game_id, const std::string& name) {
        return call("read_rule_file", {{"gameId", game_id}, {"template", "{appdata}/" + name + "/progress.txt"}}).value;
    };

    // Registered with a native start script; the rule runs the Windows program beside it.
    install("g-harbor", "Harbor Lights", {{"start.sh", kScript}, {"bin/Harbor.exe", windows_program}}, "start.sh");
    // A native game's folder in the configuration folder is read once the member allows it;
    // the prefix's drive C: is the client's games' own.
    ASSERT_TRUE(call("allow_save_folder", {{"gameId", "g-harbor"}, {"folder", (home / ".config" / "Harbor").string()}}).ok);
    EXPECT_EQ(read("g-harbor", "Harbor"), "in the home folder") << "not launched yet: the registered program decides";
    // The override applies to this launch only and leaves the registered start.sh in place, yet
    // the next read has to follow it into the prefix.
    ASSERT_TRUE(call("launch_game", {{"gameId", "g-harbor"}, {"executableOverride", "bin/Harbor.exe"}}).ok);
    sink->wait_for("play://ended");
    EXPECT_EQ(read("g-harbor", "Harbor"), "in the prefix") << "the exit upload and achievements follow the launch";
    // Without an override the registered script runs again, and the reads go back to the home
    // folder: the latest launch decides, not the first one or any one through Wine.
    ASSERT_TRUE(call("launch_game", {{"gameId", "g-harbor"}}).ok);
    sink->wait_for("play://ended", 2);
    EXPECT_EQ(read("g-harbor", "Harbor"), "in the home folder");

    // Registered without a program: only a rule's program starts it, and its folder holds
    // a Windows one.
    install("g-paper", "Paper", {{"Game/Binaries/Win64/Paper.exe", windows_program}}, std::nullopt);
    EXPECT_EQ(read("g-paper", "Paper"), "in the prefix");
}
