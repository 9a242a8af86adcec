// Start, stop and registration against sipp as registrar: the result codes,
// the RegStatus reports and the configuration keys as the REGISTER shows them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "engine/zbapi.h"
#include "tests/engine/harness.h"

using namespace enginetest;

namespace {

// The texts come back in the order the log recorded them. The log is one instance per process, and
// each test reads it inside its own forked child, so the list holds reports of that scenario
// alone.
std::vector<std::string> reg_statuses()
{
    std::vector<std::string> out;
    for (const auto &e : EventLog::instance().events()) {
        if (e.name == "RegStatus")
            out.push_back(e.text);
    }
    return out;
}

// The status of a "RegStatus(acc,status,0)" text.
int status_of(const std::string &text)
{
    std::smatch m;
    // The whole text has to match, and the third field has to be "0"; anything else gives -1,
    // which equals no code expected in these tests. "RegStatus(0,403,0)" gives 403, while
    // "RegStatus(0,403,1)" gives -1.
    std::regex re("RegStatus\\((-?\\d+),(-?\\d+),(-?\\d+)\\)");
    if (!std::regex_match(text, m, re) || m[3] != "0")
        return -1;
    return std::stoi(m[2]);
}

// A UDP socket holding a port, as another program would.
struct PortHolder {
    int fd = -1;
    int port = 0;
    PortHolder()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address leaves the port at 0, so bind lets the system choose a free one, and
        // getsockname then reads back which it was. The socket stays open until the holder goes
        // out of scope, and the port stays taken for that long.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PortHolder() { close(fd); }
};

// Probes by trying to bind the port on all addresses and takes a failed bind as "in use". The
// probe socket is closed before returning, so a free port is free again for the engine. The answer
// describes that moment only and reserves nothing.
bool udp_port_in_use(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool used = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
    close(fd);
    return used;
}

TEST(EngineRegistration, DigestChallengeThenOkIsReportedOnceAndUnregistrationIsSilent)
{
    expect_child([] {
        int reg_port = free_udp_port();
        Sipp registrar("engine_reg_digest.xml", reg_port, {"-key", "password", "secret"});
        install_callbacks();
        // The domain names port 5099 while sipp listens on reg_port. The exchange can therefore
        // complete only if the REGISTER goes to the configured registrar address and not to the
        // port in the domain.
        configure(free_udp_port(), reg_port, "127.0.0.1:5099");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        // Waiting for the report before stopping keeps the stop from overtaking the registration
        // that is still under way.
        EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
        // A second start without a stop is refused.
        EXPECT_EQ(ZBAPI_StartServer(), -1);
        EXPECT_EQ(ZBAPI_StopServer(), 0);
        EXPECT_EQ(registrar.wait(10000), 0);
        // Read after the stop and after sipp has ended, so a report caused by the unregistration
        // would already be in the list and make its size 2.
        auto st = reg_statuses();
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(status_of(st[0]), 200) << st[0];
    });
}

TEST(EngineRegistration, RefusalIsReportedWithItsCode)
{
    expect_child([] {
        int reg_port = free_udp_port();
        Sipp registrar("engine_reg_403.xml", reg_port, {});
        install_callbacks();
        configure(free_udp_port(), reg_port);
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
        EXPECT_EQ(registrar.wait(10000), 0);
        auto st = reg_statuses();
        // At least one report is required before st[0] is touched. Further ones are tolerated
        // here; the first has to carry the refusal code.
        ASSERT_GE(st.size(), 1u);
        EXPECT_EQ(status_of(st[0]), 403) << st[0];
        ZBAPI_StopServer();
    });
}

// A registrar that challenges each exchange with a new nonce keeps the
// account registered across the refresh; refused credentials are reported
// once, after one answer.
TEST(EngineRegistration, FreshChallengesAreAnsweredAndRefusedCredentialsReported)
{
    // statuses serves twice: its size is the number of reports to wait for, and its content is the
    // exact list expected at the end. {200, 200} stands for the first registration and its
    // refresh.
    struct {
        const char *scenario;
        std::vector<std::string> keys;
        std::vector<int> statuses;
    } cases[] = {
        {"registrar_rechallenge.xml", {"-key", "stale", ""}, {200, 200}},
        {"registrar_wrong_password.xml", {"-key", "nonce2", "5e5e5e5e"}, {401}},
    };
    for (const auto &c : cases) {
        expect_child([&c] {
            int reg_port = free_udp_port();
            Sipp registrar(c.scenario, reg_port, c.keys);
            install_callbacks();
            configure(free_udp_port(), reg_port);
            ASSERT_EQ(ZBAPI_StartServer(), 0);
            EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000, c.statuses.size()));
            // With a single expected report the engine is left running until sipp ends, so a
            // repeated REGISTER would still have time to show up. In the two-report case the stop
            // comes first and sipp is awaited after it.
            if (c.statuses.size() == 1) {
                // The registrar's pause: no further REGISTER may come.
                EXPECT_EQ(registrar.wait(10000), 0) << registrar.messages();
            }
            EXPECT_EQ(ZBAPI_StopServer(), 0);
            EXPECT_EQ(registrar.wait(10000), 0) << registrar.messages();
            std::vector<int> got;
            for (const std::string &text : reg_statuses())
                got.push_back(status_of(text));
            // Comparing whole lists checks number and order as well as codes: a refusal reported
            // twice would give {401, 401} and fail against {401}.
            EXPECT_EQ(got, c.statuses);
        }, c.scenario);
    }
}

