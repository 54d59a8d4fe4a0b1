// Which windows a game's close request reaches: windows that the test itself makes, with
// the properties a client gives its own, on a virtual screen of their own.
#include "platform/group_windows.h"
#include "platform/game.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Holds one connection to the display, the atoms the tests need and at most one foreign process.
// The test process itself plays the game, so windows made here with its own process id count as
// the game's.
class GroupWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (tests/e2e/with-display.sh)";
        // xcb_connect hands back an object even when it fails, so the error has to be asked for
        // separately, and the object still has to be disconnected in TearDown.
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        pid = atom("_NET_WM_PID");
        protocols = atom("WM_PROTOCOLS");
        delete_window = atom("WM_DELETE_WINDOW");
        take_focus = atom("WM_TAKE_FOCUS");
        // The array is one byte longer than the length passed on, and zeroed, so the text stays
        // terminated whatever gethostname writes.
        char host[HOST_NAME_MAX + 1] = {};
        ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
        here = host;
    }

    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, when neither the process
        // nor the connection may exist; hence both null checks.
        if (other) {
            auto killing = other->kill();
            EXPECT_TRUE(qm::testing::wait_until([&] { return killing.done(); }));
        }
        if (connection) xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom if no client has used the name yet, so this
        // works on a bare display. The reply is heap memory owned by the caller and may be null on
        // an error, which gives XCB_ATOM_NONE.
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    // A window as a client makes one, below `parent`; empty texts and lists are left unset.
    xcb_window_t make_window(xcb_window_t parent, std::optional<uint32_t> owner, const std::string& machine,
                             const std::vector<xcb_atom_t>& takes)
    {
        // The id is chosen on the client's side, so it can be returned before the server has
        // handled any of these requests; callers need round_trip() before others can count on the
        // window. It is never mapped, so nothing shows on the screen.
        xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Format 32 with a count of 1 sends exactly one 32-bit process id.
        if (owner) xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, pid, XCB_ATOM_CARDINAL, 32, 1, &*owner);
        if (!machine.empty())
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                                8, static_cast<uint32_t>(machine.size()), machine.data());
        if (!takes.empty())
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(takes.size()), takes.data());
        return window;
    }

    // Everything asked of the display so far has been done, and its events are here.
    void round_trip() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // Atom numbers belong to one running display server, so they are looked up afresh in SetUp.
    xcb_atom_t pid = XCB_ATOM_NONE, protocols = XCB_ATOM_NONE, delete_window = XCB_ATOM_NONE, take_focus = XCB_ATOM_NONE;
    std::string here;
    std::unique_ptr<qm::platform::GameProcess> other;
};

}  // namespace

TEST_F(GroupWindows, only_the_games_windows_on_this_computer_that_take_a_close_request_are_asked)
{
    // A process that is not the game's, as the member's other programs are.
    qm::platform::ProcessSpec sleeper{"/bin/sleep", {"600"}, std::nullopt, {}, false};
    auto started = qm::platform::processes()->start_game(sleeper, {});
    ASSERT_TRUE(started.ok()) << started.error().message();
    other = std::move(started).value();
    const auto self = static_cast<uint32_t>(::getpid());
    const auto stranger = static_cast<uint32_t>(other->pid());
    // A window manager's frame tells no process; the client's window lies inside it.
    const xcb_window_t frame = make_window(root, std::nullopt, "", {});

    struct Case {
        const char* name;
        xcb_window_t parent;
        std::optional<uint32_t> owner;
        std::string machine;
        std::vector<xcb_atom_t> takes;
        bool asked;
    };
    // Each refused row departs from an accepted window in one respect: machine, protocols or
    // owner. The row with only take_focus shows that having WM_PROTOCOLS is not enough; the list
    // must hold the delete atom.
    const Case cases[] = {
        {"the game's window", root, self, here, {take_focus, delete_window}, true},
        {"the game's window in a frame", frame, self, here, {delete_window}, true},
        {"a window of another computer", root, self, here + "-elsewhere", {delete_window}, false},
        {"a window that names no computer", root, self, "", {delete_window}, false},
        {"a window that takes no close request", root, self, here, {take_focus}, false},
        {"a window of a process that is not the game's", root, stranger, here, {delete_window}, false},
        {"a window that tells no process", root, std::nullopt, here, {delete_window}, false},
    };
    std::set<xcb_window_t> expected;
    std::map<xcb_window_t, std::string> names;
    for (const auto& c : cases) {
        xcb_window_t window = make_window(c.parent, c.owner, c.machine, c.takes);
        names[window] = c.name;
        if (c.asked) expected.insert(window);
    }
    // The functions under test get process ids only, not this connection. Without the round trip
    // the windows could still sit in this connection's output buffer, unknown to the server.
    round_trip();
    // Turns ids into the names of their rows, so a mismatch reads as words; a window the test did
    // not make shows up as its number.
    auto described = [&names](const std::set<xcb_window_t>& windows) {
        std::set<std::string> out;
        for (auto w : windows) out.insert(names.count(w) ? names[w] : "window " + std::to_string(w));
        return out;
    };

    const std::vector<int> game{static_cast<int>(self)};
    auto found = qm::platform::closable_windows_of(game);
    EXPECT_EQ(described({found.begin(), found.end()}), described(expected));

    EXPECT_EQ(qm::platform::ask_windows_to_close(game), expected.size());
    // The close requests come to this connection, which made the windows.
    round_trip();
    std::set<xcb_window_t> asked;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit marks an event sent by another client, as a close request is; masking it off
        // leaves the event's type.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // In a WM_PROTOCOLS message the first data word says which protocol is meant, so a
            // focus message would not count as a close request.
            if (message->type == protocols && message->format == 32 && message->data.data32[0] == delete_window)
                asked.insert(message->window);
        }
        std::free(event);
    }
    EXPECT_EQ(described(asked), described(expected));
}
