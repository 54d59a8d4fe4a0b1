#include "saves/location.h"

#include "common/text.h"

#include <algorithm>

namespace qm::saves {

namespace {

std::vector<fs::path> token_folders(const SaveTokens& t)
{
    std::vector<fs::path> out;
    for (const auto* v : {&t.userprofile, &t.appdata, &t.localappdata, &t.documents, &t.savedgames, &t.public_dir,
                          &t.programdata, &t.windir})
        if (*v && !(*v)->empty()) out.emplace_back(**v);
    return out;
}

bool holds_parent_step(const fs::path& p)
{
    return std::any_of(p.begin(), p.end(), [](const fs::path& name) { return name == ".."; });
}

// Both lexical: `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer)
{
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

SaveAccess save_access(const fs::path& location, const SavePlaces& places, SaveShape shape, ApprovalCovers covers)
{
    if (!location.is_absolute() || holds_parent_step(location)) return SaveAccess::refused;
    const SaveOwner owner{places.install_folder, token_folders(places.tokens)};
    const auto list = guarded_place_list(places.guarded, FolderUse::save_location, owner);
    const SaveVerdict verdict = save_location_verdict(location, list, shape);
    if (verdict.refusal) return SaveAccess::refused;
    if (!verdict.asks) return SaveAccess::own;
    const fs::path at = lexical_path(location);
    for (const auto& folder : places.allowed) {
        const fs::path allowed = lexical_path(folder);
        if (at == allowed || (covers == ApprovalCovers::what_it_holds && within(at, allowed))) return SaveAccess::allowed;
    }
    return SaveAccess::not_allowed;
}

Result<SaveLocation> locate_save(std::string_view path_template, const SavePlaces& places)
{
    // A game that is not installed has no folder: "{install}" stands for ".", which names
    // no one place.
    const std::string install = places.install_folder.empty() ? std::string(".") : places.install_folder.string();
    QM_TRY(std::string expanded, expand_save_location(path_template, install, places.tokens));
    const fs::path written(expanded);
    SaveLocation location;
    location.access = save_access(written, places);
    location.path = written.is_absolute() ? lexical_path(written) : written;
    return location;
}

bool opened_file_taken(const fs::path& path, const fs::path& real, const SavePlaces& places)
{
    const SaveAccess access = save_access(real, places, SaveShape::as_found, ApprovalCovers::what_it_holds);
    if (access == SaveAccess::own || access == SaveAccess::allowed) return true;
    const fs::path at = lexical_path(path);
    for (const auto& folder : places.allowed) {
        if (!within(at, lexical_path(folder))) continue;
        std::error_code ec;
        const fs::path really = fs::weakly_canonical(folder, ec);
        if (!ec && within(lexical_path(real), lexical_path(really))) return true;
    }
    return false;
}

Result<void> check_save_location(const fs::path& save_dir, const SavePlaces& places, SaveShape shape)
{
    const SaveAccess access = save_access(save_dir, places, shape);
    if (access != SaveAccess::own && access != SaveAccess::allowed)
        return AppError::message("This save location is not safe to restore into");
    return {};
}

std::string shown_path(const fs::path& p, const GuardedPlaces& guarded)
{
    if (guarded.home && guarded.home->is_absolute()) {
        const fs::path home = lexical_path(*guarded.home);
        if (p == home) return "~";
        if (home != "/" && within(p, home)) return utf8_lossy("~/" + p.lexically_relative(home).generic_string());
    }
    return utf8_lossy(p.string());
}

AppError not_allowed_yet(const fs::path& folder, const GuardedPlaces& guarded)
{
    return AppError::message("Allow cloud saves to use " + shown_path(folder, guarded) +
                             " first, in the game's Cloud saves section.");
}

Result<void> require_taken(SaveAccess access, const fs::path& path, const GuardedPlaces& guarded,
                           std::string_view refused)
{
    if (access == SaveAccess::refused) return AppError::message(std::string(refused));
    if (access == SaveAccess::not_allowed) return not_allowed_yet(path, guarded);
    return {};
}

}  // namespace qm::saves
