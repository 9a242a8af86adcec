// The control's application message boxes (AfxMessageBox: OK button, the
// framework's caption) and the 8-bit texts they show.
#ifndef CONTROL_APP_MSGBOX_H
#define CONTROL_APP_MSGBOX_H

#include <string>

namespace korvant {

// Shows a modal box with an OK button; returns when the agent has closed it.
void ShowAppMessageBox(const std::string &text);

// Formats a text whose format is a UTF-8 literal of this source into the
// system's ANSI code page. Arguments are 8-bit texts already in that code page.
std::string format_ansi(const char *utf8_format, ...) __attribute__((format(printf, 1, 2)));

// A UTF-8 literal of this source in the system's ANSI code page.
std::string ansi_from_utf8(const char *utf8);

}  // namespace korvant

#endif
