/*
 * Passes the page's own path and JSON body to the api module and hands back its answer or error.
 * The commands that carry a body share relay_change and differ only in the method they give it.
 * Each command builds its own ServerGlue from the context and awaits the call while that object is
 * still in its frame.
 */
#include "lib/cmd_relay.h"

#include "api/relay.h"
#include "lib/server_glue.h"

namespace qm::cmd {

namespace {

// POST, PUT and PATCH: `body` absent or null sends the JSON text null.
Task<Result<ordered_json>> relay_change(CommandContext& ctx, api::ChangeMethod method)
{
    QM_CO_TRY(std::string path, ctx.arg<std::string>("path"));
    // optional_arg turns a missing key and an explicit null into the same empty optional, so the
    // two cannot be told apart from here on.
    QM_CO_TRY(std::optional<json> body, ctx.optional_arg<json>("body"));
    ServerGlue glue(ctx);
    co_return co_await api::api_change(glue.context(), method, std::move(path), std::move(body));
}

}  // namespace

Task<Result<ordered_json>> api_get(CommandContext& ctx)
{
    QM_CO_TRY(std::string path, ctx.arg<std::string>("path"));
    ServerGlue glue(ctx);
    co_return co_await api::api_get(glue.context(), std::move(path));
}

Task<Result<ordered_json>> api_post(CommandContext& ctx)
{
    return relay_change(ctx, api::ChangeMethod::post);
}

Task<Result<ordered_json>> api_put(CommandContext& ctx)
{
    return relay_change(ctx, api::ChangeMethod::put);
}

Task<Result<ordered_json>> api_patch(CommandContext& ctx)
{
    return relay_change(ctx, api::ChangeMethod::patch);
}

Task<Result<ordered_json>> api_delete(CommandContext& ctx)
{
    QM_CO_TRY(std::string path, ctx.arg<std::string>("path"));
    ServerGlue glue(ctx);
    // A `body` argument sent with a delete is never read; the call goes out with none.
    co_return co_await api::api_change(glue.context(), api::ChangeMethod::del, std::move(path), std::nullopt);
}

Task<Result<ordered_json>> connectivity(CommandContext& ctx)
{
    ServerGlue glue(ctx);
    co_return co_await api::connectivity(glue.context());
}

Task<Result<ordered_json>> recheck_connection(CommandContext& ctx)
{
    ServerGlue glue(ctx);
    // Only a failed recheck ends as an error; being offline is a normal answer, false.
    QM_CO_TRY(bool online, co_await api::recheck_connection(glue.context()));
    co_return json(online);
}

}  // namespace qm::cmd
