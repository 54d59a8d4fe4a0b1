// Turning a completed download into an installed game.

#include "install/install.h"

#include "common/executor.h"
#include "common/time.h"
#include "install/extract.h"
#include "install/library.h"
#include "install/staging.h"
#include "platform/trust.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <variant>

namespace qm {

namespace {

using detail::run_on_pool;

// The folders of the other registered games.
Task<std::vector<fs::path>> other_games_folders(RegistryStore& registry, const std::string& game_id)
{
    std::vector<fs::path> others;
    auto games = co_await registry.games.read();
    for (const auto& [key, game] : *games)
        if (key != game_id) others.push_back(game.install_path);
    co_return others;
}

// Deleting a game deletes its folder, so a game's folder may neither be nor hold any of
// these: the guarded places and the other games' folders.
std::vector<places::Place> places_no_game_folder_takes(const InstallPlaces& places, const std::vector<fs::path>& others)
{
    places::Machine guarded = places.guarded;
    guarded.library_folders.push_back(places.install_dir);
    return places::game_folder_places(guarded, others);
}

// A download that is registered where it lies may not take a folder that holds more than
// that game (see places_no_game_folder_takes).
Task<Result<void>> check_registrable(RegistryStore& registry, const InstallPlaces& places, const fs::path& folder,
                                     const std::string& game_id)
{
    if (folder.empty()) co_return Result<void>{};
    std::vector<fs::path> others = co_await other_games_folders(registry, game_id);
    auto check = [&]() -> std::optional<std::string> {
        auto match = places::is_or_holds(folder, places_no_game_folder_takes(places, others));
        if (!match) return std::nullopt;
        if (match->kind == places::Kind::installed_game) return "Cannot register a folder that holds other installed games: ";
        return "Cannot register " + places::place_name(match->kind) + " as a game's folder: ";
    };
    auto verdict = co_await run_on_pool(check);
    if (auto* refusal = std::get_if<0>(&verdict); refusal && *refusal)
        co_return AppError::message(**refusal + folder.string());
    if (verdict.index() == 1) co_return AppError::message("Could not scan the install: " + std::get<1>(verdict));
    co_return Result<void>{};
}

// One holder's claim on a folder (see FolderClaims), given up when the install ends
// however it ends.
class FolderClaim {
public:
    FolderClaim() = default;
    FolderClaim(FolderClaims& claims, std::string key) : m_claims(&claims), m_key(std::move(key)) {}
    FolderClaim(FolderClaim&& other) noexcept
        : m_claims(std::exchange(other.m_claims, nullptr)), m_key(std::exchange(other.m_key, {}))
    {
    }
    FolderClaim& operator=(FolderClaim&& other) noexcept
    {
        if (this != &other) {
            release();
            m_claims = std::exchange(other.m_claims, nullptr);
            m_key = std::exchange(other.m_key, {});
        }
        return *this;
    }
    ~FolderClaim() { release(); }

private:
    void release()
    {
        if (!m_claims) return;
        std::lock_guard lock(m_claims->mutex);
        auto it = m_claims->folders.find(m_key);
        if (it != m_claims->folders.end() && --it->second.second == 0) m_claims->folders.erase(it);
        m_claims = nullptr;
        m_key.clear();
    }
    FolderClaims* m_claims = nullptr;
    std::string m_key;
};

struct ChosenFolder {
    fs::path folder;
    FolderClaim claim;
};

// The one choice of a package's folder: the first of "Name", "Name (2)", "Name (3)"… in
// the library folder that neither is nor holds a guarded place or another registered
// game's folder (see places_no_game_folder_takes), is not claimed by an install of another
// game, and that the member's files may go to (see may_move_staged_into). Unpacking into a
// folder another game owns would mix the two games' files, and uninstalling one would
// delete the other.
ChosenFolder choose_install_folder(FolderClaims& claims, const InstallPlaces& places, const std::string& name,
                                   const std::vector<fs::path>& others, const std::string& game_id)
{
    const std::vector<places::Place> guarded = places_no_game_folder_takes(places, others);
    for (std::size_t n = 1;; ++n) {
        fs::path candidate = places.install_dir / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
        if (places::is_or_holds(candidate, guarded) || !may_move_staged_into(candidate, places.member)) continue;
        std::string key = places::physical_path(candidate).lexically_normal().string();
        std::lock_guard lock(claims.mutex);
        auto [it, fresh] = claims.folders.try_emplace(key, game_id, 0u);
        if (!fresh && it->second.first != game_id) continue;
        ++it->second.second;
        return {std::move(candidate), FolderClaim(claims, std::move(key))};
    }
}

// The extraction names the files it writes; the user knows them by the folder they were for.
AppError as_if_unpacked_into(AppError error, const fs::path& staging, const fs::path& target)
{
    if (error.kind() != ErrorKind::Message) return error;
    std::string text = error.detail();
    const std::string& from = staging.native();
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + target.native().size()))
        text.replace(at, from.size(), target.native());
    return AppError::message(std::move(text));
}

