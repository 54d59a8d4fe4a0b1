#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include "common/fd.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qm {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path);
// The same for a file that must be a regular one: a link is not followed, and a folder,
// a pipe or a device is refused with a File error (a pipe never holds the read up).
Result<std::string> read_regular_file(const fs::path& path);
// Reads an open descriptor from where it stands to its end, `block` bytes at a time, and
// hands each block to `take` as it comes; the descriptor stays the caller's. No error: all
// of it was read. More than `limit` bytes stop the read with EFBIG, before `take` is handed
// any byte past the limit.
std::error_code read_blocks(int fd, std::size_t block, const std::function<void(std::string_view)>& take,
                            std::uint64_t limit = UINT64_MAX);
// All of it at once.
Result<std::string> read_to_end(int fd);

// Opens a regular file with open(2)'s `flags` (O_RDONLY, O_WRONLY, O_CREAT…), never
// through a link and never anything else: a folder, a pipe (which would hold the open
// up) or a device is refused. The open file, or a File error naming the path ("… is not
// a regular file" for a link or one of those).
Result<Fd> open_regular_file(const fs::path& path, int flags, unsigned mode = 0644);

// Adds the names an open folder holds, "." and ".." left out, to `names`; the descriptor
// stays the caller's and is read from its start. No error: all of them.
std::error_code names_in_folder(int folder, std::vector<std::string>& names);

// Writes every byte to an open descriptor, retrying short writes and interruptions.
Result<void> write_all(int fd, const char* data, std::size_t size);

// How an atomic write names its temporary sibling: `prefix`, ".", a random part of
// kTemporaryRandomLength letters and digits, then `suffix`. An empty prefix stands for the
// file's own name, so "settings.json" is written through "settings.json.Xq3…v0.tmp".
// `prefix` + `suffix` is the one fixed name earlier versions wrote through.
struct TemporaryName {
    std::string prefix;
    std::string suffix = ".tmp";
};
inline constexpr std::size_t kTemporaryRandomLength = 12;

// Writes `bytes` to a temporary sibling made new for this write (never an existing file,
// a link planted under its name included), flushes it to the disk, renames it over `path`
// and flushes the folder, so a cut-short write leaves either the old or the new file.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const TemporaryName& temporary = {});

// Removes what writes of `path` with this naming left behind when they were cut short
// (a kill between creating the temporary file and the rename), the fixed name of earlier
// versions included. Call it only while no such write runs. Failures are ignored.
void remove_atomic_write_leftovers(const fs::path& path, const TemporaryName& temporary = {});
// Whether `name` (a file name, no folder) is a temporary sibling that writes of `path`
// with this naming make or made.
bool is_atomic_write_leftover(const fs::path& path, const TemporaryName& temporary, std::string_view name);

#ifdef QUELLMOOR_TESTING
namespace detail {
// Test builds only: called by every atomic write once its temporary file exists, before
// any byte goes in. A failure it answers fails the write (as a full disk would); it may
// also wait, as a hung disk does. None: no hook.
using AtomicWriteHook = std::function<Result<void>(const fs::path& path, const fs::path& temporary)>;
void set_atomic_write_hook(AtomicWriteHook hook);
// Test builds only: called by the moves below before each step that changes where an
// entry stands, and before each change of a move's note. A test that ends the process
// there sees what a kill at that step leaves. None: no hook.
void set_move_step_hook(std::function<void()> hook);
}  // namespace detail
#endif

