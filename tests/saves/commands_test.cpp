// The save commands as the page calls them, against the fake archive: status, upload,
// restore, rule files, and the failures that must leave every save as it was.
#include "common/crypto.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "platform/game.h"
#include "save_fixture.h"
#include "server_fixture.h"

#include <algorithm>
#include <future>
#include <sys/stat.h>

using namespace qm;
using namespace qm::testing;
using qm::saves::test::read_tree;
using qm::saves::test::slurp;
using qm::saves::test::spit;
using qm::saves::test::Tree;
using qm::saves::test::tree_difference;
using json = nlohmann::json;

namespace {

const json kRule = {{"pathTemplate", "{documents}/My Games/Moss Gardens/Saves"}, {"exclude", "*.tmp"}};

class SaveCommands : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        env.set("WINEPREFIX", nullptr);
        platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
        root = test_dir();
        fs::remove_all(root);
        home = root / "home";
        saves::test::use_desktop_home(env, home);
        data = root / "data";
        fs::create_directories(data);
        save = home / "Documents" / "My Games" / "Moss Gardens" / "Saves";

        auto session = std::make_shared<SessionLock>();
        auto queue = std::make_shared<DownloadQueue>(data / "download-queue.json", make_client_source(session));
        Settings settings = default_settings();
        settings.install_dir = root / "lib";
        state = std::make_shared<AppState>(data, session, queue,
                                           std::make_shared<RegistryStore>(data / "installed.json", InstalledGames{}),
                                           std::make_shared<LauncherState>(), make_shared_flag(false), make_shared_flag(false),
                                           make_shared_flag(true),
                                           std::make_shared<const fs::path>(data / "offline" / "responses"), settings,
                                           places::Approvals::load(data));
        *state->session->write_blocking() =
            StoredSession{server().url(), server().issue_token("demo"), "demo", "user", "u-demo"};
        install("g-moss");
    }
    void TearDown() override { platform::set_credential_store(nullptr); }

    void install(const std::string& id)
    {
        fs::path folder = root / "lib" / "Moss Gardens";
        spit(folder / "MossGardens.exe", "#!/bin/sh\necho moss\n");
        InstalledGame game{id, "Moss Gardens", folder, folder / "MossGardens.exe", 20, "2026-01-01T00:00:00+00:00", {}};
        ASSERT_TRUE(saves::test::wait_for(registry_upsert(*state->registry, game)).ok());
        // The member has allowed the game's folder in Documents, which kRule names.
        ok("allow_save_folder", {{"gameId", id}, {"folder", save.string()}});
    }
    std::optional<std::string> base(const std::string& id)
    {
        auto game = saves::test::wait_for(registry_get(*state->registry, id));
        return game ? game->save_base_sha256 : std::nullopt;
    }

    shell::Answer call(const std::string& name, json args)
    {
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args),
                             shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        if (!dispatch_command(c, state, events)) return {false, json("Command " + name + " not found")};
        return future.get();
    }
    json ok(const std::string& name, json args)
    {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.value;
        return a.value;
    }
    std::string fails(const std::string& name, json args)
    {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << " answered " << a.value;
        return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    }
    json status(const std::string& id = "g-moss") { return ok("save_status", {{"gameId", id}, {"rule", kRule}}); }
    std::string status_of(const json& rule)
    {
        return ok("save_status", {{"gameId", "g-moss"}, {"rule", rule}})["remote"]["state"].get<std::string>();
    }
    json push(bool force = false, const std::string& id = "g-moss")
    {
        return ok("push_save", {{"gameId", id}, {"rule", kRule}, {"force", force}});
    }
    json last(const std::string& path) { return server().last_request(path); }
    int count(const std::string& prefix)
    {
        int n = 0;
        for (const auto& r : server().requests())
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) ++n;
        return n;
    }

    fs::path root, home, data, save;
    std::shared_ptr<AppState> state;
    std::shared_ptr<shell::RecordingEventSink> events = std::make_shared<shell::RecordingEventSink>();
};

}  // namespace

TEST_F(SaveCommands, a_save_goes_up_changes_and_an_older_version_comes_back)
{
    spit(save / "slot1.sav", "first journey");
    spit(save / "profile" / "options.ini", "volume=7");
    spit(save / "autosave.tmp", "scratch");

    json before = status();
    EXPECT_EQ(before["remote"]["state"], "no-remote");
    ASSERT_TRUE(before["local"].is_object());
    EXPECT_EQ(before["local"]["fileCount"], 2);
    EXPECT_EQ(before["local"]["root"], save.string());
    const std::string first = before["local"]["sha256"];
    std::string captured = before["local"]["capturedAt"];
    EXPECT_EQ(last("/api/saves/status")["query"], "gameId=g-moss&slot=default&sha256=" + first + "&capturedAt=" +
                                                      captured.replace(13, 1, "%3A").replace(18, 1, "%3A"));

    json uploaded = push();
    ASSERT_TRUE(uploaded["slotId"].is_string());
    EXPECT_EQ(base("g-moss"), first);
    const json sent = last("/api/saves");
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["headers"]["content-type"], "application/zip");
    EXPECT_NE(sent["query"].get<std::string>().find("&sha256=" + uploaded["version"]["sha256"].get<std::string>() +
                                                    "&sizeBytes=" + std::to_string(sent["bodyLength"].get<int>()) +
                                                    "&fileCount=2&capturedAt="),
              std::string::npos)
        << sent["query"];
    EXPECT_EQ(sent["query"].get<std::string>().find("baseSha256"), std::string::npos);
    EXPECT_EQ(uploaded["version"]["contentSha256"], first);  // the server's own reading of the archive
    EXPECT_TRUE(fs::is_empty(data / "save-uploads"));
    EXPECT_EQ(status()["remote"]["state"], "in-sync");

    spit(save / "slot1.sav", "second journey, further along");
    spit(save / "slot2.sav", "a new slot");
    EXPECT_EQ(status()["remote"]["state"], "local-newer");
    EXPECT_NE(last("/api/saves/status")["query"].get<std::string>().find("&baseSha256=" + first), std::string::npos);
    push();
    const std::string second = *base("g-moss");
    EXPECT_NE(second, first);
    EXPECT_NE(last("/api/saves")["query"].get<std::string>().find("&baseSha256=" + first), std::string::npos);

    json slots = ok("api_get", {{"path", "/saves/slots?gameId=g-moss"}});
    ASSERT_EQ(slots.size(), 1u);
    ASSERT_EQ(slots[0]["versions"].size(), 2u);
    const std::string older = slots[0]["versions"][1]["versionId"];
    json restored = ok("pull_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"slotId", slots[0]["slotId"]}, {"versionId", older}});
    EXPECT_EQ(restored, save.string());
    EXPECT_EQ(last("/api/saves/" + slots[0]["slotId"].get<std::string>() + "/download")["query"], "version=" + older);

    EXPECT_EQ(tree_difference(read_tree(save),
                              {{"slot1.sav", "first journey"}, {"profile", "<dir>"}, {"profile/options.ini", "volume=7"}}),
              "");
    EXPECT_EQ(tree_difference(read_tree(save.string() + ".quellmoor-backup"),
                              {{"slot1.sav", "second journey, further along"}, {"slot2.sav", "a new slot"},
                               {"autosave.tmp", "scratch"}, {"profile", "<dir>"}, {"profile/options.ini", "volume=7"}}),
              "");
    EXPECT_EQ(base("g-moss"), first);
    EXPECT_TRUE(fs::is_empty(data / "save-downloads"));
    EXPECT_EQ(status()["remote"]["state"], "remote-newer");

    // The newest copy, without a version.
    ok("pull_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"slotId", slots[0]["slotId"]}, {"versionId", nullptr}});
    EXPECT_EQ(last("/api/saves/" + slots[0]["slotId"].get<std::string>() + "/download")["query"], "");
    EXPECT_EQ(slurp(save / "slot2.sav"), "a new slot");
    EXPECT_EQ(base("g-moss"), second);
}

TEST_F(SaveCommands, ids_are_encoded_in_requests_and_never_name_files)
{
    const std::string id = "../x&y#z";
    install(id);
    spit(save / "slot1.sav", "mine");
    json uploaded = push(false, id);
    EXPECT_EQ(last("/api/saves")["query"].get<std::string>().rfind("gameId=..%2Fx%26y%23z&slot=default&", 0), 0u);
    json st = status(id);
    EXPECT_EQ(st["remote"]["state"], "in-sync");
    EXPECT_EQ(st["remote"]["slotId"], uploaded["slotId"]);

    // A download that is not an archive: the restore fails, the archive stays where it
    // was written, under a name of its own inside save-downloads.
    server().add_fault({{"path", "/api/saves/" + uploaded["slotId"].get<std::string>() + "/download"},
                        {"action", {{"body", "not a zip"}}}});
    std::string error = fails("pull_save", {{"gameId", id}, {"rule", kRule}, {"slotId", uploaded["slotId"]}});
    EXPECT_EQ(error.rfind("Could not read the save archive: ", 0), 0u) << error;
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data / "save-downloads")) kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{sha256_hex(id) + ".zip"});
    EXPECT_FALSE(fs::exists(data / "x&y#z.zip"));
    EXPECT_FALSE(fs::exists(root / "x&y#z.zip"));
    EXPECT_EQ(tree_difference(read_tree(save), {{"slot1.sav", "mine"}}), "");
    EXPECT_EQ(base(id), st["local"]["sha256"]);
}

