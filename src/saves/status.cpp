// Reading what is on this machine: rule files, save status and local snapshots.

#include "saves/saves.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/text.h"
#include "install/blocking.h"
#include "install/install.h"
#include "saves/restore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace qm::saves {

namespace {

constexpr std::size_t kRuleFileLimit = 8 * 1024 * 1024;

AppError outside_places()
{
    return AppError::message("This rule file is outside the game's places.");
}

// Where an open file really is: the links its path went through all followed.
std::optional<fs::path> opened_path(int fd)
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !p.is_absolute()) return std::nullopt;
    return p;
}

// Only a regular file (after links) is read: a pipe or a device could block or never end.
// The path must lie within the game's places, and so must the file it opens once every
// link is followed.
Result<std::optional<std::string>> read_small_text_file(const std::string& path, const SavePlaces& places)
{
    if (!check_save_location(path, places).ok()) return outside_places();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::optional<std::string>{};
    auto real = opened_path(fd);
    if (!real || !check_save_location(*real, places).ok()) {
        ::close(fd);
        return outside_places();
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

}  // namespace detail

Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template)
{
    auto game = co_await registry_get(ctx.registry, game_id);
    if (!game) co_return std::optional<std::string>{};
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto read = [&]() -> Result<std::optional<std::string>> {
        SavePlaces places{save_tokens_for_game(*game, launched, ctx.data_dir), game->install_path, ctx.guarded};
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
    const std::string install = game ? game->install_path.string() : ".";
    auto launched = co_await launched_kind(ctx.launcher.get(), game_id);
    auto snapshot = [&] {
        SaveTokens tokens = game ? save_tokens_for_game(*game, launched, ctx.data_dir)
                                 : save_tokens_for_game(std::nullopt, ctx.data_dir);
        return snapshot_save_folder(rule, install, tokens);
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    QM_CO_TRY(std::optional<SaveSnapshot> local, std::get<0>(std::move(done)));

    std::string path = "/saves/status?gameId=" + percent_encode(game_id) + "&slot=default";
    if (local) path += "&sha256=" + local->sha256 + "&capturedAt=" + percent_encode(local->captured_at);
    if (game && game->save_base_sha256) path += "&baseSha256=" + percent_encode(*game->save_base_sha256);

    QM_CO_TRY(ApiClient client, co_await api::client_from_session(ctx.session));
    QM_CO_TRY(json remote, co_await client.get(std::move(path)));
    co_return ordered_json{{"remote", std::move(remote)},
                           {"local", local ? snapshot_json(*local) : ordered_json(nullptr)}};
}

Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, SaveRule rule,
                                                             std::string install_dir)
{
    auto snapshot = [&] {
        // Not registered yet: the folder's own main executable tells a Windows game.
        auto executable = find_main_executable(install_dir, "");
        return snapshot_save_folder(rule, install_dir, save_tokens_for_game(executable, data_dir));
    };
    auto done = co_await qm::detail::run_on_pool(snapshot);
    if (done.index() == 1) co_return AppError::message("Could not read the save folder: " + std::get<1>(done));
    co_return std::get<0>(std::move(done));
}

}  // namespace qm::saves
