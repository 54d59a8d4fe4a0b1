// Turning a completed download into an installed game.

#include "install/install.h"

#include "common/time.h"
#include "install/blocking.h"
#include "install/extract.h"

#include <chrono>
#include <exception>
#include <variant>

namespace qm {

namespace {

using detail::run_on_pool;

fs::path comparable(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// `folder` would hold `other` (or be it), in the form given or with links resolved.
bool would_hold(const fs::path& folder, const fs::path& other)
{
    return detail::path_is_inside(other, folder) || detail::path_is_inside(comparable(other), comparable(folder));
}

// Deleting a game deletes its folder, so a download that is registered where it lies
// must not take a folder that holds more than that game.
Task<Result<void>> check_registrable(RegistryStore& registry, const InstallPlaces& places, const fs::path& folder,
                                     const std::string& game_id)
{
    if (folder.empty()) co_return Result<void>{};
    std::vector<fs::path> others;
    {
        auto games = co_await registry.games.read();
        for (const auto& [key, game] : *games)
            if (key != game_id) others.push_back(game.install_path);
    }
    auto check = [&]() -> std::optional<std::string> {
        std::vector<fs::path> libraries = places.library_folders;
        libraries.push_back(places.install_dir);
        for (const auto& lib : libraries)
            if (would_hold(folder, lib)) return "Cannot register a library folder as a game's folder: ";
        for (const auto& d : places.download_folders)
            if (would_hold(folder, d)) return "Cannot register a download folder as a game's folder: ";
        for (const auto& o : others)
            if (would_hold(folder, o)) return "Cannot register a folder that holds other installed games: ";
        return std::nullopt;
    };
    auto verdict = co_await run_on_pool(check);
    if (auto* refusal = std::get_if<0>(&verdict); refusal && *refusal)
        co_return AppError::message(**refusal + folder.string());
    if (verdict.index() == 1) co_return AppError::message("Could not scan the install: " + std::get<1>(verdict));
    co_return Result<void>{};
}

// The folder a download that is not a ZIP package is registered as.
Task<fs::path> folder_where_it_lies(const fs::path& downloaded, const fs::path& target)
{
    auto test = [&downloaded] {
        std::error_code ec;
        return fs::is_directory(downloaded, ec);
    };
    auto is_dir = co_await run_on_pool(test);
    if (auto* yes = std::get_if<0>(&is_dir); yes && *yes) co_return downloaded;
    // A root or an empty path has no parent; a bare file name has the empty one.
    if (downloaded.empty() || downloaded == downloaded.root_path()) co_return target;
    co_return downloaded.parent_path();
}

}  // namespace

Task<Result<InstalledGame>> finish_install(RegistryStore& registry, InstallPlaces places, FinishInstallArgs args)
{
    if (auto existing = co_await registry_get(registry, args.game_id)) {
        auto test = [&existing] {
            std::error_code ec;
            return fs::exists(existing->install_path, ec);
        };
        auto exists = co_await run_on_pool(test);
        if (auto* yes = std::get_if<0>(&exists); yes && *yes) co_return *existing;
    }

    const fs::path target = places.install_dir / install_folder_name(args.title);
    fs::path folder;
    if (is_zip_package_name(args.downloaded_path)) {
        if (std::error_code ec = co_await create_dir_all_async(target)) co_return AppError::file(ec);
        const fs::path& archive = args.downloaded_path;
        auto extract = [&] { return extract_zip_task(archive, target); };
        auto extracted = co_await run_on_pool(extract);
        if (auto* fault = std::get_if<1>(&extracted)) co_return AppError::message("Extraction failed: " + *fault);
        if (auto& r = std::get<0>(extracted); !r.ok()) co_return std::move(r).error();
        auto remove = [&archive] {
            std::error_code ec;
            return fs::remove(archive, ec);  // a package that stays beside the game does no harm
        };
        co_await run_on_pool(remove);
        folder = target;
    } else {
        folder = co_await folder_where_it_lies(args.downloaded_path, target);
        QM_CO_TRY_VOID(co_await check_registrable(registry, places, folder, args.game_id));
    }

    auto search = [&] { return find_main_executable(folder, args.title); };
    auto executable = co_await run_on_pool(search);
    if (auto* fault = std::get_if<1>(&executable)) co_return AppError::message("Could not scan the install: " + *fault);
    auto measure = [&folder] { return folder_size(folder); };
    auto size = co_await run_on_pool(measure);

    InstalledGame game;
    game.game_id = args.game_id;
    game.title = args.title;
    game.install_path = folder;
    game.executable = std::get<0>(executable);
    game.size_bytes = size.index() == 0 ? std::get<0>(size) : 0;
    game.installed_at = format_rfc3339(std::chrono::system_clock::now());
    QM_CO_TRY_VOID(co_await registry_upsert(registry, game));
    co_return game;
}

}  // namespace qm
