/*
 * Turns names and relative paths sent by the server into ones that stay below a chosen folder.
 * Paths are split into pieces, each cleaned as a single name, and the text check reuses that same
 * conversion.
 */
#include "download/safe_names.h"

namespace qm {

namespace {

bool is_forbidden(unsigned char c)
{
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        // The parameter is unsigned so that bytes of 0x80 and above, negative where char is
        // signed, don't count as control characters.
        return c < 0x20;
    }
}

}  // namespace

// Every character replaced or trimmed here is ASCII, and UTF-8 never uses bytes below
// 0x80 inside a multi-byte character, so working on bytes keeps other characters whole.
std::string sanitize_name(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (is_forbidden(static_cast<unsigned char>(c))) c = '_';
    auto trimmed = [](char c) { return c == ' ' || c == '.'; };
    std::size_t begin = 0;
    std::size_t end = out.size();
    while (begin < end && trimmed(out[begin])) ++begin;
    while (end > begin && trimmed(out[end - 1])) --end;
    out = out.substr(begin, end - begin);
    if (out.empty()) return "download";
    return out;
}

Result<std::filesystem::path> safe_relative_path(std::string_view text)
{
    std::filesystem::path out;
    std::size_t start = 0;
    // With `<=`, empty text still gets one pass, yielding one empty piece. "data\./a:b" becomes
    // data/a_b.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        // Must come before sanitize_name, which would trim ".." to nothing and return "download".
        if (piece == "..") return AppError::message("The server sent an unsafe file path: " + std::string(text));
        out /= sanitize_name(piece);
    }
    if (out.empty()) return AppError::message("The server sent an empty file path");
    return out;
}

bool is_safe_relative_text(std::string_view text)
{
    // "a\b" and "a/" both convert, but come back as "a/b" and "a", so neither passes.
    auto safe = safe_relative_path(text);
    return safe.ok() && safe->generic_string() == text;
}

}  // namespace qm
