#pragma once
// How a game's request to open something on the desktop reaches the client: the client's
// own xdg-open (platform/desktop_open.cpp, found first on the game's PATH) hands it over a
// Unix socket of the client's (platform/desktop_bridge.cpp), one request per connection.
//
//   request  one message: the address or document, as the one argument the opener gets
//   answer   one message: kOpened, or kRefused followed by why, in words
//
// Shared by the client and its small program, which links nothing else of the client's.

#include <cstddef>
#include <string_view>

namespace qm::platform::desktop_request {

// The variable that names the socket in a game's environment.
constexpr const char* kSocketVariable = "QUELLMOOR_DESKTOP_SOCKET";
// Longer is no address or document anyone opens from a game.
constexpr std::size_t kLongest = 16 * 1024;
constexpr char kOpened = '0';
constexpr char kRefused = '1';

// An address: a scheme, as RFC 3986 writes one, and a colon. Two letters at least, so
// that a Windows drive ("C:") is none.
inline bool is_address(std::string_view text)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2 || !letter(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i)
        if (!letter(text[i]) && !digit(text[i]) && text[i] != '+' && text[i] != '-' && text[i] != '.') return false;
    return true;
}

}  // namespace qm::platform::desktop_request
