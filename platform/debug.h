// Debugger output (OutputDebugStringA): lines go to a sink that a host or a
// test attaches; with none attached they are discarded.
#ifndef PLATFORM_DEBUG_H
#define PLATFORM_DEBUG_H

namespace platform {

using debug_sink_fn = void (*)(const char *text, void *ctx);

void debug_output(const char *text);

// Attaches a sink (null detaches). Process-local to the library that links it.
void set_debug_sink(debug_sink_fn sink, void *ctx);

}  // namespace platform

#endif
