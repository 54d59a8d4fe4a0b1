/*
 * Passes reads and changes on to the server and keeps the shared online flag in step with the
 * outcome. A good read is offered to the disk cache, and a read that fails with Network is
 * answered from there if it can be; a change has no such fallback and fails instead. In both, a
 * server call that fails with another kind of error returns it as it is and leaves the flag alone,
 * while the recheck takes such errors as offline unless they reject the sign-in.
 */
#include "api/relay.h"

#include "api/offline_cache.h"

namespace qm::api {

// The cache's file work runs on the blocking pool: a slow or hung disk must not hold the
// executor threads that every other command needs.
Task<Result<json>> api_get(ServerContext& ctx, std::string path)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    // Has to come before the request: if the folder is cleared while the answer is on its way, the
    // generation moves from, say, 4 to 5, and the store refuses the ticket holding 4.
    CacheTicket ticket = cache_ticket(ctx.offline_cache_dir);
    Result<json> answer = co_await client.get(path);
    const fs::path& dir = ctx.offline_cache_dir;
    if (answer.ok()) {
        set_online(ctx.online, ctx.events, true);
        const json& value = *answer;
        // The references stay valid because the coroutine keeps its locals while it waits for the
        // pool.
        auto store = [&dir, &path, &value, ticket] { return store_cached_answer(dir, path, value, ticket); };
        (void)co_await run_blocking(store);
        co_return answer;
    }
    if (answer.error().kind() != ErrorKind::Network) co_return answer;
    set_online(ctx.online, ctx.events, false);
    auto read = [&dir, &path] { return read_cached_answer(dir, path); };
    if (std::optional<json> cached = co_await run_blocking(read)) co_return std::move(*cached);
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
    // A change without a body hands JSON null to the client, except del, which takes no payload.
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

Task<json> connectivity(ServerContext& ctx)
{
    const fs::path& dir = ctx.offline_cache_dir;
    auto stat_home = [&dir] { return cached_at_ms(dir, "/home"); };
    std::optional<std::uint64_t> at = co_await run_blocking(stat_home);
    // cachedAtMs is null when no time can be read for a stored "/home" answer.
    co_return json{{"cachedAtMs", at ? json(*at) : json(nullptr)}, {"online", ctx.online.load()}};
}

Task<Result<bool>> recheck_connection(ServerContext& ctx)
{
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    Result<UserInfo> user = co_await fetch_session_user(client);
    if (!user.ok() && rejects_sign_in(user.error())) {
        // The server is back but no longer knows the token: staying offline would never
        // end, so the sign-in ends instead. The server did answer, so the flag is true.
        co_await forget_rejected_sign_in(ctx);
        set_online(ctx.online, ctx.events, true);
        co_return AppError::message(std::string(kSignInExpired));
    }
    bool online = user.ok();
    set_online(ctx.online, ctx.events, online);
    co_return online;
}

}  // namespace qm::api
