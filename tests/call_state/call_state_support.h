// What the call state tests share: the agent state frame as the CTI server
// must receive it, and an agent connected and logged in through IMirelda.
#ifndef TESTS_CALL_STATE_CALL_STATE_SUPPORT_H
#define TESTS_CALL_STATE_CALL_STATE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "tests/control/agent_login.h"
#include "tests/control/control_fixture.h"
#include "tests/cti/cti_test_support.h"

namespace call_state_test {

using ctitest::state_frame;

// ConnectServer to `server`, which takes the connection and its first
// heartbeat, then Login with `phone`; the server takes the login frame.
inline void connect_agent(IMirelda *control, ctitest::TestCtiServer &server,
                          const char *phone = "8001")
{
    ctitest::Bytes login;
    ASSERT_NO_FATAL_FAILURE(control_test::log_in_agent(control, server, "1001", phone, &login));
    ASSERT_EQ(login[1], 1);
}

}  // namespace call_state_test

#endif
