// InitIp with a start that fails (its box, its code, what still starts),
// the settings line, and engine events that no control takes or that no
// handler wants: traced, dropped and freed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/engine_event.h"
#include "control/messages.h"
#include "tests/agent_startup/startup_support.h"
#include "tests/engine/harness.h"

using namespace control_test;
using namespace startup_test;
using enginetest::expect_child;

namespace {

const char kStartBox[] =
    "ZBAPI_StartServer Failed! Please check if SIP port is being used by another application!";

TEST(AgentStartup, FailedStartShowsItsBoxUnlessQuietAndStillTakesEvents)
{
    struct {
        const char *domain;
        const char *if_record;
        const char *if_upload;
        bool box;
        bool upload_thread;
    } cases[] = {
        {"127.0.0.1:5999", "1", "1", true, true},
        {"0.0.0.0:2080", "1", "0", false, false},
        {"0.0.0.0:2080 ", "0", "1", true, false},
    };
    for (const auto &c : cases) {
        // Each case has a child process of its own, so the global control pointer, the log and the
        // settings of one case do not reach the next.
        expect_child([&c] {
            use_private_state();
            // Has to live until InitIp has run: its destructor closes the socket, and with the
            // port free the start would no longer fail.
            PortHolder held;
            write_param_txt(held.port());
            BoxRecorder boxes;
            {
                // The inner scope ends the control before the last check of g_pControl, while the
                // recorder and the held port are still there.
                ActiveControl control;
                EXPECT_EQ(set(control.get(), "Iflog", "1"), 1);
                EXPECT_EQ(set(control.get(), "Domain", c.domain), 1);
                EXPECT_EQ(set(control.get(), "IfRecord", c.if_record), 1);
                EXPECT_EQ(set(control.get(), "IfUpload", c.if_upload), 1);
                EXPECT_EQ(init_ip(control.get()), -2);
                EXPECT_TRUE(has_log_text("ZBAPI_StartServer failed,return -2"));
                // The failed start still leaves this control as the target of engine events.
                EXPECT_EQ(g_pControl.load(), control.object());
                EXPECT_EQ(control.object()->m_Upload.m_hUploadThread != nullptr,
                          c.upload_thread);
                EXPECT_EQ(has_log_text("Create upload thread success"), c.upload_thread);
                if (c.box) {
                    // An ASSERT, because the lines below index the first box and must not run on
                    // an empty list.
                    ASSERT_EQ(boxes.boxes.size(), 1u);
                    EXPECT_EQ(boxes.boxes[0].owner, control.hwnd());
                    EXPECT_EQ(boxes.boxes[0].caption, "Error");
                    EXPECT_EQ(boxes.boxes[0].text, kStartBox);
                } else {
                    EXPECT_TRUE(boxes.boxes.empty());
                }
            }
            EXPECT_EQ(g_pControl.load(), nullptr);
        }, c.domain);
    }
}

// The start fails here too, on the held port, and the timer is expected to run all the same. Ticks
// are counted from the log, which is why Iflog is set before InitIp.
TEST(AgentStartup, IdleTimerRunsOnlyWithAPositiveInterval)
{
    // The period is the interval in seconds: two ticks of one second in
    // 2.5 s, not a run of millisecond ones.
    struct {
        const char *interval;
        size_t min_ticks;
        size_t max_ticks;
    } cases[] = {{"0", 0, 0}, {"1", 2, 3}};
    for (const auto &c : cases) {
        expect_child([&c] {
            use_private_state();
            PortHolder held;
            write_param_txt(held.port());
            BoxRecorder boxes;
            ActiveControl control;
            EXPECT_EQ(set(control.get(), "Iflog", "1"), 1);
            // The Domain that shows no box when the start fails.
            EXPECT_EQ(set(control.get(), "Domain", "0.0.0.0:2080"), 1);
            EXPECT_EQ(set(control.get(), "IntervalSendIdleMsg", c.interval), 1);
            EXPECT_EQ(init_ip(control.get()), -2);
            std::string tick = std::string("OnTimer SendIPStateChangeMsg,Interval=") + c.interval;
            // With interval "1", ticks are due at about 1000 and 2000 ms. The upper bound of 3
            // leaves room for one more on a slow machine, while a period taken as milliseconds
            // would give far more.
            platform::pump_messages_for(2500);
            size_t ticks = 0;
            // Whole texts are compared, and each match adds 1, so a tick logged with another
            // interval does not count.
            for (const std::string &text : log_texts())
                ticks += text == tick;
            EXPECT_GE(ticks, c.min_ticks);
            EXPECT_LE(ticks, c.max_ticks);
        }, c.interval);
    }
}

// Sets the parameters one by one, lets InitIp write them to the log as a single line, and compares
// that line in full. The two passwords are then searched for in the raw bytes of the logs, so they
// would be found in any other line as well.
TEST(AgentStartup, SettingsLineIsPlainTextWithoutPasswords)
{
    expect_child([] {
        use_private_state();
        PortHolder held;
        write_param_txt(held.port());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        BoxRecorder boxes;
        ActiveControl control;
        // RingName holds "%s" on purpose: it has to come out unchanged, which it would not if the
        // settings were used as a format string. RecordDir is the child's own folder, so the
        // expected line is built from cwd.
        const char *settings[][2] = {
            {"Iflog", "1"},           {"UserName", "1001"},
            {"Domain", "0.0.0.0:2080"}, {"Pwd", "sip-secret-77"},
            {"AudioCodec", "PCMU"},   {"DtmfMode", "1"},
            {"IfRecord", "0"},        {"IfCompress", "1"},
            {"IfSendRecordMsg", "2"}, {"RecordDir", cwd},
            {"FtpServerIp", "127.0.0.1"}, {"FtpPort", "2121"},
            {"FtpUserName", "agent"}, {"FtpPasswd", "ftp-secret-88"},
            {"IncomingMode", "1"},    {"IfUpload", "0"},
            {"MicVolume", "0.5"},     {"SpeakerVolume", "0.3"},
            {"FtpMode", "1"},         {"ConnectRecord", "1"},
            {"IfVAD", "1"},           {"IfAEC", "0"},
            {"IntervalSendIdleMsg", "0"}, {"ChannelNum", "2"},
            {"RegExpires", "600"},    {"CallNotifyMode", "1"},
            {"IfAutoPickUp", "0"},    {"HoldType", "1"},
            {"RingName", "ring%s.wav"},
        };
        for (const auto &s : settings)
            EXPECT_EQ(set(control.get(), s[0], s[1]), 1) << s[0];
        EXPECT_EQ(init_ip(control.get()), -2);
        EXPECT_TRUE(boxes.boxes.empty());

        // The order is that of the logged line, not of the table above: RingName comes before
        // HoldType here. The run of tabs and the blank are part of the text and must match
        // exactly.
        std::string expected = std::string("UserName:1001,Domain=0.0.0.0:2080,") +
                               "AudioCodec=PCMU,DtmfMode=1,Iflog=1,IfRecord=0,IfCompress=1,"
                               "IfSendRecordMsg=2,RecordDir=" + cwd +
                               ",FtpServerIp=127.0.0.1,FtpPort=2121,FtpUserName=agent,"
                               "\t\t\t\t\t "
                               "IncomingMode=1,IfUpload=0,MicVolume=0.5,SpeakerVolume=0.3,"
                               "FtpMode=1,ConnectRecord=1,IfVAD=1,IfAEC=0,"
                               "IntervalSendIdleMsg=0,ChannelNum=2,RegExpires=600,"
                               "CallNotifyMode=1,IfAutoPickUp=0,RingName=ring%s.wav,HoldType=1";
        EXPECT_TRUE(has_log_text(expected)) << "expected: " << expected;
        EXPECT_TRUE(has_log_text("InitParams finished", "Korvant"));

        std::string logs = all_log_bytes();
        // Shows that the bytes read really hold this run's log. Without it, the two searches below
        // would also pass on an empty string.
        EXPECT_NE(logs.find("ZBAPI_StartServer failed,return -2"), std::string::npos);
        EXPECT_EQ(logs.find("sip-secret-77"), std::string::npos);
        EXPECT_EQ(logs.find("ftp-secret-88"), std::string::npos);
    });
}

// InitIp is not called, so g_pControl stays null while the callbacks run. Each one must still
// write its trace line, with null texts shown as empty, but nothing may reach the sink or raise a
// box.
TEST(AgentStartup, EventsBeforeTheControlIsTargetAreTracedAndDropped)
{
    struct {
        std::function<void()> call;
        const char *trace;
    } cases[] = {
        {[] { local_CB_On_RecvOffered(3, "\"Ann\" <sip:2001@127.0.0.1>", nullptr, nullptr,
                                      nullptr, nullptr, 70000); },
         "local_CB_On_RecvOffered channel 3 caller \"Ann\" <sip:2001@127.0.0.1>"},
        {[] { local_CB_On_RecvDialing(3, nullptr, nullptr); },
         "local_CB_On_RecvDialing channel 3 sCaller  sCallee "},
        {[] { local_CB_On_RecvRinging(0); }, "local_CB_On_RecvRinging channel 0 "},
        {[] { local_CB_On_RecvConnected(0); }, "local_CB_On_RecvConnected channel 0"},
        {[] { local_CB_On_RecvIdle(0, 0, nullptr); },
         "local_CB_On_RecvIdle channel 0 code 0 desc "},
        {[] { local_CB_On_RecvRegStatus(0, 200, 0); },
         "local_CB_On_RecvRegStatus user_id 0 statue 200 regtime 0"},
        {[] { local_CB_On_RecvMediaActive(0); }, "local_CB_On_RecvMediaActive ch 0"},
    };
    expect_child([&cases] {
        use_private_state();
        BoxRecorder boxes;
        EventSink sink;
        ActiveControl control;
        // The sink is declared before the control, so it is destroyed after it and stays valid for
        // as long as the control may fire events.
        control.advise(&sink);
        EXPECT_EQ(set(control.get(), "Iflog", "1"), 1);
        // The precondition of the whole test: with a target set, the callbacks would take the
        // other path.
        ASSERT_EQ(g_pControl.load(), nullptr);
        for (const auto &c : cases)
            c.call();
        // Gives a wrongly posted event the time to be handled. Without pumping, the sink would be
        // empty whatever the callbacks did.
        platform::pump_messages_for(200);
        for (const auto &c : cases)
            EXPECT_TRUE(has_log_text(c.trace)) << c.trace;
        EXPECT_TRUE(sink.events.empty());
        EXPECT_TRUE(boxes.boxes.empty());
    });
}

// What each callback puts into its record, taken from the window's queue
// before any handler runs: null texts empty, numbers as decimal text, the
// offered number cut to its low 16 bits, the other texts left empty.
TEST(AgentStartup, CallbacksFillTheirRecords)
{
    // The offered number keeps its low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535.
    // RecvRegStatus puts its first argument into channel and the other two into the texts, so (4,
    // 200, 0) gives channel 4 with "200" and "0". Texts a case does not list are expected to be
    // empty.
    struct {
        std::function<void()> call;
        uint32_t msg;
        int32_t channel;
        std::vector<std::string> texts;
    } cases[] = {
        {[] { local_CB_On_RecvOffered(3, "\"Ann\" <sip:2001@127.0.0.1>", nullptr, nullptr,
                                      nullptr, nullptr, 70000); },
         korvant::WM_ENGINE_OFFERED, 3, {"\"Ann\" <sip:2001@127.0.0.1>", "", "", "", "", "4464"}},
        {[] { local_CB_On_RecvOffered(1, "c", "a", "b", "d", "e", -1); },
         korvant::WM_ENGINE_OFFERED, 1, {"c", "a", "b", "d", "e", "65535"}},
        {[] { local_CB_On_RecvOffered(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
         korvant::WM_ENGINE_OFFERED, 0, {"", "", "", "", "", "0"}},
        {[] { local_CB_On_RecvDialing(2, nullptr, nullptr); }, korvant::WM_ENGINE_DIALING, 2, {}},
        {[] { local_CB_On_RecvDialing(0, "from", "to"); }, korvant::WM_ENGINE_DIALING, 0,
         {"from", "to"}},
        {[] { local_CB_On_RecvRinging(0); }, korvant::WM_ENGINE_RINGING, 0, {}},
        {[] { local_CB_On_RecvConnected(0); }, korvant::WM_ENGINE_CONNECTED, 0, {}},
        {[] { local_CB_On_RecvIdle(0, -5, nullptr); }, korvant::WM_ENGINE_IDLE, 0, {"-5"}},
        {[] { local_CB_On_RecvIdle(-1, 486, "busy"); }, korvant::WM_ENGINE_IDLE, -1,
         {"486", "busy"}},
        {[] { local_CB_On_RecvRegStatus(4, 200, 0); }, korvant::WM_ENGINE_REGSTATUS, 4,
         {"200", "0"}},
    };
    expect_child([&cases] {
        use_private_state();
        PortHolder held;
        write_param_txt(held.port());
        BoxRecorder boxes;
        ActiveControl control;
        EXPECT_EQ(set(control.get(), "Domain", "0.0.0.0:2080"), 1);
        // The failed start is enough here: it makes the control the target, so the callbacks post
        // to its window, while no running engine adds events of its own.
        EXPECT_EQ(init_ip(control.get()), -2);
        ASSERT_EQ(g_pControl.load(), control.object());
        // Empties the queue of what InitIp left there, so that the loop below soon meets the
        // callback's own message.
        platform::pump_messages_for(100);
        for (const auto &c : cases) {
            c.call();
            // Anything else that is queued (a timer) goes its ordinary way.
            MSG m = {};
            bool taken = false;
            for (int i = 0; i < 10 && !taken; ++i) {
                ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << c.msg;
                // Accepts the whole range of engine messages, not just the expected one, so that a
                // callback posting the wrong one fails at the comparison below instead of having
                // its message dispatched.
                taken = m.message >= korvant::WM_ENGINE_OFFERED &&
                        m.message <= korvant::WM_ENGINE_REGSTATUS;
                if (!taken)
                    DispatchMessage(&m);
            }
            ASSERT_TRUE(taken) << c.msg;
            EXPECT_EQ(m.hwnd, control.hwnd());
            EXPECT_EQ(m.message, c.msg);
            EXPECT_EQ(m.wParam, 0u);
            // The message was taken off the queue and is not dispatched, so no handler will free
            // the record. The test owns it from here, and the unique_ptr also frees it when an
            // ASSERT leaves early.
            std::unique_ptr<EngineEvent> event(reinterpret_cast<EngineEvent *>(m.lParam));
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->msg, c.msg);
            EXPECT_EQ(event->channel, c.channel);
            // Goes through all 20 texts, so that a callback writing past the ones it should fill
            // is noticed too.
            for (size_t i = 0; i < 20; ++i)
                EXPECT_EQ(event->text[i], i < c.texts.size() ? c.texts[i] : "")
                    << c.msg << " text " << i;
        }
        EXPECT_TRUE(boxes.boxes.empty());
    });
}

// The leak checker at the child's end proves that every record was freed:
// one without a known msg, a null one, and records still queued when the
// window goes.
TEST(AgentStartup, RecordsNoHandlerTakesAreFreed)
{
    expect_child([] {
        use_private_state();
        PortHolder held;
        write_param_txt(held.port());
        BoxRecorder boxes;
        EventSink sink;
        ActiveControl control;
        control.advise(&sink);
        EXPECT_EQ(set(control.get(), "Iflog", "1"), 1);
        EXPECT_EQ(set(control.get(), "Domain", "0.0.0.0:2080"), 1);
        EXPECT_EQ(init_ip(control.get()), -2);
        ASSERT_EQ(g_pControl.load(), control.object());

        // Each window message is a real engine one, but the msg inside the record is not an engine
        // event, so the two disagree. The record must be dropped without an event or a box, and
        // still be freed.
        struct {
            UINT message;
            uint32_t msg;
        } unknown[] = {
            {korvant::WM_ENGINE_OFFERED, 0x1300},
            {korvant::WM_ENGINE_REGSTATUS, korvant::WM_CTI_LOGIN_RESPONSE},
            {korvant::WM_ENGINE_IDLE, 0},
        };
        for (const auto &u : unknown) {
            // Ownership goes with the post: once PostMessage succeeds, the test must not touch or
            // delete the record.
            EngineEvent *event = new EngineEvent;
            event->msg = u.msg;
            event->text[0] = "200";
            ASSERT_TRUE(PostMessage(control.hwnd(), u.message, 0,
                                    reinterpret_cast<LPARAM>(event)));
        }
        // An engine message with no record at all: lParam is 0, and the handler has to cope with
        // the null pointer.
        EXPECT_TRUE(PostMessage(control.hwnd(), korvant::WM_ENGINE_CONNECTED, 0, 0));
        // A ringing event only pokes the engine.
        local_CB_On_RecvRinging(0);
        // Handles everything posted so far, so that only the two records posted below are left for
        // the window's end.
        platform::pump_messages_for(200);
        EXPECT_TRUE(sink.events.empty());
        EXPECT_TRUE(boxes.boxes.empty());

        // Posted, never handled: the window's end frees them.
        local_CB_On_RecvDialing(0, nullptr, nullptr);
        local_CB_On_RecvRegStatus(0, 403, 0);
        // Nothing may pump between the two callbacks and this call, or the records would be
        // handled in the ordinary way and the case of a window closing over a filled queue would
        // go untested.
        control.release();
        EXPECT_EQ(g_pControl.load(), nullptr);
    });
}

// A full queue refuses every callback's post: each record is freed at once
// (the leak checker at the child's end tells), none reaches the window,
// and the queue holds what filled it.
TEST(AgentStartup, RecordsAFullQueueRefusesAreFreed)
{
    expect_child([] {
        use_private_state();
        PortHolder held;
        write_param_txt(held.port());
        BoxRecorder boxes;
        EventSink sink;
        ActiveControl control;
        control.advise(&sink);
        EXPECT_EQ(set(control.get(), "Domain", "0.0.0.0:2080"), 1);
        EXPECT_EQ(init_ip(control.get()), -2);
        ASSERT_EQ(g_pControl.load(), control.object());
        // Starts from an empty queue, as messages left over from InitIp would take up places and
        // make the count below fall short of the limit.
        platform::pump_messages_for(100);

        const size_t limit = platform::kPostedMessageLimit;
        size_t filled = 0;
        // The fillers are thread messages without a window, and WM_NULL asks for nothing. The
        // bound of twice the limit ends the loop even if the queue never refuses a post.
        while (filled < 2 * limit && PostThreadMessage(GetCurrentThreadId(), WM_NULL, 0, 0))
            ++filled;
        EXPECT_EQ(filled, limit);
        // From here each of the six callbacks meets a full queue, and nothing is pumped between
        // them, so no place comes free.
        local_CB_On_RecvOffered(0, "\"Ann\" <sip:2001@127.0.0.1>", nullptr, nullptr, nullptr,
                                nullptr, 0);
        local_CB_On_RecvDialing(0, "from", "to");
        local_CB_On_RecvRinging(0);
        local_CB_On_RecvConnected(0);
        local_CB_On_RecvIdle(0, 486, "busy");
        local_CB_On_RecvRegStatus(0, 200, 0);

        size_t taken = 0, engine = 0;
        MSG m;
        // The null window makes PeekMessage return thread messages as well as those of the
        // control's window, so the fillers and any engine message that slipped in are both seen.
        while (taken < 2 * limit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            ++taken;
            if (m.message >= korvant::WM_ENGINE_OFFERED && m.message <= korvant::WM_ENGINE_REGSTATUS)
                ++engine;
            else if (m.message != WM_NULL)
                DispatchMessage(&m);  // the idle timer
        }
        // Not an exact count, because a timer message may come on top of the fillers.
        EXPECT_GE(taken, limit);
        EXPECT_EQ(engine, 0u);
        EXPECT_TRUE(sink.events.empty());
        EXPECT_TRUE(boxes.boxes.empty());
        control.release();
        EXPECT_EQ(g_pControl.load(), nullptr);
    });
}

}  // namespace
