/*
 * Picks up the runs an earlier client left in the data folder. resume_kept_runs loads each run
 * file and looks for its keeper. A game still running goes to watch_again, which lists it in the
 * launcher's shared state and starts a watcher; otherwise the run's play time is settled in its
 * record and tell_end reports it in the background. Both ways reach the server through
 * member_client, which reads the current sign-in anew at each call.
 */
#include "launcher/resume.h"

#include "common/executor.h"
#include "common/files.h"
#include "common/state_file.h"
#include "launcher/session.h"
#include "launcher/run_record.h"

#include <vector>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Empty when nobody is signed in, when may_report refuses the sign-in, or when no client can be
// made from it; tell_end then sends nothing and leaves the record. The arguments are taken by
// value because the coroutine can outlive its caller's variables.
Task<std::optional<ApiClient>> member_client(std::shared_ptr<SessionLock> session, std::string server_url,
                                             RunMember member)
{
    std::optional<StoredSession> signed_in;
    {
        // The sign-in is copied inside this block, so what read() handed out is released before
        // the client is made.
        auto current = co_await session->read();
        signed_in = *current;
    }
    if (!signed_in || !may_report(server_url, member, *signed_in)) co_return std::nullopt;
    auto client = ApiClient::create(signed_in->server_url, signed_in->token);
    if (!client.ok()) co_return std::nullopt;
    co_return std::move(client).value();
}

// The end of a run whose game has ended, told once its member is signed in here.
Task<void> tell_end(std::shared_ptr<SessionLock> session, KeptRun run, std::shared_ptr<RunRecord> record)
{
    auto client = co_await member_client(std::move(session), run.server_url, run.game.started_by);
    if (!client) co_return;
    // resume_kept_runs has set `ended` by now; the fallback is the play time of the last
    // heartbeat.
    auto told = co_await end_play_session(*client, run.game.session_id, run.ended.value_or(run.game.seconds));
    // An end that was not heard leaves the file with `ended` set, so the next start comes straight
    // here without looking for a keeper.
    if (end_was_heard(told)) record->remove();
}

// Where the events of a client without a page go.
class Unheard final : public shell::EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

// The game of the run runs: it is the running game again, watched from its own start.
void watch_again(const ResumeEnv& env, const KeptRun& run, std::shared_ptr<RunRecord> record,
                 std::unique_ptr<platform::GameProcess> process)
{
    // The kept start counts from the monotonic clock's epoch, not from a date, so it can be
    // compared with env.clock->now() below.
    const WatchClock::Instant start{std::chrono::duration_cast<WatchClock::Instant::duration>(run.started)};
    RunningGame game = run.game;
    const auto since = env.clock->now() - start;
    // Started at 100 s and now at 3700.9 s gives 3600, cut to whole seconds. A start that is not
    // in the past leaves the kept seconds as they are.
    if (since > since.zero()) game.seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // One flag goes both into the launcher's map and to the watcher, so a stop set through the map
    // reaches this run. The maps are filled before the watcher starts.
    auto stop_flag = make_shared_flag(false);
    (*env.launcher->running.write_blocking())[game.game_id] = game;
    (*env.launcher->stop_flags.write_blocking())[game.game_id] = stop_flag;
    (*env.launcher->launched_through_wine.write_blocking())[game.game_id] = run.through_wine;
    WatchedGame watched{env.events ? env.events : std::make_shared<Unheard>(),
                        member_reporter(env.session, run.server_url, run.game.started_by),
                        std::move(process),
                        game.game_id,
                        game.session_id,
                        env.launcher,
                        stop_flag,
                        start,
                        std::move(record)};
    start_play_session_watcher(Executor::global().get(), std::move(watched), env.clock, env.timings);
}

// Fits read_kept_run to what the state files' load takes; the reason for a refusal is dropped
// here.
std::optional<KeptRun> accept_run(std::string_view text)
{
    auto run = read_kept_run(text);
    if (!run.ok()) return std::nullopt;
    return std::move(run).value();
}

}  // namespace

RunReporter member_reporter(std::shared_ptr<SessionLock> session, std::string server_url, RunMember member)
{
    // The captured values are copied into each call rather than moved, so the reporter can be
    // asked again and again and follows a change of sign-in.
    return [session = std::move(session), server_url = std::move(server_url), member = std::move(member)] {
        return member_client(session, server_url, member);
    };
}

void resume_kept_runs(const ResumeEnv& env)
{
    const fs::path dir = runs_dir(env.data_dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    // Paths are gathered before anything is deleted, since a directory walk does not say whether
    // it sees entries removed meanwhile.
    std::vector<fs::path> files, notes;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".json") files.push_back(path);
        if (path.extension() == ".end") notes.push_back(path);
    }
    // A write a kill cut short left its temporary file; nothing writes here before this.
    for (const auto& file : files) remove_atomic_write_leftovers(file);
    // A note without its run is of a game that did not start, or of a run that could not be
    // kept: nothing finds it.
    for (const auto& note : notes)
        if (!fs::exists(fs::path(note).replace_extension(".json"), ec)) fs::remove(note, ec);

    for (const auto& file : files) {
        if (!fs::is_regular_file(file, ec)) continue;
        std::optional<KeptRun> run = env.state_files->load(file, accept_run);
        if (!run) continue;
        auto record = RunRecord::of(file, *run, env.state_files);
        // A run with `ended` set was settled earlier and only has to be told; its keeper is not
        // looked for again.
        if (!run->ended) {
            platform::GameStop stop;
            // The way of asking has to match how the game was launched, as in plan_game_program.
            stop.ask = run->through_wine ? platform::GameStop::Ask::close_windows : platform::GameStop::Ask::terminate;
            auto found = env.processes->find_game(run->keeper, record->note(), stop);
            if (found.ok()) {
                watch_again(env, *run, std::move(record), std::move(found).value());
                continue;
            }
            // It ended while no client watched it.
            std::uint64_t seconds = run->game.seconds;
            // An end before the start would turn a negative difference into a huge unsigned
            // number, so the last heartbeat's time stands instead. Start 50 s and end 170.4 s give
            // 120.
            if (auto ended = platform::keeper_ended(record->note()); ended && *ended >= run->started)
                seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*ended - run->started).count());
            // Set in both places: this copy goes to tell_end, the record's goes to disk in case
            // the telling fails.
            run->ended = seconds;
            record->ended(seconds);
        }
        // Detached, so start-up does not wait for the network.
        asio::co_spawn(Executor::global().get(), tell_end(env.session, *run, std::move(record)), asio::detached);
    }
}

}  // namespace qm
