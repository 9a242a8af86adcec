// One call end to end: korvant-host drives the real control and engine by
// script, sipp is the registrar, the caller and the called party, and the
// CTI server logs every frame the control sends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/engine/harness.h"

namespace {

using e2etest::Bytes;
using e2etest::CtiServer;
using e2etest::Host;
using Settings = std::vector<std::pair<std::string, std::string>>;

const char kWorkNo[] = "7001";
const char kPassword[] = "pw7001";
const char kPhoneNo[] = "8001";

class CallRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = e2etest::private_environment("e2e");
        work_ = dir_ + "/work";
        std::string out;
        ASSERT_TRUE(e2etest::register_control(&out)) << out;
        sip_port_ = enginetest::free_udp_port();
        for (int i = 0; i < 20 && (reg_port_ == 0 || reg_port_ == sip_port_); ++i)
            reg_port_ = enginetest::free_udp_port();
        int rtp = enginetest::free_port_block(20);
        e2etest::write_param_txt(work_, sip_port_, rtp, rtp + 19);
    }

    // Settings, engine start, CTI connection and login.
    std::string prologue(int cti_port, const Settings &extra = {}) const
    {
        Settings settings = {{"UserName", "1001"},
                             {"Pwd", "secret"},
                             {"Domain", "127.0.0.1:" + std::to_string(reg_port_)},
                             {"IntervalSendIdleMsg", "0"}};
        settings.insert(settings.end(), extra.begin(), extra.end());
        std::string s;
        for (const auto &kv : settings)
            s += "SetValue \"" + kv.first + "\" \"" + kv.second + "\"\n";
        s += "InitIp\n";
        s += "ConnectServer \"127.0.0.1\" " + std::to_string(cti_port) + "\n";
        s += std::string("Login \"") + kWorkNo + "\" \"" + kPassword + "\" \"" + kPhoneNo +
             "\" 0\n";
        s += "expect LoginResponse 1\n";
        return s;
    }

    // The caller (sipp) once the engine runs and the agent is logged in: INVITE, our answer, BYE after pause_ms.
    std::unique_ptr<enginetest::Sipp> call_in(Host &host, const enginetest::RtpPeer &rtp,
                                              int pause_ms,
                                              const std::string &scenario = "engine_uac_call.xml")
    {
        if (!host.wait_output("event LoginResponse 1", 15000)) {
            ADD_FAILURE() << "no login\n" << host.out() << host.err();
            return nullptr;
        }
        return std::make_unique<enginetest::Sipp>(
            scenario, enginetest::free_udp_port(),
            std::vector<std::string>{"-key", "rtpport", std::to_string(rtp.port()), "-d",
                                     std::to_string(pause_ms),
                                     "127.0.0.1:" + std::to_string(sip_port_)});
    }

    // The host ran its script to the end without a message box or an error.
    static void expect_clean_run(Host &host)
    {
        EXPECT_EQ(host.wait(60000), 0) << host.out() << host.err();
        EXPECT_EQ(host.out().find("messagebox"), std::string::npos) << host.out();
        EXPECT_EQ(host.err().find("korvant-host:"), std::string::npos) << host.err();
    }

    // sipp as the registrar and the far end's server on reg_port_, its
    // media to rtp.
    std::unique_ptr<enginetest::Sipp> server_sipp(const enginetest::RtpPeer &rtp)
    {
        return std::make_unique<enginetest::Sipp>(
            "e2e_server.xml", reg_port_,
            std::vector<std::string>{"-key", "rtpport", std::to_string(rtp.port())}, 1);
    }

    // A call in that ran to its end: the host's clean run, then the
    // caller's and the registrar's scenarios.
    static void expect_call_done(Host &host, enginetest::Sipp &caller, enginetest::Sipp &registrar)
    {
        expect_clean_run(host);
        EXPECT_EQ(caller.wait(10000), 0);
        EXPECT_EQ(registrar.wait(10000), 0);
    }

    // The frames of the one connection, byte for byte: the heartbeat first,
    // then the expected ones with any later heartbeat left out.
    static void expect_frames(CtiServer &cti, const std::vector<Bytes> &expected)
    {
        EXPECT_EQ(cti.stop(), 0) << cti.log();
        std::vector<std::string> got, want;
        size_t beats = 0;
        std::vector<e2etest::Frame> frames = cti.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].type(), 255) << cti.log();
        for (const auto &f : frames) {
            EXPECT_EQ(f.conn, 1);
            if (f.type() == 255) {
                EXPECT_EQ(e2etest::hex(f.bytes), e2etest::hex(ctitest::heartbeat_bytes()));
                ++beats;
                continue;
            }
            got.push_back(e2etest::hex(f.bytes));
        }
        EXPECT_GE(beats, 1u);
        for (const auto &b : expected)
            want.push_back(e2etest::hex(b));
        EXPECT_EQ(got, want) << cti.log();
    }

    // The notice fires inside the offered handler, each ChangeState after the
    // handler that made it. The engine posts dialing and offered one after
    // the other: when the window thread has taken the dialing event before
    // the offered one is posted, ChangeState(9) comes before the notice.
    static void expect_incoming_events(const Host &host, const std::vector<std::string> &rest)
    {
        const std::string notice = "event CallIncomeNotify \"2000\" \"\"";
        std::vector<std::string> notice_first = {"event LoginResponse 1", notice,
                                                 "event ChangeState 9", "event ChangeState 2"};
        std::vector<std::string> dialing_first = {"event LoginResponse 1", "event ChangeState 9",
                                                  notice, "event ChangeState 2"};
        notice_first.insert(notice_first.end(), rest.begin(), rest.end());
        dialing_first.insert(dialing_first.end(), rest.begin(), rest.end());
        std::vector<std::string> got = host.events();
        EXPECT_TRUE(got == notice_first || got == dialing_first) << host.out();
    }

    static Bytes login() { return e2etest::login_frame(kWorkNo, kPassword, kPhoneNo, 0); }
    static Bytes busy() { return e2etest::state_frame(kPhoneNo, 1); }
    static Bytes idle() { return e2etest::state_frame(kPhoneNo, 0); }

    void recorded_call(int compress);

    std::string dir_, work_;
    int sip_port_ = 0;
    int reg_port_ = 0;
};

