/* Preloaded into a program under test: every rename onto a file named $QM_HOLD_RENAMES_OF
   waits until the file $QM_HOLD_RENAMES_UNTIL exists, as on a disk that has hung, and
   first makes the file $QM_HOLD_RENAMES_UNTIL.held, so a test sees that a rename waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* name = getenv("QM_HOLD_RENAMES_OF");
    const char* until = getenv("QM_HOLD_RENAMES_UNTIL");
    const char* base = strrchr(to, '/');
    base = base ? base + 1 : to;
    if (name && until && strcmp(base, name) == 0) {
        char held[4096];
        snprintf(held, sizeof held, "%s.held", until);
        int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        const struct timespec pause = {0, 10 * 1000 * 1000};
        while (access(until, F_OK) != 0) nanosleep(&pause, NULL);
    }
    return real(from, to);
}