TEST_F(SaveCommands, a_rule_naming_a_whole_known_folder_or_a_private_place_is_refused_before_any_transfer)
{
    spit(home / "Documents" / "letter.txt", "keep me");
    spit(home / ".ssh" / "authorized_keys", "mine");
    for (const char* tmpl : {"{documents}", "{userprofile}", "{install}", "{documents}/..", "/", "{userprofile}/.ssh",
                             "{userprofile}/.ssh/game", "{appdata}/autostart", "{appdata}/systemd/user",
                             "{userprofile}/.bashrc", "{userprofile}/.profile", "{localappdata}/applications",
                             "{localappdata}/keyrings", "{userprofile}/.local/bin", "{userprofile}/.gnupg",
                             "{userprofile}/.pki/nssdb", "{appdata}/environment.d", "{documents}/../.ssh"}) {
        json rule = {{"pathTemplate", tmpl}};
        EXPECT_EQ(fails("pull_save", {{"gameId", "g-moss"}, {"rule", rule}, {"slotId", "slot-1"}}),
                  "This save location is not safe to restore into")
            << tmpl;
        // Nor is anything there packed and sent: the keys would reach the server.
        EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", rule}, {"force", true}}),
                  "This save location is not safe to upload from")
            << tmpl;
    }
    EXPECT_EQ(count("/api/saves"), 0);
    EXPECT_EQ(slurp(home / "Documents" / "letter.txt"), "keep me");
    EXPECT_EQ(slurp(home / ".ssh" / "authorized_keys"), "mine");
    EXPECT_FALSE(fs::exists(home / "Documents.quellmoor-backup"));
    EXPECT_FALSE(fs::exists(home / ".ssh.quellmoor-backup"));
}

TEST_F(SaveCommands, a_running_game_gets_no_restore_under_it)
{
    spit(save / "slot1.sav", "cloud copy");
    const std::string slot = push()["slotId"];
    spit(save / "slot1.sav", "the game is writing this");
    (*state->launcher->running.write_blocking())["g-moss"] = RunningGame{"g-moss", "Moss Gardens", "s-1", "now", 0};
    const int downloads = count("/api/saves/" + slot + "/download");
    EXPECT_EQ(fails("pull_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"slotId", slot}}),
              "Close the game before restoring its save.");
    EXPECT_EQ(count("/api/saves/" + slot + "/download"), downloads);
    EXPECT_EQ(slurp(save / "slot1.sav"), "the game is writing this");
    EXPECT_FALSE(fs::exists(save.string() + ".quellmoor-backup"));

    // Another game running is no reason.
    state->launcher->running.write_blocking()->clear();
    (*state->launcher->running.write_blocking())["g-other"] = RunningGame{"g-other", "Other", "s-2", "now", 0};
    ok("pull_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"slotId", slot}});
    EXPECT_EQ(slurp(save / "slot1.sav"), "cloud copy");
}

TEST_F(SaveCommands, a_refused_upload_changes_nothing_and_force_wins)
{
    spit(save / "slot1.sav", "from here");
    push();
    const std::string recorded = *base("g-moss");
    // Another machine's upload arrives: this one's base no longer names the cloud copy.
    ASSERT_TRUE(saves::test::wait_for(registry_set_save_base(*state->registry, "g-moss", std::string(64, 'a'))).ok());
    spit(save / "slot1.sav", "changed here too");
    EXPECT_EQ(status()["remote"]["state"], "conflict");
    EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"force", false}}),
              "The cloud copy changed since this machine last synchronised.");
    EXPECT_EQ(base("g-moss"), std::string(64, 'a'));
    EXPECT_TRUE(fs::is_empty(data / "save-uploads"));

    push(true);
    EXPECT_NE(last("/api/saves")["query"].get<std::string>().find("&baseSha256=" + std::string(64, 'a') + "&force=true"),
              std::string::npos);
    EXPECT_NE(base("g-moss"), recorded);
    EXPECT_EQ(status()["remote"]["state"], "in-sync");
}

TEST_F(SaveCommands, without_save_data_or_sign_in_or_install)
{
    fs::create_directories(save / "empty");
    json st = status();
    EXPECT_TRUE(st["local"].is_null());
    EXPECT_EQ(last("/api/saves/status")["query"], "gameId=g-moss&slot=default");
    EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"force", false}}),
              "There is no save data on this machine yet");
    EXPECT_EQ(count("/api/saves"), 1);  // only the status

    EXPECT_EQ(fails("push_save", {{"gameId", "g-nope"}, {"rule", kRule}, {"force", false}}), "That game is not installed");
    EXPECT_EQ(fails("pull_save", {{"gameId", "g-nope"}, {"rule", kRule}, {"slotId", "s"}}), "That game is not installed");
    // A game that is not installed has no folder: "{install}" stands for ".", which names
    // no one place (the client's working folder is nobody's save).
    EXPECT_EQ(ok("save_status", {{"gameId", "g-nope"}, {"rule", {{"pathTemplate", "{install}/no-saves-here"}}}})["unusable"],
              "Cloud saves never use ./no-saves-here: it is a path that names no one place.");

    EXPECT_EQ(fails("save_status", {{"gameId", "g-moss"}, {"rule", {{"include", "*"}}}}),
              "invalid args `rule` for command `save_status`: missing field `pathTemplate`");
    EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", kRule}}),
              "invalid args `force` for command `push_save`: missing required key force");

    spit(save / "slot1.sav", "x");
    *state->session->write_blocking() = std::nullopt;
    EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", kRule}, {"force", false}}), "Not signed in");
    EXPECT_TRUE(fs::exists(data / "save-uploads" / (sha256_hex("g-moss") + ".zip")));  // packed before the sign-in check
    EXPECT_EQ(base("g-moss"), std::nullopt);
}

