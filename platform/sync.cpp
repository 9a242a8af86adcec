// Kernel services on POSIX.
#include "platform/sync.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Thin wrappers over a raw system call and nanosleep.
uint32_t current_thread_id()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void sleep_ms(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupting signal leaves the remaining time in ts, so the loop sleeps only for the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
