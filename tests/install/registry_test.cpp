/*
 * Exercises the registry of installed games: its JSON text, the changes made through a
 * RegistryStore, and the listing that drops games whose folders are gone. A store pairs a file
 * path with a map held in memory. The tests run tasks against it with wait_for, or start_task when
 * several must overlap, then compare the map with what read_installed_games makes of the file.
 * Constructing a store writes nothing, so a file found later came from a save. Several tests
 * delete the file on purpose and look at whether it returns, which shows if a call wrote at all.
 */
#include "install/registry.h"

#include "common/executor.h"
#include "folder_names.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace qm;
using namespace qm::test;

namespace {

// Builds a record with a fixed size and install time, which the layout test repeats literally in
// its expected text. The executable and the save base stay unset, so a test that needs them
// assigns them afterwards.
InstalledGame game(std::string id, std::string title, fs::path folder)
{
    InstalledGame g;
    g.game_id = std::move(id);
    g.title = std::move(title);
    g.install_path = std::move(folder);
    g.size_bytes = 1234;
    g.installed_at = "2026-11-02T10:20:30.123456700+00:00";
    return g;
}

// Keeps the order of the input, so comparing its result checks sorting as well as membership.
std::vector<std::string> titles(const std::vector<InstalledGame>& games)
{
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(g.title);
    return out;
}

}  // namespace

// Pins the text byte for byte: two-space indent, member order, null for unset values and no
// newline at the end. Changing any of these in the writer fails here even if the reader still
// accepts the result.
TEST(Registry, writes_installed_json_in_its_exact_layout)
{
    // An empty map stays on one line as {} instead of opening an indented block.
    EXPECT_EQ(*write_installed_games({}), "{\n  \"games\": {}\n}");

    InstalledGames games;
    auto a = game("g-1", "Über Élan — 冒険", "C:\\Games\\Über");
    a.executable = "C:\\Games\\Über\\run.exe";
    a.save_base_sha256 = std::string(64, 'a');
    games.emplace("g-1", a);
    // It is added last but written first, because members follow the order of the map's keys and
    // "alias" sorts before "g-1".
    games.emplace("alias", game("g-2", "Plain", "/games/plain"));  // member name kept although it is not the id
    const std::string want =
        "{\n"
        "  \"games\": {\n"
        "    \"alias\": {\n"
        "      \"gameId\": \"g-2\",\n"
        "      \"title\": \"Plain\",\n"
        "      \"installPath\": \"/games/plain\",\n"
        "      \"executable\": null,\n"
        "      \"sizeBytes\": 1234,\n"
        "      \"installedAt\": \"2026-11-02T10:20:30.123456700+00:00\",\n"
        "      \"saveBaseSha256\": null\n"
        "    },\n"
        "    \"g-1\": {\n"
        "      \"gameId\": \"g-1\",\n"
        "      \"title\": \"Über Élan — 冒険\",\n"
        "      \"installPath\": \"C:\\\\Games\\\\Über\",\n"
        "      \"executable\": \"C:\\\\Games\\\\Über\\\\run.exe\",\n"
        "      \"sizeBytes\": 1234,\n"
        "      \"installedAt\": \"2026-11-02T10:20:30.123456700+00:00\",\n"
        "      \"saveBaseSha256\": \"" + std::string(64, 'a') + "\"\n"
        "    }\n"
        "  }\n"
        "}";
    auto text = write_installed_games(games);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, want);
    auto back = read_installed_games(*text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The comparison covers the map keys too, so "alias" must come back as the key of the record
    // whose id is g-2.
    EXPECT_EQ(*back, games);
}

TEST(Registry, refuses_paths_that_are_not_utf8)
{
    TempDir dir;
    RegistryStore store(dir / "installed.json", {});
    // The record goes straight into the map, past registry_upsert, so the save below is the first
    // step that has to turn the path into text. What write_blocking() returns is a temporary that
    // ends with this statement, before the save starts.
    store.games.write_blocking()->emplace("g", game("g", "T", fs::path(std::string("/games/\xff\xfe"))));
    auto saved = wait_for(registry_save(store));
    ASSERT_FALSE(saved.ok());
    // A save puts "Malformed response: " before the message, while installed_game_json below
    // reports the same fault without it.
    EXPECT_EQ(saved.error().message(), "Malformed response: path contains invalid UTF-8 characters");
    // The text is refused before anything reaches the disk, so the target file does not appear.
    EXPECT_FALSE(fs::exists(dir / "installed.json"));
    auto answer = installed_game_json(store.games.read_blocking()->at("g"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "path contains invalid UTF-8 characters");
}

TEST(Registry, saves_through_a_temporary_file_and_creates_the_folder)
{
    TempDir dir;
    // Neither "data" nor "deeper" exists yet, so the saves must create both levels.
    fs::path path = dir / "data" / "deeper" / "installed.json";
    RegistryStore store(path, {});
    // Many saves at once: each has a temporary file of its own, and the last file holds
    // every change.
    std::vector<std::future<Result<void>>> pending;
    // Ids g0 to g39 are all different, so a lost update would show as fewer than 40 records in the
    // file.
    for (int i = 0; i < 40; ++i)
        pending.push_back(asio::co_spawn(Executor::global().get(),
                                         registry_upsert(store, game("g" + std::to_string(i), "T", "/x")),
                                         asio::use_future));
    // Waits for all the saves before the folder is read; a save still running could have its
    // temporary file in the listing below.
    for (auto& p : pending) ASSERT_TRUE(p.get().ok());
    EXPECT_EQ(qm::testing::names_in(path.parent_path()), std::vector<std::string>{"installed.json"});
    auto back = read_installed_games(slurp(path));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->size(), 40u);
    EXPECT_EQ(*back, *store.games.read_blocking());
}

