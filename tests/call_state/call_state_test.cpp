// The call state machine on the control's window thread: the handlers of
// the engine's dialing, offered, connected and registration events, PickUp,
// HangUp and the idle timer, seen as the host sees them (events, boxes) and
// as a CTI server on 127.0.0.1 sees them (state frames).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/app_msgbox.h"
#include "control/messages.h"
#include "platform/msgbox.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "tests/control/control_fixture.h"
#include "tests/control/work_folder.h"
#include "tests/control/control_log.h"
#include "tests/call_state/call_state_support.h"
#include "tests/cti/cti_test_support.h"

using namespace control_test;
using ctitest::Bytes;
using namespace call_state_test;

namespace {

// Event ids as the sink records them; they must agree with the ids under which the control fires
// its events.
const DISPID kCallIncomeNotify = 4;
const DISPID kChangeState = 6;

// A short 8 kHz 16-bit mono PCM WAV file.
void write_wav(const std::string &path)
{
    // 800 samples at 8000 per second last 0.1 s and take 1600 bytes.
    const uint32_t samples = 800, data = samples * 2;
    // Writes the low byte first, as RIFF requires, whatever the byte order of the machine: 1636 is
    // 0x0664 and becomes 64 06 00 00.
    auto le32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto le16 = [](std::string &s, uint16_t v) {
        s.push_back(static_cast<char>(v));
        s.push_back(static_cast<char>(v >> 8));
    };
    std::string w = "RIFF";
    // The RIFF size counts everything after this field: 36 bytes of headers and the 1600 bytes of
    // samples, 1636 in all.
    le32(w, 36 + data);
    w += "WAVEfmt ";
    // The format chunk is 16 bytes long: PCM, one channel, 8000 samples per second, 16000 bytes
    // per second (8000 times 2), 2 bytes per sample frame, 16 bits per sample.
    le32(w, 16);
    le16(w, 1);
    le16(w, 1);
    le32(w, 8000);
    le32(w, 16000);
    le16(w, 2);
    le16(w, 16);
    w += "data";
    le32(w, data);
    for (uint32_t i = 0; i < samples; ++i)
        le16(w, static_cast<uint16_t>(i % 2 ? 1000 : -1000));
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns and the control can play it.
    std::ofstream(path, std::ios::binary) << w;
}

// Gives each test a fresh control with a ring file, an event sink, a box log and a CTI server. The
// tests call the engine's handlers directly on their own thread, then pump messages to deliver
// what the handlers posted. control_ is declared last because it uses the other members: if
// TearDown did not reset it, it would still be destroyed first.
class CallStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion inside enter() would only leave enter(); the wrapper ends SetUp as
        // well, so no test state is set up in a folder that was not entered.
        ASSERT_NO_FATAL_FAILURE(folder_.enter("korvant-callstate"));
        dir_ = folder_.path();
        use_private_state(dir_);
        platform::set_msgbox_presenter(&BoxLog::present, &boxes_);
        // The state is a global of the process, and these tests do not run in child processes, so
        // a value left by an earlier test would carry over.
        g_CallState = CALL_STATE_IDLE;
        ring_ = dir_ + "/ring.wav";
        write_wav(ring_);
        control_ = std::make_unique<ActiveControl>();
        ASSERT_NE(control_->hwnd(), nullptr);
        control_->advise(&sink_);
        set("RingName", ring_.c_str());
    }
    void TearDown() override
    {
        control_.reset();   // the teardown deletes the CTI client
        // The global would otherwise still point at the deleted client when the next test calls a
        // handler.
        m_CtiClientStack = nullptr;
        // Some tests end with the ring still playing; a null name stops it.
        sndPlaySoundA(nullptr, 0);
        // The presenter holds the address of boxes_, which dies with the fixture. It is removed
        // only after the control is gone.
        platform::set_msgbox_presenter(nullptr, nullptr);
        g_CallState = CALL_STATE_IDLE;
        folder_.leave();
    }

    // The implementation object, for calling the engine's handlers and reading internal fields;
    // control_->get() is the interface the host calls.
    CMirelda *control() { return control_->object(); }

    void set(const char *name, const char *value)
    {
        set_setting(control_->get(), name, value);
    }

    void connect_cti(const char *phone = "8001") { connect_agent(control_->get(), server_, phone); }
    void expect_frame(int32_t state, const char *phone = "8001")
    {
        // Frames are read in the order they were sent, so each call checks the next unread one. A
        // test must read every expected frame before it calls expect_no_frame.
        EXPECT_EQ(server_.read_exact(28), state_frame(phone, state)) << "state " << state;
    }
    void expect_no_frame() { EXPECT_TRUE(server_.quiet_for(300)); }

    void offer(const char *caller = "\"Ann\" <sip:2001@127.0.0.1>")
    {
        // The handler runs to its end inside this call: the frame, the ring and the state can be
        // checked at once, while ChangeState needs pump().
        control()->On_RecvOffered(0, caller, "", "", "", "", 0);
    }

    void pump() { platform::pump_messages_for(50); }

    // The events so far, then forgets them.
    std::vector<Event> take_events()
    {
        std::vector<Event> e = sink_.events;
        sink_.events.clear();
        return e;
    }

    std::string callerid()
    {
        // RecordInfo is read under the control's call lock, and the returned string is copied
        // before the guard lets go of it.
        platform::Lock guard(control()->m_CallLock);
        return control()->RecordInfo.callerid;
    }
    int32_t calltype()
    {
        platform::Lock guard(control()->m_CallLock);
        return control()->RecordInfo.calltype;
    }

    WorkFolder folder_;
    std::string dir_;
    std::string ring_;
    BoxLog boxes_;
    EventSink sink_;
    ctitest::TestCtiServer server_;
    std::unique_ptr<ActiveControl> control_;
};

