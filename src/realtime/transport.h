#pragma once
// The WebSocket under the push channel, behind a small interface: the channel's rules
// (when to ping, when to give up, what to emit) never see the library that speaks the
// protocol, and tests can stand in for it.

#include "common/executor.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::realtime {

// One thing that arrived on an open connection.
struct Incoming {
    enum class Kind {
        text,
        binary,
        ping,
        pong,
        // A Close from the server, the end of the stream or a failure while receiving;
        // nothing follows it.
        ended,
    };
    Kind kind = Kind::ended;
    std::string data;
};

// One open WebSocket connection. It lives on the executor of the task that opened it
// and is used from that task alone.
class Connection {
public:
    virtual ~Connection() = default;
    // The next thing that arrives, or none once `deadline` has passed (also when
    // something is waiting: a deadline that is due is never put off).
    virtual Task<std::optional<Incoming>> receive_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Each answers false when the frame could not be written.
    virtual Task<bool> send_ping() = 0;  // an empty Ping frame
    virtual Task<bool> send_text(std::string text) = 0;
    // Sends whatever the connection queued by itself (the Pong to a server's Ping).
    virtual Task<bool> flush() = 0;
    // A Close frame without status code or reason; the connection is gone afterwards.
    virtual Task<void> close() = 0;
};

class Connector {
public:
    virtual ~Connector() = default;
    // Opens a connection to a "ws://" or "wss://" address with the one added header
    // `Authorization` (`authorization`, already checked to be a valid header value).
    // Resolving, connecting, TLS and the opening handshake together may take at most
    // `limit`. The error's text says why, for tests; the channel drops it.
    virtual Task<Result<std::unique_ptr<Connection>>> connect(std::string address, std::string authorization,
                                                              std::chrono::milliseconds limit) = 0;
};

// The real one: Boost.Beast over Asio, TLS through OpenSSL trusting only the built-in
// roots (and, in test builds, QUELLMOOR_TEST_CA_FILE), the server's name checked.
std::shared_ptr<Connector> websocket_connector();

// What an address names.
struct WsTarget {
    bool tls = false;
    std::string host;       // without brackets for an IPv6 literal
    std::uint16_t port = 0;
    std::string host_header;  // the address's host and port as written (no user information)
    std::string resource;     // path and query, "/" when empty
};
// An absolute "ws://" or "wss://" address with a host, or none.
std::optional<WsTarget> parse_ws_address(std::string_view address);

}  // namespace qm::realtime
