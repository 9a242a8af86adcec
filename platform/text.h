// Text conversion at the COM boundary: BSTRs (UTF-16) to and from 8-bit
// text in the ANSI code page, which here is the codeset of the process's
// LC_CTYPE locale (UTF-8 when the locale is the plain C/POSIX one).
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include "platform/com.h"

#include <string>

namespace platform {

// The codeset used as the ANSI code page, e.g. "UTF-8" or "GBK".
PLATFORM_API std::string ansi_codeset();

// 8-bit text of a BSTR; a null BSTR is the empty text. Characters the code
// page cannot hold become '?'.
PLATFORM_API std::string bstr_to_ansi(BSTR text);
PLATFORM_API std::string wide_to_ansi(const OLECHAR *text, size_t length);

// UTF-16 of 8-bit text; bytes that are no character of the code page become
// U+FFFD.
PLATFORM_API std::u16string ansi_to_wide(const char *text, size_t length);
PLATFORM_API std::u16string ansi_to_wide(const std::string &text);

// A new BSTR (free with SysFreeString) of 8-bit text; a null text gives a
// null BSTR.
PLATFORM_API BSTR ansi_to_bstr(const char *text);
PLATFORM_API BSTR ansi_to_bstr(const std::string &text);

// The same between UTF-8 and UTF-16, whatever the locale (for the runtime's
// own files and names).
PLATFORM_API std::string utf16_to_utf8(const OLECHAR *text, size_t length);
PLATFORM_API std::u16string utf8_to_utf16(const std::string &text);
PLATFORM_API BSTR utf8_to_bstr(const std::string &text);
PLATFORM_API std::string bstr_to_utf8(BSTR text);

// Owns a BSTR for the length of a scope.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR owned) : b_(owned) {}
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    Bstr(Bstr &&o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR *put() { SysFreeString(b_); b_ = nullptr; return &b_; }
    BSTR detach() { BSTR b = b_; b_ = nullptr; return b; }
    std::string utf8() const { return bstr_to_utf8(b_); }

private:
    BSTR b_ = nullptr;
};

}  // namespace platform

#endif
