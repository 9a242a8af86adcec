// Recorded calls end to end: the control started by InitIp with the real
// engine, sipp on 127.0.0.1 as registrar and far end, an RTP peer playing
// the caller's voice, the null sound device playing the agent's, a CTI
// server and the FTP test server. Each case runs in a child process (the
// engine lives per process).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "control/engine_event.h"
#include "control/record_names.h"
#include "engine/zbapi.h"
#include "tests/agent_startup/startup_support.h"
#include "tests/call_recording/control_cti_link.h"
#include "tests/call_recording/recording_frames.h"
#include "tests/engine/harness.h"
#include "tests/recording/ftp_peer.h"
#include "tests/recording/wav_files.h"

using namespace control_test;
using namespace startup_test;
using namespace enginetest;
using ctitest::Bytes;
using rectest::be32;
using rectest::field;

namespace {

// The two voices use different frequencies so that tone_ratio can tell in the mixed recording
// which side is present.
const double kCallerTone = 1000.0;   // the far end's voice
const double kAgentTone = 440.0;     // the microphone's

// Gives an empty string when the folder cannot be read.
std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The agent's microphone: a tone played in a loop by the null device.
void agent_microphone()
{
    std::string mic = cwd() + "/mic.wav";
    // Two seconds hold 880 whole cycles of 440 Hz, so the loop joins without a jump that would
    // spread the tone's energy.
    write_tone_wav(mic, kAgentTone, 2.0);
    setenv("TESSARO_NULL_CAPTURE", mic.c_str(), 1);
}

// A control that registers user 1001 with the registrar on reg_port and
// records into ./rec, given as root (the absolute "/" form when empty).
void configure(IMirelda *control, int reg_port, const std::string &root = "")
{
    configure_registration(control, reg_port);
    EXPECT_EQ(set(control, "IfRecord", "1"), 1);
    // The result is not looked at, so a folder that already exists is fine.
    mkdir("rec", 0755);
    std::string value = root.empty() ? cwd() + "/rec" : root;
    EXPECT_EQ(set(control, "RecordDir", value.c_str()), 1);
}

std::string with_backslashes(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Ways to write the working folder's "rec" as RecordDir: "\" separates
// folders as "/" does.
struct RootForm {
    const char *label;
    // A function of the working folder rather than a fixed text, because the path is only known
    // when the case runs in its child process.
    std::string (*value)(const std::string &here);
};
// For a working folder /tmp/x the three values are /tmp/x/rec, /tmp/x\rec and \tmp\x\rec. All must
// lead to the same folder on disk.
const RootForm kRootForms[] = {
    {"slashes", [](const std::string &here) { return here + "/rec"; }},
    {"backslash before the folder", [](const std::string &here) { return here + "\\rec"; }},
    {"backslashes only", [](const std::string &here) { return with_backslashes(here + "/rec"); }},
};

// Waits until the sink holds at least n completion events in total, counting those already
// received, and returns false when ms milliseconds pass first.
bool pump_until_completed(const EventSink &sink, size_t n, int ms)
{
    return platform::pump_messages_until(
        [&] { return event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY).size() >= n; },
        static_cast<uint32_t>(ms));
}

// An incoming call from sipp's caller 2000, answered with PickUp, the
// caller's voice from the RTP peer; sipp hangs up after talk_ms.
void take_call(ActiveControl &control, RtpPeer &rtp, int sip_port, int talk_ms,
               std::unique_ptr<Sipp> *caller)
{
    // The tone is started before the call, so the caller's voice is already playing when the
    // recording begins.
    rtp.send_tone(true, kCallerTone);
    *caller = std::make_unique<Sipp>(
        "engine_uac_call.xml", free_udp_port(),
        std::vector<std::string>{"-key", "rtpport", std::to_string(rtp.port()), "-d",
                                 std::to_string(talk_ms), "127.0.0.1:" + std::to_string(sip_port)});
    // PickUp needs a call that has been offered, and the logged caller id is the sign of it. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(pump_until_logged("callerid:2000"));
    EXPECT_EQ(control.get()->PickUp(), S_OK);
    ASSERT_TRUE(pump_until_logged("call connected"));
}

// The file name the recording of caller 2000 started at `start` has.
std::string expected_name(int32_t start)
{
    // File and folder names use local time. The tests pass the start time from the record frame,
    // not their own clock, so a call that begins just before a new second or midnight still gives
    // the right name.
    time_t t = start;
    struct tm local = {};
    localtime_r(&t, &local);
    return korvant::record_file_name(local, "2000");
}

std::string day_of(int32_t start)
{
    time_t t = start;
    struct tm local = {};
    localtime_r(&t, &local);
    return korvant::record_day(local);
}

// A received record frame, its integers in host order.
struct RecordFrame {
    int32_t calltype, starttime, duration;
    std::string from, callerid, recordfile;
};

// The layout is a 4-byte header, from at 4, calltype at 24, starttime at 28, duration at 32,
// callerid at 36 and recordfile at 56, which ends at 456. The header's last two bytes, 0x01C4, are
// 452, the length without the header.
RecordFrame parse_record_frame(const Bytes &b)
{
    EXPECT_EQ(b.size(), 456u);
    // The min keeps the range inside the buffer when fewer than four bytes arrived, so a short
    // read shows up as a failed comparison.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + std::min<size_t>(4, b.size())),
              (Bytes{1, 48, 0x01, 0xC4}));
    return {be32(b, 24), be32(b, 28), be32(b, 32), field(b, 4, 20), field(b, 36, 20),
            field(b, 56, 400)};
}

