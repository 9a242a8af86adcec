// The agent's call commands and transfers with the real engine: the control
// started by InitIp registers with sipp, which is also the far end of the
// agent's call (the control's Domain). What the commands send is read back
// from sipp's message log; the transfer notices from a CTI server on
// 127.0.0.1. Each case runs in a child process (the engine lives per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/app_msgbox.h"
#include "tests/agent_startup/startup_support.h"
#include "tests/cti/cti_test_support.h"
#include "tests/engine/harness.h"

using namespace control_test;
using namespace startup_test;
using namespace enginetest;
using ctitest::Bytes;
using ctitest::notify_frame;
using ctitest::state_frame;

namespace {

const DISPID kChangeState = 6;

// One SIP message of sipp's log: when sipp logged it, whether it came in,
// its first line, and the whole text.
struct SipMessage {
    double ms;
    bool received;
    std::string start;
    std::string text;
};

std::vector<SipMessage> sip_messages(const std::string &log)
{
    std::vector<SipMessage> out;
    std::istringstream in(log);
    std::string line;
    SipMessage *cur = nullptr;
    bool header = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        double t = sipp_stamp_ms(line);
        if (t >= 0) {
            out.push_back({t, false, "", ""});
            cur = &out.back();
            header = true;
            continue;
        }
        if (!cur)
            continue;
        if (header) {
            if (line.find("message received") != std::string::npos)
                cur->received = true;
            if (line.find("message") != std::string::npos)
                continue;
            if (line.empty())
                continue;
            header = false;
            cur->start = line;
        }
        cur->text += line + "\n";
    }
    return out;
}

// The requests of a method that sipp received, in order.
std::vector<SipMessage> requests(const std::string &log, const std::string &method)
{
    std::vector<SipMessage> out;
    for (const SipMessage &m : sip_messages(log))
        if (m.received && m.start.rfind(method + " ", 0) == 0)
            out.push_back(m);
    return out;
}

std::string header_value(const SipMessage &m, const std::string &name)
{
    std::smatch found;
    if (std::regex_search(m.text, found, std::regex("\n" + name + ": *([^\n]*)")))
        return found[1];
    return "";
}

// The DTMF signal of an INFO body ("Signal=1\r\nDuration=160").
std::string signal_of(const SipMessage &m)
{
    std::smatch found;
    if (std::regex_search(m.text, found, std::regex("\nSignal=(.)\n+Duration=160")))
        return found[1];
    return "?";
}

// The agent: a control started by InitIp as user 1001 with sipp at its
// Domain, and a CTI client with the agent's phone number 8001.
class Agent {
public:
    using Settings = std::vector<std::pair<const char *, const char *>>;
    explicit Agent(const Settings &settings = Settings())
    {
        use_private_state();
        write_param_txt(sip_port_);
        far_ = std::make_unique<Sipp>("control_far_end.xml", far_port_,
                                      std::vector<std::string>{"-key", "rtpport",
                                                               std::to_string(rtp_.port())},
                                      2);
        control_ = std::make_unique<ActiveControl>();
        control_->advise(&sink_);
        EXPECT_EQ(set(phone(), "Iflog", "1"), 1);
        EXPECT_EQ(set(phone(), "UserName", "1001"), 1);
        EXPECT_EQ(set(phone(), "Domain", domain().c_str()), 1);
        for (const auto &s : settings)
            EXPECT_EQ(set(phone(), s.first, s.second), 1) << s.first;
        // The registration's answer may come before the control takes
        // events; the calls do not wait for it.
        EXPECT_EQ(init_ip(phone()), 0);

        LONG ret = 99;
        EXPECT_EQ(phone()->ConnectServer(wide("127.0.0.1").get(), server_.port(), &ret), S_OK);
        EXPECT_EQ(ret, 0);
        EXPECT_TRUE(server_.accept_peer());
        EXPECT_EQ(server_.read_exact(14), ctitest::heartbeat_bytes());
        ret = 0;
        EXPECT_EQ(phone()->Login(wide("w1").get(), wide("pw").get(), wide("8001").get(), 0, &ret),
                  S_OK);
        EXPECT_EQ(ret, 212);
        EXPECT_EQ(server_.read_exact(212).size(), 212u);
    }
    ~Agent()
    {
        control_.reset();   // stops the engine, deletes the CTI client
    }