void expect_events(const std::vector<Event> &got, const std::vector<Event> &want)
{
    // Stops this function on a size mismatch, so the loop never reads past got; the calling test
    // goes on. The third member of Event is not compared.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].args, want[i].args) << i;
    }
}

TEST_F(CallStateTest, IncomingCallGoesDialingRingingTalking)
{
    connect_cti();
    // Dialing alone marks the call as outgoing, calltype 1. The offered event that follows must
    // turn it back to 0, which is checked below.
    control()->On_RecvDialing(3, "", "");
    offer();

    // The notice fires inside the handler; the state changes wait in the queue.
    EXPECT_EQ(g_CallState, CALL_STATE_RINGING);
    expect_events(take_events(), {{kCallIncomeNotify, {"2001", ""}, false}});
    EXPECT_EQ(platform::sound_playing(), ring_);
    EXPECT_EQ(callerid(), "2001");
    EXPECT_EQ(calltype(), 0);
    expect_frame(1);
    expect_frame(1);
    pump();
    expect_events(take_events(), {{kChangeState, {"9"}, false}, {kChangeState, {"2"}, false}});

    control()->On_RecvConnected(0);
    EXPECT_EQ(g_CallState, CALL_STATE_TALKING);
    EXPECT_EQ(platform::sound_playing(), "");
    {
        platform::Lock guard(control()->m_CallLock);
        EXPECT_EQ(control()->m_Connected, 1);
    }
    expect_frame(1);
    // The busy frame has already gone out from the handler, but the host's event is still in the
    // queue until the pump.
    EXPECT_TRUE(sink_.events.empty());
    pump();
    expect_events(take_events(), {{kChangeState, {"1"}, false}});
    expect_no_frame();
}

TEST_F(CallStateTest, DialingMarksAnOutgoingCall)
{
    connect_cti("13912345678901234567");   // 20 characters: the field without a NUL
    control()->On_RecvDialing(0, "", "");
    EXPECT_EQ(g_CallState, CALL_STATE_DIALING);
    EXPECT_EQ(calltype(), 1);
    EXPECT_EQ(platform::sound_playing(), "");
    EXPECT_TRUE(sink_.events.empty());
    // The stored identity holds 19 characters.
    expect_frame(1, "1391234567890123456");
    pump();
    expect_events(take_events(), {{kChangeState, {"9"}, false}});
}