TEST(Registry, upsert_replaces_and_set_save_base_changes_only_known_games)
{
    TempDir dir;
    RegistryStore store(dir / "installed.json", {});
    auto first = game("g", "Old", "/old");
    // Set on the old record only, so that its absence after the second upsert shows the whole
    // record was replaced and not merged.
    first.save_base_sha256 = "abc";
    ASSERT_TRUE(wait_for(registry_upsert(store, first)).ok());
    ASSERT_TRUE(wait_for(registry_upsert(store, game("g", "New", "/new"))).ok());
    auto got = wait_for(registry_get(store, "g"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->title, "New");
    EXPECT_EQ(got->save_base_sha256, std::nullopt);

    ASSERT_TRUE(wait_for(registry_set_save_base(store, "g", std::string("def"))).ok());
    EXPECT_EQ(wait_for(registry_get(store, "g"))->save_base_sha256, "def");
    // Keeps the bytes and deletes the file, so the comparison below can succeed only if the call
    // for the unknown id wrote it again with the same content.
    std::string before = slurp(dir / "installed.json");
    fs::remove(dir / "installed.json");
    ASSERT_TRUE(wait_for(registry_set_save_base(store, "unknown", std::string("x"))).ok());
    EXPECT_EQ(slurp(dir / "installed.json"), before) << "an unknown id still rewrites the same file";
    EXPECT_EQ(wait_for(registry_get(store, "unknown")), std::nullopt);

    // registry_remove works on the map itself, not on the store, and hands back the record it took
    // out. A second removal of the same id answers nullopt.
    auto removed = registry_remove(*store.games.write_blocking(), "g");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->title, "New");
    EXPECT_EQ(registry_remove(*store.games.write_blocking(), "g"), std::nullopt);
}

TEST(Registry, a_change_whose_save_fails_leaves_memory_as_it_was)
{
    TempDir dir;
    RegistryStore store(dir / "data" / "installed.json", {});
    auto kept = game("g", "Kept", "/kept");
    kept.save_base_sha256 = "abc";
    ASSERT_TRUE(wait_for(registry_upsert(store, kept)).ok());
    fs::remove_all(dir / "data");
    // A plain file now has the name of the data folder, so the folder for installed.json cannot be
    // created and every save fails, even for a user whom file modes do not stop.
    spit(dir / "data", "a file where the data folder was");

    auto replaced = wait_for(registry_upsert(store, game("g", "Replaced", "/replaced")));
    ASSERT_FALSE(replaced.ok());
    // rfind with position 0 tests only the start of the message; the rest comes from the failed
    // operation and is not pinned.
    EXPECT_EQ(replaced.error().message().rfind("File error: ", 0), 0u) << replaced.error().message();
    // Together with the replacement above, a new record and a change of one field cover three
    // kinds of undo: put the old record back, take the new one out, and restore the field.
    EXPECT_FALSE(wait_for(registry_upsert(store, game("new", "New", "/new"))).ok());
    EXPECT_FALSE(wait_for(registry_set_save_base(store, "g", std::string("def"))).ok());
    EXPECT_EQ(*store.games.read_blocking(), (InstalledGames{{"g", kept}}));

    // Once the folder can be written again, the next change saves everything it holds.
    fs::remove(dir / "data");
    ASSERT_TRUE(wait_for(registry_set_save_base(store, "g", std::string("def"))).ok());
    auto back = read_installed_games(slurp(dir / "data" / "installed.json"));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *store.games.read_blocking());
    EXPECT_EQ(back->at("g").save_base_sha256, "def");
}

