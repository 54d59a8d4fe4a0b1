#pragma once
// Where Windows programs run on this platform: through Wine, in one prefix. The launcher
// starts games there and the save rules look for saves there, so both ask these
// functions and can never disagree about the folders a Windows game sees.

#include <filesystem>
#include <optional>

namespace qm::platform {

// True when the file begins with the "MZ" header of a Windows program.
bool is_windows_program(const std::filesystem::path& file);

// The Wine prefix games run in: $WINEPREFIX when it is set and not empty, else the
// folder "wine" in the application data folder (made on first launch, not here).
std::filesystem::path wine_prefix(const std::filesystem::path& data_dir);

// The Windows profile folder of this account inside a prefix: drive_c/users/<name>,
// the name being the account's user name as Wine takes it ($USER, else the password
// database), or none when neither gives one.
std::optional<std::filesystem::path> wine_profile_dir(const std::filesystem::path& prefix);

}  // namespace qm::platform