// Moves what stands at `from` (a file, a link as the link itself, a folder with all it
// holds) to `to`, never over anything that stands there, an empty folder included: then
// the answer is "File exists" (EEXIST) and both stay as they are. Each name is taken in
// its folder's descriptor, as renameat2 takes them (AT_FDCWD: the current folder).
// Where the file system cannot rename without replacing (NTFS and FAT through FUSE), a
// file or a link gets its new name as a second link before the old name goes, and a
// folder (or a file where there are no second links) is renamed onto an empty place made
// for it under the new name. Where the file system refuses even that rename for a folder
// (FAT through FUSE), what the folder holds moves into the place entry by entry. A kill
// between the steps leaves each entry in one of the two places, or in both (a second link,
// or the empty place made for it beside the entry itself): move_noted, below, says how far
// such a move came so that it can be finished. No error: moved.
std::error_code move_without_replacing(int from_dir, const char* from, int to_dir, const char* to);

// Where a noted move takes what it moves.
enum class MoveInto {
    free_name,  // to a name where nothing stands, as move_without_replacing does
    // into the folder standing there: a folder into the folder of its name (a link of that
    // name is replaced by it), a file over whatever file or link has its name; the caller
    // has made sure that no file meets a folder. A staged install goes into its game's
    // folder so.
    folder,
};

// One move of a noted sequence. `from` and `to` are names in the sequence's folder, or
// names in a folder of it ("staging/save.json"); never "." or "..".
struct NotedMove {
    std::string from;
    std::string to;
    MoveInto into = MoveInto::free_name;
};

// How far a noted sequence came.
struct MovesMade {
    std::error_code error;   // none: every move was made
    std::size_t made = 0;    // the moves made whole, from the first
    // The move after those stopped part-way (or its note could not be kept up): its note
    // stays, and the next settle_noted_moves of the folder finishes it and those after it.
    // Without it, nothing of that move and of those after it was done.
    bool left_noted = false;
};

// Makes `moves` in order, each as move_without_replacing does (or into a folder). A
// sequence that is not one rename (on NTFS and FAT, or of more than one move, or into a
// folder) is noted first: a note in `folder` (kMovesNotePrefix and random letters) names
// every move and how many are made, is flushed to the disk with the folder before the
// first step, kept up as each move ends, and removed after the last. Whatever later finds
// the note (settle_noted_moves) finishes the moves from where they stood, so a kill at any
// step leaves nothing that a later step takes for whole while it is half of something.
// Blocking.
MovesMade move_noted(const fs::path& folder, const std::vector<NotedMove>& moves);

inline constexpr std::string_view kMovesNotePrefix = ".quellmoor-moves-";

// What a settle did.
struct SettledMoves {
    std::error_code error;              // a noted move that could not be finished (its note stays)
    std::vector<NotedMove> finished;    // every move of the notes it finished, in order
};

// Finishes each sequence noted in `folder` by an earlier move_noted that a kill (or a
// failure) cut short, where one of its moves' names (its first part) is one that
// `concerns` picks: first the rest of the move that was under way, then those after it,
// then the note goes. A sequence that runs in this process now is left to itself. Call it
// before a step reads or moves any of those names. Blocking.
SettledMoves settle_noted_moves(const fs::path& folder, const std::function<bool(std::string_view name)>& concerns);

// Moves whatever stands at `path` (a file, a folder with all it holds, a link as the link
// itself) aside as PATH.corrupt-<UTC time> ("-2", "-3"… after it when that name is
// taken), so that a fresh file written there cannot destroy what it held. The name it
// now has, or a File error with the system's cause. A keep-aside of `path` that a kill cut
// short is finished first (settle_noted_moves): when that leaves nothing at `path`, its
// copy is the answer.
Result<fs::path> keep_aside(const fs::path& path);

// Creates the folder and its missing parents; an existing folder is success. Never throws.
Result<void> create_dirs(const fs::path& path);

// Creates the folder and its missing parents, and makes the folder itself (not its
// parents) the owner's alone, also when it was there already, open to others: it holds
// what the server answered, or the web view's data. Narrowing is best effort.
Result<void> create_private_dirs(const fs::path& dir);
// A File error that names what it concerns: "<the system's text> (os error N): <path>".
AppError file_error(int error, const fs::path& path);

}  // namespace qm
