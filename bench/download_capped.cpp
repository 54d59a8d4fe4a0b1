/*
 * Starts the fake archive as a child process, registers one package with it, and times the engine
 * and aria2c in turn as they fetch that package through a per-connection rate cap and delay. The
 * steps depend on each other: the archive's first output line gives the port, the port serves the
 * control calls, and their answers give the path, digest and tokens from which the fault, the
 * Metalink file and both command lines are built. Around each measured run the archive's request
 * log is cleared and read back, so the concurrency figures describe that run alone.
 */
#include "download_capped.h"

#include "download_support.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace {

using json = nlohmann::json;

struct Archive {
    // The defaults mark a failed start: stop_archive skips a negative pid or descriptor, and
    // run_capped takes port 0 as "did not start".
    pid_t pid = -1;
    int stdin_fd = -1;  // closing it stops the archive (--exit-with-stdin)
    int port = 0;
};

// Starts the fake archive without its demo data and peer hosts and reads the line it
// prints once it listens.
Archive start_archive(const fs::path& server_main)
{
    Archive a;
    // One pipe feeds the child's standard input, the other carries its standard output back.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return a;
    a.pid = fork();
    if (a.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        // A successful exec does not return, so the _exit below is reached just when node could
        // not be run. The parent then sees an empty line and keeps port 0.
        execlp("node", "node", server_main.c_str(), "--port", "0", "--no-peers", "--empty", "--exit-with-stdin", nullptr);
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This write end stays open for the archive's whole life, since closing it is the child's
    // signal to stop.
    a.stdin_fd = in[1];
    std::string line;
    // Reads byte by byte up to the newline. If the child dies first, read returns 0, because the
    // parent's copy of the write end was closed above, and the loop ends instead of blocking.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // With exceptions switched off, an empty or broken line parses to a discarded value, which is
    // not an object, so the port stays 0.
    auto info = json::parse(line, nullptr, false);
    if (info.is_object() && info.contains("port")) a.port = info["port"].get<int>();
    return a;
}

// Accepts an Archive whose start failed at any stage. The waitpid reaps the child, so no zombie is
// left behind.
void stop_archive(Archive& a)
{
    if (a.stdin_fd >= 0) ::close(a.stdin_fd);
    if (a.pid > 0) {
        ::kill(a.pid, SIGTERM);
        ::waitpid(a.pid, nullptr, 0);
    }
}

// Sends one control request; a null body means a request without one. A failed call or a status of
// 300 and above gives null, and an unreadable answer gives a discarded value, so callers test
// is_object() to cover both.
json control(int port, const std::string& method, const std::string& path, const json& body = nullptr)
{
    auto answer = http_call(port, method, path, body.is_null() ? std::string() : body.dump());
    if (!answer.ok || answer.status >= 300) {
        std::cerr << method << " " << path << " answered " << answer.status << ": " << answer.body << "\n";
        return nullptr;
    }
    return answer.body.empty() ? json(nullptr) : json::parse(answer.body, nullptr, false);
}

// "2026-12-16T04:53:12.123Z" as milliseconds since 1970.
double iso_ms(const std::string& text)
{
    std::tm tm{};
    int ms = 0;
    // All seven numbers must be read, otherwise the result is 0.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &ms) != 7)
        return 0;
    // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm
    // then reads the fields as UTC, whatever the local time zone is.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(::timegm(&tm)) * 1000.0 + ms;
}

// How the package's requests lay in time, from the archive's log: from the first
// request's arrival to the last answer's end, the mean number in flight and the time
// with none in flight.
struct Flight {
    int requests = 0;
    double span_s = 0;
    double mean_in_flight = 0;
    double idle_s = 0;
};

// Sweeps over the answers in order of arrival. For spans of 0-4 s, 1-3 s and 6-8 s the summed
// durations are 8 s over a span of 8 s, so the mean in flight is 1.0, and the gap from 4 to 6
// gives 2 s idle.
Flight flight_of(const json& log, const std::string& path)
{
    std::vector<std::pair<double, double>> spans;
    // Requests to other paths, and those without a doneTime, are left out of the request count as
    // well as of the times.
    for (const auto& r : log.value("requests", json::array()))
        if (r.value("path", "") == path && r.contains("doneTime"))
            spans.emplace_back(iso_ms(r["time"].get<std::string>()), iso_ms(r["doneTime"].get<std::string>()));
    Flight f;
    f.requests = static_cast<int>(spans.size());
    if (spans.empty()) return f;
    // The gap test below needs the spans ordered by start: a start later than all ends seen so far
    // proves that nothing was in flight between.
    std::sort(spans.begin(), spans.end());
    double first = spans.front().first, busy_until = first, last = first, busy = 0;
    for (const auto& [start, end] : spans) {
        busy += end - start;
        if (start > busy_until) f.idle_s += (start - busy_until) / 1000.0;
        // The maximum matters because a short request can end while an earlier, longer one is
        // still running.
        busy_until = std::max(busy_until, end);
        last = std::max(last, end);
    }
    f.span_s = (last - first) / 1000.0;
    // Guards the division when all the requests start and end in the same millisecond.
    f.mean_in_flight = last > first ? busy / (last - first) : 0;
    return f;
}

// Searches subfolders too, so a client may place the file below the destination. The error_code
// overloads turn a missing or unreadable folder into "not found" instead of an exception.
std::optional<fs::path> find_file(const fs::path& dir, const std::string& name)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() == name) return it->path();
    return std::nullopt;
}

}  // namespace

