/*
 * Turns arbitrary bytes into valid UTF-8 and tests text for blankness. utf8_lossy walks the input
 * with decode_one, whose length result tells it how far to move after both good and bad sequences.
 */
#include "api/text.h"

#include "common/text.h"

#include <optional>

namespace qm::api {

namespace {

// Decodes one code point at `pos`; answers none (and the length of the maximal invalid
// part in `len`) for an invalid sequence.
std::optional<char32_t> decode_one(std::string_view s, std::size_t pos, std::size_t& len)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    len = 1;
    if (c < 0x80) return c;
    std::size_t need;
    char32_t cp;
    // These bounds apply to the second byte only. The lead bytes E0 and F0 raise the lower one to
    // refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 does so to stop
    // at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) return std::nullopt;
        unsigned char x = b(pos + i);
        unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (x < min || x > max) return std::nullopt;
        cp = (cp << 6) | (x & 0x3F);
        // Counts the bytes accepted so far. For E2 82 41 it stops at 2, so the pair becomes one
        // U+FFFD and 41 is read next as "A".
        len = i + 1;
    }
    return cp;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t len = 1;
        if (decode_one(bytes, pos, len)) {
            out.append(bytes.substr(pos, len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        pos += len;
    }
    return out;
}

bool is_blank(std::string_view valid_utf8)
{
    return trim_white_space(valid_utf8).empty();
}

}  // namespace qm::api