// Tone shares of the last second of a recording.
void expect_both_voices(const std::vector<int16_t> &samples)
{
    // At 8000 samples a second the tail is one second long. The end is used because both voices
    // are established by then, while the start may hold only one. The size check also keeps end()
    // - 8000 inside the vector.
    ASSERT_GT(samples.size(), 8000u);
    std::vector<int16_t> tail(samples.end() - 8000, samples.end());
    // Rules out near silence first, for which the tone shares below would say nothing.
    EXPECT_GT(rms(tail), 500.0);
    EXPECT_GT(tone_ratio(tail, kCallerTone), 0.15);
    EXPECT_GT(tone_ratio(tail, kAgentTone), 0.15);
}

TEST(CallRecordingSip, RecordedIncomingCallLeavesBothVoicesInTheDayFolder)
{
    // Each form of RecordDir gets its own child process and label, and all of them have to produce
    // the same path in the checks below.
    for (const RootForm &form : kRootForms) {
        expect_child([&form] {
            use_private_state();
            agent_microphone();
            RegistrarPeer registrar;
            BoxRecorder boxes;
            EventSink sink;
            ctitest::TestCtiServer server;
            ctitest::NoticeRecorder notices;
            RtpPeer rtp;
            {
                // The control lives in an inner block, so it is destroyed while the sink, the CTI
                // server and the RTP peer declared outside still exist, and before the registrar's
                // sipp is waited for.
                ActiveControl control;
                control.advise(&sink);
                configure(control.get(), registrar.reg_port, form.value(cwd()));
                EXPECT_EQ(set(control.get(), "IfSendRecordMsg", "1"), 1);
                ASSERT_EQ(init_ip(control.get()), 0);
                ASSERT_TRUE(pump_until_logged(kRegistered));
                // The client connects only after the registration, so the first state frame read
                // below belongs to the call.
                rectest::connect_cti(control.object(), server, &notices, "8001");

                std::unique_ptr<Sipp> caller;
                take_call(control, rtp, registrar.sip_port, 3000, &caller);
                ASSERT_TRUE(pump_until_completed(sink, 1, 20000));
                EXPECT_EQ(caller->wait(10000), 0);
                // Pumps a little longer so that a second completion event or a late state change
                // would reach the sink and fail the exact comparisons below.
                platform::pump_messages_for(200);

                // Dialing, offered, PickUp and connected are busy; then idle and
                // the record frame.
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(be32(server.read_exact(28), 24), 1) << i;
                EXPECT_EQ(be32(server.read_exact(28), 24), 0);
                RecordFrame rec = parse_record_frame(server.read_exact(456));
                std::string name = expected_name(rec.starttime);
                std::string day = day_of(rec.starttime);
                std::string path = cwd() + "/rec/" + day + "/" + name;
                EXPECT_EQ(rec.from, "8001");
                EXPECT_EQ(rec.calltype, 0);
                EXPECT_EQ(rec.callerid, "2000");
                // The caller talks for three seconds. The range leaves room for the whole-second
                // duration and for the time the call takes to set up and end.
                EXPECT_GE(rec.duration, 2);
                EXPECT_LE(rec.duration, 5);
                EXPECT_EQ(rec.recordfile, ".\\record_wav\\" + day + "\\" + name);
                EXPECT_EQ(event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY),
                          std::vector<std::string>{path});
                // The event tells the phases of the call apart, while the CTI server was told only
                // busy or idle.
                EXPECT_EQ(event_args(sink, DISPID_EV_CHANGESTATE),
                          (std::vector<std::string>{"9", "2", "1", "0"}));

                WavFile w = read_wav(path);
                ASSERT_TRUE(w.ok) << path;
                EXPECT_TRUE(w.sizes_complete);
                EXPECT_EQ(w.rate, 8000);
                EXPECT_EQ(w.channels, 1);
                EXPECT_EQ(w.bits, 16);
                // The same two to five seconds as for the duration, counted in samples: between
                // 16000 and 40000.
                EXPECT_GT(w.samples.size(), 8000u * 2);
                EXPECT_LT(w.samples.size(), 8000u * 5);
                expect_both_voices(w.samples);
                EXPECT_TRUE(boxes.boxes.empty());
            }
            EXPECT_EQ(registrar.sipp.wait(10000), 0);
        }, form.label);
    }
}

