// Calls against sipp as the far end: incoming and outgoing calls with their
// callbacks, busy and unrung calls, display names, hold, transfer and music
// on hold. Each scenario runs in a child process of its own.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "engine/zbapi.h"
#include "tests/engine/harness.h"

using namespace enginetest;

namespace {

uint32_t my_thread()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// The engine started for calls: its SIP port, registrar nowhere.
int start_engine_for_calls(bool with_offered = true)
{
    install_callbacks(with_offered);
    int sip_port = free_udp_port();
    configure(sip_port, free_udp_port());
    return ZBAPI_StartServer() == 0 ? sip_port : 0;
}

std::vector<std::string> call_events()
{
    std::vector<std::string> out;
    for (const auto &e : EventLog::instance().events()) {
        if (e.name != "RegStatus")
            out.push_back(e.name);
    }
    return out;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += x + " ";
    return s;
}

TEST(EngineIncomingCall, ReportsEachStepAndAnswersOnTheCallingThread)
{
    expect_child([] {
        RtpPeer rtp;
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        // A null callback changes nothing: Idle still arrives.
        ZBAPI_SetCB_On_RecvIdle(nullptr);
        auto &log = EventLog::instance();
        Sipp far("engine_uac_call.xml", free_udp_port(),
                 {"-key", "rtpport", std::to_string(rtp.port()), "-d", "1500",
                  "127.0.0.1:" + std::to_string(sip_port)});
        ASSERT_TRUE(log.wait_for("Offered", 10000));
        auto ev = log.events();
        std::vector<Event> calls;
        for (const auto &e : ev) {
            if (e.name != "RegStatus")
                calls.push_back(e);
        }
        ASSERT_EQ(calls.size(), 2u) << joined(call_events());
        EXPECT_EQ(calls[0].name, "Dialing");
        EXPECT_EQ(calls[1].name, "Offered");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(calls[0].text, m, std::regex("Dialing\\((\\d+),null,null\\)")))
            << calls[0].text;
        std::string index = m[1];
        EXPECT_TRUE(std::regex_match(
            calls[1].text,
            std::regex("Offered\\(" + index +
                       ",\"Caller 2000\" ?<sip:2000@127\\.0\\.0\\.1:\\d+>.*,null,null,null,null,0\\)")))
            << calls[1].text;

        EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
        // Media became active inside the answer, on this thread.
        ev = log.events();
        std::vector<std::string> after;
        for (size_t i = calls.size(); i < ev.size(); ++i) {
            if (ev[i].name != "MediaActive" && ev[i].name != "Ringing")
                continue;
            after.push_back(ev[i].name);
            EXPECT_EQ(ev[i].thread, my_thread()) << ev[i].text;
        }
        ASSERT_EQ(after.size(), 2u) << joined(after);
        EXPECT_EQ(after[0], "MediaActive");
        EXPECT_EQ(after[1], "Ringing");
        EXPECT_TRUE(log.wait_for("Connected", 10000));
        EXPECT_TRUE(log.wait_for("Idle", 15000));
        EXPECT_EQ(far.wait(15000), 0);
        EXPECT_EQ(joined(call_events()), "Dialing Offered MediaActive Ringing Connected Idle ");
        for (const auto &e : log.events()) {
            if (e.name == "MediaActive" || e.name == "Ringing" || e.name == "Connected") {
                EXPECT_EQ(e.text, e.name + "(0)");
            }
            if (e.name == "Idle") {
                EXPECT_EQ(e.text, "Idle(0,0,null)");
            }
        }
        // The engine sent the call's audio to the far end.
        EXPECT_FALSE(rtp.packets().empty());
        ZBAPI_StopServer();
    });
}

TEST(EngineIncomingCall, WithoutOfferedCallbackNoRingingIsSent)
{
    expect_child([] {
        int sip_port = start_engine_for_calls(false);
        ASSERT_NE(sip_port, 0);
        RtpPeer rtp;
        Sipp far("engine_uac_no180.xml", free_udp_port(),
                 {"-key", "rtpport", std::to_string(rtp.port()),
                  "127.0.0.1:" + std::to_string(sip_port)});
        EXPECT_EQ(far.wait(15000), 0);
        for (const auto &n : call_events())
            EXPECT_NE(n, "Dialing");
        ZBAPI_StopServer();
    });
}

