/*
 * Sends the play session's requests through ApiClient and converts their data to and from JSON.
 * open_play_session yields the id that the heartbeat and end requests then carry in their paths.
 */
#include "launcher/session.h"

namespace qm {

// A missing or mistyped field ends the reading with an error, which open_play_session wraps in its
// own message.
Result<SessionResponse> read_session_response(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "SessionResponse", {"id", "startedAt"}));
    SessionResponse s;
    QM_TRY(s.id, rec.required<std::string>("id"));
    QM_TRY(s.started_at, rec.required<std::string>("startedAt"));
    return s;
}

ordered_json running_game_json(const RunningGame& game)
{
    return ordered_json{{"gameId", game.game_id},
                {"title", game.title},
                {"sessionId", game.session_id},
                {"startedAt", game.started_at},
                {"seconds", game.seconds},
                {"startedBy", ordered_json{{"userId", game.started_by.user_id}, {"username", game.started_by.username}}}};
}

// The arguments are references, so they must stay alive until the task has finished; awaiting it
// at once ensures that.
Task<Result<SessionResponse>> open_play_session(const ApiClient& client, const std::string& game_id,
                                                bool share_activity)
{
    json body{{"gameId", game_id}, {"shareActivity", share_activity}};
    std::string path = "/play/sessions";
    QM_CO_TRY(json answer, co_await client.post(std::move(path), std::move(body)));
    auto session = read_session_response(answer);
    if (!session.ok()) co_return AppError::message("Malformed response: " + session.error().message());
    co_return std::move(session).value();
}

// `seconds` is the whole play time so far, not the time since the last heartbeat.
Task<Result<json>> send_heartbeat(const ApiClient& client, const std::string& session_id, std::uint64_t seconds)
{
    json body{{"seconds", seconds}};
    std::string path = "/play/sessions/" + session_id + "/heartbeat";
    co_return co_await client.post(std::move(path), std::move(body));
}

// tell_end passes the result to end_was_heard, so the error has to come back as it is.
Task<Result<json>> end_play_session(const ApiClient& client, const std::string& session_id, std::uint64_t seconds)
{
    json body{{"seconds", seconds}};
    std::string path = "/play/sessions/" + session_id + "/end";
    co_return co_await client.post(std::move(path), std::move(body));
}

}  // namespace qm
