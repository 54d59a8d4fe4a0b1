/*
 * Searches the whole view for a NUL first, then copies the bytes unchanged into an owned path.
 */
#include "common/system_path.h"

namespace qm {

Result<std::filesystem::path> path_from_text(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return AppError::message("invalid value: a path holding the character NUL, which no file name can hold");
    return std::filesystem::path(std::string(text));
}

}  // namespace qm
