// The JSON forms of Settings: the strict reader and the two writers.

#include "settings/settings.h"

#include "common/system_path.h"

#include <array>

namespace qm {

namespace {

constexpr std::size_t kFieldCount = 15;

// Indexed by the enumerator's value, so this table, kRequired and SettingsField must keep one
// order. An entry left out at the end still compiles, as an empty key here or as "not required"
// there.
constexpr std::array<std::string_view, kFieldCount> kKeys{
    "installDir",      "extraInstallDirs", "syncSaves",     "autoSyncOnExit",  "autoSyncIntervalMinutes",
    "autoSyncOnStart", "promptOnSaveConflict", "shareActivity", "minimizeOnLaunch", "downloadConcurrency",
    "verifyDownloads", "themePreset",      "themeAccent",   "libraryView",     "useLogoTitles",
};

// A record without one of these is refused; the others fall back to Settings' initialisers.
constexpr std::array<bool, kFieldCount> kRequired{
    true, false, true, false, false, false, true, true, true, true, true, false, false, false, false,
};

constexpr std::size_t index_of(SettingsField f)
{
    return static_cast<std::size_t>(f);
}

// An absent value (null pointer) leaves `out` as it was, which is how Settings' initialisers
// become the defaults. A JSON null that was given is not absent: it goes through the conversion
// for T like any other value.
template <class T>
Result<void> read_into(T& out, const json* v, SettingsField f)
{
    if (!v) return {};
    QM_TRY(out, json_as<T>(*v, kKeys[index_of(f)]));
    return {};
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output. The keys are spelled out again here and must match kKeys, or the reader would not find
// them. Path bytes go in unchecked; dump is where they are tested.
ordered_json to_ordered(const Settings& s)
{
    ordered_json extra = ordered_json::array();
    for (const auto& p : s.extra_install_dirs) extra.push_back(p.native());
    // An unset text is written as null, so its key is still present in the output.
    auto optional_text = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };

    ordered_json o = ordered_json::object();
    o["installDir"] = s.install_dir.native();
    o["extraInstallDirs"] = std::move(extra);
    o["syncSaves"] = s.sync_saves;
    o["autoSyncOnExit"] = s.auto_sync_on_exit;
    o["autoSyncIntervalMinutes"] = s.auto_sync_interval_minutes;
    o["autoSyncOnStart"] = s.auto_sync_on_start;
    o["promptOnSaveConflict"] = s.prompt_on_save_conflict;
    o["shareActivity"] = s.share_activity;
    o["minimizeOnLaunch"] = s.minimize_on_launch;
    o["downloadConcurrency"] = s.download_concurrency;
    o["verifyDownloads"] = s.verify_downloads;
    o["themePreset"] = optional_text(s.theme_preset);
    o["themeAccent"] = optional_text(s.theme_accent);
    o["libraryView"] = s.library_view;
    o["useLogoTitles"] = s.use_logo_titles;
    return o;
}

// Paths are bytes on this system; the file and the page need UTF-8 text, so a path
// that is not refuses the write rather than being silently altered.
Result<std::string> dump(const Settings& s, int indent)
{
    try {
        // The strict handler makes nlohmann's dump throw type_error on invalid UTF-8, which the
        // catch turns into an ordinary error result.
        return to_ordered(s).dump(indent, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::type_error&) {
        return AppError::message("path contains invalid UTF-8 characters");
    }
}

}  // namespace

std::optional<SettingsField> settings_field_of_key(std::string_view key)
{
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (kKeys[i] == key) return static_cast<SettingsField>(i);
    // The second spelling is accepted for reading only; the writer uses the one in kKeys.
    if (key == "minimiseOnLaunch") return SettingsField::MinimizeOnLaunch;
    return std::nullopt;
}

std::string_view settings_key(SettingsField field)
{
    return kKeys[index_of(field)];
}

// Works in three steps: note where each field's value lies, convert the values in declaration
// order, then look for missing required ones. A value of the wrong type is therefore reported
// ahead of a missing field. Ranges are not checked here; that is left to normalize_settings.
Result<Settings> read_settings(const json& value)
{
    // Pointers into `value`, one slot per field; null means the field was not given.
    std::array<const json*, kFieldCount> given{};
    if (value.is_object()) {
        for (const auto& [key, v] : value.items()) {
            auto field = settings_field_of_key(key);
            // Unknown keys are ignored, not refused.
            if (!field) continue;
            auto i = index_of(*field);
            // Also catches both spellings of minimizeOnLaunch in one record.
            if (given[i] || is_repeated_member(v))
                return AppError::message("duplicate field `" + std::string(kKeys[i]) + "`");
            given[i] = &v;
        }
    } else if (value.is_array()) {
        // A longer array would run past the slots of `given`.
        if (value.size() > kFieldCount)
            return AppError::message("invalid length " + std::to_string(value.size()) +
                                     ", expected struct Settings with 15 elements");
        // A shorter array leaves the last slots null. Eleven elements reach verifyDownloads, the
        // last required field, and the other four take their defaults; with ten, the check at the
        // end reports verifyDownloads as missing.
        for (std::size_t i = 0; i < value.size(); ++i) given[i] = &value[i];
    } else {
        return json_type_error(value, "struct Settings");
    }

    using F = SettingsField;
    auto at = [&](F f) { return given[index_of(f)]; };
    Settings s;
    QM_TRY_VOID(read_into(s.install_dir, at(F::InstallDir), F::InstallDir));
    QM_TRY_VOID(read_into(s.extra_install_dirs, at(F::ExtraInstallDirs), F::ExtraInstallDirs));
    QM_TRY_VOID(read_into(s.sync_saves, at(F::SyncSaves), F::SyncSaves));
    QM_TRY_VOID(read_into(s.auto_sync_on_exit, at(F::AutoSyncOnExit), F::AutoSyncOnExit));
    QM_TRY_VOID(read_into(s.auto_sync_interval_minutes, at(F::AutoSyncIntervalMinutes), F::AutoSyncIntervalMinutes));
    QM_TRY_VOID(read_into(s.auto_sync_on_start, at(F::AutoSyncOnStart), F::AutoSyncOnStart));
    QM_TRY_VOID(read_into(s.prompt_on_save_conflict, at(F::PromptOnSaveConflict), F::PromptOnSaveConflict));
    QM_TRY_VOID(read_into(s.share_activity, at(F::ShareActivity), F::ShareActivity));
    QM_TRY_VOID(read_into(s.minimize_on_launch, at(F::MinimizeOnLaunch), F::MinimizeOnLaunch));
    QM_TRY_VOID(read_into(s.download_concurrency, at(F::DownloadConcurrency), F::DownloadConcurrency));
    QM_TRY_VOID(read_into(s.verify_downloads, at(F::VerifyDownloads), F::VerifyDownloads));
    QM_TRY_VOID(read_into(s.theme_preset, at(F::ThemePreset), F::ThemePreset));
    QM_TRY_VOID(read_into(s.theme_accent, at(F::ThemeAccent), F::ThemeAccent));
    QM_TRY_VOID(read_into(s.library_view, at(F::LibraryView), F::LibraryView));
    QM_TRY_VOID(read_into(s.use_logo_titles, at(F::UseLogoTitles), F::UseLogoTitles));

    // Names only the first gap in declaration order: an empty object gives "missing field
    // `installDir`".
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (kRequired[i] && !given[i]) return AppError::message("missing field `" + std::string(kKeys[i]) + "`");
    return s;
}

Result<Settings> read_settings_text(std::string_view text)
{
    QM_TRY(auto value, parse_json_strict(text));
    return read_settings(value);
}

Result<std::string> write_settings(const Settings& settings)
{
    // A negative indent makes dump write everything on one line.
    return dump(settings, -1);
}

Result<std::string> write_settings_file(const Settings& settings)
{
    return dump(settings, 2);
}

}  // namespace qm
