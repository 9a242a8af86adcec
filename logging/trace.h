// Trace logger: one leveled, formatted line per call to the debugger output
// and/or a log file. Each library that links it has its own logger state.
#ifndef LOGGING_TRACE_H
#define LOGGING_TRACE_H

#include <cstdint>
#include <ctime>

enum {
    TRACE_ALL = 0,
    TRACE_DEBUG = 1,
    TRACE_NOTE = 10,
    TRACE_WARN = 15,
    TRACE_ERROR = 20,
};

// Output flags.
enum : uint32_t {
    TRACE_OUT_DEBUGGER = 0x01,
    TRACE_OUT_FILE = 0x02,
    TRACE_OUT_DAILY = 0x04,
    TRACE_OUT_ROTATE = 0x10,
};

// File mode.
enum : uint32_t {
    TRACE_FILE_SHARED = 0x01,
};

// Line format bits, in the order the pieces appear in a line.
enum : uint32_t {
    TRACE_SHOW_DATE = 0x01,
    TRACE_SHOW_TIME = 0x02,
    TRACE_SHOW_LEVEL = 0x04,
    TRACE_SHOW_THREAD = 0x08,
    TRACE_SHOW_MODULE = 0x10,
    TRACE_SHOW_TEXT = 0x20,
};

struct TraceConfig {
    int32_t output_flags;   // 0 leaves the current flags
    int32_t min_level;      // negative leaves the current minimum
    int32_t file_mode;      // 0 leaves the current mode
    int32_t line_format;    // 0 leaves the current format
    char prefix[400];       // empty leaves the current prefix
    char modules[500];      // comma-separated names added to the filter
    struct tm *start_time;  // not used
};

void trace_init(TraceConfig config);
void trace_write(int32_t level, const char *module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Test hook: replaces the clock the logger reads (seconds since the epoch);
// null restores the system clock.
using trace_clock_fn = time_t (*)();
void trace_set_clock(trace_clock_fn clock);

#endif
