// The stack's own log: lines up to the configured level to a file when one
// is named, and up to the console level to the standard error.
#include <cstdint>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "engine/stack/ua_internal.h"

namespace {

// Writes formatted log lines and raw SIP packets to the open file, the standard error, both or
// neither, as two levels decide. One mutex guards the file handle and both levels. ua_log and
// ua_log_sip test them before formatting, release the lock, and the levels are tested again under
// it when writing, since ua_log_open or ua_log_close may run in between.
std::mutex g_log_mutex;
FILE *g_file = nullptr;
unsigned g_level = 5;
unsigned g_console_level = 4;

void stamp(char *buf, size_t size)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    snprintf(buf, size, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>(tv.tv_usec / 1000));
}

void emit(unsigned level, const char *text)
{
    std::lock_guard<std::mutex> guard(g_log_mutex);
    if (g_file && level <= g_level) {
        fputs(text, g_file);
        fflush(g_file);
    }
    if (level <= g_console_level)
        fputs(text, stderr);
}

}  // namespace

void ua_log_open(const ua_logging_config &cfg)
{
    std::lock_guard<std::mutex> guard(g_log_mutex);
    g_level = cfg.level;
    g_console_level = cfg.console_level;
    if (g_file) {
        fclose(g_file);
        g_file = nullptr;
    }
    if (!cfg.log_filename.empty()) {
        // Append mode keeps what the file already holds. When opening fails, g_file stays null and
        // only the console level still has an effect.
        g_file = fopen(cfg.log_filename.c_str(), "a");
        if (!g_file)
            fprintf(stderr, "cannot open stack log %s\n", cfg.log_filename.c_str());
    }
}

void ua_log_close()
{
    std::lock_guard<std::mutex> guard(g_log_mutex);
    if (g_file)
        fclose(g_file);
    g_file = nullptr;
}

void ua_log(unsigned level, const char *sender, const char *format, ...)
{
    {
        // The lock sits in its own block because emit takes the same non-recursive mutex again.
        std::lock_guard<std::mutex> guard(g_log_mutex);
        if (!(g_file && level <= g_level) && level > g_console_level)
            return;
    }
    char text[1024];
    char when[32];
    stamp(when, sizeof when);
    int n = snprintf(text, sizeof text, "%s %-14s ", when, sender);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        n = 0;
    va_list ap;
    va_start(ap, format);
    // After a 28-character prefix the message gets at most 994 characters, ending before index
    // 1022, so the newline there and the terminator at 1023 still fit; longer text is cut.
    vsnprintf(text + n, sizeof text - n - 1, format, ap);
    va_end(ap);
    size_t len = strnlen(text, sizeof text - 2);
    text[len] = '\n';
    text[len + 1] = '\0';
    emit(level, text);
}

void ua_log_sip(bool tx, const struct sa *src, const struct sa *dst, const uint8_t *pkt, size_t len)
{
    {
        std::lock_guard<std::mutex> guard(g_log_mutex);
        if (!(g_file && g_level >= 5) && g_console_level < 5)
            return;
    }
    char head[160];
    char when[32];
    stamp(when, sizeof when);
    re_snprintf(head, sizeof head, "%s %-14s %s %u bytes %s %J:\n", when, "sip.transport", tx ? "TX" : "RX", static_cast<unsigned>(len),
                tx ? "to" : "from", tx ? dst : src);
    // Held over both sinks, so header, packet and end mark are not mixed with other log lines.
    std::lock_guard<std::mutex> guard(g_log_mutex);
    FILE *sinks[2] = {(g_file && g_level >= 5) ? g_file : nullptr, g_console_level >= 5 ? stderr : nullptr};
    for (FILE *f : sinks) {
        if (!f)
            continue;
        fputs(head, f);
        fwrite(pkt, 1, len, f);
        fputs("--end msg--\n", f);
        fflush(f);
    }
}
