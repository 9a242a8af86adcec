// Windows, posted messages and timers.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives windows, message queues and timers through the runtime's calls and checks order,
// ownership, limits and time bounds. Posts go into the queue of the thread that owns the window;
// pumping on that thread passes them to record_proc or count_proc, which write into the log or
// counters given as the window's user data. Those objects therefore have to outlive the window.
// Tests on the main thread share its queue, so leftovers from one could disturb the next.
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

// Threads may interleave freely; only the order within one poster is checked. wParam carries the
// thread and lParam its running number.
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
    // next[t] is the number due from thread t, so a lost, repeated or swapped message fails at
    // once.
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
    // Joined before this thread pumps, so the count of 5 below proves that the other pump took
    // nothing.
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

// Collects the lParam of messages that were queued but not delivered, which is where memory passed
// in lParam could be given back.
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
    // The timer has to die with the window: pumping for 30 ms at the end, three periods, must add
    // nothing to the log.
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
    EXPECT_TRUE(DestroyWindow(hwnd));
    // Only WM_DESTROY reaches the window procedure; 11 and 12 go to on_discard in posting order.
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
    // Three ticks of 20 ms take 60 ms; 5 ms are allowed because the clock is read only after
    // SetTimer.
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
    // Lets the 1 ms timer fall due before the post, so the order below comes from priority and not
    // from time.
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

LRESULT count_proc(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    auto *counts = static_cast<std::atomic<size_t> *>(platform::window_user_data(hwnd));
    // Slot 1 counts timer messages, slot 0 all others.
    counts[message == WM_TIMER ? 1 : 0]++;
    return 0;
}

TEST(Window, ThreadQueueTakesTenThousandPostsThenRefuses)
{
    // Both windows log into one list: their queue is the thread's.
    Log log;
    HWND a = platform::create_window(record_proc, &log);
    HWND b = platform::create_window(record_proc, &log);
    DWORD me = GetCurrentThreadId();
    using Post = std::function<BOOL(LPARAM)>;
    Post to_a = [&](LPARAM i) { return PostMessage(a, WM_USER + 1, 0, i); };
    Post to_b = [&](LPARAM i) { return PostMessage(b, WM_USER + 1, 0, i); };
    Post to_thread = [&](LPARAM i) { return PostThreadMessage(me, WM_USER + 1, 0, i); };
    Post from_other = [&](LPARAM i) {
        BOOL ok = FALSE;
        std::thread([&] { ok = PostMessage(a, WM_USER + 1, 0, i); }).join();
        return ok;
    };
    // Numbers 0, 1 and 2 go to a, b and the thread itself, then round again; together they fill
    // one queue.
    Post mixed = [&](LPARAM i) {
        return i % 3 == 0 ? to_a(i) : i % 3 == 1 ? to_b(i) : to_thread(i);
    };
    struct Case {
        const char *name;
        Post fill;  // up to the limit
        Post post;  // once room is made
    };
    const Case cases[] = {
        {"PostMessage", to_a, to_a},
        {"PostThreadMessage", to_thread, to_thread},
        {"two windows and the thread", mixed, mixed},
        {"from another thread", to_a, from_other},
    };
    const size_t limit = platform::kPostedMessageLimit;
    ASSERT_EQ(limit, 10000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t accepted = 0;
        // The cap of twice the limit ends the loop even if no post were refused.
        while (accepted < 2 * limit && c.fill(static_cast<LPARAM>(accepted)))
            ++accepted;
        EXPECT_EQ(accepted, limit);
        // The queue belongs to the thread, so when it is full every way in is refused. A -1 that
        // reached a window would also fail the order check below.
        for (const Post &p : {to_a, to_b, to_thread, from_other})
            EXPECT_FALSE(p(-1));
        // A timer is no posted message: it starts all the same.
        EXPECT_EQ(SetTimer(a, 9, 1, nullptr), 9u);

        // Each message taken makes room for one more.
        MSG msg;
        // Takes 0 to 99 even if the timer falls due meanwhile, because posted messages go first.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.lParam, i);
        }
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(c.post(static_cast<LPARAM>(limit + i))) << i;
        EXPECT_FALSE(c.post(-1));

        // The rest in posting order, and the timer.
        log.seen.clear();
        int pumped = platform::pump_pending_messages();
        size_t timers = count_of(log, WM_TIMER);
        EXPECT_GE(timers, 1u);
        // 9900 left over plus 100 new ones make the limit again; timer messages come on top.
        EXPECT_EQ(pumped, static_cast<int>(limit + timers));
        // 0 to 99 are gone, so the log starts above 99. Thread messages have no window and don't
        // reach it, which leaves gaps; hence the check for greater, not for the next number.
        LPARAM last = 99;
        for (const MSG &m : log.seen)
            if (m.message == WM_USER + 1) {
                EXPECT_GT(m.lParam, last);
                last = m.lParam;
            }
        KillTimer(a, 9);
        // Clears what is left, since the next case counts from an empty queue.
        platform::pump_pending_messages();
    }
    DestroyWindow(a);
    DestroyWindow(b);
}

