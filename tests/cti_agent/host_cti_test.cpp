// korvant-host drives the registered control through a script against a
// CTI server on 127.0.0.1: login, a call notice, a dial request, logoff.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cti_test_support.h"
#include "tests/control/host_process.h"
#include "tests/control/work_folder.h"

using ctitest::Bytes;
using ctitest::frame;
using ctitest::put_be32;
using ctitest::put_text;

using control_test::read_text;

namespace {

class HostCti : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvant-hostcti-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        control_test::use_private_state(dir_);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    int host(const std::string &args)
    {
        return control_test::run_host(KORVANT_HOST_PATH, dir_, args, 60);
    }

    std::string dir_;
};

TEST_F(HostCti, ScriptLogsInTakesACallNoticeDialsAndLogsOff)
{
    ASSERT_EQ(host("--register " KORVANT_LIBRARY_PATH), 0) << read_text(dir_ + "/err.txt");

    ctitest::TestCtiServer server;
    std::ofstream(dir_ + "/script.txt")
        << "SetValue \"CallNotifyMode\" \"1\"\n"
        << "ConnectServer \"127.0.0.1\" " << server.port() << "\n"
        << "Login \"8001\" \"pw\" \"2001\" 0\n"
        << "expect LoginResponse 1\n"
        << "expect CallIncomeNotify \"13800001111\" \"queue 3\"\n"
        << "Dialout 1 \"8001\" \"13800001111\" \"\"\n"
        << "LogOff \"8001\" 0 \"rest\"\n"
        << "expect LogoffResponse \"8001\"\n"
        << "release\n";

    int status = -1;
    std::thread run([&] { status = host("script.txt"); });

    Bytes login = frame(1, 212);
    put_text(login, 4, "8001");
    put_text(login, 54, "pw");
    put_text(login, 104, "2001");
    Bytes dialout = frame(20, 68);
    put_text(dialout, 4, "8001");
    put_text(dialout, 24, "13800001111");
    put_be32(dialout, 64, 1);
    Bytes logoff = frame(3, 112);
    put_text(logoff, 4, "8001");
    put_text(logoff, 60, "rest");

    Bytes login_resp = frame(2, 12);
    put_be32(login_resp, 4, 1);
    Bytes income = frame(5, 54 + 8);
    put_text(income, 4, "13800001111");
    put_text(income, 54, "queue 3");
    Bytes logoff_resp = frame(4, 4 + 5);
    put_text(logoff_resp, 4, "8001");

    if (server.accept_peer(30000)) {
        // The socket thread's first heartbeat and the login that the script
        // sends at once may come in either order.
        Bytes beat = ctitest::heartbeat_bytes();
        Bytes first = beat, second = login;
        first.insert(first.end(), login.begin(), login.end());
        second.insert(second.end(), beat.begin(), beat.end());
        Bytes got = server.read_exact(first.size());
        EXPECT_TRUE(got == first || got == second);
        EXPECT_TRUE(server.send_bytes(login_resp));
        EXPECT_TRUE(server.send_bytes(income));
        EXPECT_EQ(server.read_exact(68, 10000), dialout);
        EXPECT_EQ(server.read_exact(112), logoff);
        EXPECT_TRUE(server.send_bytes(logoff_resp));
        EXPECT_TRUE(server.closed_within(10000));   // release deletes the client
    } else {
        ADD_FAILURE() << "the host did not connect";
    }
    run.join();

    EXPECT_EQ(status, 0) << read_text(dir_ + "/err.txt");
    EXPECT_EQ(read_text(dir_ + "/out.txt"),
              "SetValue ret=1\n"
              "ConnectServer ret=0\n"
              "Login ret=212\n"
              "event LoginResponse 1\n"
              "event CallIncomeNotify \"13800001111\" \"queue 3\"\n"
              "LogOff ret=112\n"
              "event LogoffResponse \"8001\"\n");
}

}  // namespace
