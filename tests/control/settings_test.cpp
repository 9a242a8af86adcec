// SetValue and the "param.txt" settings, through IMirelda as a host calls it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <functional>
#include <string>

#include "control_fixture.h"
#include "tests/control/work_folder.h"

using namespace control_test;

namespace {

// Each test runs in a folder of its own ("param.txt", "./log").
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(folder_.enter("korvant-settings"));
        dir_ = folder_.path();
        platform::set_msgbox_presenter(&BoxLog::present, &boxes_);
        ASSERT_EQ(create_control(IID_IMirelda, control_.put_void()), S_OK);
    }
    void TearDown() override
    {
        control_.reset();
        platform::set_msgbox_presenter(nullptr, nullptr);
        folder_.leave();
    }

    LONG set(const char *name, const char *value)
    {
        LONG ret = 12345;
        platform::Bstr n(name ? platform::utf8_to_bstr(name) : nullptr);
        platform::Bstr v(value ? platform::utf8_to_bstr(value) : nullptr);
        EXPECT_EQ(control_->SetValue(n.get(), v.get(), &ret), S_OK);
        return ret;
    }
    CMirelda &c() { return *static_cast<CMirelda *>(control_.get()); }
    void write_param(const std::string &text)
    {
        std::ofstream(dir_ + "/param.txt", std::ios::binary) << text;
    }

    WorkFolder folder_;
    std::string dir_;
    BoxLog boxes_;
    ComPtr<IMirelda> control_;
};

TEST_F(SettingsTest, NewControlHasTheConstructionValues)
{
    struct {
        const char *what;
        std::string value;
        const char *expected;
    } texts[] = {
        {"UserName", c().UserName, ""},     {"Domain", c().Domain, ""},
        {"Pwd", c().Pwd, ""},               {"AudioCodec", c().AudioCodec, ""},
        {"RegExpires", c().RegExpires, "300"}, {"Iflog", c().Iflog, ""},
        {"IfVAD", c().IfVAD, "0"},          {"IfAEC", c().IfAEC, "1"},
        {"ChannelNum", c().ChannelNum, "1"}, {"RingName", c().RingName, "ring1.wav"},
        {"IfRecord", c().IfRecord, "0"},    {"DtmfMode", c().DtmfMode, "0"},
        {"FtpServerIp", c().FtpServerIp, ""}, {"FtpUserName", c().FtpUserName, ""},
        {"FtpPasswd", c().FtpPasswd, ""},   {"RecordDir", c().m_userdir, ""},
        {"sip_port", c().sip_port, ""},     {"stun_server", c().stun_server, ""},
    };
    for (const auto &t : texts)
        EXPECT_EQ(t.value, t.expected) << t.what;
    int32_t numbers[] = {c().IncomingMode, c().ConnectRecord, c().IfAutoPickUp, c().HoldType,
                         c().IfUpload,     c().IfCompress,    c().IfSendRecordMsg, c().FtpPort,
                         c().FtpMode,      c().IntervalSendIdleMsg, c().CallNotifyMode};
    for (int32_t n : numbers)
        EXPECT_EQ(n, 0);
    EXPECT_FLOAT_EQ(c().MicVolume, 1.0f);
    EXPECT_FLOAT_EQ(c().SpeakerVolume, 1.0f);
}

TEST_F(SettingsTest, EveryKnownNameAnswersOne)
{
    const char *names[] = {
        "UserName", "Domain", "Pwd", "AudioCodec", "DtmfMode", "Iflog", "IfRecord",
        "IfCompress", "IfSendRecordMsg", "RecordDir", "FtpServerIp", "FtpPort",
        "FtpUserName", "FtpPasswd", "IncomingMode", "IfUpload", "MicVolume", "SpeakerVolume",
        "FtpMode", "ConnectRecord", "IfVAD", "IfAEC", "IntervalSendIdleMsg", "ChannelNum",
        "RegExpires", "CallNotifyMode", "IfAutoPickUp", "HoldType", "RingName",
    };
    for (const char *name : names)
        EXPECT_EQ(set(name, "."), 1) << name;
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(SettingsTest, UnknownNamesShowTheBoxAndChangeNothing)
{
    set("UserName", "1001");
    const char *names[] = {"username", "USERNAME", " UserName", "UserName ", "", "User Name",
                           "IfLog", "recorddir"};
    for (const char *name : names) {
        boxes_.texts.clear();
        EXPECT_EQ(set(name, "2002"), -1) << '"' << name << '"';
        ASSERT_EQ(boxes_.texts.size(), 1u) << name;
        EXPECT_EQ(boxes_.texts[0], std::string("参数") + name + "不存在");
    }
    EXPECT_STREQ(c().UserName, "1001");
    EXPECT_STREQ(c().Iflog, "");
    EXPECT_STREQ(c().m_userdir, "");
}

TEST_F(SettingsTest, NullTextsCountAsEmpty)
{
    boxes_.texts.clear();
    EXPECT_EQ(set(nullptr, "x"), -1);
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], "参数不存在");
    set("UserName", "abc");
    EXPECT_EQ(set("UserName", nullptr), 1);
    EXPECT_STREQ(c().UserName, "");
}

