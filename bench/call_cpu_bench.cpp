// CPU time per second of one active G.711 call: our user agent (bridge on
// the null sound device) against baresip carrying the same call, both to
// a sipp far end that echoes the RTP. Usage: call_cpu_bench [seconds]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/stack/ua.h"
#include "tests/stack/sipp_peer.h"

namespace {

using stacktest::free_udp_port;
using stacktest::SippPeer;

// Measures the two user agents one after the other, each against a sipp far end of its own. Both
// measurements bring the call up, let a second pass, then read CPU time and wall time on either
// side of a sleep and return the quotient. Our stack runs inside this process and is charged
// through getrusage, while baresip runs as a child and is charged through its /proc entry. A side
// that fails returns -1, which main turns into a missing ratio and a non-zero exit status.
double self_cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // The sum covers user and system time of all threads of the process, so the stack's own
    // threads are counted along with this one.
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc.
double proc_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last ')' on the line.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " makes the state, field 3, the first word of the stream.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    // After the name: state is field 3; utime 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            ut = atof(field.c_str());
        if (i == 15)
            st = atof(field.c_str());
    }
    // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s and the
    // finest step is 10 ms.
    return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<std::string> far_args()
{
    // With "-m 1" sipp ends by itself after one call; "-rtp_echo" sends the received audio back,
    // so both directions carry packets.
    return {"-m", "1", "-rtp_echo"};
}

// Polls every 20 ms until the call is both confirmed and has active media. Only the sleeps count
// towards the limit, so 5000 ms means 250 tries and the queries come on top.
bool wait_confirmed(ua_call_id call, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        ua_call_info info;
        if (ua_call_get_info(call, &info) == UA_SUCCESS && info.state == UA_CALL_STATE_CONFIRMED &&
            info.media_status == UA_CALL_MEDIA_ACTIVE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns CPU seconds used per second of wall time, or -1 when the stack or the call does not come
// up.
double measure_ours(int seconds)
{
    // The far end starts first because its port goes into the dialled URI.
    SippPeer far("bench_call_uas.xml", far_args());
    if (ua_create() != UA_SUCCESS)
        return -1;
    ua_config cfg;
    ua_logging_config log;
    log.console_level = 0;
    media_config media;
    // The same pipeline as baresip's: every packet sent, no echo canceller.
    media.no_vad = true;
    media.ec_tail_len = 0;
    ua_transport_config t;
    t.port = free_udp_port();
    ua_acc_config acc;
    acc.id = "<sip:bench@127.0.0.1>";
    ua_acc_id acc_id = UA_INVALID_ID;
    ua_call_id call = UA_INVALID_ID;
    std::string dst = "sip:2001@127.0.0.1:" + std::to_string(far.port());
    // Evaluation stops at the first failure, and the order matters: the call needs the account id
    // that ua_acc_add fills in, and the wait needs the call id.
    if (ua_init(&cfg, &log, &media) != UA_SUCCESS || ua_transport_create_udp(&t, nullptr) != UA_SUCCESS ||
        ua_acc_add(&acc, true, &acc_id) != UA_SUCCESS || ua_call_make_call(acc_id, dst.c_str(), &call) != UA_SUCCESS ||
        !wait_confirmed(call, 5000)) {
        fprintf(stderr, "our call did not come up\n");
        ua_destroy();
        return -1;
    }
    ua_call_info info;
    ua_call_get_info(call, &info);
    // Slot 0 is the sound device's side of the bridge. Connecting both ways makes the bridge carry
    // the call's audio out and back, which is part of the load to be measured.
    ua_conf_connect(info.conf_slot, 0);
    ua_conf_connect(0, info.conf_slot);
    // Call setup falls into this second and stays out of the figure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double c0 = self_cpu_seconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = self_cpu_seconds() - c0;
    // The sleep may run over, so the divisor is the measured time and not the requested one. For
    // example, 0.05 s of CPU over 10 s gives 0.005, printed as 5.00 ms.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    ua_call_hangup(call, 0);
    ua_destroy();
    far.wait(5000);
    return cpu / wall;
}

double measure_baresip(int seconds)
{
    SippPeer far("bench_call_uas.xml", far_args());
    std::string dir = stacktest::temp_dir();
    {
        // Both streams live in this block so that the files are flushed and closed before baresip
        // is started to read them.
        std::ofstream cfg(dir + "/config");
        cfg << "poll_method epoll\n"
            << "sip_listen 127.0.0.1:" << free_udp_port() << "\n"
            << "audio_player aubridge,bench\naudio_source aubridge,bench\naudio_alert aubridge,bench\n"
            << "module_path /usr/lib/baresip/modules\n"
            << "module g711.so\nmodule aubridge.so\nmodule account.so\nmodule menu.so\n"
            << "rtp_ports 30000-30200\n";
        std::ofstream acc(dir + "/accounts");
        acc << "<sip:bench@127.0.0.1>;regint=0;audio_codecs=PCMU\n";
    }
    std::string dial = "/dial sip:2001@127.0.0.1:" + std::to_string(far.port());
    // baresip quits by itself after this time even if nobody stops it. The 8 s cover up to 5 s of
    // waiting for the ACK and 1 s of settling, with about 2 s to spare; 10 s measured gives 18.
    std::string quit = std::to_string(seconds + 8);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        // The child gets /dev/null for all three standard streams, so it neither reads the
        // terminal nor mixes its output with the results.
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("baresip", "baresip", "-f", dir.c_str(), "-e", dial.c_str(), "-t", quit.c_str(),
               static_cast<char *>(nullptr));
        // Reached only when execlp fails. _exit leaves out the exit handlers and buffered output
        // inherited from the parent, which then sees no ACK and reports the call as not up.
        _exit(127);
    }
    // Established once sipp has the ACK.
    bool up = false;
    for (int waited = 0; waited < 5000 && !up; waited += 50) {
        up = far.messages().find("ACK sip:") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double result = -1;
    if (up) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double c0 = proc_cpu_seconds(pid);
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double cpu = proc_cpu_seconds(pid) - c0;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        result = cpu / wall;
    } else {
        fprintf(stderr, "baresip's call did not come up\n");
    }
    kill(pid, SIGTERM);
    // Reaps the child so that no zombie stays behind.
    waitpid(pid, nullptr, 0);
    far.wait(5000);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    // atoi gives 0 for text that is no number, so such an argument falls back to 10 s just as a
    // zero or negative one does.
    if (seconds <= 0)
        seconds = 10;
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
    double ours = measure_ours(seconds);
    double theirs = measure_baresip(seconds);
    printf("one G.711 call, %d s measured\n", seconds);
    printf("tessaro stack: %.2f ms CPU per second\n", ours * 1000);
    printf("baresip:       %.2f ms CPU per second\n", theirs * 1000);
    if (ours > 0 && theirs > 0)
        printf("ratio tessaro / baresip: %.2f\n", ours / theirs);
    return ours > 0 && theirs > 0 ? 0 : 1;
}
