// A client started while a game that an earlier client started still runs: the run the
// data folder kept makes it the running game again, watched from its own start, reported on
// by its own member alone; a run that ended while no client watched it ends on the server
// at the next start; a kept run that cannot be read is kept aside and trusted with nothing.
#include "launch_fixture.h"

#include "api/session.h"
#include "launcher/resume.h"
#include "launcher/run_record.h"
#include "launcher/session.h"
#include "platform/keeper_report.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qm;
using namespace qm::testing;
using platform::ProcessCheck;
namespace fs = std::filesystem;

namespace {

// The tests here swap `state` and `sink` for those of another client as they go. The helpers read
// both when called, so runs(), kept() paths and resume() always refer to the client set up last.
class Resume : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", "#!/bin/sh\n"}}, "KestrelRun.exe");
        processes = std::make_shared<FakeProcesses>();
        clock = std::make_shared<FakeClock>();
        // This client starts at 100 s.
        clock->advance(100s);
    }

    // A fresh client on a data folder of its own (the launcher's records empty).
    void fresh_client(const std::string& name)
    {
        sink = std::make_shared<WaitingSink>();
        state = setup_state_in(dir / name, sink, RunnerStart::held_back);
    }

    // The session the earlier client's launch opened for `username`.
    std::string open_session(const std::string& username = "demo")
    {
        // The session is opened over a client with its own token, apart from the sign-in of
        // `state`. A test can thus have a session of "demo" while the launcher is signed out or
        // signed in as somebody else.
        auto client = ApiClient::create(server().url(), server().issue_token(username));
        EXPECT_TRUE(client.ok());
        auto session = await_task(open_play_session(*client, "g-kestrel", true));
        EXPECT_TRUE(session.ok()) << session.error().message();
        return session.ok() ? session->id : "";
    }

    // A run as an earlier client would have left it, with 30 s as the last play time it wrote
    // down. That differs from the 90 s since the start, so a test can tell which of the two a
    // result came from.
    KeptRun run_of(const std::string& session_id, const std::string& username = "demo")
    {
        KeptRun run;
        run.game = RunningGame{"g-kestrel", "Kestrel Run", session_id, "2024-03-01T10:00:00Z", 30, RunMember{"", username}};
        run.server_url = server().url();
        run.keeper = platform::KeeperName{31337, 4242, "the boot"};
        // Relative to the clock at the call: 100 s gives 10 s on a clock that has not moved, and a
        // later start once earlier turns of a loop have moved it on.
        run.started = clock->elapsed() - 90s;  // 90 s before this client's start
        return run;
    }

    fs::path runs() { return runs_dir(state->data_dir); }

    // Writes the run into the current client's folder and returns its path. The keeper's note
    // belongs beside it under the same stem, run-earlier.json with run-earlier.end, which is how
    // the tests derive one from the other.
    fs::path keep(const KeptRun& run, const std::string& name = "run-earlier")
    {
        fs::create_directories(runs());
        const fs::path file = runs() / (name + ".json");
        EXPECT_TRUE(write_file_atomic(file, kept_run_text(run)).ok());
        return file;
    }

    // Runs only the resuming step, with the fake processes and clock passed in. Tests of a whole
    // client start go through setup_state_in instead.
    void resume(WatchTimings timings = {})
    {
        resume_kept_runs(ResumeEnv{state->data_dir, state->session, state->launcher, sink, processes, clock, timings,
                                   state->state_files});
    }

    // Gives nothing both for a missing file and for one that does not read as a run, so a wait can
    // poll it while the file is being written or removed.
    std::optional<KeptRun> kept(const fs::path& file)
    {
        std::ifstream in(file);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto run = read_kept_run(text);
        return run.ok() ? std::optional<KeptRun>(std::move(run).value()) : std::nullopt;
    }

    // The bodies sent for one session under one kind, "heartbeat" or "end". Comparing the whole
    // list checks the number of reports as well as their seconds.
    std::vector<json> bodies(const std::string& session_id, const std::string& kind)
    {
        std::vector<json> out;
        for (auto& r : sent("POST", "/play/sessions/" + session_id + "/" + kind)) out.push_back(body_of(r));
        return out;
    }

    // Names only, sorted because a directory iterator promises no order.
    std::vector<fs::path> files_in(const fs::path& folder)
    {
        std::vector<fs::path> out;
        // With an error code a missing folder yields an empty list instead of an exception, so "no
        // files" also holds where the folder was never made.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<FakeProcesses> processes;
    // No test body moves this clock after SetUp. Tests that depend on time hand it to the fake
    // game and read it in on_check.
    std::shared_ptr<FakeClock> clock;
};

}  // namespace