// Mode 0 takes the user part between "sip:" and "@", the other modes tried take the quoted name.
// If the wanted part is absent the other one serves: "Ann" <sip:2001> has no "@" and gives Ann in
// mode 0, and sip:2001@host has no name and gives 2001 in mode 1. Text with neither is passed on
// unchanged.
TEST_F(CallStateTest, CallerIdByIncomingMode)
{
    // The handler gets the name in the ANSI code page, the event argument is compared in UTF-8,
    // and the record keeps the ANSI bytes.
    std::string gbk_name = korvant::ansi_from_utf8("\"张三\" <sip:2001@host>");
    struct {
        std::string text;
        const char *mode;
        std::string id;
    } cases[] = {
        {"\"Ann\" <sip:2001@host>", "0", "2001"},
        {"\"Ann\" <sip:2001@host>", "1", "Ann"},
        {"\"Ann\" <sip:2001@host>", "7", "Ann"},
        {"sip:2001@host", "0", "2001"},
        {"sip:2001@host", "1", "2001"},
        {"\"Ann\" <sip:2001>", "0", "Ann"},
        {"\"Ann\" <sip:2001>", "1", "Ann"},
        {"anonymous", "0", "anonymous"},
        {"anonymous", "1", "anonymous"},
        {"", "0", ""},
        {"\"Ann\"<sip:2001@host>", "1", "An"},
        {"\"a@b\" <sip:2001@host>", "0", ""},
        {gbk_name, "1", "张三"},
        {"sip:1234567890123456789012345@host", "0", "1234567890123456789012345"},
    };
    for (const auto &c : cases) {
        set("IncomingMode", c.mode);
        offer(c.text.c_str());
        std::vector<Event> e = take_events();
        // The loop does not pump, so the ChangeState events of the offers stay queued and the
        // notice is the only event.
        ASSERT_EQ(e.size(), 1u) << c.text;
        EXPECT_EQ(e[0].id, kCallIncomeNotify);
        EXPECT_EQ(e[0].args, (std::vector<std::string>{c.id, ""})) << c.text << " mode " << c.mode;
        // The record keeps at most 19 characters (here in the ANSI code page).
        std::string kept = c.id == "张三" ? korvant::ansi_from_utf8("张三") : c.id.substr(0, 19);
        // The event carries the whole id while the record is cut: the 25 digits of the last case
        // are kept as 1234567890123456789.
        EXPECT_EQ(callerid(), kept) << c.text;
    }
}

TEST_F(CallStateTest, OnlyNotifyModeZeroFiresTheNoticeAtOnce)
{
    struct {
        const char *mode;
        bool fires;
    } cases[] = {{"0", true}, {"1", false}, {"2", false}};
    for (const auto &c : cases) {
        set("CallNotifyMode", c.mode);
        offer();
        pump();
        std::vector<Event> e = take_events();
        // The state change comes in every mode, so the count is 2 with the notice and 1 without
        // it.
        ASSERT_EQ(e.size(), c.fires ? 2u : 1u) << c.mode;
        EXPECT_EQ(e.back().id, kChangeState);
        if (c.fires) {
            EXPECT_EQ(e[0].id, kCallIncomeNotify);
        }
    }
}

TEST_F(CallStateTest, WithoutCtiClientTheStatesAndEventsGoOn)
{
    // The handlers below must cope with a null client, so the test first makes sure that none is
    // left from an earlier test.
    ASSERT_EQ(m_CtiClientStack, nullptr);
    control()->On_RecvDialing(0, "", "");
    offer();
    control()->On_RecvConnected(0);
    EXPECT_EQ(control_->get()->PickUp(), S_OK);
    EXPECT_EQ(control_->get()->HangUp(), S_OK);
    pump();
    // The notice comes first although dialing was reported before it: it fires inside the offered
    // handler, while the three state changes wait for the pump. PickUp and HangUp add no event.
    expect_events(take_events(), {{kCallIncomeNotify, {"2001", ""}, false},
                                  {kChangeState, {"9"}, false},
                                  {kChangeState, {"2"}, false},
                                  {kChangeState, {"1"}, false}});
}

