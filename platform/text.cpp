// BSTR and 8-bit text through iconv.
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

// Converts between UTF-16, 8-bit text in the locale's codeset and UTF-8, with BSTR wrappers on
// top. UTF-16 text is laid out as little-endian bytes, since the shared convert() works on bytes,
// and its UTF-16 output is put together into 16-bit units again. Bad input does not stop a
// conversion: a replacement takes its place. Nothing is cached; the codeset is asked for again at
// each ANSI conversion.
std::string ansi_codeset()
{
    const char *cs = nl_langinfo(CODESET);
    // The C locale's codeset says nothing about the text: take UTF-8.
    if (!cs || !*cs || strcmp(cs, "ANSI_X3.4-1968") == 0 || strcmp(cs, "ASCII") == 0)
        return "UTF-8";
    // Opened only to learn whether iconv knows this codeset; UTF-8 is the fallback for one it does
    // not.
    iconv_t cd = iconv_open("UTF-16LE", cs);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "UTF-8";
    iconv_close(cd);
    return cs;
}

namespace {

// Converts `in` between two codesets. An unconvertible input unit of
// `in_unit` bytes is skipped and `bad` appended in its place.
std::string convert(const std::string &to, const std::string &from, const char *in,
                    size_t in_len, size_t in_unit, const std::string &bad)
{
    std::string out;
    if (in_len == 0)
        return out;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    // The size is a guess and not a limit: on E2BIG the loop saves what was converted and goes on
    // with the rest, as iconv has advanced src and left.
    std::vector<char> buf(in_len * 4 + 16);
    char *src = const_cast<char *>(in);
    size_t left = in_len;
    while (left > 0) {
        char *dst = buf.data();
        size_t room = buf.size();
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a cut sequence at the end): replace one unit.
        size_t skip = in_unit < left ? in_unit : left;
        src += skip;
        // At least one byte goes in each such round, so the loop ends. A lone surrogate in
        // UTF-16LE input costs two bytes, and the text after it is still converted.
        left -= skip;
        out += bad;
    }
    char *dst = buf.data();
    size_t room = buf.size();
    // A null input makes iconv write the closing shift sequence that stateful codesets need to
    // return to their initial state.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    iconv_close(cd);
    return out;
}

std::u16string from_utf16le_bytes(const std::string &bytes)
{
    std::u16string s(bytes.size() / 2, u'\0');
    // The casts to unsigned char prevent sign extension: bytes AC 20 give 0x20AC, whereas a signed
    // AC would fill the high byte with ones.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return s;
}

std::string to_utf16le_bytes(const OLECHAR *text, size_t length)
{
    std::string bytes(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return bytes;
}

// U+FFFD in little-endian bytes, because convert() appends it to output that is already UTF-16LE.
const std::string kReplacementLE("\xFD\xFF", 2);

}  // namespace

std::string wide_to_ansi(const OLECHAR *text, size_t length)
{
    if (!text || length == 0)
        return std::string();
    std::string bytes = to_utf16le_bytes(text, length);
    return convert(ansi_codeset(), "UTF-16LE", bytes.data(), bytes.size(), 2, "?");
}

// The length comes from the BSTR itself, so embedded zero characters are converted too.
std::string bstr_to_ansi(BSTR text) { return wide_to_ansi(text, SysStringLen(text)); }

std::u16string ansi_to_wide(const char *text, size_t length)
{
    if (!text || length == 0)
        return std::u16string();
    return from_utf16le_bytes(convert("UTF-16LE", ansi_codeset(), text, length, 1, kReplacementLE));
}

std::u16string ansi_to_wide(const std::string &text)
{
    return ansi_to_wide(text.data(), text.size());
}

BSTR ansi_to_bstr(const char *text)
{
    if (!text)
        return nullptr;
    std::u16string w = ansi_to_wide(text, strlen(text));
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

BSTR ansi_to_bstr(const std::string &text)
{
    std::u16string w = ansi_to_wide(text);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string utf16_to_utf8(const OLECHAR *text, size_t length)
{
    if (!text || length == 0)
        return std::string();
    std::string bytes = to_utf16le_bytes(text, length);
    return convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), 2, "?");
}

std::u16string utf8_to_utf16(const std::string &text)
{
    if (text.empty())
        return std::u16string();
    return from_utf16le_bytes(
        convert("UTF-16LE", "UTF-8", text.data(), text.size(), 1, kReplacementLE));
}

BSTR utf8_to_bstr(const std::string &text)
{
    std::u16string w = utf8_to_utf16(text);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string bstr_to_utf8(BSTR text) { return utf16_to_utf8(text, SysStringLen(text)); }

}  // namespace platform