    IMirelda *phone() { return control_->get(); }
    CMirelda *object() { return control_->object(); }
    std::string domain() const { return "127.0.0.1:" + std::to_string(far_port_); }
    Sipp &far() { return *far_; }
    RtpPeer &rtp() { return rtp_; }
    ctitest::TestCtiServer &server() { return server_; }
    BoxRecorder &boxes() { return boxes_; }

    bool pump_until_event(DISPID id, int timeout_ms = 3000)
    {
        return platform::pump_messages_until(
            [&] {
                for (const control_test::Event &e : sink_.events)
                    if (e.id == id)
                        return true;
                return false;
            },
            timeout_ms);
    }

    // Pumps the window thread until ChangeState(state) has fired `count` times.
    bool pump_until_state(int state, int timeout_ms = 10000, size_t count = 1)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            size_t seen = 0;
            for (const control_test::Event &e : sink_.events)
                if (e.id == kChangeState && e.args.at(0) == std::to_string(state))
                    ++seen;
            if (seen >= count)
                return true;
            platform::pump_messages_for(50);
        }
        return false;
    }

    // The agent's call to `dialled`, connected.
    void call(const char *dialled = "2001")
    {
        EXPECT_EQ(phone()->DialoutIp(wide(dialled).get()), S_OK);
        EXPECT_TRUE(pump_until_state(CALL_STATE_TALKING));
    }
    // The agent hangs up; sipp has seen both of its calls end.
    void hang_up()
    {
        EXPECT_EQ(phone()->HangUp(), S_OK);
        EXPECT_TRUE(pump_until_state(CALL_STATE_IDLE));
        EXPECT_EQ(far_->wait(10000), 0);
    }

    // Whole frames that reach the server within ms, in order.
    std::vector<Bytes> frames(int ms = 500)
    {
        std::vector<Bytes> out;
        for (int i = 0; i < 100; ++i) {
            Bytes head = server_.read_exact(4, ms);
            if (head.size() < 4)
                break;
            size_t body = static_cast<size_t>(head[2] << 8 | head[3]);
            Bytes rest = server_.read_exact(body, ms);
            head.insert(head.end(), rest.begin(), rest.end());
            out.push_back(head);
        }
        return out;
    }
    std::vector<Bytes> frames_of_type(uint8_t type, int ms = 500)
    {
        std::vector<Bytes> out;
        for (const Bytes &f : frames(ms))
            if (f[1] == type)
                out.push_back(f);
        return out;
    }

private:
    int far_port_ = free_udp_port();
    int sip_port_ = free_udp_port();
    RtpPeer rtp_;
    std::unique_ptr<Sipp> far_;
    BoxRecorder boxes_;
    EventSink sink_;
    ctitest::TestCtiServer server_;
    std::unique_ptr<ActiveControl> control_;
};

