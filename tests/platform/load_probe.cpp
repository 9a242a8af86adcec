// A fresh process for the runtime's tests:
//   load_probe load PATH    exit 0 loaded, 3 start-up failed, 4 not loaded
//   load_probe mutex NAME   exit 0 created, 5 existed already, 6 failed
#include "platform/com.h"
#include "platform/msgbox.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstring>

static int print_box(const platform::MessageBoxRequest &box, void *)
{
    printf("messagebox \"%s\" \"%s\"\n", box.caption, box.text);
    return IDOK;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    platform::set_msgbox_presenter(print_box, nullptr);
    if (strcmp(argv[1], "load") == 0) {
        HMODULE m = nullptr;
        HRESULT hr = platform::load_library(argv[2], &m);
        fflush(stdout);
        if (hr == HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED))
            return 3;
        return SUCCEEDED(hr) ? 0 : 4;
    }
    if (strcmp(argv[1], "mutex") == 0) {
        HANDLE h = CreateMutexA(nullptr, FALSE, argv[2]);
        if (!h)
            return 6;
        return GetLastError() == ERROR_ALREADY_EXISTS ? 5 : 0;
    }
    return 2;
}
