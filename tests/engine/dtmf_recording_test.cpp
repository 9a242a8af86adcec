// DTMF by its three methods, call recording and the sound levels, on a call
// from sipp with the test's own RTP socket as the far end's media.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "engine/zbapi.h"
#include "tests/engine/harness.h"

using namespace enginetest;

namespace {

// An answered incoming call: sipp hangs up after pause_ms. setup runs
// after the keys are set and before the start, ringing while the call is
// offered, before the answer.
struct AnsweredCall {
    RtpPeer rtp;
    std::unique_ptr<Sipp> far;
    bool up = false;
    int64_t answered_at = 0;  // the peer's clock just before the answer

    AnsweredCall(const char *scenario_name, int pause_ms,
                 const std::function<void()> &setup = nullptr,
                 const std::function<void()> &ringing = nullptr)
    {
        install_callbacks();
        int sip_port = free_udp_port();
        configure(sip_port, free_udp_port());
        if (setup)
            setup();
        if (ZBAPI_StartServer() != 0)
            return;
        far = std::make_unique<Sipp>(scenario_name, free_udp_port(),
                                     std::vector<std::string>{
                                         "-key", "rtpport", std::to_string(rtp.port()), "-d",
                                         std::to_string(pause_ms),
                                         "127.0.0.1:" + std::to_string(sip_port)});
        auto &log = EventLog::instance();
        if (!log.wait_for("Offered", 10000))
            return;
        if (ringing)
            ringing();
        answered_at = rtp.now_ms();
        if (ZBAPI_Send_Answer(0) != 0)
            return;
        up = log.wait_for("Connected", 10000);
    }

    bool end()
    {
        bool idle = EventLog::instance().wait_for("Idle", 20000);
        bool passed = far && far->wait(20000) == 0;
        ZBAPI_StopServer();
        return idle && passed;
    }
};

// Bursts of sound in 20 ms packets: how many separate runs of loud packets.
int count_bursts(const std::vector<RtpPeer::Packet> &packets, int64_t from_ms)
{
    int bursts = 0;
    bool in_burst = false;
    for (const auto &p : packets) {
        if (p.pt != 0 || p.at_ms < from_ms)
            continue;
        std::vector<int16_t> s;
        for (uint8_t b : p.payload) {
            // Loudness from the u-law code's exponent is enough here.
            int exp = ((~b) >> 4) & 0x07;
            s.push_back(static_cast<int16_t>(exp));
        }
        double loud = 0;
        for (int16_t e : s)
            loud += e;
        bool on = !s.empty() && loud / s.size() >= 3.0;
        if (on && !in_burst)
            ++bursts;
        in_burst = on;
    }
    return bursts;
}

TEST(EngineDtmf, InfoModeSendsOneRequestPerDigit)
{
    expect_child([] {
        AnsweredCall call("engine_uac_info.xml", 500);
        ASSERT_TRUE(call.up);
        ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "1");
        ZBAPI_Send_PlayDTMFStr(0, "123");
        EXPECT_TRUE(call.end());
        std::string msgs = call.far->messages();
        size_t a = msgs.find("Signal=1\r\nDuration=160");
        size_t b = msgs.find("Signal=2\r\nDuration=160");
        size_t c = msgs.find("Signal=3\r\nDuration=160");
        ASSERT_NE(a, std::string::npos) << msgs;
        ASSERT_NE(b, std::string::npos);
        ASSERT_NE(c, std::string::npos);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
    });
}

// The digits of the INFO requests the far end received, each request once
// (by its CSeq), in the order they came.
std::string info_digits(const std::string &msgs)
{
    static const std::regex info("INFO sip:[\\s\\S]*?CSeq: *(\\d+) INFO[\\s\\S]*?Signal=(.)\r\nDuration=160");
    std::string digits;
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(msgs.begin(), msgs.end(), info); it != std::sregex_iterator(); ++it) {
        if (std::find(seen.begin(), seen.end(), (*it)[1].str()) != seen.end())
            continue;
        seen.push_back((*it)[1]);
        digits += (*it)[2].str();
    }
    return digits;
}

