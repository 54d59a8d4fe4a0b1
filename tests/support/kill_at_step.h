#pragma once
// A kill at each step of the moves a piece of work makes: the work runs in a child
// process that the moves' step hook (see common/files.h) ends at the chosen step, as a
// kill -9 would end it there, and the test looks at what that leaves.

#include "common/files.h"

#include <cerrno>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::testing {

// How the child ended.
enum class Ended { at_the_step, ran_through, otherwise };

// Runs `work` in a child process ended at the `step`-th step of its moves (1 for the first).
// `work` runs only blocking code of its own: a child has none of the parent's other
// threads, the executor's among them. The child's own output goes where the test's goes.
inline Ended run_killed_at_step(int step, const std::function<void()>& work)
{
    constexpr int kEndedAtTheStep = 86;
    pid_t child = ::fork();
    if (child == 0) {
        int seen = 0;
        qm::detail::set_move_step_hook([&seen, step] {
            if (++seen == step) ::_exit(kEndedAtTheStep);
        });
        work();
        ::_exit(0);
    }
    if (child < 0) return Ended::otherwise;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return Ended::otherwise;
    if (!WIFEXITED(status)) return Ended::otherwise;
    if (WEXITSTATUS(status) == kEndedAtTheStep) return Ended::at_the_step;
    return WEXITSTATUS(status) == 0 ? Ended::ran_through : Ended::otherwise;
}

}  // namespace qm::testing
