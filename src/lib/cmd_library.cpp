#include "lib/cmd_library.h"

#include "common/executor.h"
#include "download/commands.h"
#include "install/library.h"
#include "install/scan.h"
#include "install/storage.h"
#include "lib/machine_places.h"
#include "lib/scan_progress.h"
#include "common/system_path.h"
#include "lib/state.h"
#include "platform/disk_space.h"
#include "platform/opener.h"

namespace qm::cmd {

namespace {

struct ScanRoots {
    std::vector<fs::path> roots;      // as given, or the library folders when none were
    std::vector<fs::path> libraries;  // never offered as a game themselves
};

Task<Result<ScanRoots>> scan_roots_of(CommandContext& ctx)
{
    QM_CO_TRY(auto given, ctx.optional_arg<std::vector<fs::path>>("roots"));
    ScanRoots out;
    if (ctx.state_handle()) {  // a scan of given roots needs no application state
        auto settings = co_await ctx.state().settings.read();
        out.libraries = library_roots(*settings);
    }
    if (given && !given->empty())
        out.roots = std::move(*given);
    else
        out.roots = out.libraries;
    co_return out;
}

}  // namespace

Task<Result<ordered_json>> disk_usage(CommandContext& ctx)
{
    fs::path install_dir;
    {
        auto settings = co_await ctx.state().settings.read();
        install_dir = settings->install_dir;
    }
    auto disk = platform::disk_space();
    // A folder on a hung mount must not stall an executor thread: the metadata tests and
    // the space query wait on the blocking pool.
    auto query = [&] { return volume_space(install_dir, *disk); };
    auto done = co_await detail::run_on_pool(query);
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::file(*fault);
    QM_CO_TRY(auto space, std::get<0>(std::move(done)));
    co_return volume_space_json(space);
}

Task<Result<ordered_json>> list_storage_locations(CommandContext& ctx)
{
    fs::path install_dir;
    std::vector<fs::path> roots;
    {
        auto settings = co_await ctx.state().settings.read();
        install_dir = settings->install_dir;
        roots = library_roots(*settings);
    }
    auto disk = platform::disk_space();
    auto query = [&] { return storage_locations(install_dir, roots, *disk); };
    auto done = co_await detail::run_on_pool(query);
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::file(*fault);
    QM_CO_TRY(auto locations, std::get<0>(std::move(done)));
    ordered_json list = ordered_json::array();
    for (const auto& l : locations) list.push_back(storage_location_json(l));
    co_return list;
}

Task<Result<ordered_json>> scan_install_candidates(CommandContext& ctx)
{
    QM_CO_TRY(auto roots, co_await scan_roots_of(ctx));
    auto scan = [&roots] { return scan_roots(roots.roots, roots.libraries); };
    auto done = co_await detail::run_on_pool(scan);
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::message("Could not scan that folder: " + *fault);
    co_return scan_candidates_json(std::get<0>(done));
}

Task<Result<ordered_json>> scan_for_import(CommandContext& ctx)
{
    QM_CO_TRY(auto roots, co_await scan_roots_of(ctx));
    // A big library takes a while: the import drawer shows how far the scan has got.
    ScanProgressEvents events(ctx.events());
    ScanProgress progress = [&events](const fs::path& folder, std::uint64_t folders) { events.reached(folder, folders); };
    auto scan = [&roots, &progress] { return qm::scan_for_import(roots.roots, progress, roots.libraries); };
    auto done = co_await detail::run_on_pool(scan);
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::message("Could not scan those folders: " + *fault);
    co_return import_scan_json(std::get<0>(done));
}

Task<Result<ordered_json>> link_installed(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto title, ctx.arg<std::string>("title"));
    QM_CO_TRY(fs::path path, ctx.arg<fs::path>("path"));
    AppState& state = ctx.state();
    places::Machine machine = co_await machine_places(state);
    LinkArgs args{std::move(game_id), std::move(title), std::move(path)};
    QM_CO_TRY(auto game, co_await link_installed(*state.registry, machine, std::move(args)));
    co_return installed_game_json(game);
}

Task<Result<ordered_json>> unlink_installed(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    AppState& state = ctx.state();
    QM_CO_TRY_VOID(co_await unlink_installed(*state.registry, *state.launcher, std::move(game_id)));
    co_return json(nullptr);
}

Task<Result<ordered_json>> open_install_folder(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    auto& opener = platform::opener();
    QM_CO_TRY_VOID(co_await open_install_folder(*ctx.state().registry, opener, std::move(game_id)));
    co_return json(nullptr);
}

Task<Result<ordered_json>> uninstall_game(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    AppState& state = ctx.state();
    places::Machine machine = co_await machine_places(state);
    QM_CO_TRY(Uninstalled done, co_await uninstall_game(*state.registry, *state.launcher, machine, game_id));
    // Its finished download would be installed again at the next start, from a package
    // that is gone.
    (void)co_await dismiss_completed_download(*state.downloads, std::move(game_id));
    // Null as ever when the files went; the page tells the member when they stayed.
    if (done == Uninstalled::files_kept) co_return json{{"filesKept", true}};
    co_return json(nullptr);
}

}  // namespace qm::cmd
