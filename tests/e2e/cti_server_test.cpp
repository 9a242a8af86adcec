// The end-to-end CTI server over real TCP: its answers, its script and its
// frame log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/engine/harness.h"

namespace {

using e2etest::Bytes;
using e2etest::CtiServer;
using e2etest::hex;

class Client {
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    void send_bytes(const Bytes &b) { send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // Exactly n bytes, or fewer when 3 s pass or the server closes.
    Bytes read_exact(size_t n)
    {
        Bytes out;
        for (int turn = 0; turn < 1000 && out.size() < n; ++turn) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1)
                break;
            uint8_t buf[1024];
            ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(CtiServer, AnswersLoginsAndLogoffsAndLogsEveryFrame)
{
    std::string dir = enginetest::make_temp_dir("cti-server");
    CtiServer server(dir, "", 3);
    ASSERT_GT(server.port(), 0);
    Client client(server.port());
    ASSERT_TRUE(client.connected());

    Bytes login = e2etest::login_frame("7001", "pw", "8001", 2);
    client.send_bytes(ctitest::heartbeat_bytes());
    // A frame in two pieces is logged once, whole.
    client.send_bytes(Bytes(login.begin(), login.begin() + 100));
    usleep(100 * 1000);
    client.send_bytes(Bytes(login.begin() + 100, login.end()));
    Bytes login_answer = ctitest::frame(2, 12);
    ctitest::put_be32(login_answer, 4, 3);
    EXPECT_EQ(hex(client.read_exact(12)), hex(login_answer));

    Bytes logoff = ctitest::frame(3, 112);
    ctitest::put_text(logoff, 4, "7001");
    ctitest::put_be32(logoff, 56, 1);
    client.send_bytes(logoff);
    Bytes logoff_answer = ctitest::frame(4, 56);
    ctitest::put_text(logoff_answer, 4, "7001");
    EXPECT_EQ(hex(client.read_exact(56)), hex(logoff_answer));

    EXPECT_EQ(server.stop(), 0);
    std::vector<std::string> received, sent;
    for (const auto &f : server.frames("recv"))
        received.push_back(hex(f.bytes));
    for (const auto &f : server.frames("sent"))
        sent.push_back(hex(f.bytes));
    EXPECT_EQ(received, (std::vector<std::string>{hex(ctitest::heartbeat_bytes()), hex(login),
                                                  hex(logoff)}));
    EXPECT_EQ(sent, (std::vector<std::string>{hex(login_answer), hex(logoff_answer)}));
    EXPECT_NE(server.log().find("end ok"), std::string::npos);
}

TEST(CtiServer, ScriptSendsNoticesAndReportsAnUnmetExpectation)
{
    std::string dir = enginetest::make_temp_dir("cti-server");
    CtiServer server(dir,
                     "# after the login answer\n"
                     "expect 1\n"
                     "queue 7\n"
                     "income \"2000\" \"a b\"\n"
                     "announce \"hello\" \"8001\"\n"
                     "expect 23 within 200\n"
                     "queue 8\n");
    ASSERT_GT(server.port(), 0);
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    client.send_bytes(e2etest::login_frame("7001", "pw", "8001", 0));

    Bytes login_answer = ctitest::frame(2, 12);
    ctitest::put_be32(login_answer, 4, 1);
    Bytes queue = ctitest::frame(6, 8);
    ctitest::put_be32(queue, 4, 7);
    Bytes income = ctitest::frame(5, 104);
    ctitest::put_text(income, 4, "2000");
    ctitest::put_text(income, 54, "a b");
    Bytes announce = ctitest::frame(18, 424);
    ctitest::put_text(announce, 4, "hello");
    ctitest::put_text(announce, 404, "8001");
    EXPECT_EQ(hex(client.read_exact(12)), hex(login_answer));
    EXPECT_EQ(hex(client.read_exact(8)), hex(queue));
    EXPECT_EQ(hex(client.read_exact(104)), hex(income));
    EXPECT_EQ(hex(client.read_exact(424)), hex(announce));

    // The unmet step ends the script: the last queue count never goes.
    usleep(500 * 1000);
    EXPECT_EQ(server.stop(), 1);
    EXPECT_NE(server.log().find("error line 6: no 1 frame(s) of type 23 within 200 ms"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.frames("sent").size(), 4u);
}

}  // namespace
