/*
 * Turns path bytes into text for display and takes paths apart by their characters alone, without
 * asking the disk. Both last_component and lexical_parent work on the parts from split, so doubled
 * and trailing slashes make no difference to either.
 */
#include "install/path_text.h"

#include <unicode/unistr.h>

#include <string_view>
#include <vector>

namespace qm {

namespace {

struct Parts {
    bool rooted = false;
    // Views into the string given to split, which must outlive them.
    std::vector<std::string_view> parts;
};

// Only "/" separates here: on this system "\" is an ordinary character of a name. A "."
// is kept only where it opens a relative path, as the path would be read.
Parts split(std::string_view s)
{
    Parts out;
    out.rooted = !s.empty() && s.front() == '/';
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('/', start);
        if (end == std::string_view::npos) end = s.size();
        std::string_view part = s.substr(start, end - start);
        // "./a" gives "." and "a", while "/./a" and "a/." give just "a".
        if (!part.empty() && (part != "." || (!out.rooted && out.parts.empty() && start == 0)))
            out.parts.push_back(part);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string display_text(const std::filesystem::path& path)
{
    const std::string& s = path.native();
    std::string out;
    // The round trip through UTF-16 is what replaces invalid bytes; valid text comes back
    // unchanged.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toUTF8String(out);
    return out;
}

std::optional<std::string> last_component(const std::filesystem::path& path)
{
    Parts p = split(path.native());
    if (p.parts.empty() || p.parts.back() == ".." || p.parts.back() == ".") return std::nullopt;
    return std::string(p.parts.back());
}

std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path)
{
    Parts p = split(path.native());
    if (p.parts.empty()) return std::nullopt;
    p.parts.pop_back();
    // "/a//b/" has the parts "a" and "b", so "/a" is left; "/a" leaves "/".
    std::string out = p.rooted ? "/" : "";
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += '/';
        out += p.parts[i];
    }
    return std::filesystem::path(out);
}

}  // namespace qm
