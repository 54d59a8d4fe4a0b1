#include "lib/cmd_saves.h"

#include "lib/places.h"
#include "lib/state.h"
#include "saves/saves.h"

namespace qm::cmd {

namespace {

Task<saves::SaveContext> save_context(AppState& state)
{
    GuardedPlaces guarded = co_await guarded_places(state);
    co_return saves::SaveContext{*state.registry, *state.session, state.data_dir, std::move(guarded), state.launcher};
}

}  // namespace

Task<Result<ordered_json>> read_rule_file(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto path_template, ctx.arg<std::string>("template"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY(auto text, co_await saves::read_rule_file(save, std::move(game_id), std::move(path_template)));
    co_return text ? json(std::move(*text)) : json(nullptr);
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
    QM_CO_TRY(auto install_dir, ctx.arg<std::string>("installDir"));
    GuardedPlaces guarded = co_await guarded_places(ctx.state());
    QM_CO_TRY(auto snapshot, co_await saves::inspect_local_save(ctx.state().data_dir, std::move(guarded), std::move(rule),
                                                                std::move(install_dir)));
    co_return snapshot ? saves::snapshot_json(*snapshot) : ordered_json(nullptr);
}

Task<Result<ordered_json>> push_save(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    QM_CO_TRY(bool force, ctx.arg<bool>("force"));
    auto save = co_await save_context(ctx.state());
    co_return co_await saves::push_save(save, std::move(game_id), std::move(rule), force);
}

Task<Result<ordered_json>> pull_save(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto rule, ctx.arg<saves::SaveRule>("rule"));
    QM_CO_TRY(auto slot_id, ctx.arg<std::string>("slotId"));
    QM_CO_TRY(auto version_id, ctx.optional_arg<std::string>("versionId"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY(auto folder, co_await saves::pull_save(save, std::move(game_id), std::move(rule), std::move(slot_id),
                                                     std::move(version_id)));
    co_return json(std::move(folder));
}

Task<Result<ordered_json>> allow_save_folder(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto folder, ctx.arg<std::string>("folder"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY_VOID(co_await saves::allow_save_folder(save, std::move(game_id), std::move(folder)));
    co_return ordered_json(nullptr);
}

Task<Result<ordered_json>> withdraw_save_folder(CommandContext& ctx)
{
    QM_CO_TRY(auto game_id, ctx.arg<std::string>("gameId"));
    QM_CO_TRY(auto folder, ctx.arg<std::string>("folder"));
    auto save = co_await save_context(ctx.state());
    QM_CO_TRY_VOID(co_await saves::withdraw_save_folder(save, std::move(game_id), std::move(folder)));
    co_return ordered_json(nullptr);
}

}  // namespace qm::cmd
