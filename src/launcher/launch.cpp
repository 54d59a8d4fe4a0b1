#include "launcher/launch.h"
#include "common/system_path.h"
#include "launcher/args.h"
#include "launcher/program.h"
#include "launcher/session.h"
#include "places/paths.h"
#include "platform/trust.h"
#include "platform/wine.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Its metadata can be read, links followed; a folder counts too.
bool path_exists(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The one-game test, and the slot taken in the same hold of the lock.
Task<bool> reserve_slot(LauncherState& launcher)
{
    auto running = co_await launcher.running.write();
    if (!running->empty() || launcher.launch_pending.load()) co_return false;
    launcher.launch_pending.store(true);
    co_return true;
}

// Gives the slot back when the launch ends before its game is recorded.
class SlotHold {
public:
    explicit SlotHold(LauncherState& launcher) : m_launcher(&launcher) {}
    ~SlotHold()
    {
        if (m_launcher) m_launcher->launch_pending.store(false);
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    // The recorded game holds the slot from now on; the caller holds the write lock.
    void handed_over()
    {
        m_launcher->launch_pending.store(false);
        m_launcher = nullptr;
    }

private:
    LauncherState* m_launcher;
};

// A session opened for a game that then did not start is closed with no play time,
// rather than left open on the server for ever. Its outcome changes nothing.
Task<void> end_unstarted_session(const ApiClient& client, const std::string& session_id)
{
    (void)co_await end_play_session(client, session_id, 0);
}

// A path of the launch rule. A Windows one ("C:\\Games\\x") names a place in the prefix of
// a game that runs through Wine; any other is taken against the game's folder.
Result<fs::path> rule_path(const fs::path& install_path, std::string_view given, const std::optional<fs::path>& prefix)
{
    auto named = path_from_text(given);
    if (!named.ok()) return AppError::message("The launch rule names a path no file name can hold.");
    if (prefix && platform::has_drive_letter(given)) return platform::drive_path_in_prefix(given, *prefix);
    return resolve_game_path(install_path, *named);
}

// The server's rules choose among the game's own files, never another program of the
// machine's: what they name must lead, links followed, into the game's folder.
AppError outside_the_game()
{
    return AppError::message("The launch rule points outside the game's folder.");
}

AppError could_not_start(const fs::path& executable, const AppError& cause)
{
    return AppError::message("Could not start " + executable.string() + ": " + cause.message());
}

// Whoever else can change the program, or a folder on its way from the root, could swap
// what the member's Play runs.
Task<Result<void>> check_only_member_can_change(const fs::path& executable)
{
    auto judge = [&executable] { return platform::require_only_member_can_change(executable, ::geteuid()); };
    co_return co_await run_blocking(judge);
}

// A Windows program's prefix is set up before its first start (Wine takes seconds), by
// the one set-up step that every use of the prefix shares.
Task<Result<void>> prepare_wine(platform::Processes& processes, const GameProgram& program, const fs::path& data_dir)
{
    if (!program.wine_prefix || platform::wine_prefix_ready(*program.wine_prefix)) co_return Result<void>{};
    const fs::path& wine = program.spec.program;
    const fs::path& prefix = *program.wine_prefix;
    auto make_prefix = [&processes, &wine, &prefix, &data_dir] {
        return platform::make_wine_prefix(processes, wine, prefix, data_dir);
    };
    co_return co_await run_blocking(make_prefix);
}

// Records the game as the running one, with its stop flag, before its process starts:
// an uninstall that has not yet seen the record has already taken the registry entry
// away, which the launch looks for next. The slot passes from the launch to the record.
Task<SharedFlag> record_game(LauncherState& launcher, const RunningGame& game, SlotHold& hold)
{
    {
        auto running = co_await launcher.running.write();
        (*running)[game.game_id] = game;
        hold.handed_over();
    }
    auto stop_flag = make_shared_flag(false);
    {
        auto flags = co_await launcher.stop_flags.write();
        (*flags)[game.game_id] = stop_flag;
    }
    co_return stop_flag;
}

// Takes back the records of a game that did not start (only its own: nothing else can
// have been recorded while it held the slot, but a stale record is never someone's).
Task<void> forget_game(LauncherState& launcher, const RunningGame& game, const SharedFlag& stop_flag)
{
    {
        auto running = co_await launcher.running.write();
        auto it = running->find(game.game_id);
        if (it != running->end() && it->second.session_id == game.session_id) running->erase(it);
    }
    {
        auto flags = co_await launcher.stop_flags.write();
        auto it = flags->find(game.game_id);
        if (it != flags->end() && it->second == stop_flag) flags->erase(it);
    }
}

// The registry entry the launch began with is still there.
Task<bool> still_installed(RegistryStore& registry, const InstalledGame& entry)
{
    auto now = co_await registry_get(registry, entry.game_id);
    co_return now && now->install_path == entry.install_path;
}

}  // namespace

Task<Result<RunningGame>> launch_game(LaunchEnv env, LaunchRequest request)
{
    auto entry = co_await registry_get(env.registry, request.game_id);
    if (!entry) co_return AppError::message("That game is not installed");

    // A program named by a Windows path is a Windows program, whose C: is the prefix.
    fs::path executable;
    if (request.executable_override) {
        QM_CO_TRY(executable, rule_path(entry->install_path, *request.executable_override,
                                        platform::wine_prefix(env.data_dir)));
    } else if (entry->executable) {
        executable = *entry->executable;
    } else {
        co_return AppError::message("No executable was found for this game. Set one in the admin panel.");
    }

    // The client and the member who starts the run come from one look at the sign-in.
    std::optional<StoredSession> signed_in;
    {
        auto current = co_await env.session.read();
        signed_in = *current;
    }
    if (!signed_in) co_return AppError::not_signed_in();
    QM_CO_TRY(ApiClient client, ApiClient::create(signed_in->server_url, signed_in->token));
    const RunMember member{signed_in->user_id.value_or(""), signed_in->username};

    bool share_activity = true;
    bool minimize = true;
    {
        auto settings = co_await env.settings.read();
        share_activity = settings->share_activity;
        minimize = settings->minimize_on_launch;
    }

    if (!co_await reserve_slot(*env.launcher))
        co_return AppError::message("Another game is already running. Quit it first.");
    SlotHold hold(*env.launcher);

    if (!path_exists(executable))
        co_return AppError::message("Could not find " + executable.string() + ". Try reinstalling the game.");

    if (request.executable_override && !places::physically_within(executable, entry->install_path))
        co_return outside_the_game();
    QM_CO_TRY_VOID(co_await check_only_member_can_change(executable));

    // Everything that can refuse the start on this machine comes before the session, but
    // the set-up of a Windows program's prefix, which comes after it.
    QM_CO_TRY(GameProgram program, plan_game_program(executable, split_args(request.args), env.data_dir));

    // A working folder that is not there gives the program's own, as if none was given.
    std::optional<fs::path> working_dir;
    if (request.working_dir) {
        QM_CO_TRY(fs::path candidate, rule_path(entry->install_path, *request.working_dir, program.wine_prefix));
        if (path_exists(candidate)) {
            if (!places::physically_within(candidate, entry->install_path)) co_return outside_the_game();
            working_dir = std::move(candidate);
        }
    }
    if (!working_dir && executable.has_parent_path()) working_dir = executable.parent_path();
    program.spec.working_dir = std::move(working_dir);

    // No game starts without its session: the server must hear of every run, so a launch
    // that cannot reach it fails with that error and starts nothing.
    QM_CO_TRY(SessionResponse session, co_await open_play_session(client, request.game_id, share_activity));

    // Only now, so that an offline Play sets nothing up either: a first set-up takes Wine
    // many seconds and starts a score of its processes.
    Result<void> wine_ready = co_await prepare_wine(*env.processes, program, env.data_dir);
    if (!wine_ready.ok()) {
        co_await end_unstarted_session(client, session.id);
        co_return could_not_start(executable, wine_ready.error());
    }
    RunningGame game{request.game_id, entry->title, session.id, session.started_at, 0, member};

    SharedFlag stop_flag = co_await record_game(*env.launcher, game, hold);

    // An uninstall takes the entry out before it deletes the folder: a game whose entry
    // went while its session was being opened is not started from a folder on its way out.
    if (!co_await still_installed(env.registry, *entry)) {
        co_await forget_game(*env.launcher, game, stop_flag);
        co_await end_unstarted_session(client, game.session_id);
        co_return AppError::message("That game is not installed");
    }

    if (!program.wine_prefix) allow_execution(executable, entry->install_path);
    // A run that cannot be kept is only this client's to know.
    auto record = RunRecord::make(env.data_dir, env.state_files);
    if (record.ok()) program.spec.end_note = (*record)->note();
    auto started = env.processes->start_game(program.spec, program.stop);
    if (!started.ok()) {
        if (record.ok()) (*record)->remove();
        co_await forget_game(*env.launcher, game, stop_flag);
        co_await end_unstarted_session(client, game.session_id);
        co_return could_not_start(executable, started.error());
    }

    {
        auto through_wine = co_await env.launcher->launched_through_wine.write();
        (*through_wine)[game.game_id] = program.wine_prefix.has_value();
    }

    std::shared_ptr<RunRecord> kept;
    const WatchClock::Instant start = env.clock->now();
    if (record.ok()) {
        if (auto keeper = (*started)->keeper()) {
            kept = *record;
            kept->started(KeptRun{game, signed_in->server_url, program.wine_prefix.has_value(), *keeper,
                                  start.time_since_epoch(), std::nullopt});
        } else {
            // A keeper that does not hold the note cannot be found by it: nothing is kept.
            (*record)->remove();
        }
    }

    WatchedGame watched{env.events, launch_reporter(client), std::move(started).value(), game.game_id, game.session_id,
                        env.launcher, stop_flag, start, kept};
    auto executor = co_await asio::this_coro::executor;
    start_play_session_watcher(executor, std::move(watched), env.clock, env.timings);

    if (minimize && env.minimize_main_window) env.minimize_main_window();
    co_return game;
}

Task<std::optional<RunningGame>> running_game(LauncherState& launcher)
{
    auto running = co_await launcher.running.read();
    if (running->empty()) co_return std::nullopt;
    co_return running->begin()->second;
}

}  // namespace qm
