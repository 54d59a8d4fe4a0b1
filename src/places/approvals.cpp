/*
 * Keeps each game's approved folders in memory and in a JSON state file, and decides from them
 * what a command may do with a judged location. Approvals::load fills the map through
 * read_approvals, which takes a document whole or not at all; Approvals::of hands out copies under
 * the mutex; Approvals::set edits a copy of the map, writes it with write_approvals and then swaps
 * it in. access_to, names_folder and Approvals::set all compare through approved_folder, so they
 * agree on which folder an approval names.
 */
#include "places/approvals.h"

#include "common/files.h"
#include "common/json.h"
#include "common/state_file.h"
#include "common/system_path.h"
#include "common/text.h"
#include "platform/wine.h"

#include <algorithm>
#include <sys/stat.h>

namespace qm::places {

namespace {

using Games = std::map<std::string, Allowed, std::less<>>;

// `list` picks the vector to fill, so both sections pass the same checks and meet in one entry per
// game. On false the caller must drop `out`, which may be partly filled.
bool read_folders(const json& doc, const char* key, std::vector<fs::path> Allowed::*list, Games& out)
{
    auto games = doc.find(key);
    // Only "games" is required; without "readOnly" the reads stay empty.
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
    // The unsigned integer 1 passes; 2, -1, 1.0 and "1" do not.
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
        // An empty list is left out of its section, so withdrawing a game's last approval there
        // removes its id from it.
        if (!allowed.saves.empty()) saves[game_id] = texts(allowed.saves);
        if (!allowed.reads.empty()) reads[game_id] = texts(allowed.reads);
    }
    // "games" is written even when empty, since read_folders refuses a document without it.
    ordered_json doc{{"version", 1}, {"games", std::move(saves)}};
    if (!reads.empty()) doc["readOnly"] = std::move(reads);
    return to_pretty_json(doc) + "\n";
}

std::optional<fs::path> physical_drive(const std::optional<fs::path>& drive_c)
{
    return drive_c ? std::optional(physical_path(*drive_c)) : std::nullopt;
}

// The folder an approval names (see approvals.h); `drive` is physical.
fs::path approved_folder(const fs::path& approved, const std::optional<fs::path>& drive)
{
    struct stat st {};
    // lstat sees a link itself, so even a dangling one counts as there and the approval stands as
    // spelled.
    if (!drive || ::lstat(approved.c_str(), &st) == 0 || !path_within(approved, *drive)) return approved;
    return physical_path(platform::as_wine_finds(*drive, approved.lexically_relative(*drive).generic_string()));
}

}  // namespace

bool names_folder(const fs::path& approved, const fs::path& folder, const std::optional<fs::path>& drive_c)
{
    return approved_folder(approved, physical_drive(drive_c)) == folder;
}

Access access_to(const SaveVerdict& verdict, const Allowed& allowed, Grant grant, const std::optional<fs::path>& drive_c)
{
    // These two tiers are settled before any approval is looked at, so a stored one cannot lift a
    // never.
    if (verdict.tier == Tier::never) return Access::never;
    if (verdict.tier == Tier::taken) return Access::taken;
    const std::optional<fs::path> drive = physical_drive(drive_c);
    auto covers = [&](const fs::path& approved) {
        const fs::path folder = approved_folder(approved, drive);
        // An approval of /s/game lets /s/game/slot1 be read, but replacing needs an approval of
        // /s/game/slot1 itself.
        return grant == Grant::read_and_replace ? folder == verdict.folder : path_within(verdict.folder, folder);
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

Result<void> Approvals::set(std::string_view game_id, const fs::path& folder, Grant grant, bool allowed,
                            const std::optional<fs::path>& drive_c)
{
    if (!is_valid_utf8(folder.native()) || !is_valid_utf8(game_id))
        return AppError::message("path contains invalid UTF-8 characters");
    const std::optional<fs::path> drive = physical_drive(drive_c);
    std::lock_guard lock(m_mutex);
    Games next = m_games;
    auto& entry = next[std::string(game_id)];
    auto& folders = grant == Grant::read_and_replace ? entry.saves : entry.reads;
    // Every approval that names the folder goes, and an allowed one comes back in the
    // folder's real spelling where the first stood.
    const std::vector<fs::path> before = folders;
    auto names = [&](const fs::path& approved) { return approved_folder(approved, drive) == folder; };
    // With [A, x, B, y], x and y both naming the folder, `at` is 1: erasing leaves [A, B], and
    // allowing gives [A, folder, B]. With no match `at` is the size, so an allowed folder goes
    // last. The index outlives the erase, which invalidates `first`.
    auto first = std::find_if(folders.begin(), folders.end(), names);
    const auto at = std::distance(folders.begin(), first);
    folders.erase(std::remove_if(first, folders.end(), names), folders.end());
    if (allowed) folders.insert(folders.begin() + at, folder);
    // Allowing a folder already stored once in this spelling, or withdrawing one not stored,
    // leaves the file untouched.
    if (folders == before) return {};
    if (m_file.has_parent_path()) QM_TRY_VOID(create_dirs(m_file.parent_path()));
    QM_TRY_VOID(m_files->write(m_file, write_approvals(next)));
    m_games = std::move(next);
    return {};
}

}  // namespace qm::places