TEST(CallCommandsSip, DialoutPlacesTheCallWithItsFields)
{
    struct {
        const char *label;
        const char *dialled;
        const char *caller;   // DialoutIp2's CallerNum; null for DialoutIp
        const char *display;  // the quoted display name of From
        const char *sid;
        const char *extra;
    } cases[] = {
        {"DialoutIp", "2001|77|note", nullptr, "\"\"", "77", "note"},
        {"DialoutIp2", "2001||note", "5550100", "\"5550100\"", "note", ""},
        {"DialoutIp2 without caller", "2001", "", "\"\"", "", ""},
    };
    for (const auto &c : cases) {
        expect_child([c] {
            Agent agent;
            if (c.caller)
                agent.phone()->DialoutIp2(wide(c.dialled).get(), wide(c.caller).get());
            else
                agent.phone()->DialoutIp(wide(c.dialled).get());
            EXPECT_TRUE(agent.pump_until_state(CALL_STATE_DIALING));
            EXPECT_TRUE(agent.pump_until_state(CALL_STATE_TALKING));
            {
                platform::Lock guard(agent.object()->m_CallLock);
                EXPECT_STREQ(agent.object()->strSid, c.sid);
                EXPECT_STREQ(agent.object()->strExtra, c.extra);
                EXPECT_STREQ(agent.object()->RecordInfo.callerid, "2001");
                EXPECT_EQ(agent.object()->RecordInfo.calltype, 1);
            }
            agent.hang_up();

            auto invites = requests(agent.far().messages(), "INVITE");
            ASSERT_EQ(invites.size(), 1u) << agent.far().messages();
            EXPECT_EQ(invites[0].start, "INVITE sip:2001@" + agent.domain() + " SIP/2.0");
            std::string from = header_value(invites[0], "From");
            EXPECT_EQ(from.rfind(std::string(c.display) + " <sip:1001@" + agent.domain() + ">", 0),
                      0u)
                << from;
            // The busy frame of the dial, then those of dialing and connected,
            // then the idle frame of the hang-up and of the call's end.
            std::vector<Bytes> states = agent.frames_of_type(23);
            std::vector<Bytes> want = {state_frame("8001", 1), state_frame("8001", 1),
                                       state_frame("8001", 1), state_frame("8001", 0),
                                       state_frame("8001", 0)};
            EXPECT_EQ(states, want);
            EXPECT_TRUE(agent.boxes().boxes.empty());
        }, c.label);
    }
}

TEST(CallCommandsSip, NoSoundDeviceShowsTheBox)
{
    expect_child([] {
        Agent agent;
        // PortAudio's default device, which a machine without sound lacks.
        unsetenv("TESSARO_SOUND_DEVICE");
        agent.phone()->DialoutIp(wide("2001").get());
        if (agent.boxes().boxes.empty()) {
            agent.hang_up();
            GTEST_SKIP() << "this machine has a sound device";
        }
        ASSERT_EQ(agent.boxes().boxes.size(), 1u);
        EXPECT_EQ(agent.boxes().boxes[0].text, korvant::ansi_from_utf8("请检测音频设备是否正常"));
        // The busy frame went before and is not taken back; no call went out.
        EXPECT_EQ(agent.frames(), std::vector<Bytes>{state_frame("8001", 1)});
        platform::pump_messages_for(300);
        EXPECT_TRUE(requests(agent.far().messages(), "INVITE").empty());
        EXPECT_EQ(g_CallState, CALL_STATE_IDLE);
    });
}

TEST(CallCommandsSip, DigitsAndFeatureCodesGoOutAsInfo)
{
    expect_child([] {
        Agent agent(Agent::Settings{{"DtmfMode", "1"}});
        agent.call();
        agent.phone()->SendDTMF(wide("12").get());
        agent.phone()->TransBack();
        agent.phone()->ThreeConfer();
        platform::pump_messages_for(500);
        agent.hang_up();
        std::string signals;
        for (const SipMessage &m : requests(agent.far().messages(), "INFO")) {
            signals += signal_of(m);
            EXPECT_EQ(header_value(m, "Content-Type"), "application/dtmf-relay");
        }
        EXPECT_EQ(signals, "12#0");
    });
}

TEST(CallCommandsSip, HoldByReinviteAndResume)
{
    expect_child([] {
        Agent agent;   // HoldType 0
        agent.call();
        agent.phone()->CallOnHold(1);
        platform::pump_messages_for(500);
        agent.phone()->CallOnHold(2);   // neither: nothing is sent
        platform::pump_messages_for(300);
        agent.phone()->CallOnHold(0);
        platform::pump_messages_for(500);
        agent.hang_up();
        auto invites = requests(agent.far().messages(), "INVITE");
        ASSERT_EQ(invites.size(), 3u) << agent.far().messages();
        EXPECT_NE(invites[1].text.find("a=sendonly"), std::string::npos) << invites[1].text;
        EXPECT_EQ(invites[2].text.find("a=sendonly"), std::string::npos) << invites[2].text;
        EXPECT_EQ(invites[2].text.find("a=inactive"), std::string::npos) << invites[2].text;
        // Hold is no call state.
        EXPECT_FALSE(agent.pump_until_state(CALL_STATE_TALKING, 0, 2));
    });
}

