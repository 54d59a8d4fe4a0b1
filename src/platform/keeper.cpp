// quellmoor-keeper PROGRAM [ARGS...]: the small process of the client's own that starts a
// game (or a helper) and keeps within reach every process descended from it. As a child
// subreaper it becomes the parent of each descendant whose own parent ends, whatever group
// or session that descendant has moved to, so the client finds the whole game by parent
// links below this process; it reaps them all and ends once none is left.
//
// It runs with the program's environment, working folder and standard streams, tells the
// client how the program started and ended, and holds a game's end note, as
// platform/keeper_report.h says.
#include "platform/keeper_report.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

extern char** environ;

namespace {

using qm::platform::keeper_report::kNoteDescriptor;
using qm::platform::keeper_report::kReportDescriptor;

void report(int code, int value)
{
    const qm::platform::keeper_report::Record record{code, value};
    ssize_t n;
    do n = ::write(kReportDescriptor, &record, sizeof record);
    while (n < 0 && errno == EINTR);
}

// When this process ends, into the end note.
void note_end()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    qm::platform::keeper_report::EndNote note;
    note.ended_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    ssize_t n;
    do n = ::pwrite(kNoteDescriptor, &note, sizeof note, 0);
    while (n < 0 && errno == EINTR);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 127;
    ::fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);
    // Held here alone: the game does not get it.
    const bool noted = ::fcntl(kNoteDescriptor, F_SETFD, FD_CLOEXEC) == 0;
    // The client may have let go of its end: a report then goes nowhere, and this process
    // stays to reap the game.
    ::signal(SIGPIPE, SIG_IGN);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        report(errno, 0);
        return 127;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The game leads a process group of its own, as it would started by the client itself.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t program = -1;
    int rc = ::posix_spawn(&program, argv[1], nullptr, &attr, argv + 1, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        report(rc, 0);
        return 127;
    }
    report(0, program);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) break;  // no descendant is left
        if (ended == program) {
            report(0, status);
            ::close(kReportDescriptor);
        }
    }
    if (noted) note_end();
    return 0;
}
