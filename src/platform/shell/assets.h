#pragma once
// Serving the embedded front end on the application origin.

#include "platform/shell/config.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

struct ServedAsset {
    std::string path;  // the table key that answered
    std::string_view body;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML answers only
};

// Decompresses each asset once and answers requests by the lookup rules:
// an empty path is the page, then the exact path, path + ".html",
// path + "/index.html", and finally the page, so every unknown path shows the page.
class AssetServer {
public:
    explicit AssetServer(const AppConfiguration& config);
    // None only when even "/index.html" is missing ("asset not found: <path>").
    std::optional<ServedAsset> lookup(std::string_view request_path) const;

private:
    struct Unpacked {
        std::string path;
        std::string bytes;
    };
    const Unpacked* find(std::string_view key) const;

    std::vector<Unpacked> m_assets;
    std::string m_policy;
};

// The policy header text: each directive with its sources; script-src gains the digest.
std::string render_content_security_policy(const AppConfiguration& config);

// Brotli-decompresses `compressed`; none when it is not a valid stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace qm::shell
