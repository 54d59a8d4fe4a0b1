#pragma once
// Starts the fake archive (tests/server/main.js) for one test program and drives its
// control API. The server ends with this object, or with the test program.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace qm::testing {

class FakeServer {
public:
    struct Options {
        bool tls = false;
        // Subject alternative names of the TLS certificate; empty: localhost and the host.
        std::vector<std::string> cert_names;
        std::string host = "127.0.0.1";
        bool demo = true;
    };

    // Fails the calling test (and answers null) when the server does not come up.
    static std::unique_ptr<FakeServer> start(Options options);
    static std::unique_ptr<FakeServer> start() { return start(Options{}); }
    ~FakeServer();

    const std::string& url() const { return m_url; }
    int port() const { return m_port; }
    // The test CA's PEM file (TLS servers only).
    const std::string& ca_file() const { return m_ca_file; }

    // Faults, log and archive back to their start.
    void reset();
    // Adds one fault (see tests/server/README.md); answers its id.
    int add_fault(const nlohmann::json& fault);
    void clear_faults();
    // Every request since the last reset or clear_log, oldest first.
    nlohmann::json requests();
    // The last request to `path` (no query), or null.
    nlohmann::json last_request(const std::string& path);
    void clear_log();
    // A token for the member, as a sign-in would issue it.
    std::string issue_token(const std::string& username);
    void revoke(const std::string& token);

    // A control request; answers the parsed body (throws on transport failure).
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

private:
    FakeServer() = default;
    int m_pid = -1;
    int m_stdin = -1;
    std::string m_url;
    int m_port = 0;
    std::string m_ca_file;
    std::string m_tls_dir;
};

}  // namespace qm::testing