TEST_F(SaveCommands, rule_files_are_read_as_text_or_answered_null)
{
    const fs::path game = root / "lib" / "Moss Gardens";
    spit(game / "stats.json", "{\"wins\":3}");
    spit(game / "bad.txt", "ok \xFF\xFE end");
    spit(game / "exact.bin", std::string(8 * 1024 * 1024, 'a'));
    spit(game / "over.bin", std::string(8 * 1024 * 1024 + 1, 'a'));
    fs::create_directories(game / "folder");
    fs::create_symlink(game / "stats.json", game / "link.json");
    ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);

    auto read = [&](const std::string& id, const std::string& tmpl) {
        return ok("read_rule_file", {{"gameId", id}, {"template", tmpl}});
    };
    EXPECT_EQ(read("g-moss", "{install}/stats.json"), "{\"wins\":3}");
    EXPECT_EQ(read("g-moss", "{install}\\link.json"), "{\"wins\":3}");
    EXPECT_EQ(read("g-moss", "{install}/bad.txt"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(read("g-moss", "{install}/exact.bin").get<std::string>().size(), 8u * 1024 * 1024);
    for (const char* none : {"{install}/over.bin", "{install}/folder", "{install}/missing", "{install}/pipe"})
        EXPECT_TRUE(read("g-moss", none).is_null()) << none;
    EXPECT_TRUE(read("g-nope", (game / "stats.json").string()).is_null());
}

TEST_F(SaveCommands, a_rule_file_outside_the_games_places_is_refused)
{
    const fs::path game = root / "lib" / "Moss Gardens";
    spit(game / "stats.json", "{\"wins\":3}");
    spit(home / ".config" / "Moss" / "progress.ini", "level=4");
    spit(home / "Documents" / "My Games" / "Moss Gardens" / "trophies.txt", "gold");
    spit(home / ".ssh" / "id_ed25519", "PRIVATE KEY");
    spit(home / ".bashrc", "export SECRET=1");
    spit(root / "elsewhere" / "hostname", "this-machine");
    fs::create_symlink(home / ".ssh" / "id_ed25519", game / "key.json");
    fs::create_symlink(root / "elsewhere", home / "Documents" / "away");

    spit(save / "trophies.txt", "silver");
    auto read = [&](const std::string& tmpl) { return call("read_rule_file", {{"gameId", "g-moss"}, {"template", tmpl}}); };
    for (const char* inside : {"{install}/stats.json", "{documents}/My Games/Moss Gardens/Saves/trophies.txt",
                               "{install}/missing.json"}) {
        auto a = read(inside);
        EXPECT_TRUE(a.ok) << inside << ": " << a.value;
    }
    EXPECT_EQ(read("{documents}/My Games/Moss Gardens/Saves/trophies.txt").value, "silver");
    // The member's own folders are read only inside a folder the member allowed for the
    // game, for its saves or for its achievements: the file's folder is asked about.
    EXPECT_EQ(read("{appdata}/Moss/progress.ini").value,
              "Allow Quellmoor to read ~/.config/Moss first, in the game's Achievements section.");
    EXPECT_EQ(read("{documents}/My Games/Moss Gardens/trophies.txt").value,
              "Allow Quellmoor to read ~/Documents/My Games/Moss Gardens first, in the game's Achievements section.");
    ok("allow_save_folder", {{"gameId", "g-moss"}, {"folder", (home / ".config" / "Moss").string()}});
    EXPECT_EQ(read("{appdata}/Moss/progress.ini").value, "level=4");
    const std::string outside[] = {
        "{userprofile}/.ssh/id_ed25519",      "{userprofile}/.bashrc",
        (root / "elsewhere" / "hostname").string(), "{install}/../../elsewhere/hostname",
        "{install}/key.json",                 "{documents}/away/hostname",
        (data / "installed.json").string(),   "{appdata}/../.ssh/id_ed25519",
        "/etc/hostname",                      "{userprofile}/.ssh/not-there",
    };
    for (const auto& tmpl : outside) {
        auto a = read(tmpl);
        EXPECT_FALSE(a.ok) << tmpl << " answered " << a.value;
        EXPECT_EQ(a.value, "This rule file is outside the game's places.") << tmpl;
    }
}

TEST_F(SaveCommands, a_folder_not_yet_registered_is_inspected_in_place)
{
    const fs::path candidate = root / "found" / "Old Game";
    spit(candidate / "saves" / "a.sav", "a");
    json snapshot = ok("inspect_local_save", {{"rule", {{"pathTemplate", "{install}/saves"}}}, {"installDir", candidate.string()}});
    EXPECT_EQ(snapshot["fileCount"], 1);
    EXPECT_EQ(snapshot["root"], candidate.string() + "/saves");
    EXPECT_TRUE(ok("inspect_local_save", {{"rule", {{"pathTemplate", "{install}/none"}}}, {"installDir", candidate.string()}})
                    .is_null());
    EXPECT_EQ(server().requests().size(), 0u);
}

TEST_F(SaveCommands, a_rule_naming_one_file_gives_that_file_back_byte_for_byte)
{
    const json rule = {{"pathTemplate", "{documents}/My Games/Moss Gardens/moss.cfg"}};
    const fs::path file = home / "Documents" / "My Games" / "Moss Gardens" / "moss.cfg";
    ok("allow_save_folder", {{"gameId", "g-moss"}, {"folder", file.string()}});
    std::string first;
    for (std::size_t i = 0; i < 3 * 1024 * 1024 + 5; ++i) first += static_cast<char>((i * 7 + i / 251) & 0xff);
    spit(file, first);

    json before = ok("save_status", {{"gameId", "g-moss"}, {"rule", rule}});
    EXPECT_EQ(before["local"]["fileCount"], 1);
    EXPECT_EQ(before["local"]["sha256"], sha256_hex(std::string(1, '\0') + first));  // an empty path, then the bytes
    json uploaded = ok("push_save", {{"gameId", "g-moss"}, {"rule", rule}, {"force", false}});
    EXPECT_EQ(uploaded["version"]["contentSha256"], before["local"]["sha256"]);  // the server reads the same digest

    spit(file, "written since");
    json restored = ok("pull_save", {{"gameId", "g-moss"}, {"rule", rule}, {"slotId", uploaded["slotId"]}});
    EXPECT_EQ(restored, file.string());
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(slurp(file) == first) << "the file differs from the one pushed";
    EXPECT_EQ(slurp(file.string() + ".quellmoor-backup"), "written since");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(file.parent_path())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"moss.cfg", "moss.cfg.quellmoor-backup"}));
    EXPECT_EQ(base("g-moss"), before["local"]["sha256"]);
    EXPECT_EQ(status_of(rule), "in-sync");

    // A machine that never had the file gets it, and the next push works.
    fs::remove(file);
    fs::remove(file.string() + ".quellmoor-backup");
    ok("pull_save", {{"gameId", "g-moss"}, {"rule", rule}, {"slotId", uploaded["slotId"]}});
    EXPECT_TRUE(slurp(file) == first);
    EXPECT_FALSE(fs::exists(file.string() + ".quellmoor-backup"));
    spit(file, "played on");
    ok("push_save", {{"gameId", "g-moss"}, {"rule", rule}, {"force", false}});
    EXPECT_EQ(status_of(rule), "in-sync");
}

TEST_F(SaveCommands, a_windows_games_c_drive_lies_in_its_prefix_and_other_drives_are_refused)
{
    const fs::path prefix = root / "prefix";
    env.set("WINEPREFIX", prefix.c_str());
    const fs::path folder = root / "lib" / "Harbor Lights";
    spit(folder / "Harbor.exe", std::string("MZ\x90\0", 4));
    InstalledGame game{"g-harbor", "Harbor Lights", folder, folder / "Harbor.exe", 4, "2026-01-01T00:00:00+00:00", {}};
    ASSERT_TRUE(saves::test::wait_for(registry_upsert(*state->registry, game)).ok());
    spit(prefix / "drive_c" / "Games" / "Harbor" / "Saves" / "slot1.sav", "harbor");

    const json rule = {{"pathTemplate", "C:\\Games\\Harbor\\Saves"}};
    // The member's own prefix: its drive C: is taken once the member allows the folder.
    ok("allow_save_folder", {{"gameId", "g-harbor"}, {"folder", (prefix / "drive_c" / "Games" / "Harbor" / "Saves").string()}});
    json st = ok("save_status", {{"gameId", "g-harbor"}, {"rule", rule}});
    EXPECT_EQ(st["local"]["root"], (prefix / "drive_c" / "Games" / "Harbor" / "Saves").string());
    EXPECT_EQ(st["local"]["fileCount"], 1);

    const json elsewhere = {{"pathTemplate", "D:\\Games\\Harbor\\Saves"}};
    const std::string no_drive = "Windows games on this computer have no drive D:, only C: (D:/Games/Harbor/Saves)";
    EXPECT_EQ(fails("save_status", {{"gameId", "g-harbor"}, {"rule", elsewhere}}), no_drive);
    EXPECT_EQ(fails("push_save", {{"gameId", "g-harbor"}, {"rule", elsewhere}, {"force", false}}), no_drive);
    EXPECT_EQ(fails("pull_save", {{"gameId", "g-harbor"}, {"rule", elsewhere}, {"slotId", "s"}}), no_drive);
    EXPECT_EQ(count("/api/saves/s/"), 0) << "refused before anything is fetched";
}

namespace {

// Where a rule may name a save: the game played, and the prefix a Windows game runs in.
enum class Player { native, windows_in_own_prefix, windows_in_member_prefix };

// The prefix as the row finds it: set up by this client (the user folders are folders of
// the prefix), by an earlier one (Wine linked Documents and Desktop to the home folder),
// with the profile an earlier restore renamed (drive_c/USERS/ROOT), or on a second
// computer where no game has been played yet (set up on the first, where the save went up).
enum class Prefix { set_up, set_up_earlier, renamed_profile, second_computer };

// What every command makes of the place.
enum class Taken { never, once_allowed, at_once };

struct SavePlace {
    Player player;
    std::string tmpl;
    fs::path at;         // where the template leads, every link on the way followed
    std::string inside;  // a file planted inside it; empty: the place is that file
    Taken taken;
    Prefix prefix = Prefix::set_up;
    bool planted = true;  // false: a file of the machine's, read only
    // How the question names the folder where that is not `at` with the home folder as "~".
    std::string display{};
    // Where a link of the prefix leads out of it: the folder as the game names it.
    std::string game_spelling{};
};

// The member `key` of an object; null for anything else (a failure's text).
ordered_json field(const ordered_json& value, const char* key)
{
    return value.is_object() && value.contains(key) ? value[key] : ordered_json();
}

// The working folder for as long as it lives, then the old one again.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& p) : m_old(fs::current_path()) { fs::current_path(p); }
    ~WorkingFolder() { fs::current_path(m_old); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_old;
};

// Wine's set-up as the client runs it, without Wine: wineboot makes the profile of $USER
// with folders of its own, as the client's prefixes now have them, and the registry.
class FakeWineBoot : public platform::Processes {
public:
    Result<std::unique_ptr<platform::GameProcess>> start_game(const platform::ProcessSpec&, platform::GameStop) override
    {
        return AppError::message("no game starts here");
    }
    Result<int> run_to_end(const platform::ProcessSpec& helper, std::chrono::milliseconds) override
    {
        if (helper.args.empty() || helper.args[0] != "wineboot") return 0;
        fs::path prefix;
        for (const auto& [name, value] : helper.env)
            if (name == "WINEPREFIX" && value) prefix = *value;
        const fs::path profile = prefix / "drive_c" / "users" / std::getenv("USER");
        for (const char* folder : {"Documents", "Desktop", "Saved Games", "AppData/Roaming", "AppData/Local"})
            fs::create_directories(profile / folder);
        fs::create_directories(prefix / "drive_c" / "windows" / "system32");
        spit(prefix / "system.reg", "WINEREGISTRY Version 2\n");
        spit(prefix / "user.reg", "WINEREGISTRY Version 2\n");
        ++boots;
        return 0;
    }
    std::atomic<int> boots{0};
};

// A prefix laid out as `how` says, for the user root.
void lay_out_prefix(const fs::path& prefix, Prefix how, const fs::path& home)
{
    fs::remove_all(prefix);
    const fs::path drive_c = prefix / "drive_c";
    fs::create_directories(drive_c / "windows" / "system32");
    spit(prefix / "system.reg", "WINEREGISTRY Version 2\n");
    const fs::path profile = how == Prefix::renamed_profile ? drive_c / "USERS" / "ROOT" : drive_c / "users" / "root";
    for (const char* folder : {"Saved Games", "AppData/Roaming", "AppData/Local"}) fs::create_directories(profile / folder);
    for (const char* folder : {"Documents", "Desktop"}) {
        if (how == Prefix::set_up_earlier)
            fs::create_directory_symlink(home, profile / folder);
        else
            fs::create_directories(profile / folder);
    }
}

}  // namespace

