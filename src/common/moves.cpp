// Moves that never replace what stands at their end, and moves noted in their folder so
// that one a kill cuts short is finished by whatever next finds its note.
#include "common/files.h"
#include "common/test_hook.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

detail::TestHook<void()> g_step_hook;

// Before each step that changes where an entry stands, or a note: a test may end the
// process there, as a kill would.
void step()
{
    g_step_hook.ask();
}

std::error_code os_code(int err)
{
    return std::error_code(err, std::system_category());
}

// What stands under a name, never through a link.
struct Standing {
    bool there = false;
    struct stat st {};

    bool folder() const { return there && S_ISDIR(st.st_mode); }
    bool same_entry_as(const Standing& other) const
    {
        return there && other.there && st.st_dev == other.st.st_dev && st.st_ino == other.st.st_ino;
    }
    // The empty file a move makes at its end before it renames onto it.
    bool empty_file() const { return there && S_ISREG(st.st_mode) && st.st_size == 0; }
};

// Answers an error only when the look itself failed, not when nothing is there.
std::error_code look(int dir, const char* name, Standing& out)
{
    out = {};
    if (::fstatat(dir, name, &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
        out.there = true;
        return {};
    }
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return os_code(errno);
}

Fd open_folder(int at, const char* name)
{
    int fd;
    do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// Removes what stands at `name` only while it is still the entry `ours` described: the
// place made for a move, not whatever another user may have swapped in since. Whether it
// went.
bool remove_if_still(int dir, const char* name, const struct stat& ours, int flags)
{
    struct stat now {};
    return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == ours.st_dev &&
           now.st_ino == ours.st_ino && ::unlinkat(dir, name, flags) == 0;
}

// Whether the folder `inner` is `outer` or lies below it, by the folders above it.
bool folder_within(int inner, const struct stat& outer)
{
    Fd at(::fcntl(inner, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at && depth < 4096; ++depth) {
        struct stat here {}, above {};
        if (::fstat(at.get(), &here) != 0) return false;
        if (here.st_dev == outer.st_dev && here.st_ino == outer.st_ino) return true;
        Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up || ::fstat(up.get(), &above) != 0) return false;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the top
        at = std::move(up);
    }
    return false;
}

std::error_code move_entry(int from_dir, const char* from, int to_dir, const char* to);

// Moves what the folder `from` holds into the empty folder `to`, entry by entry and each
// never over anything: a folder as one made under its name there, what it holds moved
// after it, and then removed.
std::error_code move_entries(int from, int to)
{
    std::vector<std::string> names;
    if (auto listed = names_in_folder(from, names)) return listed;
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
        if (!S_ISDIR(st.st_mode)) {
            if (auto moved = move_entry(from, name.c_str(), to, name.c_str())) return moved;
            continue;
        }
        step();
        if (::mkdirat(to, name.c_str(), 0700) != 0) return os_code(errno);
        Fd inner_from = open_folder(from, name.c_str());
        Fd inner_to = open_folder(to, name.c_str());
        if (!inner_from || !inner_to) return os_code(errno);
        if (auto moved = move_entries(inner_from.get(), inner_to.get())) return moved;
        step();
        if (::unlinkat(from, name.c_str(), AT_REMOVEDIR) != 0) return os_code(errno);
    }
    return {};
}

// A folder moved into the place made for it by what it holds, where the file system
// refuses to rename a folder onto another: FAT through FUSE does, and renames a folder to
// a free name only by losing what it holds. A kill half-way leaves some entries in the
// place and the rest where they were, never one of them in neither.
std::error_code move_into_place(int from_dir, const char* from, int to_dir, const char* to, const struct stat& place)
{
    Fd from_fd = open_folder(from_dir, from);
    Fd to_fd = open_folder(to_dir, to);
    struct stat source {}, there {};
    if (!from_fd || ::fstat(from_fd.get(), &source) != 0) return os_code(errno);
    if (!to_fd || ::fstat(to_fd.get(), &there) != 0 || there.st_dev != place.st_dev || there.st_ino != place.st_ino)
        return os_code(EEXIST);  // something else took the place since it was made
    if (folder_within(to_fd.get(), source)) {
        step();
        remove_if_still(to_dir, to, place, AT_REMOVEDIR);
        return os_code(EINVAL);  // into itself, as a rename answers
    }
    if (auto moved = move_entries(from_fd.get(), to_fd.get())) return moved;
    step();
    if (::unlinkat(from_dir, from, AT_REMOVEDIR) != 0) return os_code(errno);
    return {};
}

// The rename onto the place made for it; where the file system refuses it for a folder,
// the folder moves in by what it holds.
std::error_code rename_onto(int from_dir, const char* from, int to_dir, const char* to, const struct stat& place,
                            bool folder)
{
    step();
    if (::renameat(from_dir, from, to_dir, to) == 0) return {};
    int err = errno;
    if (err == EPERM && folder) return move_into_place(from_dir, from, to_dir, to, place);
    remove_if_still(to_dir, to, place, folder ? AT_REMOVEDIR : 0);
    // Something else took the place since it was made: it is not this move's to replace.
    if (err == ENOTEMPTY || err == EEXIST || err == ENOTDIR || err == EISDIR) err = EEXIST;
    return os_code(err);
}

// A rename onto an empty place of the right kind that was made for it just now, and that
// nothing but this move can take: mkdir and an exclusive create refuse an existing name,
// and a rename replaces only an empty folder or a file. A kill between the two steps
// leaves that empty place beside what is still where it was.
std::error_code rename_onto_a_place_of_its_own(int from_dir, const char* from, int to_dir, const char* to, bool folder)
{
    struct stat place {};
    step();
    if (folder) {
        if (::mkdirat(to_dir, to, 0700) != 0) return os_code(errno);
        if (::fstatat(to_dir, to, &place, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
    } else {
        Fd made(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made || ::fstat(made.get(), &place) != 0) return os_code(errno);
    }
    return rename_onto(from_dir, from, to_dir, to, place, folder);
}

std::error_code move_entry(int from_dir, const char* from, int to_dir, const char* to)
{
    step();
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // EINVAL: a file system that cannot rename without replacing (NTFS and FAT through
    // FUSE); ENOSYS: a kernel without renameat2.
    if (err != EINVAL && err != ENOSYS) return os_code(err);
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
    if (S_ISDIR(st.st_mode)) return rename_onto_a_place_of_its_own(from_dir, from, to_dir, to, true);
    // A file or a link gets its new name as a second link to the same entry, which refuses
    // an existing name as renameat2 would, before the old name goes: a kill in between
    // leaves both names, never neither.
    step();
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        step();
        if (::unlinkat(from_dir, from, 0) == 0) return {};
        int gone = errno;
        remove_if_still(to_dir, to, st, 0);
        return os_code(gone);
    }
    const int link_err = errno;
    if (link_err == EPERM || link_err == EOPNOTSUPP || link_err == ENOSYS || link_err == EMLINK)
        return rename_onto_a_place_of_its_own(from_dir, from, to_dir, to, false);  // no hard links here (FAT)
    return os_code(link_err);
}

// ---- what the staged files of an install do to the folder they go into ----------------

// Every entry of the folder `from` into the folder `to`: a folder into the folder of its
// name there (a link there is replaced by it), a file over whatever file or link stands
// under its name. `moved_any` tells whether something left `from`.
std::error_code merge_replacing(int from, int to, bool& moved_any)
{
    std::vector<std::string> names;
    if (auto listed = names_in_folder(from, names)) return listed;
    for (const auto& name : names) {
        Standing staged, there;
        if (auto failed = look(from, name.c_str(), staged)) return failed;
        if (auto failed = look(to, name.c_str(), there)) return failed;
        if (!staged.there) continue;
        if (staged.folder() && there.folder()) {
            Fd inner_from = open_folder(from, name.c_str());
            Fd inner_to = open_folder(to, name.c_str());
            if (!inner_from || !inner_to) return os_code(errno);
            if (auto merged = merge_replacing(inner_from.get(), inner_to.get(), moved_any)) return merged;
            continue;
        }
        if (staged.folder()) {
            if (there.there && !S_ISLNK(there.st.st_mode)) return os_code(ENOTDIR);
            if (there.there) {
                step();
                if (::unlinkat(to, name.c_str(), 0) != 0) return os_code(errno);
            }
            // FAT through FUSE empties a folder it renames to a free name.
            if (auto moved = move_entry(from, name.c_str(), to, name.c_str())) return moved;
        } else {
            if (there.folder()) return os_code(EISDIR);
            step();
            if (::renameat(from, name.c_str(), to, name.c_str()) != 0) return os_code(errno);
        }
        moved_any = true;
    }
    return {};
}

// ---- finishing a move that was cut short ------------------------------------------------

// The rest of a move to a free name into what its end holds already. An entry that stands
// on both sides was on its way: on its old side it is whole, and its new side is the empty
// place made for it or a second link to it; a folder on both sides was being moved by
// what it holds.
std::error_code finish_entries(int from, int to)
{
    std::vector<std::string> names;
    if (auto listed = names_in_folder(from, names)) return listed;
    for (const auto& name : names) {
        Standing left, arrived;
        if (auto failed = look(from, name.c_str(), left)) return failed;
        if (auto failed = look(to, name.c_str(), arrived)) return failed;
        if (!left.there) continue;
        if (!arrived.there) {
            if (auto moved = move_entry(from, name.c_str(), to, name.c_str())) return moved;
        } else if (left.folder() && arrived.folder()) {
            Fd inner_from = open_folder(from, name.c_str());
            Fd inner_to = open_folder(to, name.c_str());
            if (!inner_from || !inner_to) return os_code(errno);
            if (auto finished = finish_entries(inner_from.get(), inner_to.get())) return finished;
            step();
            if (::unlinkat(from, name.c_str(), AT_REMOVEDIR) != 0) return os_code(errno);
        } else if (!left.folder() && arrived.same_entry_as(left)) {
            step();
            if (::unlinkat(from, name.c_str(), 0) != 0) return os_code(errno);
        } else if (!left.folder() && arrived.empty_file()) {
            step();
            if (::renameat(from, name.c_str(), to, name.c_str()) != 0) return os_code(errno);
        } else {
            return os_code(EEXIST);  // something that is no part of the move stands there
        }
    }
    return {};
}

// ---- the note -------------------------------------------------------------------------

constexpr std::string_view kNoteHeader = "quellmoor moves 1";
constexpr std::size_t kNoteRandomLength = 16;

// A name in the folder, or a name in a folder of it: never empty, "." or "..", never
// absolute.
bool valid_relative(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

std::string_view first_part(std::string_view name)
{
    return name.substr(0, name.find('/'));
}

struct Plan {
    std::size_t done = 0;
    std::vector<NotedMove> moves;
};

void put_counted(std::string& out, std::string_view text)
{
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

std::string note_text(const Plan& plan)
{
    std::string out(kNoteHeader);
    out += "\ndone " + std::to_string(plan.done) + "\n";
    for (const auto& m : plan.moves) {
        out += m.into == MoveInto::folder ? "into-folder " : "to-free-name ";
        put_counted(out, m.from);
        out += ' ';
        put_counted(out, m.to);
        out += '\n';
    }
    return out;
}

// Reads "<length>:<bytes>" at `at`.
bool take_counted(std::string_view text, std::size_t& at, std::string& out)
{
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), length);
    if (ec != std::errc() || end == text.data() + at || end == text.data() + text.size() || *end != ':') return false;
    at = static_cast<std::size_t>(end - text.data()) + 1;
    if (length > text.size() - at) return false;
    out.assign(text.substr(at, length));
    at += length;
    return true;
}

bool take(std::string_view text, std::size_t& at, std::string_view word)
{
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

std::optional<Plan> read_note(std::string_view text)
{
    Plan plan;
    std::size_t at = 0;
    if (!take(text, at, kNoteHeader) || !take(text, at, "\ndone ")) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), plan.done);
    if (ec != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    if (!take(text, at, "\n")) return std::nullopt;
    while (at < text.size()) {
        NotedMove m;
        if (take(text, at, "into-folder "))
            m.into = MoveInto::folder;
        else if (!take(text, at, "to-free-name "))
            return std::nullopt;
        if (!take_counted(text, at, m.from) || !take(text, at, " ") || !take_counted(text, at, m.to) ||
            !take(text, at, "\n"))
            return std::nullopt;
        if (!valid_relative(m.from) || !valid_relative(m.to)) return std::nullopt;
        plan.moves.push_back(std::move(m));
    }
    if (plan.moves.empty() || plan.done > plan.moves.size()) return std::nullopt;
    return plan;
}

bool is_note_name(std::string_view name)
{
    if (name.size() != kMovesNotePrefix.size() + kNoteRandomLength || name.substr(0, kMovesNotePrefix.size()) != kMovesNotePrefix)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kMovesNotePrefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Written whole or not at all, flushed with its folder: the note stands before the first
// step it covers. A kill before its rename leaves the older note (or none) and the
// fresh one under its name followed by kFreshNote, which a settle removes.
constexpr std::string_view kFreshNote = ".new";

std::error_code write_note(int folder, const std::string& name, const Plan& plan)
{
    const std::string text = note_text(plan);
    const std::string fresh = name + std::string(kFreshNote);
    step();
    (void)::unlinkat(folder, fresh.c_str(), 0);
    Fd f(::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f) return os_code(errno);
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(f.get(), text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_code(n < 0 ? errno : EIO);
        at += static_cast<std::size_t>(n);
    }
    // A file system that keeps no such promise (EINVAL) still has the note.
    if (::fsync(f.get()) != 0 && errno != EINVAL && errno != ENOSYS) return os_code(errno);
    f = Fd();
    step();
    if (::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) return os_code(errno);
    (void)::fsync(folder);
    return {};
}

// The notes of moves that run in this process now, by their folder and name: a settle
// leaves them alone, and one note is settled by one thread at a time.
class NotesInUse {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    bool claim(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        return m_keys.insert(key).second;
    }
    void release(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        m_keys.erase(key);
    }

private:
    std::mutex m_mutex;
    std::set<Key> m_keys;
};

NotesInUse& notes_in_use()
{
    static NotesInUse notes;
    return notes;
}

// A note claimed for as long as this lives.
class ClaimedNote {
public:
    ClaimedNote(int folder, std::string name)
    {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return;
        m_key = NotesInUse::Key(st.st_dev, st.st_ino, std::move(name));
        m_held = notes_in_use().claim(m_key);
    }
    ~ClaimedNote()
    {
        if (m_held) notes_in_use().release(m_key);
    }
    ClaimedNote(const ClaimedNote&) = delete;
    ClaimedNote& operator=(const ClaimedNote&) = delete;
    bool held() const { return m_held; }

private:
    NotesInUse::Key m_key;
    bool m_held = false;
};

std::string random_hex()
{
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    char text[kNoteRandomLength + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

// ---- the two ends of a noted move -------------------------------------------------------

// A noted name opened to its last part: the folder it stands in and that last part.
struct End {
    Fd holder;  // set when the name lies in a folder of the noted folder
    int dir = -1;
    std::string leaf;
    bool folder_missing = false;  // the folder it would stand in is not there
};

std::error_code open_end(int folder, const std::string& name, End& end)
{
    end = {};
    end.dir = folder;
    std::size_t at = 0;
    for (std::size_t slash; (slash = name.find('/', at)) != std::string::npos; at = slash + 1) {
        Fd inner = open_folder(end.dir, name.substr(at, slash - at).c_str());
        if (!inner) {
            if (errno == ENOENT || errno == ENOTDIR) {
                end.folder_missing = true;
                break;
            }
            return os_code(errno);
        }
        end.holder = std::move(inner);
        end.dir = end.holder.get();
    }
    end.leaf = name.substr(at);
    return {};
}

std::error_code look_at(const End& end, Standing& out)
{
    out = {};
    if (end.folder_missing) return {};
    return look(end.dir, end.leaf.c_str(), out);
}

// The move itself, first time round.
std::error_code make_move(int folder, const NotedMove& move, bool& touched)
{
    End from, to;
    if (auto failed = open_end(folder, move.from, from)) return failed;
    if (auto failed = open_end(folder, move.to, to)) return failed;
    if (from.folder_missing || to.folder_missing) return os_code(ENOENT);
    if (move.into == MoveInto::free_name) {
        std::error_code moved = move_entry(from.dir, from.leaf.c_str(), to.dir, to.leaf.c_str());
        Standing left, arrived;
        // Nothing of it done: refused before anything moved, or what it made taken away.
        touched = moved && moved != std::errc::file_exists &&
                  (look_at(to, arrived) || arrived.there || look_at(from, left) || !left.there);
        return moved;
    }
    Fd from_fd = open_folder(from.dir, from.leaf.c_str());
    Fd to_fd = open_folder(to.dir, to.leaf.c_str());
    if (!from_fd || !to_fd) return os_code(errno);
    return merge_replacing(from_fd.get(), to_fd.get(), touched);
}

// The rest of a noted move, from however far it came: nothing, part of it or all of it.
std::error_code finish_move(int folder, const NotedMove& move)
{
    End from, to;
    if (auto failed = open_end(folder, move.from, from)) return failed;
    if (auto failed = open_end(folder, move.to, to)) return failed;
    Standing left, arrived;
    if (auto failed = look_at(from, left)) return failed;
    if (!left.there) return {};  // all of it moved
    if (to.folder_missing) return os_code(ENOENT);
    if (auto failed = look_at(to, arrived)) return failed;
    if (!arrived.there) return move_entry(from.dir, from.leaf.c_str(), to.dir, to.leaf.c_str());
    if (move.into == MoveInto::folder && !(left.folder() && arrived.folder())) return os_code(EEXIST);
    // A kill between the last step and the note's removal leaves the move made; what
    // stands under its old name now came after it, as the file a state file's loader
    // writes anew where it found none.
    if (left.folder() != arrived.folder()) return {};
    if (!left.folder()) {
        if (arrived.same_entry_as(left)) {
            step();
            return ::unlinkat(from.dir, from.leaf.c_str(), 0) == 0 ? std::error_code() : os_code(errno);
        }
        if (!arrived.empty_file()) return {};
        step();
        return ::renameat(from.dir, from.leaf.c_str(), to.dir, to.leaf.c_str()) == 0 ? std::error_code() : os_code(errno);
    }
    Fd from_fd = open_folder(from.dir, from.leaf.c_str());
    Fd to_fd = open_folder(to.dir, to.leaf.c_str());
    if (!from_fd || !to_fd) return os_code(errno);
    if (move.into == MoveInto::folder) {
        bool moved_any = false;
        return merge_replacing(from_fd.get(), to_fd.get(), moved_any);
    }
    if (auto finished = finish_entries(from_fd.get(), to_fd.get())) return finished;
    step();
    return ::unlinkat(from.dir, from.leaf.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : os_code(errno);
}

// The moves of `plan` from its `done` on, the note kept up with each one whole. The note
// goes once the last is made; on an error it stays, telling how far the moves came.
std::error_code run_plan(int folder, const std::string& note, Plan& plan, bool first_time, bool& left_noted)
{
    left_noted = false;
    for (; plan.done < plan.moves.size();) {
        bool touched = false;
        std::error_code moved = first_time ? make_move(folder, plan.moves[plan.done], touched)
                                           : finish_move(folder, plan.moves[plan.done]);
        if (moved) {
            left_noted = !first_time || touched;
            if (!left_noted) {
                step();
                ::unlinkat(folder, note.c_str(), 0);
            }
            return moved;
        }
        ++plan.done;
        if (plan.done == plan.moves.size()) break;
        if (auto written = write_note(folder, note, plan)) {
            left_noted = true;  // the note still says the move before was to be made, which finishes as made
            return written;
        }
    }
    step();
    ::unlinkat(folder, note.c_str(), 0);
    return {};
}

}  // namespace

#ifdef QUELLMOOR_TESTING
namespace detail {
void set_move_step_hook(std::function<void()> hook)
{
    g_step_hook.set(std::move(hook));
}
}  // namespace detail
#endif

std::error_code move_without_replacing(int from_dir, const char* from, int to_dir, const char* to)
{
    return move_entry(from_dir, from, to_dir, to);
}

MovesMade move_noted(const fs::path& folder, const std::vector<NotedMove>& moves)
{
    MovesMade out;
    for (const auto& m : moves)
        if (!valid_relative(m.from) || !valid_relative(m.to)) {
            out.error = os_code(EINVAL);
            return out;
        }
    if (moves.empty()) return out;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        out.error = os_code(errno);
        return out;
    }
    // One move that is one rename leaves nothing for a kill to cut in two.
    if (moves.size() == 1 && moves[0].into == MoveInto::free_name) {
        End from, to;
        if ((out.error = open_end(dir.get(), moves[0].from, from))) return out;
        if ((out.error = open_end(dir.get(), moves[0].to, to))) return out;
        if (from.folder_missing || to.folder_missing) {
            out.error = os_code(ENOENT);
            return out;
        }
        step();
        if (::renameat2(from.dir, from.leaf.c_str(), to.dir, to.leaf.c_str(), RENAME_NOREPLACE) == 0) {
            out.made = 1;
            return out;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            out.error = os_code(errno);
            return out;
        }
    }
    Plan plan{0, moves};
    std::string name;
    for (int attempt = 0;; ++attempt) {
        name = std::string(kMovesNotePrefix) + random_hex();
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
        if (attempt == 8) {
            out.error = os_code(EEXIST);
            return out;
        }
    }
    ClaimedNote claimed(dir.get(), name);
    if ((out.error = write_note(dir.get(), name, plan))) {
        (void)::unlinkat(dir.get(), (name + std::string(kFreshNote)).c_str(), 0);
        return out;
    }
    out.error = run_plan(dir.get(), name, plan, true, out.left_noted);
    out.made = plan.done;
    return out;
}

SettledMoves settle_noted_moves(const fs::path& folder, const std::function<bool(std::string_view)>& concerns)
{
    SettledMoves out;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno != ENOENT && errno != ENOTDIR) out.error = os_code(errno);
        return out;
    }
    std::vector<std::string> names;
    if ((out.error = names_in_folder(dir.get(), names))) return out;
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const bool fresh = name.size() > kFreshNote.size() && name.ends_with(kFreshNote);
        const std::string note = fresh ? name.substr(0, name.size() - kFreshNote.size()) : name;
        if (!is_note_name(note)) continue;
        ClaimedNote claimed(dir.get(), note);
        if (!claimed.held()) continue;  // a move of this process runs under it now
        if (fresh) {
            (void)::unlinkat(dir.get(), name.c_str(), 0);  // a note's next state a kill cut short
            continue;
        }
        auto text = read_regular_file(folder / note);
        auto plan = text.ok() ? read_note(*text) : std::nullopt;
        if (!plan) continue;  // not one this version can read: it is left as it is
        bool concerned = false;
        for (const auto& m : plan->moves) concerned = concerned || concerns(first_part(m.from)) || concerns(first_part(m.to));
        if (!concerned) continue;
        bool left_noted = false;
        if (auto failed = run_plan(dir.get(), note, *plan, false, left_noted)) {
            if (!out.error) out.error = failed;
            continue;
        }
        out.finished.insert(out.finished.end(), plan->moves.begin(), plan->moves.end());
    }
    return out;
}

namespace {

// The time as it goes into a kept file's name: 20260102T030405Z.
std::string utc_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

Result<fs::path> keep_aside(const fs::path& path)
{
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string name = path.filename().string();
    // A keep-aside of this path that a kill cut short is finished first: the copy it began
    // is made whole, and nothing of it is taken for something to keep aside again.
    SettledMoves settled = settle_noted_moves(dir, [&name](std::string_view first) { return first == name; });
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        for (auto it = settled.finished.rbegin(); it != settled.finished.rend(); ++it)
            if (it->from == name) return path.parent_path() / it->to;
    }
    const std::string base = name + ".corrupt-" + utc_stamp();
    std::string kept = base;
    std::error_code moved;
    for (int n = 2; n < 100; ++n) {
        // Never over something kept before.
        MovesMade made = move_noted(dir, {{name, kept}});
        if (!made.error) return path.parent_path() / kept;
        moved = made.error;
        if (moved != std::errc::file_exists || made.left_noted) break;
        kept = base + "-" + std::to_string(n);
    }
    return AppError::file(moved);
}

}  // namespace qm