TEST_F(SettingsTest, ValuesAreStoredByTheirKind)
{
    // Odd lines in the section that the number conversions read: the
    // conversion still gives the number of the value text.
    write_param("[System config]\nbroken line\nFtpPort = 21\n = 77\n");
    const std::string long25(25, 'u');
    const std::string long60(60, 'd');
    const std::string long300(300, 'r');
    struct Case {
        const char *name;
        std::string value;
        std::function<std::string(CMirelda &)> member;
        std::string expected;
    } cases[] = {
        {"UserName", "1001", [](CMirelda &m) { return std::string(m.UserName); }, "1001"},
        {"UserName", long25, [](CMirelda &m) { return std::string(m.UserName); },
         long25.substr(0, 19)},
        {"Domain", long60, [](CMirelda &m) { return std::string(m.Domain); },
         long60.substr(0, 49)},
        {"RingName", long300, [](CMirelda &m) { return std::string(m.RingName); },
         long300.substr(0, 255)},
        {"FtpPasswd", std::string(30, 'p'), [](CMirelda &m) { return std::string(m.FtpPasswd); },
         std::string(21, 'p')},
        {"IfRecord", "1 ", [](CMirelda &m) { return std::string(m.IfRecord); }, "1 "},
        {"IfCompress", "1", [](CMirelda &m) { return std::to_string(m.IfCompress); }, "1"},
        {"IncomingMode", "  -12x", [](CMirelda &m) { return std::to_string(m.IncomingMode); },
         "-12"},
        {"IfUpload", "yes", [](CMirelda &m) { return std::to_string(m.IfUpload); }, "0"},
        {"ConnectRecord", "1", [](CMirelda &m) { return std::to_string(m.ConnectRecord); }, "1"},
        {"IntervalSendIdleMsg", "99999999999",
         [](CMirelda &m) { return std::to_string(m.IntervalSendIdleMsg); }, "2147483647"},
        {"HoldType", "-99999999999", [](CMirelda &m) { return std::to_string(m.HoldType); },
         "-2147483648"},
        {"FtpPort", "2121abc", [](CMirelda &m) { return std::to_string(m.FtpPort); }, "2121"},
        {"FtpPort", "abc", [](CMirelda &m) { return std::to_string(m.FtpPort); }, "0"},
        {"FtpMode", "1", [](CMirelda &m) { return std::to_string(m.FtpMode); }, "1"},
        {"CallNotifyMode", "+1", [](CMirelda &m) { return std::to_string(m.CallNotifyMode); },
         "1"},
        {"MicVolume", "0", [](CMirelda &m) { return std::to_string(m.MicVolume); },
         std::to_string(0.0f)},
        {"MicVolume", "0.50", [](CMirelda &m) { return std::to_string(m.MicVolume); },
         std::to_string(0.5f)},
        {"SpeakerVolume", "7.5e-1x", [](CMirelda &m) { return std::to_string(m.SpeakerVolume); },
         std::to_string(0.75f)},
        {"SpeakerVolume", "loud", [](CMirelda &m) { return std::to_string(m.SpeakerVolume); },
         std::to_string(0.0f)},
        {"DtmfMode", "2", [](CMirelda &m) { return std::string(m.DtmfMode); }, "2"},
        {"ChannelNum", "12345678901", [](CMirelda &m) { return std::string(m.ChannelNum); },
         "123456789"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(set(k.name, k.value.c_str()), 1) << k.name << " " << k.value;
        EXPECT_EQ(k.member(c()), k.expected) << k.name << " " << k.value;
    }
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(SettingsTest, NumberConversionsWorkWithoutTheFile)
{
    EXPECT_EQ(set("FtpPort", "2121abc"), 1);
    EXPECT_EQ(c().FtpPort, 2121);
    EXPECT_EQ(set("MicVolume", "0.75"), 1);
    EXPECT_FLOAT_EQ(c().MicVolume, 0.75f);
}

TEST_F(SettingsTest, RecordDirIsTestedBeforeItIsStored)
{
    ASSERT_EQ(mkdir((dir_ + "/rec").c_str(), 0777), 0);
    EXPECT_EQ(set("RecordDir", (dir_ + "/rec").c_str()), 1);
    EXPECT_EQ(std::string(c().m_userdir), dir_ + "/rec");
    EXPECT_TRUE(boxes_.texts.empty());

    EXPECT_EQ(set("RecordDir", ""), 1);
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_EQ(std::string(c().m_userdir), dir_ + "/rec");

    EXPECT_EQ(set("RecordDir", (dir_ + "/missing").c_str()), 1);
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], "recorddir is not existing");
    EXPECT_EQ(std::string(c().m_userdir), dir_ + "/rec");

    // A pattern that matches something counts as existing.
    EXPECT_EQ(set("RecordDir", (dir_ + "/re*").c_str()), 1);
    EXPECT_EQ(std::string(c().m_userdir), dir_ + "/re*");
    EXPECT_EQ(boxes_.texts.size(), 1u);
}

