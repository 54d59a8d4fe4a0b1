// Folder names from titles, the executable search and folder sizes.

#include "install/install.h"

#include "common/executor.h"
#include "common/text.h"
#include "install/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <sys/stat.h>

namespace qm {

namespace {

// The folder searched is itself depth 1, so game.exe, a/game.exe and a/b/game.exe are considered,
// but a/b/c/game.exe is not.
constexpr int kExecutableDepth = 3;

// Matched as substrings of a lower-cased stem, so each word must be lower case; "unins" alone
// already rules out unins000.exe. Keep the array's size equal to the number of words: a spare slot
// would be an empty view, which is found in every name and would exclude every executable.
constexpr std::array<std::string_view, 14> kExcludedWords{
    "unins",  "uninstall", "setup",       "install",      "vcredist",        "dxsetup", "dotnetfx",
    "directx", "crashreport", "crashhandler", "launcher_config", "config", "settings", "readme",
};

// Tested byte by byte, which leaves UTF-8 text whole: each byte of a multi-byte character is 0x80
// or above and matches nothing here.
bool is_replaced(unsigned char c)
{
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c < 0x20;
    }
}

// True for an empty string as well. Ill-formed UTF-8 makes U8_NEXT yield a negative value, which
// counts as real text and so answers false.
bool only_dots_and_white_space(std::string_view s)
{
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c != '.' && (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))) return false;
    }
    return true;
}

struct Listed {
    fs::path path;
    std::string name;
    struct stat own;  // the entry itself, not what a link points at
};

// One folder's entries in the order the file system gives them. The folder is closed
// before the caller goes deeper, so deep trees do not pile up open handles.
std::vector<Listed> list_folder(const fs::path& folder)
{
    std::vector<Listed> out;
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened reads as an empty one, so a search or a size goes on without
    // it.
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Listed l{folder / std::string(name), std::string(name), {}};
        if (::lstat(l.path.c_str(), &l.own) != 0) continue;  // vanished or unreadable: skipped
        out.push_back(std::move(l));
    }
    ::closedir(d);
    return out;
}

// Path::file_stem and Path::extension: the last dot splits, a leading dot does not.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(std::string_view name)
{
    // "a.b.exe" gives "a.b" and "exe", "game." gives an empty extension, and ".exe" has none. Both
    // views point into the caller's name, which must outlive them.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

using detail::ExecutableCandidate;

void collect_executables(const fs::path& folder, int depth, std::vector<ExecutableCandidate>& out)
{
    for (auto& entry : list_folder(folder)) {
        auto [stem, ext] = split_extension(entry.name);
        if (ext && equals_ascii_nocase(*ext, "exe")) {
            struct stat target {};
            // stat follows links, so a link to a regular .exe file is a candidate too, though the
            // size handed on is that of the link itself.
            bool is_file = ::stat(entry.path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
            if (is_file)
                if (auto c = detail::executable_candidate(entry.path, entry.name, static_cast<std::uint64_t>(entry.own.st_size), depth))
                    out.push_back(std::move(*c));
        }
        // Judged by lstat, so a link to a folder is not entered and a link back up the tree cannot
        // cause a loop. A folder named like an executable is still searched.
        if (S_ISDIR(entry.own.st_mode) && depth < kExecutableDepth) collect_executables(entry.path, depth + 1, out);
    }
}

// Goes to any depth, unlike the executable search. Links add nothing, neither their own size nor
// their target's.
std::uint64_t sum_files(const fs::path& folder)
{
    std::uint64_t total = 0;
    for (auto& entry : list_folder(folder)) {
        if (S_ISREG(entry.own.st_mode))
            total += static_cast<std::uint64_t>(entry.own.st_size);
        else if (S_ISDIR(entry.own.st_mode))
            total += sum_files(entry.path);
    }
    return total;
}

class BackgroundCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "background"; }
    std::string message(int) const override { return "background task failed"; }
};

const std::error_category& background_category()
{
    // One static instance, because an error_code keeps a pointer to its category and categories
    // are compared by address.
    static BackgroundCategory category;
    return category;
}