TEST(EngineIncomingCall, SecondCallIsBusyAndNotReported)
{
    expect_child([] {
        install_callbacks();
        int sip_port = free_udp_port();
        configure(sip_port, free_udp_port());
        // atoi reading: "2x" is 2.
        ZBAPI_CFG_SetValue("zbsrv.sip.channels", "2x");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        auto &log = EventLog::instance();
        RtpPeer rtp;
        Sipp first("engine_uac_call.xml", free_udp_port(),
                   {"-key", "rtpport", std::to_string(rtp.port()), "-d", "3000",
                    "127.0.0.1:" + std::to_string(sip_port)});
        ASSERT_TRUE(log.wait_for("Offered", 10000));
        EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
        ASSERT_TRUE(log.wait_for("Connected", 10000));
        size_t before = call_events().size();
        RtpPeer rtp2;
        Sipp second("engine_uac_busy.xml", free_udp_port(),
                    {"-key", "rtpport", std::to_string(rtp2.port()),
                     "127.0.0.1:" + std::to_string(sip_port)});
        EXPECT_EQ(second.wait(10000), 0);
        EXPECT_EQ(call_events().size(), before) << joined(call_events());
        // The first call goes on to its own end.
        EXPECT_TRUE(log.wait_for("Idle", 15000));
        EXPECT_EQ(first.wait(15000), 0);
        EXPECT_EQ(log.count("Offered"), 1u);
        ZBAPI_StopServer();
    });
}

// 183 with SDP, then the 200 that repeats it, which changes nothing; a
// later re-INVITE from the far end with the same media is reported as in
// any call.
TEST(EngineOutgoingCall, EarlyMediaThenAnswer)
{
    struct {
        const char *scenario;
        bool far_hangs_up;  // else the host does, once connected
        const char *events;
    } cases[] = {
        {"engine_uas_183.xml", false, "Dialing MediaActive Ringing Connected Idle "},
        {"engine_uas_183_reinvite.xml", true,
         "Dialing MediaActive Ringing Connected MediaActive Ringing Idle "},
    };
    for (const auto &c : cases) {
        expect_child([c] {
            int sip_port = start_engine_for_calls();
            ASSERT_NE(sip_port, 0);
            auto &log = EventLog::instance();
            RtpPeer rtp;
            int far_port = free_udp_port();
            Sipp far(c.scenario, far_port, {"-key", "rtpport", std::to_string(rtp.port())});
            std::string uri = "sip:2000@127.0.0.1:" + std::to_string(far_port);
            EXPECT_EQ(ZBAPI_Send_Make(0, uri.c_str(), nullptr), 0);
            EXPECT_TRUE(log.wait_for("Connected", 10000));
            if (!c.far_hangs_up)
                ZBAPI_Send_HangUp(0);
            EXPECT_TRUE(log.wait_for("Idle", 10000));
            EXPECT_EQ(far.wait(10000), 0);
            EXPECT_EQ(joined(call_events()), c.events);
            ZBAPI_StopServer();
        }, c.scenario);
    }
}

// From of the INVITEs and REGISTERs in a sipp message log, in order.
std::vector<std::string> from_headers(const std::string &log, const std::string &method)
{
    std::vector<std::string> out;
    std::regex start("(^|\n)" + method + " sip:");
    auto it = std::sregex_iterator(log.begin(), log.end(), start);
    for (; it != std::sregex_iterator(); ++it) {
        size_t at = static_cast<size_t>(it->position() + it->length());
        size_t end = log.find("\n\n", at);
        std::string msg = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::smatch m;
        if (std::regex_search(msg, m, std::regex("\n(From|f): *([^\r\n]*)")))
            out.push_back(m[2]);
    }
    return out;
}

