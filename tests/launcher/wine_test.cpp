// Windows programs through the real Wine: the prefix is made once per test run (the
// WinePrefix test, which CTest runs first), and a small Windows console program is
// launched and stopped through the command table.
#include "common/files.h"
#include "launch_fixture.h"
#include "members_desktop.h"

#include "platform/group_windows.h"
#include "platform/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <signal.h>

using namespace qm;
using namespace qm::testing;

namespace {

const std::filesystem::path kPrefix = QM_TEST_WINE_PREFIX;

// How long a test waits for what Wine does (a Windows program's start, its end, a stop's
// last process going): a loaded machine that runs other Wine programs beside the test's
// takes many times as long as a quiet one. Only a hang reaches it.
constexpr std::chrono::milliseconds kWine = std::chrono::minutes(5);

// Why Wine cannot run on this machine, or none when it can.
std::optional<std::string> wine_unusable()
{
    auto wine = platform::find_wine();
    if (!wine) return "wine is not on PATH (scripts/bootstrap installs the wine package)";
    platform::ProcessSpec version{*wine, {"--version"}, std::nullopt, {}, true};
    auto status = platform::processes()->run_to_end(version, std::chrono::seconds(60));
    if (!status.ok()) return "wine --version did not run: " + status.error().message();
    if (*status != 0) return "wine --version ended with status " + std::to_string(*status);
    return std::nullopt;
}

std::vector<std::string> lines_of(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// The processes still running whose command line names `needle`, the client's keeper
// aside (it names the program it started, and stays while Wine's processes of the prefix
// that the game started do). Name the program by its whole path: other runs of these tests
// on the same machine start programs of the same name.
std::vector<int> running_with(const std::string& needle)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read without a stream, whose iterator throws when the process ends meanwhile.
        auto cmd = read_file(entry.path() / "cmdline");
        if (!cmd.ok()) continue;
        const std::string& text = *cmd;
        if (text.find(needle) == std::string::npos) continue;
        if (std::filesystem::path(text.substr(0, text.find('\0'))).filename() == "quellmoor-keeper") continue;
        auto stat = read_file(entry.path() / "stat");
        if (!stat.ok()) continue;
        const std::string& st = *stat;
        auto close = st.rfind(')');
        if (close != std::string::npos && st.compare(close, 3, ") Z") != 0) found.push_back(std::stoi(name));
    }
    return found;
}

// The system's processes, except that the first wineboot, once it has really run, answers
// the status of a set-up that failed here once (Wine's log had "could not load kernel32.dll").
class FailingFirstSetUp final : public platform::Processes {
public:
    Result<std::unique_ptr<platform::GameProcess>> start_game(const platform::ProcessSpec& game,
                                                              platform::GameStop stop) override
    {
        return m_system->start_game(game, std::move(stop));
    }
    Result<int> run_to_end(const platform::ProcessSpec& helper, std::chrono::milliseconds limit) override
    {
        auto status = m_system->run_to_end(helper, limit);
        if (m_failed || helper.args.empty() || helper.args[0] != "wineboot") return status;
        m_failed = true;
        return 53;
    }

private:
    std::shared_ptr<platform::Processes> m_system = platform::processes();
    bool m_failed = false;
};

// A Wine program that was starting its own server when a set-up ended the server waits
// for it for ever, holding this test's output open, so CTest would wait with it: what
// still runs in the prefix once its server has gone is ended.
void end_what_wine_left(const std::filesystem::path& prefix)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream vars(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(vars, var, '\0');) {
            if (var == "WINEPREFIX=" + prefix.string()) {
                ::kill(std::stoi(name), SIGKILL);
                break;
            }
        }
    }
}

// Whatever Wine still runs in the prefix has ended (its server writes the registry then).
void wait_for_wine_to_end(const std::filesystem::path& prefix)
{
    auto server = platform::find_on_path("wineserver");
    ASSERT_TRUE(server.has_value());
    platform::ProcessSpec wait{*server, {"-w"}, std::nullopt, {{"WINEPREFIX", prefix.string()}}, true};
    auto status = platform::processes()->run_to_end(wait, std::chrono::minutes(2));
    ASSERT_TRUE(status.ok()) << status.error().message();
    end_what_wine_left(prefix);
}

}  // namespace

