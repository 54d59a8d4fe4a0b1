#pragma once
// The user's known folders, as the desktop names them (XDG base and user directories).
// Each answers none when the environment gives no usable answer; callers pick their
// own fallback.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::platform {

// The name the client's own folders carry inside the desktop's folders, and the
// application's identifier.
inline constexpr const char* kAppIdentifier = "io.quellmoor.desktop";

// Where applications keep their per-user configuration: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();
// Where applications keep their per-user data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();
// Where applications keep their caches: $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cache_dir();
// Where applications keep their state (histories, logs): $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::filesystem::path> state_dir();
// XDG_DOCUMENTS_DIR from user-dirs.dirs in the configuration folder. A documents folder
// set to the home folder itself means "disabled" to xdg-user-dirs, and answers none.
std::optional<std::filesystem::path> documents_dir();
// The home folder: $HOME, else the account's home from the password database.
std::optional<std::filesystem::path> profile_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The folders of $PATH, in order: a program there runs as the member's command. An entry
// that is not absolute names a folder only against wherever a command is typed, and is
// left out.
std::vector<std::filesystem::path> command_folders();

// Where the web view keeps the page's storage and its cache: a folder "webview" in the
// client's own folder (kAppIdentifier) inside the desktop's data folder, and one inside its
// cache folder. The client's folders there hold nothing else. The window puts the web view
// there and the save guard keeps saves out of them, so both ask here. None when either of
// the desktop's folders cannot be resolved.
struct WebViewFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
std::optional<WebViewFolders> web_view_folders();

namespace detail {
// The value of `key` in the text of a user-dirs.dirs file, with a leading $HOME expanded.
std::optional<std::filesystem::path> read_user_dir(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home);
}  // namespace detail

}  // namespace qm::platform