// A short pause before the release, as a host's agent takes.
const char kRelease[] = "wait 500\nrelease\n";

// When sipp logged the first message that begins with start: ms of the
// day from the line before it ("----... 2026-12-31 10:06:23.085136"), or -1.
int64_t received_at_ms(const std::string &log, const std::string &start)
{
    size_t at = log.find("\n" + start);
    if (at == std::string::npos)
        return -1;
    size_t stamp = log.rfind("----- ", at);
    if (stamp == std::string::npos)
        return -1;
    int y, mo, d, h, mi;
    double sec;
    if (sscanf(log.c_str() + stamp + 6, "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &sec) != 6)
        return -1;
    return (static_cast<int64_t>(h) * 3600 + mi * 60) * 1000 + static_cast<int64_t>(sec * 1000);
}

const char kIncomingEvents[] = "expect CallIncomeNotify \"2000\" within 15000\n"
                               "expect ChangeState 9\n"
                               "expect ChangeState 2\n";

TEST_F(CallRoad, IncomingCallAnsweredByPickUpAndEndedByTheCaller)
{
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port()) + kIncomingEvents +
                         "PickUp\n"
                         "expect ChangeState 1\n"
                         "expect ChangeState 0 within 10000\n"
                         + kRelease);
    auto caller = call_in(host, rtp, 1000);
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);
    expect_incoming_events(host, {"event ChangeState 1", "event ChangeState 0"});
    // Dialing, offered, PickUp and connected are busy; the call end idle.
    expect_frames(cti, {login(), busy(), busy(), busy(), busy(), idle()});
}

TEST_F(CallRoad, AutomaticAnswerComesAbout1500msAfterTheOffer)
{
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port(), {{"IfAutoPickUp", "1"}}) + kIncomingEvents +
                         "expect ChangeState 1 within 5000\n"
                         "expect ChangeState 0 within 10000\n"
                         + kRelease);
    auto caller = call_in(host, rtp, 1000);
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);
    expect_incoming_events(host, {"event ChangeState 1", "event ChangeState 0"});
    expect_frames(cti, {login(), busy(), busy(), busy(), busy(), idle()});
    // The caller sees the answer about 1500 ms after the ringing (the busy
    // frames go out on the socket thread's 200 ms turns, too coarse for this).
    std::string log = caller->messages();
    int64_t ringing = received_at_ms(log, "SIP/2.0 180 ");
    int64_t answer = received_at_ms(log, "SIP/2.0 200 ");
    ASSERT_GE(ringing, 0) << log;
    ASSERT_GE(answer, 0) << log;
    EXPECT_GE(answer - ringing, 1450);
    EXPECT_LE(answer - ringing, 2500);
}

