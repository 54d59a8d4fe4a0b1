#pragma once
// The play session on the server, as the launcher and its watcher speak it.

#include "api/client.h"
#include "common/json.h"
#include "common/result.h"
#include "install/running.h"

#include <cstdint>
#include <string>

namespace qm {

struct SessionResponse {
    std::string id;
    std::string started_at;
};

// {"id", "startedAt"} (both strings; other members ignored), or the two in an array.
Result<SessionResponse> read_session_response(const json& value);

// gameId, title, sessionId, startedAt, seconds, and startedBy: {userId, username}.
ordered_json running_game_json(const RunningGame& game);

// POST /play/sessions {gameId, shareActivity}: the server's errors unchanged, and a
// "Malformed response: ..." for an answer that is not a session.
Task<Result<SessionResponse>> open_play_session(const ApiClient& client, const std::string& game_id,
                                                bool share_activity);
// POST /play/sessions/{id}/heartbeat and /end with {seconds}; the session id goes into
// the path as it came.
Task<Result<json>> send_heartbeat(const ApiClient& client, const std::string& session_id, std::uint64_t seconds);
Task<Result<json>> end_play_session(const ApiClient& client, const std::string& session_id, std::uint64_t seconds);

}  // namespace qm
