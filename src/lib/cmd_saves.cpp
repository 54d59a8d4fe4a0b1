/*
 * Connects the cloud-save and rule-file commands to the saves module. A command first reads its
 * arguments, so a malformed call is refused before the machine's places are looked up. Most then
 * build a SaveContext through save_context and pass it to the saves function that does the work.
 * The four approval commands all run through change_approval, which differs by the grant and by
 * whether it is given or withdrawn.
 */
#include "lib/cmd_saves.h"

#include "lib/machine_places.h"
#include "common/system_path.h"
#include "lib/state.h"
#include "saves/saves.h"

namespace qm::cmd {

namespace {

// Gathers what the saves functions work with: the registry, session, data folder, approvals and
// launcher from the shared state, and the machine's places, which are looked up anew for each
// command.
Task<saves::SaveContext> save_context(AppState& state)
{
    places::Machine machine = co_await machine_places(state);
    co_return saves::SaveContext{*state.registry, *state.session, state.data_dir, std::move(machine), state.approvals,
                                 state.launcher};
}

// `gameId`, `folder`: the member allows the folder for that game, or takes that back.
Task<Result<ordered_json>> change_approval(CommandContext& ctx, places::Grant grant, bool allowed)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(fs::path folder, ctx.arg<fs::path>("folder"));
    auto save = co_await save_context(ctx.state());
    // Both branches pass the same grant kind through, so a withdrawal names the kind of access it
    // ends, not just the folder.
    if (allowed)
        QM_CO_TRY_VOID(co_await saves::allow_folder(save, std::move(game_id), std::move(folder), grant));
    else
        QM_CO_TRY_VOID(co_await saves::withdraw_folder(save, std::move(game_id), std::move(folder), grant));
    co_return ordered_json(nullptr);
}

}  // namespace

Task<Result<ordered_json>> read_rule_file(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto path_template, ctx.arg<std::string>("template"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY(auto text, co_await saves::read_rule_file(save, std::move(game_id), std::move(path_template)));
    // Null stands only for the absence of a text; a text that is present but empty is answered as
    // an empty string.
    co_return text ? json(std::move(*text)) : json(nullptr);
}

Task<Result<ordered_json>> rule_file_folders(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto templates, ctx.arg<std::vector<std::string>>("templates"));
    auto save = co_await save_context(ctx.state());
    co_return co_await saves::rule_file_folders(save, std::move(game_id), std::move(templates));
}

Task<Result<ordered_json>> save_status(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    auto save = co_await save_context(ctx.state());
    co_return co_await saves::save_status(save, std::move(game_id), std::move(rule));
}

Task<Result<ordered_json>> inspect_local_save(CommandContext& ctx)
{
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    QM_CO_TRY(fs::path install_dir, ctx.arg<fs::path>("installDir"));
    // Needs no game id, session or registry, so it takes the machine's places directly instead of
    // building a whole SaveContext.
    places::Machine machine = co_await machine_places(ctx.state());
    QM_CO_TRY(auto snapshot, co_await saves::inspect_local_save(ctx.state().data_dir, std::move(machine), std::move(rule),
                                                                std::move(install_dir)));
    co_return snapshot ? saves::snapshot_json(*snapshot) : ordered_json(nullptr);
}

Task<Result<ordered_json>> push_save(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    // Required, not defaulted: a call that leaves `force` out is refused rather than taken as
    // false.
    QM_CO_TRY(bool force, ctx.arg<bool>("force"));
    auto save = co_await save_context(ctx.state());
    co_return co_await saves::push_save(save, std::move(game_id), std::move(rule), force);
}

Task<Result<ordered_json>> pull_save(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    QM_CO_TRY(auto slot_id, ctx.arg<std::string>("slotId"));
    // The slot must be named, but a missing or null version is passed on as none.
    QM_CO_TRY(auto version_id, ctx.optional_arg<std::string>("versionId"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY(auto folder, co_await saves::pull_save(save, std::move(game_id), std::move(rule), std::move(slot_id),
                                                     std::move(version_id)));
    co_return json(std::move(folder));
}

Task<Result<ordered_json>> allow_save_folder(CommandContext& ctx)
{
    // Cloud saves both read a folder and write restored files into it, hence the wider grant;
    // allow_rule_folder asks for reading alone.
    return change_approval(ctx, places::Grant::read_and_replace, true);
}

Task<Result<ordered_json>> withdraw_save_folder(CommandContext& ctx)
{
    return change_approval(ctx, places::Grant::read_and_replace, false);
}

Task<Result<ordered_json>> allow_rule_folder(CommandContext& ctx)
{
    return change_approval(ctx, places::Grant::read, true);
}

Task<Result<ordered_json>> withdraw_rule_folder(CommandContext& ctx)
{
    // Takes back the read grant, the same kind that allow_rule_folder gives.
    return change_approval(ctx, places::Grant::read, false);
}

}  // namespace qm::cmd
