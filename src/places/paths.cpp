/*
 * Brings paths into comparable form and tests whether one lies inside another. lexical_path
 * settles "." and ".." on the text alone, while physical_path walks the names from the root and
 * follows links as it meets them. path_within compares whatever forms it is given, and
 * physically_within hands it two physical ones. Failed lookups are not reported: the path is kept
 * as far as it could be worked out.
 */
#include "places/paths.h"

#include "common/system_path.h"
#include "common/text.h"

#include <climits>
#include <deque>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::places {

namespace {

bool same_name(const fs::path& a, const fs::path& b, LetterCase letter_case)
{
    return letter_case == LetterCase::exact ? a == b : equals_nocase(a.native(), b.native());
}

std::optional<fs::path> link_target(const fs::path& p)
{
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    // readlink cuts a long target short without an error, so a count that fills the buffer is
    // treated as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return fs::path(target);
}

}  // namespace

bool path_within(const fs::path& inner, const fs::path& outer, LetterCase letter_case)
{
    if (outer.empty() || inner.empty()) return false;
    const fs::path in = inner.lexically_normal(), out = outer.lexically_normal();
    auto i = in.begin();
    for (const auto& name : out) {
        // Whole names are compared, so /a/bc is not within /a/b, while /a/b/ as `outer` still
        // holds /a/b.
        if (name.empty()) continue;  // a trailing separator
        if (i == in.end() || !same_name(*i, name, letter_case)) return false;
        ++i;
    }
    return true;
}

fs::path lexical_path(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path n = abs.lexically_normal();
    // "/a/b/" becomes "/a/b"; the root has no relative part and stays "/".
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

fs::path physical_path(const fs::path& p)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    if (ec || !abs.has_root_directory()) return lexical_path(p);
    std::deque<fs::path> names(std::next(abs.begin()), abs.end());
    fs::path done = abs.root_path();
    bool on_disk = true;  // below a name that is not there, nothing is
    int links = 0;
    while (!names.empty()) {
        fs::path name = std::move(names.front());
        names.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // `done` has its links resolved already, so its parent is the real one. The disk is
            // asked again because the step may lead back to what exists: in /a/missing/../b, /a is
            // there.
            done = done.parent_path();
            struct stat st {};
            on_disk = ::lstat(done.c_str(), &st) == 0;
            continue;
        }
        fs::path next = done / name;
        struct stat st {};
        if (on_disk && ::lstat(next.c_str(), &st) != 0) on_disk = false;
        // As many links as the kernel follows: a loop, which no open would get through
        // either, is left where it is.
        if (on_disk && S_ISLNK(st.st_mode) && links < kMaxLinksOnPath) {
            if (auto target = link_target(next)) {
                ++links;
                // A relative target continues from the link's own folder: for /a/link/c with link
                // pointing to ../x, `done` is /a and the names become "..", "x", "c", giving /x/c.
                if (target->is_absolute()) done = target->root_path();
                const fs::path rest = target->relative_path();
                names.insert(names.begin(), rest.begin(), rest.end());
                continue;
            }
        }
        done = std::move(next);
    }
    return done;
}

bool physically_within(const fs::path& inner, const fs::path& outer)
{
    return path_within(physical_path(inner), physical_path(outer));
}

}  // namespace qm::places
