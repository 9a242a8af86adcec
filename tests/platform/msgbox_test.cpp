// Message boxes: the presenter, modal pumping, the default caption.
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Passed to the presenter as its context: collects what was shown and supplies the button to
// answer with.
struct Seen {
    std::vector<std::string> lines;
    int answer = IDOK;
};

int recording_presenter(const platform::MessageBoxRequest &box, void *ctx)
{
    auto *seen = static_cast<Seen *>(ctx);
    seen->lines.push_back(std::string(box.caption) + "|" + box.text);
    return seen->answer;
}

TEST(MsgBox, PresenterSeesCaptionTextAndAnswers)
{
    Seen seen;
    seen.answer = IDYES;
    platform::set_msgbox_presenter(recording_presenter, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_YESNO), IDYES);
    // A null text is shown as empty and a null caption as "Error", which gives the line "Error|".
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDYES);
    platform::set_app_title("Korvant");
    EXPECT_EQ(AfxMessageBox("\xe6\x8e\xa7"), IDYES);
    ASSERT_EQ(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines[0], "caption|text");
    EXPECT_EQ(seen.lines[1], "Error|");
    EXPECT_EQ(seen.lines[2], "Korvant|\xe6\x8e\xa7");
    platform::set_msgbox_presenter(nullptr, nullptr);
    // With no presenter set, the call returns IDOK by itself instead of waiting.
    EXPECT_EQ(MessageBoxA(nullptr, "to stderr", "default", MB_OK), IDOK);
}

struct Deferred {
    uint32_t id = 0;
    std::thread answerer;
};

// Returns 0 to leave the box open; the answer comes later from another thread, by box id, while
// MessageBoxA keeps dispatching messages.
int deferred_presenter(const platform::MessageBoxRequest &box, void *ctx)
{
    auto *d = static_cast<Deferred *>(ctx);
    d->id = box.id;
    // Copied by value so that the thread does not depend on the request after this function
    // returns.
    uint32_t id = box.id;
    d->answerer = std::thread([id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_TRUE(platform::answer_message_box(id, IDCANCEL));
    });
    return 0;
}

std::vector<UINT> g_handled;

LRESULT note_proc(HWND, UINT message, WPARAM, LPARAM)
{
    g_handled.push_back(message);
    return 0;
}

TEST(MsgBox, ModalBoxKeepsPumping)
{
    g_handled.clear();
    HWND hwnd = platform::create_window(note_proc, nullptr);
    // Posted before the box opens and before the timer starts, so the box's own loop must deliver
    // it, and first.
    PostMessage(hwnd, WM_USER + 3, 0, 0);
    SetTimer(hwnd, 1, 20, nullptr);
    Deferred d;
    platform::set_msgbox_presenter(deferred_presenter, &d);
    EXPECT_EQ(MessageBoxA(hwnd, "wait", "modal", MB_OKCANCEL), IDCANCEL);
    // A std::thread destroyed while still joinable ends the program, so it is joined before d goes
    // away.
    d.answerer.join();
    platform::set_msgbox_presenter(nullptr, nullptr);
    // The box has been answered, so its id is no longer accepted.
    EXPECT_FALSE(platform::answer_message_box(d.id, IDOK));
    ASSERT_FALSE(g_handled.empty());
    EXPECT_EQ(g_handled[0], static_cast<UINT>(WM_USER + 3));
    size_t timers = 0;
    for (UINT m : g_handled)
        timers += m == WM_TIMER;
    // 120 ms with a 20 ms timer leaves room for about six ticks; asking for two tolerates a slow
    // machine.
    EXPECT_GE(timers, 2u);
    KillTimer(hwnd, 1);
    DestroyWindow(hwnd);
}

}  // namespace