// Each INFO digit goes once the one before has its final answer, also across
// commands; the commands return at once. A refused digit ends those behind
// it, and so does the call's end.
TEST(EngineDtmf, InfoDigitsWaitForTheAnswerToTheOneBefore)
{
    struct Case {
        const char *scenario;
        std::vector<const char *> strings;  // one command each, back to back
        const char *received;
    } cases[] = {
        {"engine_uac_info_paced.xml", {"12", "3"}, "123"},  // each answered 300 ms late
        {"engine_uac_info_refused.xml", {"123"}, "12"},     // the 2 answered 500
        {"engine_uac_info_bye.xml", {"123"}, "1"},          // BYE instead of an answer
    };
    for (const Case &k : cases) {
        expect_child([&k] {
            AnsweredCall call(k.scenario, 500);
            ASSERT_TRUE(call.up);
            ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "1");
            auto t0 = std::chrono::steady_clock::now();
            for (const char *s : k.strings)
                ZBAPI_Send_PlayDTMFStr(0, s);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
            EXPECT_TRUE(call.end());
            EXPECT_EQ(info_digits(call.far->messages()), k.received);
        }, k.scenario);
    }
}

TEST(EngineDtmf, InBandTonesAreMixedIntoTheCall)
{
    expect_child([] {
        AnsweredCall call("engine_uac_call.xml", 7500);
        ASSERT_TRUE(call.up);
        // Taken at every command: set after the start.
        ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "2");
        usleep(300 * 1000);
        // A string with a letter x is refused whole.
        int64_t t0 = call.rtp.now_ms();
        ZBAPI_Send_PlayDTMFStr(0, "12x4");
        usleep(700 * 1000);
        EXPECT_EQ(count_bursts(call.rtp.packets(), t0), 0);
        // Of 20 digits the first 16 play: 100 ms on, 200 ms off each.
        int64_t t1 = call.rtp.now_ms();
        ZBAPI_Send_PlayDTMFStr(0, "12345678901234567890");
        usleep(5600 * 1000);
        int bursts = count_bursts(call.rtp.packets(), t1);
        EXPECT_EQ(bursts, 16);
        // The first digit is "1": 697 Hz and 1209 Hz.
        auto first = call.rtp.audio(t1, t1 + 300);
        EXPECT_GT(tone_ratio(first, 697) + tone_ratio(first, 1209), 0.3);
        EXPECT_TRUE(call.end());
    });
}

// One generator per call: a second command queues behind the first instead
// of sounding with it. The call's end takes the generator away with what it
// still had queued, and the next call gets a fresh one.
TEST(EngineDtmf, InBandDigitsQueueOnTheCallsOwnGenerator)
{
    expect_child([] {
        install_callbacks();
        int sip_port = free_udp_port();
        configure(sip_port, free_udp_port());
        ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "2");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        auto &log = EventLog::instance();
        for (size_t n = 1; n <= 2; ++n) {
            RtpPeer rtp;
            Sipp far("engine_uac_call.xml", free_udp_port(),
                     {"-key", "rtpport", std::to_string(rtp.port()), "-d", "1800",
                      "127.0.0.1:" + std::to_string(sip_port)});
            ASSERT_TRUE(log.wait_for("Offered", 10000, n));
            ASSERT_EQ(ZBAPI_Send_Answer(0), 0);
            ASSERT_TRUE(log.wait_for("Connected", 10000, n));
            usleep(300 * 1000);
            int64_t t0 = rtp.now_ms();
            EXPECT_EQ(count_bursts(rtp.packets(), 0), 0) << "call " << n;
            ZBAPI_Send_PlayDTMFStr(0, "1");
            ZBAPI_Send_PlayDTMFStr(0, "9");
            usleep(900 * 1000);
            EXPECT_EQ(count_bursts(rtp.packets(), t0), 2) << "call " << n;
            // "1" (697 and 1209 Hz) in its own 300 ms, then "9" (852 and 1477 Hz).
            auto first = rtp.audio(t0, t0 + 300);
            auto second = rtp.audio(t0 + 300, t0 + 600);
            EXPECT_GT(tone_ratio(first, 697) + tone_ratio(first, 1209), 0.25) << "call " << n;
            EXPECT_LT(tone_ratio(first, 852) + tone_ratio(first, 1477), 0.1) << "call " << n;
            EXPECT_GT(tone_ratio(second, 852) + tone_ratio(second, 1477), 0.25) << "call " << n;
            // Still playing when the far end hangs up.
            ZBAPI_Send_PlayDTMFStr(0, "1234567890");
            ASSERT_TRUE(log.wait_for("Idle", 15000, n));
            EXPECT_EQ(far.wait(15000), 0);
        }
        ZBAPI_StopServer();
    });
}