TEST_F(Resume, a_launch_keeps_its_run_for_a_later_client_until_the_server_has_heard_its_end)
{
    // The launch happens at 100 s. A first heartbeat falls at 160 s, the gate holds the check from
    // 160.5 s and the game exits at 161 s, so the file can be read after the heartbeat and before
    // the end.
    sign_in();
    auto game = processes->next;
    game->clock = clock.get();
    game->keeper = platform::KeeperName{777, 12345, "the boot"};
    auto held = gate();
    game->on_check = [this, held] {
        if (clock->elapsed() >= 100s + 60500ms) held->pass();  // held after its first heartbeat
        return clock->elapsed() >= 100s + 61s ? ProcessCheck::exited : ProcessCheck::running;
    };
    auto running = launch(launch_env(processes, clock), request("g-kestrel"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    ASSERT_EQ(processes->started.size(), 1u);
    // Must hold before the next line dereferences the note's path.
    ASSERT_TRUE(processes->started[0].end_note);
    const fs::path note = *processes->started[0].end_note;
    const fs::path file = fs::path(note).replace_extension(".json");
    EXPECT_EQ(note.parent_path(), runs());

    held->wait_until_reached();
    // Polled, so the test need not assume that the file was already rewritten when the gate was
    // reached.
    wait_until([&] { return kept(file) && kept(file)->game.seconds == 60; }, std::chrono::seconds(30));
    // The whole run is compared, so what differs from run_of is replaced: its start is the launch
    // at 100 s and its keeper is the fake game's.
    KeptRun expected = run_of(running->session_id);
    expected.game.started_at = running->started_at;
    expected.game.seconds = 60;
    expected.game.started_by = RunMember{"", "demo"};
    expected.keeper = *game->keeper;
    expected.started = 100s;
    EXPECT_EQ(kept(file), expected) << "the play time of its heartbeat";
    held->open();

    sink->wait_for("play://ended");
    // The run goes first and its note after it, one removal after the other.
    wait_until([&] { return files_in(runs()).empty(); }, std::chrono::seconds(30));
    // 161 s less the start at 100 s. An exact list, so a second end would fail too.
    EXPECT_EQ(bodies(running->session_id, "end"), (std::vector<json>{json{{"seconds", 61}}}));
    EXPECT_EQ(files_in(runs()), std::vector<fs::path>{}) << "the run and its note gone once the end was sent";
}

TEST_F(Resume, a_launch_whose_end_reached_no_server_keeps_it_ended_and_the_next_start_tells_it)
{
    sign_in();
    // The trailing slash matters: opening a session posts to /play/sessions, which the prefix does
    // not match, so the launch succeeds while requests about an opened session have their
    // connection closed.
    server().add_fault({{"path", "/api/play/sessions/"}, {"match", "prefix"}, {"action", {{"close", true}}}});
    auto game = processes->next;
    game->clock = clock.get();
    game->keeper = platform::KeeperName{777, 12345, "the boot"};
    game->on_check = [this] { return clock->elapsed() >= 100s + 5s ? ProcessCheck::exited : ProcessCheck::running; };
    auto running = launch(launch_env(processes, clock), request("g-kestrel"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    const fs::path file = fs::path(*processes->started.at(0).end_note).replace_extension(".json");
    sink->wait_for("play://ended");
    // The event alone does not show that the file carries the end yet, so the mark is waited for
    // separately.
    wait_until([&] { return kept(file) && kept(file)->ended; }, std::chrono::seconds(30));
    ASSERT_TRUE(kept(file));
    EXPECT_EQ(kept(file)->ended, std::optional<std::uint64_t>(5)) << "kept with its play time";

    server().clear_faults();
    // The next client takes its sign-in from the credential store, so this has to be saved before
    // setup_state_in runs, as does the clearing of the faults.
    ASSERT_TRUE(api::save_stored_session(*platform::credential_store(),
                                         StoredSession{server().url(), server().issue_token("demo"), "demo", "user",
                                                       std::nullopt})
                    .ok());
    // The same data folder, so this client finds the run the first one left there.
    state = setup_state_in(state->data_dir, sink, RunnerStart::held_back);
    wait_until([&] { return !fs::exists(file); }, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(file));
    const auto ends = bodies(running->session_id, "end");
    ASSERT_FALSE(ends.empty());
    // Only the last body is compared, which holds whether or not the server recorded attempts made
    // during the fault.
    EXPECT_EQ(ends.back(), (json{{"seconds", 5}}));
}

// The fake game is given no keeper name, so there is nothing by which a later client could find it
// again.
TEST_F(Resume, a_launch_whose_game_has_no_keeper_to_find_keeps_nothing)
{
    sign_in();
    processes->next->on_check = [] { return ProcessCheck::exited; };
    auto running = launch(launch_env(processes, clock), request("g-kestrel"));
    ASSERT_TRUE(running.ok()) << running.error().message();
    sink->wait_for("play://ended");
    wait_until([&] { return files_in(runs()).empty(); }, std::chrono::seconds(30));
    EXPECT_EQ(files_in(runs()), std::vector<fs::path>{});
}

TEST_F(Resume, a_game_an_earlier_client_left_running_is_watched_again_and_only_its_member_reports_on_it)
{
    struct Case {
        const char* name;
        std::optional<std::string> signed_in;  // none: signed out
        bool reports;
    };
    const Case cases[] = {
        {"its member signed in", "demo", true},
        {"signed out", std::nullopt, false},
        {"another member signed in", "ossian", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_client(c.name);
        if (c.signed_in) sign_in(*c.signed_in);
        const std::string session_id = open_session("demo");
        const KeptRun run = run_of(session_id);
        const fs::path file = keep(run);
        auto game = std::make_shared<FakeGame>();
        game->clock = clock.get();
        // Counted from now, as the clock has moved in earlier turns. In the first turn the start
        // is 10 s, the resume 100 s and the end 161 s, which makes 151 s of play.
        const auto ends_at = clock->elapsed() + 61s;
        auto held = gate();
        game->on_check = [this, held, ends_at] {
            // Blocks the watcher at its first check, so the clock stands still while the test
            // reads 90 seconds from the running game.
            held->pass();
            return clock->elapsed() >= ends_at ? ProcessCheck::exited : ProcessCheck::running;
        };
        // Replaces the whole set, so each turn can find only its own game.
        processes->keepers = {{run.keeper, game}};
        const auto started_at = run.started;
        resume();
        // Asked with no wait in between: the game must already be the running one when resume()
        // returns.
        ASSERT_NE(call("running_game").value, nullptr) << "found again";

        held->wait_until_reached();
        EXPECT_EQ(processes->found_notes.back(), fs::path(file).replace_extension(".end"));
        auto running = call("running_game").value;
        EXPECT_EQ(running["sessionId"], session_id);
        EXPECT_EQ(running["seconds"], 90) << "counted from the game's own start";
        EXPECT_EQ(running["startedBy"], (json{{"userId", ""}, {"username", "demo"}}));
        held->open();

        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ends_at - started_at).count();
        EXPECT_EQ(sink->wait_for("play://ended"), (json{{"gameId", "g-kestrel"}, {"seconds", seconds}}));
        EXPECT_EQ(call("running_game").value, nullptr);
        if (c.reports) {
            // One heartbeat, 60 s after the resume: 90 + 60 = 150, one less than the 151 of the
            // end.
            EXPECT_EQ(bodies(session_id, "heartbeat"), (std::vector<json>{json{{"seconds", seconds - 1}}}));
            EXPECT_EQ(bodies(session_id, "end"), (std::vector<json>{json{{"seconds", seconds}}}));
            wait_until([&] { return !fs::exists(file); }, std::chrono::seconds(30));
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_TRUE(bodies(session_id, "heartbeat").empty());
            EXPECT_TRUE(bodies(session_id, "end").empty());
            // The run stays on disk with its final time, so the member who started it can still
            // report it later.
            wait_until([&] { return kept(file) && kept(file)->ended; }, std::chrono::seconds(30));
            EXPECT_EQ(kept(file)->ended, std::optional<std::uint64_t>(seconds)) << "kept for its member";
        }
    }
}

TEST_F(Resume, a_game_found_again_stops_on_request_and_no_second_copy_starts)
{
    sign_in();
    const std::string session_id = open_session();
    KeptRun run = run_of(session_id);
    // Decides how the game is asked to stop, checked below through `ask`.
    run.through_wine = true;
    keep(run);
    auto game = std::make_shared<FakeGame>();
    processes->keepers = {{run.keeper, game}};
    resume();

    ASSERT_NE(call("running_game").value, nullptr) << "found again";
    // The stop is set up by the resume itself, before anyone asks the game to quit.
    ASSERT_EQ(processes->stops.size(), 1u);
    EXPECT_EQ(processes->stops.back().ask, platform::GameStop::Ask::close_windows) << "a Windows game is asked as one";
    auto second = call("launch_game", {{"gameId", "g-kestrel"}});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Another game is already running. Quit it first.");
    // The refusal has to come before a process is started or a session opened, hence both checks.
    EXPECT_TRUE(processes->started.empty());
    EXPECT_EQ(sent("POST", "/play/sessions").size(), 1u) << "the one session, the earlier client's";

    EXPECT_EQ(call("stop_game").value, true);
    sink->wait_for("play://ended");
    EXPECT_EQ(game->closes, 1);
    EXPECT_EQ(bodies(session_id, "end").size(), 1u);
    EXPECT_EQ(call("running_game").value, nullptr);
}

TEST_F(Resume, a_client_starting_ends_the_session_of_a_game_that_ended_while_none_watched)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> keeper_ended;  // what its keeper noted
        std::string signed_in;
        std::optional<std::uint64_t> told;  // none: kept, not told
    };
    // Each note time is the start at 10 s plus the play time. 4331.4 s less 10 s is 4321.4 s, told
    // as 4321 whole seconds. Without a noted end the 30 s kept in the run count instead.
    const Case cases[] = {
        {"its keeper noted its end", 10s + 4321s + 400ms, "demo", 4321},
        {"its keeper was killed before it could note it", std::nullopt, "demo", 30},
        {"another member signed in", 10s + 50s, "ossian", std::nullopt},
    };
    // setup_state_in takes no processes, so the fake is installed for the platform. Its `keepers`
    // stay empty, so the search for the keeper finds none.
    platform::set_processes(processes);  // no keeper of the earlier client runs
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_client(std::string(c.name) + " before");
        const std::string session_id = open_session("demo");
        KeptRun run = run_of(session_id);
        // Fixed, since the note times in the table are written from a start at 10 s.
        run.started = 10s;
        const fs::path file = keep(run);
        // Opening the stream creates the note in every case. A killed keeper is shown by a note
        // left empty.
        std::ofstream note(fs::path(file).replace_extension(".end"), std::ios::binary);
        if (c.keeper_ended) {
            // The note is the raw bytes of the struct, holding a count of nanoseconds on the same
            // clock as the run's start.
            platform::keeper_report::EndNote ended{c.keeper_ended->count()};
            note.write(reinterpret_cast<const char*>(&ended), sizeof ended);
        }
        // Closed so the bytes are on disk before the next client reads them.
        note.close();
        ASSERT_TRUE(api::save_stored_session(*platform::credential_store(),
                                             StoredSession{server().url(), server().issue_token(c.signed_in), c.signed_in,
                                                           "user", std::nullopt})
                        .ok());

        // The run lies in a folder directly under the data folder, so two steps up from the file
        // give the earlier client's data folder.
        state = setup_state_in(file.parent_path().parent_path(), sink, RunnerStart::held_back);
        EXPECT_EQ(call("running_game").value, nullptr);
        if (c.told) {
            // Waits for both, as the run and its note are removed only after the end was sent.
            wait_until([&] { return !bodies(session_id, "end").empty() && files_in(runs()).empty(); },
                       std::chrono::seconds(30));
            EXPECT_EQ(bodies(session_id, "end"), (std::vector<json>{json{{"seconds", *c.told}}}));
            EXPECT_EQ(files_in(runs()), std::vector<fs::path>{});
        } else {
            wait_until([&] { return kept(file) && kept(file)->ended; }, std::chrono::seconds(30));
            EXPECT_EQ(kept(file)->ended, std::optional<std::uint64_t>(50)) << "up to its keeper's end, kept for its member";
            EXPECT_TRUE(bodies(session_id, "end").empty());
        }
    }
}

TEST_F(Resume, a_kept_run_that_cannot_be_read_is_kept_aside_and_trusted_with_nothing)
{
    sign_in();
    const std::string session_id = open_session();
    std::string sound = kept_run_text(run_of(session_id));
    // Changes one place in a readable run. The check that `from` was found keeps a change in the
    // written format from quietly leaving a case undamaged.
    auto with = [&sound](const std::string& from, const std::string& to) {
        std::string text = sound;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Apart from the cut-off text, each case has a single fault. The third shows that a run still
    // going must say so with an explicit null, and a left-out member is not taken as one.
    const Case cases[] = {
        {"not JSON", "{\"version\": 1, \"gameId\": "},
        {"another version", with("\"version\": 1", "\"version\": 2")},
        {"no end member", with(",\n  \"ended\": null", "")},
        {"a pid of none", with("\"pid\": 31337", "\"pid\": 0")},
        {"a keeper without its boot", with("\"boot\": \"the boot\"", "\"boot\": 7")},
    };
    auto game = std::make_shared<FakeGame>();
    // A game is there to be found under the sound run's keeper, so a damaged run accepted with
    // that keeper would show up as the running game.
    processes->keepers = {{run_of(session_id).keeper, game}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_client(c.name);
        fs::create_directories(runs());
        ASSERT_TRUE(write_file_atomic(runs() / "run-damaged.json", c.text).ok());
        resume();
        EXPECT_EQ(call("running_game").value, nullptr);
        auto left = files_in(runs());
        // One file left under a new name: the run was moved aside, neither deleted nor copied.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].string().rfind("run-damaged.json.corrupt-", 0), 0u) << left[0];
    }
    // `processes` is shared by all the turns and its list only grows, so one check after the loop
    // covers every case.
    EXPECT_TRUE(processes->found_notes.empty()) << "no keeper was looked for";
    EXPECT_TRUE(bodies(session_id, "end").empty());
}