// Texts cut to their fields and numbers read as atoi does, as the registrar
// sees them.
TEST(EngineRegistration, ConfigurationValuesReachTheRegister)
{
    expect_child([] {
        int reg_port = free_udp_port();
        // The password of 25 characters is kept as its first 19.
        Sipp registrar("engine_reg_digest.xml", reg_port,
                       {"-key", "password", "0123456789012345678"});
        install_callbacks();
        configure(free_udp_port(), reg_port, "127.0.0.1:5099");
        // Set after configure, so this value replaces whatever password configure may have set,
        // and before the start, which is when the registration begins.
        ZBAPI_CFG_SetValue("zbsrv.sip.reg1.password", "0123456789012345678901234");
        // Empty expiry: 0, which the stack takes as 300.
        ZBAPI_CFG_SetValue("zbsrv.sip.reg1.expire", "");
        // Keys that differ in case or by a blank are not keys.
        ZBAPI_CFG_SetValue("zbsrv.sip.reg1.Username", "9999");
        ZBAPI_CFG_SetValue("zbsrv.sip.reg1.username ", "9999");
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
        ZBAPI_StopServer();
        EXPECT_EQ(registrar.wait(10000), 0);
        auto st = reg_statuses();
        ASSERT_GE(st.size(), 1u);
        EXPECT_EQ(status_of(st[0]), 200) << st[0];
        std::string msgs = registrar.messages();
        // The pattern accepts both places an expiry can stand in SIP: the header form "Expires:
        // 300" and the Contact parameter form "expires=300".
        EXPECT_TRUE(std::regex_search(msgs, std::regex("[Ee]xpires[:=] *300"))) << msgs;
    });
}

TEST(EngineRegistration, LongDomainIsCutToItsField)
{
    expect_child([] {
        int reg_port = free_udp_port();
        Sipp registrar("engine_registrar.xml", reg_port, {});
        install_callbacks();
        std::string domain;
        // Six rounds of ten letters give 60 characters, longer than the 51 that are expected to
        // survive.
        for (int i = 0; i < 6; ++i)
            domain += "abcdefghij";
        configure(free_udp_port(), reg_port, domain);
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
        ZBAPI_StopServer();
        EXPECT_EQ(registrar.wait(10000), 0);
        std::string msgs = registrar.messages();
        // The 51 characters are five full rounds plus one "a". The ">" in the next check pins the
        // end of the address right after them. The check for the first 52 characters, ending in
        // "ab", then rules out a longer form anywhere in the log, not just in that address.
        std::string cut = domain.substr(0, 51);
        EXPECT_NE(msgs.find("sip:1001@" + cut + ">"), std::string::npos) << msgs;
        EXPECT_EQ(msgs.find(domain.substr(0, 52)), std::string::npos);
    });
}

