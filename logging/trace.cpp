// Placeholder until the logger lands.
#include "logging/trace.h"

void trace_init(TraceConfig) {}
void trace_write(int32_t, const char *, const char *, ...) {}
void trace_set_clock(trace_clock_fn) {}
