// Downloading a save slot and restoring it into the game's save folder.

#include "saves/saves.h"

#include "common/encoding.h"
#include "common/executor.h"
#include "common/text.h"
#include "platform/game.h"
#include "platform/wine.h"
#include "saves/game_lock.h"
#include "saves/restore.h"

#include <variant>

namespace qm::saves {

namespace {

// The game's next write, or its upload on exit, would overwrite what was restored.
Task<Result<void>> refuse_while_running(LauncherState* launcher, const std::string& game_id)
{
    if (!launcher) co_return Result<void>{};
    auto running = co_await launcher->running.read();
    if (LauncherState::is_running(*running, game_id))
        co_return AppError::message("Close the game before restoring its save.");
    co_return Result<void>{};
}

// A restore before the game's first Play would make the folders of the save's path in a
// prefix Wine has not set up yet, and Wine's set-up then keeps what it finds: a save
// restored to C:\USERS\ROOT would become the whole profile's spelling, and the next rules
// would look in drive_c/users in vain. So the prefix is set up first, by the same step as a
// first Play, with the same display. Blocking.
Result<void> set_up_prefix(const fs::path& prefix, const fs::path& data_dir)
{
    if (platform::wine_prefix_ready(prefix)) return {};
    QM_TRY(std::filesystem::path wine, platform::find_wine());
    return platform::make_wine_prefix(*platform::processes(), wine, prefix, data_dir);
}

}  // namespace

Task<Result<std::string>> pull_save(SaveContext& ctx, std::string game_id, SaveRule rule, std::string slot_id,
                                    std::optional<std::string> version_id)
{
    // The record is read under the game's lock, so its save base is the one the last
    // upload or restore of this game recorded.
    auto lock = detail::game_save_lock(game_id);
    auto held = co_await lock->lock();
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return AppError::message("That game is not installed");
    QM_CO_TRY_VOID(co_await refuse_while_running(ctx.launcher.get(), game_id));

    SavePlaces places;
    SaveLocation location;
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    // Known before anything is fetched: a folder we would refuse to restore into.
    auto locate = [&]() -> Result<void> {
        places = detail::game_places(ctx, &*game, launched, game_id);
        QM_TRY(location, locate_save(rule.path_template, places));
        return require_taken(location, places.guarded, "This save location is not safe to restore into");
    };
    auto located = co_await qm::detail::run_on_pool(locate);
    if (located.index() == 1) co_return AppError::message("Could not restore the save: " + std::get<1>(located));
    QM_CO_TRY_VOID(std::get<0>(std::move(located)));

    const fs::path archive = detail::transfer_archive_path(ctx.data_dir, "save-downloads", game_id);
    std::string path = "/saves/" + percent_encode(slot_id) + "/download";
    if (version_id) path += "?version=" + percent_encode(*version_id);

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    QM_CO_TRY_VOID(co_await client.download_to_file(std::move(path), archive));

    // The prefix set up, its profile's folders are the ones Wine made: the save's path is
    // found and judged again in it.
    if (places.tokens.wine_prefix && !platform::wine_prefix_ready(*places.tokens.wine_prefix)) {
        const fs::path prefix = *places.tokens.wine_prefix;
        auto set_up = [&]() -> Result<void> {
            QM_TRY_VOID(set_up_prefix(prefix, ctx.data_dir));
            return locate();
        };
        auto done = co_await qm::detail::run_on_pool(set_up);
        if (done.index() == 1) co_return AppError::message("Could not restore the save: " + std::get<1>(done));
        QM_CO_TRY_VOID(std::get<0>(std::move(done)));
    }

    // Asked again: the game may have started while the archive came down.
    QM_CO_TRY_VOID(co_await refuse_while_running(ctx.launcher.get(), game_id));
    const fs::path save_dir = location.path;
    auto restore = [&] { return restore_save_task(save_dir, archive, places); };
    auto restored = co_await qm::detail::run_on_pool(restore);
    if (restored.index() == 1) co_return AppError::message("Could not restore the save: " + std::get<1>(restored));
    QM_CO_TRY_VOID(std::get<0>(std::move(restored)));
    std::error_code ignored;
    fs::remove(archive, ignored);

    auto verify = [&] { return snapshot_save_folder(rule, save_dir); };
    auto verified = co_await qm::detail::run_on_pool(verify);
    if (verified.index() == 1) co_return AppError::message("Could not verify the save: " + std::get<1>(verified));
    QM_CO_TRY(std::optional<SaveSnapshot> snapshot, std::get<0>(std::move(verified)));

    std::optional<std::string> base;
    if (snapshot) base = snapshot->sha256;
    QM_CO_TRY_VOID(co_await registry_set_save_base(ctx.registry, game_id, std::move(base)));
    if (!is_valid_utf8(save_dir.native())) co_return AppError::message("path contains invalid UTF-8 characters");
    co_return save_dir.string();
}

}  // namespace qm::saves