// An identity that is no SIP address is no account: the start ends at the
// account step with -4, and neither the REGISTER nor the later steps (the
// codec, which would fail with -5 here, the hold music) run.
TEST(EngineStart, IdentityThatIsNoSipAddressFailsTheAccount)
{
    // Each row spoils one half of the identity and leaves the other usable, so a failure points at
    // the user name or at the domain. Both are set before the start.
    struct {
        const char *user;
        const char *domain;
    } cases[] = {
        {"1001", ""},          {"1001", "a>b"},  {"1001", "a<b"},        {"1001", "a b"},
        {"1001", "a\"b"},      {"10 01", "127.0.0.1"}, {"1001>", "127.0.0.1"}, {"10\"01", "127.0.0.1"},
    };
    for (const auto &c : cases) {
        expect_child([c] {
            // This stands in for a registrar that stays silent. Because the port is really bound,
            // a REGISTER sent to it would wait in the socket's queue, where poll below can see it.
            PortHolder registrar;
            install_callbacks();
            configure(free_udp_port(), registrar.port, c.domain);
            ZBAPI_CFG_SetValue("zbsrv.sip.reg1.username", c.user);
            ZBAPI_CFG_SetValue("zbsrv.sip.prefered.codec", "XYZ");
            ZBAPI_CFG_SetValue("zbsrv.sip.iflog", "1");
            EXPECT_EQ(ZBAPI_StartServer(), -4);
            // After the failed start an outgoing call has to be refused too, not just the
            // registration.
            EXPECT_NE(ZBAPI_Send_Make(0, "sip:2000@127.0.0.1:9", nullptr), 0);
            pollfd p{registrar.fd, POLLIN, 0};
            // poll gives 0 when 500 ms pass with nothing to read; a datagram that had arrived
            // would make it give 1.
            EXPECT_EQ(poll(&p, 1, 500), 0) << "a REGISTER went out";
            ZBAPI_StopServer();
            std::string traces = read_traces("log");
            if (traces.empty())
                GTEST_SKIP() << "the logger writes no file in this build";
            EXPECT_NE(traces.find("[pjsip]\tpjsua_acc_add error code=70004"), std::string::npos)
                << traces;
            // These three absences show where the start ended: no codec step, no hold-music player
            // and no closing success line after the account error.
            EXPECT_EQ(traces.find("pjsua_codec_set_priority"), std::string::npos) << traces;
            EXPECT_EQ(traces.find("pjsua_player_create"), std::string::npos) << traces;
            EXPECT_EQ(traces.find("pjsip init ok"), std::string::npos) << traces;
        }, std::string(c.user) + " at " + c.domain);
    }
}

TEST(EngineStart, UsedSipPortFailsTheTransport)
{
    expect_child([] {
        // Held until the scenario ends, so the second start further down has to be given a
        // different port; with this one it would fail again.
        PortHolder held;
        install_callbacks();
        configure(held.port, free_udp_port());
        EXPECT_EQ(ZBAPI_StartServer(), -2);
        EXPECT_EQ(ZBAPI_StopServer(), 0);
        // After the stop a start is possible again.
        configure(free_udp_port(), free_udp_port());
        ZBAPI_CFG_SetValue("zbsrv.sip.prefered.codec", "PCMU");
        // Nothing was set up to answer at the registrar port, yet the start is expected to give 0:
        // its result does not wait for a registration to succeed.
        EXPECT_EQ(ZBAPI_StartServer(), 0);
        ZBAPI_StopServer();
    });
}

TEST(EngineStart, UnknownCodecFailsAfterTheAccountWasAdded)
{
    expect_child([] {
        int reg_port = free_udp_port();
        Sipp registrar("engine_registrar_once.xml", reg_port, {});
        install_callbacks();
        configure(free_udp_port(), reg_port);
        ZBAPI_CFG_SetValue("zbsrv.sip.prefered.codec", "XYZ");
        // The account step comes before the codec step, so -5 is returned with the account already
        // added. With a bad identity the same codec name gives -4 instead.
        EXPECT_EQ(ZBAPI_StartServer(), -5);
        // The registration had begun: the registrar gets its REGISTER.
        EXPECT_EQ(registrar.wait(10000), 0);
        ZBAPI_StopServer();
    });
}

