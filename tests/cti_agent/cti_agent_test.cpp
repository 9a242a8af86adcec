// The control's CTI agent methods and notices, through its COM interfaces,
// against a CTI server on 127.0.0.1: the frames on the wire byte for byte,
// the server's notices as events, connects and disconnects.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/cti/cti_client.h"
#include "control/cti_notice_buffers.h"
#include "control_fixture.h"
#include "tests/control/agent_login.h"
#include "tests/control/control_log.h"
#include "tests/control/work_folder.h"
#include "cti_test_support.h"
#include "platform/window.h"

using namespace control_test;
using ctitest::Bytes;
using ctitest::TestCtiServer;
using ctitest::frame;
using ctitest::put_be32;
using ctitest::put_text;

namespace {

const char kFullComma[] = "\xef\xbc\x8c";  // U+FF0C in the test's UTF-8 code page

std::string chars(size_t n, char c)
{
    return std::string(n, c);
}

// A text of n characters that shows where it was cut: "0123456789012...".
std::string digits(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('0' + i % 10);
    return s;
}

// Every test gets a fresh, activated control with sink_ advised. The client pointer, the call
// state and the g_Cti buffers are globals that outlive a control, so TearDown checks or resets
// what could reach the next test. Events are delivered only while the test thread pumps messages.
class CtiAgentTest : public ::testing::Test {
protected:
    // One working folder for the process: the control's logger keeps its
    // file open from one test to the next.
    static void SetUpTestSuite()
    {
        folder_.enter("korvant-ctiagent");
    }
    static void TearDownTestSuite() { folder_.leave(); }

    void SetUp() override
    {
        control_ = std::make_unique<ActiveControl>();
        ASSERT_NE(control_->hwnd(), nullptr);
        cookie_ = control_->advise(&sink_);
        set("Iflog", "1");
        // The log runs on from test to test, so the lines of this one begin here.
        log_mark_ = log_texts().size();
    }
    void TearDown() override
    {
        // Released by hand while sink_ still exists, and before the check that the global client
        // pointer has been cleared with it.
        control_->release();   // deletes the CTI client
        EXPECT_EQ(m_CtiClientStack, nullptr);
        // A test that put the agent into a call leaves this global changed, and the next control
        // would start from there.
        g_CallState = CALL_STATE_IDLE;
    }

    IMirelda *m() { return control_->get(); }

    void set(const char *name, const char *value)
    {
        set_setting(m(), name, value);
    }

    LONG connect(int port)
    {
        // No expected result is 99, so a method that left ret untouched would show.
        LONG ret = 99;
        platform::Bstr ip = wide("127.0.0.1");
        EXPECT_EQ(m()->ConnectServer(ip.get(), port, &ret), S_OK);
        return ret;
    }

    // Connects to `server`, which then takes the connection and its first
    // heartbeat.
    void connect_to(TestCtiServer &server) { connect_to_server(m(), server); }

    // `ret` goes in with a value of its own and comes back as the method left it. Without a client
    // it stays 77; otherwise it holds the bytes queued or -1.
    LONG login(const char *work, const char *password, const char *phone, LONG method,
               LONG ret = 77)
    {
        platform::Bstr w = wide(work), p = wide(password), ph = wide(phone);
        EXPECT_EQ(m()->Login(w.get(), p.get(), ph.get(), method, &ret), S_OK);
        return ret;
    }

    LONG logoff(const char *work, LONG method, const char *reason, LONG ret = 55)
    {
        platform::Bstr w = wide(work), r = wide(reason);
        EXPECT_EQ(m()->LogOff(w.get(), method, r.get(), &ret), S_OK);
        return ret;
    }

    // Pumps the window until `n` events are in, then a little longer so
    // that a surplus event would show.
    const std::vector<Event> &events(size_t n, int ms = 3000)
    {
        platform::pump_messages_until([&] { return sink_.events.size() >= n; }, ms);
        platform::pump_messages_for(50);
        return sink_.events;
    }

    // Counts what has already been delivered and does not pump, so events() normally goes first.
    size_t count(DISPID id)
    {
        size_t c = 0;
        for (const Event &e : sink_.events)
            c += e.id == id;
        return c;
    }

    // The agent identity as the control keeps it.
    std::string stored_phone()
    {
        platform::Lock guard(control_->object()->m_CallLock);
        return control_->object()->PhoneNo;
    }
    std::string stored_work()
    {
        platform::Lock guard(control_->object()->m_CallLock);
        return control_->object()->WorkNo;
    }

    // This test's log lines.
    std::vector<std::string> test_log()
    {
        std::vector<std::string> texts = log_texts();
        // The mark is held to the size of the list, so a log shorter than the mark gives an empty
        // result instead of erasing past the end.
        texts.erase(texts.begin(), texts.begin() + static_cast<long>(std::min(log_mark_, texts.size())));
        return texts;
    }
    // Compares whole lines; a line that only contains the text does not count.
    bool logged(const std::string &text)
    {
        for (const std::string &t : test_log())
            if (t == text)
                return true;
        return false;
    }