int run_capped(const CappedRun& run)
{
    unset_proxies();
    fs::create_directories(run.work);
    const std::uint64_t size = run.mib * kMiB;
    const int k = run.connections;
    std::printf("capped server: the fake archive, %.0f MB/s per connection and %d ms before each answer; "
                "package %llu MiB, 10 MiB chunks; best of %d rounds\n",
                run.cap_bytes_per_second / 1e6, run.delay_ms, static_cast<unsigned long long>(run.mib), run.rounds);
    // Shows the heading before the long runs even when standard output is a pipe and therefore
    // fully buffered.
    std::fflush(stdout);

    Archive archive = start_archive(run.server_main);
    if (archive.port == 0) {
        std::cerr << "the fake archive did not start (run scripts/bootstrap for its packages)\n";
        stop_archive(archive);
        return 1;
    }
    int port = archive.port;
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    json added = control(port, "POST", "/__control/packages", {{"gameId", "bench"}, {"title", "Bench"}, {"sizeBytes", size}});
    json session = control(port, "POST", "/__control/sessions", {{"username", "demo"}});
    // aria2c's address carries a download token that outlives the benchmark.
    json token = control(port, "POST", "/__control/download-token", {{"gameId", "bench"}, {"ttlMs", 6 * 3600 * 1000}});
    if (!added.is_object() || !session.is_object() || !token.is_object()) {
        stop_archive(archive);
        return 1;
    }
    // A reference into `added`, which must stay alive and unchanged while `file` is used.
    const json& file = added["file"];
    std::string path = "/api/download/bench/files/" + file["id"].get<std::string>();
    std::string sha256 = file["sha256"].get<std::string>();
    json fault{{"path", path},
               {"action", {{"passThrough", true}, {"delayMs", run.delay_ms}, {"throttleBytesPerSecond", run.cap_bytes_per_second}}}};
    control(port, "POST", "/__control/faults", fault);

    // The archive's chunk hashes double as aria2c's piece hashes, so they must be in file order
    // and cover the 10485760 bytes declared as the piece length below.
    std::string pieces;
    for (const auto& c : file["chunks"]) pieces += "      <hash>" + c["sha256"].get<std::string>() + "</hash>\n";
    write_text(run.work / "capped.meta4",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
               "  <file name=\"Bench.zip\">\n    <size>" + std::to_string(size) + "</size>\n"
               "    <pieces length=\"10485760\" type=\"sha-256\">\n" + pieces + "    </pieces>\n"
               "    <url>" + base + path + "?token=" + token["token"].get<std::string>() + "</url>\n  </file>\n</metalink>\n");

    fs::path out = run.work / "out";
    std::string ks = std::to_string(k);
    struct Client {
        std::string label;
        std::vector<std::string> cmd;
        Measure best;
        Flight flight;
    };
    // The order is fixed: the summary at the end takes index 0 as ours and index 1 as aria2c.
    std::vector<Client> clients = {
        {"ours (" + ks + " chunks, verified, flushed)",
         {run.engine_fetch.string(), "--deadline", fetch_deadline(run.mib), base, session["token"].get<std::string>(),
          "bench", out.string(), (out / "state").string(), ks},
         {}, {}},
        {"aria2c -x" + ks + " -s" + ks + " -k10M, SHA-256 pieces",
         {"aria2c", "-x" + ks, "-s" + ks, "-k10M", "--file-allocation=none", "--allow-overwrite=true",
          "--auto-file-renaming=false", "--summary-interval=0", "--console-log-level=error", "-d", out.string(),
          "--metalink-file=" + (run.work / "capped.meta4").string()}, {}, {}},
    };
    bool all_right = true;
    for (int r = 0; r < run.rounds; ++r) {
        for (auto& c : clients) {
            settle(out);
            control(port, "DELETE", "/__control/log");
            Measure m = measure(run.self, c.cmd);
            Flight f = flight_of(control(port, "GET", "/__control/log"), path);
            auto got = find_file(out, "Bench.zip");
            // A wrong or missing file turns the exit status to 1, but the remaining rounds still
            // run.
            if (!m.ok || !got || file_sha256(*got) != sha256) {
                std::cerr << c.label << ": round " << r + 1 << " did not produce the right file\n";
                all_right = false;
            }
            // The flight figures are kept from the same round as the best wall time, so a printed
            // row describes a single run.
            if (r == 0 || m.wall < c.best.wall) {
                c.best = m;
                c.flight = f;
            }
        }
    }
    fs::remove_all(out);
    stop_archive(archive);

    // The time k connections need at the full cap, without delays. With the defaults that is
    // 1073741824 bytes / (8 x 25e6 B/s), about 5.37 s.
    double ideal = static_cast<double>(size) / (k * run.cap_bytes_per_second);
    std::printf("\n%-38s %7s %6s %8s %5s %8s %7s %9s %6s %6s\n", "client", "wall s", "CPU s", "peak MiB", "MB/s",
                "requests", "span s", "in flight", "idle s", "idle %");
    for (const auto& c : clients)
        std::printf("%-38s %7.2f %6.2f %8.1f %5.0f %8d %7.2f %9.2f %6.2f %6.1f\n", c.label.c_str(), c.best.wall,
                    c.best.cpu, c.best.peak_mib, static_cast<double>(size) / c.best.wall / 1e6, c.flight.requests,
                    c.flight.span_s, c.flight.mean_in_flight, c.flight.idle_s, 100.0 * c.flight.idle_s / c.best.wall);
    std::printf("(span: from the first request's arrival to the last answer's end, in the archive's log)\n");
    const Client& ours = clients[0];
    std::printf("\nideal (%d x the cap): %.2f s; ours: %.2f x the ideal\n", k, ideal, ours.best.wall / ideal);
    // For 8 connections the target is 0.9 x 8 = 7.2 requests in flight on average.
    std::printf("our mean in flight:      %.2f (target at least %.1f)\n", ours.flight.mean_in_flight, 0.9 * k);
    std::printf("our time with none:      %.1f %% of the wall time (target under 2 %%)\n",
                100.0 * ours.flight.idle_s / ours.best.wall);
    std::printf("our time / aria2c's:     %.2f (target at most 0.8)\n", ours.best.wall / clients[1].best.wall);
    std::printf("our peak memory:         %.1f MiB (target under 200 MB)\n", ours.best.peak_mib);
    return all_right ? 0 : 1;
}

}  // namespace bench
