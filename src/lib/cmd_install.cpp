/*
 * Gathers what the install code needs from the shared state, runs it on the registry and answers
 * its records as JSON.
 */
#include "lib/cmd_install.h"

#include "install/install.h"
#include "lib/machine_places.h"
#include "common/system_path.h"
#include "lib/state.h"

namespace qm::cmd {

Task<Result<ordered_json>> finish_install(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto title, ctx.arg<std::string>("title"));
    QM_CO_TRY(fs::path downloaded, ctx.arg<fs::path>("downloadedPath"));
    AppState& state = ctx.state();

    InstallPlaces places;
    {
        // The folder is copied out and the read lock dropped before anything else is awaited, so a
        // long install does not hold up a change of the settings.
        auto settings = co_await state.settings.read();
        places.install_dir = settings->install_dir;
    }
    places.guarded = co_await machine_places(state);

    FinishInstallArgs args{std::move(game_id), std::move(title), std::move(downloaded)};
    QM_CO_TRY(auto game, co_await finish_install(*state.registry, std::move(places), std::move(args)));
    co_return installed_game_json(game);
}

Task<Result<ordered_json>> list_installed(CommandContext& ctx)
{
    QM_CO_TRY(auto games, co_await list_installed_games(*ctx.state().registry));
    ordered_json list = ordered_json::array();
    for (const auto& game : games) {
        // One record that cannot be turned into JSON fails the whole command; no shortened list is
        // answered.
        QM_CO_TRY(auto record, installed_game_json(game));
        list.push_back(std::move(record));
    }
    co_return list;
}

}  // namespace qm::cmd
