// Reading what is on this machine: rule files, save status and local snapshots.

#include "saves/saves.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/text.h"
#include "install/blocking.h"
#include "install/install.h"
#include "saves/approvals.h"
#include "saves/location.h"

#include <cerrno>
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

// Only a regular file (after links) is read: a pipe or a device could block or never end.
// The path must lie within the game's places (or a folder the member allowed for the
// game), and so must the file it opens once every link is followed.
Result<std::optional<std::string>> read_small_text_file(const fs::path& path, const SavePlaces& places)
{
    const SaveAccess access = save_access(path, places, SaveShape::as_found, ApprovalCovers::what_it_holds);
    QM_TRY_VOID(require_taken(access, path, places.guarded, kOutsidePlaces));
    int fd = ::open(lexical_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::optional<std::string>{};
    auto real = opened_path(fd);
    if (!real || !opened_file_taken(path, *real, places)) {
        ::close(fd);
        return AppError::message(std::string(kOutsidePlaces));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kRuleFileLimit) {
        ::close(fd);
        return std::optional<std::string>{};
    }
    std::string bytes(kRuleFileLimit + 1, '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::optional<std::string>{};
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used > kRuleFileLimit) return std::optional<std::string>{};  // it grew past the limit while we read
    bytes.resize(used);
    return std::optional<std::string>(utf8_lossy(bytes));
}

}  // namespace

namespace detail {

fs::path transfer_archive_path(const fs::path& data_dir, std::string_view folder, std::string_view game_id)
{
    return data_dir / folder / (sha256_hex(game_id) + ".zip");
}

SavePlaces game_places(const SaveContext& ctx, const InstalledGame* game, std::optional<GameKind> launched,
                       std::string_view game_id)
{
    SavePlaces places;
    places.tokens = game ? save_tokens_for_game(*game, launched, ctx.data_dir)
                         : save_tokens_for_game(std::nullopt, ctx.data_dir);
    if (game) places.install_folder = game->install_path;
    places.guarded = ctx.guarded;
    places.allowed = allowed_folders(ctx.data_dir, game_id);
    return places;
}

ordered_json approval_json(const SaveLocation& location, const GuardedPlaces& guarded)
{
    return ordered_json{{"folder", location.path.string()},
                        {"display", shown_path(location.path, guarded)},
                        {"allowed", location.access == SaveAccess::allowed}};
}

}  // namespace detail

Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return std::optional<std::string>{};
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto read = [&]() -> Result<std::optional<std::string>> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        return read_small_text_file(expand_path_template(path_template, game->install_path.string(), places.tokens),
                                    places);
    };
    auto done = co_await qm::detail::run_on_pool(read);
    if (done.index() != 0) co_return std::optional<std::string>{};
    co_return std::get<0>(std::move(done));
}

Task<Result<ordered_json>> save_status(SaveContext& ctx, std::string game_id, SaveRule rule)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    // Judged before anything is read: the server would learn the names, times and digest
    // of whatever the rule names.
    SaveLocation location;
    auto snapshot = [&]() -> Result<std::optional<SaveSnapshot>> {
        SavePlaces places = detail::game_places(ctx, game ? &*game : nullptr, launched, game_id);
        QM_TRY(location, locate_save(rule.path_template, places));
        if (location.access == SaveAccess::refused)
            return AppError::message("This save location is not safe to read from");
        if (location.access == SaveAccess::not_allowed) return std::optional<SaveSnapshot>{};
        return snapshot_save_folder(rule, location.path);
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    QM_CO_TRY(std::optional<SaveSnapshot> local, std::get<0>(std::move(done)));
    const bool asked = location.access == SaveAccess::allowed || location.access == SaveAccess::not_allowed;
    if (asked && !is_valid_utf8(location.path.native()))
        co_return AppError::message("path contains invalid UTF-8 characters");
    // Nothing is read and nothing is sent until the member allows the folder.
    if (location.access == SaveAccess::not_allowed)
        co_return ordered_json{{"remote", {{"state", "needs-approval"}}},
                               {"local", nullptr},
                               {"approval", detail::approval_json(location, ctx.guarded)}};

    std::string path = "/saves/status?gameId=" + percent_encode(game_id) + "&slot=default";
    if (local) path += "&sha256=" + local->sha256 + "&capturedAt=" + percent_encode(local->captured_at);
    if (game && game->save_base_sha256) path += "&baseSha256=" + percent_encode(*game->save_base_sha256);

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    QM_CO_TRY(json remote, co_await client.get(std::move(path)));
    ordered_json answer{{"remote", std::move(remote)}, {"local", local ? snapshot_json(*local) : ordered_json(nullptr)}};
    if (asked) answer["approval"] = detail::approval_json(location, ctx.guarded);
    co_return answer;
}

Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, GuardedPlaces guarded, SaveRule rule,
                                                             std::string install_dir)
{
    auto snapshot = [&]() -> Result<std::optional<SaveSnapshot>> {
        // Not registered yet: the folder's own main executable tells a Windows game. With
        // no game yet, no folder of the member's has been allowed for it.
        auto executable = find_main_executable(install_dir, "");
        SavePlaces places{save_tokens_for_game(executable, data_dir), install_dir, std::move(guarded)};
        QM_TRY(SaveLocation location, locate_save(rule.path_template, places));
        QM_TRY_VOID(require_taken(location.access, location.path, places.guarded,
                                  "This save location is not safe to read from"));
        return snapshot_save_folder(rule, location.path);
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

Task<Result<void>> allow_save_folder(SaveContext& ctx, std::string game_id, std::string folder)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return AppError::message("That game is not installed");
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto allow = [&]() -> Result<void> {
        SavePlaces places = detail::game_places(ctx, &*game, launched, game_id);
        // Only a folder as save_status names it: absolute, and already resolved.
        const fs::path asked(folder);
        const SaveAccess access =
            asked.is_absolute() && asked == lexical_path(asked) ? save_access(asked, places) : SaveAccess::refused;
        if (access == SaveAccess::refused)
            return AppError::message("Cloud saves never use " + shown_path(asked, ctx.guarded) + ".");
        if (access != SaveAccess::not_allowed) return {};
        return record_approval(ctx.data_dir, game_id, asked, true);
    };
    auto done = co_await qm::detail::run_on_pool(allow);
    if (done.index() == 1) co_return AppError::message("Could not allow the folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

Task<Result<void>> withdraw_save_folder(SaveContext& ctx, std::string game_id, std::string folder)
{
    auto withdraw = [&] { return record_approval(ctx.data_dir, game_id, fs::path(folder), false); };
    auto done = co_await qm::detail::run_on_pool(withdraw);
    if (done.index() == 1) co_return AppError::message("Could not withdraw the folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

}  // namespace qm::saves
