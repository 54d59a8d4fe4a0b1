/*
 * Connects the commands to the launcher: a launch gets its surroundings from the shared
 * application state, while showing and stopping a game need the launcher's state alone.
 */
#include "lib/cmd_launch.h"

#include "launcher/launch.h"
#include "launcher/session.h"
#include "lib/state.h"

namespace qm::cmd {

namespace {

LaunchEnv launch_env(CommandContext& ctx)
{
    AppState& state = ctx.state();
    std::function<void()> minimize;
    // With no window control, minimize stays an empty function, which throws if called untested.
    // The lambda keeps its own copy of the window handle.
    if (auto window = ctx.window_control()) minimize = [window] { window->minimize_window("main"); };
    return LaunchEnv{*state.registry,      *state.session,      state.settings,  state.launcher,
                     state.data_dir,       ctx.events_handle(), std::move(minimize), platform::processes(),
                     steady_watch_clock(), watch_timings(), state.state_files};
}

}  // namespace

Task<Result<ordered_json>> launch_game(CommandContext& ctx)
{
    LaunchRequest request;
    QM_CO_TRY(request.game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(request.executable_override, ctx.optional_arg<std::string>("executableOverride"));
    QM_CO_TRY(request.args, ctx.optional_arg<std::string>("args"));
    QM_CO_TRY(request.working_dir, ctx.optional_arg<std::string>("workingDir"));
    LaunchEnv env = launch_env(ctx);
    QM_CO_TRY(RunningGame game, co_await launch_game(std::move(env), std::move(request)));
    co_return running_game_json(game);
}

Task<Result<ordered_json>> running_game(CommandContext& ctx)
{
    auto game = co_await running_game(*ctx.state().launcher);
    co_return game ? running_game_json(*game) : ordered_json(nullptr);
}

Task<Result<ordered_json>> stop_game(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.optional_arg<std::string>("gameId"));
    // LauncherState lies in qm, so argument-dependent lookup finds qm's stop_game beside this one
    // and the arguments choose it. True means a flag was found, even one already raised; the game
    // is asked to close later, when the watcher sees the flag.
    bool raised = co_await stop_game(*ctx.state().launcher, std::move(game_id));
    co_return json(raised);
}

}  // namespace qm::cmd