// A digit while the call still rings makes the call's generator before the
// call has audio; the generator is wired to the call once it has audio, so
// that digit goes out after the answer, and the later ones as usual.
TEST(EngineDtmf, InBandDigitWhileRingingGoesOutOnceTheCallHasAudio)
{
    expect_child([] {
        AnsweredCall call(
            "engine_uac_call.xml", 2500, [] { ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "2"); },
            [] { ZBAPI_Send_PlayDTMFStr(0, "1"); });
        ASSERT_TRUE(call.up);
        RtpPeer &rtp = call.rtp;
        auto bursts_from = [&](int64_t from) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (count_bursts(rtp.packets(), from) < 1 && std::chrono::steady_clock::now() < until)
                usleep(20 * 1000);
            // The burst and the pause after it.
            rtp.wait_for_audio(from, 8000 * 3 / 10, 5000);
            return count_bursts(rtp.packets(), from);
        };
        // "1": 697 Hz and 1209 Hz, right after the answer.
        ASSERT_EQ(bursts_from(call.answered_at), 1);
        auto first = rtp.audio(call.answered_at, call.answered_at + 300);
        EXPECT_GT(tone_ratio(first, 697) + tone_ratio(first, 1209), 0.25);
        // "9": 852 Hz and 1477 Hz.
        int64_t t0 = rtp.now_ms();
        ZBAPI_Send_PlayDTMFStr(0, "9");
        ASSERT_EQ(bursts_from(t0), 1);
        auto second = rtp.audio(t0, t0 + 300);
        EXPECT_GT(tone_ratio(second, 852) + tone_ratio(second, 1477), 0.25);
        EXPECT_TRUE(call.end());
    });
}

// In-band digits sent without pause while the far end hangs up, call after
// call: no generator may outlive its call or be fed after its end. In every
// fourth call the first digit comes while the call still rings: its
// generator, made before the call has audio, is the call's first port. The
// sanitizers watch the child; the recorder's slot, traced for every call,
// shows that no port was left in the bridge (a leftover takes a low slot, and
// the next call's ports move up). Each call comes once the digits of the one
// before have stopped: a digit still on its way when the next call rings
// would be that call's.
TEST(EngineDtmf, InBandDigitsRacingTheFarEndsByeLeaveNothingBehind)
{
    expect_child([] {
        const size_t calls = 20;
        auto digit_while_ringing = [](size_t n) { return n % 4 == 0; };
        install_callbacks();
        int sip_port = free_udp_port();
        configure(sip_port, free_udp_port());
        ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "2");
        ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1");
        ZBAPI_CFG_SetValue("zbsrv.sip.iflog", "1");
        auto &log = EventLog::instance();
        log.on_media_active = [] { ZBAPI_Send_RecordAudio2(0, "call.wav", 0); };
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        for (size_t n = 1; n <= calls; ++n) {
            RtpPeer rtp;
            Sipp far("engine_uac_call.xml", free_udp_port(),
                     {"-key", "rtpport", std::to_string(rtp.port()), "-d", "200",
                      "127.0.0.1:" + std::to_string(sip_port)});
            ASSERT_TRUE(log.wait_for("Offered", 10000, n)) << "call " << n;
            if (digit_while_ringing(n))
                ZBAPI_Send_PlayDTMFStr(0, "1");
            ASSERT_EQ(ZBAPI_Send_Answer(0), 0);
            ASSERT_TRUE(log.wait_for("Connected", 10000, n)) << "call " << n;
            // Digits back to back until the far end's BYE has ended the call.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (int i = 0; i < 1000000 && log.count("Idle") < n &&
                            std::chrono::steady_clock::now() < until;
                 ++i)
                ZBAPI_Send_PlayDTMFStr(0, "1");
            ASSERT_EQ(log.count("Idle"), n) << "call " << n;
            ASSERT_EQ(far.wait(20000), 0) << "call " << n;
        }
        ZBAPI_StopServer();
        std::string traces = read_traces("log");
        if (traces.empty())
            GTEST_SKIP() << "the logger writes no file in this build";
        std::regex slot_line("rec_port (\\d+)");
        std::vector<int> slots;
        for (auto it = std::sregex_iterator(traces.begin(), traces.end(), slot_line);
             it != std::sregex_iterator(); ++it)
            slots.push_back(std::stoi((*it)[1]));
        ASSERT_EQ(slots.size(), calls);
        // The call's stream, then its recorder; a generator made while the
        // call rang comes before both.
        for (size_t n = 1; n <= calls; ++n)
            EXPECT_EQ(slots[n - 1], slots[0] + (digit_while_ringing(n) ? 1 : 0)) << "call " << n;
    }, "", 120000);
}

