#include "api/offline_cache.h"

#include "common/crypto.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>

namespace qm::api {

namespace {

// One per cache folder: writes hold it shared and check the generation; a clear holds it
// exclusively and moves the generation on, so no write can land after a clear that
// followed its request. A ticket only reads the generation, so taking one never waits
// for a clear that is busy with the disk.
struct CacheGate {
    std::shared_mutex mutex;
    std::atomic<std::uint64_t> generation{0};
};

CacheGate& gate_for(const fs::path& dir)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<CacheGate>> registry;
    std::lock_guard lk(registry_mutex);
    auto& slot = registry[fs::absolute(dir).lexically_normal().string()];
    if (!slot) slot = std::make_unique<CacheGate>();
    return *slot;
}

std::string temporary_suffix()
{
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".tmp-" + std::to_string(rng()) + "-" + std::to_string(counter++);
}

}  // namespace

fs::path offline_cache_path(const fs::path& dir, std::string_view request_path)
{
    return dir / (sha256_hex(request_path) + ".json");
}

bool is_cacheable_path(std::string_view p)
{
    for (std::string_view word : {"/notifications", "search", "?q=", "/download"})
        if (p.find(word) != std::string_view::npos) return false;
    return true;
}

CacheTicket cache_ticket(const fs::path& dir)
{
    return {gate_for(dir).generation.load()};
}

bool store_cached_answer(const fs::path& dir, std::string_view request_path, const json& value, CacheTicket ticket)
{
    if (!is_cacheable_path(request_path)) return false;
    std::string text = to_compact_json(value);
    if (text.size() > kMaxCachedAnswerBytes) return false;

    CacheGate& gate = gate_for(dir);
    std::shared_lock lk(gate.mutex);
    if (gate.generation != ticket.generation) return false;
    // Written beside and renamed over, so two writers of one path cannot mix their bytes.
    fs::path target = offline_cache_path(dir, request_path);
    fs::path temporary = target;
    temporary += temporary_suffix();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::optional<json> read_cached_answer(const fs::path& dir, std::string_view request_path)
{
    auto text = read_file(offline_cache_path(dir, request_path));
    if (!text.ok()) return std::nullopt;
    auto value = parse_json_value(*text);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
}

std::optional<std::uint64_t> cached_at_ms(const fs::path& dir, std::string_view request_path)
{
    struct stat st {};
    if (::stat(offline_cache_path(dir, request_path).c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

void clear_offline_cache(const fs::path& dir)
{
    CacheGate& gate = gate_for(dir);
    std::unique_lock lk(gate.mutex);
    ++gate.generation;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // A file deletion, as the folder's own contents are ours; a sub-folder stays.
        if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
        fs::remove(it->path(), entry_ec);
    }
}

}  // namespace qm::api
