// Downloading a save slot and restoring it into the game's save folder.

#include "saves/saves.h"

#include "common/encoding.h"
#include "common/text.h"
#include "install/blocking.h"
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

    const std::string install = game->install_path.string();
    SavePlaces places;
    std::string save_dir;
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    // Known before anything is fetched: a folder we would refuse to restore into.
    auto locate = [&]() -> Result<void> {
        places = SavePlaces{save_tokens_for_game(*game, launched, ctx.data_dir), game->install_path, ctx.guarded};
        QM_TRY(save_dir, expand_save_location(rule.path_template, install, places.tokens));
        return check_save_location(save_dir, places);
    };
    auto located = co_await qm::detail::run_on_pool(locate);
    if (located.index() == 1) co_return AppError::message("Could not restore the save: " + std::get<1>(located));
    QM_CO_TRY_VOID(std::get<0>(std::move(located)));

    const fs::path archive = detail::transfer_archive_path(ctx.data_dir, "save-downloads", game_id);
    std::string path = "/saves/" + percent_encode(slot_id) + "/download";
    if (version_id) path += "?version=" + percent_encode(*version_id);

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    QM_CO_TRY_VOID(co_await client.download_to_file(std::move(path), archive));

    // Asked again: the game may have started while the archive came down.
    QM_CO_TRY_VOID(co_await refuse_while_running(ctx.launcher.get(), game_id));
    auto restore = [&] { return restore_save_task(save_dir, archive, places); };
    auto restored = co_await qm::detail::run_on_pool(restore);
    if (restored.index() == 1) co_return AppError::message("Could not restore the save: " + std::get<1>(restored));
    QM_CO_TRY_VOID(std::get<0>(std::move(restored)));
    std::error_code ignored;
    fs::remove(archive, ignored);

    auto verify = [&] { return snapshot_save_folder(rule, install, places.tokens); };
    auto verified = co_await qm::detail::run_on_pool(verify);
    if (verified.index() == 1) co_return AppError::message("Could not verify the save: " + std::get<1>(verified));
    QM_CO_TRY(std::optional<SaveSnapshot> snapshot, std::get<0>(std::move(verified)));

    std::optional<std::string> base;
    if (snapshot) base = snapshot->sha256;
    QM_CO_TRY_VOID(co_await registry_set_save_base(ctx.registry, game_id, std::move(base)));
    if (!is_valid_utf8(save_dir)) co_return AppError::message("path contains invalid UTF-8 characters");
    co_return save_dir;
}

}  // namespace qm::saves