TEST(EngineDtmf, Rfc2833ModeSendsTelephoneEvents)
{
    expect_child([] {
        AnsweredCall call("engine_uac_call.xml", 2500);
        ASSERT_TRUE(call.up);
        ZBAPI_CFG_SetValue("zbsrv.sip.dtmf", "0");
        int64_t t0 = call.rtp.now_ms();
        ZBAPI_Send_PlayDTMFStr(0, "5#");
        usleep(1500 * 1000);
        std::vector<int> events;
        for (const auto &p : call.rtp.packets()) {
            if (p.pt == 101 && p.at_ms >= t0 && p.payload.size() >= 4 &&
                (events.empty() || events.back() != p.payload[0]))
                events.push_back(p.payload[0]);
        }
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], 5);
        EXPECT_EQ(events[1], 11);  // '#'
        EXPECT_TRUE(call.end());
    });
}

// What the callbacks saw of the recording file.
std::atomic<bool> g_complete_at_idle{false};
std::atomic<int> g_record_result{-99};

TEST(EngineRecording, BothSidesRecordedAndCompleteAtIdle)
{
    expect_child([] {
        auto &log = EventLog::instance();
        log.on_media_active = [] { g_record_result = ZBAPI_Send_RecordAudio2(0, "call.wav", 0); };
        log.on_idle = [] { g_complete_at_idle = read_wav("call.wav").sizes_complete; };
        AnsweredCall call("engine_uac_call.xml", 2500,
                          [] { ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1"); });
        ASSERT_TRUE(call.up);
        call.rtp.send_tone(true, 1000);
        ASSERT_TRUE(log.wait_for("Idle", 20000));
        // Closed at the call's end: the file grows no more.
        size_t at_idle = read_text("call.wav").size();
        usleep(500 * 1000);
        EXPECT_EQ(read_text("call.wav").size(), at_idle);
        EXPECT_TRUE(call.end());
        EXPECT_EQ(g_record_result.load(), 0);
        EXPECT_TRUE(g_complete_at_idle.load());
        WavFile w = read_wav("call.wav");
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.rate, 8000);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.bits, 16);
        // About the call's length of audio, the far end's tone in it.
        EXPECT_GT(w.samples.size(), 8000u);
        std::vector<int16_t> tail(w.samples.end() - 8000, w.samples.end());
        EXPECT_GT(rms(tail), 500.0);
        EXPECT_GT(tone_ratio(tail, 1000), 0.5);
        // The recorder is gone: stopping again has nothing to do.
        EXPECT_EQ(ZBAPI_Send_StopRecord(), 0);
    });
}

