#include "download_support.h"

#include "common/crypto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

std::string file_sha256(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(kMiB);
    qm::Sha256 sha;
    // The last, short read sets the stream's fail state but still delivers bytes, which gcount()
    // catches. The read after it yields 0 and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        sha.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    return qm::to_hex(sha.finish());
}

void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void settle(const fs::path& dest)
{
    fs::remove_all(dest);
    ::sync();
    fs::create_directories(dest);
}

std::string fetch_deadline(std::uint64_t mib)
{
    // For 1024 MiB this is 60 + 512 = 572 seconds.
    return std::to_string(60 + mib / 2);
}

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back.
    // The socket is closed again so that a server can bind the number.
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool port_open(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void unset_proxies()
{
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(v);
}

HttpAnswer http_call(int port, const std::string& method, const std::string& path, const std::string& json_body)
{
    HttpAnswer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return answer;
    }
    std::string request;
    // "Connection: close" makes the end of the stream mark the end of the answer, so the receive
    // loop needs no length.
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    if (!json_body.empty())
        request.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(json_body.size())).append("\r\n");
    request.append("\r\n").append(json_body);
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that would end the process. send may also take just part of the data, hence the
        // loop.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return answer;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.size() < 12) return answer;
    // In "HTTP/1.1 200" the status starts at offset 9 and ends at 12, the least length accepted
    // above.
    answer.status = std::atoi(raw.c_str() + 9);
    std::string head = raw.substr(0, head_end);
    std::string body = raw.substr(head_end + 4);
    // The answers of a Node server come chunked when they carry no length.
    if (head.find("chunked") != std::string::npos) {
        std::string plain;
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t eol = body.find("\r\n", pos);
            if (eol == std::string::npos) break;
            // The size line is hexadecimal: "1a" at position 0 means 26 bytes starting at 4, and
            // the next size line is at 4 + 26 + 2 = 32, past the data's own line end.
            std::size_t len = std::strtoul(body.c_str() + pos, nullptr, 16);
            if (len == 0) break;
            plain.append(body, eol + 2, len);
            pos = eol + 2 + len + 2;
        }
        body = std::move(plain);
    }
    answer.body = std::move(body);
    // Means that an answer was read, whatever its status; callers check the status themselves.
    answer.ok = true;
    return answer;
}

}  // namespace bench
