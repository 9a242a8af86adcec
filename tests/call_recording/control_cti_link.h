// The control's CTI client connected to a test server, as ConnectServer
// and Login leave it, for the recording tests that drive the control
// in-process.
#ifndef TESTS_CALL_RECORDING_CONTROL_CTI_LINK_H
#define TESTS_CALL_RECORDING_CONTROL_CTI_LINK_H

#include <gtest/gtest.h>

#include "control/cti/cti_client.h"
#include "control/mirelda.h"
#include "control/text_field.h"
#include "tests/cti/cti_test_support.h"

namespace rectest {

// A new CTI client of the process connected to server, its heartbeat read,
// and the agent's phone number as Login keeps it.
inline void connect_cti(CMirelda *control, ctitest::TestCtiServer &server, CtiNotice *owner,
                        const char *phone)
{
    auto *client = new CCtiClientStack();
    m_CtiClientStack = client;
    ASSERT_EQ(client->Connect("127.0.0.1", server.port(), owner), 0);
    ASSERT_TRUE(server.accept_peer());
    ASSERT_EQ(server.read_exact(14), ctitest::heartbeat_bytes());
    platform::Lock guard(control->m_CallLock);
    korvant::copy_text_field(control->PhoneNo, phone);
}

}  // namespace rectest

#endif
