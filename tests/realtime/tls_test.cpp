// The WebSocket over TLS: only the built-in roots (here with the fake archive's test CA)
// are trusted, and the certificate must name the host that was dialled.
#include "realtime/transport.h"
#include "server_fixture.h"

#include <boost/asio/strand.hpp>

using namespace qm;
using namespace qm::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Opens and closes one connection; answers why it did not open, or none.
Task<std::optional<std::string>> try_open(std::string address, std::string authorization)
{
    auto opened = co_await realtime::websocket_connector()->connect(address, authorization, 10s);
    if (!opened.ok()) co_return opened.error().message();
    co_await (*opened)->close();
    co_return std::nullopt;
}

std::optional<std::string> open_once(const std::string& address, const std::string& authorization)
{
    return asio::co_spawn(asio::make_strand(Executor::global().get()), try_open(address, authorization),
                          asio::use_future)
        .get();
}

}  // namespace

TEST(RealtimeTls, opens_only_to_a_trusted_certificate_for_the_dialled_name)
{
    struct Dial {
        const char* host;
        bool trust_test_ca;
        bool opens;
    };
    struct Case {
        std::vector<std::string> cert_names;  // empty: localhost and 127.0.0.1
        std::vector<Dial> dials;
    };
    const Case cases[] = {
        {{}, {{"localhost", true, true}, {"127.0.0.1", true, true}, {"localhost", false, false}}},
        {{"DNS:elsewhere.example"}, {{"localhost", true, false}, {"127.0.0.1", true, false}}},
    };
    for (const auto& c : cases) {
        FakeServer::Options options;
        options.tls = true;
        options.cert_names = c.cert_names;
        auto server = FakeServer::start(options);
        ASSERT_TRUE(server);
        for (const auto& d : c.dials) {
            EnvGuard env;
            clear_proxy_env(env);
            env.set("QUELLMOOR_TEST_CA_FILE", d.trust_test_ca ? server->ca_file().c_str() : nullptr);
            std::string address = "wss://" + std::string(d.host) + ":" + std::to_string(server->port()) + "/api/realtime";
            // A refused certificate fails before the token is looked at (and the control API,
            // which dials 127.0.0.1, cannot reach a server whose certificate names another host).
            std::string token = d.opens ? server->issue_token("demo") : "unused";
            auto failure = open_once(address, "Bearer " + token);
            EXPECT_EQ(!failure.has_value(), d.opens) << address << " " << failure.value_or("opened");
            if (d.opens) {
                auto log = server->control("GET", "/__control/realtime/log")["frames"];
                json handshake;
                for (auto& f : log)
                    if (f["type"] == "handshake") handshake = f;
                ASSERT_FALSE(handshake.is_null());
                EXPECT_EQ(handshake["headers"]["host"], std::string(d.host) + ":" + std::to_string(server->port()));
            }
        }
    }
}
