// What the call-recording tests read from the CTI server's side: text
// fields and big-endian integers of received frames, and the control's CTI
// client connected to a test server.
#ifndef TESTS_CALL_RECORDING_RECORDING_FRAMES_H
#define TESTS_CALL_RECORDING_RECORDING_FRAMES_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/cti/cti_client.h"
#include "control/mirelda.h"
#include "control/text_field.h"
#include "tests/cti/cti_test_support.h"

namespace rectest {

using ctitest::Bytes;

inline std::string field(const Bytes &b, size_t at, size_t width)
{
    if (b.size() < at + width)
        return "<short frame>";
    const char *p = reinterpret_cast<const char *>(b.data() + at);
    return std::string(p, strnlen(p, width));
}

inline int32_t be32(const Bytes &b, size_t at)
{
    if (b.size() < at + 4)
        return -999;
    return static_cast<int32_t>((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                                (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]});
}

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