// A thread that posts to hwnd without pause until stop is set (20 s at most).
class Flood {
public:
    // The thread starts in the initialiser list. stop_ and posted_ are declared before thread_ and
    // so are ready when it first reads them.
    explicit Flood(HWND hwnd)
        : thread_([this, hwnd] {
              auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!stop_ && std::chrono::steady_clock::now() < end)
                  if (PostMessage(hwnd, WM_USER + 1, 0, 0))
                      ++posted_;
                  else
                      std::this_thread::yield();
          })
    {
    }
    ~Flood()
    {
        // Stop comes before join; otherwise join would wait for the 20 s to run out.
        stop_ = true;
        thread_.join();
    }
    // Bounded: true once the queue has been full.
    bool wait_full()
    {
        // posted_ counts accepted posts and doesn't go down, so this proves a full queue only
        // while the owner isn't pumping. The wait gives up after 2000 sleeps of 5 ms, about 10 s.
        for (int i = 0; i < 2000 && posted_ < platform::kPostedMessageLimit; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return posted_ >= platform::kPostedMessageLimit;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> posted_{0};
    std::thread thread_;
};

TEST(Window, PumpsReturnOnTimeWhilePostsKeepComing)
{
    std::atomic<size_t> counts[2] = {{0}, {0}};
    HWND hwnd = platform::create_window(count_proc, counts);
    struct Case {
        const char *name;
        std::function<void()> pump;
        int ms;  // its own time
    };
    const Case cases[] = {
        {"pump_messages_for", [] { platform::pump_messages_for(200); }, 200},
        {"pump_messages_until, never done",
         [] { platform::pump_messages_until([] { return false; }, 200); }, 200},
        {"pump_pending_messages", [] { platform::pump_pending_messages(); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Flood flood(hwnd);
            ASSERT_TRUE(flood.wait_full());
            size_t before = counts[0];
            auto start = std::chrono::steady_clock::now();
            c.pump();
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
            // The timed pumps use up their 200 ms even with work waiting; the pending pump has no
            // least time.
            EXPECT_GE(took, c.ms);
            // Sanitizer builds dispatch slowly; unbounded, it would last the flood's 20 s.
            EXPECT_LT(took, c.ms + 3000);
            EXPECT_GT(counts[0] - before, 0u);
        }
        // The flood has stopped by now, so this empties the queue for the next case.
        platform::pump_pending_messages();
    }
    DestroyWindow(hwnd);
}

TEST(Window, TimerFiresWhileTheQueueStaysFull)
{
    std::atomic<size_t> counts[2] = {{0}, {0}};
    HWND hwnd = platform::create_window(count_proc, counts);
    {
        Flood flood(hwnd);
        ASSERT_TRUE(flood.wait_full());
        // Posted messages go before timers, so a queue refilled without end could starve this one;
        // three ticks must still come through.
        EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
        EXPECT_TRUE(platform::pump_messages_until([&] { return counts[1] >= 3; }, 10000))
            << counts[0] << " posted messages, " << counts[1] << " timer messages";
        KillTimer(hwnd, 1);
    }
    platform::pump_pending_messages();
    DestroyWindow(hwnd);
}

TEST(Window, QuitEndsGetMessageLoop)
{
    std::atomic<DWORD> tid{0};
    std::atomic<int> handled{0};
    // A thread of its own keeps WM_QUIT out of the queue shared by the other tests.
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
        // GetMessage returns 0 on WM_QUIT but still fills in msg, so the exit code 3 can be read
        // from wParam.
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 3u);
        // Read before DestroyWindow, which would add WM_DESTROY to the log; so the 1 is the
        // WM_USER message.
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
    // No message comes, so the wait runs out; checking for 35 ms leaves 5 ms of slack.
    EXPECT_FALSE(platform::wait_message(40));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
}

}  // namespace
