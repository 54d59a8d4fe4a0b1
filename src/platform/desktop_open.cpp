// quellmoor-open: the client's own xdg-open, gio, x-www-browser and sensible-browser, first
// on a game's PATH (the name it runs under says which). What a game hands to the desktop
// to open, an address or a document, goes to the client, which opens it outside the game
// as the member's own: a browser started from inside would become part of the game, keep
// its session alive and be ended by its Stop. Anything else it is asked (another gio
// command, a browser's options) goes unchanged to the real program of that name, the
// first on PATH that is not this one.
//
//   xdg-open TARGET            opened
//   gio open TARGET...         each opened
//   x-www-browser TARGET...    each opened (sensible-browser alike)
//
// A target that is no address is a document: taken from the working folder when relative,
// and it must be there. Exit statuses are xdg-open's: 0 opened, 2 no such document, 4 the
// client could not open it (or is not running to).
#include "platform/desktop_request.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace request = qm::platform::desktop_request;

bool is_option(std::string_view arg)
{
    return !arg.empty() && arg.front() == '-';
}

// The real program called `name`: the first on PATH that is not this program itself.
int run_real(const std::string& name, char** argv)
{
    struct stat self {};
    const bool known = ::stat("/proc/self/exe", &self) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest(path ? path : "/usr/local/bin:/usr/bin:/bin");
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = std::string(dir) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0 &&
                !(known && st.st_dev == self.st_dev && st.st_ino == self.st_ino)) {
                ::execv(candidate.c_str(), argv);
                std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
                return 126;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    std::fprintf(stderr, "%s: not found\n", name.c_str());
    return 127;
}

// The client's answer to one request: empty when it opened the target, else why not.
std::string ask_client(const std::string& target)
{
    const char* socket_path = std::getenv(request::kSocketVariable);
    const std::string gone = "Quellmoor, which opens what games hand to the desktop, is not running";
    if (!socket_path || !*socket_path) return gone;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof address.sun_path) return gone;
    std::strcpy(address.sun_path, socket_path);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        answer = gone;
    } else {
        // Only the member's own client is told what the game opens.
        ucred peer{};
        socklen_t size = sizeof peer;
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char reply[1024];
        ssize_t n = -1;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
            answer = gone;
        else if (::send(fd, target.data(), target.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(target.size()) ||
                 (n = ::recv(fd, reply, sizeof reply, 0)) <= 0)
            answer = "Quellmoor did not answer";
        else if (reply[0] != request::kOpened)
            answer.assign(reply + 1, static_cast<std::size_t>(n - 1));
    }
    ::close(fd);
    return answer;
}

// Hands each target to the client, in order, and stops at the first it cannot open.
int open_each(const std::string& name, const std::vector<std::string>& targets)
{
    for (std::string target : targets) {
        if (!request::is_address(target)) {
            if (target.front() != '/') {
                char here[PATH_MAX];
                if (!::getcwd(here, sizeof here)) {
                    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
                    return 4;
                }
                target = std::string(here) + "/" + target;
            }
            struct stat st {};
            if (::stat(target.c_str(), &st) != 0) {
                std::fprintf(stderr, "%s: file '%s' does not exist\n", name.c_str(), target.c_str());
                return 2;
            }
        }
        std::string refused = ask_client(target);
        if (!refused.empty()) {
            std::fprintf(stderr, "%s: could not open %s: %s\n", name.c_str(), target.c_str(), refused.c_str());
            return 4;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 1) return 1;
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    // What each name opens, when asked in the plain form; every other form is the real one's.
    std::vector<std::string> targets;
    int first = 1;
    if (name == "gio") {
        if (argc < 3 || std::strcmp(argv[1], "open") != 0) return run_real(name, argv);
        first = 2;
    } else if (name == "xdg-open") {
        if (argc != 2) return run_real(name, argv);
    } else if (name == "x-www-browser" || name == "sensible-browser") {
        if (argc < 2) return run_real(name, argv);
    } else {
        std::fprintf(stderr, "quellmoor-open: run it as xdg-open, gio, x-www-browser or sensible-browser\n");
        return 1;
    }
    for (int i = first; i < argc; ++i) {
        if (is_option(argv[i]) || !*argv[i]) return run_real(name, argv);
        targets.emplace_back(argv[i]);
    }
    return open_each(name, targets);
}
