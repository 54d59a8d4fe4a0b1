#include "download/engine/task_group.h"

#include <stdexcept>

namespace qm {

// Gets the text of a task's exception by rethrowing it and catching it by type; `error` must not
// be null.
std::string describe_abnormal_end(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the task ended with an unknown exception";
    }
}

}  // namespace qm
