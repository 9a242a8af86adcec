// Feeds arbitrary bytes to the settings-file reader as the file "param.txt"
// holds them, and looks up what the control looks up. Checks that every
// value found fits its buffer and that the getters agree with the lookup.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/conf_reader.h"

namespace {

// The file lives in memory; the reader opens it by name each lookup.
int g_fd = -1;
char g_path[64];

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// A found value is a NUL-terminated text inside its 400 bytes; a missed one
// leaves the buffer as it was.
void check_lookup(const char *section, const char *name)
{
    char out[CONF_TEXT_SIZE];
    memset(out, 'x', sizeof out);
    int r = conf_lookup(g_path, section, name, out);
    check(r == 0 || r == -1);
    if (r == 0) {
        check(strnlen(out, sizeof out) < sizeof out);
    } else {
        for (char c : out)
            check(c == 'x');
    }

    // The text getter finds the same, cut to its field.
    char field[20];
    int s = conf_get_string(field, sizeof field, name, g_path, section, "default value");
    check(s == r);
    const char *want = r == 0 ? out : "default value";
    size_t n = strnlen(field, sizeof field);
    check(n < sizeof field);
    check(n == strnlen(want, sizeof field - 1) && memcmp(field, want, n) == 0);

    int32_t i = 0;
    check(conf_get_int(&i, name, g_path, section, "5890") == r);
    float f = 0;
    check(conf_get_float(&f, name, g_path, section, "0.5") == r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader's messages about bad lines go to the standard output.
    check(freopen("/dev/null", "w", stdout) != nullptr);
    g_fd = memfd_create("param.txt", 0);
    check(g_fd >= 0);
    snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(ftruncate(g_fd, 0) == 0);
    check(pwrite(g_fd, data, size, 0) == static_cast<ssize_t>(size));

    const char *sections[] = {"System config", nullptr};
    const char *names[] = {"sip_port", "stun_server", "mic_volume", ""};
    for (const char *section : sections) {
        for (const char *name : names)
            check_lookup(section, name);
    }

    // The control's text-to-number use: an empty name, the text as default.
    char text[CONF_TEXT_SIZE];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = '\0';
    int32_t i = 0;
    check(conf_get_int(&i, "", g_path, "System config", text) == -1);
    float f = 0;
    check(conf_get_float(&f, "", g_path, "System config", text) == -1);
    return 0;
}
