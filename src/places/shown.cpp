/*
 * Makes text and folder paths fit for a one-line message: shown_path shortens the home folder to
 * "~", and everything else it builds passes through shown_text, which repairs the UTF-8 and
 * escapes unseen characters.
 */
#include "places/shown.h"

#include "common/text.h"
#include "places/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace qm::places {

namespace {

bool unseen(UChar32 c)
{
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
    }
}

}  // namespace

std::string shown_text(std::string_view text)
{
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (int32_t i = 0, length = static_cast<int32_t>(valid.size()); i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past the whole character, so the bytes from start up to i are exactly that
        // character.
        U8_NEXT(valid.data(), i, length, c);
        if (c >= 0 && unseen(c)) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::string shown_path(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home)
{
    if (home && home->is_absolute()) {
        const std::filesystem::path at = physical_path(*home);
        if (folder == at) return "~";
        // A home of "/" is left out, as every absolute folder lies under it.
        if (at != "/" && path_within(folder, at)) return shown_text("~/" + folder.lexically_relative(at).generic_string());
    }
    return shown_text(folder.string());
}

}  // namespace qm::places
