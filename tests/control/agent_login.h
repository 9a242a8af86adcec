// An agent connected and logged in through IMirelda against the CTI test
// server on 127.0.0.1.
#ifndef TESTS_CONTROL_AGENT_LOGIN_H
#define TESTS_CONTROL_AGENT_LOGIN_H

#include <gtest/gtest.h>

#include "tests/control/control_fixture.h"
#include "tests/cti/cti_test_support.h"

namespace control_test {

// ConnectServer to server, which takes the connection and its first
// heartbeat.
inline void connect_to_server(IMirelda *control, ctitest::TestCtiServer &server)
{
    LONG ret = 99;
    ASSERT_EQ(control->ConnectServer(wide("127.0.0.1").get(), server.port(), &ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(server.accept_peer());
    ASSERT_EQ(server.read_exact(14), ctitest::heartbeat_bytes());
}

// Connected as above, then Login with work_no and phone; the server takes
// the login frame, left in *login when one is given.
inline void log_in_agent(IMirelda *control, ctitest::TestCtiServer &server, const char *work_no,
                         const char *phone, ctitest::Bytes *login = nullptr)
{
    ASSERT_NO_FATAL_FAILURE(connect_to_server(control, server));
    LONG ret = 0;
    ASSERT_EQ(control->Login(wide(work_no).get(), wide("pw").get(), wide(phone).get(), 0, &ret),
              S_OK);
    ASSERT_EQ(ret, 212);
    ctitest::Bytes frame = server.read_exact(212);
    ASSERT_EQ(frame.size(), 212u);
    if (login)
        *login = frame;
}

}  // namespace control_test

#endif
