#pragma once
// The user's settings: one record of fifteen values, its defaults, the strict reader,
// the normalisation every record passes before it is kept, and the JSON forms.

#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Declaration order is the key order of every JSON text written from it. The member
// initialisers are what the reader fills in for an absent optional key.
struct Settings {
    std::filesystem::path install_dir;
    std::vector<std::filesystem::path> extra_install_dirs;
    bool sync_saves = true;
    bool auto_sync_on_exit = true;
    std::uint32_t auto_sync_interval_minutes = 0;  // 0 means off
    bool auto_sync_on_start = true;
    bool prompt_on_save_conflict = true;
    bool share_activity = true;
    bool minimize_on_launch = true;
    std::uint64_t download_concurrency = 8;
    bool verify_downloads = true;
    std::optional<std::string> theme_preset;
    std::optional<std::string> theme_accent;
    std::string library_view = "grid";
    bool use_logo_titles = true;

    bool operator==(const Settings&) const = default;
};

enum class SettingsField {
    InstallDir,
    ExtraInstallDirs,
    SyncSaves,
    AutoSyncOnExit,
    AutoSyncIntervalMinutes,
    AutoSyncOnStart,
    PromptOnSaveConflict,
    ShareActivity,
    MinimizeOnLaunch,
    DownloadConcurrency,
    VerifyDownloads,
    ThemePreset,
    ThemeAccent,
    LibraryView,
    UseLogoTitles,
};

// The field a JSON key names, exactly (letter case counts); "minimiseOnLaunch" is a
// second name of MinimizeOnLaunch. None for a key that names no field.
std::optional<SettingsField> settings_field_of_key(std::string_view key);
// The key the writer uses for a field.
std::string_view settings_key(SettingsField field);

// Documents, else the home folder, else "."; joined with "Quellmoor" and "Games".
std::filesystem::path default_install_dir();
Settings default_settings();

// Brings a record within the rules that every kept record satisfies (concurrency 1..16,
// sync interval 0 or 5..120, a known library view, a well-formed accent, a non-empty
// install folder, extra folders without blanks, repeats or the install folder).
Settings normalize_settings(Settings settings);

// Reads a record from a JSON object (or an array of the values in declaration order).
// The error's text is the reader's description, e.g. "missing field `installDir`".
Result<Settings> read_settings(const json& value);
// Exactly one JSON value with only white space around it, read as above.
Result<Settings> read_settings_text(std::string_view text);

// The compact form that commands answer with. Fails with the message
// "path contains invalid UTF-8 characters" for a path that is not UTF-8 text.
Result<std::string> write_settings(const Settings& settings);
// The pretty form of settings.json, the same keys in the same order.
Result<std::string> write_settings_file(const Settings& settings);

// Whether two paths name the same folder when compared part by part: "/" and "\" both
// separate, repeated and trailing separators and inner "." parts do not count, the drive
// letter's case does not count, everything else is compared byte for byte.
bool same_path(std::string_view a, std::string_view b);

template <>
struct JsonAs<Settings> {
    static Result<Settings> read(const json& v, std::string_view) { return read_settings(v); }
};

}  // namespace qm
