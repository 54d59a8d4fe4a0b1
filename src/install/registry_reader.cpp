// Start-up's reader of installed.json and the map operation the store shares with it.

#include "install/registry.h"

#include "common/system_path.h"

#include <vector>

namespace qm {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> kGameKeys{
    "gameId", "title", "installPath", "executable", "sizeBytes", "installedAt", "saveBaseSha256",
};

}  // namespace

std::optional<InstalledGame> insert_installed_game(InstalledGames& games, const std::string& key, InstalledGame game)
{
    auto it = games.find(key);
    if (it == games.end()) {
        games.emplace(key, std::move(game));
        return std::nullopt;
    }
    return std::exchange(it->second, std::move(game));
}

Result<InstalledGame> read_installed_game(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "InstalledGame", kGameKeys));
    InstalledGame g;
    QM_TRY(g.game_id, rec.required<std::string>("gameId"));
    QM_TRY(g.title, rec.required<std::string>("title"));
    QM_TRY(g.install_path, rec.required<fs::path>("installPath"));
    QM_TRY(g.executable, rec.optional<fs::path>("executable"));
    QM_TRY(g.size_bytes, rec.required<std::uint64_t>("sizeBytes"));
    QM_TRY(g.installed_at, rec.required<std::string>("installedAt"));
    QM_TRY(g.save_base_sha256, rec.optional<std::string>("saveBaseSha256"));
    return g;
}

Result<InstalledGames> read_installed_games(std::string_view text)
{
    // "games" maps names to records: a later record with the same name replaces the
    // earlier one, which is still checked. Elsewhere a record's own key given twice
    // refuses the file, and keys no record knows are skipped however often they come.
    std::vector<json> replaced;
    JsonMapRule games_map{[](std::size_t depth, std::optional<std::string_view> key, std::size_t index) {
                              return depth == 1 && (key ? *key == "games" : index == 0);
                          },
                          &replaced};
    QM_TRY(json root, parse_json_strict(text, games_map));

    const json* games = nullptr;
    if (root.is_object()) {
        auto it = root.find("games");
        if (it == root.end()) return AppError::message("missing field `games`");
        if (is_repeated_member(*it)) return AppError::message("duplicate field `games`");
        games = &*it;
    } else if (root.is_array()) {
        if (root.size() != 1)
            return AppError::message("invalid length " + std::to_string(root.size()) +
                                     ", expected struct Registry with 1 element");
        games = &root[0];
    } else {
        return json_type_error(root, "struct Registry");
    }
    if (!games->is_object()) return json_type_error(*games, "a map");

    for (const auto& old : replaced) QM_TRY_VOID(read_installed_game(old));
    InstalledGames out;
    for (const auto& [name, value] : games->items()) {
        QM_TRY(auto game, read_installed_game(value));
        insert_installed_game(out, name, std::move(game));
    }
    return out;
}

}  // namespace qm
