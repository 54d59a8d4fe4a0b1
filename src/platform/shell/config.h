#pragma once
// The fixed data the shell builds the program from: identity, the one window, the
// page's policy, the permission grant and the embedded assets. Plain data, no toolkit.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::shell {

struct WindowDefinition {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool resizable = true;
    bool dark_theme = false;
    bool page_zoom = true;
};

struct EmbeddedAsset {
    std::string_view path;    // "/index.html", "/assets/index-....js"
    std::string_view brotli;  // the compressed bytes
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
    WindowDefinition window;
    std::string window_icon_png;  // 32 x 32 RGBA
    std::vector<EmbeddedAsset> assets;
    // "'sha256-<base64>'" of the unpacked script, added to script-src of every page.
    std::string script_digest;
    // Directive name -> space-separated sources, in the order they are written.
    std::vector<std::pair<std::string, std::string>> content_security_policy;
    // Full names ("plugin:window|minimize") the page may call on the shell's components.
    std::vector<std::string> grant;
    // Address patterns the external opener may open ("https://*").
    std::vector<std::string> opener_scope;
    // Settings handed to the shell's components, by component name.
    nlohmann::json plugin_settings;
};

}  // namespace qm::shell
