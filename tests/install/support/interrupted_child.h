#pragma once
// Runs tests/install/interrupted_child.cpp, the child that an install or a restore dies in
// half-way (see there for its arguments).

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace qm::test {

// Runs the child to its end and answers its wait status (-1 when it could not start).
inline int run_interrupted_child(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(QM_INTERRUPTED_CHILD)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace qm::test