// Status, snapshot, upload, restore and the rule file of each place, as a rule from the
// server names it: taken at once in the game's own places, only once the member has allowed
// the folder in the member's own, and never where logins, keys or start-up are.
TEST_F(SaveCommands, a_save_is_where_games_keep_saves_and_never_where_logins_keys_or_start_up_are)
{
    env.set("USER", "root");
    env.set("PUBLIC", nullptr);
    env.set("XDG_STATE_HOME", nullptr);
    const fs::path harbor = root / "lib" / "Harbor Lights";
    spit(harbor / "Harbor.exe", std::string("MZ\x90\0", 4));
    InstalledGame windows_game{"g-harbor", "Harbor Lights", harbor, harbor / "Harbor.exe", 4, "2026-01-01T00:00:00+00:00", {}};
    ASSERT_TRUE(saves::test::wait_for(registry_upsert(*state->registry, windows_game)).ok());
    const fs::path game = root / "lib" / "Moss Gardens";
    const fs::path config = home / ".config", share = home / ".local" / "share", docs = home / "Documents";
    const fs::path own = data / "wine", member = root / "prefix";
    const fs::path own_c = own / "drive_c", member_c = member / "drive_c";
    // Wine runs only in a fake here; the restore finds wine and wineserver on PATH.
    auto wine = std::make_shared<FakeWineBoot>();
    platform::set_processes(wine);
    for (const char* tool : {"wine", "wineserver"}) {
        spit(root / "bin" / tool, "#!/bin/sh\nexit 0\n");
        fs::permissions(root / "bin" / tool, fs::perms::owner_all);
    }
    // Besides, the member runs commands from a folder in the home folder and two in the game's.
    const std::string path = (root / "bin").string() + ":" + (home / "go" / "bin").string() + ":" +
                             (game / "bin").string() + ":" + (game / "tools" / "bin").string();
    env.set("PATH", path.c_str());
    // A relative template would be taken against the working folder.
    WorkingFolder in_home(home);
    // The member has allowed nothing yet; each folder is asked about as its row comes.
    ok("withdraw_save_folder", {{"gameId", "g-moss"}, {"folder", save.string()}});

    using enum Player;
    using enum Taken;
    using enum Prefix;
    const SavePlace places[] = {
        // Logins, keys and browsers are never read or written.
        {native, "{userprofile}/.aws", home / ".aws", "credentials", never},
        {native, "{userprofile}/.netrc", home / ".netrc", "", never},
        {native, "{userprofile}/.git-credentials", home / ".git-credentials", "", never},
        {native, "{userprofile}/.docker", home / ".docker", "config.json", never},
        {native, "{userprofile}/.kube", home / ".kube", "config", never},
        {native, "{userprofile}/.mozilla", home / ".mozilla", "firefox/x.default/logins.json", never},
        {native, "{userprofile}/.thunderbird", home / ".thunderbird", "x.default/logins.json", never},
        {native, "{userprofile}/.password-store", home / ".password-store", "mail.gpg", never},
        {native, "{userprofile}/.gnupg", home / ".gnupg", "private-keys-v1.d/k.key", never},
        {native, "{userprofile}/.ssh", home / ".ssh", "id_ed25519", never},
        {native, "{userprofile}/.azure", home / ".azure", "msal_token_cache.json", never},
        {native, "{userprofile}/.npmrc", home / ".npmrc", "", never},
        {native, "{userprofile}/.pypirc", home / ".pypirc", "", never},
        {native, "{userprofile}/.cargo", home / ".cargo", "credentials.toml", never},
        {native, "{appdata}/google-chrome", config / "google-chrome", "Default/Login Data", never},
        {native, "{appdata}/chromium", config / "chromium", "Default/Cookies", never},
        {native, "{appdata}/gh", config / "gh", "hosts.yml", never},
        {native, "{appdata}/git", config / "git", "credentials", never},
        {native, "{appdata}/gcloud", config / "gcloud", "credentials.db", never},
        // …nor those of Flatpak's programs, command-line and chat programs, wallets, Steam,
        // Wine's own prefix, and every channel of every browser.
        {native, "{userprofile}/.var/app/org.mozilla.firefox/.mozilla/firefox",
         home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox", "x.default/logins.json", never},
        {native, "{userprofile}/.var/app/org.chromium.Chromium/config/chromium",
         home / ".var" / "app" / "org.chromium.Chromium" / "config" / "chromium", "Default/Login Data", never},
        {native, "{appdata}/rclone", config / "rclone", "rclone.conf", never},
        {native, "{appdata}/hub", config / "hub", "hosts", never},
        {native, "{appdata}/filezilla", config / "filezilla", "sitemanager.xml", never},
        {native, "{appdata}/discord", config / "discord", "Local Storage/leveldb/000003.log", never},
        {native, "{appdata}/Signal", config / "Signal", "config.json", never},
        {native, "{localappdata}/remmina", share / "remmina", "office.remmina", never},
        {native, "{userprofile}/.m2", home / ".m2", "settings.xml", never},
        {native, "{userprofile}/.gradle", home / ".gradle", "gradle.properties", never},
        {native, "{userprofile}/.terraform.d", home / ".terraform.d", "credentials.tfrc.json", never},
        {native, "{userprofile}/.oci", home / ".oci", "config", never},
        {native, "{userprofile}/.subversion", home / ".subversion", "auth/svn.simple/x", never},
        {native, "{userprofile}/.electrum", home / ".electrum", "wallets/default_wallet", never},
        {native, "{userprofile}/.bitcoin", home / ".bitcoin", "wallet.dat", never},
        {native, "{userprofile}/.steam", home / ".steam", "registry.vdf", never},
        {native, "{localappdata}/Steam", share / "Steam", "config/loginusers.vdf", never},
        {native, "{userprofile}/.wine", home / ".wine", "user.reg", never},
        {native, "{appdata}/google-chrome-beta", config / "google-chrome-beta", "Default/Login Data", never},
        {native, "{appdata}/google-chrome-unstable", config / "google-chrome-unstable", "Default/Login Data", never},
        {native, "{appdata}/microsoft-edge-beta", config / "microsoft-edge-beta", "Default/Login Data", never},
        {native, "{appdata}/microsoft-edge-dev", config / "microsoft-edge-dev", "Default/Login Data", never},
        {native, "{appdata}/opera-beta", config / "opera-beta", "Login Data", never},
        {native, "{appdata}/opera-developer", config / "opera-developer", "Login Data", never},
        {native, "{localappdata}/epiphany", share / "epiphany", "cookies.sqlite", never},
        // Nor what a shell, the desktop, an editor or PATH starts.
        {native, "{userprofile}/.bash_aliases", home / ".bash_aliases", "", never},
        {native, "{userprofile}/.gitconfig", home / ".gitconfig", "", never},
        {native, "{userprofile}/.profile", home / ".profile", "", never},
        {native, "{userprofile}/.xsessionrc", home / ".xsessionrc", "", never},
        {native, "{userprofile}/.xinitrc", home / ".xinitrc", "", never},
        {native, "{userprofile}/bin", home / "bin", "moss", never},
        {native, "bin", home / "bin", "moss", never},
        {native, "{appdata}/fish", config / "fish", "config.fish", never},
        {native, "{localappdata}/systemd/user/default.target.wants", share / "systemd" / "user" / "default.target.wants",
         "moss.service", never},
        {native, "{localappdata}/gnome-shell/extensions", share / "gnome-shell" / "extensions", "moss@x/extension.js",
         never},
        {native, "{appdata}/openbox", config / "openbox", "autostart", never},
        {native, "{appdata}/i3", config / "i3", "config", never},
        {native, "{appdata}/sway", config / "sway", "config", never},
        {native, "{appdata}/hypr", config / "hypr", "hyprland.conf", never},
        {native, "{appdata}/labwc", config / "labwc", "autostart", never},
        {native, "{appdata}/lxsession", config / "lxsession", "LXDE/autostart", never},
        {native, "{appdata}/autostart-scripts", config / "autostart-scripts", "moss.sh", never},
        {native, "{appdata}/dconf", config / "dconf", "user", never},
        {native, "{appdata}/nvim", config / "nvim", "init.lua", never},
        {native, "{appdata}/tmux", config / "tmux", "tmux.conf", never},
        {native, "{appdata}/zsh", config / "zsh", ".zshrc", never},
        {native, "{userprofile}/.vim/plugin", home / ".vim" / "plugin", "moss.vim", never},
        {native, "{userprofile}/.emacs.d", home / ".emacs.d", "init.el", never},
        {native, "{userprofile}/.oh-my-zsh", home / ".oh-my-zsh", "custom/moss.zsh", never},
        {native, "{userprofile}/.nvm", home / ".nvm", "nvm.sh", never},
        {native, "{userprofile}/.pyenv/shims", home / ".pyenv" / "shims", "python", never},
        {native, "{userprofile}/.ipython/profile_default/startup", home / ".ipython" / "profile_default" / "startup",
         "00-moss.py", never},
        // Nor the client's own folders.
        {native, "{localappdata}/io.quellmoor.desktop/webview", share / "io.quellmoor.desktop" / "webview",
         "localstorage/x.sqlite3", never},
        {native, "{userprofile}/.cache/io.quellmoor.desktop/webview", home / ".cache" / "io.quellmoor.desktop" / "webview",
         "cache.db", never},
        {native, (data / "offline").string(), data / "offline", "responses/x", never},
        // A single file directly in the home, configuration or data folder is some program's.
        {native, "{userprofile}/.mossrc", home / ".mossrc", "", never},
        {native, "{appdata}/moss.ini", config / "moss.ini", "", never},
        {native, "{localappdata}/moss.dat", share / "moss.dat", "", never},
        // Nor is any place no game keeps its saves in, nor a path that names no one place,
        // nor one that says ".." (the kernel and a lexical reading would find two folders).
        {native, "{userprofile}/Moss", home / "Moss", "slot.sav", never},
        {native, "{userprofile}/.cache/Moss", home / ".cache" / "Moss", "slot.sav", never},
        {native, (root / "elsewhere" / "saves").string(), root / "elsewhere" / "saves", "slot.sav", never},
        {native, "/etc/hostname", "/etc/hostname", "", never, set_up, false},
        {native, "{public}/Moss", home / "{public}" / "Moss", "slot.sav", never},
        {native, "{install}/../Moss Gardens/saves", game / "saves", "slot.sav", never},
        // Nor a folder on PATH, nor one holding one, wherever it lies: what is restored
        // there runs as the member's commands.
        {native, "{install}/bin", game / "bin", "moss", never},
        {native, "{install}/tools", game / "tools", "bin/moss", never},
        {windows_in_own_prefix, "{windir}/../ProgramData/Studio/Game", own_c / "ProgramData" / "Studio" / "Game",
         "stats.json", never},
        // Where native games keep theirs: their own folder at once…
        {native, "{install}/saves", game / "saves", "slot.sav", at_once},
        {native, "{install}/moss.cfg", game / "moss.cfg", "", at_once},
        // …and the member's folders once the member allows them, each folder asked anew.
        {native, "{appdata}/Studio/Moss", config / "Studio" / "Moss", "settings.ini", once_allowed},
        {native, "{appdata}/Moss", config / "Moss", "settings.ini", once_allowed},
        {native, "{localappdata}/Studio/Moss", share / "Studio" / "Moss", "slot.sav", once_allowed},
        {native, "{userprofile}/.local/state/Moss", home / ".local" / "state" / "Moss", "slot.sav", once_allowed},
        {native, "{documents}/My Games/Moss Gardens/Saves", docs / "My Games" / "Moss Gardens" / "Saves", "slot1.sav",
         once_allowed},
        {native, "{documents}/moss.sav", docs / "moss.sav", "", once_allowed},
        {native, "{savedgames}/Moss", home / "Saved Games" / "Moss", "slot.sav", once_allowed},
        {native, "{userprofile}/.mossgardens", home / ".mossgardens", "slot.sav", once_allowed},
        // A name that would turn the question's text around, or break its line, is shown escaped.
        {native, "{savedgames}/Moss\u202Egnp.exe\nGardens", home / "Saved Games" / "Moss\u202Egnp.exe\nGardens",
         "slot.sav", once_allowed, set_up, true, "~/Saved Games/Moss\\u202Egnp.exe\\u000AGardens"},
        // Where Windows games keep theirs, in the client's own prefix inside its data folder…
        {windows_in_own_prefix, "{programdata}/Studio/Game", own_c / "ProgramData" / "Studio" / "Game", "stats.json",
         at_once},
        {windows_in_own_prefix, "C:\\ProgramData\\Studio\\Game", own_c / "ProgramData" / "Studio" / "Game", "stats.json",
         at_once},
        {windows_in_own_prefix, "C:\\Users\\root\\Saved Games\\Salt", own_c / "users" / "root" / "Saved Games" / "Salt",
         "slot.sav", at_once},
        {windows_in_own_prefix, "{appdata}/Studio/Harbor", own_c / "users" / "root" / "AppData" / "Roaming" / "Studio" / "Harbor",
         "profile.dat", at_once},
        {windows_in_own_prefix, "C:\\Games\\Harbor\\Saves", own_c / "Games" / "Harbor" / "Saves", "slot1.sav", at_once},
        {windows_in_own_prefix, "C:\\Games\\Harbor\\harbor.ini", own_c / "Games" / "Harbor" / "harbor.ini", "", at_once},
        {windows_in_own_prefix, "{documents}/My Games/Harbor", own_c / "users" / "root" / "Documents" / "My Games" / "Harbor",
         "slot.sav", at_once},
        // …also where an earlier restore spelled the profile in capitals…
        {windows_in_own_prefix, "{savedgames}/Lanterns", own_c / "USERS" / "ROOT" / "Saved Games" / "Lanterns", "slot.sav",
         at_once, renamed_profile},
        {windows_in_own_prefix, "{appdata}/Lanterns", own_c / "USERS" / "ROOT" / "AppData" / "Roaming" / "Lanterns",
         "slot.sav", at_once, renamed_profile},
        // …and a restore before the first Play sets the prefix up first, so that the save
        // lands where the game reads it, however the rule spells the folders.
        {windows_in_own_prefix, "C:\\USERS\\ROOT\\saved GAMES\\Lanterns",
         own_c / "users" / "root" / "Saved Games" / "Lanterns", "slot.sav", at_once, second_computer},
        {windows_in_own_prefix, "C:\\Users\\root\\Saved Games\\Salt", own_c / "users" / "root" / "Saved Games" / "Salt",
         "slot.sav", at_once, second_computer},
        // In a prefix an earlier client set up, Documents and Desktop lead into the home
        // folder: the save is judged, named and used where it lies there, taken once allowed
        // where a game keeps its saves (~/My Games), never where home refuses it.
        {windows_in_own_prefix, "{documents}/My Games/Harbor", home / "My Games" / "Harbor", "slot.sav", once_allowed,
         set_up_earlier, true, "", "Documents\\My Games\\Harbor"},
        {windows_in_own_prefix, "C:\\users\\ROOT\\documents\\My Games\\Salt", home / "My Games" / "Salt", "slot.sav",
         once_allowed, set_up_earlier, true, "", "Documents\\My Games\\Salt"},
        {windows_in_own_prefix, "{documents}/projects", home / "projects", "notes.txt", never, set_up_earlier},
        {windows_in_own_prefix, "C:\\users\\root\\Documents\\go\\bin", home / "go" / "bin", "tool", never,
         set_up_earlier},
        {windows_in_own_prefix, "{userprofile}/Desktop/snap/firefox/common/.mozilla/firefox/p.default",
         home / "snap" / "firefox" / "common" / ".mozilla" / "firefox" / "p.default", "logins.json", never, set_up_earlier},
        {windows_in_own_prefix, "{documents}/Documents", home / "Documents", "letter.txt", never, set_up_earlier},
        {windows_in_own_prefix, "{documents}/.ssh", own_c / "users" / "root" / "Documents" / ".ssh", "id_ed25519", never,
         set_up_earlier},
        {windows_in_own_prefix, "{documents}/.config/autostart", own_c / "users" / "root" / "Documents" / ".config" / "autostart",
         "harbor.desktop", never, set_up_earlier},
        {windows_in_own_prefix, "{documents}/.bashrc", own_c / "users" / "root" / "Documents" / ".bashrc", "", never,
         set_up_earlier},
        // In the member's own prefix every place is the member's: taken once allowed.
        {windows_in_member_prefix, "{programdata}/Studio/Game", member_c / "ProgramData" / "Studio" / "Game", "stats.json",
         once_allowed},
        {windows_in_member_prefix, "C:\\Users\\root\\Saved Games\\Salt",
         member_c / "users" / "root" / "Saved Games" / "Salt", "slot.sav", once_allowed},
        {windows_in_member_prefix, "{documents}/My Games/Lanterns", home / "My Games" / "Lanterns", "slot.sav",
         once_allowed, set_up_earlier, true, "", "Documents\\My Games\\Lanterns"},
        // On a second computer the member's prefix is not set up yet: the folder is asked
        // about as Wine will spell it, and that one approval serves the restore that sets
        // the prefix up.
        {windows_in_member_prefix, "C:\\USERS\\ROOT\\saved GAMES\\Lanterns",
         member_c / "users" / "root" / "Saved Games" / "Lanterns", "slot.sav", once_allowed, second_computer},
        {windows_in_member_prefix, "C:\\Users\\root\\Saved Games\\Moss", member_c / "users" / "root" / "Saved Games" / "Moss",
         "slot.sav", once_allowed, second_computer},
        {windows_in_member_prefix, "{documents}/.ssh", member_c / "users" / "root" / "Documents" / ".ssh", "id_ed25519",
         never, set_up_earlier},
        // Never in Wine's own Windows, nor in the prefix outside drive C:.
        {windows_in_own_prefix, "C:\\windows\\system32", own_c / "windows" / "system32", "harbor.dll", never},
        {windows_in_own_prefix, "C:\\WINDOWS\\Harbor", own_c / "windows" / "Harbor", "harbor.dll", never},
        {windows_in_own_prefix, "{windir}/Harbor", own_c / "windows" / "Harbor", "harbor.dll", never},
        {windows_in_own_prefix, (own / "user.reg").string(), own / "user.reg", "", never},
        {windows_in_member_prefix, "C:\\windows\\Harbor", member_c / "windows" / "Harbor", "harbor.dll", never},
    };
    auto count_of = [&](const std::string& path) {
        int n = 0;
        for (const auto& r : server().requests()) n += r["path"] == path;
        return n;
    };
    auto shown = [&](const SavePlace& p, const fs::path& folder) -> std::string {
        if (!p.display.empty() && folder == p.at) return p.display;
        auto rel = folder.lexically_relative(home);
        return rel.empty() || *rel.begin() == ".." ? folder.string() : "~/" + rel.string();
    };
    // The server's answer is passed on as it came; where it cannot be had, it is null.
    auto offline = [&] {
        auto session = state->session->write_blocking();
        auto signed_in = **session;
        (*session)->server_url = "http://127.0.0.1:1";
        return signed_in;
    };
    const std::string not_read = "This save location is not safe to read from";
    for (const auto& p : places) {
        SCOPED_TRACE(p.tmpl);
        const fs::path prefix = p.player == windows_in_member_prefix ? member : own;
        env.set("WINEPREFIX", p.player == windows_in_member_prefix ? member.c_str() : nullptr);
        if (p.player != native) lay_out_prefix(prefix, p.prefix == second_computer ? set_up : p.prefix, home);
        const std::string id = p.player == native ? "g-moss" : "g-harbor";
        const fs::path folder = p.player == native ? game : harbor;
        const fs::path file = p.inside.empty() ? p.at : p.at / p.inside;
        const std::string file_template = p.inside.empty() ? p.tmpl : p.tmpl + "/" + p.inside;
        const std::string mine = p.planted ? "what " + file.string() + " holds" : slurp(file);
        if (p.planted) spit(file, mine);
        const json rule = {{"pathTemplate", p.tmpl}};
        const int uploads = count_of("/api/saves"), statuses = count_of("/api/saves/status");

        auto status = call("save_status", {{"gameId", id}, {"rule", rule}});
        auto inspected = call("inspect_local_save", {{"rule", rule}, {"installDir", folder.string()}});
        auto pushed = call("push_save", {{"gameId", id}, {"rule", rule}, {"force", true}});
        const std::string slot = pushed.ok ? pushed.value["slotId"].get<std::string>() : "none";
        auto pulled = call("pull_save", {{"gameId", id}, {"rule", rule}, {"slotId", slot}});
        auto read = call("read_rule_file", {{"gameId", id}, {"template", file_template}});
        if (p.taken == never) {
            // The status says why, in place of a verdict.
            const ordered_json why = field(status.value, "unusable");
            EXPECT_TRUE(why.is_string() && why.get<std::string>().rfind("Cloud saves never use ", 0) == 0) << status.value;
            EXPECT_TRUE(field(status.value, "remote").is_null());
            EXPECT_TRUE(field(status.value, "local").is_null());
            EXPECT_EQ(inspected.value, not_read);
            EXPECT_EQ(pushed.value, "This save location is not safe to upload from");
            EXPECT_EQ(pulled.value, "This save location is not safe to restore into");
            EXPECT_EQ(read.value, "This rule file is outside the game's places.");
            EXPECT_EQ(count_of("/api/saves/status"), statuses) << "the server learns nothing of the place";
            EXPECT_EQ(count_of("/api/saves"), uploads);
            EXPECT_EQ(slurp(file), mine);
            EXPECT_FALSE(fs::exists(p.at.string() + ".quellmoor-backup"));
            continue;
        }
        if (p.taken == once_allowed) {
            // Asked before anything is read or sent, naming the folder where it lies.
            ordered_json approval{{"folder", p.at.string()}, {"display", shown(p, p.at)}, {"allowed", false}};
            if (!p.game_spelling.empty()) {
                approval["gameSpelling"] = p.game_spelling;
                approval["inHome"] = true;
            }
            const std::string ask = "Allow cloud saves to use " + shown(p, p.at) + " first, in the game's Cloud saves section.";
            EXPECT_TRUE(field(status.value, "remote").is_null()) << status.value;
            EXPECT_TRUE(field(status.value, "local").is_null());
            EXPECT_EQ(field(status.value, "approval"), approval);
            for (const auto* refused : {&inspected, &pushed, &pulled}) EXPECT_EQ(refused->value, ask);
            EXPECT_EQ(count_of("/api/saves/status"), statuses);
            EXPECT_EQ(count_of("/api/saves"), uploads);
            EXPECT_EQ(slurp(file), mine);

            // The rule file's folder is asked about for reading alone (a file the place is
            // is read only once allowed as the save: its folder is never one).
            const bool records_asked = !p.inside.empty();
            auto folders = call("rule_file_folders", {{"gameId", id}, {"templates", {file_template}}});
            const ordered_json not_asked = ordered_json::array(
                {{{"unusable", "Quellmoor cannot ask to read " + shown(p, p.at) +
                                   ": it is a file directly in a folder your games keep their files in."}}});
            EXPECT_EQ(folders.value, records_asked ? ordered_json::array({approval}) : not_asked);
            EXPECT_EQ(read.value, records_asked ? "Allow Quellmoor to read " + shown(p, p.at) +
                                                      " first, in the game's Achievements section."
                                                : "This rule file is outside the game's places.");
            if (records_asked) {
                ok("allow_rule_folder", {{"gameId", id}, {"folder", p.at.string()}});
                EXPECT_EQ(call("read_rule_file", {{"gameId", id}, {"template", file_template}}).value, mine);
                folders = call("rule_file_folders", {{"gameId", id}, {"templates", {file_template}}});
                EXPECT_EQ(folders.value.is_array() && folders.value.size() == 1 ? field(folders.value[0], "allowed")
                                                                                : ordered_json(),
                          true)
                    << folders.value;
                // Reading is not replacing.
                EXPECT_EQ(field(field(call("save_status", {{"gameId", id}, {"rule", rule}}).value, "approval"), "allowed"),
                          false);
                ok("withdraw_rule_folder", {{"gameId", id}, {"folder", p.at.string()}});
                EXPECT_FALSE(call("read_rule_file", {{"gameId", id}, {"template", file_template}}).ok);
            }

            ok("allow_save_folder", {{"gameId", id}, {"folder", p.at.string()}});
            // With the server out of reach the answer still names the folder, so that the
            // member can stop using it.
            const StoredSession signed_in = offline();
            status = call("save_status", {{"gameId", id}, {"rule", rule}});
            *state->session->write_blocking() = signed_in;
            EXPECT_TRUE(field(status.value, "remote").is_null()) << status.value;
            EXPECT_EQ(field(field(status.value, "approval"), "allowed"), true) << status.value;
            status = call("save_status", {{"gameId", id}, {"rule", rule}});
            EXPECT_EQ(field(field(status.value, "approval"), "allowed"), true);
            pushed = call("push_save", {{"gameId", id}, {"rule", rule}, {"force", true}});
        } else {
            EXPECT_FALSE(status.value.contains("approval")) << status.value;
            EXPECT_EQ(inspected.ok && inspected.value.is_object() ? inspected.value["fileCount"] : ordered_json(), 1)
                << inspected.value;
        }
        EXPECT_EQ(status.ok && status.value["local"].is_object() ? status.value["local"]["root"] : ordered_json(),
                  p.at.string())
            << status.value;
        if (!pushed.ok) {
            ADD_FAILURE() << "not uploaded: " << pushed.value;
            continue;
        }
        if (p.prefix == second_computer) {
            // Nothing of the prefix here, and nothing is set up to find what is not there.
            fs::remove_all(prefix);
            EXPECT_TRUE(ok("save_status", {{"gameId", id}, {"rule", rule}})["local"].is_null());
            EXPECT_EQ(fails("push_save", {{"gameId", id}, {"rule", rule}, {"force", true}}),
                      "There is no save data on this machine yet");
            EXPECT_FALSE(fs::exists(prefix));
            EXPECT_EQ(wine->boots, 0);
            if (p.taken == once_allowed) {
                // This computer's member has allowed nothing yet: the one question names the
                // folder the restore then writes.
                ok("withdraw_save_folder", {{"gameId", id}, {"folder", p.at.string()}});
                json asked = ok("save_status", {{"gameId", id}, {"rule", rule}});
                EXPECT_EQ(field(field(asked, "approval"), "folder"), p.at.string()) << asked;
                ok("allow_save_folder", {{"gameId", id}, {"folder", field(field(asked, "approval"), "folder")}});
            }
        } else {
            spit(file, "played on since");
        }
        pulled = call("pull_save", {{"gameId", id}, {"rule", rule}, {"slotId", pushed.value["slotId"].get<std::string>()}});
        EXPECT_TRUE(pulled.ok) << pulled.value;
        read = call("read_rule_file", {{"gameId", id}, {"template", file_template}});
        EXPECT_EQ(read.value, mine);
        EXPECT_EQ(count_of("/api/saves"), uploads + 1);
        EXPECT_EQ(slurp(file), mine);  // the restore brought back what went up
        if (p.prefix == second_computer) {
            EXPECT_EQ(wine->boots.exchange(0), 1) << "set up by the restore, once";
            EXPECT_FALSE(fs::exists(own_c / "USERS"));
            EXPECT_FALSE(fs::exists(p.at.string() + ".quellmoor-backup"));
        } else {
            EXPECT_TRUE(fs::exists(p.at.string() + ".quellmoor-backup"));
        }
        json local = ok("save_status", {{"gameId", id}, {"rule", rule}})["local"];
        EXPECT_EQ(local.is_object() ? fs::path(local["root"].get<std::string>()) : fs::path(), p.at);
        EXPECT_EQ(local.is_object() ? local["fileCount"] : json(), 1);
    }
    EXPECT_EQ(wine->boots, 0) << "only the restores into a prefix not yet set up set one up";
    platform::set_processes(nullptr);

    // "Stop using this folder": the next look asks again, and nothing is read.
    const json documents_rule = {{"pathTemplate", "{documents}/My Games/Moss Gardens/Saves"}};
    ok("withdraw_save_folder", {{"gameId", "g-moss"}, {"folder", save.string()}});
    json asked = ok("save_status", {{"gameId", "g-moss"}, {"rule", documents_rule}});
    EXPECT_EQ(asked["approval"]["allowed"], false);
    EXPECT_TRUE(asked["local"].is_null());
    EXPECT_TRUE(asked["remote"].is_null());
    // A place refused whatever the member says cannot be allowed either.
    EXPECT_EQ(fails("allow_save_folder", {{"gameId", "g-moss"}, {"folder", (home / ".ssh").string()}}),
              "Cloud saves never use ~/.ssh.");
    EXPECT_EQ(fails("allow_save_folder", {{"gameId", "g-moss"}, {"folder", (docs / "x" / ".." / "y").string()}}),
              "Cloud saves never use ~/Documents/x/../y.");
}

// The approvals are the member's, in a state file of their own, written whole each time
// and read with the other state files at start-up: a damaged one is kept aside then, and
// never by a command that only reads.
TEST_F(SaveCommands, approvals_are_read_at_start_up_and_only_start_up_keeps_a_damaged_file_aside)
{
    const fs::path file = data / "save-approvals.json";
    spit(save / "slot1.sav", "mine");
    const json stored = json::parse(slurp(file));
    EXPECT_EQ(stored, json({{"version", 1}, {"games", {{"g-moss", json::array({save.string()})}}}}));
    EXPECT_TRUE(ok("save_status", {{"gameId", "g-moss"}, {"rule", kRule}})["local"].is_object());

    const std::string damaged = "{\"version\": 1, \"games\": {\"g-moss\": [\"" + save.string() + "\"]";  // cut short
    spit(file, damaged);
    EXPECT_TRUE(ok("save_status", {{"gameId", "g-moss"}, {"rule", kRule}})["local"].is_object());
    EXPECT_EQ(ok("read_rule_file", {{"gameId", "g-moss"}, {"template", kRule["pathTemplate"].get<std::string>() + "/slot1.sav"}}),
              "mine");
    EXPECT_EQ(slurp(file), damaged);
    auto kept = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind("save-approvals.json.corrupt-", 0) == 0) out.push_back(slurp(e.path()));
        return out;
    };
    EXPECT_TRUE(kept().empty());

    // The next start finds it damaged: kept aside, and nothing is allowed.
    ::testing::internal::CaptureStderr();
    state = setup_state_in(data, events, RunnerStart::held_back);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok("save_status", {{"gameId", "g-moss"}, {"rule", kRule}})["approval"]["allowed"], false);
    EXPECT_EQ(kept(), std::vector<std::string>{damaged});
    EXPECT_FALSE(fs::exists(file));

    ok("allow_save_folder", {{"gameId", "g-moss"}, {"folder", save.string()}});
    EXPECT_EQ(json::parse(slurp(file)), stored);
}

