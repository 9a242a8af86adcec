// The agent's call commands and transfers through IMirelda, without a
// running engine: the dialled-text fields, the agent state frames and the
// transfer notices as a CTI server on 127.0.0.1 receives them, and the
// trace lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/app_msgbox.h"
#include "control/agent_login.h"
#include "control/control_fixture.h"
#include "tests/control/work_folder.h"
#include "control/cti_notice_buffers.h"
#include "cti/cti_test_support.h"
#include "tests/agent_startup/startup_support.h"
#include "platform/msgbox.h"

using namespace control_test;
using ctitest::Bytes;
using ctitest::notify_frame;
using ctitest::state_frame;

namespace {

// These 14 characters count towards the 255 allowed for a dialled URI, so a longer domain here
// shortens the longest number that still fits.
const char kDomain[] = "127.0.0.1:5080";

class CommandsTest : public ::testing::Test {
protected:
    // The order matters: the folder and the message box presenter are in place before the control
    // is created, so whatever the control writes or shows on creation already goes to the test's
    // own places.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(folder_.enter("korvant-commands"));
        dir_ = folder_.path();
        setenv("TESSARO_SOUND_DEVICE", "null", 1);
        platform::set_msgbox_presenter(&BoxLog::present, &boxes_);
        // The call state and the stored caller number are globals that outlive a control. Without
        // this reset a test would start with what the previous one in the process left there.
        g_CallState = CALL_STATE_IDLE;
        memset(g_CtiCallerNo, 0, sizeof g_CtiCallerNo);
        control_ = std::make_unique<ActiveControl>();
        ASSERT_NE(control_->hwnd(), nullptr);
        control_->advise(&sink_);
        set("Domain", kDomain);
        set("RingName", "");
    }
    void TearDown() override
    {
        // The control goes first, while the sink, the box log and the folder it may still use
        // exist. The presenter must be unset before the fixture ends, because it holds a pointer
        // to boxes_.
        control_.reset();
        // This pointer is global too, and WithoutCtiClientNothingIsSentAndNothingFails requires it
        // to be null when it starts.
        m_CtiClientStack = nullptr;
        platform::set_msgbox_presenter(nullptr, nullptr);
        g_CallState = CALL_STATE_IDLE;
        folder_.leave();
    }

    IMirelda *phone() { return control_->get(); }
    CMirelda *control() { return control_->object(); }

    void set(const char *name, const char *value)
    {
        set_setting(phone(), name, value);
    }

    // The control's CTI client connected to the test server by
    // ConnectServer, and the agent logged in with its phone number.
    void connect_cti(const char *agent = "8001") { log_in_agent(phone(), server_, "w1", agent); }
    // The server's call notice (type 5) for `caller`; a queue count behind
    // it shows that the control has taken it.
    void call_notice(const std::string &caller)
    {
        // The frame holds four header bytes, then the number at offset 4. A number of 50
        // characters ends at offset 53, which leaves one byte of the 55 behind it.
        Bytes income = ctitest::frame(5, 54 + 1);
        ctitest::put_text(income, 4, caller.substr(0, 50));
        Bytes queue = ctitest::frame(6, 8);
        ctitest::put_be32(queue, 4, 1);
        ASSERT_TRUE(server_.send_bytes(income));
        ASSERT_TRUE(server_.send_bytes(queue));
        size_t seen = queue_counts();
        // The wait is for the count to grow, not for it to be above zero, so queue events from an
        // earlier notice in the same test cannot end it early.
        ASSERT_TRUE(platform::pump_messages_until([&] { return queue_counts() > seen; }, 3000));
    }
    size_t queue_counts()
    {
        size_t n = 0;
        for (const Event &e : sink_.events)
            n += e.id == DISPID_EV_QUEUENUMNOTIFY;
        return n;
    }

    std::string sid()
    {
        // The returned string is built before the guard is released, so the caller gets a
        // consistent copy even if another thread changes the field afterwards. The two getters
        // below work the same way.
        platform::Lock guard(control()->m_CallLock);
        return control()->strSid;
    }
    std::string extra()
    {
        platform::Lock guard(control()->m_CallLock);
        return control()->strExtra;
    }
    std::string callerid()
    {
        platform::Lock guard(control()->m_CallLock);
        return control()->RecordInfo.callerid;
    }
    // Puts known leftovers into both fields so that a later check can tell a field that was
    // cleared from one that was never touched. strcpy does not check lengths, so pass only short
    // texts.
    void leave_fields(const char *s, const char *e)
    {
        platform::Lock guard(control()->m_CallLock);
        strcpy(control()->strSid, s);
        strcpy(control()->strExtra, e);
    }

