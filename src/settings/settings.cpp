/*
 * Supplies the default settings and brings a record within its allowed values, comparing folders
 * by their split parts rather than by raw text. normalize_settings takes the record by value,
 * repairs it field by field and returns it. An empty install folder gets the same default that
 * default_settings starts from, and same_path decides which extra folders are dropped.
 */
#include "settings/settings.h"

#include "platform/folders.h"

#include <algorithm>
#include <cctype>

namespace qm {

namespace fs = std::filesystem;

fs::path default_install_dir()
{
    fs::path base = platform::documents_dir().value_or(platform::profile_dir().value_or(fs::path(".")));
    return base / "Quellmoor" / "Games";
}

Settings default_settings()
{
    Settings s;
    s.install_dir = default_install_dir();
    return s;
}

namespace {

bool is_accent(const std::string& v)
{
    if (v.size() != 7 || v[0] != '#') return false;
    return std::all_of(v.begin() + 1, v.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

struct PathParts {
    char drive = 0;  // lower-cased drive letter, or 0
    bool rooted = false;
    std::vector<std::string_view> parts;

    bool operator==(const PathParts&) const = default;
};

// Works on the text alone, so ".." stays a part and links are not resolved. "C:\Games\.\x/" gives
// drive 'c', rooted, and the parts "Games" and "x". The parts are views into the caller's text,
// which must outlive the result.
PathParts split_path(std::string_view p)
{
    PathParts out;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        out.drive = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        p.remove_prefix(2);
    }
    out.rooted = !p.empty() && is_separator(p[0]);
    // Only a "." that opens a relative path is a part of its own ("./a" is not "a").
    if (!out.rooted && !p.empty() && p[0] == '.' && (p.size() == 1 || is_separator(p[1]))) {
        out.parts.push_back(".");
        p.remove_prefix(1);
    }
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = start;
        while (end < p.size() && !is_separator(p[end])) ++end;
        std::string_view piece = p.substr(start, end - start);
        if (!piece.empty() && piece != ".") out.parts.push_back(piece);
        // The last piece ends at p.size(), so start becomes p.size() + 1 and the loop stops.
        start = end + 1;
    }
    return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b)
{
    return split_path(a) == split_path(b);
}

Settings normalize_settings(Settings s)
{
    s.download_concurrency = std::clamp<std::uint64_t>(s.download_concurrency, 1, 16);
    // 0 has to survive as "off"; other values are clamped, so 3 becomes 5 and 500 becomes 120.
    if (s.auto_sync_interval_minutes != 0)
        s.auto_sync_interval_minutes = std::clamp<std::uint32_t>(s.auto_sync_interval_minutes, 5, 120);
    if (s.library_view != "detailed" && s.library_view != "grid" && s.library_view != "list") s.library_view = "grid";
    if (s.theme_accent && !is_accent(*s.theme_accent)) s.theme_accent.reset();
    // Settled before the loop below, which compares each extra folder with the final install
    // folder.
    if (s.install_dir.empty()) s.install_dir = default_install_dir();

    std::vector<fs::path> kept;
    for (auto& dir : s.extra_install_dirs) {
        if (dir.empty() || same_path(dir.native(), s.install_dir.native())) continue;
        // The first spelling of a folder is the one kept, and the order stays.
        bool repeat = std::any_of(kept.begin(), kept.end(),
                                  [&](const fs::path& k) { return same_path(k.native(), dir.native()); });
        if (!repeat) kept.push_back(std::move(dir));
    }
    s.extra_install_dirs = std::move(kept);
    return s;
}

}  // namespace qm
