// What the member is asked about a folder of theirs, and the approvals that answer it.

#include "saves/saves.h"

#include "common/executor.h"
#include "common/text.h"
#include "places/shown.h"

#include <algorithm>
#include <variant>

namespace qm::saves {

namespace {

// The folder as a Windows game names it where a link of its prefix leads it out of the
// prefix: below its profile ("Documents\\My Games\\Harbor"), else on drive C:.
std::optional<std::string> game_spelling(const SaveLocation& folder, const SaveTokens& tokens)
{
    const auto drive_c = game_drive_c(tokens);
    if (!drive_c || places::physically_within(folder.path, *tokens.wine_prefix)) return std::nullopt;
    fs::path base = places::lexical_path(*drive_c);
    if (!places::path_within(folder.spelled, base)) return std::nullopt;
    std::string start = "C:\\";
    if (tokens.userprofile && places::path_within(folder.spelled, places::lexical_path(*tokens.userprofile))) {
        base = places::lexical_path(*tokens.userprofile);
        start.clear();
    }
    std::string rest = folder.spelled.lexically_relative(base).generic_string();
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return places::shown_text(start + rest);
}

}  // namespace

namespace detail {

SavePlaces game_places(const SaveContext& ctx, const InstalledGame* game, std::optional<GameKind> launched,
                       std::string_view game_id)
{
    SavePlaces places;
    places.tokens = game ? save_tokens_for_game(*game, launched, ctx.data_dir)
                         : save_tokens_for_game(std::nullopt, ctx.data_dir);
    if (game) places.install_folder = game->install_path;
    places.guarded = ctx.guarded;
    if (ctx.approvals) places.allowed = ctx.approvals->of(game_id);
    return places;
}

Result<ordered_json> approval_json(const SaveLocation& folder, bool allowed, const SavePlaces& places)
{
    if (!is_valid_utf8(folder.path.native())) return AppError::message("path contains invalid UTF-8 characters");
    ordered_json out{{"folder", folder.path.string()},
                     {"display", places::shown_path(folder.path, places.guarded.home)},
                     {"allowed", allowed}};
    if (auto spelling = game_spelling(folder, places.tokens)) {
        out["gameSpelling"] = *spelling;
        out["inHome"] = places.guarded.home && places::physically_within(folder.path, *places.guarded.home);
    }
    return out;
}

}  // namespace detail

Task<Result<void>> allow_folder(SaveContext& ctx, std::string game_id, fs::path folder, places::Grant grant)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return AppError::message("That game is not installed");
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto allow = [&]() -> Result<void> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        // Only a folder as the question names it: absolute, and where it leads already.
        const bool named = folder.is_absolute() && folder == places::physical_path(folder);
        const SaveLocation location = judge_location(folder, places, grant);
        if (!named || location.access == places::Access::never)
            return AppError::message((grant == places::Grant::read ? "Quellmoor never reads " : "Cloud saves never use ") +
                                     places::shown_path(folder, ctx.guarded.home) + ".");
        // A place of the game's own needs nothing, nor one an approval of another folder
        // covers. One allowed already is allowed again, so that its approval holds the
        // folder's real spelling.
        const auto& approved = grant == places::Grant::read ? places.allowed.reads : places.allowed.saves;
        if (location.access == places::Access::taken ||
            (location.access == places::Access::allowed && !approval_names(approved, folder, places)))
            return {};
        return ctx.approvals->set(game_id, folder, grant, true, game_drive_c(places.tokens));
    };
    auto done = co_await qm::detail::run_on_pool(allow);
    if (done.index() == 1) co_return AppError::message("Could not allow the folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

Task<Result<void>> withdraw_folder(SaveContext& ctx, std::string game_id, fs::path folder, places::Grant grant)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto withdraw = [&] {
        const SavePlaces places = detail::game_places(ctx, game ? &*game : nullptr, launched, game_id);
        return ctx.approvals->set(game_id, folder, grant, false, game_drive_c(places.tokens));
    };
    auto done = co_await qm::detail::run_on_pool(withdraw);
    if (done.index() == 1) co_return AppError::message("Could not withdraw the folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

}  // namespace qm::saves
