// Reading what is on this machine: the save status and local snapshots.

#include "saves/saves.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/executor.h"
#include "install/install.h"

#include <variant>

namespace qm::saves {

namespace detail {

fs::path transfer_archive_path(const fs::path& data_dir, std::string_view folder, std::string_view game_id)
{
    return data_dir / folder / (sha256_hex(game_id) + ".zip");
}

}  // namespace detail

Task<Result<ordered_json>> save_status(SaveContext& ctx, std::string game_id, SaveRule rule)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    // Judged before anything is read: the server would learn the names, times and digest
    // of whatever the rule names.
    SaveLocation location;
    std::optional<ordered_json> approval;
    std::optional<std::string> unusable;
    auto snapshot = [&]() -> Result<std::optional<SaveSnapshot>> {
        SavePlaces places = detail::game_places(ctx, game ? &*game : nullptr, launched, game_id);
        QM_TRY(location, locate_save(rule.path_template, places));
        if (location.access == places::Access::never) {
            unusable = never_used(location, places.guarded, places::Grant::read_and_replace);
            // An approval the folder had before it became unusable (a file the game wrote
            // where a folder was allowed) can still be taken back.
            if (approval_names(places.allowed.saves, location.path, places)) {
                QM_TRY(approval, detail::approval_json(location, true, places));
            }
            return std::optional<SaveSnapshot>{};
        }
        if (location.access != places::Access::taken) {
            QM_TRY(approval, detail::approval_json(location, location.access == places::Access::allowed, places));
        }
        if (location.access == places::Access::not_allowed_yet) return std::optional<SaveSnapshot>{};
        return snapshot_save_folder(rule, location.path);
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    QM_CO_TRY(std::optional<SaveSnapshot> local, std::get<0>(std::move(done)));
    const ordered_json local_json = local ? snapshot_json(*local) : ordered_json(nullptr);
    // Nothing is read and nothing is sent until the member allows the folder; a place no
    // approval makes usable is said why, in place of a status.
    if (unusable || location.access == places::Access::not_allowed_yet) {
        ordered_json answer{{"remote", nullptr}, {"local", local_json}};
        if (unusable) answer["unusable"] = *unusable;
        if (approval) answer["approval"] = std::move(*approval);
        co_return answer;
    }

    std::string path = "/saves/status?gameId=" + percent_encode(game_id) + "&slot=default";
    if (local) path += "&sha256=" + local->sha256 + "&capturedAt=" + percent_encode(local->captured_at);
    if (game && game->save_base_sha256) path += "&baseSha256=" + percent_encode(*game->save_base_sha256);

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    json remote;
    if (approval) {
        // While the server cannot be reached the folder stays named, so that the member can
        // stop using it; any answer that came is answered as it is.
        QM_CO_TRY(std::optional<json> answered, co_await client.get_if_reachable(std::move(path)));
        if (answered) remote = std::move(*answered);
    } else {
        QM_CO_TRY(remote, co_await client.get(std::move(path)));
    }
    ordered_json answer{{"remote", std::move(remote)}, {"local", local_json}};
    if (approval) answer["approval"] = std::move(*approval);
    co_return answer;
}

Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, places::Machine guarded, SaveRule rule,
                                                             fs::path install_dir)
{
    auto snapshot = [&]() -> Result<std::optional<SaveSnapshot>> {
        // Not registered yet: the folder's own main executable tells a Windows game. With
        // no game yet, no folder of the member's has been allowed for it.
        auto executable = find_main_executable(install_dir, "");
        SavePlaces places{save_tokens_for_game(executable, data_dir), install_dir, std::move(guarded)};
        QM_TRY(SaveLocation location, locate_save(rule.path_template, places));
        QM_TRY_VOID(require_taken(location, places.guarded, "This save location is not safe to read from"));
        return snapshot_save_folder(rule, location.path);
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

}  // namespace qm::saves