    static WorkFolder folder_;
    size_t log_mark_ = 0;
    DWORD cookie_ = 0;
    EventSink sink_;   // outlives the control, which holds it
    // Declared after sink_, so that a control still held at the end is destroyed first.
    std::unique_ptr<ActiveControl> control_;
};

WorkFolder CtiAgentTest::folder_;

void expect_events(const std::vector<Event> &got, const std::vector<Event> &want)
{
    // The sizes must agree before the loop indexes both lists. The assertion leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << "event " << i;
        EXPECT_EQ(got[i].args, want[i].args) << "event " << i;
        EXPECT_EQ(got[i].with_result, want[i].with_result) << "event " << i;
    }
}

TEST_F(CtiAgentTest, ConnectToAClosedPortGivesMinusOneAndLoginMinusOne)
{
    EXPECT_EQ(connect(ctitest::closed_port()), -1);
    EXPECT_NE(m_CtiClientStack, nullptr);   // the client stays the control's
    // The failed connect still left a client, so the login reaches it and gets -1. With no client
    // at all ret would have stayed 77. The identity is kept although nothing was sent.
    EXPECT_EQ(login("8001", "secret-pw", "2001", 0), -1);
    EXPECT_EQ(logoff("8001", 0, "rest"), -1);
    EXPECT_EQ(stored_phone(), "2001");
    EXPECT_EQ(stored_work(), "8001");

    EXPECT_TRUE(logged("connectserver return -1"));
    EXPECT_TRUE(logged(std::string("send Login Request") + kFullComma +
                       "WorkNo=8001,PhoneNo=2001,res=-1"));
    EXPECT_TRUE(logged("send Logoff Request"));
    // The password must not appear in any line, whatever its wording.
    for (const std::string &t : test_log())
        EXPECT_EQ(t.find("secret-pw"), std::string::npos) << t;
    // With n at 0 the first wait ends at once, and only the 50 ms tail runs to bring in a stray
    // event.
    events(0, 0);
    EXPECT_TRUE(sink_.events.empty());
}

// The server address is read the way inet_addr reads it; a text that is
// no address connects nowhere and says so.
TEST_F(CtiAgentTest, ConnectServerTakesTheAddressFormsOfInetAddr)
{
    // Counts the lines already written under "Stack", so that only the failures of this test are
    // compared.
    const size_t stack_mark = log_texts("Stack").size();
    std::vector<std::string> failures;
    struct {
        const char *address;
        bool connects;
    } cases[] = {
        {"127.0.0.1", true},   {"127.1", true},       {"0x7f.0.0.1", true},
        {"0177.0.0.1", true},  {"2130706433", true},  {"localhost", false},
        {"256.1.1.1", false},  {"127.0.0.1.5", false}, {"", false},
        {"127.0.0.1:", false},
    };
    for (const auto &c : cases) {
        TestCtiServer server;
        std::string address = c.address;
        // The port is known only once the server exists, so it is appended here and the text
        // becomes an address with its port.
        if (address == "127.0.0.1:")
            address += std::to_string(server.port());
        LONG ret = 99;
        platform::Bstr ip = wide(address.c_str());
        EXPECT_EQ(m()->ConnectServer(ip.get(), server.port(), &ret), S_OK);
        EXPECT_EQ(ret, c.connects ? 0 : -1) << address;
        if (c.connects) {
            EXPECT_TRUE(server.accept_peer()) << address;
            EXPECT_EQ(server.read_exact(14), ctitest::heartbeat_bytes()) << address;
            // Ended before its server goes: no disconnect.
            platform::Bstr none = wide("");
            // An empty address ends the running client and then fails to connect, so each accepted
            // form also leaves one failure line, with an empty ip and port 1.
            EXPECT_EQ(m()->ConnectServer(none.get(), 1, &ret), S_OK);
            failures.push_back("add tcp client node error, ip: port:1");
        } else {
            // Nobody should call, so a short wait is enough.
            EXPECT_FALSE(server.accept_peer(100)) << address;
            failures.push_back("add tcp client node error, ip:" + address +
                               " port:" + std::to_string(server.port()));
        }
    }
    std::vector<std::string> stack = log_texts("Stack"), got;
    for (size_t i = stack_mark; i < stack.size(); ++i)
        if (stack[i].rfind("add tcp client node error", 0) == 0)
            got.push_back(stack[i]);
    // Compares the whole list in order, so one failure line too many or too few shows as well.
    EXPECT_EQ(got, failures);
    events(0, 0);
    EXPECT_EQ(count(DISPID_EV_SERVERDISCONNECT), 0u);
}