TEST_F(CallStateTest, PickUpWhileIdleDoesNothing)
{
    connect_cti();
    // The test starts the ring itself, so that a PickUp that stopped it while idle would be
    // noticed.
    sndPlaySoundA(ring_.c_str(), SND_ASYNC | SND_LOOP);
    EXPECT_EQ(control_->get()->PickUp(), S_OK);
    expect_no_frame();
    EXPECT_EQ(platform::sound_playing(), ring_);
    pump();
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CallStateTest, PickUpInAnyOtherStateStopsTheRingAndSendsBusy)
{
    connect_cti();
    struct {
        const char *name;
        void (*enter)(CMirelda *);
        int32_t state;
    } cases[] = {
        {"ringing",
         [](CMirelda *c) { c->On_RecvOffered(0, "sip:2001@host", "", "", "", "", 0); },
         CALL_STATE_RINGING},
        {"dialing", [](CMirelda *c) { c->On_RecvDialing(0, "", ""); }, CALL_STATE_DIALING},
        {"talking", [](CMirelda *c) { c->On_RecvConnected(0); }, CALL_STATE_TALKING},
    };
    // The state carries over from one case to the next; each enter handler sets its own state
    // whatever the one before was.
    for (const auto &c : cases) {
        c.enter(control());
        expect_frame(1);
        // Started again in each case because PickUp, and the connected handler too, stop the ring.
        sndPlaySoundA(ring_.c_str(), SND_ASYNC | SND_LOOP);
        EXPECT_EQ(control_->get()->PickUp(), S_OK);
        EXPECT_EQ(platform::sound_playing(), "") << c.name;
        expect_frame(1);
        // The answer changes no state by itself.
        EXPECT_EQ(g_CallState, c.state) << c.name;
    }
    expect_no_frame();
}

TEST_F(CallStateTest, HangUpSendsTheIdleFrameInAnyState)
{
    connect_cti();
    // With no call at all the idle frame is still sent.
    EXPECT_EQ(control_->get()->HangUp(), S_OK);
    expect_frame(0);
    EXPECT_EQ(g_CallState, CALL_STATE_IDLE);

    offer();
    expect_frame(1);
    EXPECT_EQ(control_->get()->HangUp(), S_OK);
    expect_frame(0);
    // State and ring wait for the engine's report of the call's end.
    EXPECT_EQ(g_CallState, CALL_STATE_RINGING);
    EXPECT_EQ(platform::sound_playing(), ring_);
    pump();
    // HangUp posts no ChangeState of its own: the only state change in the queue is the 2 of the
    // offered call.
    expect_events(take_events(), {{kCallIncomeNotify, {"2001", ""}, false},
                                  {kChangeState, {"2"}, false}});
    expect_no_frame();
}

TEST_F(CallStateTest, KeepAliveOnlyWhileIdleAndOnlyForTimerOne)
{
    connect_cti();
    struct {
        const char *name;
        void (*enter)(CMirelda *);
        WPARAM timer;
        bool sends;
    } cases[] = {
        {"idle", nullptr, 1, true},
        {"idle, timer 2", nullptr, 2, false},
        {"dialing", [](CMirelda *c) { c->On_RecvDialing(0, "", ""); }, 1, false},
        {"ringing",
         [](CMirelda *c) { c->On_RecvOffered(0, "sip:2001@host", "", "", "", "", 0); }, 1,
         false},
        {"talking", [](CMirelda *c) { c->On_RecvConnected(0); }, 1, false},
    };
    // The idle cases must stay first, because no later case brings the state back to idle.
    for (const auto &c : cases) {
        if (c.enter) {
            c.enter(control());
            expect_frame(1);
        }
        // Posting the message by hand gives exactly one tick with a chosen timer id, without
        // waiting for a real timer.
        ASSERT_TRUE(PostMessage(control_->hwnd(), WM_TIMER, c.timer, 0));
        pump();
        if (c.sends)
            expect_frame(10);
        else
            EXPECT_TRUE(server_.quiet_for(200)) << c.name;
    }
}

TEST_F(CallStateTest, RunningTimerKeepsAliveUntilACallComes)
{
    connect_cti();
    ASSERT_NE(SetTimer(control_->hwnd(), 1, 100, nullptr), 0u);
    // A 100 ms timer can tick about four times in 450 ms; the test asks for three, which leaves
    // room for a late tick.
    platform::pump_messages_for(450);
    ASSERT_TRUE(KillTimer(control_->hwnd(), 1));
    int keepalives = 0;
    // The timer is already stopped, so the loop drains what was sent and ends when 300 ms bring no
    // frame. The limit of 20 ends it even if frames kept coming.
    for (Bytes f = server_.read_exact(28, 300); !f.empty() && keepalives < 20;
         f = server_.read_exact(28, 300), ++keepalives)
        EXPECT_EQ(f, state_frame("8001", 10));
    EXPECT_GE(keepalives, 3);

    control()->On_RecvConnected(0);
    expect_frame(1);
    // The same timer and the same time as before, now during a call, so that silence can only come
    // from the state.
    ASSERT_NE(SetTimer(control_->hwnd(), 1, 100, nullptr), 0u);
    platform::pump_messages_for(450);
    KillTimer(control_->hwnd(), 1);
    expect_no_frame();
}

