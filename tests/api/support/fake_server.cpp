/*
 * Runs the fake server as a Node child process and controls it over HTTP with libcurl. The start
 * hands the child two pipes, reads one JSON line with its address from its output, and keeps the
 * write end of its input open for as long as the object lives. The process, that pipe end and the
 * TLS folder belong to the object, and the destructor releases them. Faults, log and tokens all go
 * through one blocking request function, which needs the address from the start.
 */
#include "fake_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::testing {

namespace {

// libcurl may call this several times for one answer, so it appends. Returning anything but the
// full size would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Reads one line from `fd` within the time limit.
std::string read_line(int fd, std::chrono::milliseconds limit)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // Waits at most for the time that is left, but at least 1 ms, since a negative time-out
        // would make poll wait without end. A wait cut short by a signal just goes round again.
        if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        // End of file or an error: what has arrived so far is returned, and the caller quotes it
        // in its failure message.
        if (n <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

}  // namespace

std::unique_ptr<FakeServer> FakeServer::start(Options options)
{
    // Created before anything else, so that on an early return the destructor cleans up whatever
    // the object already holds.
    std::unique_ptr<FakeServer> server(new FakeServer());
    // Port 0 lets the system pick a free port, which the server then reports in its first line.
    std::vector<std::string> args = {"node", QM_FAKE_SERVER_MAIN, "--port", "0", "--host", options.host, "--exit-with-stdin"};
    if (!options.demo) args.push_back("--empty");
    if (options.tls) {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/qm-fake-tls-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            ADD_FAILURE() << "cannot make a folder for the test CA";
            return nullptr;
        }
        server->m_tls_dir = tmpl;
        args.insert(args.end(), {"--tls", "--tls-dir", server->m_tls_dir});
        for (const auto& n : options.cert_names) args.insert(args.end(), {"--cert-name", n});
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) {
        ADD_FAILURE() << "pipe failed";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // If the child kept the write end of its own input, it would never see that input close.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        ADD_FAILURE() << "the fake archive did not start: cannot start node: " << std::strerror(rc);
        return nullptr;
    }
    server->m_pid = pid;
    server->m_stdin = in[1];
    // Node starts in well under a second on a quiet machine; the limit only ends a wait for
    // a server that hangs, and a loaded machine may take many times as long.
    constexpr auto kStartLimit = std::chrono::seconds(180);
    // The parent has closed its copy of the write end, so a child that dies early ends this read
    // at once instead of after 180 s.
    std::string line = read_line(out[0], kStartLimit);
    ::close(out[0]);
    auto info = nlohmann::json::parse(line, nullptr, false);
    if (info.is_discarded() || !info.contains("url")) {
        int status = 0;
        std::string why;
        // WNOHANG keeps a child that hangs from blocking here as well.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child has been reaped and its id may be used again, so the destructor must not
            // signal it.
            server->m_pid = -1;
            why = WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                    : "it was ended by signal " + std::to_string(WTERMSIG(status));
        } else {
            why = "it said nothing of where it listens within " + std::to_string(kStartLimit.count()) + " s";
        }
        ADD_FAILURE() << "the fake archive did not start: " << why << (line.empty() ? "" : "; it wrote '" + line + "'")
                      << " (its own output is above)";
        return nullptr;
    }
    server->m_url = info["url"].get<std::string>();
    server->m_port = info["port"].get<int>();
    if (info["caFile"].is_string()) server->m_ca_file = info["caFile"].get<std::string>();
    return server;
}

FakeServer::~FakeServer()
{
    // Closing the input and SIGTERM both ask the server to end; the wait then reaps it, repeated
    // when a signal interrupts it.
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_tls_dir.empty()) {
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(m_tls_dir, ec);
    }
}

nlohmann::json FakeServer::control(const std::string& method, const std::string& path, const nlohmann::json& body)
{
    CURL* e = curl_easy_init();
    std::string url = m_url + path;
    std::string payload = body.is_null() ? std::string() : body.dump();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    // Bounds only a failure: a control call that builds a large package can take long
    // on a loaded machine.
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 300L);
    if (!m_ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, m_ca_file.c_str());
    if (!payload.empty()) {
        // libcurl does not copy these bytes, so `payload` has to live until the request is done.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    CURLcode code = curl_easy_perform(e);
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    // Only transport failures throw, after the handles are freed. An HTTP error status passes, and
    // an answer that is not JSON comes back as a discarded value.
    if (code != CURLE_OK) throw std::runtime_error(std::string("control request failed: ") + curl_easy_strerror(code));
    return nlohmann::json::parse(answer, nullptr, false);
}

void FakeServer::reset()
{
    control("POST", "/__control/reset");
}

int FakeServer::add_fault(const nlohmann::json& fault)
{
    auto answer = control("POST", "/__control/faults", fault);
    // As the status is not looked at, a refused fault is recognised by the missing ids.
    if (!answer.contains("ids")) throw std::runtime_error("fault refused: " + answer.dump());
    return answer["ids"][0].get<int>();
}

void FakeServer::clear_faults()
{
    control("DELETE", "/__control/faults");
}

nlohmann::json FakeServer::requests()
{
    return control("GET", "/__control/log")["requests"];
}

nlohmann::json FakeServer::last_request(const std::string& path)
{
    nlohmann::json found = nullptr;
    // Runs through the whole log without stopping, so the latest match is the one that stays.
    for (const auto& r : requests())
        if (r["path"] == path) found = r;
    return found;
}

void FakeServer::clear_log()
{
    control("DELETE", "/__control/log");
}

std::string FakeServer::issue_token(const std::string& username)
{
    return control("POST", "/__control/sessions", {{"username", username}})["token"].get<std::string>();
}

void FakeServer::revoke(const std::string& token)
{
    control("POST", "/__control/revoke", {{"token", token}});
}

}  // namespace qm::testing