TEST(EngineOutgoingCall, DisplayNameOnlyForItsOwnCall)
{
    expect_child([] {
        auto &log = EventLog::instance();
        install_callbacks();
        int reg_port = free_udp_port();
        Sipp registrar("engine_registrar.xml", reg_port, {});
        configure(free_udp_port(), reg_port);
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        ASSERT_TRUE(log.wait_for("RegStatus", 10000));
        RtpPeer rtp;
        int far_port = free_udp_port();
        Sipp far("engine_uas_answer.xml", far_port, {"-key", "rtpport", std::to_string(rtp.port())},
                 2);
        std::string uri = "sip:2000@127.0.0.1:" + std::to_string(far_port);
        // A display name with a quote and a line break stays one quoted name.
        struct {
            const char *display;
            const char *from;  // what the From header shows as display name
        } calls[] = {{"Sales", "\"Sales\""}, {nullptr, "\"1001\""}};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(ZBAPI_Send_Make(0, uri.c_str(), calls[i].display), 0);
            EXPECT_TRUE(log.wait_for("Connected", 10000, i + 1));
            ZBAPI_Send_HangUp(0);
            EXPECT_TRUE(log.wait_for("Idle", 10000, i + 1));
        }
        EXPECT_EQ(far.wait(10000), 0);
        ZBAPI_StopServer();
        EXPECT_EQ(registrar.wait(10000), 0);
        auto invites = from_headers(far.messages(), "INVITE");
        ASSERT_EQ(invites.size(), 2u) << far.messages();
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(invites[i].rfind(calls[i].from, 0), 0u) << invites[i];
            EXPECT_NE(invites[i].find("sip:1001@127.0.0.1"), std::string::npos) << invites[i];
        }
        // The unregistration at stop, after the calls, shows the plain identity.
        auto registers = from_headers(registrar.messages(), "REGISTER");
        ASSERT_GE(registers.size(), 2u);
        EXPECT_EQ(registers.back().rfind("\"1001\"", 0), 0u) << registers.back();
    });
}

TEST(EngineOutgoingCall, HostileDisplayNameStaysInsideItsQuotes)
{
    expect_child([] {
        auto &log = EventLog::instance();
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        RtpPeer rtp;
        int far_port = free_udp_port();
        Sipp far("engine_uas_answer.xml", far_port, {"-key", "rtpport", std::to_string(rtp.port())});
        std::string uri = "sip:2000@127.0.0.1:" + std::to_string(far_port);
        EXPECT_EQ(ZBAPI_Send_Make(0, uri.c_str(), "A\"\r\nX-Injected: 1"), 0);
        EXPECT_TRUE(log.wait_for("Connected", 10000));
        ZBAPI_Send_HangUp(0);
        EXPECT_TRUE(log.wait_for("Idle", 10000));
        EXPECT_EQ(far.wait(10000), 0);
        EXPECT_EQ(far.messages().find("\nX-Injected"), std::string::npos) << far.messages();
        ZBAPI_StopServer();
    });
}

TEST(EngineCallCommands, WithoutACall)
{
    expect_child([] {
        // Before the start the stack refuses everything without a fault.
        EXPECT_EQ(ZBAPI_Send_Transfer(0, "sip:3000@127.0.0.1"), -1);
        EXPECT_NE(ZBAPI_Send_Make(0, "sip:3000@127.0.0.1", nullptr), 0);
        EXPECT_NE(ZBAPI_Send_Answer(0), 0);
        ZBAPI_Send_HangUp(0);
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        EXPECT_EQ(ZBAPI_Send_Transfer(0, "sip:3000@127.0.0.1"), -1);
        EXPECT_EQ(ZBAPI_Send_Answer(0), 70004);
        ZBAPI_Send_Hold(0, 1);
        ZBAPI_Send_Hold(0, 0);
        ZBAPI_Send_HangUp(0);
        ZBAPI_Send_PlayDTMFStr(0, "123");
        ZBAPI_Send_PlayDTMFStr(0, nullptr);
        EXPECT_EQ(ZBAPI_Send_Make(0, nullptr, nullptr), 70004);
        EXPECT_EQ(ZBAPI_Send_StopRecord(), 0);
        EXPECT_TRUE(call_events().empty()) << joined(call_events());
        ZBAPI_StopServer();
    });
}

TEST(EngineCallCommands, TransferSendsRefer)
{
    expect_child([] {
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        auto &log = EventLog::instance();
        RtpPeer rtp;
        Sipp far("engine_uac_refer.xml", free_udp_port(),
                 {"-key", "rtpport", std::to_string(rtp.port()), "-d", "500",
                  "127.0.0.1:" + std::to_string(sip_port)});
        ASSERT_TRUE(log.wait_for("Offered", 10000));
        EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
        ASSERT_TRUE(log.wait_for("Connected", 10000));
        EXPECT_EQ(ZBAPI_Send_Transfer(0, "sip:3000@127.0.0.1"), 0);
        EXPECT_TRUE(log.wait_for("Idle", 15000));
        EXPECT_EQ(far.wait(15000), 0);
        ZBAPI_StopServer();
    });
}

