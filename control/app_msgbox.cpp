// Application message boxes of the control and the texts they show.
#include "control/app_msgbox.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/msgbox.h"
#include "platform/text.h"

namespace korvant {

// Brings UTF-8 source texts into the ANSI code page by way of UTF-16; a null pointer counts as
// empty text. format_ansi converts only the format and then inserts the arguments byte for byte,
// which is why they must already be in that code page.
std::string ansi_from_utf8(const char *utf8)
{
    std::u16string wide = platform::utf8_to_utf16(utf8 ? utf8 : "");
    return platform::wide_to_ansi(wide.data(), wide.size());
}

std::string format_ansi(const char *utf8_format, ...)
{
    std::string format = ansi_from_utf8(utf8_format);
    va_list ap;
    va_start(ap, utf8_format);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format.c_str(), ap);
    va_end(ap);
    std::string out;
    // An empty result and a formatting error, reported as a negative length, both give an empty
    // string.
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        vsnprintf(buffer.data(), buffer.size(), format.c_str(), again);
        out.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

}  // namespace korvant

namespace korvant {

void ShowAppMessageBox(const std::string &text)
{
    AfxMessageBox(text.c_str(), MB_OK);
}

}  // namespace korvant
