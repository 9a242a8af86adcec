// Windows, posted messages and timers.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Log {
    std::vector<MSG> seen;
};

LRESULT record_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *log = static_cast<Log *>(platform::window_user_data(hwnd));
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    log->seen.push_back(m);
    return 0;
}

size_t count_of(const Log &log, UINT message)
{
    size_t n = 0;
    for (const MSG &m : log.seen)
        n += m.message == message;
    return n;
}

TEST(Window, PostFromManyThreadsKeepsEachPostersOrder)
{
    Log log;
    HWND hwnd = platform::create_window(record_proc, &log);
    ASSERT_NE(hwnd, nullptr);
    const int kThreads = 4, kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([=] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, static_cast<WPARAM>(t),
                                        static_cast<LPARAM>(i)));
        });
    for (auto &p : posters)
        p.join();
    platform::pump_messages_until([&] { return log.seen.size() == kThreads * kEach; }, 5000);
    ASSERT_EQ(log.seen.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<LPARAM> next(kThreads, 0);
    for (const MSG &m : log.seen) {
        ASSERT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
        ++next[m.wParam];
    }
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(Window, SameThreadFifoAndDispatchOnlyOnOwner)
{
    Log log;
    HWND hwnd = platform::create_window(record_proc, &log);
    for (int i = 0; i < 5; ++i)
        PostMessage(hwnd, WM_USER + 7, static_cast<WPARAM>(i), 0);
    // Another thread's pump does not see this thread's messages.
    std::thread other([] { EXPECT_EQ(platform::pump_pending_messages(), 0); });
    other.join();
    EXPECT_EQ(platform::pump_pending_messages(), 5);
    ASSERT_EQ(log.seen.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.seen[i].wParam, static_cast<WPARAM>(i));
    // Only the owner may destroy it.
    std::thread foreign([=] { EXPECT_FALSE(DestroyWindow(hwnd)); });
    foreign.join();
    EXPECT_TRUE(DestroyWindow(hwnd));
}

struct Dropped {
    std::vector<LPARAM> blocks;
};

void on_discard(HWND, UINT, WPARAM, LPARAM lParam, void *ctx)
{
    static_cast<Dropped *>(ctx)->blocks.push_back(lParam);
}

TEST(Window, DestroyedWindowRefusesPostsAndHandsBackQueued)
{
    Log log;
    Dropped dropped;
    HWND hwnd = platform::create_window(record_proc, &log);
    platform::set_window_discard(hwnd, on_discard, &dropped);
    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 8, 0, 11));
    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 8, 0, 12));
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
    EXPECT_TRUE(DestroyWindow(hwnd));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].message, static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(dropped.blocks, (std::vector<LPARAM>{11, 12}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER + 1, 0, 0));
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0));
    platform::pump_messages_for(30);
    EXPECT_EQ(log.seen.size(), 1u);
}

TEST(Window, TimerFiresOnOwnerThreadUntilKilled)
{
    Log log;
    HWND hwnd = platform::create_window(record_proc, &log);
    EXPECT_EQ(SetTimer(hwnd, 1, 20, nullptr), 1u);
    EXPECT_EQ(SetTimer(hwnd, 0, 20, nullptr), 0u);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::pump_messages_until([&] { return count_of(log, WM_TIMER) >= 3; }, 3000));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(55));
    for (const MSG &m : log.seen) {
        EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(m.wParam, 1u);
    }
    EXPECT_TRUE(KillTimer(hwnd, 1));
    EXPECT_FALSE(KillTimer(hwnd, 1));
    size_t before = log.seen.size();
    platform::pump_messages_for(80);
    EXPECT_EQ(log.seen.size(), before);
    DestroyWindow(hwnd);
}

TEST(Window, PostedMessagesGoBeforeTimers)
{
    Log log;
    HWND hwnd = platform::create_window(record_proc, &log);
    SetTimer(hwnd, 5, 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PostMessage(hwnd, WM_USER + 2, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 5u);
    KillTimer(hwnd, 5);
    DestroyWindow(hwnd);
}

TEST(Window, QuitEndsGetMessageLoop)
{
    std::atomic<DWORD> tid{0};
    std::atomic<int> handled{0};
    std::thread pump([&] {
        Log log;
        HWND hwnd = platform::create_window(record_proc, &log);
        tid = GetCurrentThreadId();
        PostMessage(hwnd, WM_USER, 0, 0);
        MSG msg;
        int rounds = 0;
        while (GetMessage(&msg, nullptr, 0, 0) && rounds++ < 1000) {
            DispatchMessage(&msg);
            if (msg.message == WM_USER)
                PostQuitMessage(3);
        }
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 3u);
        handled = static_cast<int>(log.seen.size());
        DestroyWindow(hwnd);
    });
    pump.join();
    EXPECT_EQ(handled, 1);
    EXPECT_NE(tid.load(), 0u);
}

TEST(Window, WaitMessageTimesOut)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::wait_message(40));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
}

}  // namespace
