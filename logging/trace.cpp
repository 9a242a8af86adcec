// Trace logger: builds one line per call on the caller's stack and sends it
// to the debugger output and/or a log file (shared and dated, or one per
// thread), with a daily switch and size rotation of the shared file.
#include "logging/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <strings.h>

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/sync.h"

namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kPieceSize = 500;
constexpr size_t kNameSize = 100;
constexpr size_t kModuleNameSize = 20;
constexpr long kRotateSize = 10000000;
constexpr time_t kDay = 86400;
constexpr int32_t kRotateBackups = 10;
const char kDefaultPrefix[] = "prog";

struct TraceThreadEntry {
    uint32_t thread_id;
    FILE *file;  // per-thread mode only
    TraceThreadEntry *next;
};

struct TraceModuleEntry {
    char name[kModuleNameSize];
    TraceModuleEntry *next;
};

// Single words read by every line without the lock.
std::atomic<uint32_t> g_output_flags{TRACE_OUT_DEBUGGER};
std::atomic<int32_t> g_min_level{TRACE_NOTE};
std::atomic<uint32_t> g_file_mode{TRACE_FILE_SHARED};
std::atomic<uint32_t> g_line_format{0x7E};
std::atomic<trace_clock_fn> g_clock{nullptr};

// Everything below is guarded by g_lock, which lives as long as the library.
platform::Mutex g_lock;
char *g_prefix = nullptr;
TraceModuleEntry *g_modules = nullptr;
TraceThreadEntry *g_threads = nullptr;
FILE *g_shared_file = nullptr;
int64_t g_daily_deadline = 0;
int32_t g_rotation_counter = 0;

time_t now_seconds()
{
    trace_clock_fn clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : time(nullptr);
}

struct tm local_now()
{
    time_t now = now_seconds();
    struct tm tm_now;
    if (!localtime_r(&now, &tm_now))
        memset(&tm_now, 0, sizeof tm_now);
    return tm_now;
}

bool shared_mode()
{
    return (g_file_mode.load(std::memory_order_relaxed) & TRACE_FILE_SHARED) != 0;
}

const char *prefix_or_default()
{
    return g_prefix ? g_prefix : kDefaultPrefix;
}