TEST(CallCommandsSip, MusicOnHoldWithoutReinvite)
{
    expect_child([] {
        std::string sys = make_temp_dir("sys");
        setenv("TESSARO_SYSTEM_DIR", sys.c_str(), 1);
        write_tone_wav("hold.wav", 440, 2.0);
        Agent agent(Agent::Settings{{"HoldType", "1"}});
        agent.call();
        platform::pump_messages_for(300);
        int64_t t0 = agent.rtp().now_ms();
        agent.phone()->CallOnHold(1);
        platform::pump_messages_for(800);
        int64_t t1 = agent.rtp().now_ms();
        agent.phone()->CallOnHold(0);
        platform::pump_messages_for(300);
        agent.hang_up();
        EXPECT_GT(tone_ratio(agent.rtp().audio(t0 + 200, t1), 440), 0.5);
        EXPECT_EQ(requests(agent.far().messages(), "INVITE").size(), 1u);
    });
}

TEST(CallCommandsSip, TransferByReferNotifiesWhileTalking)
{
    expect_child([] {
        Agent agent(Agent::Settings{{"CallNotifyMode", "1"}});
        // The server's call notice names the caller of the transfer notice.
        Bytes income = ctitest::frame(5, 54 + 1);
        ctitest::put_text(income, 4, "13800138000");
        ASSERT_TRUE(agent.server().send_bytes(income));
        EXPECT_TRUE(agent.pump_until_event(DISPID_EV_CALLINCOMENOTIFY));
        agent.call();
        agent.phone()->Transfer(wide("8001").get());
        platform::pump_messages_for(500);
        EXPECT_TRUE(has_log_text("Transfer: sip:8001@" + agent.domain()));
        EXPECT_TRUE(has_log_text("Transfer,ret: 0"));
        agent.hang_up();
        // After the call: the engine refuses, and no notice goes.
        agent.phone()->Transfer(wide("8002").get());
        EXPECT_TRUE(has_log_text("Transfer,ret: -1"));

        auto refers = requests(agent.far().messages(), "REFER");
        ASSERT_EQ(refers.size(), 1u) << agent.far().messages();
        std::string target = header_value(refers[0], "Refer-To");
        EXPECT_TRUE(target == "sip:8001@" + agent.domain() ||
                    target == "<sip:8001@" + agent.domain() + ">")
            << target;
        EXPECT_EQ(agent.frames_of_type(33),
                  std::vector<Bytes>{notify_frame(4, "8001", "8001", "13800138000")});
    });
}

TEST(CallCommandsSip, FeatureCodeTransfersSendCodeThenNumberAfterTheWait)
{
    struct {
        const char *label;
        HRESULT (STDMETHODCALLTYPE IMirelda::*method)(BSTR);
        const char *code;
        int32_t calltype;
    } cases[] = {
        {"BlindTransfer", &IMirelda::BlindTransfer, "*1", 3},
        {"ConsultTransfer", &IMirelda::ConsultTransfer, "*4", 4},
    };
    for (const auto &c : cases) {
        expect_child([c] {
            Agent agent(Agent::Settings{{"DtmfMode", "1"}});
            agent.call();
            (agent.phone()->*c.method)(wide("8001").get());
            platform::pump_messages_for(500);
            EXPECT_TRUE(has_log_text(std::string(c.label) + ":8001#"));
            agent.hang_up();

            auto infos = requests(agent.far().messages(), "INFO");
            std::string signals;
            for (const SipMessage &m : infos)
                signals += signal_of(m);
            EXPECT_EQ(signals, std::string(c.code) + "8001#");
            ASSERT_EQ(infos.size(), 7u);
            // The number follows the feature code after 2000 ms.
            EXPECT_GE(infos[2].ms - infos[1].ms, 1950);
            EXPECT_LT(infos[2].ms - infos[1].ms, 3000);
            EXPECT_LT(infos[1].ms - infos[0].ms, 500);
            EXPECT_EQ(agent.frames_of_type(33),
                      std::vector<Bytes>{notify_frame(c.calltype, "8001", "8001", "")});
        }, c.label);
    }
}

}  // namespace
