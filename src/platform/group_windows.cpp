#include "platform/group_windows.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace qm::platform {

namespace {

// XCB rather than Xlib: a window that goes away while it is looked at answers an error
// value here, where Xlib would call the process-wide error handler (GDK's, in the client).
struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t pid = XCB_ATOM_NONE;
    xcb_atom_t machine = XCB_ATOM_WM_CLIENT_MACHINE;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t delete_window = XCB_ATOM_NONE;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (connection) xcb_disconnect(connection);
    }
};

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply)
{
    return Owned<Reply>(reply, &std::free);
}

// An atom that no client has made yet names nothing any window carries: none then.
xcb_atom_t existing_atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    auto reply = own(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Reached, with the names the windows of interest carry; none when no window can carry them.
std::unique_ptr<Connection> open_display()
{
    auto display = std::make_unique<Connection>();
    display->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display->connection)) return nullptr;
    display->pid = existing_atom(display->connection, "_NET_WM_PID");
    display->protocols = existing_atom(display->connection, "WM_PROTOCOLS");
    display->delete_window = existing_atom(display->connection, "WM_DELETE_WINDOW");
    if (display->pid == XCB_ATOM_NONE || display->protocols == XCB_ATOM_NONE ||
        display->delete_window == XCB_ATOM_NONE)
        return nullptr;
    return display;
}

xcb_get_property_cookie_t ask_property(const Connection& d, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                       uint32_t longs)
{
    return xcb_get_property(d.connection, 0, window, name, type, 0, longs);
}

std::string this_computer()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The windows of every client that tell their process: those below the roots and below
// window managers' frames, which tell none. A client's own window is not looked into.
std::vector<std::pair<xcb_window_t, uint32_t>> windows_with_a_process(const Connection& d)
{
    std::vector<xcb_window_t> level;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(d.connection)); it.rem; xcb_screen_next(&it))
        level.push_back(it.data->root);
    std::vector<std::pair<xcb_window_t, uint32_t>> found;
    while (!level.empty()) {
        // Each level's requests go out together: one round trip per level, not per window.
        std::vector<xcb_query_tree_cookie_t> trees;
        for (auto w : level) trees.push_back(xcb_query_tree(d.connection, w));
        std::vector<xcb_window_t> children;
        for (auto cookie : trees) {
            auto tree = own(xcb_query_tree_reply(d.connection, cookie, nullptr));
            if (!tree) continue;  // gone meanwhile
            auto* first = xcb_query_tree_children(tree.get());
            children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_property_cookie_t> pids;
        for (auto w : children) pids.push_back(ask_property(d, w, d.pid, XCB_ATOM_CARDINAL, 1));
        level.clear();
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto pid = own(xcb_get_property_reply(d.connection, pids[i], nullptr));
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
                uint32_t value = 0;
                std::memcpy(&value, xcb_get_property_value(pid.get()), sizeof value);
                found.emplace_back(children[i], value);
            } else {
                level.push_back(children[i]);
            }
        }
    }
    return found;
}

std::vector<xcb_window_t> closable_windows(const Connection& d, const std::vector<int>& processes)
{
    std::vector<xcb_window_t> owned;
    for (auto [window, pid] : windows_with_a_process(d)) {
        if (pid > 0 && pid <= INT_MAX && std::find(processes.begin(), processes.end(), static_cast<int>(pid)) != processes.end())
            owned.push_back(window);
    }
    const std::string here = this_computer();
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    for (auto w : owned)
        asked.emplace_back(ask_property(d, w, d.machine, XCB_GET_PROPERTY_TYPE_ANY, 64),
                           ask_property(d, w, d.protocols, XCB_ATOM_ATOM, 32));
    std::vector<xcb_window_t> closable;
    for (std::size_t i = 0; i < owned.size(); ++i) {
        auto machine = own(xcb_get_property_reply(d.connection, asked[i].first, nullptr));
        auto protocols = own(xcb_get_property_reply(d.connection, asked[i].second, nullptr));
        // A window of another computer names a process there, not here.
        if (!machine || machine->format != 8) continue;
        std::string name(static_cast<const char*>(xcb_get_property_value(machine.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(machine.get())));
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (here.empty() || name != here) continue;
        if (!protocols || protocols->format != 32) continue;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
        const int count = xcb_get_property_value_length(protocols.get()) / 4;
        for (int a = 0; a < count; ++a)
            if (atoms[a] == d.delete_window) {
                closable.push_back(owned[i]);
                break;
            }
    }
    return closable;
}

}  // namespace

std::vector<std::uint32_t> closable_windows_of(const std::vector<int>& processes)
{
    auto display = open_display();
    if (!display || processes.empty()) return {};
    auto windows = closable_windows(*display, processes);
    return {windows.begin(), windows.end()};
}

std::size_t ask_windows_to_close(const std::vector<int>& processes)
{
    auto display = open_display();
    if (!display || processes.empty()) return 0;
    auto windows = closable_windows(*display, processes);
    for (auto w : windows) {
        xcb_client_message_event_t close{};
        close.response_type = XCB_CLIENT_MESSAGE;
        close.format = 32;
        close.window = w;
        close.type = display->protocols;
        close.data.data32[0] = display->delete_window;
        close.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(display->connection, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    }
    // A round trip: the display has handed the requests on before the grace period starts.
    free(xcb_get_input_focus_reply(display->connection, xcb_get_input_focus(display->connection), nullptr));
    return windows.size();
}

}  // namespace qm::platform
