// A CTI server that sends call notices without pause: korvant-host still
// runs its script to the end, in bounded memory, and leaks nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using e2etest::CtiServer;
using e2etest::Host;

// A field of /proc/PID/status in kB; -1 once the process has ended.
long status_kb(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct HostRun {
    int status = -1;
    double seconds = 0;
    long peak_kb = 0;
    size_t events = 0;
    std::string out, err;
    int cti_status = -1;
    std::string cti_log;
};

// The host under a flood of call notices, with CallNotifyMode mode: the
// line `pause` (3 s), then release.
HostRun flooded_host(const std::string &mode, const std::string &pause)
{
    HostRun run;
    std::string dir = e2etest::private_environment("flood");
    std::string out;
    EXPECT_TRUE(e2etest::register_control(&out)) << out;
    CtiServer cti(dir, "flood 60000 \"13800001111\" \"queue 3\"\n");
    EXPECT_GT(cti.port(), 0);

    auto start = std::chrono::steady_clock::now();
    Host host(dir + "/work", "SetValue \"CallNotifyMode\" \"" + mode + "\"\n" +
                                 "ConnectServer \"127.0.0.1\" " + std::to_string(cti.port()) +
                                 "\n" + pause + "\nrelease\n");
    // The peak resident size (sampled until it ends, 25 s at most).
    for (int i = 0; i < 500; ++i) {
        long hwm = status_kb(host.pid(), "VmHWM");
        if (hwm < 0)
            break;
        run.peak_kb = std::max(run.peak_kb, hwm);
        usleep(50 * 1000);
    }
    run.status = host.wait(5000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.events = host.events().size();
    run.out = host.out().substr(0, 200);
    run.err = host.err();
    run.cti_status = cti.stop();
    run.cti_log = cti.log();
    return run;
}

TEST(NoticeFlood, HostRunsItsScriptToReleaseInBoundedMemory)
{
    // A small quarantine, so that the sanitizer's hold on freed blocks does
    // not hide what the host keeps; the leak check stays on.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);

    const char kNever[] = "korvant-host: line 3: expected event QueueNumNotify did not arrive "
                          "within 3000 ms\n";
    struct {
        const char *mode;
        const char *pause;
        int status;
        const char *err;
        bool events;
    } cases[] = {
        // Mode 0 posts nothing: its peak is the host's own under the flood.
        {"0", "wait 3000", 0, "", false},
        {"1", "wait 3000", 0, "", true},
        {"1", "expect QueueNumNotify within 3000", 1, kNever, true},
    };
    long quiet_kb = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("CallNotifyMode ") + c.mode + ", " + c.pause);
        HostRun r = flooded_host(c.mode, c.pause);
        // The script ran to its end: its third line returned on time and
        // release ended the connection, and with it the flood.
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_LT(r.seconds, 20.0);
        EXPECT_EQ(r.out.compare(0, 35, "SetValue ret=1\nConnectServer ret=0\n"), 0) << r.out;
        EXPECT_EQ(r.events > 100, c.events) << r.events << " events";
        EXPECT_EQ(r.cti_status, 0) << r.cti_log;
        EXPECT_NE(r.cti_log.find("flood 1 "), std::string::npos) << r.cti_log;
        ASSERT_GT(r.peak_kb, 0);
        if (!c.events) {
            EXPECT_EQ(r.events, 0u);
            quiet_kb = r.peak_kb;
        } else {
            // A full queue of notice copies is a few MB; unbounded, the
            // queue grew by tens of MB a second.
            EXPECT_LT(r.peak_kb, quiet_kb + 100 * 1024)
                << "peak " << r.peak_kb << " kB, " << quiet_kb << " kB without posts";
        }
    }
}

}  // namespace
