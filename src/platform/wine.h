#pragma once
// Where Windows programs run on this platform: through Wine, in one prefix. The launcher
// starts games there and the save rules look for saves there, so both ask these
// functions and can never disagree about the folders a Windows game sees.

#include "common/result.h"
#include "platform/game.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qm::platform {

// True when the file begins with the "MZ" header of a Windows program.
bool is_windows_program(const std::filesystem::path& file);

// The Wine prefix games run in: $WINEPREFIX when it is set and not empty, else the
// client's own (made on first launch, not here).
std::filesystem::path wine_prefix(const std::filesystem::path& data_dir);
// The client's own prefix: the folder "wine" in the application data folder, whose drive
// C: holds nothing but what the client's games put there.
std::filesystem::path client_wine_prefix(const std::filesystem::path& data_dir);
// Whether `prefix` is the client's own, however either path is spelled (a link on the way,
// a doubled or trailing separator): the one answer to that question. Decided by the
// folder itself, its device and inode, or, while it is not made yet, those of the nearest
// folder above it that is, with the same names below.
bool is_client_wine_prefix(const std::filesystem::path& prefix, const std::filesystem::path& data_dir);

// Whether a path is written as Windows writes one on a drive: a letter and a colon
// ("C:\Games\x", "c:/x", "C:x").
bool has_drive_letter(std::string_view path);

// Such a path as a Windows program in the prefix sees it: drive C: is the prefix's
// drive_c folder (a path relative to the drive, "C:x", counts from its root), "\" a
// separator, and each name the entry on disk that Wine would open for it, letter case
// aside ("C:\Users" is drive_c/users; a name found nowhere, and those after it, stay as
// written). Other drives are refused: the client maps none of them. Reads the folders
// along the path.
Result<std::filesystem::path> drive_path_in_prefix(std::string_view path, const std::filesystem::path& prefix);
// `inside` ("/" separated, below a prefix's drive_c folder) as drive_path_in_prefix finds
// it there.
std::filesystem::path as_wine_finds(const std::filesystem::path& drive_c, std::string_view inside);

// The Windows profile folder of this account inside a prefix: drive_c/users/<name>,
// the name being the account's user name as Wine takes it ($USER, else the password
// database), or none when neither gives one.
std::optional<std::filesystem::path> wine_profile_dir(const std::filesystem::path& prefix);

// The `wine` program on PATH; where Wine is not installed, the text that asks the member
// to install it.
Result<std::filesystem::path> find_wine();

// Whether the prefix has been set up: Wine has written its registry there, which it does
// when the prefix's wineserver ends, and no set-up that make_wine_prefix began there has
// failed or been cut short since.
bool wine_prefix_ready(const std::filesystem::path& prefix);

// Whether a Wine server runs for the prefix: a process of this account works in the
// server's folder, which only a running server, or a program just joining it, is in. Wine
// names that folder after the prefix's device and inode ("server-<dev>-<inode>"), however
// the prefix's path is written, and keeps it in a folder of this account's own in the
// temporary folder: Debian's Wine one whose name the prefix's file "wineserver" holds, in
// $TMPDIR (else /tmp); Wine as its makers ship it, /tmp/.wine-<uid>. The whole folder is
// compared: a program of the member's in another folder of that name is no server.
bool wine_server_runs(const std::filesystem::path& prefix);

// Sets up the prefix unless it is ready or in use, one set-up at a time, for every use of
// the prefix alike. A prefix whose Wine server runs is in use and serves the game as it is:
// nothing of the set-up runs there, so it neither waits for nor ends a program the client
// did not start. There, a prefix of the member's (not the client's own, as
// is_client_wine_prefix answers for `data_dir`) that has a registry is one their Wine made:
// the mark a set-up of the client's left in it earlier goes, so that no later set-up turns
// its profile's links to the home folder into empty folders.
// Otherwise it marks the prefix as being set up, runs `wine wineboot
// --init` with the client's display and without the offers to download Mono and Gecko,
// and waits until it and everything it started (the prefix's server, which writes the
// registry as it ends) have ended: a program started before then would join that server,
// and a game must find the prefix ready and a server of its own. Should a program the
// client did not start join the set-up's server meanwhile, that server serves it and is
// not waited for. The profile's Documents, Desktop, Music, Pictures, Videos, Downloads and
// Templates, which Wine links to the home folder, then become folders of the prefix's own.
// Only a set-up that ended well takes the mark away; one that fails ends only what it
// started and says that trying again sets Wine up anew, which the next call does. Output
// goes to the log. Blocks for as long as Wine takes (seconds): call it from the blocking pool.
Result<void> make_wine_prefix(Processes& processes, const std::filesystem::path& wine,
                              const std::filesystem::path& prefix, const std::filesystem::path& data_dir);

}  // namespace qm::platform
