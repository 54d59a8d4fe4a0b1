#pragma once
// Text rules that more than one module compares or cleans words by: ASCII letter case
// (protocol words, schemes, header names, file extensions, hexadecimal digests), Unicode
// letter case (the names of a Windows drive), UTF-8 and Unicode White_Space.

#include <string>
#include <string_view>

namespace qm {

// Only A-Z are folded; every other byte, UTF-8 included, compares as it stands.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ascii_nocase(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

// Equal code point by code point once each is case-folded ("Données" and "DONNÉES"), as
// Windows compares file names; a malformed UTF-8 byte equals only itself.
bool equals_nocase(std::string_view a, std::string_view b);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `bytes` with each maximal invalid part of a UTF-8 sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` without the White_Space at either end. A malformed UTF-8 sequence is not white
// space, so trimming stops at one.
std::string_view trim_white_space(std::string_view text);
// Whether the text holds nothing but White_Space.
bool is_blank(std::string_view valid_utf8);

}  // namespace qm
