#pragma once
// The client installer the server publishes: fetched into the temporary folder under a
// new name of its own and kept only when its bytes match the SHA-256 the server announced.

#include "api/session.h"
#include "common/files.h"

#include <cstdint>
#include <string>

namespace qm::api {

// "Quellmoor-Setup-" + seconds since 1970 + ".exe".
std::string installer_file_name(std::int64_t seconds_since_epoch);

// GET "/client/download" into `folder`/installer_file_name(now), a file this call creates
// itself (an existing file or link of that name is never written, read or started).
// Answers the path of the checked installer. An empty file, or one without the announced
// digest, is removed: "The server has no client installer published." or "The downloaded
// installer could not be verified, so it was not started." A transfer cut midway fails
// with Network and leaves the partial file.
Task<Result<fs::path>> fetch_client_installer(SessionLock& session, fs::path folder);

}  // namespace qm::api