// The PCM file as the engine closed it, copied before the control converts
// it: the engine's idle report passes through here on its way.
int32_t copy_then_report_idle(int32_t channel, int32_t code, const char *desc)
{
    // Without a control there is no file name to look up, and the report is only passed on.
    CMirelda *control = g_pControl.load();
    if (control) {
        std::string pcm;
        {
            // The lock is held just long enough to copy the name. It is free again before the file
            // is copied and before the control's own handler runs.
            platform::Lock guard(control->m_CallLock);
            pcm = control->RecordInfo.recfilename;
        }
        testwav::write_file("original.wav", testwav::read_file(pcm));
    }
    // The control must still get the report, since its conversion and the completion event depend
    // on it.
    return local_CB_On_RecvIdle(channel, code, desc);
}

TEST(CallRecordingSip, CompressedRecordingReplacesThePcmAndSoxDecodesItBack)
{
    expect_child([] {
        use_private_state();
        agent_microphone();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        RtpPeer rtp;
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfCompress", "1"), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            // Set after init_ip so that it stays in effect for the call, and before the call is
            // made so that its end is caught.
            ZBAPI_SetCB_On_RecvIdle(copy_then_report_idle);
            ASSERT_TRUE(pump_until_logged(kRegistered));

            std::unique_ptr<Sipp> caller;
            take_call(control, rtp, registrar.sip_port, 2500, &caller);
            ASSERT_TRUE(pump_until_completed(sink, 1, 20000));
            EXPECT_EQ(caller->wait(10000), 0);

            // With IfCompress on, the event names the compressed file and not the PCM file the
            // engine wrote.
            std::string gsm = event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY).at(0);
            ASSERT_GT(gsm.size(), 8u);
            EXPECT_EQ(gsm.substr(gsm.size() - 8), "_gsm.wav");
            // Removing the eight characters of "_gsm.wav" gives the PCM name back: a_gsm.wav comes
            // from a.wav. The size check above keeps the subtraction from wrapping around.
            std::string pcm = gsm.substr(0, gsm.size() - 8) + ".wav";
            EXPECT_FALSE(testwav::exists(pcm));
            EXPECT_EQ(gsm.rfind(cwd() + "/rec/", 0), 0u);

            WavFile original = read_wav("original.wav");
            ASSERT_TRUE(original.ok);
            ASSERT_GT(original.samples.size(), 8000u);
            // An independent decoder turns the file back into raw 16-bit mono samples, so the test
            // does not rely on the project's own codec to judge itself.
            std::string cmd = "sox -q '" + gsm + "' -t raw -e signed-integer -b 16 -r 8000 -c 1 back.raw";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            std::vector<uint8_t> bytes = testwav::read_file("back.raw");
            // The compressed form stores whole blocks of 320 samples, or 640 bytes of PCM, so the
            // size is rounded up. For example 20000 samples are 40000 bytes, 62.5 blocks, and
            // decode to 63 blocks or 40320 bytes.
            size_t blocks = (original.samples.size() * 2 + 639) / 640;
            ASSERT_EQ(bytes.size(), blocks * 640);
            std::vector<int16_t> back(bytes.size() / 2);
            for (size_t i = 0; i < back.size(); ++i)
                back[i] = static_cast<int16_t>(testwav::get_le16(bytes, 2 * i));

            // Best normalised correlation over a small lag window.
            double best = 0;
            // The codec may shift the sound slightly, so shifts of 0 to 40 samples, up to 5 ms,
            // are tried. back is at least as long as the original, so i + lag stays in range for
            // both.
            for (size_t lag = 0; lag <= 40; ++lag) {
                double xy = 0, xx = 0, yy = 0;
                for (size_t i = 0; i + lag < original.samples.size(); ++i) {
                    double x = original.samples[i], y = back[i + lag];
                    xy += x * y;
                    xx += x * x;
                    yy += y * y;
                }
                // A silent stretch would make the divisor zero. Dividing by both energies makes
                // the result independent of loudness, with 1 for identical shapes.
                if (xx > 0 && yy > 0)
                    best = std::max(best, xy / std::sqrt(xx * yy));
            }
            EXPECT_GT(best, 0.8);
            // Cut to the original length, because the silence that may fill the last block would
            // otherwise count in the final second.
            expect_both_voices(std::vector<int16_t>(back.begin(),
                                                    back.begin() + original.samples.size()));
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

TEST(CallRecordingSip, RecordingIsUploadedAfterTheCallWithThePasswordKeptOutOfTheLog)
{
    expect_child([] {
        use_private_state();
        const char kPassword[] = "Ftp-9vLq-secret";
        std::string ftp_root = cwd() + "/ftp";
        ASSERT_TRUE(testwav::make_dirs(ftp_root));
        FtpPeer ftp;
        // The server is up before the control is configured, since its port is needed for the
        // settings below.
        ASSERT_TRUE(ftp.Start(ftp_root, "agent", kPassword, cwd() + "/ftp-events.log"));
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        RtpPeer rtp;
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfUpload", "1"), 1);
            EXPECT_EQ(set(control.get(), "FtpServerIp", "127.0.0.1"), 1);
            EXPECT_EQ(set(control.get(), "FtpUserName", "agent"), 1);
            EXPECT_EQ(set(control.get(), "FtpPasswd", kPassword), 1);
            {
                // The test server's port is known only at run time, so it is written straight into
                // the control's field, under the lock that guards it.
                platform::Lock guard(control.object()->m_CallLock);
                control.object()->FtpPort = ftp.port();
            }
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));

            std::unique_ptr<Sipp> caller;
            take_call(control, rtp, registrar.sip_port, 1500, &caller);
            // The limit is longer than in the other cases because the upload is done before the
            // event arrives, which is why the remote file can be checked right after it.
            ASSERT_TRUE(pump_until_completed(sink, 1, 30000));
            EXPECT_EQ(caller->wait(10000), 0);

            std::string local = event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY).at(0);
            std::string name = local.substr(local.rfind('/') + 1);
            // The first ten characters of the file name are the day, which also names the folder
            // both locally and on the server.
            std::string day = name.substr(0, 10);
            EXPECT_EQ(local, cwd() + "/rec/" + day + "/" + name);
            std::string remote = ftp_root + "/login/" + day + "/" + name;
            ASSERT_TRUE(testwav::exists(remote));
            WavFile w = read_wav(remote);
            EXPECT_TRUE(w.ok && w.sizes_complete);
            // The local file may be deleted a little after the event, so the test polls for up to
            // 500 times 10 ms, or five seconds, before it insists that the file is gone.
            for (int i = 0; i < 500 && testwav::exists(local); ++i)
                usleep(10 * 1000);
            EXPECT_FALSE(testwav::exists(local));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
        EXPECT_TRUE(has_log_text("ftp connected success"));
        // Searches the raw bytes of the logs rather than parsed lines, after the control has
        // ended, so that text written during its shutdown is covered too.
        EXPECT_EQ(all_log_bytes().find(kPassword), std::string::npos);
    });
}