// Builds a file name into a kNameSize buffer. A name that does not fit is
// refused rather than cut, so a cut name never opens some other file.
bool build_name(char (&name)[kNameSize], const char *format, ...) __attribute__((format(printf, 2, 3)));
bool build_name(char (&name)[kNameSize], const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(name, sizeof name, format, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < sizeof name;
}

FILE *open_append(const char *name)
{
    return fopen(platform::native_path(name).c_str(), "a+");
}

void report_open_failure(const char *name)
{
    printf("can't create log file, file name:%s\n", name);
    fflush(stdout);
}

bool dated_name(char (&name)[kNameSize])
{
    struct tm t = local_now();
    return build_name(name, "%s%04d%02d%02d.%s", prefix_or_default(), t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, "log");
}

// Opens the file an entry writes to: the dated shared file (closing the
// one open before) or the thread's own file. Under the lock.
void trace_open_file(TraceThreadEntry *entry)
{
    if (!(g_output_flags.load(std::memory_order_relaxed) & TRACE_OUT_FILE))
        return;
    char name[kNameSize];
    if (shared_mode()) {
        bool fits = dated_name(name);
        if (g_shared_file) {
            fclose(g_shared_file);
            g_shared_file = nullptr;
        }
        g_shared_file = fits ? open_append(name) : nullptr;
        if (!g_shared_file)
            report_open_failure(name);
        return;
    }
    if (!entry)
        return;
    bool fits = build_name(name, "%s%d.%s", prefix_or_default(), static_cast<int32_t>(entry->thread_id), "log");
    entry->file = fits ? open_append(name) : nullptr;
    if (!entry->file)
        report_open_failure(name);
}

TraceThreadEntry *trace_find_thread(uint32_t thread_id)
{
    platform::Lock guard(g_lock);
    for (TraceThreadEntry *e = g_threads; e; e = e->next) {
        if (e->thread_id == thread_id)
            return e;
    }
    return nullptr;
}

TraceThreadEntry *trace_add_thread(uint32_t thread_id)
{
    platform::Lock guard(g_lock);
    TraceThreadEntry *e = new (std::nothrow) TraceThreadEntry{thread_id, nullptr, g_threads};
    if (e)
        g_threads = e;
    // Opened even without an entry: in shared mode the file is the logger's.
    trace_open_file(e);
    return e;
}

bool module_passes(const char *module)
{
    platform::Lock guard(g_lock);
    if (!g_modules)
        return true;
    if (!module)
        return false;
    // Whole names: an entry holds at most 19 characters, so a longer
    // module name equals none.
    for (TraceModuleEntry *m = g_modules; m; m = m->next) {
        if (strcasecmp(m->name, module) == 0)
            return true;
    }
    return false;
}

// The line on the caller's stack; each piece is cut to kPieceSize - 1
// characters.
class LineBuilder {
public:
    LineBuilder() { line_[0] = '\0'; }

    void add_v(const char *format, va_list ap)
    {
        // Formatted in place: the room left never drops below one piece.
        int n = vsnprintf(line_ + len_, kPieceSize, format, ap);
        if (n < 0) {
            line_[len_] = '\0';
            return;
        }
        // The piece is a text: a NUL from the format ("%c" of 0) ends it.
        size_t written = static_cast<size_t>(n) < kPieceSize ? static_cast<size_t>(n) : kPieceSize - 1;
        len_ += strnlen(line_ + len_, written);
        line_[len_] = '\0';
    }

    void add_text(const char *text) { append(text, strnlen(text, kPieceSize - 1)); }

    // "[%s]\t" as one piece.
    void add_module(const char *module)
    {
        size_t n = strnlen(module, kPieceSize - 2);
        append("[", 1);
        append(module, n);
        append("]\t", n + 1 + 2 <= kPieceSize - 1 ? 2 : kPieceSize - 1 - (n + 1));
    }

    void append(const char *text, size_t n)
    {
        memcpy(line_ + len_, text, n);
        len_ += n;
        line_[len_] = '\0';
    }

    const char *text() const { return line_; }
    size_t size() const { return len_; }

private:
    char line_[kLineSize];
    size_t len_ = 0;
};
static_assert(kLineSize > 6 * kPieceSize + 2, "every piece and the line end fit");

// The date and time pieces, formatted again only when the second changes.
struct TimePieces {
    time_t second = -1;
    char date[48];
    char time[48];
};

const TimePieces &time_pieces()
{
    thread_local TimePieces pieces;
    time_t now = now_seconds();
    if (now != pieces.second) {
        struct tm t;
        if (!localtime_r(&now, &t))
            memset(&t, 0, sizeof t);
        snprintf(pieces.date, sizeof pieces.date, "%04d-%02d-%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        snprintf(pieces.time, sizeof pieces.time, "%02d:%02d:%02d ", t.tm_hour, t.tm_min, t.tm_sec);
        pieces.second = now;
    }
    return pieces;
}

// The kernel's id of the calling thread, asked once per thread; a forked
// child asks again.
std::atomic<uint32_t> g_fork_generation{0};

uint32_t calling_thread_id()
{
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
        return true;
    }();
    (void)registered;
    thread_local uint32_t tid = 0;
    thread_local uint32_t generation = 0;
    uint32_t now_generation = g_fork_generation.load(std::memory_order_relaxed);
    if (tid == 0 || generation != now_generation) {
        tid = platform::current_thread_id();
        generation = now_generation;
    }
    return tid;
}

const char *level_tag(int32_t level)
{
    switch (level) {
    case TRACE_ALL:
        return "[ALL] ";
    case TRACE_DEBUG:
        return "[DEBUG] ";
    case TRACE_NOTE:
        return "[NOTE ] ";
    case TRACE_WARN:
        return "[WARN ] ";
    case TRACE_ERROR:
        return "[ERROR] ";
    default:
        return nullptr;
    }
}

// Log files are text streams: each LF reaches the disk as CR LF.
void write_text(FILE *f, const char *text, size_t n)
{
    const char *end = text + n;
    while (text < end) {
        const char *lf = static_cast<const char *>(memchr(text, '\n', static_cast<size_t>(end - text)));
        if (!lf) {
            fwrite(text, 1, static_cast<size_t>(end - text), f);
            break;
        }
        fwrite(text, 1, static_cast<size_t>(lf - text), f);
        fwrite("\r\n", 1, 2, f);
        text = lf + 1;
    }
    fflush(f);
}

void write_to_file(TraceThreadEntry *entry, const LineBuilder &line)
{
    FILE **target;
    if (shared_mode()) {
        target = &g_shared_file;
    } else {
        if (!entry)
            return;
        target = &entry->file;
    }
    if (!*target)
        trace_open_file(entry);
    if (*target)
        write_text(*target, line.text(), line.size());
}

// Moves the shared file to the current date's file once the deadline set
// 24 hours after the first line (or the last switch) has passed.
void daily_switch()
{
    if (!shared_mode() || !g_shared_file)
        return;
    time_t now = now_seconds();
    if (g_daily_deadline == 0) {
        g_daily_deadline = static_cast<int64_t>(now) + kDay;
        return;
    }
    if (static_cast<int64_t>(now) <= g_daily_deadline)
        return;
    fclose(g_shared_file);
    g_shared_file = nullptr;
    char name[kNameSize];
    if (!dated_name(name))
        return;
    g_shared_file = open_append(name);
    if (g_shared_file)
        g_daily_deadline = static_cast<int64_t>(now) + kDay;
}

long file_size(FILE *f)
{
    long here = ftell(f);
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(f);
    if (here >= 0)
        fseek(f, here, SEEK_SET);
    return size;
}

// Past the size limit the file is left under its name and logging goes on
// in "<prefix>.log"; each later rotation moves that to the next backup.
void rotate()
{
    if (!shared_mode() || !g_shared_file)
        return;
    if (file_size(g_shared_file) <= kRotateSize)
        return;
    fclose(g_shared_file);
    g_shared_file = nullptr;
    const char *prefix = prefix_or_default();
    char backup[kNameSize];
    char current[kNameSize];
    bool fits = build_name(backup, "%s_%d.log", prefix, g_rotation_counter);
    fits = build_name(current, "%s.log", prefix) && fits;
    if (fits) {
        platform::delete_file(backup);
        std::rename(platform::native_path(current).c_str(), platform::native_path(backup).c_str());
        g_shared_file = open_append(current);
    }
    if (++g_rotation_counter >= kRotateBackups)
        g_rotation_counter = 0;
}

}  // namespace