// "/a//b/./c" gives "/", "a", "b", "c". A ".." is kept as a component, and a backslash separates
// as well.
std::vector<std::string> path_components(const fs::path& p)
{
    const std::string& s = p.native();
    std::vector<std::string> parts;
    if (!s.empty() && (s.front() == '/' || s.front() == '\\')) parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string install_folder_name(std::string_view title)
{
    std::string replaced(title);
    for (char& c : replaced)
        if (is_replaced(static_cast<unsigned char>(c))) c = '_';
    // A view into the local copy, hence the new string returned at the end. White space goes first
    // so that dots before it are exposed: "Foo. " becomes "Foo". A name of dots alone, such as
    // "..", ends up empty and becomes "Game".
    std::string_view name = trim_white_space(replaced);
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    name = trim_white_space(name);
    // ". ." would otherwise become ".", the library folder itself.
    if (only_dots_and_white_space(name)) return "Game";
    return std::string(name);
}

bool is_main_executable_name(std::string_view name)
{
    auto [stem, ext] = split_extension(name);
    if (!ext || !equals_ascii_nocase(*ext, "exe")) return false;
    // A stem that is not valid UTF-8 is searched as an empty string, which holds none of the
    // words, so such a file is accepted.
    std::string lowered = is_valid_utf8(stem) ? detail::lower_full(stem) : std::string();
    return std::none_of(kExcludedWords.begin(), kExcludedWords.end(),
                        [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

std::optional<fs::path> find_main_executable(const fs::path& folder, std::string_view title)
{
    std::vector<ExecutableCandidate> candidates;
    collect_executables(folder, 1, candidates);
    return detail::choose_main_executable(std::move(candidates), title);
}

std::uint64_t folder_size(const fs::path& folder)
{
    // Here a link is followed, unlike those met inside the folder. A missing path counts as 0 and
    // a single file as its own size.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    return sum_files(folder);
}

// Taken by value so that the coroutine owns the path the pool job refers to while it is suspended.
Task<std::error_code> create_dir_all_async(fs::path folder)
{
    auto job = [&folder]() -> std::error_code {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // An error does not matter if the folder is there after all.
        if (ec && fs::is_directory(folder)) ec.clear();
        return ec;
    };
    auto done = co_await detail::run_on_pool(job);
    if (auto* ec = std::get_if<0>(&done)) co_return *ec;
    // Reached when the job gave no error code of its own. The value must not be 0, or callers
    // would take the result for success.
    co_return std::error_code(1, background_category());
}

// Goes by the name alone and never looks at the file, so finish_install gets the same answer
// before unpacking and before deleting the package. "Game.ZIP" counts, ".zip" does not.
bool is_zip_package_name(const fs::path& downloaded)
{
    auto parts = path_components(downloaded);
    if (parts.empty() || parts.back() == "/") return false;
    auto [stem, ext] = split_extension(parts.back());
    return ext && equals_ascii_nocase(*ext, "zip");
}

namespace detail {

std::optional<ExecutableCandidate> executable_candidate(const fs::path& path, std::string_view name,
                                                        std::uint64_t size, int depth)
{
    if (!is_main_executable_name(name)) return std::nullopt;
    auto stem = split_extension(name).first;
    // Without a stem the file cannot match the title, but it can still be chosen by size.
    return ExecutableCandidate{path, size, depth, is_valid_utf8(stem) ? std::optional<std::string>(stem) : std::nullopt};
}

std::optional<fs::path> choose_main_executable(std::vector<ExecutableCandidate> candidates, std::string_view title)
{
    if (candidates.empty()) return std::nullopt;
    std::string wanted = alphanumeric_lower(title);
    // A name equal to the title wins whatever its size or depth; among several, the first one
    // found.
    for (const auto& c : candidates)
        if (c.stem && alphanumeric_lower(*c.stem) == wanted) return c.path;
    // Otherwise the largest file wins, then the shallower: 80 MB at depth 3 beats 5 MB at depth 1.
    // The stable sort leaves full ties in the order they were found.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ExecutableCandidate& a, const ExecutableCandidate& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.depth < b.depth;
    });
    return candidates.front().path;
}

}  // namespace detail

}  // namespace qm
