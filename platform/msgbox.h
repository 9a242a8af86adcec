// Message boxes. A box goes to the presenter that the host installs (one
// per process, kept in the runtime library); the caller's thread pumps its
// messages while the box waits for its answer, as a modal box does.
#ifndef PLATFORM_MSGBOX_H
#define PLATFORM_MSGBOX_H

#include "platform/window.h"

#include <string>

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

extern "C" {
// Shows a box and returns the button chosen. A null caption is "Error".
PLATFORM_API int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type);
}
#define MessageBox MessageBoxA

// The application framework's box: the caption is the application's title.
PLATFORM_API int AfxMessageBox(const char *text, UINT type = MB_OK, UINT help_id = 0);

namespace platform {

struct MessageBoxRequest {
    uint32_t id;  // for answer_message_box
    HWND owner;
    const char *text;
    const char *caption;
    UINT type;
};

// Returns the answer at once (IDOK, ...), or 0 to answer later from any
// thread with answer_message_box; the box's thread pumps meanwhile.
using msgbox_presenter_fn = int (*)(const MessageBoxRequest &box, void *ctx);

// Installs the process's presenter; null restores the default, which writes
// caption and text to standard error and answers IDOK.
PLATFORM_API void set_msgbox_presenter(msgbox_presenter_fn presenter, void *ctx);

// Answers an open box. False when no box of that id waits.
PLATFORM_API bool answer_message_box(uint32_t id, int answer);

// The application's title, the caption of AfxMessageBox. The application
// object sets it; until then it is the program's name.
PLATFORM_API void set_app_title(const std::string &title);
PLATFORM_API std::string app_title();

}  // namespace platform

extern "C" PLATFORM_API void platform_set_msgbox_presenter(platform::msgbox_presenter_fn presenter,
                                                           void *ctx);

#endif
