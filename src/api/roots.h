#pragma once
// The trust anchors of every TLS connection the program makes: a table built into the
// binary, never the operating system's certificate store.

#include "common/result.h"

#include <cstddef>
#include <string>

namespace qm::api {

// Made at build time from Debian's copy of Mozilla's root list.
extern const std::size_t kBuiltinRootCount;
extern const char* const kBuiltinRootsPem;

// The PEM text that connections trust: the built-in table and, in test builds only,
// the certificate file named by QUELLMOOR_TEST_CA_FILE. Fails when that file cannot be read.
Result<std::string> trusted_roots_pem();

}  // namespace qm::api
