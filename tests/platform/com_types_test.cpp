// GUIDs, BSTR layout and the Sys* functions, VARIANT layout and copying.
#include "platform/com.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the char and UTF-16 conversions on one GUID whose bytes all differ, so a swapped byte or
// field changes the text.
TEST(Guid, TextRoundTripAndRejects)
{
    const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    std::string text = platform::guid_to_string(g);
    EXPECT_EQ(text, "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    GUID back;
    ASSERT_TRUE(platform::guid_from_string("{12345678-9abc-def0-0123-456789abcdef}", &back));
    EXPECT_EQ(back, g);
    // Each entry breaks one rule: empty, no braces, G as a hex digit, a plus where a dash belongs,
    // and a character after the closing brace.
    const char *bad[] = {"", "12345678-9ABC-DEF0-0123-456789ABCDEF",
                         "{12345678-9ABC-DEF0-0123-456789ABCDEG}",
                         "{12345678+9ABC-DEF0-0123-456789ABCDEF}",
                         "{12345678-9ABC-DEF0-0123-456789ABCDEF}x"};
    for (const char *b : bad)
        EXPECT_FALSE(platform::guid_from_string(b, &back)) << b;

    // The text takes 38 characters: 32 digits, 4 dashes and 2 braces. The terminator makes 39,
    // which is also the returned count; room for 38 gives 0.
    OLECHAR wide[39];
    EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
    CLSID parsed;
    EXPECT_EQ(CLSIDFromString(wide, &parsed), S_OK);
    EXPECT_EQ(parsed, g);
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
    EXPECT_EQ(CLSIDFromString(u"Korvant.Mirelda", &parsed), CO_E_CLASSSTRING);
}

TEST(Hresult, StandardValues)
{
    struct {
        HRESULT hr;
        uint32_t value;
    } cases[] = {
        {S_OK, 0},
        {S_FALSE, 1},
        {E_NOTIMPL, 0x80004001},
        {E_NOINTERFACE, 0x80004002},
        {E_POINTER, 0x80004003},
        {E_FAIL, 0x80004005},
        {E_OUTOFMEMORY, 0x8007000E},
        {E_INVALIDARG, 0x80070057},
        {CLASS_E_NOAGGREGATION, 0x80040110},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
        {REGDB_E_CLASSNOTREG, 0x80040154},
        {DISP_E_MEMBERNOTFOUND, 0x80020003},
        {DISP_E_UNKNOWNNAME, 0x80020006},
        {DISP_E_BADPARAMCOUNT, 0x8002000E},
        {DISP_E_TYPEMISMATCH, 0x80020005},
        {CONNECT_E_NOCONNECTION, 0x80040200},
        {CONNECT_E_ADVISELIMIT, 0x80040201},
        {TYPE_E_ELEMENTNOTFOUND, 0x8002802B},
    };
    // HRESULT is signed, so failure codes are negative; the cast compares bit patterns with the
    // unsigned table values.
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(c.hr), c.value);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Bstr, LayoutLengthPrefixAndTerminator)
{
    // Three UTF-16 units, as U+4E2D takes one. The prefix counts bytes without the terminator: 3 *
    // 2 = 6.
    BSTR b = SysAllocString(u"ab\u4e2d");
    ASSERT_NE(b, nullptr);
    uint32_t prefix;
    // A BSTR points at its first character, and the length lies in the four bytes before it.
    memcpy(&prefix, reinterpret_cast<char *>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], 0);
    // The text itself must be 8-aligned, so a block that starts 8-aligned needs padding ahead of
    // the four-byte prefix.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    SysFreeString(b);
}