TEST_F(CallRoad, CallerWhoGivesUpWhileRingingEndsTheCall)
{
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port()) + kIncomingEvents +
                         "expect ChangeState 0 within 10000\n" + kRelease);
    auto caller = call_in(host, rtp, 1000, "e2e_caller_cancel.xml");
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);
    expect_incoming_events(host, {"event ChangeState 0"});
    expect_frames(cti, {login(), busy(), busy(), idle()});
}

TEST_F(CallRoad, CallNoticeFromTheCtiServerWhenCallNotifyModeIs1)
{
    // The server tells of the call once the agent is busy with it.
    CtiServer cti(dir_, "expect 23 2\nincome \"2000\" \"vip\"\n");
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port(), {{"CallNotifyMode", "1"}}) +
                         "expect ChangeState 9 within 15000\n"
                         "expect ChangeState 2\n"
                         "expect CallIncomeNotify \"2000\" \"vip\"\n"
                         "PickUp\n"
                         "expect ChangeState 1\n"
                         "expect ChangeState 0 within 10000\n" +
                         kRelease);
    auto caller = call_in(host, rtp, 1000);
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);
    EXPECT_EQ(host.events(), (std::vector<std::string>{
                                 "event LoginResponse 1",
                                 "event ChangeState 9",
                                 "event ChangeState 2",
                                 "event CallIncomeNotify \"2000\" \"vip\"",
                                 "event ChangeState 1",
                                 "event ChangeState 0",
                             }));
    expect_frames(cti, {login(), busy(), busy(), busy(), busy(), idle()});
}

TEST_F(CallRoad, CallGoesOnWhenTheCtiServerDropsTheLink)
{
    CtiServer cti(dir_, "expect 23 2\nclose\n");
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port()) + kIncomingEvents +
                         "expect ServerDisconnect\n"
                         "PickUp\n"
                         "expect ChangeState 1\n"
                         "expect ChangeState 0 within 10000\n" +
                         kRelease);
    auto caller = call_in(host, rtp, 1000);
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);
    expect_incoming_events(host,
                           {"event ServerDisconnect", "event ChangeState 1", "event ChangeState 0"});
    // Nothing reconnects: the later state frames go nowhere.
    expect_frames(cti, {login(), busy(), busy()});
}

TEST_F(CallRoad, LogOffRightBeforeTheReleaseStillReachesTheServer)
{
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    // No engine: only the CTI side of the agent's day.
    Host host(work_, "ConnectServer \"127.0.0.1\" " + std::to_string(cti.port()) +
                         "\n"
                         "Login \"7001\" \"pw7001\" \"8001\" 0\n"
                         "expect LoginResponse 1\n"
                         "LogOff \"7001\" 3 \"home\"\n"
                         "release\n");
    expect_clean_run(host);
    EXPECT_NE(host.out().find("LogOff ret=112\n"), std::string::npos) << host.out();
    Bytes logoff = ctitest::frame(3, 112);
    ctitest::put_text(logoff, 4, kWorkNo);
    ctitest::put_be32(logoff, 56, 3);
    ctitest::put_text(logoff, 60, "home");
    expect_frames(cti, {login(), logoff});
}

TEST_F(CallRoad, OutgoingCallFromDialoutIpEndedByHangUp)
{
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    enginetest::Sipp server("e2e_server.xml", reg_port_,
                            {"-key", "rtpport", std::to_string(rtp.port())}, 2);
    Host host(work_, prologue(cti.port()) +
                         "DialoutIp \"2000\"\n"
                         "expect ChangeState 9\n"
                         "expect ChangeState 1\n"
                         "wait 500\n"
                         "HangUp\n"
                         "expect ChangeState 0\n"
                         + kRelease);
    expect_clean_run(host);
    EXPECT_EQ(server.wait(10000), 0);
    EXPECT_NE(server.messages().find("INVITE sip:2000@127.0.0.1:" + std::to_string(reg_port_) +
                                     " SIP/2.0"),
              std::string::npos)
        << server.messages();
    EXPECT_EQ(host.events(), (std::vector<std::string>{
                                 "event LoginResponse 1",
                                 "event ChangeState 9",
                                 "event ChangeState 1",
                                 "event ChangeState 0",
                             }));
    // DialoutIp, dialing and connected are busy; HangUp and the call end idle.
    expect_frames(cti, {login(), busy(), busy(), busy(), idle(), idle()});
}

