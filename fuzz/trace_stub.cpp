// The fuzz targets' logger: formats every line (so a bad argument still
// shows) and throws it away.
#include <cstdarg>
#include <cstdio>

#include "logging/trace.h"

void trace_init(TraceConfig) {}

void trace_write(int32_t, const char *module, const char *format, ...)
{
    char line[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    (void)module;
}

void trace_set_clock(trace_clock_fn) {}
