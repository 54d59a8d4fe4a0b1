/*
 * Turns the path template of a server rule into a judged location and decides whether a command
 * may go on with it. locate_save expands the template with the game's tokens, makes a path of the
 * text and gives it to judge_location, which gets a verdict from places and weighs it against the
 * member's approvals. The resulting access value is what require_taken turns into success or an
 * error. check_save_location repeats the judging and the refusal for a path located earlier.
 */
#include "saves/location.h"

#include "common/system_path.h"
#include "places/shown.h"

#include <algorithm>

namespace qm::saves {

namespace {

std::vector<fs::path> token_folders(const SaveTokens& t)
{
    std::vector<fs::path> out;
    // Tokens that are unset or empty are left out, so the owner's list holds no empty path.
    for (const auto* v : {&t.userprofile, &t.appdata, &t.localappdata, &t.documents, &t.savedgames, &t.public_dir,
                          &t.programdata, &t.windir})
        if (*v && !(*v)->empty()) out.emplace_back(**v);
    return out;
}

}  // namespace

std::optional<fs::path> game_drive_c(const SaveTokens& tokens)
{
    if (!tokens.wine_prefix) return std::nullopt;
    return *tokens.wine_prefix / "drive_c";
}

// With no approvals the answer is false. The drive is worked out once and used for every
// comparison.
bool approval_names(const std::vector<fs::path>& approvals, const fs::path& folder, const SavePlaces& places)
{
    const auto drive_c = game_drive_c(places.tokens);
    return std::any_of(approvals.begin(), approvals.end(),
                       [&](const fs::path& approved) { return places::names_folder(approved, folder, drive_c); });
}

SaveLocation judge_location(const fs::path& location, const SavePlaces& places, places::Grant grant,
                            places::Shape shape)
{
    // The owner is built from this game's install folder and token folders, so the same location
    // can be judged differently for another game.
    const places::SaveOwner owner{places.install_folder, token_folders(places.tokens)};
    const places::SaveVerdict verdict = places::judge_save_location(location, places.guarded, owner, shape);
    // A relative location stays as spelled; only an absolute one is tidied by lexical_path. The
    // verdict's folder becomes the path that later steps use.
    return {location.is_absolute() ? places::lexical_path(location) : location, verdict.folder,
            places::access_to(verdict, places.allowed, grant, game_drive_c(places.tokens)), verdict.why};
}

Result<fs::path> path_named_by_rule(std::string_view expanded)
{
    auto path = path_from_text(expanded);
    if (!path.ok())
        return AppError::message("The server's rule names " + places::shown_text(expanded) +
                                 ": no file name can hold the character NUL.");
    return path;
}

Result<SaveLocation> locate_save(std::string_view path_template, const SavePlaces& places, places::Grant grant)
{
    // A game that is not installed has no folder: "{install}" stands for ".", which names
    // no one place.
    const std::string install = places.install_folder.empty() ? std::string(".") : places.install_folder.string();
    // A failed expansion returns here with its own error, before any path is made or judged.
    QM_TRY(std::string expanded, expand_save_location(path_template, install, places.tokens));
    QM_TRY(fs::path location, path_named_by_rule(expanded));
    return judge_location(location, places, grant);
}

std::string never_used(const SaveLocation& location, const places::Machine& guarded, places::Grant grant)
{
    std::string out = (grant == places::Grant::read ? "Quellmoor never reads " : "Cloud saves never use ") +
                      places::shown_path(location.path, guarded.home);
    // Without a reason the sentence simply ends after the path.
    if (location.why) out += ": it " + places::place_reason(*location.why);
    return out + ".";
}

Result<void> require_taken(const SaveLocation& location, const places::Machine& guarded, std::string_view never)
{
    switch (location.access) {
    case places::Access::taken:
    case places::Access::allowed: return {};
    // The member can still change this outcome, so the message says what to allow instead of using
    // the caller's text.
    case places::Access::not_allowed_yet:
        return AppError::message("Allow cloud saves to use " + places::shown_path(location.path, guarded.home) +
                                 " first, in the game's Cloud saves section.");
    case places::Access::never: break;
    }
    return AppError::message(std::string(never));
}

Result<void> check_save_location(const fs::path& save_dir, const SavePlaces& places, places::Shape shape)
{
    // The text given here appears only for a place that is never taken; one not allowed yet gets
    // the request to allow it.
    return require_taken(judge_location(save_dir, places, places::Grant::read_and_replace, shape), places.guarded,
                         "This save location is not safe to restore into");
}

}  // namespace qm::saves
