#pragma once
// The relay commands: any server path read or changed with the signed-in user's token,
// with reads answered from the offline cache while the server cannot be reached.

#include "api/session.h"

#include <optional>
#include <string>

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
json connectivity(ServerContext& ctx);
// GET "/auth/session": the flag becomes true when it answers a user, false on any failure.
Task<Result<bool>> recheck_connection(ServerContext& ctx);

}  // namespace qm::api
