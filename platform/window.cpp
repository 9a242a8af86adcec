// Windows and per-thread message queues. Handles are numbers looked up in
// one table, so a stale handle is refused instead of followed.
#include "platform/window.h"
#include "platform/sync.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    uint32_t interval_ms;
    Clock::time_point due;
};

struct Queue {
    DWORD thread_id = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<MSG> msgs;
    std::vector<Timer> timers;
    // Posted messages taken while a timer was due.
    size_t taken_past_timer = 0;
    bool quit = false;
    int quit_code = 0;
};

struct Window {
    HWND hwnd;
    WNDPROC proc;
    void *user;
    DWORD thread_id;
    std::shared_ptr<Queue> queue;
    platform::discard_fn discard = nullptr;
    void *discard_ctx = nullptr;
};

// Lock order: the table first, then a queue; never the other way.
std::mutex g_table_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<Window>> g_windows;
std::unordered_map<DWORD, std::weak_ptr<Queue>> g_thread_queues;
uintptr_t g_next_handle = 0x10000;

thread_local std::shared_ptr<Queue> t_queue;

std::shared_ptr<Queue> my_queue()
{
    if (!t_queue) {
        t_queue = std::make_shared<Queue>();
        t_queue->thread_id = platform::current_thread_id();
        std::lock_guard<std::mutex> lock(g_table_mutex);
        // Thread ids are reused: a newer thread of the same id replaces an old entry.
        g_thread_queues[t_queue->thread_id] = t_queue;
    }
    return t_queue;
}

std::shared_ptr<Window> find_window(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

MSG make_msg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

// Takes the next message under the queue lock: posted messages first, then
// WM_QUIT, then the earliest due timer; but a timer that has been due while
// a full queue's worth of posted messages went by comes next, so a steady
// stream of posts cannot starve it. With keep_quit a WM_QUIT is left where
// it is and nothing is taken.
bool take_locked(Queue &q, MSG *msg, bool remove, bool keep_quit = false)
{
    Clock::time_point now = Clock::now();
    Timer *due = nullptr;
    for (Timer &t : q.timers)
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
    bool timer_turn = due && q.taken_past_timer >= platform::kPostedMessageLimit;
    if (!q.msgs.empty() && !timer_turn) {
        *msg = q.msgs.front();
        if (remove) {
            q.msgs.pop_front();
            q.taken_past_timer = due ? q.taken_past_timer + 1 : 0;
        }
        return true;
    }
    if (q.quit && !timer_turn) {
        if (keep_quit)
            return false;
        *msg = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
        if (remove)
            q.quit = false;
        return true;
    }
    if (due) {
        *msg = make_msg(due->hwnd, WM_TIMER, due->id, 0);
        if (remove) {
            due->due = now + std::chrono::milliseconds(due->interval_ms);
            q.taken_past_timer = 0;
        }
        return true;
    }
    return false;
}

bool ready_locked(Queue &q)
{
    if (!q.msgs.empty() || q.quit)
        return true;
    Clock::time_point now = Clock::now();
    for (const Timer &t : q.timers)
        if (t.due <= now)
            return true;
    return false;
}

// Waits until the queue is ready or `deadline` passes; a ready queue counts
// even past the deadline.
bool wait_locked(Queue &q, std::unique_lock<std::mutex> &lock, Clock::time_point deadline)
{
    for (;;) {
        if (ready_locked(q))
            return true;
        Clock::time_point wake = deadline;
        for (const Timer &t : q.timers)
            wake = std::min(wake, t.due);
        if (Clock::now() >= deadline)
            return false;
        q.cv.wait_until(lock, wake);
    }
}

}  // namespace

DWORD GetCurrentThreadId() { return platform::current_thread_id(); }

DWORD GetTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

namespace platform {

HWND create_window(WNDPROC proc, void *user)
{
    if (!proc)
        return nullptr;
    auto w = std::make_shared<Window>();
    w->proc = proc;
    w->user = user;
    w->queue = my_queue();
    w->thread_id = w->queue->thread_id;
    std::lock_guard<std::mutex> lock(g_table_mutex);
    uintptr_t handle = g_next_handle++;
    w->hwnd = reinterpret_cast<HWND>(handle);
    g_windows[handle] = w;
    return w->hwnd;
}

void *window_user_data(HWND hwnd)
{
    std::shared_ptr<Window> w = find_window(hwnd);
    return w ? w->user : nullptr;
}

void set_window_discard(HWND hwnd, discard_fn fn, void *ctx)
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it != g_windows.end()) {
        it->second->discard = fn;
        it->second->discard_ctx = ctx;
    }
}