TEST_F(CtiAgentTest, WithoutAClientNothingIsSentAndRetKeepsItsValue)
{
    // Rests on every earlier test having released its control, and the client with it.
    ASSERT_EQ(m_CtiClientStack, nullptr);
    EXPECT_EQ(login("8001", "pw", digits(25).c_str(), 3, 77), 77);
    // The control keeps 19 characters of the 25 given, while the log line checked below shows all
    // of them.
    EXPECT_EQ(stored_phone(), digits(19));
    EXPECT_EQ(stored_work(), "8001");
    EXPECT_EQ(logoff("8001", 0, "rest", 55), 55);

    platform::Bstr from = wide("8001"), to = wide("13800001111"), extra = wide("x");
    // Both calls report success with no client behind them, and neither creates one.
    EXPECT_EQ(m()->Dialout(1, from.get(), to.get(), extra.get()), S_OK);
    EXPECT_EQ(m()->Dialout2(1, from.get(), to.get(), extra.get()), S_OK);
    EXPECT_EQ(m_CtiClientStack, nullptr);

    EXPECT_TRUE(logged(std::string("send Login Request") + kFullComma + "WorkNo=8001,PhoneNo=" +
                       digits(25) + ",res=77"));
    EXPECT_TRUE(logged("send Logoff Request"));

    // A new Login replaces both; a null BSTR is the empty text.
    EXPECT_EQ(login(nullptr, nullptr, "2002", 0), 77);
    EXPECT_EQ(stored_phone(), "2002");
    EXPECT_EQ(stored_work(), "");
}

