// Reading the files achievement rules name, and the folders of them the member is asked about.

#include "saves/saves.h"

#include "common/executor.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/text.h"
#include "places/shown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace qm::saves {

namespace {

constexpr std::size_t kRuleFileLimit = 8 * 1024 * 1024;

constexpr std::string_view kOutsidePlaces = "This rule file is outside the game's places.";

// Where an open file really is: the links its path went through all followed.
std::optional<fs::path> opened_path(int fd)
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !p.is_absolute()) return std::nullopt;
    return p;
}

// The folder of a rule file in a place that asks, judged as the member may allow it for
// reading. Documents itself, for a file directly in it, is never one: only an approval of
// that file as the game's save lets it be read.
SaveLocation folder_of(const SaveLocation& file, const SavePlaces& places)
{
    SaveLocation folder = judge_location(file.path.parent_path(), places, places::Grant::read);
    folder.spelled = file.spelled.parent_path();
    return folder;
}

// That folder where the member may allow it; none where the file cannot be asked about.
std::optional<SaveLocation> askable_folder(const SaveLocation& file, const SavePlaces& places)
{
    if (file.access != places::Access::not_allowed_yet && file.access != places::Access::allowed) return std::nullopt;
    SaveLocation folder = folder_of(file, places);
    if (folder.access == places::Access::never || folder.access == places::Access::taken) return std::nullopt;
    return folder;
}

// Why a rule file cannot be read, where it is not asked about either: a never place, or
// a file directly in a folder no approval may take whole (only the save's own approval
// of that very file lets it be read).
std::optional<std::string> why_unread(const SaveLocation& file, const SavePlaces& places)
{
    if (file.access == places::Access::never) return never_used(file, places.guarded, places::Grant::read);
    if (file.access != places::Access::not_allowed_yet || askable_folder(file, places)) return std::nullopt;
    std::string out = "Quellmoor cannot ask to read " + places::shown_path(file.path, places.guarded.home);
    if (auto why = folder_of(file, places).why; why && why->relation == places::Relation::is)
        out += ": it " + places::place_reason(places::Match{why->kind, places::Relation::file_in});
    return out + ".";
}

// A rule file not allowed yet: its folder is asked about in the Achievements section, if
// it may be.
AppError not_allowed_yet(const SaveLocation& file, const SavePlaces& places)
{
    if (auto folder = askable_folder(file, places))
        return AppError::message("Allow Quellmoor to read " + places::shown_path(folder->path, places.guarded.home) +
                                 " first, in the game's Achievements section.");
    return AppError::message(std::string(kOutsidePlaces));
}

// Only a regular file (after links) is read: a pipe or a device could block or never end.
// The file must lie within the game's places (or what the member allowed for the game),
// and so must the file the open reached, should a link have changed since.
Result<std::optional<std::string>> read_small_text_file(const SaveLocation& file, const SavePlaces& places)
{
    if (file.access == places::Access::not_allowed_yet) return not_allowed_yet(file, places);
    QM_TRY_VOID(require_taken(file, places.guarded, kOutsidePlaces));
    Fd fd(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::optional<std::string>{};
    auto real = opened_path(fd.get());
    if (!real || !require_taken(judge_location(*real, places, places::Grant::read), places.guarded, kOutsidePlaces).ok())
        return AppError::message(std::string(kOutsidePlaces));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kRuleFileLimit)
        return std::optional<std::string>{};
    std::string bytes;
    // A file that grows past the limit while it is read is answered as one over it.
    auto take = [&bytes](std::string_view block) { bytes.append(block); };
    if (read_blocks(fd.get(), 65536, take, kRuleFileLimit)) return std::optional<std::string>{};
    return std::optional<std::string>(utf8_lossy(bytes));
}

// The path a rule's template names for the game.
Result<fs::path> rule_file_path(const std::string& path_template, const InstalledGame& game, const SavePlaces& places)
{
    return path_named_by_rule(expand_path_template(path_template, game.install_path.string(), places.tokens));
}

}  // namespace

Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return std::optional<std::string>{};
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto read = [&]() -> Result<std::optional<std::string>> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        QM_TRY(fs::path expanded, rule_file_path(path_template, *game, places));
        return read_small_text_file(judge_location(expanded, places, places::Grant::read), places);
    };
    auto done = co_await qm::detail::run_on_pool(read);
    if (done.index() != 0) co_return std::optional<std::string>{};
    co_return std::get<0>(std::move(done));
}

Task<Result<ordered_json>> rule_file_folders(SaveContext& ctx, std::string game_id, std::vector<std::string> templates)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return ordered_json::array();
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto look = [&]() -> Result<ordered_json> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        ordered_json out = ordered_json::array();
        std::vector<fs::path> asked;
        std::vector<std::string> said;
        auto say = [&](std::string why) {
            if (std::find(said.begin(), said.end(), why) != said.end()) return;
            out.push_back(ordered_json{{"unusable", why}});
            said.push_back(std::move(why));
        };
        for (const auto& path_template : templates) {
            auto expanded = rule_file_path(path_template, *game, places);
            if (!expanded.ok()) {
                say(expanded.error().message());
                continue;
            }
            const SaveLocation file = judge_location(*expanded, places, places::Grant::read);
            if (auto why = why_unread(file, places)) {
                say(std::move(*why));
                continue;
            }
            auto folder = askable_folder(file, places);
            if (!folder || std::find(asked.begin(), asked.end(), folder->path) != asked.end()) continue;
            // Covered by the save's approval alone: the Cloud saves section gives it back.
            const bool allowed = approval_names(places.allowed.reads, folder->path, places);
            if (file.access == places::Access::allowed && !allowed) continue;
            QM_TRY(ordered_json approval, detail::approval_json(*folder, allowed, places));
            out.push_back(std::move(approval));
            asked.push_back(folder->path);
        }
        return out;
    };
    auto done = co_await qm::detail::run_on_pool(look);
    if (done.index() == 1) co_return AppError::message("Could not look at the rule files: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

}  // namespace qm::saves