// An outgoing call dialled as "2001|77|note" (the far end also the
// registrar): named by the agent's work number, the record frame's path
// carrying the two fields; the agent hangs up.
TEST(CallRecordingSip, DialledCallIsNamedByTheAgentAndCarriesItsFields)
{
    expect_child([] {
        use_private_state();
        agent_microphone();
        int far_port = free_udp_port();
        write_param_txt(free_udp_port());
        BoxRecorder boxes;
        EventSink sink;
        ctitest::TestCtiServer server;
        ctitest::NoticeRecorder notices;
        RtpPeer rtp;
        Sipp far("control_far_end.xml", far_port, {"-key", "rtpport", std::to_string(rtp.port())},
                 2);
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), far_port);
            EXPECT_EQ(set(control.get(), "IfSendRecordMsg", "1"), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));
            rectest::connect_cti(control.object(), server, &notices, "6001");
            {
                platform::Lock guard(control.object()->m_CallLock);
                // The work number is set to differ from the CTI agent 6001, so the checks can show
                // which of the two is used: the file name takes 8001 and the frame's from field
                // 6001.
                korvant::copy_text_field(control.object()->WorkNo, "8001");
            }

            rtp.send_tone(true, kCallerTone);
            EXPECT_EQ(control.get()->DialoutIp(wide("2001|77|note").get()), S_OK);
            ASSERT_TRUE(pump_until_logged("call connected"));
            // Leaves enough sound for expect_both_voices, which needs more than one second and
            // looks at the last one.
            platform::pump_messages_for(2500);
            EXPECT_EQ(control.get()->HangUp(), S_OK);
            ASSERT_TRUE(pump_until_completed(sink, 1, 20000));

            // Busy for the dial, the early phase and the answer; idle for
            // HangUp and the call end; then the record frame.
            std::vector<int32_t> states;
            for (int i = 0; i < 5; ++i)
                states.push_back(be32(server.read_exact(28), 24));
            EXPECT_EQ(states, (std::vector<int32_t>{1, 1, 1, 0, 0}));
            RecordFrame rec = parse_record_frame(server.read_exact(456));
            time_t t = rec.starttime;
            struct tm local = {};
            localtime_r(&t, &local);
            std::string name = korvant::record_file_name(local, "8001");
            std::string day = korvant::record_day(local);
            // 1 marks an outgoing call; the incoming call in the first test has 0.
            EXPECT_EQ(rec.calltype, 1);
            EXPECT_EQ(rec.callerid, "2001");
            EXPECT_EQ(rec.from, "6001");
            // The dialled fields are appended only to the path in the frame. The file on disk and
            // the event's path below do not carry them.
            EXPECT_EQ(rec.recordfile, ".\\record_wav\\" + day + "\\" + name + "|77|note");
            std::string path = cwd() + "/rec/" + day + "/" + name;
            EXPECT_EQ(event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY),
                      std::vector<std::string>{path});
            WavFile w = read_wav(path);
            ASSERT_TRUE(w.ok) << path;
            EXPECT_TRUE(w.sizes_complete);
            expect_both_voices(w.samples);
            // Declared after the control, so the lock is released before the control is destroyed
            // at the end of the block.
            platform::Lock guard(control.object()->m_CallLock);
            // Only strSid is emptied once the call is over, while strExtra keeps its text until
            // another dial replaces or clears it.
            EXPECT_STREQ(control.object()->strSid, "");
            EXPECT_STREQ(control.object()->strExtra, "note");
        }
        // The far end saw the agent's BYE.
        EXPECT_NE(far.messages().find("BYE sip:2001@"), std::string::npos);
    });
}