// Also makes the prefix the other tests use, through a set-up that failed first.
TEST(WinePrefix, a_set_up_that_failed_leaves_no_ready_prefix_and_the_next_one_makes_it)
{
    if (auto why = wine_unusable()) GTEST_SKIP() << "Wine cannot run here: " << *why;
    std::filesystem::remove_all(kPrefix);
    const auto wine = *platform::find_wine();
    FailingFirstSetUp failing;
    auto failed = platform::make_wine_prefix(failing, wine, kPrefix, kPrefix.parent_path());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Wine could not set up " + kPrefix.string() +
                                            " (wineboot ended with status 53). Trying again sets Wine up anew.");
    wait_for_wine_to_end(kPrefix);
    EXPECT_FALSE(platform::wine_prefix_ready(kPrefix)) << "whatever Wine wrote there, the set-up failed";

    auto made = platform::make_wine_prefix(*platform::processes(), wine, kPrefix, kPrefix.parent_path());
    ASSERT_TRUE(made.ok()) << made.error().message();
    // Wine writes its registry once the set-up's server has ended, which the set-up waits for.
    EXPECT_TRUE(platform::wine_prefix_ready(kPrefix));
    EXPECT_TRUE(std::filesystem::is_directory(kPrefix / "drive_c" / "windows"));
    end_what_wine_left(kPrefix);
}

// Wine would link them to the home folder, where a game's saves fall under the rules of
// the member's own files.
TEST(WinePrefix, a_new_prefix_has_user_folders_of_its_own)
{
    if (auto why = wine_unusable()) GTEST_SKIP() << "Wine cannot run here: " << *why;
    auto profile = platform::wine_profile_dir(kPrefix);
    ASSERT_TRUE(profile.has_value());
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos",
                               "AppData/Roaming/Microsoft/Windows/Templates"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(*profile / folder)))
            << "not a folder of the prefix's own";
    }
}

class WineGames : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        if (auto why = wine_unusable()) GTEST_SKIP() << "Wine cannot run here: " << *why;
        ASSERT_TRUE(std::filesystem::exists(QM_TEST_WINDOWS_PROGRAM))
            << "the Windows test program was not built (x86_64-w64-mingw32-gcc, from scripts/bootstrap)";
        ASSERT_TRUE(platform::wine_prefix_ready(kPrefix)) << "the wine_prefix test makes the prefix first";
        env.set("WINEPREFIX", kPrefix.c_str());
        sign_in();
    }

    void TearDown() override
    {
        for (auto& other : others) {
            auto killing = other->kill();
            EXPECT_TRUE(wait_until([&] { return killing.done(); }));
        }
        LaunchTest::TearDown();
    }

    // The Windows test program installed as a game whose executable is `name`.
    InstalledGame install_probe(const std::string& game_id, const std::string& title, const std::string& name)
    {
        auto game = install(game_id, title, {}, name);
        std::filesystem::copy_file(QM_TEST_WINDOWS_PROGRAM, *game.executable);
        return game;
    }

    // Another Windows program of the member's, started in `prefix` outside the client from
    // the folder `elsewhere` and running until it is stopped ("--wait") or its window is
    // closed ("--window"); answers once it runs.
    platform::GameProcess& start_other_program(const std::filesystem::path& prefix,
                                               const std::string& name = "Bystander.exe",
                                               const std::string& mode = "--wait")
    {
        auto folder = elsewhere();
        std::filesystem::create_directories(folder);
        auto program = folder / name;
        std::filesystem::copy_file(QM_TEST_WINDOWS_PROGRAM, program);
        platform::ProcessSpec spec{*platform::find_wine(), {program.string(), mode}, folder,
                                   {{"WINEPREFIX", prefix.string()}}};
        auto started = platform::processes()->start_game(spec, {});
        EXPECT_TRUE(started.ok());
        others.push_back(std::move(started).value());
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(folder / "probe.txt"); }, kWine));
        return *others.back();
    }
    std::filesystem::path elsewhere() const { return dir / "elsewhere"; }

    // Plays the game with `args` until it has written what it saw (a windowed one once its
    // window is there).
    void play_until_probed(const InstalledGame& game, const std::string& args)
    {
        auto launched = call("launch_game", {{"gameId", game.game_id}, {"args", args}});
        ASSERT_TRUE(launched.ok) << launched.value;
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(game.install_path / "probe.txt"); }, kWine));
    }

    // The game's processes: Wine shows the program under its Windows path, Linux under the
    // one it was given.
    std::vector<int> processes_of(const InstalledGame& game)
    {
        std::string windows_path = "Z:" + game.executable->string();
        std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
        auto found = running_with(game.executable->string());
        auto windows = running_with(windows_path);
        found.insert(found.end(), windows.begin(), windows.end());
        return found;
    }

    std::vector<std::unique_ptr<platform::GameProcess>> others;
};