TEST(EngineCallCommands, HoldReportsNothingAndResumeReportsMediaAgain)
{
    expect_child([] {
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        auto &log = EventLog::instance();
        RtpPeer rtp;
        Sipp far("engine_uac_hold.xml", free_udp_port(),
                 {"-key", "rtpport", std::to_string(rtp.port()), "-d", "500",
                  "127.0.0.1:" + std::to_string(sip_port)});
        ASSERT_TRUE(log.wait_for("Offered", 10000));
        EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
        ASSERT_TRUE(log.wait_for("Connected", 10000));
        ZBAPI_Send_Hold(0, 1);
        usleep(1000 * 1000);
        EXPECT_EQ(log.count("MediaActive"), 1u);
        EXPECT_EQ(log.count("Ringing"), 1u);
        // Only the low byte counts: 0x100 resumes.
        ZBAPI_Send_Hold(0, 0x100);
        EXPECT_TRUE(log.wait_for("MediaActive", 10000, 2));
        EXPECT_TRUE(log.wait_for("Ringing", 10000, 2));
        EXPECT_TRUE(log.wait_for("Idle", 15000));
        EXPECT_EQ(far.wait(15000), 0);
        ZBAPI_StopServer();
    });
}

// How often a text holds another.
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until pred holds, polling; false when timeout_ms passed first.
bool poll_until(const std::function<bool()> &pred, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (pred())
            return true;
        usleep(20 * 1000);
    }
    return pred();
}

// The media direction of the SDP in our 200 to the far end's request of
// that CSeq, from sipp's message log ("" for none).
std::string offer_in_our_200(const std::string &log, const std::string &cseq)
{
    const std::string mark = "message received";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t start = log.find("\n\n", at);
        if (start == std::string::npos)
            break;
        size_t end = log.find("\n-----------", start);
        std::string msg = log.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        if (msg.rfind("SIP/2.0 200", 0) != 0 || msg.find("\nCSeq: " + cseq) == std::string::npos)
            continue;
        for (const char *dir : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
            if (msg.find(std::string("a=") + dir) != std::string::npos)
                return dir;
        }
        return "";
    }
    return "";
}

// The far end holds, then resumes by a re-INVITE without SDP: the offer in
// our 200 is sendrecv, or sendonly while the agent holds too (sipp checks
// our hold inactive and our resume sendrecv); the far end's answer in its
// ACK ends its hold. Resuming reports MediaActive and Ringing again, and
// the far end hears the agent.
TEST(EngineCallCommands, FarEndResumingWithoutSdpGetsTheAudioBack)
{
    struct {
        bool agent_holds;    // from after the far end's hold to after its resume
        const char *offer;   // ours in the 200 to the far end's resume
        const char *answer;  // the far end's in its ACK
    } cases[] = {
        {false, "sendrecv", "sendrecv"},
        {true, "sendonly", "recvonly"},
    };
    for (const auto &c : cases) {
        expect_child([&c] {
            int sip_port = start_engine_for_calls();
            ASSERT_NE(sip_port, 0);
            auto &log = EventLog::instance();
            RtpPeer rtp;
            // Our hold may come in before sipp has taken its jump to the step
            // that awaits it: sipp drops it and takes the retransmission.
            std::vector<std::string> args = {"-key", "rtpport", std::to_string(rtp.port()),
                                             "-key", "resume_answer", c.answer,
                                             "-d", "1500", "-default_behaviors", "all,-abortunexp"};
            if (c.agent_holds)
                args.insert(args.end(), {"-set", "agent_holds", "1"});
            args.push_back("127.0.0.1:" + std::to_string(sip_port));
            Sipp far("engine_uac_far_hold.xml", free_udp_port(), args);
            ASSERT_TRUE(log.wait_for("Offered", 10000));
            EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
            // The far end's ACKs: the call's, then one after its hold and
            // one after its resume.
            auto acks = [&far](size_t n) {
                return poll_until([&] { return occurrences(far.messages(), "\nACK sip:1001@") >= n; }, 10000);
            };
            if (c.agent_holds) {
                ASSERT_TRUE(acks(2)) << far.messages();
                ZBAPI_Send_Hold(0, 1);
                ASSERT_TRUE(acks(3)) << far.messages();
                ZBAPI_Send_Hold(0, 0);
            }
            ASSERT_TRUE(log.wait_for("MediaActive", 10000, 2)) << far.messages();
            EXPECT_TRUE(log.wait_for("Ringing", 10000, 2));
            int64_t resumed = rtp.now_ms();
            EXPECT_TRUE(poll_until([&] {
                for (const auto &p : rtp.packets())
                    if (p.at_ms > resumed)
                        return true;
                return false;
            }, 3000));
            EXPECT_TRUE(log.wait_for("Idle", 15000));
            EXPECT_EQ(far.wait(15000), 0) << far.messages();
            EXPECT_EQ(offer_in_our_200(far.messages(), "3 INVITE"), c.offer);
            ZBAPI_StopServer();
        }, c.agent_holds ? "agent holds between" : "far end alone");
    }
}

