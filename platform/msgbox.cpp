// Modal message boxes over the process's presenter.
#include "platform/msgbox.h"

#include <errno.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Hands each message box to a presenter and, if that returns 0, pumps the calling thread's
// messages until answer_message_box records an answer. A box's entry stays in g_open from just
// before the presenter runs until MessageBoxA returns; an answer of 0 in it means the box still
// waits.
struct OpenBox {
    DWORD thread_id;
    int answer = 0;
};

std::mutex g_mutex;
platform::msgbox_presenter_fn g_presenter = nullptr;
void *g_presenter_ctx = nullptr;
std::map<uint32_t, OpenBox> g_open;
uint32_t g_next_id = 1;
std::string g_title;
bool g_title_set = false;

int default_presenter(const platform::MessageBoxRequest &box, void *)
{
    fprintf(stderr, "[%s] %s\n", box.caption, box.text);
    return IDOK;
}

}  // namespace

namespace platform {

void set_msgbox_presenter(msgbox_presenter_fn presenter, void *ctx)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_presenter = presenter;
    g_presenter_ctx = ctx;
}

bool answer_message_box(uint32_t id, int answer)
{
    DWORD thread;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_open.find(id);
        // Zero can't be stored because it marks a waiting box. The first answer wins: a second
        // call for the same id returns false.
        if (it == g_open.end() || it->second.answer != 0 || answer == 0)
            return false;
        it->second.answer = answer;
        thread = it->second.thread_id;
    }
    PostThreadMessage(thread, WM_NULL, 0, 0);  // wakes the box's pump
    return true;
}

void set_app_title(const std::string &title)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_title = title;
    g_title_set = true;
}

std::string app_title()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_title_set ? g_title : std::string(program_invocation_short_name);
}

}  // namespace platform

void platform_set_msgbox_presenter(platform::msgbox_presenter_fn presenter, void *ctx)
{
    platform::set_msgbox_presenter(presenter, ctx);
}

int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type)
{
    platform::MessageBoxRequest box;
    platform::msgbox_presenter_fn presenter;
    void *ctx;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        box.id = g_next_id++;
        // The entry must exist before the presenter runs, because another thread may answer the id
        // before the presenter has returned 0.
        g_open[box.id].thread_id = GetCurrentThreadId();
        // Function and context are read as a pair under the lock. The presenter itself runs after
        // the lock is released, so it may call answer_message_box or open another box without
        // deadlock.
        presenter = g_presenter ? g_presenter : default_presenter;
        ctx = g_presenter ? g_presenter_ctx : nullptr;
    }
    box.owner = owner;
    box.text = text ? text : "";
    box.caption = caption ? caption : "Error";
    box.type = type;
    int answer = presenter(box, ctx);
    if (answer == 0) {
        auto answered = [&] {
            std::lock_guard<std::mutex> lock(g_mutex);
            answer = g_open[box.id].answer;
            return answer != 0;
        };
        // A modal box: the thread's windows and timers keep running.
        while (!platform::pump_messages_until(answered, 1000)) {
            // PM_NOREMOVE leaves WM_QUIT in the queue, so the application's own message loop still
            // sees it and ends.
            MSG msg;
            if (PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_QUIT)
                break;  // the application is quitting: the box closes unanswered
        }
        if (answer == 0)
            answer = IDCANCEL;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open.erase(box.id);
    return answer;
}

int AfxMessageBox(const char *text, UINT type, UINT)
{
    std::string caption = platform::app_title();
    return MessageBoxA(nullptr, text, caption.c_str(), type);
}