// The package is unpacked into a hidden folder beside `target` and moved in only when every
// file is whole: a failed or interrupted unpack never leaves a folder that looks like a game,
// and a folder that held files before keeps them as they were. The staging folder is noted
// in the data folder while it exists, so the next start removes one that a kill left.
Task<Result<void>> unpack_into_place(const fs::path& archive, const fs::path& library, const fs::path& target,
                                     const fs::path& notes, uid_t member)
{
    if (std::error_code ec = co_await create_dir_all_async(library)) co_return AppError::file(ec);
    // In the library folder beside the game's, so that moving the files in is a rename.
    auto make = [&] { return StagingFolder::make(library, kUnpackStagingPrefix, notes); };
    auto made = co_await run_on_pool(make);
    if (auto* fault = std::get_if<1>(&made)) co_return AppError::message("Extraction failed: " + *fault);
    QM_CO_TRY(StagingFolder staging, std::get<0>(std::move(made)));
    const fs::path& unpacked = staging.path();
    auto extract = [&] { return extract_zip_task(archive, unpacked); };
    auto extracted = co_await run_on_pool(extract);
    Result<void> outcome;
    if (auto* fault = std::get_if<1>(&extracted))
        outcome = AppError::message("Extraction failed: " + *fault);
    else if (auto& r = std::get<0>(extracted); !r.ok())
        outcome = as_if_unpacked_into(std::move(r).error(), unpacked, target);
    auto place = [&] {
        Result<void> moved = outcome.ok() ? move_staged_into(unpacked, target, member) : Result<void>{};
        // What is left: everything after a failure, the emptied folders after a merge.
        (void)remove_tree(unpacked);
        return moved;
    };
    auto placed = co_await run_on_pool(place);
    if (auto* fault = std::get_if<1>(&placed)) co_return AppError::message("Extraction failed: " + *fault);
    if (!outcome.ok()) co_return outcome;
    co_return std::get<0>(std::move(placed));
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

    const std::string name = install_folder_name(args.title);
    fs::path target = places.install_dir / name;
    fs::path folder;
    ChosenFolder chosen;  // claimed until the game is registered
    if (is_zip_package_name(args.downloaded_path)) {
        // Whoever else can change the library or the package could swap the game installed.
        auto judge = [&places, &args]() -> Result<void> {
            QM_TRY_VOID(platform::require_only_member_can_change(places.install_dir, places.member));
            return platform::require_only_member_can_change(args.downloaded_path, places.member);
        };
        QM_CO_TRY_VOID(co_await run_blocking(judge));
        std::vector<fs::path> others = co_await other_games_folders(registry, args.game_id);
        auto choose = [&] { return choose_install_folder(registry.claims, places, name, others, args.game_id); };
        auto choice = co_await run_on_pool(choose);
        if (auto* fault = std::get_if<1>(&choice)) co_return AppError::message("Could not scan the install: " + *fault);
        chosen = std::move(std::get<0>(choice));
        target = chosen.folder;
        QM_CO_TRY_VOID(co_await unpack_into_place(args.downloaded_path, places.install_dir, target,
                                                  staging_notes_dir(registry.path.parent_path()), places.member));
        folder = target;
    } else {
        folder = co_await folder_where_it_lies(args.downloaded_path, target);
        auto judge = [&folder, &places]() -> Result<void> {
            if (folder.empty()) return {};
            return platform::require_only_member_can_change(folder, places.member);
        };
        QM_CO_TRY_VOID(co_await run_blocking(judge));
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
    // Only now: until the record is saved, the package is what a retry installs from.
    if (is_zip_package_name(args.downloaded_path)) {
        const fs::path& archive = args.downloaded_path;
        auto remove = [&archive] {
            std::error_code ec;
            return fs::remove(archive, ec);  // a package that stays beside the game does no harm
        };
        co_await run_on_pool(remove);
    }
    co_return game;
}

}  // namespace qm