// An outgoing call with early media that is refused: recorded from its
// media, never connected, so with ConnectRecord 1 nothing is finished.
TEST(CallRecordingSip, ConnectRecordOneFinishesNothingForAnUnansweredCall)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        ctitest::TestCtiServer server;
        ctitest::NoticeRecorder notices;
        RtpPeer rtp;
        {
            ActiveControl control;
            control.advise(&sink);
            configure(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "ConnectRecord", "1"), 1);
            EXPECT_EQ(set(control.get(), "IfSendRecordMsg", "1"), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));
            rectest::connect_cti(control.object(), server, &notices, "8001");

            int far_port = free_udp_port();
            Sipp far("agent_uas_183_busy.xml", far_port,
                     {"-key", "rtpport", std::to_string(rtp.port())});
            std::string uri = "sip:2001@127.0.0.1:" + std::to_string(far_port);
            // Dials through the engine directly, because the far end has its own port here and
            // DialoutIp would build the URI from the Domain setting.
            ZBAPI_Send_Make(0, uri.c_str(), "");
            ASSERT_TRUE(pump_until_logged("call end", 20000));
            EXPECT_EQ(far.wait(10000), 0);
            // Gives a wrongly sent completion event time to arrive before the test checks that
            // there is none.
            platform::pump_messages_for(300);

            EXPECT_TRUE(event_args(sink, DISPID_EV_RECORDCOMPLETENOTIFY).empty());
            EXPECT_EQ(be32(server.read_exact(28), 24), 1);   // dialing
            EXPECT_EQ(be32(server.read_exact(28), 24), 0);   // idle
            EXPECT_TRUE(server.quiet_for(300));              // no record frame
            std::string pcm;
            {
                platform::Lock guard(control.object()->m_CallLock);
                pcm = control.object()->RecordInfo.recfilename;
                // The recording began with the early media and was not finished, so both flags are
                // still set after the call.
                EXPECT_EQ(control.object()->m_Recording, 1);
                EXPECT_EQ(control.object()->m_RecordArmed, 1);
            }
            EXPECT_EQ(pcm.rfind(cwd() + "/rec/", 0), 0u) << pcm;
            // The unfinished recording's file stays in the record folder and is not deleted,
            // although nobody is told about it.
            EXPECT_TRUE(testwav::exists(pcm));
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

}  // namespace
