// Linking a folder already on the disk, unlinking, and opening a game's folder.

#include "install/library.h"

#include "common/executor.h"
#include "common/time.h"
#include "install/path_text.h"

#include <chrono>
#include <sys/stat.h>

namespace qm {

namespace {

using detail::run_on_pool;

bool is_folder(const fs::path& p)
{
    // stat follows links, so a link that leads to a folder passes too. A failed stat reads as no
    // folder.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const fs::path& p)
{
    // lstat looks at the entry itself, so a link answers true even when its target is gone.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::optional<std::string> guarded_folder_reason(const fs::path& folder, const places::Machine& machine)
{
    // A folder that is itself a link gives no reason, whatever it points to: remove_tree deletes
    // just the link and leaves its target alone.
    if (folder.empty() || is_link(folder)) return std::nullopt;
    auto match = places::is_or_holds(folder, places::game_folder_places(machine));
    if (!match) return std::nullopt;
    return places::place_reason(*match);
}

Task<Result<InstalledGame>> link_installed(RegistryStore& registry, const places::Machine& machine, LinkArgs args)
{
    const fs::path& folder = args.path;
    // Gives the tail of a refusal, opening with a space because it is appended to the quoted path,
    // or nullopt when the folder may be linked.
    auto check = [&]() -> std::optional<std::string> {
        if (!is_folder(folder)) return " is not a folder on this machine";
        if (auto reason = guarded_folder_reason(folder, machine)) return " " + *reason + ", not one game's folder";
        return std::nullopt;
    };
    // The answer is a variant: slot 0 holds what the lambda returned, slot 1 the text of a fault
    // while it ran.
    auto verdict = co_await run_on_pool(check);
    if (auto* fault = std::get_if<1>(&verdict)) co_return AppError::message("Could not scan that folder: " + *fault);
    if (auto& refusal = std::get<0>(verdict)) co_return AppError::message("\"" + folder.native() + "\"" + *refusal);

    // An id already registered is refused here because registry_upsert would replace its record.
    if (auto existing = co_await registry_get(registry, args.game_id))
        co_return AppError::message("\"" + existing->title + "\" is already linked to " + display_text(existing->install_path));

    // Reads args.title, so the search has to finish before the title is moved into the record
    // below.
    auto search = [&] { return find_main_executable(folder, args.title); };
    auto executable = co_await run_on_pool(search);
    if (auto* fault = std::get_if<1>(&executable)) co_return AppError::message("Could not scan that folder: " + *fault);
    auto measure = [&folder] { return folder_size(folder); };
    auto size = co_await run_on_pool(measure);

    InstalledGame game;
    game.game_id = std::move(args.game_id);
    game.title = std::move(args.title);
    game.install_path = folder;
    game.executable = std::get<0>(std::move(executable));
    // A failed measurement does not stop the linking; the size is recorded as 0.
    game.size_bytes = size.index() == 0 ? std::get<0>(size) : 0;
    game.installed_at = format_rfc3339(std::chrono::system_clock::now());
    QM_CO_TRY_VOID(co_await registry_upsert(registry, game));
    co_return game;
}

Task<Result<void>> unlink_installed(RegistryStore& registry, LauncherState& launcher, std::string game_id)
{
    {
        auto running = co_await launcher.running.read();
        if (LauncherState::is_running(*running, game_id)) co_return AppError::message("Quit the game before unlinking it");
    }
    {
        // The write lock must end with this block: registry_save takes the read lock on the same
        // map and would wait on it forever. An unknown id removes nothing, and the file is still
        // written.
        auto games = co_await registry.games.write();
        registry_remove(*games, game_id);
    }
    co_return co_await registry_save(registry);
}

Task<Result<void>> open_install_folder(RegistryStore& registry, platform::Opener& opener, std::string game_id)
{
    // This is a copy of the record, so no registry lock is held while the folder is tested and
    // opened.
    auto game = co_await registry_get(registry, game_id);
    if (!game) co_return AppError::message("That game is not installed");
    // The folder may lie on a hung mount: its test, and the hand-over that follows it,
    // wait on the blocking pool rather than on an executor thread.
    const fs::path folder = game->install_path;
    auto open = [&]() -> Result<void> {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return AppError::message("That folder is no longer on this machine");
        auto opened = opener.open(display_text(folder));
        if (!opened.ok()) return AppError::message("Could not open the folder: " + opened.error().message());
        return {};
    };
    auto done = co_await run_on_pool(open);
    // Only a fault of the pool job is worded here; the lambda's own errors sit in slot 0 and pass
    // on unchanged.
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::message("Could not open the folder: " + *fault);
    co_return std::get<0>(std::move(done));
}

}  // namespace qm
