#pragma once
// The registry of installed games: the record, the store in memory, and the reader
// of installed.json that start-up uses. The store's writer and the registry commands
// join this header when they land; they write installed.json through
// write_file_atomic so a cut-short save never empties the registry.

#include "common/json.h"
#include "common/result.h"
#include "common/state_file.h"
#include "common/sync.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Declaration order is the key order of installed.json.
struct InstalledGame {
    std::string game_id;
    std::string title;
    std::filesystem::path install_path;
    std::optional<std::filesystem::path> executable;
    std::uint64_t size_bytes = 0;
    std::string installed_at;  // RFC 3339, kept as text
    std::optional<std::string> save_base_sha256;

    bool operator==(const InstalledGame&) const = default;
};

// Game id -> record. The key is the member name in installed.json, which for records
// this program makes equals the record's game_id.
using InstalledGames = std::map<std::string, InstalledGame, std::less<>>;

// Folders chosen for a package and not registered yet, with the game each is for, so that
// two games of one title finishing at once do not both take the free one (finish_install's).
struct FolderClaims {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, unsigned>> folders;  // resolved folder -> game id, holders
};

struct RegistryStore {
    RegistryStore(std::filesystem::path path, InstalledGames games) : path(std::move(path)), games(std::move(games)) {}

    const std::filesystem::path path;  // installed.json
    RwLocked<InstalledGames> games;
    // How the listing asks whether a record's folder is still there; empty: stat, following
    // links. Tests put a probe of their own here.
    std::function<bool(const std::filesystem::path&)> folder_exists;
    // Writes installed.json: the application state's, once start-up has handed it over.
    std::shared_ptr<StateFiles> files = std::make_shared<StateFiles>();
    FolderClaims claims;
};

// Puts the record under the key and hands back the one it replaced; an existing key is kept.
std::optional<InstalledGame> insert_installed_game(InstalledGames& games, const std::string& key, InstalledGame game);

// One record in object or array form.
Result<InstalledGame> read_installed_game(const json& value);

// The text of installed.json as a map: exactly one JSON value; "games" is required and
// each of its members is registered under the member's name, a later member with the
// same name replacing an earlier one. Any refusal refuses the whole file.
Result<InstalledGames> read_installed_games(std::string_view text);

// ---- The store's writer and its operations ----

// installed.json's text: two-space indent, the seven keys of each record in declaration
// order, null for an absent executable or save base, UTF-8 unescaped, no final newline.
// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8 text.
Result<std::string> write_installed_games(const InstalledGames& games);

// One record as the commands answer it; fails as write_installed_games does.
Result<ordered_json> installed_game_json(const InstalledGame& game);

// A copy of the game's record, or none.
Task<std::optional<InstalledGame>> registry_get(RegistryStore& store, std::string_view game_id);
// Puts the record under its game id, replacing any record there, and saves; memory takes
// the change only when the save succeeded.
Task<Result<void>> registry_upsert(RegistryStore& store, InstalledGame game);
// Sets a registered game's save base (an unknown id changes nothing) and saves; memory
// takes the change only when the save succeeded.
Task<Result<void>> registry_set_save_base(RegistryStore& store, std::string_view game_id,
                                          std::optional<std::string> base);
// Takes a record out of the map; the caller holds the write lock and saves afterwards.
std::optional<InstalledGame> registry_remove(InstalledGames& games, std::string_view game_id);
// Writes installed.json from the map, holding the read lock until the file is in place,
// so saves land in the order of the changes they carry. Each save writes a temporary
// sibling of its own, flushes it and renames it over the file.
Task<Result<void>> registry_save(RegistryStore& store);

// Drops the records whose folder is gone (saving when any went) and answers the rest,
// sorted by lower-cased title in byte order, equal titles in map order.
Task<Result<std::vector<InstalledGame>>> list_installed_games(RegistryStore& store);

}  // namespace qm