    WorkFolder folder_;
    std::string dir_;
    BoxLog boxes_;
    EventSink sink_;
    ctitest::TestCtiServer server_;
    // Declared last, so even without TearDown the control would be destroyed before the sink and
    // the server declared above it.
    std::unique_ptr<ActiveControl> control_;
};

// As with strtok, a run of separators counts as one and no empty field is produced, so "2001||abc"
// gives two fields and "|||" gives none. The dialling tests below build on this.
TEST_F(CommandsTest, SplitStringFollowsStrtok)
{
    // 497 letters, the separator and "bc" make 500 characters. The cut at 499 drops only the final
    // "c", so the second field comes out as "b".
    std::string long_text = std::string(497, 'a') + "|bc";
    struct {
        std::string text;
        const char *separators;
        std::vector<std::string> fields;
    } cases[] = {
        {"2001|77|note", "|", {"2001", "77", "note"}},
        {"2001||abc", "|", {"2001", "abc"}},
        {"|2001|", "|", {"2001"}},
        {"|||", "|", {}},
        {"", "|", {}},
        {"2001", "|", {"2001"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"a b", "|", {"a b"}},
        // Only the first 499 characters are split.
        {long_text, "|", {std::string(497, 'a'), "b"}},
    };
    for (const auto &c : cases) {
        // The list starts with one entry to show that SplitString appends to the list it is given
        // and does not empty it first.
        CStringList list = {"kept"};
        control()->SplitString(c.text.c_str(), c.separators, list);
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), want) << c.text;
    }
}

// The first field becomes the caller id, the second strSid and the third strExtra, and further
// fields are dropped. Since empty fields vanish, "2001||note" puts "note" into strSid and leaves
// strExtra empty.
TEST_F(CommandsTest, DialledTextFillsSidExtraAndCallerId)
{
    connect_cti();
    // Both texts are longer than the fields they go to, so the expected values are shorter. The
    // 25-digit number in the last case is likewise cut to 19 digits for the caller id.
    std::string sid40(40, 's'), extra120(120, 'e');
    struct {
        std::string text;
        const char *sid;
        const char *extra;
        const char *callerid;
    } cases[] = {
        {"2001", "", "", "2001"},
        {"2001|77|note", "77", "note", "2001"},
        {"2001||note", "note", "", "2001"},
        {"|2001", "", "", "2001"},
        {"2001|a|b|c", "a", "b", "2001"},
        {"2001|" + sid40 + "|" + extra120, "sssssssssssssssssssssssssssss",
         "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
         "eeeeeeee",
         "2001"},
        {"1234567890123456789012345", "", "", "1234567890123456789"},
    };
    for (const auto &c : cases) {
        // Each text is dialled by both methods, which must treat it alike; the second argument of
        // DialoutIp2 must not show up in the three fields.
        for (int second = 0; second < 2; ++second) {
            leave_fields("old", "older");
            if (second)
                phone()->DialoutIp2(wide(c.text.c_str()).get(), wide("5550100").get());
            else
                phone()->DialoutIp(wide(c.text.c_str()).get());
            EXPECT_EQ(sid(), c.sid) << c.text;
            EXPECT_EQ(extra(), c.extra) << c.text;
            EXPECT_EQ(callerid(), c.callerid) << c.text;
            // One busy frame is expected per dial. Reading it here also keeps the stream aligned,
            // since an unread frame would be taken for the answer to the next case.
            EXPECT_EQ(server_.read_exact(28), state_frame("8001", 1)) << c.text;
        }
    }
    // The engine is not running: its refusal is no missing sound device.
    EXPECT_TRUE(boxes_.texts.empty());
    // Neither method changes the call state.
    EXPECT_EQ(g_CallState, CALL_STATE_IDLE);
}

