#include "lib/cmd_settings.h"

#include "common/files.h"
#include "common/state_file.h"
#include "common/text.h"
#include "install/storage.h"
#include "lib/setup.h"
#include "lib/state.h"
#include "platform/opener.h"

namespace qm::cmd {

namespace fs = std::filesystem;

namespace {

// The compact writer's text as the command's answer, its keys in the record's order.
Result<ordered_json> settings_answer(const Settings& settings)
{
    QM_TRY(auto text, write_settings(settings));
    return ordered_json::parse(text);
}

// Creates the data folder and writes settings.json through a flushed temporary sibling,
// so a write cut short never costs the user every setting.
Result<void> store_settings_file(StateFiles& files, const fs::path& data_dir, const Settings& settings)
{
    QM_TRY_VOID(create_private_dirs(data_dir));
    auto text = write_settings_file(settings);
    if (!text.ok()) return AppError::message("Malformed response: " + text.error().detail());
    return files.write(data_dir / "settings.json", *text);
}

// A storage location added where another user could change what the client puts there
// is refused (one already set up is marked in Storage instead).
Task<Result<void>> check_added_locations(AppState& state, const Settings& next)
{
    Settings before;
    {
        auto current = co_await state.settings.read();
        before = *current;
    }
    auto judge = [&before, &next] { return check_added_storage_locations(before, next); };
    co_return co_await run_blocking(judge);
}

}  // namespace

namespace detail {

// Only the prefix matters, and no character outside ASCII lower-cases into one of
// "h", "t", "p", "s", ":" or "/", so ASCII lower-casing decides the same as full
// Unicode lower-casing would.
bool is_web_address(std::string_view url)
{
    std::string_view t = trim_white_space(url);
    return starts_with_ascii_nocase(t, "http://") || starts_with_ascii_nocase(t, "https://");
}

}  // namespace detail

Task<Result<ordered_json>> get_settings(CommandContext& ctx)
{
    Settings copy;
    {
        auto current = co_await ctx.state().settings.read();
        copy = *current;
    }
    co_return settings_answer(copy);
}

Task<Result<ordered_json>> update_settings(CommandContext& ctx)
{
    QM_CO_TRY(auto patch, ctx.arg<Settings>("patch"));
    Settings next = normalize_settings(std::move(patch));
    AppState& state = ctx.state();

    // One update at a time, from the file write to the swap, so that two overlapping
    // calls cannot leave the file holding one record and memory the other. The write runs
    // on the blocking pool and the settings lock waits until it is done: a slow disk
    // stalls neither the executor nor get_settings, which answers the previous record.
    auto one_update = co_await state.settings_update.lock();
    QM_CO_TRY_VOID(co_await check_added_locations(state, next));
    const fs::path& data_dir = state.data_dir;
    StateFiles& files = *state.state_files;
    auto store = [&files, &data_dir, &next] { return store_settings_file(files, data_dir, next); };
    QM_CO_TRY_VOID(co_await run_blocking(store));
    {
        auto current = co_await state.settings.write();
        *current = next;
    }
    set_download_limits(*state.downloads, next.download_concurrency, next.verify_downloads);
    one_update.release();

    co_return settings_answer(next);
}

Task<Result<ordered_json>> open_external(CommandContext& ctx)
{
    QM_CO_TRY(auto url, ctx.arg<std::string>("url"));
    if (!detail::is_web_address(url)) co_return AppError::message("Only http and https links can be opened");
    // The opener waits for xdg-open's answer, which must hold up no executor thread.
    auto& opener = platform::opener();
    auto open = [&opener, &url] { return opener.open(url); };
    auto opened = co_await run_blocking(open);
    if (!opened.ok()) co_return AppError::message("Could not open that link: " + opened.error().message());
    co_return json(nullptr);
}

}  // namespace qm::cmd