// The value is looked for as _findfirst looks for it: "[" and "]" are
// plain characters, "*" takes a leading dot, wildcards count in the last
// part only.
TEST_F(SettingsTest, RecordDirPatternsFollowFindFirst)
{
    for (const char *folder : {"/brk[1]", "/rec1", "/.day", "/rec1/sub"})
        ASSERT_EQ(mkdir((dir_ + folder).c_str(), 0777), 0) << folder;
    struct {
        std::string value;
        bool taken;
    } cases[] = {
        {dir_ + "/brk[1]", true},
        {dir_ + "/rec[12]", false},
        {dir_ + "/*day", true},
        {dir_ + "/?day", true},
        {dir_ + "/r*/sub", false},
        {dir_ + "/rec1/s?b", true},
        {"brk[1]", true},
        {"rec[1]", false},
        {dir_ + "\\rec1", true},
        {dir_ + "/rec1/", false},
        {dir_ + "\\rec1\\", false},
        {"rec1/", false},
        {".", true},
        {"..", true},
        {"./", false},
        {"/", false},
        {"\\", false},
    };
    std::string kept = c().m_userdir;
    size_t boxes = 0;
    for (const auto &k : cases) {
        EXPECT_EQ(set("RecordDir", k.value.c_str()), 1) << k.value;
        if (k.taken)
            kept = k.value;
        else
            ++boxes;
        EXPECT_EQ(std::string(c().m_userdir), kept) << k.value;
        ASSERT_EQ(boxes_.texts.size(), boxes) << k.value;
        if (!k.taken) {
            EXPECT_EQ(boxes_.texts.back(), "recorddir is not existing") << k.value;
        }
    }
}

TEST_F(SettingsTest, IflogOneStartsTheLoggerInTheLogFolder)
{
    struct stat st;
    EXPECT_EQ(set("Iflog", "0"), 1);
    EXPECT_NE(stat("log", &st), 0);
    EXPECT_EQ(set("Iflog", "1 "), 1);
    EXPECT_NE(stat("log", &st), 0);
    EXPECT_EQ(set("Iflog", "1"), 1);
    ASSERT_EQ(stat("log", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(set("Iflog", "1"), 1);   // again: no error
    EXPECT_EQ(set("Iflog", "0"), 1);
    EXPECT_STREQ(c().Iflog, "0");
}

TEST_F(SettingsTest, InitParamsReadsTheSystemConfigSection)
{
    set("UserName", "1001");
    set("Domain", "10.0.0.1:5060");
    write_param("[Other]\nsip_port = 1\n"
                "[System config]\r\n"
                "  SIP_PORT   =   5990  \r\n"
                "rtp_start_port = 9400 # remark\r\n"
                "rtp_end_port =\r\n"
                "stun_server = stun.example.org:3478\r\n"
                "appname = demo\r\n");
    EXPECT_EQ(c().InitParams(), 0);
    EXPECT_STREQ(c().sip_port, "5990");
    EXPECT_STREQ(c().rtp_start_port, "9400 # remark");
    EXPECT_STREQ(c().rtp_end_port, "");
    EXPECT_STREQ(c().stun_server, "stun.example.org:3478");
    EXPECT_STREQ(c().DisplayName, "1001");
    EXPECT_STREQ(c().Authorization, "1001");
    EXPECT_STREQ(c().Proxy, "10.0.0.1:5060");
}

TEST_F(SettingsTest, InitParamsFallsBackToTheDefaults)
{
    // Without the file, then with a file without the section.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            write_param("[system config]\nsip_port = 1\n");
        EXPECT_EQ(c().InitParams(), 0);
        EXPECT_STREQ(c().sip_port, "5890");
        EXPECT_STREQ(c().rtp_start_port, "8400");
        EXPECT_STREQ(c().rtp_end_port, "8800");
        EXPECT_STREQ(c().stun_server, KORVANT_DEFAULT_STUN_SERVER);
        EXPECT_STREQ(c().DisplayName, "");
    }
}

}  // namespace

namespace {

// A box that the agent answers later from elsewhere.
struct LateBox {
    std::atomic<uint32_t> id{0};
    static int present(const platform::MessageBoxRequest &box, void *ctx)
    {
        static_cast<LateBox *>(ctx)->id = box.id;
        return 0;
    }
};

TEST(SettingsBox, SetValueReturnsOnlyAfterTheBoxIsClosed)
{
    LateBox box;
    platform::set_msgbox_presenter(&LateBox::present, &box);
    ComPtr<IMirelda> m;
    ASSERT_EQ(create_control(IID_IMirelda, m.put_void()), S_OK);
    std::atomic<bool> answered{false};
    std::thread agent([&] {
        for (int i = 0; i < 200 && box.id == 0; ++i)   // at most 2 s
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answered = true;
        platform::answer_message_box(box.id, IDOK);
    });
    platform::Bstr name = wide("NoSuchSetting"), value = wide("1");
    LONG ret = 0;
    EXPECT_EQ(m->SetValue(name.get(), value.get(), &ret), S_OK);
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(ret, -1);
    agent.join();
    platform::set_msgbox_presenter(nullptr, nullptr);
}

}  // namespace