void trace_init(TraceConfig config)
{
    platform::Lock guard(g_lock);
    if (config.output_flags != 0)
        g_output_flags.store(static_cast<uint32_t>(config.output_flags));
    if (config.min_level >= 0)
        g_min_level.store(config.min_level);
    if (config.file_mode != 0)
        g_file_mode.store(static_cast<uint32_t>(config.file_mode));
    if (config.line_format != 0)
        g_line_format.store(static_cast<uint32_t>(config.line_format));

    size_t modules_len = strnlen(config.modules, sizeof config.modules);
    const char *p = config.modules;
    const char *end = config.modules + modules_len;
    while (p < end) {
        const char *comma = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(end - p)));
        const char *piece_end = comma ? comma : end;
        size_t n = static_cast<size_t>(piece_end - p);
        if (n > 0) {
            TraceModuleEntry *m = new (std::nothrow) TraceModuleEntry;
            if (m) {
                if (n >= kModuleNameSize)
                    n = kModuleNameSize - 1;
                memcpy(m->name, p, n);
                m->name[n] = '\0';
                m->next = g_modules;
                g_modules = m;
            }
        }
        p = piece_end + (comma ? 1 : 0);
    }

    size_t prefix_len = strnlen(config.prefix, sizeof config.prefix);
    if (prefix_len > 0) {
        char *copy = new (std::nothrow) char[prefix_len + 1];
        if (copy) {
            memcpy(copy, config.prefix, prefix_len);
            copy[prefix_len] = '\0';
            delete[] g_prefix;
            g_prefix = copy;
        }
    }
}

void trace_write(int32_t level, const char *module, const char *format, ...)
{
    uint32_t tid = calling_thread_id();
    TraceThreadEntry *entry = trace_find_thread(tid);
    if (!entry)
        entry = trace_add_thread(tid);

    if (level < g_min_level.load(std::memory_order_relaxed))
        return;
    if (!module_passes(module))
        return;

    uint32_t fmt = g_line_format.load(std::memory_order_relaxed);
    LineBuilder line;
    if (fmt & (TRACE_SHOW_DATE | TRACE_SHOW_TIME)) {
        const TimePieces &t = time_pieces();
        if (fmt & TRACE_SHOW_DATE)
            line.add_text(t.date);
        if (fmt & TRACE_SHOW_TIME)
            line.add_text(t.time);
    }
    if (fmt & TRACE_SHOW_LEVEL) {
        const char *tag = level_tag(level);
        if (tag) {
            line.add_text(tag);
        } else {
            char number[kPieceSize];
            snprintf(number, sizeof number, "[%d] ", level);
            line.add_text(number);
        }
    }
    if (fmt & TRACE_SHOW_THREAD) {
        char number[kPieceSize];
        snprintf(number, sizeof number, "[%d] ", static_cast<int32_t>(tid));
        line.add_text(number);
    }
    if ((fmt & TRACE_SHOW_MODULE) && module)
        line.add_module(module);
    if ((fmt & TRACE_SHOW_TEXT) && format) {
        va_list ap;
        va_start(ap, format);
        line.add_v(format, ap);
        va_end(ap);
    }
    line.append("\r\n", 2);

    uint32_t out = g_output_flags.load(std::memory_order_relaxed);
    if (out & TRACE_OUT_DEBUGGER)
        platform::debug_output(line.text());

    if (!(out & TRACE_OUT_FILE))
        return;
    platform::Lock guard(g_lock);
    write_to_file(entry, line);
    if (out & TRACE_OUT_DAILY)
        daily_switch();
    if (out & TRACE_OUT_ROTATE)
        rotate();
}

void trace_set_clock(trace_clock_fn clock)
{
    g_clock.store(clock, std::memory_order_release);
}