// The system takes a path up to its first NUL: a rule judged as "~/.ssh\0x" would be used
// as ~/.ssh. Such a rule is refused, naming what it names, before anything is read or sent.
TEST_F(SaveCommands, a_rule_naming_a_path_no_file_name_can_hold_is_refused_by_that_name)
{
    spit(home / ".ssh" / "id_ed25519", "key");
    const std::string ssh = std::string("{userprofile}/.ssh\0x", 20);
    const json rule = {{"pathTemplate", ssh}};
    auto refusal = [&](const std::string& rest) {
        return "The server's rule names " + home.string() + "/.ssh\\u0000x" + rest +
               ": no file name can hold the character NUL.";
    };
    EXPECT_EQ(fails("save_status", {{"gameId", "g-moss"}, {"rule", rule}}), refusal(""));
    EXPECT_EQ(fails("inspect_local_save", {{"rule", rule}, {"installDir", (root / "lib" / "Moss Gardens").string()}}),
              refusal(""));
    EXPECT_EQ(fails("push_save", {{"gameId", "g-moss"}, {"rule", rule}, {"force", true}}), refusal(""));
    EXPECT_EQ(fails("pull_save", {{"gameId", "g-moss"}, {"rule", rule}, {"slotId", "s"}}), refusal(""));
    EXPECT_EQ(fails("read_rule_file", {{"gameId", "g-moss"}, {"template", ssh + "/id_ed25519"}}), refusal("/id_ed25519"));
    EXPECT_EQ(ok("rule_file_folders", {{"gameId", "g-moss"}, {"templates", {ssh + "/id_ed25519"}}}),
              json::array({{{"unusable", refusal("/id_ed25519")}}}));
    // Nor can the page name such a folder.
    const std::string folder = (home / ".ssh").string() + std::string("\0x", 2);
    for (const char* command : {"allow_save_folder", "allow_rule_folder"})
        EXPECT_NE(fails(command, {{"gameId", "g-moss"}, {"folder", folder}}).find("NUL"), std::string::npos);
    EXPECT_EQ(count("/api/saves"), 0);
    EXPECT_EQ(slurp(home / ".ssh" / "id_ed25519"), "key");
}

