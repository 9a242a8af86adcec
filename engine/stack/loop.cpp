// The SIP worker thread: runs libre's event loop. Other threads reach the
// stack through ua_lock (re_thread_enter), so their handlers run on their
// own thread inside the call.
#include <cstdint>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/stack/ua_internal.h"

namespace {

std::thread g_loop;
std::atomic<bool> g_running{false};
std::thread::id g_loop_id;
struct mqueue *g_wake = nullptr;
thread_local int t_depth = 0;

enum { WAKE_NUDGE = 0, WAKE_STOP = 1 };

void wake_handler(int id, void *data, void *arg)
{
    (void)data;
    (void)arg;
    if (id == WAKE_STOP)
        re_cancel();
    // A nudge only makes the loop look at its timers again.
}

void loop_main()
{
    int err = re_main(nullptr);
    if (err)
        ua_log(1, "loop", "event loop ended: %d", err);
}

}  // namespace

bool ua_on_loop_thread()
{
    return g_running && std::this_thread::get_id() == g_loop_id;
}

bool ua_loop_running() { return g_running; }

ua_lock::ua_lock() : taken_(false)
{
    if (ua_on_loop_thread())
        return;
    if (t_depth++ == 0) {
        re_thread_enter();
        taken_ = true;
    }
}

ua_lock::~ua_lock()
{
    if (ua_on_loop_thread())
        return;
    --t_depth;
    if (taken_) {
        // Work done from outside may have armed timers sooner than the loop's
        // current wait; wake it so it looks again.
        if (g_wake)
            mqueue_push(g_wake, WAKE_NUDGE, nullptr);
        re_thread_leave();
    }
}

ua_status ua_loop_start()
{
    if (g_running)
        return UA_SUCCESS;
    int err = mqueue_alloc(&g_wake, wake_handler, nullptr);
    if (err)
        return ua_status_from_re(err);
    g_running = true;
    // The loop takes the lock as it starts, so it sees its id set.
    re_thread_enter();
    g_loop = std::thread(loop_main);
    g_loop_id = g_loop.get_id();
    re_thread_leave();
    return UA_SUCCESS;
}

void ua_loop_stop()
{
    if (!g_running)
        return;
    if (ua_on_loop_thread()) {
        // Stopping from a handler cannot join itself; leave it to destroy.
        re_cancel();
        return;
    }
    re_thread_enter();
    mqueue_push(g_wake, WAKE_STOP, nullptr);
    re_thread_leave();
    if (g_loop.joinable())
        g_loop.join();
    g_running = false;
    g_loop_id = std::thread::id();
    g_wake = static_cast<struct mqueue *>(mem_deref(g_wake));
}

bool ua_wait_until(bool (*pred)(), unsigned timeout_ms)
{
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            ua_lock lock;
            if (pred())
                return true;
        }
        if (clock::now() >= end)
            return false;
        if (ua_on_loop_thread())
            return false;  // nothing moves while the loop waits on itself
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