TEST_F(CtiAgentTest, FramesOnTheWireByteForByte)
{
    TestCtiServer server;
    connect_to(server);

    // Work number and password take 50 bytes each, at 4 and 54, the phone number starts at 104,
    // and the method is a 4-byte number at 156, high byte first.
    auto login_bytes = [](const std::string &work, const std::string &pw,
                          const std::string &phone, int32_t method) {
        Bytes b = frame(1, 212);
        put_text(b, 4, work);
        put_text(b, 54, pw);
        put_text(b, 104, phone);
        put_be32(b, 156, method);
        return b;
    };
    // The work number ends at 4 + 50 = 54 and the method begins at 56; the reason runs from 60 to
    // 110 in a frame of 112. Two bytes are left over in each place.
    auto logoff_bytes = [](const std::string &work, int32_t method, const std::string &reason) {
        Bytes b = frame(3, 112);
        put_text(b, 4, work);
        put_be32(b, 56, method);
        put_text(b, 60, reason);
        return b;
    };
    // The fields follow each other without gaps: 4 + 20 = 24, 24 + 40 = 64, and the type ends the
    // frame at 68.
    auto dialout_bytes = [](const std::string &from, const std::string &to, int32_t type) {
        Bytes b = frame(20, 68);
        put_text(b, 4, from);
        put_text(b, 24, to);
        put_be32(b, 64, type);
        return b;
    };
    // Like the shorter dial frame up to 64, then 152 bytes of guid, which puts the type at 216 and
    // the end at 220.
    auto dialout2_bytes = [](const std::string &from, const std::string &to,
                             const std::string &guid, int32_t type) {
        Bytes b = frame(34, 220);
        put_text(b, 4, from);
        put_text(b, 24, to);
        put_text(b, 64, guid);
        put_be32(b, 216, type);
        return b;
    };
    // The voice name has no place in the expected frame: the case with "welcome.wav" expects the
    // same bytes as the one without.
    auto dialout = [&](LONG type, const char *from, const char *to, const char *voice) {
        platform::Bstr f = wide(from), t = wide(to), v = wide(voice);
        EXPECT_EQ(m()->Dialout(type, f.get(), t.get(), v.get()), S_OK);
    };
    auto dialout2 = [&](LONG type, const char *from, const char *to, const char *guid) {
        platform::Bstr f = wide(from), t = wide(to), g = wide(guid);
        EXPECT_EQ(m()->Dialout2(type, f.get(), t.get(), g.get()), S_OK);
    };

    // w60 and p55 are longer than their 50-byte fields. ph25 fits its field on the wire but not
    // the control's own copy, which keeps 19 characters.
    const std::string w60 = digits(60), p55 = chars(55, 'p'), ph25 = digits(25);
    // Each is longer than its field of 20, 40 and 152 bytes, so the frame must hold the text cut
    // to the full width with no NUL behind it.
    const std::string from30 = digits(30), to45 = chars(45, 't'), guid160 = digits(160);
    // The cases run in order over one connection, so a frame of the wrong length also shifts what
    // the next case reads.
    struct {
        const char *what;
        std::function<void()> call;
        Bytes expected;
    } cases[] = {
        {"login",
         [&] { EXPECT_EQ(login("8001", "pw", "2001", 0), 212); },
         login_bytes("8001", "pw", "2001", 0)},
        {"login at and beyond the widths",
         [&] {
             EXPECT_EQ(login(w60.c_str(), p55.c_str(), ph25.c_str(), -2), 212);
             // The same login puts 50 characters of the work number on the wire but keeps only 19
             // of them in the control.
             EXPECT_EQ(stored_phone(), digits(19));
             EXPECT_EQ(stored_work(), digits(19));
         },
         login_bytes(digits(50), chars(50, 'p'), ph25, -2)},
        {"login with null texts",
         [&] { EXPECT_EQ(login(nullptr, nullptr, nullptr, 0x01020304), 212); },
         login_bytes("", "", "", 0x01020304)},
        {"logoff",
         [&] { EXPECT_EQ(logoff("8001", 2, "lunch"), 112); },
         logoff_bytes("8001", 2, "lunch")},
        {"logoff at the widths",
         [&] { EXPECT_EQ(logoff(digits(50).c_str(), -1, w60.c_str()), 112); },
         logoff_bytes(digits(50), -1, digits(50))},
        {"logoff with null texts",
         [&] { EXPECT_EQ(logoff(nullptr, 0, nullptr), 112); },
         logoff_bytes("", 0, "")},
        {"dialout",
         [&] { dialout(1, "8001", "13800001111", ""); },
         dialout_bytes("8001", "13800001111", 1)},
        {"dialout with a voice name",
         [&] { dialout(1, "8001", "13800001111", "welcome.wav"); },
         dialout_bytes("8001", "13800001111", 1)},
        {"dialout beyond the widths",
         [&] { dialout(-7, from30.c_str(), to45.c_str(), nullptr); },
         dialout_bytes(digits(20), chars(40, 't'), -7)},
        {"dialout with a long from and a null to",
         [&] { dialout(2, from30.c_str(), nullptr, nullptr); },
         dialout_bytes(digits(20), "", 2)},
        {"dialout2",
         [&] { dialout2(3, "8001", "13800001111", "6F9619FF-8B86-D011-B42D-00C04FC964FF"); },
         dialout2_bytes("8001", "13800001111", "6F9619FF-8B86-D011-B42D-00C04FC964FF", 3)},
        {"dialout2 beyond the widths",
         [&] { dialout2(4, from30.c_str(), to45.c_str(), guid160.c_str()); },
         dialout2_bytes(digits(20), chars(40, 't'), digits(152), 4)},
        {"dialout2 with null texts",
         [&] { dialout2(0, nullptr, nullptr, nullptr); },
         dialout2_bytes("", "", "", 0)},
    };
    for (const auto &c : cases) {
        c.call();
        EXPECT_EQ(server.read_exact(c.expected.size()), c.expected) << c.what;
    }
    // Every expected byte has been read, so anything that still arrives would be a surplus.
    EXPECT_TRUE(server.quiet_for(300));
    events(0, 0);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CtiAgentTest, ASecondConnectServerEndsTheFirstClientWithoutDisconnect)
{
    TestCtiServer first, second;
    connect_to(first);

    // Replaces the client while the first connection is still up; the first server sees its end
    // close, but the host must not be told of a disconnect.
    connect_to(second);
    EXPECT_NE(m_CtiClientStack, nullptr);
    EXPECT_TRUE(first.closed_within(500));
    EXPECT_EQ(login("8001", "pw", "2001", 0), 212);
    Bytes expected = frame(1, 212);
    put_text(expected, 4, "8001");
    put_text(expected, 54, "pw");
    put_text(expected, 104, "2001");
    EXPECT_EQ(second.read_exact(212), expected);

    // Ending a connected client for one that cannot connect: -1, and still
    // no disconnect.
    EXPECT_EQ(connect(ctitest::closed_port()), -1);
    EXPECT_TRUE(second.closed_within(500));
    EXPECT_EQ(login("8001", "pw", "2001", 0), -1);

    // Asks for one event that should not come, so the full 500 ms are spent listening for a late
    // disconnect.
    events(1, 500);
    EXPECT_EQ(count(DISPID_EV_SERVERDISCONNECT), 0u);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CtiAgentTest, ServerNoticesReachTheHostAsEvents)
{
    set("CallNotifyMode", "1");
    TestCtiServer server;
    connect_to(server);

    Bytes login_resp = frame(2, 12);
    put_be32(login_resp, 4, -1);
    // This second number is not part of the event, which carries only the -1.
    put_be32(login_resp, 8, 42);
    // Ends after the first number; the answer is still taken and fires its event.
    Bytes login_short = frame(2, 8);
    put_be32(login_short, 4, 1);
    Bytes logoff_resp = frame(4, 4 + 5);
    put_text(logoff_resp, 4, "8001");
    // The caller fills the 50 bytes from 4 to 54 and the text follows. "queue 3" needs 8 bytes
    // with its NUL, so the frame is one byte longer than the text.
    Bytes income = frame(5, 54 + 9);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes queue = frame(6, 8);
    put_be32(queue, 4, 7);
    // 400 bytes of text from 4 and 20 of phone number from 404 make 424.
    Bytes announce = frame(18, 424);
    put_text(announce, 4, "meeting at ten");
    put_text(announce, 404, "2001");
    // A number at 4 and six texts of 50 bytes from 8 on: 8 + 6 * 50 = 308.
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    put_text(notify, 8, "2001");
    put_text(notify, 58, "8002");
    put_text(notify, 108, "13800001111");
    put_text(notify, 158, "c-1");
    put_text(notify, 208, "e1");
    put_text(notify, 258, "e2");
    for (const Bytes *f : {&login_resp, &login_short, &logoff_resp, &income, &queue, &announce,
                           &notify})
        ASSERT_TRUE(server.send_bytes(*f));

    // The events must come in the order in which the frames were sent.
    expect_events(events(7),
                  {
                      {DISPID_EV_LOGINRESPONSE, {"-1"}, false},
                      {DISPID_EV_LOGINRESPONSE, {"1"}, false},
                      {DISPID_EV_LOGOFFRESPONSE, {"8001"}, false},
                      {DISPID_EV_CALLINCOMENOTIFY, {"13800001111", "queue 3"}, false},
                      {DISPID_EV_QUEUENUMNOTIFY, {"7"}, false},
                      {DISPID_EV_ANNOUNCEINFO, {"meeting at ten"}, true},
                      {DISPID_EV_CALLNOTIFY2,
                       {"4", "2001", "8002", "13800001111", "c-1", "e1", "e2"},
                       false},
                  });
    // The phone number appears only in this line; the event hands the host the text alone.
    EXPECT_TRUE(logged("CallBackAnnounceInfo,Announce:meeting at ten,PhoneNo=2001"));
    EXPECT_TRUE(server.quiet_for(100));   // the connection stays
}