TEST_F(CommandsTest, NothingToDialSendsNothingButClearsTheFields)
{
    connect_cti();
    // A text made only of separators splits into no fields, so it must behave like an empty text
    // and like a null BSTR.
    const char *cases[] = {"", "|||", nullptr};
    for (const char *text : cases) {
        leave_fields("77", "note");
        phone()->DialoutIp(wide(text).get());
        EXPECT_EQ(sid(), "");
        EXPECT_EQ(extra(), "");
        // The first method has just emptied the fields, so they are filled again; otherwise the
        // check on DialoutIp2 would pass without it doing anything.
        leave_fields("77", "note");
        phone()->DialoutIp2(wide(text).get(), wide("5550100").get());
        EXPECT_EQ(sid(), "");
        EXPECT_EQ(extra(), "");
    }
    // One check covers all six calls, because nothing was read from the server in the loop and a
    // frame from any of them would still be waiting.
    EXPECT_TRUE(server_.quiet_for(300));
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(CommandsTest, ANumberTooLongForTheUriIsNotDialled)
{
    connect_cti();
    set("Iflog", "1");
    // "sip:" + number + "@" + Domain must stay within 255 characters.
    std::string fits(255 - 5 - strlen(kDomain), '1');
    // With a domain of 14 characters, fits has 255 - 5 - 14 = 236 digits and its URI is exactly
    // 255 characters long. One more digit makes 256, the first length that is refused.
    std::string too_long = fits + "2";
    phone()->DialoutIp(wide((too_long + "|77").c_str()).get());
    // The number is refused, yet strSid holds the second field: the text is split and stored
    // whether or not the URI fits.
    EXPECT_EQ(sid(), "77");
    EXPECT_TRUE(server_.quiet_for(300));
    phone()->DialoutIp(wide(fits.c_str()).get());
    EXPECT_EQ(server_.read_exact(28), state_frame("8001", 1));
    EXPECT_TRUE(startup_test::has_log_text("DialoutIp: sip:" + fits + "@" + kDomain));
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(CommandsTest, TransferNoticeOnlyWhileTalking)
{
    connect_cti();
    // Gives the control the original caller's number, which the transfer notice must later carry
    // as its last field.
    call_notice("13800138000");
    struct {
        const char *name;
        void (*enter)(CMirelda *);
        bool talking;
    } states[] = {
        {"idle", nullptr, false},
        {"dialing", [](CMirelda *c) { c->On_RecvDialing(0, "", ""); }, false},
        {"ringing",
         [](CMirelda *c) { c->On_RecvOffered(0, "sip:2001@host", "", "", "", "", 0); }, false},
        {"talking", [](CMirelda *c) { c->On_RecvConnected(0); }, true},
    };
    // The states build on each other: the same control is moved from idle through dialing and
    // ringing to talking without a reset, so the order of the table matters. Idle needs no step
    // because SetUp leaves that state.
    for (const auto &s : states) {
        if (s.enter) {
            s.enter(control());
            // The handler's own busy frame has to be read before the transfer, or quiet_for would
            // see it and blame the transfer.
            EXPECT_EQ(server_.read_exact(28), state_frame("8001", 1)) << s.name;
        }
        phone()->Transfer(wide("8001").get());
        if (s.talking)
            EXPECT_EQ(server_.read_exact(308), notify_frame(4, "8001", "8001", "13800138000"));
        else
            EXPECT_TRUE(server_.quiet_for(200)) << s.name;
    }
    // A transfer changes no state by itself.
    EXPECT_EQ(g_CallState, CALL_STATE_TALKING);
}

TEST_F(CommandsTest, FeatureCodeTransfersWaitAndNotifyWhileTalking)
{
    // The agent's number differs from the target 8001 by one digit, so a notice with the two
    // swapped or cut short would not match.
    connect_cti("80011");
    struct {
        const char *name;
        HRESULT (STDMETHODCALLTYPE IMirelda::*method)(BSTR);
        int32_t calltype;
        bool talking;
    } cases[] = {
        {"blind, talking", &IMirelda::BlindTransfer, 3, true},
        {"consult, talking", &IMirelda::ConsultTransfer, 4, true},
        {"blind, idle", &IMirelda::BlindTransfer, 3, false},
        {"consult, idle", &IMirelda::ConsultTransfer, 4, false},
    };
    for (const auto &c : cases) {
        // Written directly instead of through a handler, so going back to idle between cases sends
        // no state frame.
        g_CallState = CALL_STATE_IDLE;
        if (c.talking) {
            control()->On_RecvConnected(0);
            EXPECT_EQ(server_.read_exact(28), state_frame("80011", 1));
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ((phone()->*c.method)(wide("8001").get()), S_OK);
        int64_t took = ctitest::ms_since(start);
        // The method itself blocks for at least two seconds before it returns, in the idle cases
        // as well, where no notice follows. The upper bound catches a wait that is done twice.
        EXPECT_GE(took, 2000) << c.name;
        EXPECT_LT(took, 3000) << c.name;
        if (c.talking)
            EXPECT_EQ(server_.read_exact(308), notify_frame(c.calltype, "80011", "8001", ""))
                << c.name;
        else
            EXPECT_TRUE(server_.quiet_for(200)) << c.name;
    }
}

TEST_F(CommandsTest, NoticeFieldsAreCutToTheirWidths)
{
    connect_cti("1391234567890123456");
    std::string target(60, '7');
    std::string ori(60, '9');   // the notice's field keeps 50
    // call_notice already cuts the 60 digits to 50, so the control receives a number that fills
    // its field completely.
    call_notice(ori);
    control()->On_RecvConnected(0);
    EXPECT_EQ(server_.read_exact(28), state_frame("1391234567890123456", 1));
    phone()->Transfer(wide(target.c_str()).get());
    Bytes got = server_.read_exact(308);
    // callee_no and ori_caller_no fill their 50 bytes without a NUL.
    EXPECT_EQ(got, notify_frame(4, "1391234567890123456", target, ori));
    // Stops the test on a short read, since the lines below index the buffer directly.
    ASSERT_EQ(got.size(), 308u);
    // callee_no takes bytes 58 to 107 and ori_caller_no bytes 108 to 157. Both last bytes hold a
    // digit, and byte 158 is the first one behind them.
    EXPECT_EQ(got[107], '7');
    EXPECT_EQ(got[157], '9');
    EXPECT_EQ(got[158], 0);
    // A null BSTR is the empty text.
    phone()->Transfer(nullptr);
    EXPECT_EQ(server_.read_exact(308), notify_frame(4, "1391234567890123456", "", ori));
}

TEST_F(CommandsTest, WithoutCtiClientNothingIsSentAndNothingFails)
{
    ASSERT_EQ(m_CtiClientStack, nullptr);
    // Puts the control in the talking state, the one in which Transfer would send a notice, so the
    // missing client really matters.
    control()->On_RecvConnected(0);
    EXPECT_EQ(phone()->Transfer(wide("8001").get()), S_OK);
    EXPECT_EQ(phone()->DialoutIp(wide("2001|77").get()), S_OK);
    EXPECT_EQ(sid(), "77");
    EXPECT_EQ(phone()->SendDTMF(wide("12").get()), S_OK);
    EXPECT_EQ(phone()->CallOnHold(1), S_OK);
    EXPECT_EQ(phone()->CallOnHold(0), S_OK);
    EXPECT_EQ(phone()->TransBack(), S_OK);
    EXPECT_EQ(phone()->ThreeConfer(), S_OK);
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(CommandsTest, TraceLines)
{
    set("Iflog", "1");
    set("DtmfMode", "1");
    phone()->DialoutIp(wide("2001|77|note").get());
    phone()->DialoutIp2(wide("2002").get(), wide("5550100").get());
    // A null second number is logged as empty text, which leaves the line ending in a bare comma.
    phone()->DialoutIp2(wide("2003").get(), nullptr);
    phone()->SendDTMF(wide("12#").get());
    phone()->CallOnHold(1);
    set("HoldType", "1");
    phone()->CallOnHold(0);
    phone()->CallOnHold(2);   // neither hold nor resume: no line
    phone()->TransBack();
    phone()->ThreeConfer();
    phone()->Transfer(wide("8001").get());
    phone()->BlindTransfer(wide("8002").get());
    // The feature code transfers append "#" to the target, so an empty target is logged as "#"
    // alone.
    phone()->ConsultTransfer(wide("").get());

    // The DTMF line contains a full-width colon, so its expected text is converted from this
    // file's UTF-8 to the ANSI text the log holds.
    std::vector<std::string> want = {
        std::string("DialoutIp: sip:2001@") + kDomain,
        std::string("DialoutIp2: sip:2002@") + kDomain + ",5550100",
        std::string("DialoutIp2: sip:2003@") + kDomain + ",",
        korvant::ansi_from_utf8("dtmfmode:1, senddtmf：12#"),
        "call on hold type 0",
        "cancel call on hold type 1",
        "TransBack",
        "ThreeConfer",
        std::string("Transfer: sip:8001@") + kDomain,
        "Transfer,ret: -1",   // the engine has no call
        "BlindTransfer:8002#",
        "ConsultTransfer:#",
    };
    // Lines that match a wanted text are collected in log order and other lines are ignored.
    // Comparing the whole list then catches a missing line, a repeated one and a wrong order.
    std::vector<std::string> got;
    for (const std::string &line : startup_test::log_texts()) {
        for (const std::string &w : want) {
            if (line == w)
                got.push_back(line);
        }
        EXPECT_EQ(line.find("hold type 2"), std::string::npos) << line;
    }
    EXPECT_EQ(got, want);
}

}  // namespace
