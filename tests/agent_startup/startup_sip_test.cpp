// InitIp against sipp as registrar: the start, the registration's way to
// the window thread, a refused second start, and an incoming call's events
// posted in the engine's order.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/agent_startup/startup_support.h"
#include "tests/engine/harness.h"

using namespace control_test;
using namespace startup_test;
using namespace enginetest;

namespace {

// A control that registers user 1001 with the registrar on reg_port.
void configure(IMirelda *control, int reg_port)
{
    configure_registration(control, reg_port);
    EXPECT_EQ(set(control, "Pwd", "sip-secret-77"), 1);
}

size_t count_of(const std::vector<std::string> &texts, const std::string &text)
{
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(AgentStartupSip, InitIpRegistersAndRefusesASecondStart)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        {
            ActiveControl control;
            configure(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfRecord", "1"), 1);
            EXPECT_EQ(set(control.get(), "IfUpload", "1"), 1);
            EXPECT_EQ(set(control.get(), "MicVolume", "0.5"), 1);
            EXPECT_EQ(init_ip(control.get()), 0);
            EXPECT_EQ(g_pControl.load(), control.object());
            EXPECT_TRUE(has_log_text("ZBAPI_StartServer success,return 0"));
            EXPECT_TRUE(has_log_text("Create upload thread success"));
            EXPECT_TRUE(pump_until_logged(kRegistered));
            // The status reaches the handler as the number 200.
            EXPECT_TRUE(pump_until_logged("On_RecvRegStatus register success"));

            // The second start is refused; the first one's thread runs on.
            UploadLink &upload = control.object()->m_Upload;
            const std::thread *thread = upload.m_hUploadThread.get();
            ASSERT_NE(thread, nullptr);
            EXPECT_EQ(init_ip(control.get()), -1);
            EXPECT_EQ(upload.m_hUploadThread.get(), thread);
            EXPECT_EQ(upload.m_bUploadRun.load(), 1);
            EXPECT_EQ(g_pControl.load(), control.object());
            std::vector<std::string> texts = log_texts();
            EXPECT_EQ(count_of(texts, "ZBAPI_StartServer success,return 0"), 1u);
            EXPECT_EQ(count_of(texts, "Create upload thread success"), 1u);
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // The release unregisters: the registrar's scenario ends.
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
        std::string logs = all_log_bytes();
        EXPECT_EQ(logs.find("sip-secret-77"), std::string::npos);
    });
}

TEST(AgentStartupSip, IncomingCallEventsReachTheWindowInTheEnginesOrder)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), registrar.reg_port);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));

            Sipp caller("agent_call_in_cancel.xml", free_udp_port(),
                        {"127.0.0.1:" + std::to_string(registrar.sip_port)});
            EXPECT_TRUE(pump_until_logged("local_CB_On_RecvIdle channel 0 code 0 desc "));
            EXPECT_EQ(caller.wait(10000), 0);
            platform::pump_messages_for(200);

            std::vector<std::string> texts = log_texts();
            auto at = [&](const std::string &prefix) {
                return std::find_if(texts.begin(), texts.end(), [&](const std::string &t) {
                    return t.rfind(prefix, 0) == 0;
                });
            };
            auto dialing = at("local_CB_On_RecvDialing channel ");
            auto offered = at("local_CB_On_RecvOffered channel ");
            auto idle = at("local_CB_On_RecvIdle channel 0");
            ASSERT_NE(dialing, texts.end());
            ASSERT_NE(offered, texts.end());
            ASSERT_NE(idle, texts.end());
            EXPECT_LT(dialing, offered);
            EXPECT_LT(offered, idle);
            EXPECT_NE(dialing->find(" sCaller  sCallee "), std::string::npos) << *dialing;
            EXPECT_NE(offered->find("sip:2001@127.0.0.1"), std::string::npos) << *offered;

            // The handlers ran on the window thread: the null texts as empty
            // ones, the states in the engine's order.
            EXPECT_TRUE(has_log_text("On_RecvDialing,Caller:,Callee:"));
            std::vector<std::string> states = event_args(sink, 6);
            size_t notices = event_args(sink, 4).size();
            ASSERT_GE(states.size(), 2u);
            EXPECT_EQ(states[0], "9");
            EXPECT_EQ(states[1], "2");
            EXPECT_EQ(notices, 1u);
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

bool pump_until_state(const EventSink &sink, const std::string &state, int timeout_ms = 10000)
{
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        std::vector<std::string> states = event_args(sink, 6);
        if (std::find(states.begin(), states.end(), state) != states.end())
            return true;
        platform::pump_messages_for(50);
    }
    return false;
}