// The container takes the control's window while the socket thread still
// posts to it: each notice is dropped, its heap copy freed (the leak check
// of the sanitizer build sees one that is not), and no event fires.
TEST_F(CtiAgentTest, NoticesAfterDeactivationAreDroppedWithTheirCopies)
{
    TestCtiServer server;
    connect_to(server);
    Bytes queue = frame(6, 8);
    put_be32(queue, 4, 7);
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    put_text(notify, 8, "2001");
    Bytes announce = frame(18, 424);
    put_text(announce, 4, "after the window");
    put_text(announce, 404, "2001");

    // The server sends once the window is gone. The flag is relaxed: it
    // orders nothing for ThreadSanitizer, so the socket thread's reading of
    // the window handle meets the deactivation's writing of it unordered,
    // as with a server of its own.
    std::atomic<bool> gone{false};
    // Waits up to 5 seconds for the flag and then sends in any case, so the thread ends and can be
    // joined even if the deactivation hangs behind.
    std::thread sender([&] {
        for (int i = 0; i < 500 && !gone.load(std::memory_order_relaxed); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const Bytes *f : {&queue, &notify, &announce})
            EXPECT_TRUE(server.send_bytes(*f));
    });
    ComPtr<IOleInPlaceObject> inplace;
    EXPECT_EQ(m()->QueryInterface(IID_IOleInPlaceObject, inplace.put_void()), S_OK);
    EXPECT_EQ(inplace->InPlaceDeactivate(), S_OK);
    gone.store(true, std::memory_order_relaxed);
    // The thread uses the frames and the flag by reference, so it has to end before they do.
    sender.join();
    EXPECT_FALSE(IsWindow(control_->hwnd()));

    // The announcement comes last and logs its line before its post.
    const std::string last = "CallBackAnnounceInfo,Announce:after the window,PhoneNo=2001";
    // Pumps while it waits, so a notice that was posted after all would reach the sink and be
    // seen.
    for (int waited = 0; waited < 3000 && !logged(last); waited += 20)
        platform::pump_messages_for(20);
    EXPECT_TRUE(logged(last));
    events(0, 200);
    EXPECT_TRUE(sink_.events.empty());
}