TEST_F(WineGames, a_windows_program_starts_through_wine_ends_and_is_stopped)
{
    auto game = install("g-harbor", "Harbor Lights", {}, "Harbor.exe");
    std::filesystem::copy_file(QM_TEST_WINDOWS_PROGRAM, *game.executable);
    auto probe = game.install_path / "probe.txt";
    std::string windows_folder = "Z:" + game.install_path.string();
    std::replace(windows_folder.begin(), windows_folder.end(), '/', '\\');

    // On its own: it writes what it saw and ends.
    auto first = call("launch_game", {{"gameId", "g-harbor"}, {"args", R"(--once "two words" C:\saves\)"}});
    ASSERT_TRUE(first.ok) << first.value;
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(probe); }, kWine));
    sink->wait_for("play://ended", 1, kWine);
    EXPECT_EQ(lines_of(probe), (std::vector<std::string>{windows_folder, "--once", "two words", R"(C:\saves\)"}));
    std::filesystem::remove(probe);

    // Waiting until stopped: a console program has no window to close, so it is forced.
    auto second = call("launch_game", {{"gameId", "g-harbor"}, {"args", "--wait"}});
    ASSERT_TRUE(second.ok) << second.value;
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(probe); }, kWine));
    EXPECT_FALSE(processes_of(game).empty());
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping", 1, kWine);
    sink->wait_for("play://ended", 2, kWine);
    EXPECT_TRUE(processes_of(game).empty());
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 2u);
    EXPECT_EQ(call("running_game").value, nullptr);
}

TEST_F(WineGames, a_stop_asks_first_and_leaves_the_members_other_programs_in_their_prefix)
{
    auto game = install_probe("g-harbor", "Harbor Lights", "Harbor.exe");
    auto& other = start_other_program(kPrefix);  // kPrefix is the member's WINEPREFIX here

    ASSERT_TRUE(call("launch_game", {{"gameId", "g-harbor"}, {"args", "--wait"}}).ok);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(game.install_path / "probe.txt"); }, kWine));
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping", 1, kWine);
    sink->wait_for("play://ended", 1, kWine);
    // A console program has no window to close: it is forced once its grace period is over.
    EXPECT_GE(sink->time_of("play://ended") - sink->time_of("play://stopping"), std::chrono::seconds(5));
    EXPECT_TRUE(running_with(game.executable->string()).empty());
    EXPECT_EQ(other.check(), platform::ProcessCheck::running) << "the member's own program in that prefix runs on";
}

TEST_F(WineGames, in_the_clients_own_prefix_the_forced_end_ends_the_game_and_no_other_program_there)
{
    // The client's own prefix is the one in its data folder; here it is the test prefix. A
    // member runs a program of theirs there (a configuration tool), or a client that was
    // killed left a copy of a game running.
    env.set("WINEPREFIX", nullptr);
    std::filesystem::create_directories(state->data_dir);
    std::filesystem::create_directory_symlink(kPrefix, state->data_dir / "wine");
    auto game = install_probe("g-harbor", "Harbor Lights", "Harbor.exe");
    auto& members = start_other_program(state->data_dir / "wine");

    ASSERT_TRUE(call("launch_game", {{"gameId", "g-harbor"}, {"args", "--wait"}}).ok);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(game.install_path / "probe.txt"); }, kWine));
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended", 1, kWine);
    // A console program has no window to close: it is forced once its grace period is over.
    EXPECT_GE(sink->time_of("play://ended") - sink->time_of("play://stopping"), std::chrono::seconds(5));
    EXPECT_TRUE(processes_of(game).empty());
    EXPECT_EQ(members.check(), platform::ProcessCheck::running) << "the forced end reached a program that was not the game";
}

TEST_F(WineGames, a_prefix_whose_server_serves_a_members_program_is_used_as_it_is_and_that_program_runs_on)
{
    // A set-up that failed there earlier left its mark: the prefix is not ready. The test's
    // prefix is ready again once this test is done.
    const auto mark = kPrefix / ".quellmoor-setting-up";
    struct Unmark {
        std::filesystem::path mark;
        ~Unmark() { std::filesystem::remove(mark); }
    } unmark{mark};
    ASSERT_TRUE(write_file_atomic(mark, "").ok());
    ASSERT_FALSE(platform::wine_prefix_ready(kPrefix));

    auto& members = start_other_program(kPrefix);
    auto game = install_probe("g-harbor", "Harbor Lights", "Harbor.exe");
    ASSERT_NO_FATAL_FAILURE(play_until_probed(game, "--wait"));
    EXPECT_EQ(members.check(), platform::ProcessCheck::running) << "the Play ended or held up the member's program";
    EXPECT_TRUE(platform::wine_prefix_ready(kPrefix)) << "the member's Wine made the prefix; no set-up of the client's redoes it";
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended", 1, kWine);
    EXPECT_TRUE(running_with(game.executable->string()).empty());
    EXPECT_EQ(members.check(), platform::ProcessCheck::running);
}

