/*
 * Compares, checks and cleans text held in string views without changing the input. The ASCII
 * comparisons fold byte by byte through ascii_lower, while the Unicode functions step through code
 * points with ICU's U8_NEXT, which moves the index forward and yields a negative value for
 * malformed bytes. The functions share no state and can be called in any order.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace qm {

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many bytes from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

bool equals_nocase(std::string_view a, std::string_view b)
{
    const auto* x = reinterpret_cast<const uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const uint8_t*>(b.data());
    const auto nx = static_cast<int32_t>(a.size()), ny = static_cast<int32_t>(b.size());
    int32_t i = 0, j = 0;
    // The byte lengths are not compared up front, since characters of different length can fold
    // alike: the three-byte Kelvin sign U+212A equals a one-byte k.
    while (i < nx && j < ny) {
        const int32_t si = i, sj = j;
        UChar32 c, d;
        U8_NEXT(x, i, nx, c);
        U8_NEXT(y, j, ny, d);
        // Malformed bytes have no code point to fold, so the raw bytes each side just stepped over
        // must match.
        if (c < 0 || d < 0) {
            if (a.substr(static_cast<std::size_t>(si), static_cast<std::size_t>(i - si)) !=
                b.substr(static_cast<std::size_t>(sj), static_cast<std::size_t>(j - sj)))
                return false;
        } else if (u_foldCase(c, U_FOLD_CASE_DEFAULT) != u_foldCase(d, U_FOLD_CASE_DEFAULT)) {
            return false;
        }
    }
    // Both texts must be used up: "ab" against "abc" leaves one byte over and is unequal.
    return i == nx && j == ny;
}

bool is_valid_utf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto size = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < size;) {
        UChar32 c;
        U8_NEXT(bytes, at, size, c);
        if (c < 0) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto size = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    // U8_NEXT steps over the maximal invalid part of a malformed sequence at once.
    for (int32_t at = 0; at < size;) {
        int32_t start = at;
        UChar32 c;
        U8_NEXT(data, at, size, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return out;
}

bool is_white_space(char32_t c)
{
    // The bound comes before the cast, which could turn a larger value negative.
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto size = static_cast<int32_t>(text.size());
    // U8_NEXT and U8_PREV answer a negative code point for a malformed sequence.
    int32_t begin = 0;
    while (begin < size) {
        int32_t at = begin;
        UChar32 c;
        U8_NEXT(bytes, at, size, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = at;
    }
    int32_t end = size;
    // Stepping back stops at begin, so the two trims cannot overlap; a text of nothing but white
    // space leaves begin at size and skips this loop.
    while (end > begin) {
        int32_t at = end;
        UChar32 c;
        U8_PREV(bytes, begin, at, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = at;
    }
    // The result points into the caller's bytes and is valid only as long as they are.
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view valid_utf8)
{
    return trim_white_space(valid_utf8).empty();
}

}  // namespace qm
