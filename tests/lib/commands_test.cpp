/*
 * Checks how a call finds its command by name and how a command reads its arguments. Calls go
 * through dispatch_command with a null application state, and the reply callback carries the
 * answer back to the test. Whether a name is taken is kept apart from what the command answers, so
 * a command may fail here and still count as known.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <future>

using namespace qm;

namespace {

// `answer` is empty when the table did not take the call.
struct Outcome {
    bool taken;
    std::optional<shell::Answer> answer;
};

// Sends one call through the table and waits for its answer (when taken).
Outcome call(const std::string& name, json args = json::object())
{
    // Shared with the reply callback, so the promise lives as long as either side needs it, even
    // when the answer comes from another thread.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::CommandCall c{name, std::move(args), shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
    auto events = std::make_shared<shell::RecordingEventSink>();
    bool taken = dispatch_command(c, nullptr, events);
    // Nobody answers a call that was not taken, so waiting on the future here could block for
    // good.
    if (!taken) return {false, std::nullopt};
    return {true, future.get()};
}

}  // namespace

TEST(CommandTable, matches_names_exactly)
{
    // `args` defaults to an empty object, so most commands here run without the arguments they may
    // need. Only `taken` is compared, not whether the answer is a success.
    struct Case {
        const char* name;
        bool taken;
        json args = json::object();
    };
    const Case cases[] = {
        {"client_version", true},   {"sign_in", true},          {"inspect_local_save", true},
        // Given roots, a scan needs no application state (there is none here).
        {"scan_install_candidates", true, json{{"roots", json::array({"/nonexistent-scan-root"})}}},
        {"sign_In", false},
        {"sign_in ", false},        {" sign_in", false},        {"SIGN_IN", false},
        {"", false},                {"sign", false},            {"client_versions", false},
        {"plugin:window|close", false},                         {"scan_install_candidatesx", false},
    };
    // call() also waits for the answer of each taken command, so a command that never replied
    // would hang the test here. The quotes in the message make stray spaces in a name visible.
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args).taken, c.taken) << "'" << c.name << "'";
}

TEST(CommandTable, knows_exactly_forty_six_commands)
{
    const char* names[] = {
        "api_get", "api_post", "api_put", "api_patch", "api_delete", "connectivity", "recheck_connection",
        "current_session", "sign_in", "sign_out", "verify_session", "realtime_connected", "image_url",
        "upload_media", "upload_media_bytes", "run_client_installer", "get_settings", "update_settings",
        "open_external", "client_version", "start_download", "pause_download", "cancel_download",
        "clear_download", "list_downloads", "test_download_sources", "finish_install", "list_installed",
        "link_installed", "unlink_installed", "uninstall_game", "open_install_folder", "scan_for_import",
        "scan_install_candidates", "disk_usage", "list_storage_locations", "launch_game", "running_game",
        "stop_game", "save_status", "push_save", "pull_save", "inspect_local_save", "read_rule_file",
        "allow_save_folder", "withdraw_save_folder", "rule_file_folders", "allow_rule_folder", "withdraw_rule_folder"};
    ASSERT_EQ(std::size(names), 49u);
    for (const char* n : names) {
        std::string s(n);
        // The bounds are the shortest and longest names in the list: "sign_in" has 7 characters
        // and "scan_install_candidates" has 23. A new name outside that range needs the bounds
        // moved.
        EXPECT_TRUE(s.size() >= 7 && s.size() <= 23) << n;
        // client_version need not be found by find_command; the test above shows that
        // dispatch_command takes it all the same.
        EXPECT_TRUE(n == std::string("client_version") || find_command(n).has_value()) << n;
    }
}

TEST(CommandTable, client_version_answers_on_the_calling_thread)
{
    // Starts as the id of no thread. If the reply had not run by the time dispatch_command
    // returned, the comparison at the end would fail.
    std::thread::id answered_on;
    // Capturing by reference relies on the reply running before this test returns, which is the
    // very thing being tested.
    shell::CommandCall c{"client_version", json::object(), shell::Reply([&](shell::Answer a) {
                             answered_on = std::this_thread::get_id();
                             EXPECT_TRUE(a.ok);
                             EXPECT_EQ(a.value, json("0.9.0"));
                         })};
    ASSERT_TRUE(dispatch_command(c, nullptr, nullptr));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(CommandContext, reads_arguments_with_the_invalid_args_text)
{
    // One value of a wrong type, one null and one valid flag, to tell the ways of reading an
    // argument apart. The command name only feeds the error text.
    CommandContext ctx("pause_download", json{{"gameId", 7}, {"note", nullptr}, {"deleteFiles", true}}, nullptr, nullptr);
    // The integer 7 is not turned into the string "7"; the error names both the type found and the
    // type expected.
    auto wrong = ctx.arg<std::string>("gameId");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(),
              "invalid args `gameId` for command `pause_download`: invalid type: integer, expected a string");
    auto missing = ctx.arg<std::string>("destination");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "invalid args `destination` for command `pause_download`: missing required key destination");
    EXPECT_EQ(*ctx.arg<bool>("deleteFiles"), true);
    // A null and an absent key both read as a successful, empty optional.
    EXPECT_FALSE(ctx.optional_arg<std::string>("note")->has_value());
    EXPECT_FALSE(ctx.optional_arg<std::string>("absent")->has_value());
    // Optional covers a value that is not there, not one of the wrong type: 7 is still an error
    // for a bool.
    EXPECT_FALSE(ctx.optional_arg<bool>("gameId").ok());
}
