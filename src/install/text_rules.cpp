/*
 * Builds comparison keys from text with ICU: characters are picked out as whole code points, then
 * lower-cased by one shared mapping that does not depend on the user's locale.
 */
#include "install/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace qm::detail {

namespace {

// The code point at `at` (advancing it), or -1 for a malformed sequence.
UChar32 next(std::string_view s, std::size_t& at)
{
    UChar32 c;
    auto i = static_cast<int32_t>(at);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    at = static_cast<std::size_t>(i);
    return c;
}

bool is_numeric(UChar32 c)
{
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string lower_full(std::string_view text)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string alphanumeric_lower(std::string_view text)
{
    std::string kept;
    // The loop has no step of its own: `next` moves `at` past what it decodes, malformed bytes
    // included.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        UChar32 c = next(text, at);
        // A malformed sequence gives a negative code point and is dropped, so `kept` stays valid
        // UTF-8 for lower_full; "A-1 b" keeps "A1b" and gives "a1b".
        if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c)))
            kept.append(text.substr(start, at - start));
    }
    return lower_full(kept);
}

}  // namespace qm::detail
