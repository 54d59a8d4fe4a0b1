/*
 * Turns an id into one URL path segment, or into an error before a path is built.
 */
#include "api/paths.h"

#include "common/encoding.h"

namespace qm::api {

Result<std::string> path_segment(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return AppError::message("The id \"" + std::string(id) + "\" cannot be sent to the server");
    return percent_encode(id);
}

}  // namespace qm::api
