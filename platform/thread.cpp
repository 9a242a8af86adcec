// Worker thread object over std::thread.
#include "platform/thread.h"

#include <system_error>

namespace platform {

// Runs an object's overridable steps on one std::thread. CreateThread starts entry() and Wait
// joins it; until then the object counts as started, even when the work is done.
Thread::~Thread()
{
    Wait();
}

bool Thread::CreateThread()
{
    if (thread_.joinable())
        return false;
    try {
        thread_ = std::thread(&Thread::entry, this);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void Thread::Wait()
{
    if (!thread_.joinable())
        return;
    // Joining itself would be an error, so the thread lets go of its handle instead.
    if (IsCurrentThread()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

bool Thread::IsCurrentThread() const
{
    return thread_.get_id() == std::this_thread::get_id();
}

void Thread::entry()
{
    if (InitInstance())
        Run();
    else
        ExitInstance();
}

}  // namespace platform