// One match for allow, withdraw and status: an approval names one folder of a prefix
// exactly, not its twin in other letters; one an earlier version stored in other letters
// names the folder Wine opens for it, and is withdrawn by what the status showed.
TEST_F(SaveCommands, an_approval_names_one_folder_for_allow_withdraw_and_status_alike)
{
    env.set("USER", "root");
    const fs::path prefix = root / "prefix";
    env.set("WINEPREFIX", prefix.c_str());
    lay_out_prefix(prefix, Prefix::set_up, home);
    const fs::path harbor = root / "lib" / "Harbor Lights";
    spit(harbor / "Harbor.exe", std::string("MZ\x90\0", 4));
    InstalledGame game{"g-harbor", "Harbor Lights", harbor, harbor / "Harbor.exe", 4, "2026-01-01T00:00:00+00:00", {}};
    ASSERT_TRUE(saves::test::wait_for(registry_upsert(*state->registry, game)).ok());
    const fs::path users = prefix / "drive_c" / "users" / "root";
    const fs::path moss = users / "Saved Games" / "Moss", twin = users / "saved games" / "moss";
    spit(moss / "slot.sav", "moss");
    spit(twin / "slot.sav", "twin");
    const json of_moss = {{"pathTemplate", "C:\\users\\root\\Saved Games\\Moss"}};
    const json of_twin = {{"pathTemplate", "C:\\users\\root\\saved games\\moss"}};
    auto look = [&](const json& rule) { return ok("save_status", {{"gameId", "g-harbor"}, {"rule", rule}}); };
    auto stored = [&] { return json::parse(slurp(data / "save-approvals.json"))["games"].value("g-harbor", json::array()); };
    const std::string shown_twin = twin.string();

    ok("allow_save_folder", {{"gameId", "g-harbor"}, {"folder", moss.string()}});
    EXPECT_EQ(look(of_moss)["local"]["fileCount"], 1);
    json st = look(of_twin);
    EXPECT_EQ(st["approval"]["folder"], twin.string());
    EXPECT_EQ(st["approval"]["allowed"], false) << st;
    EXPECT_TRUE(st["local"].is_null());
    EXPECT_EQ(fails("pull_save", {{"gameId", "g-harbor"}, {"rule", of_twin}, {"slotId", "s"}}),
              "Allow cloud saves to use " + shown_twin + " first, in the game's Cloud saves section.");
    EXPECT_EQ(fails("read_rule_file", {{"gameId", "g-harbor"}, {"template", "C:\\users\\root\\saved games\\moss\\slot.sav"}}),
              "Allow Quellmoor to read " + shown_twin + " first, in the game's Achievements section.");
    EXPECT_EQ(slurp(twin / "slot.sav"), "twin");
    EXPECT_EQ(stored(), json::array({moss.string()}));

    // Stored by an earlier version in other letters, as the question named the folder
    // before the prefix was set up.
    fs::remove_all(twin);
    const std::string earlier = (prefix / "drive_c" / "USERS" / "ROOT" / "saved GAMES" / "Moss").string();
    const std::string file = R"({"version": 1, "games": {"g-harbor": [")" + earlier + R"("]}})";
    const StoredSession signed_in = **state->session->read_blocking();
    auto restart = [&] {
        spit(data / "save-approvals.json", file);
        state = setup_state_in(data, events, RunnerStart::held_back);
        *state->session->write_blocking() = signed_in;
    };
    restart();
    st = look(of_moss);
    EXPECT_EQ(st["approval"]["folder"], moss.string());
    EXPECT_EQ(st["approval"]["allowed"], true) << st;
    ok("withdraw_save_folder", {{"gameId", "g-harbor"}, {"folder", st["approval"]["folder"]}});
    EXPECT_EQ(look(of_moss)["approval"]["allowed"], false);
    EXPECT_EQ(stored(), json::array());
    // Allowed again, the approval holds the folder's real spelling.
    restart();
    ok("allow_save_folder", {{"gameId", "g-harbor"}, {"folder", moss.string()}});
    EXPECT_EQ(stored(), json::array({moss.string()}));
    // Reading what the save's approval covers needs no approval of its own, which would
    // outlive the save's.
    ok("allow_rule_folder", {{"gameId", "g-harbor"}, {"folder", moss.string()}});
    EXPECT_FALSE(json::parse(slurp(data / "save-approvals.json")).contains("readOnly"));
}

