// The WebSocket client: Boost.Beast over Asio, TLS through OpenSSL. This is the only
// file that includes Beast (it is slow to compile); everything else sees transport.h.
#include "realtime/transport.h"

#include "api/roots.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <deque>

namespace qm::realtime {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a stop waits for the server to answer its Close before it drops the socket.
constexpr std::chrono::seconds kCloseGrace{1};

// No permessage-deflate: the client offers no extension.
using PlainWs = websocket::stream<beast::tcp_stream, false>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

// The stream with what arrived on it. Shared by the connection and its reader, which
// keeps reading for as long as the socket is open, so that a Ping from the server is
// answered and a Close noticed even while the channel is waiting for its next tick.
template <class Ws>
struct Link {
    template <class... Args>
    explicit Link(std::unique_ptr<ssl::context> context, Args&&... args)
        : tls(std::move(context)), ws(std::forward<Args>(args)...), wakeup(ws.get_executor())
    {
    }

    void push(Incoming incoming)
    {
        queue.push_back(std::move(incoming));
        wakeup.cancel();
    }
    void drop()
    {
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    std::unique_ptr<ssl::context> tls;  // outlives the stream that uses it
    Ws ws;
    beast::flat_buffer buffer;
    std::deque<Incoming> queue;
    asio::steady_timer wakeup;  // cancelled whenever something arrives
    bool ended = false;
};

template <class Ws>
Task<void> read_loop(std::shared_ptr<Link<Ws>> link)
{
    for (;;) {
        link->buffer.clear();
        auto [ec, size] = co_await link->ws.async_read(link->buffer, kTuple);
        if (ec) {
            link->ended = true;
            link->push({Incoming::Kind::ended, {}});
            co_return;
        }
        link->push({link->ws.got_text() ? Incoming::Kind::text : Incoming::Kind::binary,
                    beast::buffers_to_string(link->buffer.data())});
    }
}

template <class Ws>
class BeastConnection final : public Connection {
public:
    explicit BeastConnection(std::shared_ptr<Link<Ws>> link) : m_link(std::move(link)) {}
    // Closing the socket ends the reader, which lets the stream go.
    ~BeastConnection() override { m_link->drop(); }

    Task<std::optional<Incoming>> receive_until(std::chrono::steady_clock::time_point deadline) override
    {
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
            if (!m_link->queue.empty()) {
                Incoming next = std::move(m_link->queue.front());
                m_link->queue.pop_front();
                co_return next;
            }
            m_link->wakeup.expires_at(deadline);
            co_await m_link->wakeup.async_wait(kTuple);
        }
    }

    Task<bool> send_ping() override
    {
        auto [ec] = co_await m_link->ws.async_ping(websocket::ping_data{}, kTuple);
        co_return !ec;
    }

    Task<bool> send_text(std::string text) override
    {
        m_link->ws.text(true);
        auto [ec, size] = co_await m_link->ws.async_write(asio::buffer(text), kTuple);
        co_return !ec;
    }

    Task<bool> flush() override
    {
        // Beast writes the Pong inside the reader's own read, before it reads on; a Pong
        // that cannot be written ends that read, and the connection with it.
        co_return true;
    }

    Task<void> close() override
    {
        if (!m_link->ended) {
            asio::steady_timer guard(m_link->ws.get_executor(), kCloseGrace);
            guard.async_wait([link = m_link](error_code ec) {
                if (!ec) link->drop();
            });
            websocket::close_reason no_code;  // an empty Close frame: no status code, no reason
            co_await m_link->ws.async_close(no_code, kTuple);
            guard.cancel();
        }
        m_link->drop();
    }

private:
    std::shared_ptr<Link<Ws>> m_link;
};

bool is_ip_literal(const std::string& host)
{
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

Result<std::unique_ptr<ssl::context>> tls_context()
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         ec);
    if (ec) return AppError::network("TLS set-up failed: " + ec.message());
    // Only the built-in roots: the system's certificate store is never loaded.
    QM_TRY(std::string roots, api::trusted_roots_pem());
    context->add_certificate_authority(asio::buffer(roots), ec);
    if (ec) return AppError::network("TLS set-up failed: " + ec.message());
    context->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return AppError::network("TLS set-up failed: " + ec.message());
    return context;
}

