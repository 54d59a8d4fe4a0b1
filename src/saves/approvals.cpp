#include "saves/approvals.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace qm::saves {

namespace {

using Approvals = std::map<std::string, std::vector<std::string>>;

// One reader or writer of the file at a time, so that a file found damaged is moved
// aside before anyone writes a good one in its place, never after.
std::mutex& file_mutex()
{
    static std::mutex m;
    return m;
}

bool nothing_there(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::optional<Approvals> parse(std::string_view text)
{
    auto root = parse_json_strict(text);
    if (!root.ok() || !root->is_object()) return std::nullopt;
    auto version = root->find("version");
    auto games = root->find("games");
    if (version == root->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return std::nullopt;
    if (games == root->end() || !games->is_object()) return std::nullopt;
    Approvals out;
    for (const auto& [game_id, folders] : games->items()) {
        if (!folders.is_array()) return std::nullopt;
        auto& list = out[game_id];
        for (const auto& folder : folders) {
            if (!folder.is_string() || !fs::path(folder.get<std::string>()).is_absolute()) return std::nullopt;
            list.push_back(folder.get<std::string>());
        }
    }
    return out;
}

// The file's approvals; none when it is missing, or damaged and moved aside. Fails only
// when a damaged file is there that could not be moved. Call with the mutex held.
Result<Approvals> load(const fs::path& path)
{
    auto bytes = read_file(path);
    if (bytes.ok()) {
        if (auto approvals = parse(*bytes)) return std::move(*approvals);
    } else if (nothing_there(path)) {
        return Approvals{};
    }
    auto kept = keep_aside(path);
    if (!kept.ok()) {
        std::fprintf(stderr, "quellmoor: could not read %s, nor keep it aside (%s); read no approvals\n", path.c_str(),
                     kept.error().detail().c_str());
        return std::move(kept).error();
    }
    std::fprintf(stderr, "quellmoor: could not read %s; kept it as %s and read no approvals\n", path.c_str(),
                 kept->c_str());
    return Approvals{};
}

Result<void> save(const fs::path& path, const Approvals& approvals)
{
    ordered_json games = ordered_json::object();  // the map gives the ids in byte order
    for (const auto& [game_id, folders] : approvals)
        if (!folders.empty()) games[game_id] = folders;
    ordered_json doc{{"version", 1}, {"games", std::move(games)}};
    return write_file_atomic(path, to_pretty_json(doc) + "\n");
}

}  // namespace

std::vector<fs::path> allowed_folders(const fs::path& data_dir, std::string_view game_id)
{
    std::lock_guard lock(file_mutex());
    auto approvals = load(data_dir / kApprovalsFile);
    if (!approvals.ok()) return {};
    auto it = approvals->find(std::string(game_id));
    if (it == approvals->end()) return {};
    return {it->second.begin(), it->second.end()};
}

Result<void> record_approval(const fs::path& data_dir, std::string_view game_id, const fs::path& folder, bool allowed)
{
    if (!is_valid_utf8(folder.native()) || !is_valid_utf8(game_id))
        return AppError::message("path contains invalid UTF-8 characters");
    std::lock_guard lock(file_mutex());
    const fs::path path = data_dir / kApprovalsFile;
    QM_TRY(Approvals approvals, load(path));
    auto& folders = approvals[std::string(game_id)];
    auto at = std::find(folders.begin(), folders.end(), folder.string());
    if (allowed == (at != folders.end())) return {};
    if (allowed)
        folders.push_back(folder.string());
    else
        folders.erase(at);
    QM_TRY_VOID(create_dirs(data_dir));
    return save(path, approvals);
}

}  // namespace qm::saves
