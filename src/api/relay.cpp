#include "api/relay.h"

#include "api/offline_cache.h"

namespace qm::api {

Task<Result<json>> api_get(ServerContext& ctx, std::string path)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    CacheTicket ticket = cache_ticket(ctx.offline_cache_dir);
    Result<json> answer = co_await client.get(path);
    if (answer.ok()) {
        set_online(ctx.online, ctx.events, true);
        store_cached_answer(ctx.offline_cache_dir, path, *answer, ticket);
        co_return answer;
    }
    if (answer.error().kind() != ErrorKind::Network) co_return answer;
    set_online(ctx.online, ctx.events, false);
    if (auto cached = read_cached_answer(ctx.offline_cache_dir, path)) co_return std::move(*cached);
    co_return AppError::unreachable(answer.error().detail());
}

Result<json> relay_change_result(ServerContext& ctx, Result<json> outcome)
{
    if (outcome.ok()) {
        set_online(ctx.online, ctx.events, true);
        return outcome;
    }
    if (outcome.error().kind() == ErrorKind::Network) {
        set_online(ctx.online, ctx.events, false);
        return AppError::needs_connection("That");
    }
    return outcome;
}

Task<Result<json>> api_change(ServerContext& ctx, ChangeMethod method, std::string path, std::optional<json> body)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    json payload = body ? std::move(*body) : json(nullptr);
    Result<json> outcome = AppError::not_signed_in();
    switch (method) {
    case ChangeMethod::post: outcome = co_await client.post(std::move(path), std::move(payload)); break;
    case ChangeMethod::put: outcome = co_await client.put(std::move(path), std::move(payload)); break;
    case ChangeMethod::patch: outcome = co_await client.patch(std::move(path), std::move(payload)); break;
    case ChangeMethod::del: outcome = co_await client.del(std::move(path)); break;
    }
    co_return relay_change_result(ctx, std::move(outcome));
}

json connectivity(ServerContext& ctx)
{
    auto at = cached_at_ms(ctx.offline_cache_dir, "/home");
    return json{{"cachedAtMs", at ? json(*at) : json(nullptr)}, {"online", ctx.online.load()}};
}

Task<Result<bool>> recheck_connection(ServerContext& ctx)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    Result<UserInfo> user = co_await fetch_session_user(client);
    bool online = user.ok();
    set_online(ctx.online, ctx.events, online);
    co_return online;
}

}  // namespace qm::api
