// What the call state tests share: the agent state frame as the CTI server
// must receive it, and an agent connected and logged in through IMirelda.
#ifndef TESTS_CALL_STATE_CALL_STATE_SUPPORT_H
#define TESTS_CALL_STATE_CALL_STATE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "tests/control/control_fixture.h"
#include "tests/cti/cti_test_support.h"

namespace call_state_test {

using ctitest::state_frame;

// ConnectServer to `server`, which takes the connection and its first
// heartbeat, then Login with `phone`; the server takes the login frame.
inline void connect_agent(IMirelda *control, ctitest::TestCtiServer &server,
                          const char *phone = "8001")
{
    LONG ret = 99;
    ASSERT_EQ(control->ConnectServer(control_test::wide("127.0.0.1").get(), server.port(), &ret),
              S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(server.accept_peer());
    ASSERT_EQ(server.read_exact(14), ctitest::heartbeat_bytes());
    ASSERT_EQ(control->Login(control_test::wide("1001").get(), control_test::wide("pw").get(),
                             control_test::wide(phone).get(), 0, &ret),
              S_OK);
    ASSERT_EQ(ret, 212);
    ctitest::Bytes login = server.read_exact(212);
    ASSERT_EQ(login.size(), 212u);
    ASSERT_EQ(login[1], 1);
}

}  // namespace call_state_test

#endif