// Asks OpenSSL to check the certificate against the name (or address) the client dialled.
bool expect_peer_name(SSL* ssl, const std::string& host)
{
    if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

template <class Ws>
Task<Result<std::unique_ptr<Connection>>> open_link(std::shared_ptr<Link<Ws>> link, WsTarget target,
                                                   std::string authorization, std::chrono::milliseconds limit)
{
    auto executor = link->ws.get_executor();
    auto resolver = std::make_shared<tcp::resolver>(executor);
    // One limit for the whole attempt: name lookup, TCP, TLS and the opening handshake.
    struct Deadline {
        bool done = false;
        bool passed = false;
    };
    auto deadline = std::make_shared<Deadline>();
    asio::steady_timer guard(executor, limit);
    guard.async_wait([link, resolver, deadline](error_code ec) {
        if (ec || deadline->done) return;
        deadline->passed = true;
        resolver->cancel();
        link->drop();
    });
    auto fail = [&](std::string_view step, const error_code& ec) -> Result<std::unique_ptr<Connection>> {
        deadline->done = true;
        guard.cancel();
        link->drop();
        if (deadline->passed) return AppError::network("the connection did not open in time");
        return AppError::network(std::string(step) + ": " + ec.message());
    };

    auto [resolve_ec, endpoints] = co_await resolver->async_resolve(target.host, std::to_string(target.port), kTuple);
    if (resolve_ec || deadline->passed) co_return fail("name lookup", resolve_ec);
    auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(link->ws).async_connect(endpoints, kTuple);
    if (connect_ec || deadline->passed) co_return fail("connect", connect_ec);

    if constexpr (std::is_same_v<Ws, TlsWs>) {
        if (!expect_peer_name(link->ws.next_layer().native_handle(), target.host))
            co_return fail("TLS", error_code(EINVAL, boost::system::generic_category()));
        auto [tls_ec] = co_await link->ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
        if (tls_ec || deadline->passed) co_return fail("TLS", tls_ec);
    }

    // The one header the program adds; nothing identifies the client beyond it.
    link->ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        request.set(http::field::authorization, authorization);
    }));
    auto [handshake_ec] = co_await link->ws.async_handshake(target.host_header, target.resource, kTuple);
    if (handshake_ec || deadline->passed) co_return fail("opening handshake", handshake_ec);
    deadline->done = true;
    guard.cancel();

    Link<Ws>* raw = link.get();  // the callback lives inside the stream, so never longer than the link
    link->ws.control_callback([raw](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) raw->push({Incoming::Kind::ping, std::string(payload)});
        if (kind == websocket::frame_type::pong) raw->push({Incoming::Kind::pong, std::string(payload)});
    });
    asio::co_spawn(executor, read_loop(link), asio::detached);
    co_return std::unique_ptr<Connection>(new BeastConnection<Ws>(std::move(link)));
}

class BeastConnector final : public Connector {
public:
    Task<Result<std::unique_ptr<Connection>>> connect(std::string address, std::string authorization,
                                                      std::chrono::milliseconds limit) override
    {
        std::optional<WsTarget> target = parse_ws_address(address);
        if (!target) co_return AppError::network("not a WebSocket address");
        auto executor = co_await asio::this_coro::executor;
        if (!target->tls) {
            auto link = std::make_shared<Link<PlainWs>>(nullptr, executor);
            co_return co_await open_link(std::move(link), std::move(*target), std::move(authorization), limit);
        }
        QM_CO_TRY(std::unique_ptr<ssl::context> context, tls_context());
        ssl::context& ref = *context;
        auto link = std::make_shared<Link<TlsWs>>(std::move(context), executor, ref);
        co_return co_await open_link(std::move(link), std::move(*target), std::move(authorization), limit);
    }
};

}  // namespace

std::shared_ptr<Connector> websocket_connector()
{
    return std::make_shared<BeastConnector>();
}

}  // namespace qm::realtime
