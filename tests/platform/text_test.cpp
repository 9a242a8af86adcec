// BSTR and 8-bit text in the locale's code page.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

// Converts text between 8-bit strings and UTF-16 in both directions and checks codes, lengths and
// replaced characters. The code page follows LC_CTYPE, which belongs to the whole process, so
// tests that rely on a certain locale set it first.
TEST(Text, CLocaleMeansUtf8)
{
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(platform::ansi_codeset(), "UTF-8");
    const char *chinese = "\xe6\x8e\xa7\xe4\xbb\xb6";  // two CJK characters in UTF-8
    platform::Bstr b(platform::ansi_to_bstr(chinese));
    ASSERT_EQ(SysStringLen(b.get()), 2u);
    EXPECT_EQ(b.get()[0], 0x63A7);
    EXPECT_EQ(platform::bstr_to_ansi(b.get()), chinese);
}

TEST(Text, NullAndEmpty)
{
    EXPECT_EQ(platform::bstr_to_ansi(nullptr), "");
    EXPECT_EQ(platform::ansi_to_bstr(static_cast<const char *>(nullptr)), nullptr);
    // Null stays null, but empty text gives a real BSTR of length 0.
    platform::Bstr empty(platform::ansi_to_bstr(""));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(Text, BadBytesAndUnpairedSurrogates)
{
    setlocale(LC_CTYPE, "C");
    // An invalid UTF-8 byte becomes U+FFFD; the rest is kept.
    std::u16string w = platform::ansi_to_wide(std::string("a\xff" "b"));
    EXPECT_EQ(w, std::u16string(u"a\uFFFDb"));
    const OLECHAR lone[] = {u'x', 0xD800, u'y'};
    // An unpaired surrogate is no character by itself and comes out as one question mark.
    EXPECT_EQ(platform::wide_to_ansi(lone, 3), "x?y");
}

TEST(Text, GbkLocaleWhenInstalled)
{
    if (!setlocale(LC_CTYPE, "zh_CN.GBK") && !setlocale(LC_CTYPE, "zh_CN.gbk"))
        GTEST_SKIP() << "no GBK locale on this machine";
    EXPECT_EQ(platform::ansi_codeset(), "GBK");
    platform::Bstr b(platform::ansi_to_bstr("\xbf\xd8\xbc\xfe"));
    ASSERT_EQ(SysStringLen(b.get()), 2u);
    EXPECT_EQ(b.get()[0], 0x63A7);
    EXPECT_EQ(platform::bstr_to_ansi(b.get()), "\xbf\xd8\xbc\xfe");
    // Puts the locale back so later tests don't run in GBK.
    setlocale(LC_CTYPE, "C");
}

}  // namespace