// The microphone (the null device playing a 600 Hz file) and the far end
// (1000 Hz) both reach the recording, and sox reads it back.
TEST(EngineRecording, BothVoicesReadBackBySox)
{
    expect_child([] {
        write_tone_wav("mic.wav", 600, 1.0);
        setenv("TESSARO_NULL_CAPTURE", "mic.wav", 1);
        auto &log = EventLog::instance();
        log.on_media_active = [] { g_record_result = ZBAPI_Send_RecordAudio2(0, "call.wav", 0); };
        AnsweredCall call("engine_uac_call.xml", 2500,
                          [] { ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1"); });
        ASSERT_TRUE(call.up);
        call.rtp.send_tone(true, 1000);
        EXPECT_TRUE(call.end());
        EXPECT_EQ(g_record_result.load(), 0);
        ASSERT_EQ(system("sox --i -r call.wav > info.txt && sox --i -c call.wav >> info.txt && "
                         "sox --i -b call.wav >> info.txt && "
                         "sox call.wav -t raw -e signed -b 16 call.raw"),
                  0);
        EXPECT_EQ(read_text("info.txt"), "8000\n1\n16\n");
        std::string raw = read_text("call.raw");
        std::vector<int16_t> s(raw.size() / 2);
        memcpy(s.data(), raw.data(), s.size() * 2);
        ASSERT_GT(s.size(), 8000u);
        std::vector<int16_t> tail(s.end() - 8000, s.end());
        EXPECT_GT(tone_ratio(tail, 600), 0.2);
        EXPECT_GT(tone_ratio(tail, 1000), 0.2);
    });
}

TEST(EngineRecording, OffCreatesNoFile)
{
    expect_child([] {
        auto &log = EventLog::instance();
        log.on_media_active = [] { g_record_result = ZBAPI_Send_RecordAudio2(0, "call.wav", 0); };
        AnsweredCall call("engine_uac_call.xml", 800,
                          [] { ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "0"); });
        ASSERT_TRUE(call.up);
        EXPECT_TRUE(call.end());
        EXPECT_EQ(g_record_result.load(), 0);
        EXPECT_FALSE(file_exists("call.wav"));
        EXPECT_EQ(ZBAPI_Send_StopRecord(), 0);
    });
}

TEST(EngineRecording, SecondRecorderClosesTheFirstAndBadPathFails)
{
    expect_child([] {
        install_callbacks();
        configure(free_udp_port(), free_udp_port());
        ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        EXPECT_EQ(ZBAPI_Send_RecordAudio2(0, "first.wav"), 0);
        EXPECT_EQ(ZBAPI_Send_RecordAudio2(0, "second.wav"), 0);
        // The first one was closed: its header is complete.
        EXPECT_TRUE(read_wav("first.wav").sizes_complete);
        EXPECT_EQ(ZBAPI_Send_StopRecord(), 0);
        EXPECT_TRUE(read_wav("second.wav").sizes_complete);
        EXPECT_NE(ZBAPI_Send_RecordAudio2(0, "no-such-folder/x.wav"), 0);
        EXPECT_EQ(ZBAPI_Send_StopRecord(), 0);
        ZBAPI_StopServer();
    });
}

// "\" separates the folders of a recording's path as it does in every file
// name of the system: the file lands at the "/" path, nothing named with a
// backslash appears.
TEST(EngineRecording, BackslashPathRecordsTheCallIntoItsFolder)
{
    expect_child([] {
        ASSERT_EQ(mkdir("rec", 0755), 0);
        auto &log = EventLog::instance();
        log.on_media_active = [] {
            g_record_result = ZBAPI_Send_RecordAudio2(0, ".\\rec\\call.wav", 0);
        };
        AnsweredCall call("engine_uac_call.xml", 2000,
                          [] { ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1"); });
        ASSERT_TRUE(call.up);
        call.rtp.send_tone(true, 1000);
        EXPECT_TRUE(call.end());
        EXPECT_EQ(g_record_result.load(), 0);
        EXPECT_FALSE(file_exists(".\\rec\\call.wav"));
        WavFile w = read_wav("rec/call.wav");
        ASSERT_TRUE(w.ok);
        EXPECT_TRUE(w.sizes_complete);
        ASSERT_GT(w.samples.size(), 8000u);
        std::vector<int16_t> tail(w.samples.end() - 8000, w.samples.end());
        EXPECT_GT(tone_ratio(tail, 1000), 0.5);
    });
}

TEST(EngineRecording, PathFormsOpenTheFileTheSeparatorsName)
{
    expect_child([] {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        std::string here = buf;
        std::string here_back = here;
        for (char &c : here_back)
            if (c == '/')
                c = '\\';
        ASSERT_EQ(mkdir("rec", 0755), 0);
        ASSERT_EQ(mkdir("rec/sub", 0755), 0);
        install_callbacks();
        configure(free_udp_port(), free_udp_port());
        ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        struct {
            std::string given;
            std::string on_disk;   // empty: no recorder
        } cases[] = {
            {"rec\\a.wav", "rec/a.wav"},
            {".\\rec\\sub\\b.wav", "rec/sub/b.wav"},
            {here_back + "\\rec\\c.wav", here + "/rec/c.wav"},
            {here + "\\rec/sub\\d.wav", here + "/rec/sub/d.wav"},
            {"rec/e.wav", "rec/e.wav"},
            {"rec\\missing\\f.wav", ""},
        };
        for (const auto &c : cases) {
            int32_t st = ZBAPI_Send_RecordAudio2(0, c.given.c_str());
            EXPECT_EQ(st == 0, !c.on_disk.empty()) << c.given << ": " << st;
            EXPECT_EQ(ZBAPI_Send_StopRecord(), 0) << c.given;
            if (!c.on_disk.empty()) {
                EXPECT_TRUE(read_wav(c.on_disk).sizes_complete) << c.given;
            }
            if (c.given.find('\\') != std::string::npos) {
                EXPECT_FALSE(file_exists(c.given)) << c.given;
            }
        }
        ZBAPI_StopServer();
    });
}

TEST(EngineLevels, SettersAndReaders)
{
    expect_child([] {
        // Before the start: refused, and the readers give 0.0.
        EXPECT_EQ(ZBAPI_SetMicVolume(1.0f), 70004);
        EXPECT_EQ(ZBAPI_SetSpeakerVolume(1.0f), 70004);
        EXPECT_EQ(ZBAPI_GetMicVolume(), 0.0f);
        EXPECT_EQ(ZBAPI_GetSpeakerVolume(), 0.0f);
        install_callbacks();
        configure(free_udp_port(), free_udp_port());
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        struct {
            float level;
            int32_t status;
        } cases[] = {{1.0f, 0}, {0.0f, 0}, {2.0f, 0}, {-0.5f, 70004}, {NAN, 70004}};
        for (const auto &c : cases) {
            EXPECT_EQ(ZBAPI_SetMicVolume(c.level), c.status) << c.level;
            EXPECT_EQ(ZBAPI_SetSpeakerVolume(c.level), c.status) << c.level;
        }
        // Silence without a call.
        EXPECT_EQ(ZBAPI_GetMicVolume(), 0.0f);
        EXPECT_EQ(ZBAPI_GetSpeakerVolume(), 0.0f);
        ZBAPI_StopServer();
    });
}

TEST(EngineLevels, SpeakerLevelFollowsTheFarEnd)
{
    expect_child([] {
        AnsweredCall call("engine_uac_call.xml", 2000);
        ASSERT_TRUE(call.up);
        call.rtp.send_tone(true, 1000);
        float level = level_above_zero(ZBAPI_GetSpeakerVolume, 10000);
        EXPECT_GT(level, 0.0f);
        EXPECT_LE(level, 1.0f);
        EXPECT_TRUE(call.end());
    });
}

// The microphone level on what the far end hears: 1.0 leaves the
// microphone as it is, 0.0 mutes it, -0.5 is refused and changes nothing.
TEST(EngineLevels, MicrophoneLevelReachesTheFarEnd)
{
    expect_child([] {
        write_tone_wav("mic.wav", 600, 1.0);
        setenv("TESSARO_NULL_CAPTURE", "mic.wav", 1);
        AnsweredCall call("engine_uac_call.xml", 3000);
        ASSERT_TRUE(call.up);
        struct {
            float level;
            int32_t status;
            bool heard;
        } steps[] = {{1.0f, 0, true}, {0.0f, 0, false}, {-0.5f, 70004, false}, {1.0f, 0, true}};
        for (const auto &step : steps) {
            EXPECT_EQ(ZBAPI_SetMicVolume(step.level), step.status) << step.level;
            usleep(300 * 1000);
            int64_t t0 = call.rtp.now_ms();
            usleep(300 * 1000);
            std::vector<int16_t> sent = call.rtp.audio(t0, call.rtp.now_ms());
            if (step.heard) {
                EXPECT_GT(tone_ratio(sent, 600), 0.5) << step.level;
            } else {
                EXPECT_LT(rms(sent), 50.0) << step.level;
            }
        }
        EXPECT_TRUE(call.end());
    });
}

}  // namespace