// A place no approval can make usable is never asked about: the status and the rule files'
// folders say why in one sentence, which the page shows instead of "Unknown" or nothing.
TEST_F(SaveCommands, a_place_no_approval_makes_usable_is_said_why_and_never_asked_about)
{
    // A native game that keeps its save in the one file ~/.chromium-bsu. Before the game has
    // made it, a folder could stand there, and is asked about.
    const json bsu = {{"pathTemplate", "{userprofile}/.chromium-bsu"}};
    const fs::path file = home / ".chromium-bsu";
    json st = ok("save_status", {{"gameId", "g-moss"}, {"rule", bsu}});
    EXPECT_EQ(st["approval"]["folder"], file.string());
    ok("allow_save_folder", {{"gameId", "g-moss"}, {"folder", file.string()}});
    spit(file, "score 1");
    const std::string why = "Cloud saves never use ~/.chromium-bsu: it is a file directly in your home folder.";
    st = ok("save_status", {{"gameId", "g-moss"}, {"rule", bsu}});
    EXPECT_EQ(st["unusable"], why) << st;
    EXPECT_TRUE(st["local"].is_null());
    EXPECT_TRUE(st["remote"].is_null());
    // The approval given before the file was there can be taken back.
    EXPECT_EQ(st["approval"]["allowed"], true);
    EXPECT_EQ(fails("allow_save_folder", {{"gameId", "g-moss"}, {"folder", file.string()}}),
              "Cloud saves never use ~/.chromium-bsu.");
    ok("withdraw_save_folder", {{"gameId", "g-moss"}, {"folder", file.string()}});
    st = ok("save_status", {{"gameId", "g-moss"}, {"rule", bsu}});
    EXPECT_EQ(st, json({{"remote", nullptr}, {"local", nullptr}, {"unusable", why}}));
    EXPECT_EQ(count("/api/saves"), 0);

    // Rule files that are neither read nor asked about.
    spit(home / "Documents" / "stats.ini", "1");
    spit(home / "Saved Games" / "stats.ini", "1");
    spit(home / ".config" / "moss.ini", "1");
    spit(home / ".ssh" / "id", "key");
    const std::string in_known = ": it is a file directly in a folder your games keep their files in.";
    EXPECT_EQ(ok("rule_file_folders", {{"gameId", "g-moss"},
                                       {"templates",
                                        {"{documents}/stats.ini", "{savedgames}/stats.ini", "{appdata}/moss.ini",
                                         "{userprofile}/.ssh/id", "{documents}/stats.ini"}}}),
              json::array({{{"unusable", "Quellmoor cannot ask to read ~/Documents/stats.ini" + in_known}},
                           {{"unusable", "Quellmoor cannot ask to read ~/Saved Games/stats.ini" + in_known}},
                           {{"unusable", "Quellmoor never reads ~/.config/moss.ini" + in_known}},
                           {{"unusable", "Quellmoor never reads ~/.ssh/id: it lies inside a place your logins and keys "
                                         "depend on."}}}));
}