TEST(EngineOutgoingCall, WithoutASoundDeviceTheCallFails)
{
    expect_child([] {
        int sip_port = start_engine_for_calls();
        ASSERT_NE(sip_port, 0);
        // PortAudio's default device, which a machine without sound lacks.
        unsetenv("TESSARO_SOUND_DEVICE");
        RtpPeer rtp;
        int far_port = free_udp_port();
        Sipp far("engine_uas_answer.xml", far_port, {"-key", "rtpport", std::to_string(rtp.port())});
        std::string uri = "sip:2000@127.0.0.1:" + std::to_string(far_port);
        int32_t st = ZBAPI_Send_Make(0, uri.c_str(), nullptr);
        if (st == 0) {
            ZBAPI_Send_HangUp(0);
            ZBAPI_StopServer();
            GTEST_SKIP() << "this machine has a sound device";
        }
        EXPECT_EQ(st, 420006);
        ZBAPI_StopServer();
    });
}

// Music on hold: the far end hears the player; with mode 1 the agent's
// speaker stops getting the far end; the stop restores both.
TEST(EngineCallCommands, MusicOnHold)
{
    struct {
        int mode;
        bool player;
    } cases[] = {{0, true}, {1, true}, {0, false}};
    for (const auto &c : cases) {
        expect_child([c] {
            std::string sys = make_temp_dir("sys");
            setenv("TESSARO_SYSTEM_DIR", sys.c_str(), 1);
            if (c.player)
                write_tone_wav("hold.wav", 440, 2.0);
            int sip_port = start_engine_for_calls();
            ASSERT_NE(sip_port, 0);
            auto &log = EventLog::instance();
            RtpPeer rtp;
            Sipp far("engine_uac_call.xml", free_udp_port(),
                     {"-key", "rtpport", std::to_string(rtp.port()), "-d", "4000",
                      "127.0.0.1:" + std::to_string(sip_port)});
            ASSERT_TRUE(log.wait_for("Offered", 10000));
            EXPECT_EQ(ZBAPI_Send_Answer(0), 0);
            ASSERT_TRUE(log.wait_for("Connected", 10000));
            rtp.send_tone(true, 1000);
            // The levels read the last frame: each reading waits for a frame
            // with the far end's tone in it.
            float before = level_above_zero(ZBAPI_GetSpeakerVolume, 10000);
            int64_t t0 = rtp.now_ms();
            int32_t st = ZBAPI_Send_StartMusicOnHold(0, "", c.mode, 0);
            EXPECT_EQ(st, c.player ? 0 : 70004);
            if (c.player) {
                // 0.6 s of what the far end hears from 200 ms on.
                EXPECT_TRUE(rtp.wait_for_audio(t0 + 200, 4800, 10000));
            } else {
                // Nothing goes out: a span in which to hear nothing.
                usleep(800 * 1000);
            }
            int64_t t1 = rtp.now_ms();
            // With mode 1 nothing is connected to the speaker at all.
            float during = c.mode == 1 ? ZBAPI_GetSpeakerVolume()
                                       : level_above_zero(ZBAPI_GetSpeakerVolume, 10000);
            EXPECT_EQ(ZBAPI_Send_StopMusicOnHold(0), 0);
            float after = level_above_zero(ZBAPI_GetSpeakerVolume, 10000);
            auto held = rtp.audio(t0 + 200, t1);
            if (c.player) {
                EXPECT_GT(tone_ratio(held, 440), 0.5) << "mode " << c.mode;
            } else {
                EXPECT_LT(rms(held), 50.0);
            }
            EXPECT_GT(before, 0.0f);
            EXPECT_GT(after, 0.0f);
            if (c.mode == 1)
                EXPECT_EQ(during, 0.0f);
            else
                EXPECT_GT(during, 0.0f);
            rtp.send_tone(false);
            EXPECT_TRUE(log.wait_for("Idle", 15000));
            EXPECT_EQ(far.wait(15000), 0);
            ZBAPI_StopServer();
        }, "mode " + std::to_string(c.mode) + (c.player ? " with" : " without") + " player");
    }
}

}  // namespace
