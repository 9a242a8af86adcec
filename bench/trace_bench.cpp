// One log line to a file with a flush per line: our trace_write with the
// libraries' configuration beside spdlog writing the same bytes.
#include "logging/trace.h"

#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Two benchmarks write the same message into files below this directory, one through trace_write
// and one through spdlog. main sets the directory before the benchmarks run, since each opens its
// log there on its first entry, and empties it afterwards. Each logger is set up once and kept for
// later entries.
std::string g_dir;

void trace_write_to_file(benchmark::State &state)
{
    // The library may enter this function several times while it looks for a suitable iteration
    // count; the flag keeps trace_init to the first entry.
    static bool started = false;
    if (!started) {
        TraceConfig c;
        // Every field not set below stays zero.
        memset(&c, 0, sizeof c);
        c.output_flags = TRACE_OUT_FILE | TRACE_OUT_DAILY;
        c.min_level = TRACE_DEBUG;
        c.line_format = 0x73;
        snprintf(c.prefix, sizeof c.prefix, "%s/tamlin", g_dir.c_str());
        trace_init(c);
        started = true;
    }
    int64_t n = 0;
    for (auto _ : state)
        trace_write(TRACE_DEBUG, "Stack", "send %s to %s:%d seq=%lld", "INVITE", "127.0.0.1", 5060,
                    static_cast<long long>(n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(trace_write_to_file);

void spdlog_to_file(benchmark::State &state)
{
    static std::shared_ptr<spdlog::logger> logger;
    if (!logger) {
        // This registers the name "Stack" with spdlog, which throws if the name is taken, so the
        // static pointer must keep later entries from doing it again.
        logger = spdlog::basic_logger_mt("Stack", g_dir + "/spdlog.log");
        // Same line as ours on disk: date, time, module, tab, text, CR CR LF.
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%d %H:%M:%S [%n]\t%v", spdlog::pattern_time_type::local, "\r\r\n"));
        logger->set_level(spdlog::level::debug);
        // Flushes after each message of debug level or above, to match the flush per line on the
        // other side.
        logger->flush_on(spdlog::level::debug);
    }
    int64_t n = 0;
    for (auto _ : state)
        logger->debug("send {} to {}:{} seq={}", "INVITE", "127.0.0.1", 5060, static_cast<long long>(n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(spdlog_to_file);

// Handles a flat directory only: unlink does not remove subdirectories, and rmdir fails while
// anything is left.
void remove_dir(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/trace_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Drops spdlog's registry, but the static pointer in the benchmark still holds the logger. Its
    // file may be open when it is unlinked, which POSIX allows.
    spdlog::shutdown();
    remove_dir(g_dir);
    return 0;
}
