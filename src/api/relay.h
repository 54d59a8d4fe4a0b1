#pragma once
// The relay commands: any server path read or changed with the signed-in user's token,
// with reads answered from the offline cache while the server cannot be reached.

#include "api/session.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

enum class ChangeMethod { post, put, patch, del };

// GET: fresh answers are cached; a Network failure answers the cached copy or Unreachable.
Task<Result<json>> api_get(ServerContext& ctx, std::string path);
// POST, PUT, PATCH with `body` (none sends the JSON text null), DELETE without a body.
// A Network failure becomes NeedsConnection("That"). Nothing is cached.
Task<Result<json>> api_change(ServerContext& ctx, ChangeMethod method, std::string path, std::optional<json> body);
// The common ending of the change relays.
Result<json> relay_change_result(ServerContext& ctx, Result<json> outcome);

// {"cachedAtMs": time of the cached "/home" or null, "online": the flag}. No request.
Task<json> connectivity(ServerContext& ctx);

// recheck_connection's failure when the server rejected the sign-in.
inline constexpr std::string_view kSignInExpired = "Your sign-in has expired. Sign in again.";
// GET "/auth/session": the flag becomes true when it answers a user, false on any other
// failure. When the server rejects the sign-in (rejects_sign_in), the sign-in is
// forgotten as verify_session forgets it, the flag becomes true and the answer is the
// Message kSignInExpired.
Task<Result<bool>> recheck_connection(ServerContext& ctx);

}  // namespace qm::api
