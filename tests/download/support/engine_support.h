#pragma once
// Pieces the engine tests share: a clock whose back-offs pass quickly and are written
// down, files and digests, and the fake archive's packages and faults.

#include "api/client.h"
#include "api/manifest.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/time.h"
#include "download/engine/journal.h"
#include "download/engine/transfer_state.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

// Back-offs take `scale` of their length in real time and are recorded at full length.
// Monotonic and wall time are real plus what advance() adds (the server's tokens expire
// by real time).
class ScaledClock final : public TransferClock {
public:
    explicit ScaledClock(double scale = 0.001) : m_scale(scale) {}

    SteadyTime now() override
    {
        std::lock_guard lk(m_mutex);
        return std::chrono::steady_clock::now() + m_offset;
    }
    std::int64_t wall_ms() override
    {
        using namespace std::chrono;
        std::lock_guard lk(m_mutex);
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch() + m_offset).count();
    }
    Task<void> sleep(std::chrono::milliseconds d, std::function<bool()> stop_early) override
    {
        {
            std::lock_guard lk(m_mutex);
            m_waits.push_back(d);
        }
        co_await sleep_polling(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * m_scale),
                               std::chrono::milliseconds(5), stop_early);
    }
    void advance(std::chrono::steady_clock::duration d)
    {
        std::lock_guard lk(m_mutex);
        m_offset += d;
    }
    std::vector<std::chrono::milliseconds> waits()
    {
        std::lock_guard lk(m_mutex);
        return m_waits;
    }

private:
    double m_scale;
    std::mutex m_mutex;
    std::chrono::steady_clock::duration m_offset{};
    std::vector<std::chrono::milliseconds> m_waits;
};

inline std::vector<std::chrono::milliseconds> ms_list(std::initializer_list<long> values)
{
    std::vector<std::chrono::milliseconds> out;
    for (long v : values) out.emplace_back(v);
    return out;
}

inline EngineTiming fast_timing(std::shared_ptr<ScaledClock> clock)
{
    EngineTiming t;
    t.clock = std::move(clock);
    t.progress_interval = std::chrono::milliseconds(40);
    t.stop_poll = std::chrono::milliseconds(20);
    return t;
}

inline std::string file_sha256(const fs::path& path)
{
    auto bytes = read_file(path);
    return bytes.ok() ? sha256_hex(*bytes) : std::string("unreadable");
}

// A package of pseudo-random bytes on the fake archive; answers its file record.
// `styles` may give the archive's "etag" style and the peer hosts' "peerEtag" style.
inline nlohmann::json add_package(FakeServer& server, const std::string& game_id, std::uint64_t size,
                                  const std::string& title = {}, const nlohmann::json& styles = nlohmann::json::object())
{
    nlohmann::json body{{"gameId", game_id}, {"sizeBytes", size}};
    if (!title.empty()) body["title"] = title;
    body.update(styles);
    auto answer = server.control("POST", "/__control/packages", body);
    EXPECT_TRUE(answer.contains("file")) << answer.dump();
    return answer["file"];
}

// Opens the fake archive's hold of that name: the answers held by a {"hold": name}
// fault go on, and later ones are no longer held.
inline void release_hold(FakeServer& server, const std::string& name)
{
    server.control("POST", "/__control/release", {{"name", name}});
}

inline std::string file_route(const std::string& game_id)
{
    return "/api/download/" + game_id + "/files/f-" + game_id + "-1";
}

// The requests the file route saw, oldest first, as their Range headers ("" for none).
inline std::vector<std::string> chunk_ranges(FakeServer& server, const std::string& game_id)
{
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        if (r["path"] == file_route(game_id))
            out.push_back(r["headers"].contains("range") ? r["headers"]["range"].get<std::string>() : std::string());
    return out;
}

inline int count_requests(FakeServer& server, const std::string& method, const std::string& path)
{
    int n = 0;
    for (const auto& r : server.requests())
        if (r["method"] == method && r["path"] == path) ++n;
    return n;
}

// Serves the archive's manifest of `id` without its peer hosts, so every chunk comes
// through the server (and through the faults set on its file route).
inline void serve_manifest_without_peers(FakeServer& server, const std::string& id, const nlohmann::json& file)
{
    auto token = server.control("POST", "/__control/download-token", {{"gameId", id}});
    nlohmann::json manifest = {{"gameId", id}, {"title", "Test " + id}, {"kind", "archive"}, {"totalBytes", file["sizeBytes"]},
                               {"files", nlohmann::json::array({file})}, {"token", token["token"]},
                               {"expiresAt", token["expiresAt"]}, {"chunkBytes", kChunkBytes}};
    server.add_fault({{"path", "/api/games/" + id + "/manifest"}, {"action", {{"json", manifest}}}});
}

}  // namespace qm::testing
