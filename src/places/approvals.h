#pragma once
// The folders the member has allowed, game by game: for its cloud saves, to read and
// replace, or for its achievements, to read. Read once at start-up from a state file of
// their own (common/state_file.h) and kept in the application state.
//
// An approval covers one game and one physical folder, as places.h's judgement names it
// (where it really lies), and matches that folder exactly: a rule that later names another
// folder, a twin in other letters included, is asked about again. A save approval covers
// that folder as the save location; for reading a rule file, any approval covers what lies
// inside its folder. Allow, withdraw and status ask the one match (names_folder).
//
// Letter case counts for nothing only while a folder of a Wine prefix's drive C: is not
// there yet as the approval spells it: there the approval names the folder Wine opens for
// that spelling, which Windows reads letter case aside (an approval an earlier version
// stored as USERS/ROOT names drive_c/users/root). Allowing the folder again stores its
// real spelling.

#include "common/result.h"
#include "common/state_file.h"
#include "places/places.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::places {

// The state file: {"version": 1, "games": {game id: [folder, …]}, "readOnly": {game id:
// [folder, …]}}, "readOnly" only when there is one. A file an earlier version wrote has no
// "readOnly" and reads as it did.
inline constexpr const char* kApprovalsFile = "save-approvals.json";

enum class Grant { read_and_replace, read };

// What the member allowed for one game.
struct Allowed {
    std::vector<fs::path> saves;  // read and replace
    std::vector<fs::path> reads;  // read only
};

// What a command may do with a location now.
enum class Access {
    taken,            // the game's own place: no approval needed
    allowed,          // a place that asks, which the member allowed
    not_allowed_yet,  // a place that asks, which the member has not allowed
    never,            // allowed or not
};

// The access `verdict` leaves a use that needs `grant`, with the game's approvals. `drive_c`:
// the game's prefix's drive C: (see above). Reads the disk.
Access access_to(const SaveVerdict& verdict, const Allowed& allowed, Grant grant,
                 const std::optional<fs::path>& drive_c = std::nullopt);

// Whether the approval `approved` names `folder` (a physical path), `drive_c` being the
// game's prefix's drive C:. Reads the disk.
bool names_folder(const fs::path& approved, const fs::path& folder, const std::optional<fs::path>& drive_c);

class Approvals {
public:
    // The file in the data folder, read now through `files` (a damaged one kept aside: no
    // approvals), which writes it from then on.
    static std::shared_ptr<Approvals> load(const fs::path& data_dir,
                                           std::shared_ptr<StateFiles> files = std::make_shared<StateFiles>());
    // None yet, to be kept in `file`.
    explicit Approvals(fs::path file, std::shared_ptr<StateFiles> files = std::make_shared<StateFiles>())
        : m_file(std::move(file)), m_files(std::move(files))
    {
    }

    Allowed of(std::string_view game_id) const;

    // Records the member's approval of `folder` (absolute, physical, valid UTF-8) for the
    // game, in place of any that names it in another spelling, or withdraws every approval
    // of that grant that names it (names_folder, with the game's prefix's `drive_c`): the
    // file is written whole, and memory changes only once it is. Blocking.
    Result<void> set(std::string_view game_id, const fs::path& folder, Grant grant, bool allowed,
                     const std::optional<fs::path>& drive_c = std::nullopt);

private:
    fs::path m_file;
    std::shared_ptr<StateFiles> m_files;
    mutable std::mutex m_mutex;  // one change at a time, from the file write to memory
    std::map<std::string, Allowed, std::less<>> m_games;
};

}  // namespace qm::places