// Media active runs inside the answer, on the window thread; what the
// engine reports inside the same call waits for the window's next message.
TEST(AgentStartupSip, AnswerRunsMediaActiveInsideAndPostsTheRest)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        char record_dir[] = "/tmp/startup_recXXXXXX";
        ASSERT_NE(mkdtemp(record_dir), nullptr);
        BoxRecorder boxes;
        EventSink sink;
        RtpPeer rtp;
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfRecord", "1"), 1);
            EXPECT_EQ(set(control.get(), "RecordDir", record_dir), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            Sipp caller("engine_uac_call.xml", free_udp_port(),
                        {"-key", "rtpport", std::to_string(rtp.port()), "-d", "500",
                         "127.0.0.1:" + std::to_string(registrar.sip_port)});
            ASSERT_TRUE(pump_until_state(sink, "2"));

            EXPECT_EQ(control.get()->PickUp(), S_OK);
            EXPECT_TRUE(has_log_text("local_CB_On_RecvMediaActive ch 0"));
            // The recording was started inside the answer: its file is there
            // before the window has taken any further message.
            std::string recording;
            {
                platform::Lock guard(control.object()->m_CallLock);
                EXPECT_EQ(control.object()->m_Recording, 1);
                recording = control.object()->RecordInfo.recfilename;
            }
            EXPECT_EQ(recording.rfind(record_dir, 0), 0u) << recording;
            EXPECT_EQ(access(recording.c_str(), F_OK), 0) << recording;
            EXPECT_TRUE(has_log_text("local_CB_On_RecvRinging channel 0 "));
            std::vector<std::string> states = event_args(sink, 6);
            EXPECT_EQ(std::find(states.begin(), states.end(), "1"), states.end());

            EXPECT_TRUE(pump_until_state(sink, "1"));
            EXPECT_TRUE(pump_until_logged("local_CB_On_RecvIdle channel 0 code 0 desc "));
            EXPECT_EQ(caller.wait(10000), 0);
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
        std::filesystem::remove_all(record_dir);
    });
}

// The microphone level given before InitIp is refused by the stopped engine
// and applied by InitIp once the engine runs: the far end hears the
// microphone (the null device playing a tone) at that level.
TEST(AgentStartupSip, MicVolumeGivenBeforeInitIpIsInForce)
{
    struct {
        const char *level;
        double min_rms;
        double max_rms;
    } cases[] = {
        {"1", 4000, 7500},   // the tone's own level, about 5650
        {"0.5", 2000, 3700},
        {"0", 0, 50},
    };
    for (const auto &c : cases) {
        expect_child([&c] {
            use_private_state();
            char cwd[4096];
            ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
            std::string mic = std::string(cwd) + "/mic.wav";
            write_tone_wav(mic, 600, 10.0);
            setenv("TESSARO_NULL_CAPTURE", mic.c_str(), 1);
            RegistrarPeer registrar;
            BoxRecorder boxes;
            EventSink sink;
            RtpPeer rtp;
            {
                ActiveControl control;
                control.advise(&sink);
                configure(control.get(), registrar.reg_port);
                EXPECT_EQ(set(control.get(), "MicVolume", c.level), 1);
                ASSERT_EQ(init_ip(control.get()), 0);
                Sipp caller("engine_uac_call.xml", free_udp_port(),
                            {"-key", "rtpport", std::to_string(rtp.port()), "-d", "2500",
                             "127.0.0.1:" + std::to_string(registrar.sip_port)});
                ASSERT_TRUE(pump_until_state(sink, "2"));
                EXPECT_EQ(control.get()->PickUp(), S_OK);
                ASSERT_TRUE(pump_until_state(sink, "1"));
                platform::pump_messages_for(500);
                int64_t t0 = rtp.now_ms();
                platform::pump_messages_for(600);
                std::vector<int16_t> heard = rtp.audio(t0, rtp.now_ms());
                ASSERT_GT(heard.size(), 2000u);
                EXPECT_GE(rms(heard), c.min_rms) << c.level;
                EXPECT_LE(rms(heard), c.max_rms) << c.level;
                if (c.min_rms > 0) {
                    EXPECT_GT(tone_ratio(heard, 600), 0.5) << c.level;
                }
                EXPECT_TRUE(pump_until_logged("local_CB_On_RecvIdle channel 0 code 0 desc "));
                EXPECT_EQ(caller.wait(10000), 0);
                EXPECT_TRUE(boxes.boxes.empty());
            }
            EXPECT_EQ(registrar.sipp.wait(10000), 0);
        }, c.level);
    }
}

}  // namespace