TEST_F(WineGames, an_address_the_game_hands_to_the_desktop_opens_outside_it_and_outlives_it)
{
    // Wine hands it to its browser bridge, which runs xdg-open.
    MembersDesktop desktop(env, dir);
    auto game = install_probe("g-harbor", "Harbor Lights", "Harbor.exe");
    struct Case {
        const char* name;
        std::string args;
        std::string address;
        bool stopped;  // by Stop, else the game ends by itself
    };
    const Case cases[] = {
        {"and the game is stopped", "--open https://example.org/harbor --wait", "https://example.org/harbor", true},
        {"and the game ends", "--open https://example.org/harbor-news", "https://example.org/harbor-news", false},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(game.install_path / "probe.txt");
        ASSERT_NO_FATAL_FAILURE(play_until_probed(game, c.args));
        int browser = desktop.browser(++runs);
        ASSERT_GT(browser, 0);
        EXPECT_EQ(desktop.opened().back(), c.address);
        if (c.stopped) {
            ASSERT_EQ(call("stop_game").value, true);
        }
        EXPECT_EQ(sink->wait_for("play://ended", runs)["gameId"], "g-harbor") << "the browser kept the session alive";
        EXPECT_TRUE(processes_of(game).empty());
        EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(browser))) << "the game's end ended the member's browser";
    }
}

// A window is what a close request reaches: CTest runs these on a virtual screen.
class WineWindows : public WineGames {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (tests/e2e/with-display.sh)";
        WineGames::SetUp();
    }

    static bool shows_a_window(int process) { return !platform::closable_windows_of({process}).empty(); }
};

TEST_F(WineWindows, a_stop_asks_the_games_windows_to_close_and_not_a_program_of_the_members_of_that_name)
{
    auto game = install_probe("g-harbor", "Harbor Lights", "Harbor.exe");
    auto& members = start_other_program(kPrefix, "Harbor.exe", "--window");
    ASSERT_NO_FATAL_FAILURE(play_until_probed(game, "--window"));
    // Both windows are on the display before the stop, so that either could be asked.
    ASSERT_TRUE(wait_until([&] {
        auto game_processes = processes_of(game);
        return shows_a_window(members.pid()) && std::any_of(game_processes.begin(), game_processes.end(), shows_a_window);
    }, kWine));
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended", 1, kWine);
    EXPECT_TRUE(std::filesystem::exists(game.install_path / "closed.txt")) << "the game saw the close request";
    EXPECT_FALSE(std::filesystem::exists(elsewhere() / "closed.txt")) << "the member's own Harbor.exe was asked too";
    EXPECT_EQ(members.check(), platform::ProcessCheck::running);
}

TEST_F(WineGames, a_rule_written_for_windows_runs_the_game_from_inside_the_prefix)
{
    // A game installed in the prefix, and a rule that names it as Windows does.
    auto name = "QM " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid());
    auto folder = kPrefix / "drive_c" / "Games" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::copy_file(QM_TEST_WINDOWS_PROGRAM, folder / "Harbor.exe");
    state->registry->games.write_blocking()->insert_or_assign(
        "g-harbor", InstalledGame{"g-harbor", "Harbor Lights", folder, std::nullopt, 0, "2024-03-01T09:30:00+00:00", std::nullopt});
    const std::string windows_folder = R"(C:\Games\)" + name;

    auto answer = call("launch_game", {{"gameId", "g-harbor"},
                                       {"executableOverride", windows_folder + R"(\Harbor.exe)"},
                                       {"workingDir", windows_folder + R"(\data)"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    sink->wait_for("play://ended", 1, kWine);
    EXPECT_EQ(lines_of(folder / "data" / "probe.txt"), std::vector<std::string>{windows_folder + R"(\data)"});
    std::filesystem::remove_all(folder);
}

TEST_F(WineWindows, a_stop_asks_and_ends_the_game_a_windowed_launcher_started_in_a_session_of_its_own)
{
    auto game = install("g-harbor", "Harbor Lights", {}, "Launcher.exe");
    std::filesystem::copy_file(QM_TEST_WINDOWED_PROGRAM, *game.executable);
    ASSERT_NO_FATAL_FAILURE(play_until_probed(game, "--launch --window"));
    // The launcher's game, in a session of its own, shows its window before the stop.
    ASSERT_TRUE(wait_until([&] {
        auto game_processes = processes_of(game);
        return std::any_of(game_processes.begin(), game_processes.end(),
                           [&](int p) { return ::getsid(p) == p && shows_a_window(p); });
    }, kWine));
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended", 1, kWine);
    EXPECT_TRUE(std::filesystem::exists(game.install_path / "closed.txt")) << "the launcher's game saw the close request";
    EXPECT_TRUE(processes_of(game).empty()) << "the session ended while the launcher's game ran";
}