TEST(Registry, listing_prunes_vanished_folders_and_saves_only_then)
{
    TempDir dir;
    fs::create_directories(dir / "kept");
    spit(dir / "a-file", "x");
    InstalledGames games;
    games.emplace("kept", game("kept", "Kept", dir / "kept"));
    games.emplace("file", game("file", "File", dir / "a-file"));  // a file counts as present
    // This folder is never created before the first listing, so its record is the one to prune.
    games.emplace("gone", game("gone", "Gone", dir / "deleted"));
    RegistryStore store(dir / "installed.json", games);

    auto listed = wait_for(list_installed_games(store));
    ASSERT_TRUE(listed.ok());
    // The records carry no order of their own here: "File" comes before "Kept" because the listing
    // sorts by title.
    EXPECT_EQ(titles(*listed), (std::vector<std::string>{"File", "Kept"}));
    auto on_disk = read_installed_games(slurp(dir / "installed.json"));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->size(), 2u);
    EXPECT_EQ(on_disk->count("gone"), 0u);

    // With the file gone, a needless save by the second listing would make it reappear.
    fs::remove(dir / "installed.json");
    ASSERT_TRUE(wait_for(list_installed_games(store)).ok());
    EXPECT_FALSE(fs::exists(dir / "installed.json")) << "nothing pruned, nothing written";

    // The record was dropped from memory as well as from the file, so bringing its folder back
    // changes nothing.
    fs::create_directories(dir / "deleted");
    EXPECT_EQ(wait_for(list_installed_games(store))->size(), 2u) << "a pruned game does not come back";

    RegistryStore empty(dir / "empty.json", {});
    EXPECT_TRUE(wait_for(list_installed_games(empty))->empty());
    EXPECT_FALSE(fs::exists(dir / "empty.json"));
}

TEST(Registry, listing_tests_folders_on_the_blocking_pool_without_holding_the_registry)
{
    TempDir dir;
    InstalledGames games;
    games.emplace("hung", game("hung", "Hung", "/mnt/hung/game"));
    games.emplace("gone", game("gone", "Gone", "/mnt/gone/game"));
    games.emplace("again", game("again", "Again", "/mnt/gone/again"));
    RegistryStore store(dir / "installed.json", games);

    // A folder on a hung mount: its test returns only when the test lets it.
    std::promise<bool> entered_on_executor;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    store.folder_exists = [&](const fs::path& folder) {
        if (folder == "/mnt/hung/game") {
            entered_on_executor.set_value(Executor::global().io().get_executor().running_in_this_thread());
            released.wait();
            return true;
        }
        return false;
    };
    // start_task rather than wait_for, because this thread must go on to let the blocked folder
    // test return.
    auto listing = start_task(list_installed_games(store));
    auto entered = entered_on_executor.get_future();
    // The long limit turns a listing that never reaches the folder into a failure instead of a
    // test that hangs.
    ASSERT_EQ(entered.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_FALSE(entered.get()) << "a folder test ran on an executor thread";

    // Meanwhile the registry serves its other users, and a record changed while its folder
    // was being tested is not the one found gone.
    auto reinstalled = game("again", "Again", "/mnt/gone/again");
    // The new time makes the record differ from the one the listing started with, which is what
    // keeps it from being pruned.
    reinstalled.installed_at = "2026-11-03T00:00:00+00:00";
    auto change = start_task(registry_upsert(store, reinstalled));
    auto changed = change.wait_for(std::chrono::minutes(2));
    // Released before the assertion on purpose: ASSERT_EQ leaves the test at once on failure, and
    // the folder test would then still be waiting.
    release.set_value();
    ASSERT_EQ(changed, std::future_status::ready) << "the registry was held during a folder test";
    EXPECT_TRUE(change.get().ok());

    auto listed = listing.get();
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    // "Again" stays although its folder test answers false, since its record was changed
    // meanwhile; "Gone" has the same answer and an unchanged record, so it goes.
    EXPECT_EQ(titles(*listed), (std::vector<std::string>{"Again", "Hung"}));
    EXPECT_EQ(read_installed_games(slurp(dir / "installed.json"))->count("gone"), 0u);
}

TEST(Registry, listing_sorts_by_lower_cased_title_in_byte_order)
{
    TempDir dir;
    InstalledGames games;
    // Keys fix the map's order, which decides between titles equal once lower-cased.
    const std::pair<const char*, const char*> records[] = {
        {"k1", "zulu"}, {"k2", "Éclair"}, {"k3", "alpha"}, {"k4", "Zed"},
        {"k5", "apple"}, {"k6", "ALPHA"}, {"k7", "beta"}, {"k8", "éclair 2"},
    };
    // All records point at a folder that exists, so pruning removes none and only the sorting is
    // seen.
    for (auto [key, title] : records) games.emplace(key, game(key, title, dir.path()));
    RegistryStore store(dir / "installed.json", games);
    auto listed = wait_for(list_installed_games(store));
    ASSERT_TRUE(listed.ok());
    // "alpha" (k3) and "ALPHA" (k6) are equal once lower-cased and keep key order. "Zed" precedes
    // "zulu" because e sorts before u. The accented titles come last, as their first UTF-8 byte,
    // 0xC3, is above that of z, 0x7A.
    EXPECT_EQ(titles(*listed), (std::vector<std::string>{"alpha", "ALPHA", "apple", "beta", "Zed", "zulu", "Éclair",
                                                        "éclair 2"}));
}
