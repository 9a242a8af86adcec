// What the call-recording tests read from the CTI server's side: text
// fields and big-endian integers of received frames.
#ifndef TESTS_CALL_RECORDING_RECORDING_FRAMES_H
#define TESTS_CALL_RECORDING_RECORDING_FRAMES_H

#include <cstring>
#include <string>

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

}  // namespace rectest

#endif