TEST(EngineStart, CodecNamesThatMatch)
{
    // "pcma" in lower case has to be accepted as well as the upper-case names; a name that matches
    // no codec, such as "XYZ", gives -5.
    const char *codecs[] = {"", "G729", "pcma", "PCMU"};
    for (const char *codec : codecs) {
        expect_child([codec] {
            install_callbacks();
            configure(free_udp_port(), free_udp_port());
            ZBAPI_CFG_SetValue("zbsrv.sip.prefered.codec", codec);
            EXPECT_EQ(ZBAPI_StartServer(), 0) << "codec '" << codec << "'";
            ZBAPI_StopServer();
        }, codec);
    }
}

TEST(EngineStart, LoggingOnlyForExactlyOne)
{
    // The value is compared as text, not read as a number: "1 " with its trailing blank would read
    // as 1 under atoi, but must leave logging off.
    struct {
        const char *iflog;
        bool folder;
    } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"1 ", false}, {"", false}};
    for (const auto &c : cases) {
        expect_child([c] {
            install_callbacks();
            configure(free_udp_port(), free_udp_port());
            ZBAPI_CFG_SetValue("zbsrv.sip.iflog", c.iflog);
            EXPECT_EQ(ZBAPI_StartServer(), 0);
            ZBAPI_StopServer();
            // The relative path is enough because each child has its own temp folder as current
            // directory, so a "log" folder found here was made by this run.
            EXPECT_EQ(file_exists("log"), c.folder) << "iflog '" << c.iflog << "'";
            if (c.folder) {
                EXPECT_TRUE(file_exists("log/pjsip.log"));
            }
        }, c.iflog);
    }
}

TEST(EngineStart, CreateEnvResetsPortAndSwitchesOnly)
{
    expect_child([] {
        int reg_port = free_udp_port();
        Sipp registrar("engine_registrar.xml", reg_port, {});
        install_callbacks();
        configure(free_udp_port(), reg_port);
        ZBAPI_CFG_SetValue("zbsrv.sip.iflog", "1");
        ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "1");
        // Called after the keys were set, so it puts the SIP port back to 5892 and both switches
        // back to off. The rest of the test tells these apart from the values that must survive.
        ZBAPI_Create_Env();
        // Checked before the start: if another program already held 5892, the engine could not
        // bind it, and the same probe after the start would prove nothing.
        if (udp_port_in_use(5892)) {
            ZBAPI_StopServer();
            GTEST_SKIP() << "port 5892 is taken on this machine";
        }
        ASSERT_EQ(ZBAPI_StartServer(), 0);
        EXPECT_TRUE(udp_port_in_use(5892));
        EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
        // Recording is off again: no file.
        EXPECT_EQ(ZBAPI_Send_RecordAudio2(0, "off.wav"), 0);
        EXPECT_FALSE(file_exists("off.wav"));
        ZBAPI_StopServer();
        EXPECT_EQ(registrar.wait(10000), 0);
        EXPECT_FALSE(file_exists("log"));
        // User name and registrar kept their values.
        EXPECT_NE(registrar.messages().find("sip:1001@127.0.0.1"), std::string::npos);
    });
}

