#pragma once
// The processes a program the client started has become: every process below the keeper
// that started it (platform/keeper.cpp), found by parent links, whatever group or session
// each has moved to. The keeper is a child subreaper, so no descendant leaves its tree by
// outliving its parent.

#include <optional>
#include <vector>

namespace qm::platform {

struct TreeProcess {
    int pid = 0;
    // Clock ticks from boot to its start: with the pid, it names this process and no later
    // one that the system gives the same pid.
    unsigned long long started = 0;
    // Wine's server, or a program of the prefix's own Windows folder (services, the desktop,
    // device hosts): they serve every program of the prefix, not the game alone, and end by
    // themselves once the last of those has.
    bool serves_prefix = false;
};

// Every living process below `root` (zombies left out), or none when the system's list of
// processes cannot be read.
std::optional<std::vector<TreeProcess>> processes_below(int root);

// The start of a living process (clock ticks from boot, as TreeProcess::started), or none.
std::optional<unsigned long long> process_started(int pid);

// Sends `signal` to the process only while it is still the one that was seen: through a
// pidfd, and only when its start time matches, so that a pid the system has given to
// another process meanwhile is never signalled.
void signal_process(const TreeProcess& process, int signal);

// Whether one of `processes` shares a pipe with a process outside the tree of `root`, the
// client's own pipes aside: what is left of a helper then serves a program the client did
// not start (a Wine server that a member's program joined talks to it through pipes), and
// is neither waited for nor ended.
bool serves_others(const std::vector<TreeProcess>& processes, int root);

}  // namespace qm::platform
