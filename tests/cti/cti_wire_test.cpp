// The wire helpers: network order and text fields.
#include <gtest/gtest.h>

#include <cstring>

#include "control/cti/cti_protocol.h"

TEST(CtiWire, NetworkOrderPutsTheHighByteFirst)
{
    int32_t v = cti::net32(static_cast<int32_t>(0x01020304));
    uint8_t b[4];
    memcpy(b, &v, 4);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(cti::net32(v), 0x01020304);
    EXPECT_EQ(cti::net32(cti::net32(-5)), -5);
    uint16_t s = cti::net16(452);
    memcpy(b, &s, 2);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0xC4);
    EXPECT_EQ(s, 50177);  // the length as the record line shows it
}

TEST(CtiWire, CopyFieldTakesAtMostTheWidth)
{
    struct Case {
        const char *text;
        const char *field;  // the 6 bytes after the copy, 0 as '.'
    } cases[] = {
        {"", "......"},
        {"ab", "ab...."},
        {"abcdef", "abcdef"},     // as long as the field: no NUL
        {"abcdefgh", "abcdef"},   // cut
        {nullptr, "......"},
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, 0, sizeof buf);
        buf[6] = 'X';
        cti::copy_field(buf, 6, c.text);
        std::string got;
        for (int i = 0; i < 6; i++)
            got += buf[i] ? buf[i] : '.';
        EXPECT_EQ(got, c.field) << (c.text ? c.text : "(null)");
        EXPECT_EQ(buf[6], 'X');
    }
}