// The window thread's queue is full: every notice's post fails, its copy
// is freed (the leak check of the sanitizer build tells) and no event
// fires. Once there is room again, notices come through.
TEST_F(CtiAgentTest, NoticesIntoAFullQueueAreDroppedWithTheirCopies)
{
    set("CallNotifyMode", "1");
    TestCtiServer server;
    connect_to(server);
    const size_t limit = platform::kPostedMessageLimit;
    size_t filled = 0;
    // Fills the queue with messages that do nothing until a post is refused. The bound of twice
    // the limit ends the loop should no post ever be refused.
    while (filled < 2 * limit && PostThreadMessage(GetCurrentThreadId(), WM_NULL, 0, 0))
        ++filled;
    EXPECT_EQ(filled, limit);

    Bytes login_resp = frame(2, 12);
    put_be32(login_resp, 4, 1);
    Bytes logoff_resp = frame(4, 4 + 5);
    put_text(logoff_resp, 4, "8001");
    Bytes income = frame(5, 54 + 9);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes queue = frame(6, 8);
    put_be32(queue, 4, 7);
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    put_text(notify, 8, "2001");
    Bytes announce = frame(18, 424);
    put_text(announce, 4, "crowded out");
    // Its line is written after every post before it.
    Bytes marker = frame(18, 424);
    put_text(marker, 4, "marker");
    for (const Bytes *f : {&login_resp, &logoff_resp, &income, &queue, &notify, &announce, &marker})
        ASSERT_TRUE(server.send_bytes(*f));
    const std::string seen = "CallBackAnnounceInfo,Announce:marker,PhoneNo=";
    // Sleeps and does not pump, because pumping would make room and let the notices in.
    for (int waited = 0; waited < 3000 && !logged(seen); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(logged(seen));

    // The marker itself may come in once the filler is gone; nothing else does.
    events(1, 300);
    // The marker's line is written before its post, so by the time that post is made the pumping
    // may already have made room. The six before it had been posted by then and must have failed.
    for (const Event &e : sink_.events) {
        EXPECT_EQ(e.id, DISPID_EV_ANNOUNCEINFO);
        EXPECT_EQ(e.args, std::vector<std::string>{"marker"});
    }
    // Cleared so that the one event awaited next is the fresh call notice and not the marker.
    sink_.events.clear();
    ASSERT_TRUE(server.send_bytes(income));
    expect_events(events(1), {{DISPID_EV_CALLINCOMENOTIFY, {"13800001111", "queue 3"}, false}});
}

// The window handlers' lines, byte for byte and in the order of the
// notices; with no sink advised they are all that is left of the notices.
TEST_F(CtiAgentTest, HandlersLogTheirLinesAlsoWithoutASink)
{
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(m()->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__IMireldaEvents, cp.put()), S_OK);
    // Takes away the sink that SetUp advised, so the log is the only trace of the handlers.
    ASSERT_EQ(cp->Unadvise(cookie_), S_OK);

    set("CallNotifyMode", "1");
    TestCtiServer server;
    connect_to(server);
    Bytes login_resp = frame(2, 12);
    put_be32(login_resp, 4, -1);
    Bytes logoff_resp = frame(4, 4 + 5);
    put_text(logoff_resp, 4, "8001");
    Bytes income = frame(5, 54 + 8);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes queue = frame(6, 8);
    put_be32(queue, 4, 7);
    Bytes announce = frame(18, 424);
    put_text(announce, 4, "meeting at ten");
    put_text(announce, 404, "2001");
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    put_text(notify, 8, "2001");
    put_text(notify, 58, "8002");
    put_text(notify, 158, "c-1");
    put_text(notify, 258, "e2");
    for (const Bytes *f : {&login_resp, &logoff_resp, &income, &queue, &announce, &notify})
        ASSERT_TRUE(server.send_bytes(*f));

    // The notify frame leaves two of its texts unset, which show as empty values behind their
    // names. The disconnect can only come last, after the server has closed.
    const std::vector<std::string> want = {
        "Fire_LoginResponse:-1",
        "Fire_LogoffResponse:8001",
        "OnCallNotify:13800001111;extend_info=queue 3",
        "Fire_QueueNumNotify:7",
        "OnAnnounce:meeting at ten",
        "calltype:4,caller_no:2001,callee_no:8002,ori_caller_no:,call_id:c-1,"
        "extend_info1:,extend_info2:e2",
        "Fire_ServerDisconnect",
    };
    // Keeps the lines that occur in `want` and passes over the rest of the log. A handler that
    // logs twice makes the list longer, and a wrong order shows in the comparison.
    auto handler_lines = [&] {
        std::vector<std::string> got;
        for (const std::string &t : test_log())
            if (std::find(want.begin(), want.end(), t) != want.end())
                got.push_back(t);
        return got;
    };
    // The server drops the link once the frames have been handled.
    platform::pump_messages_until([&] { return handler_lines().size() >= want.size() - 1; },
                                  3000);
    // Closed only once the six notice lines are there, so the disconnect cannot overtake a frame
    // still being handled.
    server.close_peer();
    platform::pump_messages_until([&] { return handler_lines().size() >= want.size(); }, 3000);
    EXPECT_EQ(handler_lines(), want);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CtiAgentTest, CallNoticeFiresOnlyInModeOneButAlwaysKeepsTheCaller)
{
    TestCtiServer server;
    connect_to(server);
    // The third caller fills its 50 bytes with no NUL and must still come through whole; the last
    // input has 300 characters, of which 255 are kept and fired.
    struct {
        const char *mode;
        std::string caller;   // as sent in the 50-byte field
        std::string input;    // "" and the body ends after CallerId
        bool fires;
    } cases[] = {
        {"0", "13800001111", "press 1", false},
        {"2", "13900002222", "", false},
        {"1", digits(50), "", true},
        {"1", "13700003333", digits(300), true},
    };
    size_t fired = 0;
    for (const auto &c : cases) {
        set("CallNotifyMode", c.mode);
        // With no input the body ends right at 54. Otherwise the text and its NUL follow: "press
        // 1" gives 54 + 7 + 1 = 62.
        Bytes income = frame(5, c.input.empty() ? 54 : 54 + c.input.size() + 1);
        put_text(income, 4, c.caller);
        put_text(income, 54, c.input);
        ASSERT_TRUE(server.send_bytes(income));
        // A queue count behind it shows when the notice has been handled.
        Bytes queue = frame(6, 8);
        put_be32(queue, 4, 1);
        ASSERT_TRUE(server.send_bytes(queue));
        fired += c.fires;
        // The size is taken before any pumping, so this waits for the queue count and, where the
        // mode lets it fire, the call notice ahead of it.
        const std::vector<Event> &got = events(sink_.events.size() + (c.fires ? 2 : 1));
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(count(DISPID_EV_CALLINCOMENOTIFY), fired) << c.mode << " " << c.caller;
        if (c.fires) {
            // The queue count is the last event, so the call notice is the one before it.
            const Event &e = got[got.size() - 2];
            EXPECT_EQ(e.id, DISPID_EV_CALLINCOMENOTIFY);
            EXPECT_EQ(e.args, (std::vector<std::string>{c.caller, c.input.substr(0, 255)}));
        }
        // The two buffers are globals the notices write to, so they are read under the control's
        // call lock. They hold the new caller and input in every mode, also where no event fired.
        platform::Lock guard(control_->object()->m_CallLock);
        EXPECT_EQ(std::string(g_CtiCallerNo), c.caller) << c.mode;
        EXPECT_EQ(std::string(g_CtiUserInput), c.input.substr(0, 255)) << c.mode;
    }
}

