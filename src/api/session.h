#pragma once
// The saved sign-in: what the credential store keeps between runs, the session commands
// and the operations every server command starts with.

#include "api/client.h"
#include "common/executor.h"
#include "common/files.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sync.h"
#include "platform/credentials.h"
#include "platform/shell/events.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct StoredSession {
    std::string server_url;
    std::string token;
    std::string username;
    std::string role;
    std::optional<std::string> user_id;

    bool operator==(const StoredSession&) const = default;
};

using SessionLock = RwLocked<std::optional<StoredSession>>;

namespace api {

// Exactly one JSON value with white space around it; keys server_url, token, username,
// role (required) and user_id (string or null), or the five values by position.
Result<StoredSession> read_stored_session(std::string_view text);
// The compact object of the five keys in declaration order, user_id null when none.
std::string write_stored_session(const StoredSession& session);

// The server's user record.
struct UserInfo {
    std::string id;
    std::string username;
    std::string role;
    bool operator==(const UserInfo&) const = default;
};
Result<UserInfo> read_user_info(const json& value);
ordered_json write_user_info(const UserInfo& user);

// current_session's answer: userId is "" when the server never gave one.
struct SessionView {
    std::string user_id;
    std::string username;
    std::string role;
};
ordered_json write_session_view(const SessionView& view);

struct LoginResponse {
    std::string token;
    UserInfo user;
};
Result<LoginResponse> read_login_response(const json& value);
// The session check's answer: {"user": UserInfo}.
Result<UserInfo> read_session_body(const json& value);

// The credential-store entry of the sign-in: service "Quellmoor", account "device-token".
platform::CredentialKey credential_entry();
// Blocking (the keyring): tasks call these through the blocking pool.
Result<void> save_stored_session(platform::CredentialStore& store, const StoredSession& session);
// No entry counts as success.
Result<void> delete_stored_session(platform::CredentialStore& store);
// The start-up restore: the stored sign-in when it reads and belongs to the built-in
// server (its address exactly the normalised built-in one); an entry for another server is
// deleted; an unreadable one is left for the next start.
std::optional<StoredSession> restore_stored_session(platform::CredentialStore& store);

// The one way the online flag changes: net://online or net://offline only on a change.
void set_online(std::atomic<bool>& flag, shell::EventSink& events, bool value);

// A client for the stored sign-in, or NotSignedIn. No lock is held once it answers.
Task<Result<ApiClient>> client_from_session(SessionLock& session);
// GET "/auth/session": the server's user for the client's token.
Task<Result<UserInfo>> fetch_session_user(const ApiClient& client);

// The name a sign-in gives this computer: COMPUTERNAME, else HOSTNAME, else the host
// name the system reports (each when it is valid UTF-8 and not blank), else "Desktop".
// On Linux HOSTNAME is a shell's variable, seldom exported, and COMPUTERNAME is not set
// at all: the host name is the computer's name here.
std::string device_name(const char* (*getenv)(const char*), std::string_view host_name);
// The system's host name (uname's node name); "" when it cannot be read.
std::string system_host_name();
// The login body: deviceName, devicePlatform ("windows"), password, username; its keys
// go out in byte order.
json login_body(std::string_view device, std::string_view username, std::string_view password);

// How a sign-in or a session check asks for the realtime channel: a sign-in replaces a
// channel that runs for another token; a session check leaves a running one alone.
enum class RealtimeStart { replace, if_not_running };

// What the session commands reach besides the state: the realtime channel and the
// download runner belong to other parts of the program.
struct SessionHooks {
    std::function<void(const std::string& server_url, const std::string& token, RealtimeStart)> start_realtime;
    // Called after the realtime flags were cleared.
    std::function<void()> stop_realtime;
    std::function<void()> wake_downloads;
};

// The pieces of the application state that the session and relay commands use.
struct ServerContext {
    SessionLock& session;
    std::atomic<bool>& online;
    std::atomic<bool>& realtime_running;
    std::atomic<bool>& realtime_connected;
    fs::path offline_cache_dir;
    shell::EventSink& events;
    platform::CredentialStore& credentials;
    SessionHooks hooks;
};

// True for the server's answer that it no longer accepts the sign-in (401 or 403); any
// other failure leaves the sign-in alone.
bool rejects_sign_in(const AppError& error);
// What a rejected sign-in clears, as sign-out does: the stored entry (a refused deletion
// is dropped), the session, both realtime flags and the offline cache.
Task<void> forget_rejected_sign_in(ServerContext& ctx);

Task<Result<UserInfo>> sign_in(ServerContext& ctx, std::string username, std::string password);
Task<std::optional<SessionView>> current_session(ServerContext& ctx);
// Signs out only when the server rejects the sign-in; every other failure answers the
// stored user and counts as offline.
Task<Result<UserInfo>> verify_session(ServerContext& ctx);
Task<Result<void>> sign_out(ServerContext& ctx);

}  // namespace api
}  // namespace qm
