#include "launcher/args.h"

#include "common/text.h"

#include <algorithm>

namespace qm {

namespace {

// The scalar value at `i` and its length in bytes; a byte that starts no valid sequence
// stands for itself (the texts come from JSON, so this does not happen in practice).
char32_t next_scalar(std::string_view s, std::size_t i, std::size_t& len)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return b;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            len = 1;
            return b;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    len = n;
    return c;
}

}  // namespace

std::vector<std::string> split_args(const std::optional<std::string>& text)
{
    std::vector<std::string> pieces;
    if (!text) return pieces;
    std::string_view s(*text);
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        char32_t c = next_scalar(s, i, len);
        if (c == U'"') {
            quoted = !quoted;
        } else if (!quoted && is_white_space(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(s.substr(i, len));
        }
        i += len;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::filesystem::path resolve_game_path(const std::filesystem::path& install_path, const std::filesystem::path& given)
{
    if (given.is_absolute()) return given;
    std::string relative = given.native();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // A leading separator keeps only the root of the folder, which here is "/".
    if (!relative.empty() && relative.front() == '/') return std::filesystem::path(std::move(relative));
    return install_path / relative;
}

}  // namespace qm
