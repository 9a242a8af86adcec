// Reports posted to the control's window reach the advised sinks as events,
// in the order posted, on the window's thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/cti/cti_protocol.h"
#include "control/cti_notice_buffers.h"
#include "control/messages.h"
#include "control_fixture.h"

using namespace control_test;
using namespace korvant;

namespace {

// Posts window messages straight to the control's window and checks what the advised sinks record.
// A test advises sinks, posts, and then pumps the message loop, because the handlers run on this
// thread and nothing fires until it pumps. Texts travel as heap blocks in lParam, and a block
// belongs to the control once it is posted, so the tests never free one. Leaks show up only when
// the suite runs under the sanitizer.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ActiveControl constructor only records failures with EXPECT and goes on, so a failed
        // activation ends the test here, before anything is posted to a null window.
        ASSERT_NE(control_.hwnd(), nullptr);
    }
    void post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        ASSERT_TRUE(PostMessage(control_.hwnd(), message, wParam, lParam));
    }
    void pump() { platform::pump_messages_for(20); }
    // A sink that outlives the control (the connection point holds it).
    EventSink &sink(HRESULT answer = S_OK)
    {
        // The sinks live behind unique_ptr so that their addresses stay put when the vector grows;
        // a reference from an earlier call is still good after the next one.
        sinks_.push_back(std::make_unique<EventSink>(answer));
        return *sinks_.back();
    }

    // Must stay declared before control_: members are destroyed in reverse order, so the control
    // goes first and can still release its sinks during its teardown.
    std::vector<std::unique_ptr<EventSink>> sinks_;
    ActiveControl control_;
};

// Copies the text into a block of the malloc family, like the calloc'ed structures, since the
// receiver and not the test frees it.
char *owned_text(const char *text)
{
    return strdup(text);
}

TEST_F(EventsTest, EachMessageFiresItsEventOnEverySink)
{
    EventSink &first = sink(), &second = sink();
    control_.advise(&first);
    control_.advise(&second);

    // calloc leaves the fields that are not filled in as empty strings; the three trailing ""
    // arguments expected of event 8 come from that.
    auto *income = static_cast<CallIncomeTexts *>(calloc(1, sizeof(CallIncomeTexts)));
    strcpy(income->CallerId, "13800001111");
    strcpy(income->UserInput, "queue 3");
    auto *logoff = static_cast<LogoffTexts *>(calloc(1, sizeof(LogoffTexts)));
    strcpy(logoff->WorkNo, "8001");
    auto *notify = static_cast<CallNotify2MsgDef *>(calloc(1, sizeof(CallNotify2MsgDef)));
    notify->calltype = 4;
    strcpy(notify->caller_no, "2001");
    strcpy(notify->callee_no, "8002");
    strcpy(notify->ori_caller_no, "13800001111");
    auto *announce = static_cast<AnnounceMsgDef *>(calloc(1, sizeof(AnnounceMsgDef)));
    strcpy(announce->Announce, "meeting at ten");
    strcpy(announce->PhoneNo, "2001");

    // The WPARAM is unsigned, so -1 travels as all one bits; the expected "-1" shows that the
    // handler turns it back into a signed LONG.
    post(WM_CTI_LOGIN_RESPONSE, static_cast<WPARAM>(-1));
    post(WM_CTI_QUEUE_NUM, 5);
    post(WM_CTI_SERVER_DISCONNECT);
    post(WM_CTI_CALL_INCOME, 0, reinterpret_cast<LPARAM>(income));
    post(WM_CTI_LOGOFF_RESPONSE, 0, reinterpret_cast<LPARAM>(logoff));
    post(WM_CALL_STATE_CHANGE, 9);
    post(WM_CALL_STATE_CHANGE, 2);
    post(WM_RECORD_COMPLETE, 0, reinterpret_cast<LPARAM>(owned_text("/rec/20261231/a.wav")));
    post(WM_CTI_CALL_NOTIFY2, 0, reinterpret_cast<LPARAM>(notify));
    post(WM_CTI_ANNOUNCE, 0, reinterpret_cast<LPARAM>(announce));
    pump();

    // Ten messages give ten events in the order of posting, event 6 twice. The last column is true
    // for 7 and 9 only, the two events for which the control passes a result variant.
    std::vector<Event> expected = {
        {1, {"-1"}, false},
        {2, {"5"}, false},
        {3, {}, false},
        {4, {"13800001111", "queue 3"}, false},
        {5, {"8001"}, false},
        {6, {"9"}, false},
        {6, {"2"}, false},
        {7, {"/rec/20261231/a.wav"}, true},
        {8, {"4", "2001", "8002", "13800001111", "", "", ""}, false},
        {9, {"meeting at ten"}, true},
    };
    for (EventSink *sink : {&first, &second}) {
        // The sizes must match before the loop, which indexes both vectors by the same i.
        ASSERT_EQ(sink->events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink->events[i].id, expected[i].id) << i;
            EXPECT_EQ(sink->events[i].args, expected[i].args) << i;
            EXPECT_EQ(sink->events[i].with_result, expected[i].with_result) << i;
        }
    }
}