TEST_F(CallStateTest, RegistrationFailureShowsTheBoxUnlessTheDomainIsThePlaceholder)
{
    struct {
        int status;
        const char *domain;
        bool box;
    } cases[] = {
        {403, "127.0.0.1:5060", true},
        {408, "", true},
        {-1, "example.org", true},
        {200, "127.0.0.1:5060", false},
        {403, "0.0.0.0:2080", false},
        {403, "0.0.0.0:20800", true},
    };
    for (const auto &c : cases) {
        set("Domain", c.domain);
        boxes_.texts.clear();
        // The box is presented inside the handler, so it can be checked without pumping.
        control()->On_RecvRegStatus(0, c.status, 0);
        if (c.box) {
            ASSERT_EQ(boxes_.texts.size(), 1u) << c.status << " " << c.domain;
            EXPECT_EQ(boxes_.texts[0], "register fail ！please check your account or network");
        } else {
            EXPECT_TRUE(boxes_.texts.empty()) << c.status << " " << c.domain;
        }
        EXPECT_EQ(g_CallState, CALL_STATE_IDLE);
    }
    pump();
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CallStateTest, AutoPickUpAnswersAfterTheDelay)
{
    connect_cti();
    set("IfAutoPickUp", "1");
    auto start = std::chrono::steady_clock::now();
    // The offered handler waits out the delay and answers before it returns, so the time this call
    // takes is the delay itself.
    offer();
    int64_t took = ctitest::ms_since(start);
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 3000);
    expect_frame(1);
    expect_frame(1);   // the answer's busy frame
    EXPECT_EQ(platform::sound_playing(), "");
    // The notice went before the wait; the state change after the handler.
    expect_events(take_events(), {{kCallIncomeNotify, {"2001", ""}, false}});
    pump();
    // No "1" follows, because the talking state needs the engine's connected event, which this
    // test does not send.
    expect_events(take_events(), {{kChangeState, {"2"}, false}});
}

TEST_F(CallStateTest, OtherAutoPickUpValuesLeaveTheCallRinging)
{
    connect_cti();
    set("IfAutoPickUp", "2");
    auto start = std::chrono::steady_clock::now();
    offer();
    // Only "1" turns the automatic answer on. With "2" the handler returns well before the 1500 ms
    // delay and sends the offered call's frame alone.
    EXPECT_LT(ctitest::ms_since(start), 1000);
    expect_frame(1);
    expect_no_frame();
    EXPECT_EQ(platform::sound_playing(), ring_);
}

TEST_F(CallStateTest, TraceLinesOfTheHandlers)
{
    std::string ring = dir_ + "/ring%s.wav";   // a file name is no format
    write_wav(ring);
    set("RingName", ring.c_str());
    set("Iflog", "1");
    set("IntervalSendIdleMsg", "30");
    connect_cti();
    // Posted and pumped before the dialing event, since the timer does its work only while the
    // state is idle.
    ASSERT_TRUE(PostMessage(control_->hwnd(), WM_TIMER, 1, 0));
    pump();
    control()->On_RecvDialing(0, "", "");
    offer("\"Ann\" <sip:2001@host>");
    EXPECT_EQ(platform::sound_playing(), ring);
    control_->get()->PickUp();
    control()->On_RecvConnected(0);
    control_->get()->HangUp();
    control()->On_RecvRegStatus(0, 200, 0);
    control()->On_RecvRegStatus(0, 403, 0);

    std::vector<std::string> want = {
        "OnTimer SendIPStateChangeMsg,Interval=30",
        "On_RecvDialing,Caller:,Callee:",
        ring,
        "offered:\"Ann\" <sip:2001@host>",
        "callerid:2001",
        "pick up",
        "call connected",
        "hang up",
        "On_RecvRegStatus register success",
        "On_RecvRegStatus register fail",
    };
    std::vector<std::string> got = log_texts();
    // Counts how many wanted lines appear in this order; other lines in between are skipped. With
    // a, b wanted, the log a, x, b matches fully, while b, a stops at 1 and the message names b as
    // missing.
    size_t at = 0;
    for (const std::string &line : got)
        if (at < want.size() && line == want[at])
            ++at;
    EXPECT_EQ(at, want.size()) << "missing: " << (at < want.size() ? want[at] : "");
}

}  // namespace
