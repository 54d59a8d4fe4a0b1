#pragma once
// The saved sign-in: what the credential store keeps between runs.

#include <optional>
#include <string>

namespace qm {

struct StoredSession {
    std::string server_url;
    std::string token;
    std::string username;
    std::string role;
    std::optional<std::string> user_id;

    bool operator==(const StoredSession&) const = default;
};

}  // namespace qm
