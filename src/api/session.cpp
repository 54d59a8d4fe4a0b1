/*
 * Holds one sign-in in step across the credential-store entry, the in-memory session, the realtime
 * flags and hooks, and the offline cache. The record readers and writers turn JSON into checked
 * structs, and the credential functions use them for the stored entry. At start-up
 * restore_stored_session yields the saved sign-in; verify_session then asks the server about it
 * and either refreshes it, keeps it as offline or forgets it. Keyring and cache work runs through
 * the blocking pool, while the session itself is reached through its read or write lock.
 */
#include "api/session.h"

#include "api/offline_cache.h"
#include "common/text.h"

#include <cstdlib>
#include <sys/utsname.h>

namespace qm::api {

namespace {

constexpr const char* kService = "Quellmoor";
constexpr const char* kAccount = "device-token";

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

Result<StoredSession> read_stored_session(std::string_view text)
{
    // Parsing comes before the field checks, so text that is not JSON and a record with a missing
    // field both end as a failed Result, which restore_stored_session treats alike.
    QM_TRY(json value, parse_json_strict(text));
    QM_TRY(auto r, RecordReader::open(value, "StoredSession", {"server_url", "token", "username", "role", "user_id"}));
    StoredSession s;
    QM_TRY(s.server_url, r.required<std::string>("server_url"));
    QM_TRY(s.token, r.required<std::string>("token"));
    QM_TRY(s.username, r.required<std::string>("username"));
    QM_TRY(s.role, r.required<std::string>("role"));
    QM_TRY(s.user_id, r.optional<std::string>("user_id"));
    return s;
}

std::string write_stored_session(const StoredSession& s)
{
    ordered_json o;
    o["server_url"] = s.server_url;
    o["token"] = s.token;
    o["username"] = s.username;
    o["role"] = s.role;
    // The key is written even without an id, so the entry has the same five keys in either case.
    o["user_id"] = s.user_id ? ordered_json(*s.user_id) : ordered_json(nullptr);
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler of dump would throw
    // instead. The indent of -1 keeps the text on one line.
    return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<UserInfo> read_user_info(const json& value)
{
    QM_TRY(auto r, RecordReader::open(value, "UserInfo", {"id", "username", "role"}));
    UserInfo u;
    QM_TRY(u.id, r.required<std::string>("id"));
    QM_TRY(u.username, r.required<std::string>("username"));
    QM_TRY(u.role, r.required<std::string>("role"));
    return u;
}

ordered_json write_user_info(const UserInfo& u)
{
    return ordered_json{{"id", u.id}, {"username", u.username}, {"role", u.role}};
}

ordered_json write_session_view(const SessionView& v)
{
    return ordered_json{{"userId", v.user_id}, {"username", v.username}, {"role", v.role}};
}

Result<LoginResponse> read_login_response(const json& value)
{
    QM_TRY(auto r, RecordReader::open(value, "LoginResponse", {"token", "user"}));
    LoginResponse out;
    QM_TRY(out.token, r.required<std::string>("token"));
    const json* user = r.find("user");
    // A nested record is looked up by hand, so its absence is reported here and its contents are
    // checked by read_user_info.
    if (!user) return AppError::message("missing field `user`");
    QM_TRY(out.user, read_user_info(*user));
    return out;
}

Result<UserInfo> read_session_body(const json& value)
{
    QM_TRY(auto r, RecordReader::open(value, "SessionBody", {"user"}));
    const json* user = r.find("user");
    if (!user) return AppError::message("missing field `user`");
    return read_user_info(*user);
}

// ---------------------------------------------------------------------------------------
// The credential-store entry

platform::CredentialKey credential_entry()
{
    return {kService, kAccount};
}

Result<void> save_stored_session(platform::CredentialStore& store, const StoredSession& session)
{
    return store.write(credential_entry(), write_stored_session(session));
}

Result<void> delete_stored_session(platform::CredentialStore& store)
{
    QM_TRY(auto outcome, store.remove(credential_entry()));
    (void)outcome;  // an entry that was already gone counts as deleted
    return {};
}

std::optional<StoredSession> restore_stored_session(platform::CredentialStore& store)
{
    auto found = store.read(credential_entry());
    // A status other than found reads as signed out, and the store is left untouched.
    if (found.status != platform::CredentialRead::Status::found) return std::nullopt;
    auto session = read_stored_session(found.secret);
    // Left in place: the same text is tried again at the next start.
    if (!session.ok()) return std::nullopt;
    // Creating a client gives the built-in address in the form that base() answers. sign_in stores
    // that same form, which is why plain string equality is enough below.
    auto client = ApiClient::create(builtin_server_url(), std::nullopt);
    if (client.ok() && client->base() == session->server_url) return std::move(session).value();
    // A sign-in for another server (or a build whose address makes no client).
    (void)delete_stored_session(store);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Shared operations

void set_online(std::atomic<bool>& flag, shell::EventSink& events, bool value)
{
    if (flag.exchange(value) != value) events.emit(value ? "net://online" : "net://offline", json(value));
}

Task<Result<ApiClient>> client_from_session(SessionLock& session)
{
    auto current = co_await session.read();
    if (!*current) co_return AppError::not_signed_in();
    // Address and token are taken under one read lock, so they belong to the same sign-in. The
    // lock ends with this coroutine, before the caller sends its request.
    co_return ApiClient::create((*current)->server_url, (*current)->token);
}

Task<Result<UserInfo>> fetch_session_user(const ApiClient& client)
{
    return client.get_record<UserInfo>("/auth/session", read_session_body);
}

std::string device_name(const char* (*getenv)(const char*), std::string_view host_name)
{
    // Validity is tested before trimming, and a blank name counts as missing. With COMPUTERNAME
    // set to two spaces and HOSTNAME to "den", the answer is "den".
    auto usable = [](std::string_view name) { return is_valid_utf8(name) && !trim_white_space(name).empty(); };
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"})
        if (const char* v = getenv(variable); v && usable(v)) return v;
    if (usable(host_name)) return std::string(host_name);
    return "Desktop";
}

std::string system_host_name()
{
    utsname system{};
    // An empty answer fails the usable test in device_name, which then falls back to "Desktop".
    if (::uname(&system) != 0) return "";
    return system.nodename;
}

json login_body(std::string_view device, std::string_view username, std::string_view password)
{
    return json{{"deviceName", device}, {"devicePlatform", "windows"}, {"password", password}, {"username", username}};
}

// ---------------------------------------------------------------------------------------
// The blocking steps: the keyring answers over D-Bus (and may wait for a desktop prompt),
// and the cache folder may sit on a slow disk, so neither holds an executor thread.

namespace {

Task<Result<void>> save_in_pool(platform::CredentialStore& store, const StoredSession& session)
{
    // The lambda holds references only. That works because the co_await below keeps this frame,
    // and with it the caller's store and session, waiting until the pool has finished.
    auto save = [&store, &session] { return save_stored_session(store, session); };
    co_return co_await run_blocking(save);
}

Task<Result<void>> delete_in_pool(platform::CredentialStore& store)
{
    auto remove = [&store] { return delete_stored_session(store); };
    co_return co_await run_blocking(remove);
}

Task<void> clear_cache_in_pool(const fs::path& dir)
{
    auto clear = [&dir] { clear_offline_cache(dir); };
    co_await run_blocking(clear);
}

}  // namespace

bool rejects_sign_in(const AppError& error)
{
    // The kind is tested first because a status counts here only for an answer from the server. A
    // 401 or 403 gives true; a 500 or a Network failure gives false.
    return error.kind() == ErrorKind::Server && (error.status() == 401 || error.status() == 403);
}

Task<void> forget_rejected_sign_in(ServerContext& ctx)
{
    // A refused deletion leaves the entry for the next start, which asks the server again.
    (void)co_await delete_in_pool(ctx.credentials);
    {
        // The inner scope drops the write lock before the hook runs and the cache is cleared, so
        // neither holds up readers of the session.
        auto current = co_await ctx.session.write();
        current->reset();
    }
    // The flags go down before the hook, which expects to find them cleared.
    ctx.realtime_running.exchange(false);
    ctx.realtime_connected.exchange(false);
    if (ctx.hooks.stop_realtime) ctx.hooks.stop_realtime();
    co_await clear_cache_in_pool(ctx.offline_cache_dir);
}

// ---------------------------------------------------------------------------------------
// Commands

Task<Result<UserInfo>> sign_in(ServerContext& ctx, std::string username, std::string password)
{
    // The client for signing in has no token yet; the one the server issues goes into the stored
    // session below.
    QM_CO_TRY(ApiClient client, ApiClient::create(builtin_server_url(), std::nullopt));
    // The plus sign turns the lambda into the plain function pointer that device_name takes.
    std::string device = device_name(+[](const char* n) -> const char* { return std::getenv(n); }, system_host_name());
    QM_CO_TRY(LoginResponse login, co_await client.post_record<LoginResponse>(
                                       "/auth/login", login_body(device, username, password), false, read_login_response));

    // The client's base() is stored rather than the raw built-in address, since
    // restore_stored_session compares against base() and deletes an entry that differs.
    StoredSession session{client.base(), login.token, login.user.username, login.user.role, login.user.id};
    // Answers cached under an earlier sign-in must not be served to the new user, so the cache is
    // emptied before the new session exists.
    co_await clear_cache_in_pool(ctx.offline_cache_dir);
    // A failed save ends the sign-in here: realtime is not started and the in-memory session keeps
    // its earlier value.
    QM_CO_TRY_VOID(co_await save_in_pool(ctx.credentials, session));
    // This has to stay ahead of the block below, which moves the session's strings away.
    if (ctx.hooks.start_realtime) ctx.hooks.start_realtime(session.server_url, session.token, RealtimeStart::replace);
    {
        auto current = co_await ctx.session.write();
        *current = std::move(session);
    }
    if (ctx.hooks.wake_downloads) ctx.hooks.wake_downloads();
    co_return login.user;
}

Task<std::optional<SessionView>> current_session(ServerContext& ctx)
{
    auto current = co_await ctx.session.read();
    if (!*current) co_return std::nullopt;
    const StoredSession& s = **current;
    // The view is copied while the read lock is held and leaves out the token and the server
    // address.
    co_return SessionView{s.user_id.value_or(""), s.username, s.role};
}

Task<Result<UserInfo>> verify_session(ServerContext& ctx)
{
    // Without a session this answers NotSignedIn before a request is made. The lock is free during
    // the request, so the session may change meanwhile and is looked up again below.
    QM_CO_TRY(ApiClient client, co_await client_from_session(ctx.session));
    Result<UserInfo> checked = co_await fetch_session_user(client);

    if (checked.ok()) {
        const UserInfo& user = *checked;
        set_online(ctx.online, ctx.events, true);
        {
            // The lock is held across the save, so the entry and memory change together.
            auto current = co_await ctx.session.write();
            // An empty stored id differs from any string, so an entry saved without an id gets one
            // here. When the id already matches, the store is not written.
            if (*current && (*current)->user_id != user.id) {
                (*current)->user_id = user.id;
                (void)co_await save_in_pool(ctx.credentials, **current);  // memory keeps the id even if the store refuses
            }
        }
        if (!ctx.realtime_running.load()) {
            // The hook runs under this read lock, so it must not wait for the write lock.
            auto current = co_await ctx.session.read();
            if (*current && ctx.hooks.start_realtime)
                ctx.hooks.start_realtime((*current)->server_url, (*current)->token, RealtimeStart::if_not_running);
        }
        if (ctx.hooks.wake_downloads) ctx.hooks.wake_downloads();
        co_return checked;
    }

    // Only the server's word that it no longer knows the sign-in ends it. A 500, a 502 from
    // a proxy, a 429 or a broken answer says nothing about the token: the member stays
    // signed in and the client counts as offline, as when the server cannot be reached.
    if (rejects_sign_in(checked.error())) {
        co_await forget_rejected_sign_in(ctx);
        co_return checked;
    }
    // The stored user is answered as a success even though the check failed; callers learn about
    // the failure from the online flag. A missing user id becomes "".
    set_online(ctx.online, ctx.events, false);
    auto current = co_await ctx.session.read();
    if (!*current) co_return AppError::not_signed_in();
    const StoredSession& s = **current;
    co_return UserInfo{s.user_id.value_or(""), s.username, s.role};
}

Task<Result<void>> sign_out(ServerContext& ctx)
{
    // Realtime stops first, so the channel is told to end before its token is deleted.
    ctx.realtime_running.exchange(false);
    ctx.realtime_connected.exchange(false);
    if (ctx.hooks.stop_realtime) ctx.hooks.stop_realtime();
    // A refused deletion returns its failure with the in-memory session and the cache still in
    // place. Clearing memory first would show the user as signed out while the entry came back at
    // the next start.
    QM_CO_TRY_VOID(co_await delete_in_pool(ctx.credentials));
    {
        auto current = co_await ctx.session.write();
        current->reset();
    }
    co_await clear_cache_in_pool(ctx.offline_cache_dir);
    co_return Result<void>{};
}

}  // namespace qm::api
