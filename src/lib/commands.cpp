/*
 * Looks a called name up in a fixed table and runs the function behind it. The table is indexed by
 * name length at compile time, so a lookup compares bytes only with names as long as the one asked
 * for. dispatch_command puts the arguments and shared handles into a CommandContext, starts the
 * function on the global executor and sends its result, its error or the text of its exception
 * through the call's reply. The context's find and invalid serve the argument templates in the
 * header.
 */
#include "lib/commands.h"

#include "lib/cmd_downloads.h"
#include "lib/cmd_install.h"
#include "lib/cmd_library.h"
#include "lib/cmd_launch.h"
#include "lib/cmd_media.h"
#include "lib/cmd_relay.h"
#include "lib/cmd_realtime.h"
#include "lib/cmd_saves.h"
#include "lib/cmd_session.h"
#include "lib/cmd_settings.h"
#include "quellmoor/version.h"

#include <array>
#include <cstring>

namespace qm {

namespace {

// A null function marks a name that is known but has no coroutine to start.
struct Entry {
    std::string_view name;
    CommandFn fn;
};

// clang-format off
constexpr std::array<Entry, 49> kCommands{{
    {"api_get", cmd::api_get},
    {"api_post", cmd::api_post},
    {"api_put", cmd::api_put},
    {"api_patch", cmd::api_patch},
    {"api_delete", cmd::api_delete},
    {"connectivity", cmd::connectivity},
    {"recheck_connection", cmd::recheck_connection},
    {"current_session", cmd::current_session},
    {"sign_in", cmd::sign_in},
    {"sign_out", cmd::sign_out},
    {"verify_session", cmd::verify_session},
    {"realtime_connected", cmd::realtime_connected},
    {"image_url", cmd::image_url},
    {"upload_media", cmd::upload_media},
    {"upload_media_bytes", cmd::upload_media_bytes},
    {"run_client_installer", cmd::run_client_installer},
    {"get_settings", cmd::get_settings},
    {"update_settings", cmd::update_settings},
    {"open_external", cmd::open_external},
    {"client_version", nullptr},  // answered inside dispatch_command
    {"start_download", cmd::start_download},
    {"pause_download", cmd::pause_download},
    {"cancel_download", cmd::cancel_download},
    {"clear_download", cmd::clear_download},
    {"list_downloads", cmd::list_downloads},
    {"test_download_sources", cmd::test_download_sources},
    {"finish_install", cmd::finish_install},
    {"list_installed", cmd::list_installed},
    {"link_installed", cmd::link_installed},
    {"unlink_installed", cmd::unlink_installed},
    {"uninstall_game", cmd::uninstall_game},
    {"open_install_folder", cmd::open_install_folder},
    {"scan_for_import", cmd::scan_for_import},
    {"scan_install_candidates", cmd::scan_install_candidates},
    {"disk_usage", cmd::disk_usage},
    {"list_storage_locations", cmd::list_storage_locations},
    {"launch_game", cmd::launch_game},
    {"running_game", cmd::running_game},
    {"stop_game", cmd::stop_game},
    {"save_status", cmd::save_status},
    {"push_save", cmd::push_save},
    {"pull_save", cmd::pull_save},
    {"inspect_local_save", cmd::inspect_local_save},
    {"read_rule_file", cmd::read_rule_file},
    {"allow_save_folder", cmd::allow_save_folder},
    {"withdraw_save_folder", cmd::withdraw_save_folder},
    {"rule_file_folders", cmd::rule_file_folders},
    {"allow_rule_folder", cmd::allow_rule_folder},
    {"withdraw_rule_folder", cmd::withdraw_rule_folder},
}};
// clang-format on

// Names have 7 to 23 characters; a lookup first narrows by length, then compares bytes.
struct ByLength {
    // Row n holds the table indices of the names with n characters, and -1 marks a free slot. A
    // name longer than 23 characters, or a 17th of one length, needs larger arrays; without them
    // the constexpr build of kByLength fails to compile.
    std::array<std::array<std::int8_t, 16>, 24> slots{};
    constexpr ByLength()
    {
        for (auto& row : slots)
            for (auto& s : row) s = -1;
        for (std::size_t i = 0; i < kCommands.size(); ++i) {
            auto& row = slots[kCommands[i].name.size()];
            std::size_t j = 0;
            while (row[j] != -1) ++j;
            // For example, api_get, api_put and sign_in have 7 characters and table indices 0, 2
            // and 8, so row 7 begins 0, 2, 8. The narrow type limits indices to 127.
            row[j] = static_cast<std::int8_t>(i);
        }
    }
};
constexpr ByLength kByLength{};

const Entry* find_entry(std::string_view name)
{
    // Keeps the row index in range, since a caller may pass a name of any length.
    if (name.size() >= kByLength.slots.size()) return nullptr;
    for (std::int8_t i : kByLength.slots[name.size()]) {
        // Rows fill from the left, so the first -1 ends the search. An empty name stops here too,
        // as row 0 has no entries.
        if (i < 0) break;
        if (std::memcmp(kCommands[i].name.data(), name.data(), name.size()) == 0) return &kCommands[i];
    }
    return nullptr;
}

}  // namespace

std::string client_version()
{
    return kVersion;
}

const json* CommandContext::find(std::string_view key) const
{
    // Arguments that are not an object count as having no keys: a required argument is then
    // reported missing and an optional one is none. The pointer returned points into m_args and
    // lasts no longer than the context.
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

AppError CommandContext::invalid(std::string_view key, const std::string& description) const
{
    // A call to open_external without its address reads: invalid args `url` for command
    // `open_external`: missing required key url.
    return AppError::message("invalid args `" + std::string(key) + "` for command `" + m_name + "`: " + description);
}

std::optional<CommandFn> find_command(std::string_view name)
{
    const Entry* e = find_entry(name);
    // client_version is in the table without a function, so it gives none here although
    // dispatch_command takes it.
    if (!e || !e->fn) return std::nullopt;
    return e->fn;
}

bool dispatch_command(shell::CommandCall& call, const std::shared_ptr<AppState>& state,
                      const std::shared_ptr<shell::EventSink>& events, const WindowHandles& window)
{
    const Entry* e = find_entry(call.name);
    if (!e) return false;
    if (!e->fn) {
        call.reply.resolve(json(client_version()));
        return true;
    }
    // The arguments are moved out only now, after the name is known to be taken. Shared ownership
    // keeps the context alive for the task, which usually outlasts this call and whose function
    // holds it only by reference.
    auto ctx = std::make_shared<CommandContext>(call.name, std::move(call.args), state, events, window);
    // Copied because `call` is the caller's and may be gone when the task answers.
    shell::Reply reply = call.reply;
    CommandFn fn = e->fn;
    asio::co_spawn(
        Executor::global().get(),
        [ctx, fn, reply]() -> Task<void> {
            std::string failure;
            try {
                Result<ordered_json> result = co_await fn(*ctx);
                if (result.ok())
                    reply.resolve(std::move(result).value());
                else
                    reply.send({false, result.error().to_json()});
                co_return;
            } catch (const std::exception& e) {
                // The text is copied out because the exception ends with its handler, while the
                // reply is sent after it.
                failure = e.what();
            }
            // A command that throws is a bug; the page still gets an answer.
            reply.reject("Unexpected failure: " + failure);
        },
        asio::detached);
    return true;
}

}  // namespace qm