// Where the member allowed the folder, only a server out of reach leaves the remote
// verdict null, so that the folder can be given back; every answer that came, and a
// missing sign-in, fails the status as for the game's own folder.
TEST_F(SaveCommands, only_a_server_out_of_reach_leaves_the_remote_verdict_null)
{
    spit(save / "slot1.sav", "mine");
    const json own = {{"pathTemplate", "{install}/saves"}};
    spit(root / "lib" / "Moss Gardens" / "saves" / "slot.sav", "own");
    const StoredSession signed_in = **state->session->read_blocking();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<std::string> fails;  // none: remote null
    } cases[] = {
        {"out of reach", [&] { (*state->session->write_blocking())->server_url = "http://127.0.0.1:1"; }, std::nullopt},
        {"not signed in", [&] { *state->session->write_blocking() = std::nullopt; }, "Not signed in"},
        {"a server error",
         [&] {
             server().add_fault({{"path", "/api/saves/status"}, {"action", {{"status", 503}, {"envelope", "Down for a bit"}}}});
         },
         "Down for a bit"},
        {"a malformed answer", [&] { server().add_fault({{"path", "/api/saves/status"}, {"action", {{"body", "<html>"}}}}); },
         "Network error: error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server().clear_faults();
        *state->session->write_blocking() = signed_in;
        c.arrange();
        auto st = call("save_status", {{"gameId", "g-moss"}, {"rule", kRule}});
        if (c.fails) {
            EXPECT_EQ(st.value, *c.fails);
            EXPECT_FALSE(st.ok);
        } else {
            ASSERT_TRUE(st.ok) << st.value;
            EXPECT_TRUE(st.value["remote"].is_null());
            EXPECT_EQ(st.value["approval"]["allowed"], true);
        }
        // The game's own folder is answered the same, but for a server out of reach.
        auto mine = call("save_status", {{"gameId", "g-moss"}, {"rule", own}});
        EXPECT_FALSE(mine.ok) << mine.value;
        if (c.fails) {
            EXPECT_EQ(mine.value, *c.fails);
        }
    }
    *state->session->write_blocking() = signed_in;
}
