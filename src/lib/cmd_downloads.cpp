/*
 * Turns command arguments into calls on the shared download queue and the results into JSON.
 * Arguments are read before the queue is touched, so a bad one ends the command with nothing
 * changed. The source test works with a client of the session instead of the queue.
 */
#include "lib/cmd_downloads.h"

#include "download/commands.h"
#include "download/sources/probe.h"
#include "common/system_path.h"
#include "lib/state.h"

namespace qm::cmd {

Task<Result<ordered_json>> start_download(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto destination, ctx.optional_arg<std::filesystem::path>("destination"));
    AppState& state = ctx.state();
    std::shared_ptr<SessionLock> session = state.session;
    // Handed over as a function, so that the client comes from the session as it stands when asked
    // for; the copied pointer keeps the session alive as long as the function exists.
    ClientSource client = [session]() { return api::client_from_session(*session); };
    // Reads the folder when called, so a settings change made before then counts. It refers to the
    // state and must not outlive it.
    InstallDirSource install_dir = [&state]() -> Task<std::filesystem::path> {
        auto settings = co_await state.settings.read();
        co_return settings->install_dir;
    };
    QM_CO_TRY_VOID(co_await qm::start_download(*state.downloads, std::move(game_id), std::move(destination), client, install_dir));
    co_return json(nullptr);
}

Task<Result<ordered_json>> pause_download(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    // A game the queue does not hold gives false, not an error.
    bool held = co_await qm::pause_download(*ctx.state().downloads, std::move(game_id));
    co_return json(held);
}

Task<Result<ordered_json>> cancel_download(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto delete_files, ctx.optional_arg<bool>("deleteFiles"));
    bool held = co_await qm::cancel_download(*ctx.state().downloads, std::move(game_id), delete_files.value_or(false));
    co_return json(held);
}

Task<Result<ordered_json>> clear_download(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto delete_files, ctx.optional_arg<bool>("deleteFiles"));
    co_await qm::clear_download(*ctx.state().downloads, std::move(game_id), delete_files.value_or(false));
    co_return json(nullptr);
}

Task<Result<ordered_json>> list_downloads(CommandContext& ctx)
{
    std::vector<DownloadSnapshot> snapshots = co_await qm::list_downloads(*ctx.state().downloads);
    // An empty queue gives an empty array, not null.
    ordered_json list = ordered_json::array();
    for (const DownloadSnapshot& s : snapshots) list.push_back(download_snapshot_json(s));
    co_return list;
}

Task<Result<ordered_json>> test_download_sources(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    // Without a client from the session the command ends here, before any source is probed.
    QM_CO_TRY(ApiClient client, co_await api::client_from_session(*ctx.state().session));
    QM_CO_TRY(auto results, co_await qm::test_download_sources(client, std::move(game_id)));
    ordered_json list = ordered_json::array();
    for (const ProbeResult& r : results) list.push_back(probe_result_json(r));
    co_return list;
}

}  // namespace qm::cmd
