#include "api/roots.h"

#include "common/files.h"

#include <cstdlib>

namespace qm::api {

Result<std::string> trusted_roots_pem()
{
    std::string pem = kBuiltinRootsPem;
#ifdef QUELLMOOR_TESTING
    // Test builds may trust one more CA, the fake server's; release builds have no such door.
    if (const char* extra = std::getenv("QUELLMOOR_TEST_CA_FILE"); extra && *extra) {
        QM_TRY(auto text, read_file(extra));
        pem += "\n";
        pem += text;
    }
#endif
    return pem;
}

}  // namespace qm::api
