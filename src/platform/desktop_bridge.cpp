#include "platform/desktop_bridge.h"

#include "common/fd.h"
#include "platform/desktop_request.h"
#include "platform/opener.h"
#include "platform/own_program.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace qm::platform {

namespace {

namespace fs = std::filesystem;
namespace request = desktop_request;

// The names a game's programs call to open something on the desktop; Wine's browser bridge
// (winebrowser) calls xdg-open.
constexpr const char* kNames[] = {"xdg-open", "gio", "x-www-browser", "sensible-browser"};
// Requests opened at once; more wait for their turn at the socket.
constexpr int kAtOnce = 4;

// A folder that is this account's alone: a real folder, not a link, owned by it, that no
// one else may enter. Made when missing.
bool private_folder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where the client's folders for games live: the member's runtime folder when it is theirs
// alone, else one of theirs in /tmp.
std::optional<fs::path> base_folder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            fs::path folder = fs::path(runtime) / "quellmoor";
            if (private_folder(folder)) return folder;
        }
    }
    fs::path folder = "/tmp/quellmoor-" + std::to_string(::geteuid());
    if (private_folder(folder)) return folder;
    return std::nullopt;
}

void answer(int connection, char outcome, const std::string& why = {})
{
    std::string message(1, outcome);
    message += why;
    (void)::send(connection, message.data(), message.size(), MSG_NOSIGNAL);
}

// One request: the peer must be one of the member's own processes, the text an address
// or a document, handed to the opener as it is.
void serve(Fd connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
    std::string text(request::kLongest + 1, '\0');
    ssize_t n;
    do n = ::recv(connection.get(), text.data(), text.size(), MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    if (static_cast<std::size_t>(n) > request::kLongest) {
        answer(connection.get(), request::kRefused, "the request is too long");
        return;
    }
    text.resize(static_cast<std::size_t>(n));
    if (!opens_for_games(text)) {
        answer(connection.get(), request::kRefused, "Quellmoor opens only an address or a document that is there");
        return;
    }
    auto opened = opener().open(text);
    if (opened.ok())
        answer(connection.get(), request::kOpened);
    else
        answer(connection.get(), request::kRefused, opened.error().message());
}

// Every data folder's socket, served by one thread; each request on a thread of its own,
// since the opener waits for the desktop's handler.
class Bridge {
public:
    static Bridge& get()
    {
        // Never destroyed: its thread serves until the process ends.
        static Bridge* bridge = new Bridge;
        return *bridge;
    }

    EnvironmentChanges serve_games_of(const fs::path& data_dir)
    {
        std::lock_guard lk(m_mutex);
        struct stat st {};
        if (::stat(data_dir.c_str(), &st) != 0) return {};
        auto key = std::make_pair(st.st_dev, st.st_ino);
        auto found = m_served.find(key);
        if (found == m_served.end()) {
            auto served = set_up(st);
            if (!served) return {};
            found = m_served.emplace(key, std::move(*served)).first;
        }
        const char* path = std::getenv("PATH");
        std::string search = found->second.bin.string() + ":" + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
        return {{"PATH", search}, {request::kSocketVariable, found->second.socket.string()}};
    }

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

private:
    struct Served {
        fs::path folder, bin, socket;
    };

    Bridge() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { std::atexit(&Bridge::tidy); }

    // The data folder's own folder: its programs and its socket.
    std::optional<Served> set_up(const struct stat& data_dir)
    {
        auto program = own_program("quellmoor-open", "opens what games hand to the desktop");
        auto base = base_folder();
        if (!program.ok() || !base || !m_wake) return std::nullopt;
        char name[64];
        std::snprintf(name, sizeof name, "%lx-%lx", static_cast<unsigned long>(data_dir.st_dev),
                      static_cast<unsigned long>(data_dir.st_ino));
        Served served{*base / name, *base / name / "bin", *base / name / "socket"};
        if (!private_folder(served.folder) || !private_folder(served.bin)) return std::nullopt;
        for (const char* command : kNames) {
            const fs::path link = served.bin / command;
            std::error_code ec;
            if (fs::read_symlink(link, ec) == *program) continue;
            ::unlink(link.c_str());
            if (::symlink(program->c_str(), link.c_str()) != 0) return std::nullopt;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (served.socket.native().size() >= sizeof address.sun_path) return std::nullopt;
        served.socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
        Fd listening(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listening) return std::nullopt;
        // One client at a time holds a data folder: what is there is an earlier one's.
        ::unlink(served.socket.c_str());
        if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening.get(), 16) != 0)
            return std::nullopt;
        {
            std::lock_guard lk(tidy_list().mutex);
            tidy_list().sockets.push_back(served.socket);
        }
        m_listening.push_back(std::move(listening));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { listen(); });
        else
            wake();
        return served;
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }

    void listen()
    {
        for (;;) {
            std::vector<pollfd> watched{{m_wake.get(), POLLIN, 0}};
            {
                std::lock_guard lk(m_mutex);
                for (const Fd& fd : m_listening) watched.push_back({fd.get(), POLLIN, 0});
            }
            // Requests beyond those being opened wait in the socket's queue.
            const bool room = m_opening.load() < kAtOnce;
            if (::poll(watched.data(), room ? watched.size() : 1, -1) < 0 && errno != EINTR) return;
            if (watched[0].revents) {
                std::uint64_t count;
                (void)!::read(m_wake.get(), &count, sizeof count);
            }
            for (std::size_t i = 1; room && i < watched.size(); ++i) {
                if (!(watched[i].revents & POLLIN)) continue;
                Fd connection(::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection) continue;
                ++m_opening;
                std::thread([this, connection = std::move(connection)]() mutable {
                    serve(std::move(connection));
                    --m_opening;
                    wake();
                }).detach();
            }
        }
    }

    struct TidyList {
        std::mutex mutex;
        std::vector<fs::path> sockets;
    };
    static TidyList& tidy_list()
    {
        static TidyList* list = new TidyList;
        return *list;
    }
    // At the client's end its sockets go. The folder of programs stays on a game's PATH
    // that runs on: they answer that no client opens its request, where the real ones would
    // start the browser inside the game.
    static void tidy()
    {
        std::lock_guard lk(tidy_list().mutex);
        for (const auto& socket : tidy_list().sockets) ::unlink(socket.c_str());
    }

    std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, Served> m_served;
    std::vector<Fd> m_listening;
    Fd m_wake;
    std::thread m_thread;
    std::atomic<int> m_opening{0};
};

}  // namespace

EnvironmentChanges desktop_openings_for_games(const fs::path& data_dir)
{
    return Bridge::get().serve_games_of(data_dir);
}

bool opens_for_games(const std::string& target)
{
    if (target.empty() || target.front() == '-') return false;
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7f) return false;
    if (request::is_address(target)) return true;
    struct stat st {};
    return target.front() == '/' && ::stat(target.c_str(), &st) == 0;
}

}  // namespace qm::platform
