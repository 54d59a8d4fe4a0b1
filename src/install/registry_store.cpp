// The registry's writer, its operations and the pruning listing.

#include "install/registry.h"

#include "common/executor.h"
#include "common/files.h"
#include "common/state_file.h"
#include "install/text_rules.h"

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidPath = "path contains invalid UTF-8 characters";

ordered_json optional_text(const std::optional<std::string>& v)
{
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json record(const InstalledGame& g)
{
    ordered_json o = ordered_json::object();
    o["gameId"] = g.game_id;
    o["title"] = g.title;
    o["installPath"] = g.install_path.native();
    o["executable"] = g.executable ? ordered_json(g.executable->native()) : ordered_json(nullptr);
    o["sizeBytes"] = g.size_bytes;
    o["installedAt"] = g.installed_at;
    o["saveBaseSha256"] = optional_text(g.save_base_sha256);
    return o;
}

// Paths are bytes here; the file and the page need UTF-8, so such a path refuses the
// write instead of being altered.
Result<std::string> dump(const ordered_json& value, int indent)
{
    try {
        return value.dump(indent, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::type_error&) {
        return AppError::message(kInvalidPath);
    }
}

bool path_exists(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> write_installed_games(const InstalledGames& games)
{
    ordered_json members = ordered_json::object();
    for (const auto& [key, game] : games) members[key] = record(game);
    ordered_json doc = ordered_json::object();
    doc["games"] = std::move(members);
    return dump(doc, 2);
}

Result<ordered_json> installed_game_json(const InstalledGame& game)
{
    // Dumping is what refuses a path that is not UTF-8 text.
    QM_TRY(std::string text, dump(record(game), -1));
    return ordered_json::parse(text);
}

Task<std::optional<InstalledGame>> registry_get(RegistryStore& store, std::string_view game_id)
{
    auto games = co_await store.games.read();
    auto it = games->find(game_id);
    if (it == games->end()) co_return std::nullopt;
    co_return it->second;
}

namespace {

// installed.json written from `games`, on the blocking pool.
Task<Result<void>> write_registry_file(StateFiles& files, const fs::path& path, const InstalledGames& games)
{
    auto text = write_installed_games(games);
    if (!text.ok()) co_return AppError::message("Malformed response: " + text.error().detail());
    const std::string bytes = std::move(text).value();
    auto job = [&]() -> Result<void> {
        if (path.has_parent_path()) QM_TRY_VOID(create_dirs(path.parent_path()));
        return files.write(path, bytes);  // every write has a temporary file of its own
    };
    auto done = co_await detail::run_on_pool(job);
    if (auto* fault = std::get_if<1>(&done)) co_return AppError::file(*fault);
    co_return std::get<0>(std::move(done));
}

// A change reaches memory only once the file that holds it is in place, so a save that
// fails leaves the registry as it was (a game is not shown installed when installed.json
// does not say so). The write lock is held across the save: other changes wait for it, and
// the saves land in the order of the changes they carry.
template <class Change>
Task<Result<void>> change_and_save(RegistryStore& store, Change& change)
{
    auto games = co_await store.games.write();
    InstalledGames next = *games;
    change(next);
    QM_CO_TRY_VOID(co_await write_registry_file(*store.files, store.path, next));
    *games = std::move(next);
    co_return Result<void>{};
}

}  // namespace

Task<Result<void>> registry_upsert(RegistryStore& store, InstalledGame game)
{
    auto change = [&game](InstalledGames& games) {
        std::string key = game.game_id;
        insert_installed_game(games, key, std::move(game));
    };
    co_return co_await change_and_save(store, change);
}

Task<Result<void>> registry_set_save_base(RegistryStore& store, std::string_view game_id,
                                          std::optional<std::string> base)
{
    auto change = [&](InstalledGames& games) {
        if (auto it = games.find(game_id); it != games.end()) it->second.save_base_sha256 = std::move(base);
    };
    co_return co_await change_and_save(store, change);
}

std::optional<InstalledGame> registry_remove(InstalledGames& games, std::string_view game_id)
{
    auto it = games.find(game_id);
    if (it == games.end()) return std::nullopt;
    InstalledGame removed = std::move(it->second);
    games.erase(it);
    return removed;
}

Task<Result<void>> registry_save(RegistryStore& store)
{
    auto games = co_await store.games.read();
    co_return co_await write_registry_file(*store.files, store.path, *games);
}

Task<Result<std::vector<InstalledGame>>> list_installed_games(RegistryStore& store)
{
    // The existence tests run on the blocking pool without the lock: a folder on a hung
    // mount must stall neither an executor thread nor every other registry user. A record
    // that changed meanwhile (installed again, linked elsewhere) was not the one tested
    // and stays.
    std::vector<std::pair<std::string, InstalledGame>> tested;
    {
        auto games = co_await store.games.read();
        tested.assign(games->begin(), games->end());
    }
    auto test = [&tested, &store] {
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < tested.size(); ++i) {
            const fs::path& folder = tested[i].second.install_path;
            if (!(store.folder_exists ? store.folder_exists(folder) : path_exists(folder))) gone.push_back(i);
        }
        return gone;
    };
    auto tests = co_await detail::run_on_pool(test);
    bool pruned = false;
    if (auto* gone = std::get_if<0>(&tests); gone && !gone->empty()) {
        auto games = co_await store.games.write();
        for (std::size_t i : *gone) {
            auto it = games->find(tested[i].first);
            if (it == games->end() || it->second != tested[i].second) continue;
            games->erase(it);
            pruned = true;
        }
    }
    if (pruned) QM_CO_TRY_VOID(co_await registry_save(store));

    std::vector<InstalledGame> list;
    {
        auto games = co_await store.games.read();
        list.reserve(games->size());
        for (const auto& [key, game] : *games) list.push_back(game);
    }
    if (list.size() > 1) {
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(detail::lower_full(list[i].title), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<InstalledGame> sorted;
        sorted.reserve(list.size());
        for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
        list = std::move(sorted);
    }
    co_return list;
}

}  // namespace qm
