// Peers of the end-to-end runs (see e2e_support.h).
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/control/work_folder.h"
#include "tests/engine/harness.h"

#ifndef KORVANT_HOST_PATH
#error "KORVANT_HOST_PATH must name korvant-host"
#endif

namespace e2etest {

namespace {

int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for a child up to ms; its exit status, 128+signal, or -1 (then killed).
int reap(pid_t pid, int ms)
{
    int64_t deadline = steady_ms() + ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        if (steady_ms() > deadline)
            break;
        usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void redirect(int fd, const std::string &path, int flags)
{
    int f = open(path.c_str(), flags, 0644);
    if (f >= 0) {
        dup2(f, fd);
        close(f);
    }
}

Bytes from_hex(const std::string &text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::string private_environment(const std::string &tag)
{
    std::string dir = enginetest::make_temp_dir(tag);
    control_test::use_private_state(dir);
    mkdir((dir + "/work").c_str(), 0755);
    return dir;
}

void write_param_txt(const std::string &dir, int sip_port, int rtp_start, int rtp_end)
{
    std::ofstream(dir + "/param.txt") << "[System config]\n"
                                      << "sip_port = " << sip_port << "\n"
                                      << "rtp_start_port = " << rtp_start << "\n"
                                      << "rtp_end_port = " << rtp_end << "\n";
}

bool register_control(std::string *output)
{
    std::string cmd = "timeout 60 " KORVANT_HOST_PATH " --register " KORVANT_LIBRARY_PATH " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char buf[512];
    output->clear();
    while (fgets(buf, sizeof buf, p))
        *output += buf;
    return pclose(p) == 0;
}

// --- CTI server ---------------------------------------------------------

CtiServer::CtiServer(const std::string &dir, const std::string &script, int login_result)
    : log_(dir + "/cti.log")
{
    std::vector<std::string> argv = {"python3", CTI_SERVER_SCRIPT, log_, "--login-result",
                                     std::to_string(login_result)};
    if (!script.empty()) {
        std::ofstream(dir + "/cti_script.txt") << script;
        argv.push_back("--script");
        argv.push_back(dir + "/cti_script.txt");
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execvp("python3", cargv.data());
        _exit(127);
    }
    close(fds[1]);
    // The port is its first line (bounded wait).
    std::string line;
    int64_t deadline = steady_ms() + 10000;
    while (line.find('\n') == std::string::npos && steady_ms() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) != 1)
            continue;
        char c[64];
        ssize_t got = read(fds[0], c, sizeof c);
        if (got <= 0)
            break;
        line.append(c, static_cast<size_t>(got));
    }
    close(fds[0]);
    port_ = atoi(line.c_str());
}

CtiServer::~CtiServer()
{
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int CtiServer::stop()
{
    if (pid_ <= 0)
        return -1;
    if (status_ == -1) {
        kill(pid_, SIGTERM);
        status_ = reap(pid_, 5000);
    }
    return status_;
}

std::string CtiServer::log() const
{
    return enginetest::read_text(log_);
}

std::vector<Frame> CtiServer::frames(const std::string &dir) const
{
    std::vector<Frame> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Frame f;
        std::string text;
        if (!(words >> f.dir >> f.conn >> f.ms >> text) || f.dir != dir)
            continue;
        f.bytes = from_hex(text);
        out.push_back(f);
    }
    return out;
}

// --- host ---------------------------------------------------------------

Host::Host(const std::string &workdir, const std::string &script)
    : out_(workdir + "/host.out"), err_(workdir + "/host.err")
{
    std::string path = workdir + "/host_script.txt";
    std::ofstream(path) << script;
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workdir.c_str()) != 0)
            _exit(126);
        redirect(0, "/dev/null", O_RDONLY);
        redirect(1, out_, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(2, err_, O_WRONLY | O_CREAT | O_TRUNC);
        execl(KORVANT_HOST_PATH, "korvant-host", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
}

Host::~Host()
{
    if (pid_ > 0 && status_ == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Host::wait_output(const std::string &text, int ms)
{
    int64_t deadline = steady_ms() + ms;
    do {
        if (out().find(text) != std::string::npos)
            return true;
        usleep(20 * 1000);
    } while (steady_ms() < deadline);
    return false;
}

int Host::wait(int ms)
{
    if (pid_ > 0 && status_ == -2)
        status_ = reap(pid_, ms);
    return status_;
}

std::string Host::out() const
{
    return enginetest::read_text(out_);
}

std::string Host::err() const
{
    return enginetest::read_text(err_);
}

std::vector<std::string> Host::events() const
{
    std::vector<std::string> lines;
    std::istringstream in(out());
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "event ") == 0)
            lines.push_back(line);
    return lines;
}

// --- frames -------------------------------------------------------------

Bytes login_frame(const std::string &work_no, const std::string &password,
                  const std::string &phone_no, int32_t method)
{
    Bytes b = ctitest::frame(1, 212);
    ctitest::put_text(b, 4, work_no.substr(0, 50));
    ctitest::put_text(b, 54, password.substr(0, 50));
    ctitest::put_text(b, 104, phone_no.substr(0, 50));
    ctitest::put_be32(b, 156, method);
    return b;
}

Bytes record_frame(const std::string &phone_no, int32_t calltype, int32_t starttime,
                   int32_t duration, const std::string &callerid, const std::string &recordfile)
{
    Bytes b = ctitest::frame(48, 456);
    ctitest::put_text(b, 4, phone_no.substr(0, 20));
    ctitest::put_be32(b, 24, calltype);
    ctitest::put_be32(b, 28, starttime);
    ctitest::put_be32(b, 32, duration);
    ctitest::put_text(b, 36, callerid.substr(0, 20));
    ctitest::put_text(b, 56, recordfile.substr(0, 400));
    return b;
}

int32_t get_be32(const Bytes &b, size_t at)
{
    if (b.size() < at + 4)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) << 24 |
                                static_cast<uint32_t>(b[at + 1]) << 16 |
                                static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3]);
}

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

}  // namespace e2etest
