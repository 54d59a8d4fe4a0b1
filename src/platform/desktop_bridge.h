#pragma once
// What a game hands to the desktop to open (an address or a document, through xdg-open,
// gio open, x-www-browser, sensible-browser, or Wine's browser bridge, which runs
// xdg-open) opens outside the game, as the member's own: a browser it starts is never part
// of the game, never keeps its session alive and is never asked to close or ended.
//
// A game's PATH holds first a folder of the client's with its own program under those
// names (platform/desktop_open.cpp), which hands the request to the client over a socket
// beside that folder; the client opens it with its opener (platform/opener.h), as it opens
// the page's links. Both live in a folder only the member can enter (below
// $XDG_RUNTIME_DIR, else /tmp/quellmoor-<uid>), named after the data folder's device and
// inode, so that a client started again over the same data folder serves the games an
// earlier one started. The socket takes requests from the member's own processes alone
// (the peer's uid), and opens only an address or a document that is there, each handed to
// the opener as one argument.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The changes to a game's environment that give it the client's desktop openings: PATH
// with the client's folder first, and the socket. Sets them up on first use for this data
// folder. None when they cannot be set up; the game then reaches the desktop as it would.
EnvironmentChanges desktop_openings_for_games(const std::filesystem::path& data_dir);

// Whether the client opens `target` for a game: an address, or an absolute path to a
// document or folder that is there, with no control character, not read as an option.
bool opens_for_games(const std::string& target);

}  // namespace qm::platform