TEST_F(EventsTest, FailingSinkDoesNotStopTheOthers)
{
    // The failing sink is advised first, so a loop that stopped at the first error would leave the
    // second sink without its event.
    EventSink &failing = sink(E_FAIL), &working = sink();
    control_.advise(&failing);
    control_.advise(&working);
    post(WM_CALL_STATE_CHANGE, 1);
    pump();
    EXPECT_EQ(failing.events.size(), 1u);
    ASSERT_EQ(working.events.size(), 1u);
    EXPECT_EQ(working.events[0].args, std::vector<std::string>{"1"});
    // Each sink got its reference back after the call.
    EXPECT_EQ(working.refs(), 1u);
}

TEST_F(EventsTest, UnadvisedSinkHearsNothingMore)
{
    EventSink &one = sink();
    DWORD cookie = control_.advise(&one);
    post(WM_CTI_QUEUE_NUM, 1);
    pump();
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(control_.get()->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    ComPtr<IConnectionPoint> cp;
    // A cookie means something only to the connection point that issued it, so this asks for the
    // same one that advise() used.
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__IMireldaEvents, cp.put()), S_OK);
    ASSERT_EQ(cp->Unadvise(cookie), S_OK);
    post(WM_CTI_QUEUE_NUM, 2);
    pump();
    // One event in all: the 1 posted while advised. The 2 was posted and pumped after Unadvise and
    // must not appear.
    ASSERT_EQ(one.events.size(), 1u);
    EXPECT_EQ(one.events[0].args, std::vector<std::string>{"1"});
}

TEST_F(EventsTest, WithoutSinksHandlersStillFreeWhatTheyOwn)
{
    // The copies are freed by the handlers (the sanitizer reports a leak
    // otherwise).
    post(WM_RECORD_COMPLETE, 0, reinterpret_cast<LPARAM>(owned_text("x.wav")));
    post(WM_CTI_CALL_NOTIFY2, 0,
         reinterpret_cast<LPARAM>(calloc(1, sizeof(CallNotify2MsgDef))));
    post(WM_CTI_ANNOUNCE, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(AnnounceMsgDef))));
    post(WM_CTI_CALL_INCOME, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(CallIncomeTexts))));
    post(WM_CTI_LOGOFF_RESPONSE, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(LogoffTexts))));
    post(WM_CTI_LOGIN_RESPONSE, 1);
    pump();
    // Advised only after the earlier messages were handled, so the single event counted below is
    // the state change. It also shows that running without sinks left the control able to fire.
    EventSink &one = sink();
    control_.advise(&one);
    post(WM_CALL_STATE_CHANGE, 0);
    pump();
    EXPECT_EQ(one.events.size(), 1u);
}

