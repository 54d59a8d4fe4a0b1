// Real games: small shell scripts started through the command table, watched on the real
// clock and stopped through their process group.
#include "launch_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace qm;
using namespace qm::testing;

namespace {

// Gone, or a zombie nobody reaps in this container: either way it runs no more.
bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

class Processes : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        sign_in();
        probe = dir / "probe";
        env.set("QM_PROBE_OUT", probe.c_str());
    }

    // Waits for a file the game writes (renamed into place, so it is whole).
    std::vector<std::string> lines_of(const std::filesystem::path& file)
    {
        wait_until([&] { return std::filesystem::exists(file); }, std::chrono::seconds(60));
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_FALSE(lines.empty()) << file << " was not written";
        return lines;
    }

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

}  // namespace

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
    auto running = launch_ok({{"gameId", "g-kestrel"}, {"args", R"(one "two three" four\)"}, {"workingDir", "saves"}});
    EXPECT_EQ(running["seconds"], 0);
    auto lines = lines_of(probe);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], (dir / "games" / "Kestrel Run" / "saves").string());
    EXPECT_EQ(lines[2], "heron");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), (std::vector<std::string>{"one", "two three", "four\\"}));
    EXPECT_EQ(sink->minimized(), std::vector<std::string>{"main"}) << "through the window's own control";

    int pid = std::stoi(lines[0]);
    EXPECT_EQ(::getpgid(pid), pid) << "the game leads a process group of its own";
    EXPECT_EQ(call("stop_game").value, true);
    sink->wait_for("play://stopping");
    EXPECT_EQ(sink->wait_for("play://ended")["gameId"], "g-kestrel");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("running_game").value, nullptr);
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u);
    EXPECT_EQ(sent("POST", "/play/sessions/" + running["sessionId"].get<std::string>() + "/end").size(), 1u);
}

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
    EXPECT_GE(sink->time_of("play://ended") - sink->time_of("play://stopping"), std::chrono::seconds(5));
    EXPECT_GE(ended["seconds"].get<int>(), 5);
    EXPECT_TRUE(process_gone(pid));
}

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
    EXPECT_EQ(::getpgid(child), parent);
    ASSERT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended");
    EXPECT_TRUE(process_gone(parent));
    // Killed before the end: gone as soon as the system has carried the signal out.
    EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://stopping", "play://ended"}));
}

TEST_F(Processes, the_launched_file_gets_its_execute_bit_only_inside_the_game_folder)
{
    auto game = install("g-kestrel", "Kestrel Run", {}, "KestrelRun.exe");
    std::string script = std::string("#!/bin/sh\n") + kWrite + "write \"$QM_PROBE_OUT\" started\nexit 0\n";
    ASSERT_TRUE(write_file_atomic(*game.executable, script).ok());
    auto outside = dir / "elsewhere" / "run.sh";
    std::filesystem::create_directories(outside.parent_path());
    ASSERT_TRUE(write_file_atomic(outside, script).ok());
    std::filesystem::permissions(*game.executable, std::filesystem::perms(0644));
    std::filesystem::permissions(outside, std::filesystem::perms(0644));

    auto refused = call("launch_game", {{"gameId", "g-kestrel"}, {"executableOverride", outside.string()}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "The launch rule points outside the game's folder.");
    EXPECT_EQ(std::filesystem::status(outside).permissions(), std::filesystem::perms(0644));
    EXPECT_TRUE(sent("POST", "/play/sessions").empty());

    launch_ok({{"gameId", "g-kestrel"}});
    EXPECT_EQ(lines_of(probe), std::vector<std::string>{"started"});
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
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 2u);
}