// The start's trace lines, and no password in any log file.
TEST(EngineStart, TraceLinesOfTheStart)
{
    // One value drives both the ifaec and the ifvad key. With "0" the "disabled" line of each is
    // expected in the trace, with "1" neither.
    struct {
        const char *aec_vad;
        bool traced;
    } cases[] = {{"0", true}, {"1", false}};
    for (const auto &c : cases) {
        expect_child([c] {
            int reg_port = free_udp_port();
            Sipp registrar("engine_registrar.xml", reg_port, {});
            install_callbacks();
            configure(free_udp_port(), reg_port);
            ZBAPI_CFG_SetValue("zbsrv.sip.reg1.password", "Pw0rdXyz");
            ZBAPI_CFG_SetValue("zbsrv.sip.iflog", "1");
            ZBAPI_CFG_SetValue("zbsrv.sip.ifaec", c.aec_vad);
            ZBAPI_CFG_SetValue("zbsrv.sip.ifvad", c.aec_vad);
            ASSERT_EQ(ZBAPI_StartServer(), 0);
            EXPECT_TRUE(EventLog::instance().wait_for("RegStatus", 10000));
            ZBAPI_StopServer();
            EXPECT_EQ(registrar.wait(10000), 0);
            std::string stack_log = read_text("log/pjsip.log");
            EXPECT_EQ(stack_log.find("Pw0rdXyz"), std::string::npos);
            std::string traces = read_traces("log");
            if (traces.empty())
                GTEST_SKIP() << "the logger writes no file in this build";
            EXPECT_EQ(traces.find("Pw0rdXyz"), std::string::npos);
            EXPECT_NE(traces.find("[pjsip]\tpjsip init ok,regtimeout:300"), std::string::npos)
                << traces;
            // Comparing the outcome of the search with c.traced lets one line check presence in
            // the first case and absence in the second.
            EXPECT_EQ(traces.find("aec disabled") != std::string::npos, c.traced) << traces;
            EXPECT_EQ(traces.find("vad disabled") != std::string::npos, c.traced) << traces;
        }, std::string("ifaec/ifvad ") + c.aec_vad);
    }
}

// The hold-music player exists when connecting it succeeds (without a call
// it is wired to the sound device's slot).
TEST(EngineStart, HoldMusicLookedUpInCurrentThenSystemDirectory)
{
    struct {
        const char *where;  // "cwd", "system" or "none"
        int32_t status;
    } cases[] = {{"cwd", 0}, {"system", 0}, {"none", 70004}};
    for (const auto &c : cases) {
        expect_child([c] {
            // A fresh folder is used in all three cases. In the "cwd" and "none" cases it stays
            // without a hold.wav, so a real system folder cannot supply one by chance.
            std::string sys = make_temp_dir("sys");
            std::string where = c.where;
            if (where == "system")
                write_tone_wav(sys + "/hold.wav", 440, 1.0);
            if (where == "cwd")
                write_tone_wav("hold.wav", 440, 1.0);
            // Set before the start, which is when the file is looked up. The change is made in the
            // child, so it ends with that process and does not reach the next case.
            setenv("TESSARO_SYSTEM_DIR", sys.c_str(), 1);
            install_callbacks();
            configure(free_udp_port(), free_udp_port());
            ZBAPI_CFG_SetValue("zbsrv.sip.iflog", "1");
            // A missing hold.wav does not fail the start: 0 is expected in the "none" case too,
            // and the lack shows up when music on hold is requested.
            ASSERT_EQ(ZBAPI_StartServer(), 0);
            EXPECT_EQ(ZBAPI_Send_StartMusicOnHold(0, "", 0, 0), c.status) << where;
            ZBAPI_Send_StopMusicOnHold(0);
            ZBAPI_StopServer();
            std::string traces = read_traces("log");
            // The trace proves the order of the lookup: the bare name "hold.wav" is tried first
            // and misses with 70006, then the system folder supplies the file, so no final error
            // line follows.
            if (!traces.empty() && where == "system") {
                EXPECT_NE(traces.find("pjsua_player_create  code=70006 filename=hold.wav"),
                          std::string::npos)
                    << traces;
                EXPECT_EQ(traces.find("pjsua_player_create error status"), std::string::npos)
                    << traces;
            }
            // With both places empty, the error line names the path in the system folder, which
            // shows that it was the last one tried.
            if (!traces.empty() && where == "none") {
                EXPECT_NE(traces.find("pjsua_player_create error status 70006, filename is " +
                                      sys + "/hold.wav"),
                          std::string::npos)
                    << traces;
            }
        }, c.where);
    }
}

}  // namespace
