#pragma once

#include "platform/shell/config.h"

namespace qm {

// Builds the application configuration from data compiled into the program.
// Part of the grant and the policy are assembled here at run time, which is why
// the entry point runs it on a thread with a large stack.
shell::AppConfiguration make_app_configuration();

}  // namespace qm
