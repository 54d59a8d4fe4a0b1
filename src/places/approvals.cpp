#include "places/approvals.h"

#include "common/files.h"
#include "common/json.h"
#include "common/state_file.h"
#include "common/system_path.h"
#include "common/text.h"

#include <algorithm>

namespace qm::places {

namespace {

using Games = std::map<std::string, Allowed, std::less<>>;

bool read_folders(const json& doc, const char* key, std::vector<fs::path> Allowed::*list, Games& out)
{
    auto games = doc.find(key);
    if (games == doc.end()) return key != std::string_view("games");
    if (!games->is_object()) return false;
    for (const auto& [game_id, folders] : games->items()) {
        if (!folders.is_array()) return false;
        for (const auto& folder : folders) {
            auto path = json_as<fs::path>(folder, key);
            if (!path.ok() || !path->is_absolute()) return false;
            (out[game_id].*list).push_back(std::move(path).value());
        }
    }
    return true;
}

std::optional<Games> read_approvals(std::string_view text)
{
    auto root = parse_json_strict(text);
    if (!root.ok() || !root->is_object()) return std::nullopt;
    auto version = root->find("version");
    if (version == root->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return std::nullopt;
    Games out;
    if (!read_folders(*root, "games", &Allowed::saves, out) || !read_folders(*root, "readOnly", &Allowed::reads, out))
        return std::nullopt;
    return out;
}

std::string write_approvals(const Games& games)
{
    ordered_json saves = ordered_json::object(), reads = ordered_json::object();  // ids in byte order
    for (const auto& [game_id, allowed] : games) {
        auto texts = [](const std::vector<fs::path>& folders) {
            std::vector<std::string> out;
            for (const auto& f : folders) out.push_back(f.string());
            return out;
        };
        if (!allowed.saves.empty()) saves[game_id] = texts(allowed.saves);
        if (!allowed.reads.empty()) reads[game_id] = texts(allowed.reads);
    }
    ordered_json doc{{"version", 1}, {"games", std::move(saves)}};
    if (!reads.empty()) doc["readOnly"] = std::move(reads);
    return to_pretty_json(doc) + "\n";
}

}  // namespace

bool names_folder(const fs::path& approved, const fs::path& folder, const std::optional<fs::path>& drive_c)
{
    if (approved == folder) return true;
    const bool on_drive_c = drive_c && path_within(approved, *drive_c) && path_within(folder, *drive_c);
    return on_drive_c && path_within(approved, folder, LetterCase::blind) && path_within(folder, approved, LetterCase::blind);
}

Access access_to(const SaveVerdict& verdict, const Allowed& allowed, Grant grant, const std::optional<fs::path>& drive_c)
{
    if (verdict.tier == Tier::never) return Access::never;
    if (verdict.tier == Tier::taken) return Access::taken;
    const std::optional<fs::path> drive = drive_c ? std::optional(physical_path(*drive_c)) : std::nullopt;
    auto covers = [&](const fs::path& approved) {
        if (grant == Grant::read_and_replace) return names_folder(approved, verdict.folder, drive);
        return path_within(verdict.folder, approved, drive && path_within(verdict.folder, *drive) ? LetterCase::blind
                                                                                                   : LetterCase::exact);
    };
    bool covered = std::any_of(allowed.saves.begin(), allowed.saves.end(), covers);
    if (grant == Grant::read) covered = covered || std::any_of(allowed.reads.begin(), allowed.reads.end(), covers);
    return covered ? Access::allowed : Access::not_allowed_yet;
}

std::shared_ptr<Approvals> Approvals::load(const fs::path& data_dir, std::shared_ptr<StateFiles> files)
{
    auto approvals = std::make_shared<Approvals>(data_dir / kApprovalsFile, std::move(files));
    if (auto games = approvals->m_files->load(approvals->m_file, read_approvals)) approvals->m_games = std::move(*games);
    return approvals;
}

Allowed Approvals::of(std::string_view game_id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_games.find(game_id);
    return it == m_games.end() ? Allowed{} : it->second;
}

Result<void> Approvals::set(std::string_view game_id, const fs::path& folder, Grant grant, bool allowed)
{
    if (!is_valid_utf8(folder.native()) || !is_valid_utf8(game_id))
        return AppError::message("path contains invalid UTF-8 characters");
    std::lock_guard lock(m_mutex);
    Games next = m_games;
    auto& entry = next[std::string(game_id)];
    auto& folders = grant == Grant::read_and_replace ? entry.saves : entry.reads;
    auto at = std::find(folders.begin(), folders.end(), folder);
    if (allowed == (at != folders.end())) return {};
    if (allowed)
        folders.push_back(folder);
    else
        folders.erase(at);
    if (m_file.has_parent_path()) QM_TRY_VOID(create_dirs(m_file.parent_path()));
    QM_TRY_VOID(m_files->write(m_file, write_approvals(next)));
    m_games = std::move(next);
    return {};
}

}  // namespace qm::places
