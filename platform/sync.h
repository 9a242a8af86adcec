// Kernel services the libraries use: plain mutexes, sleeping, thread ids.
#ifndef PLATFORM_SYNC_H
#define PLATFORM_SYNC_H

#include <cstdint>
#include <mutex>

namespace platform {

// The operating system's id of the calling thread (GetCurrentThreadId).
uint32_t current_thread_id();

// Sleep for the given number of milliseconds (Sleep).
void sleep_ms(uint32_t ms);

// A plain mutex (critical section). Use with std::lock_guard.
using Mutex = std::mutex;
using Lock = std::lock_guard<std::mutex>;

}  // namespace platform

#endif