bool wait_message(uint32_t timeout_ms)
{
    std::shared_ptr<Queue> q = my_queue();
    std::unique_lock<std::mutex> lock(q->m);
    return wait_locked(*q, lock, Clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool pump_messages_until(const std::function<bool()> &done, uint32_t timeout_ms)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::shared_ptr<Queue> q = my_queue();
    for (;;) {
        if (done && done())
            return true;
        MSG msg;
        bool got;
        {
            std::unique_lock<std::mutex> lock(q->m);
            // The deadline holds while messages keep coming.
            if (Clock::now() >= deadline || !wait_locked(*q, lock, deadline))
                return done && done();
            got = take_locked(*q, &msg, true);
        }
        if (!got)
            continue;
        if (msg.message == WM_QUIT) {
            // Leave the quit for the outer loop that owns it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return done && done();
        }
        DispatchMessage(&msg);
    }
}

bool pump_messages_for(uint32_t ms)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::shared_ptr<Queue> q = my_queue();
    for (;;) {
        MSG msg;
        {
            std::unique_lock<std::mutex> lock(q->m);
            if (Clock::now() >= deadline || !wait_locked(*q, lock, deadline))
                return true;
            if (!take_locked(*q, &msg, true))
                continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        DispatchMessage(&msg);
    }
}

int pump_pending_messages()
{
    std::shared_ptr<Queue> q = my_queue();
    // What the handlers post in turn is taken too, but a steady stream of
    // posts from other threads ends it after one full queue's worth more.
    size_t budget;
    {
        std::lock_guard<std::mutex> lock(q->m);
        budget = q->msgs.size() + q->timers.size() + platform::kPostedMessageLimit;
    }
    int count = 0;
    for (size_t n = 0; n < budget; ++n) {
        MSG msg;
        {
            std::lock_guard<std::mutex> lock(q->m);
            if (!take_locked(*q, &msg, true, true))
                break;
        }
        DispatchMessage(&msg);
        ++count;
    }
    return count;
}

}  // namespace platform

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == g_windows.end())
        return FALSE;
    Queue &q = *it->second->queue;
    {
        std::lock_guard<std::mutex> qlock(q.m);
        if (q.msgs.size() >= platform::kPostedMessageLimit)
            return FALSE;
        q.msgs.push_back(make_msg(hwnd, message, wParam, lParam));
    }
    q.cv.notify_all();
    return TRUE;
}

BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Queue> q;
    if (thread_id == GetCurrentThreadId()) {
        q = my_queue();
    } else {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        auto it = g_thread_queues.find(thread_id);
        if (it != g_thread_queues.end())
            q = it->second.lock();
    }
    if (!q)
        return FALSE;
    {
        std::lock_guard<std::mutex> qlock(q->m);
        if (q->msgs.size() >= platform::kPostedMessageLimit)
            return FALSE;
        q->msgs.push_back(make_msg(nullptr, message, wParam, lParam));
    }
    q->cv.notify_all();
    return TRUE;
}

void PostQuitMessage(int exit_code)
{
    std::shared_ptr<Queue> q = my_queue();
    {
        std::lock_guard<std::mutex> lock(q->m);
        q->quit = true;
        q->quit_code = exit_code;
    }
    q->cv.notify_all();
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> w = find_window(hwnd);
    if (!w || w->thread_id != GetCurrentThreadId())
        return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc)
{
    if (id == 0 || proc)
        return 0;
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == g_windows.end())
        return 0;
    Queue &q = *it->second->queue;
    {
        std::lock_guard<std::mutex> qlock(q.m);
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(elapse_ms);
        bool found = false;
        for (Timer &t : q.timers) {
            if (t.hwnd == hwnd && t.id == id) {
                t.interval_ms = elapse_ms;
                t.due = due;
                found = true;
            }
        }
        if (!found)
            q.timers.push_back(Timer{hwnd, id, elapse_ms, due});
    }
    q.cv.notify_all();
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == g_windows.end())
        return FALSE;
    Queue &q = *it->second->queue;
    std::lock_guard<std::mutex> qlock(q.m);
    auto end = std::remove_if(q.timers.begin(), q.timers.end(),
                              [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
    bool found = end != q.timers.end();
    q.timers.erase(end, q.timers.end());
    return found ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<Window> w = find_window(hwnd);
    if (!w || w->thread_id != GetCurrentThreadId())
        return FALSE;
    w->proc(hwnd, WM_DESTROY, 0, 0);
    std::vector<MSG> dropped;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        if (g_windows.erase(reinterpret_cast<uintptr_t>(hwnd)) == 0)
            return FALSE;  // destroyed from inside its own WM_DESTROY
        Queue &q = *w->queue;
        std::lock_guard<std::mutex> qlock(q.m);
        for (auto it = q.msgs.begin(); it != q.msgs.end();) {
            if (it->hwnd == hwnd) {
                dropped.push_back(*it);
                it = q.msgs.erase(it);
            } else {
                ++it;
            }
        }
        q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                      [&](const Timer &t) { return t.hwnd == hwnd; }),
                       q.timers.end());
    }
    if (w->discard)
        for (const MSG &m : dropped)
            w->discard(hwnd, m.message, m.wParam, m.lParam, w->discard_ctx);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return find_window(hwnd) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *process_id)
{
    std::shared_ptr<Window> w = find_window(hwnd);
    if (!w)
        return 0;
    if (process_id)
        *process_id = static_cast<DWORD>(getpid());
    return w->thread_id;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL GetMessage(MSG *msg, HWND, UINT, UINT)
{
    if (!msg)
        return -1;
    std::shared_ptr<Queue> q = my_queue();
    for (;;) {
        std::unique_lock<std::mutex> lock(q->m);
        wait_locked(*q, lock, Clock::now() + std::chrono::hours(1));
        if (take_locked(*q, msg, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
    }
}

BOOL PeekMessage(MSG *msg, HWND, UINT, UINT, UINT remove)
{
    if (!msg)
        return FALSE;
    std::shared_ptr<Queue> q = my_queue();
    std::lock_guard<std::mutex> lock(q->m);
    return take_locked(*q, msg, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG *msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    std::shared_ptr<Window> w = find_window(msg->hwnd);
    if (!w || w->thread_id != GetCurrentThreadId())
        return 0;
    return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG *) { return FALSE; }