TEST_F(EventsTest, UserPlusSixAndUnknownMessagesDoNothing)
{
    EventSink &one = sink();
    control_.advise(&one);
    char before[256];
    // Gives the global a known content and keeps a copy, so that a handler that writes to it is
    // noticed even if it fires no event.
    strcpy(g_CtiCallerNo, "1");
    memcpy(before, g_CtiCallerNo, sizeof before);
    post(kWmUser + 6, 1, 2);
    post(kWmUser + 11, 1, 2);
    post(0x1307, 0, 0);
    pump();
    EXPECT_TRUE(one.events.empty());
    EXPECT_EQ(memcmp(before, g_CtiCallerNo, sizeof before), 0);
    EXPECT_TRUE(IsWindow(control_.hwnd()));
}

TEST_F(EventsTest, FullFieldsAndNonAsciiTextsArriveWhole)
{
    EventSink &one = sink();
    control_.advise(&one);
    auto *notify = static_cast<CallNotify2MsgDef *>(calloc(1, sizeof(CallNotify2MsgDef)));
    notify->calltype = 3;
    memset(notify->extend_info2, 'z', sizeof notify->extend_info2);   // no NUL in the field
    auto *announce = static_cast<AnnounceMsgDef *>(calloc(1, sizeof(AnnounceMsgDef)));
    strcpy(announce->Announce, "通知");
    post(WM_CTI_CALL_NOTIFY2, 0, reinterpret_cast<LPARAM>(notify));
    post(WM_CTI_ANNOUNCE, 0, reinterpret_cast<LPARAM>(announce));
    pump();
    ASSERT_EQ(one.events.size(), 2u);
    // Argument 6 is the last of the seven. The field holds 'z' up to its last byte, so the reader
    // has to stop at the field's size, 50 characters, and not look for a terminator.
    EXPECT_EQ(one.events[0].args[6], std::string(50, 'z'));
    EXPECT_EQ(one.events[1].args[0], "通知");
}

TEST_F(EventsTest, ReportsPostedFromAnotherThreadFireOnThisOne)
{
    EventSink &one = sink();
    control_.advise(&one);
    // The thread captures a copy of the handle alone and so never touches the fixture or the
    // sinks, which have no lock around their event lists.
    HWND hwnd = control_.hwnd();
    std::thread poster([hwnd] {
        for (int i = 0; i < 20; ++i)
            PostMessage(hwnd, WM_CALL_STATE_CHANGE, static_cast<WPARAM>(i), 0);
        PostMessage(hwnd, WM_RECORD_COMPLETE, 0, reinterpret_cast<LPARAM>(strdup("done.wav")));
    });
    // After the join all 21 messages are queued and none has been handled, as this thread has not
    // pumped yet. The events below can therefore only come from the pump on this thread.
    poster.join();
    // 20 state changes and one record report make 21. The wait ends as soon as they are in and
    // gives up after 2000 ms.
    ASSERT_TRUE(platform::pump_messages_until([&] { return one.events.size() == 21; }, 2000));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(one.events[static_cast<size_t>(i)].args[0], std::to_string(i));
    EXPECT_EQ(one.events[20].id, 7);
}

TEST_F(EventsTest, QueuedOwnedMessagesAreFreedWhenTheWindowGoes)
{
    pump();   // the window is known to the control
    // Nothing pumps from here on, so these four blocks are still in the queue when the window is
    // destroyed.
    post(WM_RECORD_COMPLETE, 0, reinterpret_cast<LPARAM>(owned_text("late.wav")));
    post(WM_CTI_ANNOUNCE, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(AnnounceMsgDef))));
    post(WM_CTI_CALL_INCOME, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(CallIncomeTexts))));
    post(WM_CTI_LOGOFF_RESPONSE, 0, reinterpret_cast<LPARAM>(calloc(1, sizeof(LogoffTexts))));
    // The fixture's destructor calls release() again, which returns at once because the control
    // pointer is already empty.
    control_.release();   // the sanitizer reports the blocks if nobody frees them
}

}  // namespace
