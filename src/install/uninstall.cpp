// Uninstalling: the entry goes first, then the folder, and only a game's own folder.

#include "install/library.h"

#include "common/executor.h"
#include "install/path_text.h"

#include <sys/stat.h>

namespace qm {

namespace {

using detail::run_on_pool;

constexpr const char* kQuitFirst = "Quit the game before uninstalling it";

Task<bool> is_running(LauncherState& launcher, const std::string& game_id)
{
    auto running = co_await launcher.running.read();
    co_return LauncherState::is_running(*running, game_id);
}

// Undoes the removal of a refused uninstall. A record made for the game meanwhile (a new
// link) wins. Saved again, since another change may have saved the map without it.
Task<void> put_back(RegistryStore& registry, InstalledGame game)
{
    {
        auto games = co_await registry.games.write();
        if (games->find(game.game_id) == games->end()) {
            std::string key = game.game_id;
            insert_installed_game(*games, key, std::move(game));
        }
    }
    // The refusal is the answer; a failed save leaves the entry in memory for the next one.
    (void)co_await registry_save(registry);
}

// Another registered game's folder is this one or lies inside it.
bool used_by_another(const fs::path& folder, const std::vector<fs::path>& others)
{
    std::vector<places::Place> list;
    for (const auto& other : others) list.push_back({other, places::Kind::installed_game});
    return places::is_or_holds(folder, list).has_value();
}

enum class Plan { Gone, Delete, Keep, Refuse };

struct Verdict {
    Plan plan = Plan::Gone;
    std::string reason;
};

}  // namespace

Task<Result<Uninstalled>> uninstall_game(RegistryStore& registry, LauncherState& launcher,
                                         const places::Machine& machine, std::string game_id)
{
    if (co_await is_running(launcher, game_id)) co_return AppError::message(kQuitFirst);
    std::optional<InstalledGame> removed;
    std::vector<fs::path> others;
    {
        auto games = co_await registry.games.write();
        removed = registry_remove(*games, game_id);
        for (const auto& [key, game] : *games) others.push_back(game.install_path);
    }
    if (!removed) {
        QM_CO_TRY_VOID(co_await registry_save(registry));
        co_return Uninstalled::files_gone;
    }

    // A launch that recorded the game after the first test sees the entry gone, or is
    // seen here (see library.h).
    if (co_await is_running(launcher, game_id)) {
        co_await put_back(registry, std::move(*removed));
        co_return AppError::message(kQuitFirst);
    }

    const fs::path folder = removed->install_path;
    auto judge = [&]() -> Verdict {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return {Plan::Gone, {}};
        if (auto reason = guarded_folder_reason(folder, machine)) return {Plan::Refuse, *reason};
        if (used_by_another(folder, others)) return {Plan::Keep, {}};
        return {Plan::Delete, {}};
    };
    auto judged = co_await run_on_pool(judge);
    if (auto* fault = std::get_if<1>(&judged)) {
        co_await put_back(registry, std::move(*removed));
        co_return AppError::file(*fault);
    }
    const Verdict verdict = std::get<0>(judged);
    if (verdict.plan == Plan::Refuse) {
        co_await put_back(registry, std::move(*removed));
        co_return AppError::message("\"" + display_text(folder) + "\" " + verdict.reason +
                                    ", not one game's folder, so nothing was deleted. Unlink the game to "
                                    "remove it from the library and keep the files.");
    }
    if (verdict.plan == Plan::Keep) {
        QM_CO_TRY_VOID(co_await registry_save(registry));
        co_return Uninstalled::files_kept;
    }
    if (verdict.plan == Plan::Delete) {
        auto remove = [&folder] { return remove_tree(folder); };
        auto done = co_await run_on_pool(remove);
        if (done.index() == 1) co_return AppError::file("background task failed");
        if (auto ec = std::get<0>(done)) co_return AppError::file(ec);
    }
    QM_CO_TRY_VOID(co_await registry_save(registry));
    co_return Uninstalled::files_gone;
}

}  // namespace qm
