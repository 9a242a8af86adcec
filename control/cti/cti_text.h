// Texts of the CTI link's log lines in the locale's code page.
#ifndef CONTROL_CTI_CTI_TEXT_H
#define CONTROL_CTI_CTI_TEXT_H

#include <string>

namespace cti {

// The code set of the process's LC_CTYPE locale; "UTF-8" when the locale
// names none of its own (the C and POSIX locales).
std::string locale_codeset();

// Converts a UTF-8 text to the locale's code set. A text the code set
// cannot hold stays in UTF-8.
std::string locale_text(const char *utf8);

}  // namespace cti

#endif
