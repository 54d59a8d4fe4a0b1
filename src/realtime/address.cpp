// The channel's texts: its address, its one header and the messages it passes on.
#include "realtime/channel.h"

#include "common/text.h"
#include "realtime/transport.h"

#include <charconv>

namespace qm::realtime {

namespace {

// What may stand in a request line or a Host header without changing what they say.
bool is_plain_ascii(std::string_view text)
{
    // Empty text passes, so a caller that needs something to be there has to test for that itself.
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b >= 127) return false;
    }
    return true;
}

}  // namespace

std::string realtime_address(std::string_view server_url)
{
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    std::string out;
    if (server_url.starts_with("https://"))
        out = "wss://" + std::string(server_url.substr(8));
    else if (server_url.starts_with("http://"))
        out = "ws://" + std::string(server_url.substr(7));
    else
        out = "wss://" + std::string(server_url);
    return out + "/api/realtime";
}

std::optional<std::string> authorization_value(std::string_view token)
{
    std::string value = "Bearer " + std::string(token);
    for (char c : value) {
        // Without the cast, bytes from 128 up would be negative where char is signed and fail the
        // test below; as unsigned they pass.
        auto b = static_cast<unsigned char>(c);
        if ((b < 32 && b != '\t') || b == 127) return std::nullopt;
    }
    return value;
}

std::optional<json> parse_message(std::string_view text)
{
    // The reader would skip a byte-order mark; a message that starts with one is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto value = parse_json_value(text);
    // The parse error is dropped: serve() skips such a message and keeps the connection open.
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
}

std::optional<WsTarget> parse_ws_address(std::string_view address)
{
    WsTarget t;
    std::size_t skip = 0;
    if (starts_with_ascii_nocase(address, "wss://")) {
        t.tls = true;
        skip = 6;
    } else if (starts_with_ascii_nocase(address, "ws://")) {
        skip = 5;
    } else {
        return std::nullopt;
    }
    std::string_view rest = address.substr(skip);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view resource = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto hash = resource.find('#'); hash != std::string_view::npos) resource = resource.substr(0, hash);

    // The last '@' counts, so user information that itself contains one is removed whole.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // Both parts go into the opening handshake, where a space or line break would change the
    // request.
    if (authority.empty() || !is_plain_ascii(authority) || !is_plain_ascii(resource)) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // Brackets come first because an IPv6 literal has colons of its own: "[::1]:8080" gives host
    // "::1" and port "8080".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    t.port = t.tls ? 443 : 80;
    // An empty port, as in "h:", keeps the scheme's default.
    if (!port.empty()) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses "80x", and the wider type lets 65536 be refused before the cast
        // could wrap it to 0.
        if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        t.port = static_cast<std::uint16_t>(value);
    }
    t.host = std::string(host);
    t.host_header = std::string(authority);
    // A request target starts with '/', so "?x=1" becomes "/?x=1".
    t.resource = resource.empty() ? "/" : (resource.front() == '?' ? "/" + std::string(resource) : std::string(resource));
    return t;
}

}  // namespace qm::realtime
