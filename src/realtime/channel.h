#pragma once
// The realtime push channel: while the member is signed in, one WebSocket to the server
// whose JSON text messages reach the page as "realtime://event", with
// "realtime://connected" and "realtime://disconnected" around each connection, and
// reconnects with a growing wait after failures.
//
// Only the task of the latest start may run or emit: a sign-out followed by a sign-in
// (or a sign-in as another member) while an older task is still connecting, open or
// waiting leaves that task to end at its next look without a word, so one member's
// messages never reach the next.

#include "api/session.h"  // RealtimeStart
#include "common/executor.h"
#include "common/json.h"
#include "common/shared_flag.h"
#include "platform/shell/events.h"
#include "realtime/transport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm::realtime {

using std::chrono::milliseconds;

// The channel's fixed durations; tests shorten them.
struct Timing {
    milliseconds first_backoff{2000};    // also the wait after a connection that had been open
    milliseconds max_backoff{60000};     // the doubling stops here
    milliseconds ping_period{20000};     // first ping one period after the connection opened
    milliseconds handshake_limit{30000}; // an attempt that has not opened by then has failed
};

// The text sent after each Ping frame.
inline constexpr std::string_view kPingText = R"({"type":"ping"})";

// The server address (as stored at sign-in) turned into the channel's address: trailing
// "/" removed, "https://" made "wss://", "http://" made "ws://", anything else put
// behind "wss://", then "/api/realtime".
std::string realtime_address(std::string_view server_url);
// "Bearer " and the token, or none when that is not a valid header value (a control
// character other than tab).
std::optional<std::string> authorization_value(std::string_view token);
// A text message that is one JSON value (white space around it allowed), or none.
std::optional<json> parse_message(std::string_view text);

// The life of one task, and the one place where it moves on.
enum class ChannelState { checking, connecting, open, after_attempt, waiting, ended };
enum class ChannelInput {
    wanted,            // the task's look found it is still the channel that is wanted
    unwanted,          // ... found the channel stopped or replaced
    opened,            // the attempt opened a connection
    attempt_failed,    // the attempt ended before a connection opened
    connection_ended,  // an open connection is over, however it ended
    wait_over,
};
struct ChannelProgress {
    ChannelState state = ChannelState::checking;
    milliseconds backoff{2000};  // the wait before the next attempt
};
// An input that does not belong to the state leaves the progress as it is.
ChannelProgress transition(const Timing& timing, ChannelProgress progress, ChannelInput input);

// The wait between attempts; tests record and shorten it.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual Task<void> wait(milliseconds duration) = 0;
};
std::shared_ptr<Waiter> timer_waiter();

class Channel : public std::enable_shared_from_this<Channel> {
public:
    struct Options {
        std::shared_ptr<Connector> connector;  // default: websocket_connector()
        std::shared_ptr<Waiter> waiter;        // default: timer_waiter()
        Timing timing;
        std::optional<asio::any_io_executor> executor;  // default: the global executor
    };

    // `running` and `connected` are the application state's two realtime flags.
    static std::shared_ptr<Channel> create(SharedFlag running, SharedFlag connected, Options options);
    static std::shared_ptr<Channel> create(SharedFlag running, SharedFlag connected)
    {
        return create(std::move(running), std::move(connected), Options{});
    }

    // Sets `running`; starts a task unless one already runs and `mode` lets it keep
    // going (a session check always does; a sign-in only when it runs for the same
    // address and token). Never waits and cannot fail.
    void start(std::shared_ptr<shell::EventSink> events, std::string server_url, std::string token,
               api::RealtimeStart mode);
    // After `running` was cleared: no task started before this may go on.
    void stopped();

    // Goes up with every start that began a task and every stop (tests).
    std::uint64_t generation() const;

private:
    Channel(SharedFlag running, SharedFlag connected, Options options);

    struct Run;
    static Task<void> task(std::shared_ptr<Channel> self, std::shared_ptr<Run> run);
    Task<void> serve(Run& run, Connection& connection);

    bool current(std::uint64_t generation) const;  // caller holds m_mutex
    bool wanted(std::uint64_t generation) const;
    // Each does its work only while `generation` is the wanted channel, and says so.
    bool mark_open(const Run& run);
    bool settle_attempt(const Run& run);
    void emit_message(const Run& run, const json& message);

    const SharedFlag m_running;
    const SharedFlag m_connected;
    const Options m_options;

    mutable std::mutex m_mutex;  // never held across a wait
    std::uint64_t m_generation = 0;
    std::optional<std::pair<std::string, std::string>> m_current;  // address and token of the running task
};

// The channel of the application state that owns these flags, made on first use with the
// real WebSocket client and the standard timing.
std::shared_ptr<Channel> channel_for(const SharedFlag& running, const SharedFlag& connected);

}  // namespace qm::realtime
