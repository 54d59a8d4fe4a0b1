#include "lib/single_instance.h"

#include "common/executor.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

using Local = asio::local::stream_protocol;

constexpr const char* kSocketName = "instance.sock";

// The socket's address. A data folder too deep for a socket address is reached through
// its open descriptor instead, which stays open while the address is in use.
struct SocketAddress {
    std::string text;
    int folder = -1;

    SocketAddress(std::string text, int folder) : text(std::move(text)), folder(folder) {}
    SocketAddress(const SocketAddress&) = delete;
    ~SocketAddress()
    {
        if (folder >= 0) ::close(folder);
    }
};

std::optional<SocketAddress> socket_address(const fs::path& data_dir)
{
    std::string path = (data_dir / kSocketName).native();
    if (path.size() < sizeof(sockaddr_un{}.sun_path)) return std::optional<SocketAddress>(std::in_place, path, -1);
    int folder = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    return std::optional<SocketAddress>(std::in_place,
                                        "/proc/self/fd/" + std::to_string(folder) + "/" + kSocketName, folder);
}

// The acceptor lives on a strand of its own, so closing it never races its accept.
struct ShowListener {
    ShowListener(std::shared_ptr<Local::acceptor> acceptor, std::string path)
        : acceptor(std::move(acceptor)), path(std::move(path))
    {
    }
    ShowListener(const ShowListener&) = delete;
    ShowListener& operator=(const ShowListener&) = delete;

    std::shared_ptr<Local::acceptor> acceptor;
    std::string path;

    ~ShowListener()
    {
        auto a = acceptor;
        asio::post(a->get_executor(), [a] {
            boost::system::error_code ignored;
            a->close(ignored);
        });
        ::unlink(path.c_str());
    }
};

// The web view's processes are started from this process and inherit whatever is not
// closed at exec, so every descriptor here is made with close-on-exec; Asio's accept
// cannot ask for that, accept4 can.
Task<void> accept_show_requests(std::shared_ptr<Local::acceptor> acceptor, std::function<void()> show)
{
    for (;;) {
        boost::system::error_code ec;
        co_await acceptor->async_wait(Local::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor->is_open() || ec) co_return;
        int peer = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            // A peer that gave up before it was taken costs nothing; anything else would
            // repeat at once, so the window simply stops being raised.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            co_return;
        }
        show();
        ::close(peer);
    }
}

}  // namespace

DataFolderLock DataFolderLock::take(const fs::path& data_dir)
{
    Fd fd(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return {State::unavailable, Fd()};
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return {State::held, std::move(fd)};
    return {errno == EWOULDBLOCK ? State::held_by_another : State::unavailable, Fd()};
}

std::shared_ptr<void> serve_show_requests(const fs::path& data_dir, std::function<void()> show)
{
    const std::string path = (data_dir / kSocketName).native();
    // A socket left by a client that ended without removing it; the lock says it is no one's.
    ::unlink(path.c_str());
    auto address = socket_address(data_dir);
    if (!address) return nullptr;
    // Non-blocking, so that a peer gone between the wake-up and the accept never holds the strand.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    auto acceptor = std::make_shared<Local::acceptor>(asio::make_strand(Executor::global().get()));
    boost::system::error_code ec;
    acceptor->assign(Local(), fd, ec);
    if (ec) {
        ::close(fd);
        return nullptr;
    }
    acceptor->bind(Local::endpoint(address->text), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;
    asio::co_spawn(acceptor->get_executor(), accept_show_requests(acceptor, std::move(show)), asio::detached);
    return std::make_shared<ShowListener>(std::move(acceptor), path);
}

bool ask_running_client_to_show(const fs::path& data_dir)
{
    auto path = socket_address(data_dir);
    if (!path) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path->text.copy(address.sun_path, sizeof address.sun_path - 1);
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

}  // namespace qm
