// Debugger output sink.
#include "platform/debug.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {
std::mutex g_sink_lock;
debug_sink_fn g_sink = nullptr;
void *g_sink_ctx = nullptr;
}  // namespace

void debug_output(const char *text)
{
    std::lock_guard<std::mutex> guard(g_sink_lock);
    if (g_sink)
        g_sink(text, g_sink_ctx);
}

void set_debug_sink(debug_sink_fn sink, void *ctx)
{
    std::lock_guard<std::mutex> guard(g_sink_lock);
    g_sink = sink;
    g_sink_ctx = ctx;
}

}  // namespace platform
