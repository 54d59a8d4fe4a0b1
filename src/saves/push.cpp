// Uploading a game's save to the server's "default" slot.

#include "saves/saves.h"

#include "common/encoding.h"
#include "common/executor.h"
#include "saves/archive.h"
#include "saves/game_lock.h"

#include <variant>

namespace qm::saves {

Task<Result<json>> push_save(SaveContext& ctx, std::string game_id, SaveRule rule, bool force)
{
    // The record is read under the game's lock, so its save base is the one the last
    // upload or restore of this game recorded.
    auto lock = detail::game_save_lock(game_id);
    auto held = co_await lock->lock();
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return AppError::message("That game is not installed");

    const fs::path archive = detail::transfer_archive_path(ctx.data_dir, "save-uploads", game_id);
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    // The rule is the server's: what a restore may not write, an upload may not read, or a
    // rule naming ~/.ssh would send the member's keys to the server.
    auto pack = [&]() -> Result<PackedSave> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        QM_TRY(SaveLocation location, locate_save(rule.path_template, places));
        QM_TRY_VOID(require_taken(location, places.guarded, "This save location is not safe to upload from"));
        return pack_save_task(rule, location.path, archive);
    };
    auto packed = co_await qm::detail::run_on_pool(pack);
    if (packed.index() == 1) co_return AppError::message("Could not pack the save: " + std::get<1>(packed));
    QM_CO_TRY(PackedSave save, std::get<0>(std::move(packed)));

    std::string path = "/saves?gameId=" + percent_encode(game_id) + "&slot=default&sha256=" + save.archive_sha256 +
                       "&sizeBytes=" + std::to_string(save.archive_size) +
                       "&fileCount=" + std::to_string(save.snapshot.file_count) +
                       "&capturedAt=" + percent_encode(save.snapshot.captured_at);
    if (game->save_base_sha256) path += "&baseSha256=" + percent_encode(*game->save_base_sha256);
    if (force) path += "&force=true";

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    auto uploaded = co_await client.upload_file(std::move(path), archive, "application/zip");
    std::error_code ignored;
    fs::remove(archive, ignored);
    if (!uploaded.ok()) co_return std::move(uploaded).error();

    QM_CO_TRY_VOID(co_await registry_set_save_base(ctx.registry, game_id, save.snapshot.sha256));
    co_return std::move(uploaded).value();
}

}  // namespace qm::saves