// Each notice hands its own texts to its handler: two notices that arrive
// before the first is handled each fire with their own texts.
TEST_F(CtiAgentTest, NoticesBeforeTheirHandlersEachCarryTheirOwnTexts)
{
    set("CallNotifyMode", "1");
    TestCtiServer server;
    connect_to(server);
    const char *callers[] = {"13800001111", "13900002222"};
    const char *inputs[] = {"first", "second"};
    const char *works[] = {"8001", "8002"};
    for (int i = 0; i < 2; ++i) {
        Bytes income = frame(5, 54 + 8);
        put_text(income, 4, callers[i]);
        put_text(income, 54, inputs[i]);
        Bytes logoff_resp = frame(4, 4 + 5);
        put_text(logoff_resp, 4, works[i]);
        // The logoff answer goes second in each pair, so once its text has been kept the call
        // notice before it has been handled too.
        ASSERT_TRUE(server.send_bytes(income));
        ASSERT_TRUE(server.send_bytes(logoff_resp));
    }
    // The window is not pumped until the socket thread has kept the second
    // pair.
    bool kept = false;
    // Waits up to 3 seconds without pumping. By then the global buffers hold the second pair while
    // no handler has run, so a handler that read them would fire "second" twice.
    for (int turn = 0; turn < 300 && !kept; ++turn) {
        {
            platform::Lock guard(control_->object()->m_CallLock);
            kept = strcmp(g_CtiLogoffWorkNo, works[1]) == 0;
        }
        if (!kept)
            usleep(10000);
    }
    ASSERT_TRUE(kept);
    // Pumping starts here, and all four handlers run one after the other.
    expect_events(events(4),
                  {
                      {DISPID_EV_CALLINCOMENOTIFY, {callers[0], inputs[0]}, false},
                      {DISPID_EV_LOGOFFRESPONSE, {works[0]}, false},
                      {DISPID_EV_CALLINCOMENOTIFY, {callers[1], inputs[1]}, false},
                      {DISPID_EV_LOGOFFRESPONSE, {works[1]}, false},
                  });
}

TEST_F(CtiAgentTest, AQuietCallNoticeStillNamesTheCallerOfTheNextTransfer)
{
    set("CallNotifyMode", "0");
    TestCtiServer server;
    connect_to(server);
    // Gives the agent the phone number 2001, which the busy and transfer frames below carry.
    EXPECT_EQ(login("8001", "pw", "2001", 0), 212);
    // Takes the login frame off the connection, so the next read begins at the busy frame.
    ASSERT_EQ(server.read_exact(212).size(), 212u);

    Bytes income = frame(5, 54 + 8);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes queue = frame(6, 8);   // handled after the call notice
    put_be32(queue, 4, 2);
    ASSERT_TRUE(server.send_bytes(income));
    ASSERT_TRUE(server.send_bytes(queue));
    expect_events(events(1), {{DISPID_EV_QUEUENUMNOTIFY, {"2"}, false}});

    // The agent is talking: the connected handler sends its busy state.
    control_->object()->On_RecvConnected(0);
    // The phone number takes 20 bytes from 4, which puts the state at 24 and the end at 28.
    Bytes busy = frame(23, 28);
    put_text(busy, 4, "2001");
    put_be32(busy, 24, 1);
    EXPECT_EQ(server.read_exact(28), busy);

    platform::Bstr target = wide("3001");
    EXPECT_EQ(m()->Transfer(target.get()), S_OK);
    // Holds the agent's phone at 8, the transfer target at 58 and the outside caller at 108. That
    // caller was given only by the quiet notice, so the frame shows that it was kept without an
    // event.
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    put_text(notify, 8, "2001");
    put_text(notify, 58, "3001");
    put_text(notify, 108, "13800001111");
    EXPECT_EQ(server.read_exact(308), notify);
    EXPECT_EQ(count(DISPID_EV_CALLINCOMENOTIFY), 0u);
}

TEST_F(CtiAgentTest, TextsThatFillTheirFieldsAreCutInTheCopies)
{
    TestCtiServer server;
    connect_to(server);

    Bytes announce = frame(18, 424);
    put_text(announce, 4, digits(400));
    put_text(announce, 404, chars(20, 'p'));
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, -3);
    const char fill[] = "abcdef";
    // Fills the texts at 8, 58, 108, 158, 208 and 258 to the last byte, so none has a NUL and each
    // runs straight into the next.
    for (int i = 0; i < 6; ++i)
        put_text(notify, 8 + 50 * i, chars(50, fill[i]));
    // The text runs to the end of the body with no NUL, so its length has to come from the frame.
    Bytes logoff_resp = frame(4, 4 + 300);
    put_text(logoff_resp, 4, digits(300));
    for (const Bytes *f : {&announce, &notify, &logoff_resp})
        ASSERT_TRUE(server.send_bytes(*f));

    // Each copy gives up one character for its NUL: 400 becomes 399 and 50 becomes 49. The logoff
    // text of 300 is cut to 255.
    expect_events(events(3),
                  {
                      {DISPID_EV_ANNOUNCEINFO, {digits(399)}, true},
                      {DISPID_EV_CALLNOTIFY2,
                       {"-3", chars(49, 'a'), chars(49, 'b'), chars(49, 'c'), chars(49, 'd'),
                        chars(49, 'e'), chars(49, 'f')},
                       false},
                      {DISPID_EV_LOGOFFRESPONSE, {digits(255)}, false},
                  });
    EXPECT_TRUE(logged("CallBackAnnounceInfo,Announce:" + digits(399) + ",PhoneNo=" +
                       chars(19, 'p')));
}

