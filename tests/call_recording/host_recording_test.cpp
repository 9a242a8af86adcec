// korvant-host takes a recorded call: the registered control with the real
// engine, sipp as registrar and caller, a CTI server on 127.0.0.1. The
// recording is converted to GSM 6.10, reported to the server and to the
// host, and sox reads both voices back from it. The agent hangs up once the
// far end's tone has gone out for long enough: the server's announcement
// tells the host's script when.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/call_recording/recording_frames.h"
#include "tests/cti/cti_test_support.h"
#include "tests/engine/harness.h"
#include "tests/recording/wav_files.h"
#include "tests/control/host_process.h"
#include "tests/control/work_folder.h"

using ctitest::Bytes;
using rectest::be32;
using rectest::field;
using namespace enginetest;

namespace {

class HostRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvant-hostrec-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        control_test::use_private_state(dir_);
        // The agent's voice: a 440 Hz tone as the null device's microphone.
        write_tone_wav(dir_ + "/mic.wav", 440.0, 2.0);
        setenv("TESSARO_NULL_CAPTURE", (dir_ + "/mic.wav").c_str(), 1);
        ASSERT_EQ(mkdir((dir_ + "/rec").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        unsetenv("TESSARO_NULL_CAPTURE");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    int host(const std::string &args)
    {
        return control_test::run_host(KORVANT_HOST_PATH, dir_, args, 90);
    }

    std::string dir_;
};

TEST_F(HostRecording, RecordedCallIsCompressedReportedAndHoldsBothVoices)
{
    ASSERT_EQ(host("--register " KORVANT_LIBRARY_PATH), 0) << read_text(dir_ + "/err.txt");
    // RecordDir as the script writes it (one backslash is "\\" there) and the
    // folder it names: "\" separates folders as "/" does.
    struct {
        std::string script_root;
        std::string folder;
    } cases[] = {
        {dir_ + "/rec", "rec"},
        {dir_ + "\\\\rec2", "rec2"},
    };
    ASSERT_EQ(mkdir((dir_ + "/rec2").c_str(), 0755), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script_root);

        int reg_port = free_udp_port();
        int sip_port = free_udp_port();
        Sipp registrar("engine_registrar.xml", reg_port, {});
        std::ofstream(dir_ + "/param.txt") << "[System config]\nsip_port=" << sip_port << "\n";
        ctitest::TestCtiServer server;
        RtpPeer rtp;
        rtp.send_tone(true, 1000.0);

        std::ofstream(dir_ + "/script.txt")
            << "SetValue \"Iflog\" \"1\"\n"
            << "SetValue \"UserName\" \"1001\"\n"
            << "SetValue \"Domain\" \"127.0.0.1:" << reg_port << "\"\n"
            << "SetValue \"IntervalSendIdleMsg\" \"0\"\n"
            << "SetValue \"IfRecord\" \"1\"\n"
            << "SetValue \"IfCompress\" \"1\"\n"
            << "SetValue \"IfSendRecordMsg\" \"1\"\n"
            << "SetValue \"RecordDir\" \"" << c.script_root << "\"\n"
            << "ConnectServer \"127.0.0.1\" " << server.port() << "\n"
            << "Login \"8001\" \"pw\" \"6001\" 0\n"
            << "InitIp\n"
            << "expect ChangeState 2 within 20000\n"
            << "PickUp\n"
            << "expect ChangeState 1 within 5000\n"
            << "expect AnnounceInfo within 30000\n"
            << "HangUp\n"
            << "expect ChangeState 0 within 20000\n"
            << "expect RecordCompleteNotify within 10000\n"
            << "wait 500\n"   // the socket thread sends what the call end queued
            << "release\n";

        int status = -1;
        std::thread run([&] { status = host("script.txt"); });

        std::unique_ptr<Sipp> caller;
        std::vector<int32_t> states;
        Bytes record;
        if (server.accept_peer(30000)) {
            // Heartbeat and login, in either order.
            EXPECT_EQ(server.read_exact(14 + 212, 10000).size(), 226u);
            caller = std::make_unique<Sipp>(
                "engine_uac_call_hung_up.xml", free_udp_port(),
                std::vector<std::string>{"-key", "rtpport", std::to_string(rtp.port()),
                                         "127.0.0.1:" + std::to_string(sip_port)});
            // Dialing, offered, PickUp and connected are busy.
            for (int i = 0; i < 4; ++i)
                states.push_back(be32(server.read_exact(28, 30000), 24));
            // The recording's last second is checked for the far end's tone:
            // the call ends only after the tone went out without a break for
            // longer than that (a test process left unscheduled sends nothing).
            EXPECT_TRUE(rtp.wait_sending_for(3000, 20000));
            Bytes announce = ctitest::frame(18, 424);
            ctitest::put_text(announce, 4, "hang up");
            EXPECT_TRUE(server.send_bytes(announce));
            // HangUp and the call's end are idle.
            for (int i = 0; i < 2; ++i)
                states.push_back(be32(server.read_exact(28, 30000), 24));
            record = server.read_exact(456, 10000);
        } else {
            ADD_FAILURE() << "the host did not connect";
        }
        run.join();
        EXPECT_EQ(status, 0) << read_text(dir_ + "/err.txt");
        if (caller) {
            EXPECT_EQ(caller->wait(10000), 0);
        }

        EXPECT_EQ(states, (std::vector<int32_t>{1, 1, 1, 1, 0, 0})) << read_text(dir_ + "/out.txt");
        ASSERT_EQ(record.size(), 456u);
        EXPECT_EQ(field(record, 4, 20), "6001");
        EXPECT_EQ(be32(record, 24), 0);
        EXPECT_EQ(field(record, 36, 20), "2000");
        std::string recordfile = field(record, 56, 400);

        // The host's report names the GSM file in its day folder.
        std::string out = read_text(dir_ + "/out.txt");
        std::string tag = "event RecordCompleteNotify \"";
        size_t at = out.find(tag);
        ASSERT_NE(at, std::string::npos) << out;
        size_t from = at + tag.size();
        std::string path = out.substr(from, out.find('"', from) - from);
        std::string name = path.substr(path.rfind('/') + 1);
        std::string day = name.substr(0, 10);
        EXPECT_EQ(path, dir_ + "/" + c.folder + "/" + day + "/" + name);
        ASSERT_GT(name.size(), 8u);
        EXPECT_EQ(name.substr(name.size() - 13), "_2000_gsm.wav");
        EXPECT_EQ(recordfile, ".\\record_wav\\" + day + "\\" + name);
        EXPECT_FALSE(testwav::exists(path.substr(0, path.size() - 8) + ".wav"));
        // The notice fires inside the offered handler, each ChangeState after the
        // handler that made it; ChangeState(9) comes before the notice when the
        // window thread took the dialing event before the offered one was posted.
        const std::string notice = "event CallIncomeNotify \"2000\" \"\"\n";
        EXPECT_TRUE(out.find(notice + "event ChangeState 9\nevent ChangeState 2\n") !=
                        std::string::npos ||
                    out.find("event ChangeState 9\n" + notice + "event ChangeState 2\n") !=
                        std::string::npos)
            << out;

        // sox decodes it to 8 kHz audio with both voices in it.
        std::string raw = dir_ + "/back.raw";
        std::string cmd = "sox -q '" + path + "' -t raw -e signed-integer -b 16 -r 8000 -c 1 '" +
                          raw + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::vector<uint8_t> bytes = testwav::read_file(raw);
        ASSERT_GT(bytes.size(), 2u * 8000 * 2);
        std::vector<int16_t> tail;
        for (size_t i = bytes.size() - 2 * 8000 - 640; i + 1 < bytes.size() - 640; i += 2)
            tail.push_back(static_cast<int16_t>(testwav::get_le16(bytes, i)));
        EXPECT_GT(rms(tail), 500.0);
        EXPECT_GT(tone_ratio(tail, 1000.0), 0.15);
        EXPECT_GT(tone_ratio(tail, 440.0), 0.15);
        EXPECT_EQ(registrar.wait(10000), 0);
    }
}

}  // namespace
