#pragma once
// The windows that a game's processes show on the client's X display. A Windows game is
// asked to close through them, as a window manager's close button asks: Wine ends a
// program at SIGTERM without asking it, and asking Wine by program name would also reach
// a program of the member's that has the same name.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::platform {

// The top-level windows on the display that $DISPLAY names whose owner, as the window
// tells (_NET_WM_PID, from this computer by WM_CLIENT_MACHINE), is one of `processes`,
// and that take a window manager's close request (WM_DELETE_WINDOW). None when the display
// cannot be reached. A few round trips to the display.
std::vector<std::uint32_t> closable_windows_of(const std::vector<int>& processes);

// Sends each of those windows the request a window manager's close button sends (the
// WM_DELETE_WINDOW client message) and answers how many it asked, once the display has
// taken the requests. A program that shows no window is not asked.
std::size_t ask_windows_to_close(const std::vector<int>& processes);

}  // namespace qm::platform