TEST_F(CtiAgentTest, LogoffAnswerCarriesTheServersText)
{
    TestCtiServer server;
    connect_to(server);
    EXPECT_EQ(logoff("8001", 0, "rest"), 112);
    ASSERT_EQ(server.read_exact(112).size(), 112u);
    Bytes answer = frame(4, 4 + 5);
    // Differs from the work number the agent logged off with, so the event shows which of the two
    // it carries.
    put_text(answer, 4, "9009");
    ASSERT_TRUE(server.send_bytes(answer));
    expect_events(events(1), {{DISPID_EV_LOGOFFRESPONSE, {"9009"}, false}});
    EXPECT_EQ(stored_work(), "");   // LogOff leaves the identity alone
}

TEST_F(CtiAgentTest, ADroppedServerFiresServerDisconnectOnce)
{
    // Type 3 is the logoff request, which only the client sends, so it is unknown coming from the
    // server. The last frame has a known type and length but version 2.
    struct {
        const char *what;
        Bytes last;   // empty: the server closes
    } cases[] = {
        {"server closes", {}},
        {"unknown frame type", frame(3, 112)},
        {"wrong version", frame(2, 12, 2)},
    };
    for (const auto &c : cases) {
        // Each round counts its own events, so the disconnect of the round before must not be left
        // in the list.
        sink_.events.clear();
        TestCtiServer server;
        // The client of the round before is still there, without a connection, and is replaced
        // here; this must not fire a disconnect of its own.
        connect_to(server);
        if (c.last.empty())
            server.close_peer();
        else
            ASSERT_TRUE(server.send_bytes(c.last));
        expect_events(events(1), {{DISPID_EV_SERVERDISCONNECT, {}, false}});
        // Gives a second disconnect time to arrive, since one lost connection may be reported only
        // once.
        platform::pump_messages_for(300);
        EXPECT_EQ(count(DISPID_EV_SERVERDISCONNECT), 1u) << c.what;
        // The client object remains but has no live connection, so the login is refused with -1
        // instead of leaving ret untouched.
        EXPECT_EQ(login("8001", "pw", "2001", 0), -1) << c.what;
        EXPECT_NE(m_CtiClientStack, nullptr);
    }
}

// A control that the host has not activated has no window: the notices
// are dropped and their copies freed (the leak check sees any left over).
TEST(CtiAgentNoWindow, NoticesAreDroppedWithTheirCopiesFreed)
{
    // Created without the fixture, which would activate the control and so give it a window.
    ComPtr<IMirelda> m;
    ASSERT_EQ(create_control(IID_IMirelda, m.put_void()), S_OK);
    set_setting(m.get(), "CallNotifyMode", "1");
    TestCtiServer server;
    LONG ret = 99;
    platform::Bstr ip = wide("127.0.0.1");
    ASSERT_EQ(m->ConnectServer(ip.get(), server.port(), &ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(server.accept_peer());

    Bytes announce = frame(18, 424);
    put_text(announce, 4, "meeting at ten");
    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    Bytes login_resp = frame(2, 12);
    Bytes income = frame(5, 54 + 8);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes logoff_resp = frame(4, 4 + 8);
    // No other test sends this text, so finding it in the global buffer cannot be a leftover from
    // one of them.
    put_text(logoff_resp, 4, "no-win");
    for (const Bytes *f : {&announce, &notify, &login_resp, &income, &logoff_resp})
        ASSERT_TRUE(server.send_bytes(*f));

    // The logoff buffer is written whatever becomes of the post; it comes
    // last, so the copies before it have been made and dropped.
    CMirelda *c = static_cast<CMirelda *>(m.get());
    bool seen = false;
    // Looks up to 300 times at 10 ms intervals, and holds the lock only for the comparison so that
    // the socket thread can get in to write.
    for (int turn = 0; turn < 300 && !seen; ++turn) {
        {
            platform::Lock guard(c->m_CallLock);
            seen = strcmp(g_CtiLogoffWorkNo, "no-win") == 0;
        }
        if (!seen)
            usleep(10000);
    }
    EXPECT_TRUE(seen);
    // Releases the control while the server is still up; the client goes with it, which the
    // cleared global pointer shows.
    m.reset();
    EXPECT_EQ(m_CtiClientStack, nullptr);
}

}  // namespace
