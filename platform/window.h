// Windows, window messages and timers. A window belongs to the thread that
// creates it: its messages (posted from any thread, first in first out) and
// its timers are dispatched only by that thread's message pump.
#ifndef PLATFORM_WINDOW_H
#define PLATFORM_WINDOW_H

#include "platform/com.h"

#include <cstddef>
#include <functional>

struct HWND__;
typedef HWND__ *HWND;
typedef uintptr_t UINT_PTR;

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT *LPRECT;
typedef const RECT *LPCRECT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_MOUSEACTIVATE 0x0021
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

namespace platform {
// The posted messages that one thread's queue holds at most, for all its
// windows together. Timers and WM_QUIT are not posted messages.
constexpr size_t kPostedMessageLimit = 10000;
}  // namespace platform

extern "C" {
// Queues a message for the window's thread. FALSE when the window is gone
// or null, or when that thread's queue is full (the caller still owns
// whatever lParam points at); a message for no window goes by
// PostThreadMessage.
PLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message with no window for a thread that has a message queue;
// FALSE when it has none, or when its queue is full.
PLATFORM_API BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam,
                                    LPARAM lParam);
PLATFORM_API void PostQuitMessage(int exit_code);
// Calls the window procedure at once. Only the window's own thread may send;
// from another thread it returns 0 without calling.
PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Starts (or restarts) timer `id` of the window: WM_TIMER with wParam = id
// every `elapse_ms` milliseconds, on the window's thread. Returns `id`, or
// 0 when the window is gone or id is 0. A TIMERPROC is not supported: pass null.
PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Only the owner thread may destroy a window. Sends WM_DESTROY, stops its
// timers and drops its queued messages (each through the discard hook, when
// one is set).
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
PLATFORM_API BOOL IsWindow(HWND hwnd);
PLATFORM_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *process_id);
PLATFORM_API LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the next message of the calling thread (posted or timer). FALSE
// for WM_QUIT. Only a null window filter and a 0,0 range are supported.
PLATFORM_API BOOL GetMessage(MSG *msg, HWND hwnd, UINT min, UINT max);
PLATFORM_API BOOL PeekMessage(MSG *msg, HWND hwnd, UINT min, UINT max, UINT remove);
PLATFORM_API LRESULT DispatchMessage(const MSG *msg);
PLATFORM_API BOOL TranslateMessage(const MSG *msg);

PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API DWORD GetTickCount();
}

#define PostMessageA PostMessage
#define SendMessageA SendMessage
#define DefWindowProcA DefWindowProc
#define GetMessageA GetMessage
#define PeekMessageA PeekMessage
#define DispatchMessageA DispatchMessage

namespace platform {

// Creates a window owned by the calling thread. `user` is kept for the
// procedure (window_user_data).
PLATFORM_API HWND create_window(WNDPROC proc, void *user);
PLATFORM_API void *window_user_data(HWND hwnd);

// Called on the owner thread for each message that DestroyWindow drops from
// the queue, so that owned lParam blocks can be freed.
using discard_fn = void (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, void *ctx);
PLATFORM_API void set_window_discard(HWND hwnd, discard_fn fn, void *ctx);

// Blocks until the calling thread has a message (posted, or a timer due), or
// until timeout_ms pass. True when a message is waiting.
PLATFORM_API bool wait_message(uint32_t timeout_ms);

// Dispatches the calling thread's messages for `ms` milliseconds, and
// returns then even while messages keep coming. Returns false if WM_QUIT
// was taken (the pump stops there).
PLATFORM_API bool pump_messages_for(uint32_t ms);

// Dispatches messages until `done` returns true (checked before waiting and
// after each message) or `timeout_ms` pass, even while messages keep
// coming. True when done.
PLATFORM_API bool pump_messages_until(const std::function<bool()> &done, uint32_t timeout_ms);

// Dispatches what is waiting now and what its handlers post in turn,
// without blocking and without WM_QUIT: it ends when the queue is empty, or
// after a full queue's worth of messages beyond those waiting at its start.
// Returns the count.
PLATFORM_API int pump_pending_messages();

}  // namespace platform

#endif