void CallRoad::recorded_call(int compress)
{
    std::string root = work_ + "/rec";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    CtiServer cti(dir_);
    ASSERT_GT(cti.port(), 0);
    enginetest::RtpPeer rtp;
    rtp.send_tone(true, 1000.0);
    auto registrar = server_sipp(rtp);
    Host host(work_, prologue(cti.port(), {{"IfRecord", "1"},
                                           {"IfSendRecordMsg", "1"},
                                           {"IfCompress", std::to_string(compress)},
                                           {"RecordDir", root}}) +
                         kIncomingEvents +
                         "PickUp\n"
                         "expect ChangeState 1\n"
                         "expect RecordCompleteNotify within 10000\n"
                         "expect ChangeState 0\n"
                         + kRelease);
    auto caller = call_in(host, rtp, 2000);
    ASSERT_TRUE(caller);
    expect_call_done(host, *caller, *registrar);

    // The path: day folder under the root, named by the start and the caller id.
    std::vector<std::string> events = host.events();
    ASSERT_EQ(events.size(), 7u) << host.out();
    // Fired inside the call-end handler, before the posted ChangeState(0).
    expect_incoming_events(host, {"event ChangeState 1", events[5], "event ChangeState 0"});
    std::string suffix = compress == 1 ? "_gsm.wav" : ".wav";
    std::smatch m;
    std::string line = events[5];
    std::regex shape("event RecordCompleteNotify \"" + root +
                     "/((\\d{4})-(\\d\\d)-(\\d\\d))/(\\1_(\\d\\d)-(\\d\\d)-(\\d\\d)_2000" + suffix +
                     ")\"");
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    std::string day = m[1], name = m[5];
    std::string path = root + "/" + day + "/" + name;

    if (compress == 1) {
        std::string pcm = path.substr(0, path.size() - 8) + ".wav";
        EXPECT_FALSE(enginetest::file_exists(pcm));
        std::string gsm = enginetest::read_text(path);
        ASSERT_GT(gsm.size(), 60u + 65u * 25u);  // a second at least
        EXPECT_EQ(gsm.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(static_cast<uint8_t>(gsm[20]) | static_cast<uint8_t>(gsm[21]) << 8, 49);
    } else {
        enginetest::WavFile wav = enginetest::read_wav(path);
        ASSERT_TRUE(wav.ok) << path;
        EXPECT_TRUE(wav.sizes_complete);
        EXPECT_EQ(wav.rate, 8000);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.bits, 16);
        ASSERT_GE(wav.samples.size(), 8000u);
        // The caller's tone is in the recording.
        EXPECT_GT(enginetest::tone_ratio(wav.samples, 1000.0), 0.5);
    }

    // The record frame names the file below ".\record_wav" whatever the root.
    std::tm start = {};
    start.tm_year = std::stoi(m[2]) - 1900;
    start.tm_mon = std::stoi(m[3]) - 1;
    start.tm_mday = std::stoi(m[4]);
    start.tm_hour = std::stoi(m[6]);
    start.tm_min = std::stoi(m[7]);
    start.tm_sec = std::stoi(m[8]);
    start.tm_isdst = -1;
    auto starttime = static_cast<int32_t>(mktime(&start));
    int32_t duration = -1;
    for (const auto &f : cti.frames())
        if (f.type() == 48)
            duration = e2etest::get_be32(f.bytes, 32);
    EXPECT_GE(duration, 1);
    EXPECT_LE(duration, 10);
    Bytes record = e2etest::record_frame(kPhoneNo, 0, starttime, duration, "2000",
                                         ".\\record_wav\\" + day + "\\" + name);
    expect_frames(cti, {login(), busy(), busy(), busy(), busy(), idle(), record});
}

TEST_F(CallRoad, RecordedCallLeavesItsWavAndSendsTheRecordFrame)
{
    recorded_call(0);
}

TEST_F(CallRoad, CompressedRecordingKeepsOnlyTheGsmFile)
{
    recorded_call(1);
}

}  // namespace
