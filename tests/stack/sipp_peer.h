// A sipp process as the far end of a test: started on a free port of
// 127.0.0.1, bounded by its own -timeout and by ours, its messages logged.
#ifndef TESTS_STACK_SIPP_PEER_H
#define TESTS_STACK_SIPP_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_ports.h"

namespace stacktest {

// A UDP port free on every local address, kept from the other test
// processes (test_ports.h).
using testports::free_udp_port;

// A UDP socket bound to a free port of 127.0.0.1; its port in *port.
inline int loopback_udp_socket(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

inline std::string temp_dir()
{
    char tmpl[] = "/tmp/stacktest.XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

class SippPeer {
public:
    // role_args: e.g. {} for a server, {"127.0.0.1:5070"} for a client.
    SippPeer(const std::string &scenario, const std::vector<std::string> &extra) : dir_(temp_dir())
    {
        // sipp binds its SIP port and media ports from -mp up; should one be
        // taken all the same, it stops at once: try again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            done_ = false;
            port_ = free_udp_port();
            start(scenario, extra);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) != pid_)
                return;
            done_ = true;
            code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            if (code_ == 0)
                return;
        }
    }

    ~SippPeer()
    {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    uint16_t port() const { return port_; }
    std::string uri() const { return "sip:127.0.0.1:" + std::to_string(port_); }

    // sipp's exit code, or -1 when it did not end in time.
    int wait(int timeout_ms = 25000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done_) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                done_ = true;
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return code_;
    }

    std::string messages() const { return slurp(dir_ + "/messages.log"); }
    std::string errors() const { return slurp(dir_ + "/errors.log") + slurp(dir_ + "/screen.log"); }

private:
    void start(const std::string &scenario, const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = {"sipp",          "-sf", std::string(SCENARIO_DIR) + "/" + scenario,
                                          "-i",            "127.0.0.1",
                                          "-p",            std::to_string(port_),
                                          "-timeout",      "20s",
                                          "-timeout_error", "-nostdin",
                                          "-trace_err",    "-error_file",
                                          dir_ + "/errors.log", "-trace_msg",
                                          "-message_file", dir_ + "/messages.log",
                                          "-trace_screen", "-screen_file",
                                          dir_ + "/screen.log", "-mi", "127.0.0.1",
                                          "-mp", std::to_string(testports::free_port_block(4))};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp("sipp", argv.data());
            _exit(127);
        }
    }

    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = -1;
};

}  // namespace stacktest

#endif
