/*
 * Tries the folder of the running executable, then a build folder if one is compiled in, and
 * returns the first match this process may execute.
 */
#include "platform/own_program.h"

#include <unistd.h>

namespace qm::platform {

Result<std::filesystem::path> own_program(const std::string& name, const std::string& what)
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path beside = self.parent_path() / name;
    // An unreadable link leaves self empty and beside a bare name, relative to the current folder.
    if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside;
#ifdef QM_OWN_PROGRAMS_BUILD_DIR
    std::filesystem::path built = std::filesystem::path(QM_OWN_PROGRAMS_BUILD_DIR) / name;
    if (::access(built.c_str(), X_OK) == 0) return built;
#endif
    return AppError::message(name + ", which " + what + ", is missing beside " + self.string() + "; reinstall Quellmoor");
}

}  // namespace qm::platform