TEST(Bstr, AllocVariants)
{
    // Null and embedded NULs.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    const OLECHAR with_nul[] = {u'a', 0, u'b'};
    // The array has no terminator; the length argument alone sets the size, and the inner NUL must
    // not shorten it.
    BSTR b = SysAllocStringLen(with_nul, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'b');
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    // No source: zero-filled room of the given length.
    b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    // The bound is inclusive so that the terminator after the four characters is checked too.
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(b[i], 0);
    SysFreeString(b);

    // Byte length, odd count: still NUL-terminated.
    b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    // Three bytes hold one whole character (3 / 2 rounds down), and the terminator is two zero
    // bytes starting at odd offset 3.
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(memcmp(b, "abc", 3), 0);
    EXPECT_EQ(reinterpret_cast<char *>(b)[3], 0);
    EXPECT_EQ(reinterpret_cast<char *>(b)[4], 0);
    SysFreeString(b);

    // Doubling this count overflows 32 bits; the call must return null instead of a block of the
    // wrapped size.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocFromItself)
{
    BSTR b = SysAllocString(u"hello world");
    // The source lies inside the string being replaced, so the new copy must be made before the
    // old block is freed.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, u"xyz", 2));
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"xy");
    // A null source succeeds and leaves b null, so nothing remains to free at the end.
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Variant, LayoutInitClearCopy)
{
    static_assert(sizeof(VARIANT) == 24, "");
    static_assert(offsetof(VARIANT, bstrVal) == 8, "");
    VARIANT a;
    // Filling with junk first proves that VariantInit sets vt.
    memset(&a, 0xAB, sizeof a);
    VariantInit(&a);
    EXPECT_EQ(a.vt, VT_EMPTY);

    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_I4;
    b.lVal = 7;
    // The target already holds a LONG, which the copy must replace. The text is duplicated, so b
    // stays valid after a is cleared and each VARIANT frees its own BSTR.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(std::u16string(b.bstrVal), u"text");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(b.bstrVal), u"text");
    VariantClear(&b);

    // A null BSTR copies as a null BSTR.
    a.vt = VT_BSTR;
    a.bstrVal = nullptr;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_EQ(b.bstrVal, nullptr);
    VariantClear(&b);
}

TEST(Variant, ChangeType)
{
    // BSTR rows take their input from text, the others from value; expect is read for S_OK rows
    // alone.
    struct {
        VARTYPE from;
        const char16_t *text;
        LONG value;
        VARTYPE to;
        HRESULT hr;
        LONG expect;
    } cases[] = {
        {VT_BSTR, u"42", 0, VT_I4, S_OK, 42},
        {VT_BSTR, u" -7 ", 0, VT_I4, S_OK, -7},
        {VT_BSTR, u"4x", 0, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {VT_BSTR, u"", 0, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {VT_BSTR, u"99999999999", 0, VT_I4, DISP_E_OVERFLOW, 0},
        {VT_I2, nullptr, -3, VT_I4, S_OK, -3},
        {VT_I4, nullptr, 70000, VT_I2, DISP_E_OVERFLOW, 0},
        {VT_EMPTY, nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto &c : cases) {
        VARIANT src, dst;
        VariantInit(&src);
        VariantInit(&dst);
        src.vt = c.from;
        // The member written must match vt. The VT_EMPTY row also lands in lVal, which does no
        // harm because vt declares no value.
        if (c.from == VT_BSTR)
            src.bstrVal = SysAllocString(c.text);
        else if (c.from == VT_I2)
            src.iVal = static_cast<SHORT>(c.value);
        else
            src.lVal = c.value;
        EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr);
        // The rows that succeed all convert to VT_I4, which makes lVal the right member to read; a
        // successful VT_I2 row would need iVal.
        if (c.hr == S_OK) {
            EXPECT_EQ(dst.vt, c.to);
            EXPECT_EQ(dst.lVal, c.expect);
        }
        VariantClear(&src);
        VariantClear(&dst);
    }
    VARIANT n, s;
    VariantInit(&n);
    VariantInit(&s);
    n.vt = VT_I4;
    n.lVal = -15;
    // The reverse direction allocates a BSTR that s owns, hence the clear; n holds a plain number
    // and needs none.
    ASSERT_EQ(VariantChangeType(&s, &n, 0, VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_to_utf8(s.bstrVal), "-15");
    VariantClear(&s);
}

}  // namespace
