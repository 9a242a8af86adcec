// Test harness for the engine (see harness.h).
#include "tests/engine/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/zbapi.h"

#ifndef ENGINE_SCENARIO_DIR
#error "ENGINE_SCENARIO_DIR must name the sipp scenario folder"
#endif

namespace enginetest {

namespace {

int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t thread_id()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

}  // namespace

std::string make_temp_dir(const std::string &tag)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/engine-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

std::string scenario(const std::string &name)
{
    return std::string(ENGINE_SCENARIO_DIR) + "/" + name;
}

bool run_in_child(const std::function<void()> &body, int timeout_ms)
{
    std::string dir = make_temp_dir("child");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(3);
        body();
        // A failed assertion may have left the engine running: its threads
        // must end before the process does.
        ZBAPI_StopServer();
        bool failed = ::testing::Test::HasFailure();
        fflush(stdout);
        // exit (not _exit): the leak checker runs at the child's end too.
        exit(failed ? 1 : 0);
    }
    if (pid < 0)
        return false;
    int64_t deadline = steady_ms() + timeout_ms;
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (steady_ms() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "scenario did not end within " << timeout_ms << " ms";
            return false;
        }
        usleep(20 * 1000);
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "scenario child died of signal " << WTERMSIG(status);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void expect_child(const std::function<void()> &body, const std::string &label, int timeout_ms)
{
    if (!run_in_child(body, timeout_ms))
        ADD_FAILURE() << "scenario failed in its child process" << (label.empty() ? "" : ": ")
                      << label;
}

// --- sipp ---------------------------------------------------------------

Sipp::Sipp(const std::string &scenario_name, int sip_port, const std::vector<std::string> &args,
           int calls)
    : port_(sip_port)
{
    dir_ = make_temp_dir("sipp");
    std::vector<std::string> argv = {"sipp",
                                     "-sf",
                                     scenario(scenario_name),
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(sip_port),
                                     "-mp",
                                     std::to_string(free_port_block(4)),
                                     "-m",
                                     std::to_string(calls),
                                     "-nostdin",
                                     "-timeout",
                                     "30s",
                                     "-timeout_error",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/messages.log",
                                     "-trace_err",
                                     "-error_file",
                                     dir_ + "/errors.log"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir_ + "/stdout.log";
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execvp("sipp", cargv.data());
        _exit(127);
    }
    // Ready once its SIP port is taken (bounded wait, generous for a loaded
    // machine).
    for (int i = 0; i < 500; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(sip_port));
        bool taken = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
        close(fd);
        if (taken)
            break;
        usleep(20 * 1000);
    }
}

Sipp::~Sipp()
{
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Sipp::wait(int timeout_ms)
{
    if (status_ != -1)
        return status_;
    int64_t deadline = steady_ms() + timeout_ms;
    int status = 0;
    while (steady_ms() <= deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            if (status_ != 0) {
                std::printf("sipp %s exited %d\n%s\n", dir_.c_str(), status_,
                            read_text(dir_ + "/errors.log").c_str());
            }
            return status_;
        }
        usleep(20 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status_ = 200;
    std::printf("sipp %s did not end in time\n", dir_.c_str());
    return -1;
}

std::string Sipp::messages() const
{
    return read_text(dir_ + "/messages.log");
}

// --- host callbacks -----------------------------------------------------

EventLog &EventLog::instance()
{
    static EventLog log;
    return log;
}

void EventLog::add(const std::string &name, const std::string &text)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back({name, text, thread_id()});
    }
    cv_.notify_all();
}

bool EventLog::wait_for(const std::string &name, int timeout_ms, size_t count)
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        size_t n = 0;
        for (const auto &e : events_)
            n += e.name == name;
        return n >= count;
    });
}

std::vector<Event> EventLog::events() const
{
    std::lock_guard<std::mutex> g(mu_);
    return events_;
}

size_t EventLog::count(const std::string &name) const
{
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto &e : events_)
        n += e.name == name;
    return n;
}

std::vector<std::string> EventLog::names() const
{
    std::vector<std::string> out;
    for (const auto &e : events())
        out.push_back(e.name);
    return out;
}

namespace {

std::string text_or_null(const char *t)
{
    return t ? t : "null";
}

int32_t cb_offered(int32_t ch, const char *caller, const char *t2, const char *t3,
                   const char *t4, const char *t5, int32_t number)
{
    std::string text = "Offered(" + std::to_string(ch) + "," + text_or_null(caller) + "," +
                       text_or_null(t2) + "," + text_or_null(t3) + "," + text_or_null(t4) +
                       "," + text_or_null(t5) + "," + std::to_string(number) + ")";
    EventLog::instance().add("Offered", text);
    return 0;
}

int32_t cb_dialing(int32_t ch, const char *a, const char *b)
{
    EventLog::instance().add("Dialing", "Dialing(" + std::to_string(ch) + "," +
                                            text_or_null(a) + "," + text_or_null(b) + ")");
    return 0;
}

int32_t cb_connected(int32_t ch)
{
    EventLog::instance().add("Connected", "Connected(" + std::to_string(ch) + ")");
    return 0;
}

int32_t cb_idle(int32_t ch, int32_t code, const char *d)
{
    if (EventLog::instance().on_idle)
        EventLog::instance().on_idle();
    EventLog::instance().add("Idle", "Idle(" + std::to_string(ch) + "," + std::to_string(code) +
                                         "," + text_or_null(d) + ")");
    return 0;
}

int32_t cb_ringing(int32_t ch)
{
    EventLog::instance().add("Ringing", "Ringing(" + std::to_string(ch) + ")");
    return 0;
}

int32_t cb_media_active(int32_t ch)
{
    if (EventLog::instance().on_media_active)
        EventLog::instance().on_media_active();
    EventLog::instance().add("MediaActive", "MediaActive(" + std::to_string(ch) + ")");
    return 0;
}

int32_t cb_reg_status(int32_t acc, int32_t status, int32_t t)
{
    EventLog::instance().add("RegStatus", "RegStatus(" + std::to_string(acc) + "," +
                                              std::to_string(status) + "," + std::to_string(t) +
                                              ")");
    return 0;
}

}  // namespace

void install_callbacks(bool with_offered)
{
    if (with_offered)
        ZBAPI_SetCB_On_RecvOffered(cb_offered);
    ZBAPI_SetCB_On_RecvDialing(cb_dialing);
    ZBAPI_SetCB_On_RecvConnected(cb_connected);
    ZBAPI_SetCB_On_RecvIdle(cb_idle);
    ZBAPI_SetCB_On_RecvRinging(cb_ringing);
    ZBAPI_SetCB_On_RecvMediaActive(cb_media_active);
    ZBAPI_SetCB_On_RecvRegStatus(cb_reg_status);
}

void configure(int sip_port, int registrar_port, const std::string &domain)
{
    // Calls run on the null sound device.
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
    ZBAPI_Create_Env();
    std::string proxy = "127.0.0.1:" + std::to_string(registrar_port);
    ZBAPI_CFG_SetValue("zbsrv.sip.ip.port", std::to_string(sip_port).c_str());
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.username", "1001");
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.password", "secret");
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.domain", domain.c_str());
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.proxy", proxy.c_str());
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.expire", "300");
    ZBAPI_CFG_SetValue("zbsrv.sip.channels", "1");
}

// --- RTP peer -----------------------------------------------------------

namespace {

int16_t ulaw_decode(uint8_t u)
{
    u = ~u;
    int t = ((u & 0x0f) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t ulaw_encode(int16_t pcm)
{
    const int BIAS = 0x84, CLIP = 32635;
    int sign = (pcm >> 8) & 0x80;
    int s = sign ? -static_cast<int>(pcm) : pcm;
    if (s > CLIP)
        s = CLIP;
    s += BIAS;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace

RtpPeer::RtpPeer() : start_ms_(steady_ms())
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // RTP wants an even port: take one with its odd neighbour free too.
    for (int tries = 0; tries < 50; ++tries) {
        int p = free_port_block(2);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(p));
        if (p > 1024 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            port_ = p;
            break;
        }
    }
    thread_ = std::thread([this] { run(); });
}

RtpPeer::~RtpPeer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

int64_t RtpPeer::now_ms() const
{
    return steady_ms() - start_ms_;
}

void RtpPeer::run()
{
    sockaddr_in remote{};
    bool have_remote = false;
    uint16_t seq = 1;
    uint32_t ts = 0;
    double phase = 0;
    int64_t next_send = steady_ms();
    // Bounded by the owner's lifetime; each wait is at most 10 ms.
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from),
                                 &flen);
            if (n >= 12) {
                // The send clock starts when the destination becomes known:
                // a tone asked for earlier does not go out in a burst.
                if (!have_remote)
                    next_send = steady_ms();
                remote = from;
                have_remote = true;
                Packet pk;
                pk.pt = buf[1] & 0x7f;
                pk.payload.assign(buf + 12, buf + n);
                pk.at_ms = now_ms();
                std::lock_guard<std::mutex> g(mu_);
                packets_.push_back(std::move(pk));
            }
        }
        if (tone_ && have_remote && steady_ms() >= next_send) {
            next_send += 20;
            uint8_t pkt[12 + 160];
            pkt[0] = 0x80;
            pkt[1] = 0;  // PCMU
            pkt[2] = static_cast<uint8_t>(seq >> 8);
            pkt[3] = static_cast<uint8_t>(seq);
            pkt[4] = static_cast<uint8_t>(ts >> 24);
            pkt[5] = static_cast<uint8_t>(ts >> 16);
            pkt[6] = static_cast<uint8_t>(ts >> 8);
            pkt[7] = static_cast<uint8_t>(ts);
            pkt[8] = 0x12;
            pkt[9] = 0x34;
            pkt[10] = 0x56;
            pkt[11] = 0x78;
            double step = 2 * M_PI * tone_freq_ / 8000.0;
            for (int i = 0; i < 160; ++i) {
                pkt[12 + i] = ulaw_encode(static_cast<int16_t>(8000 * std::sin(phase)));
                phase += step;
            }
            ++seq;
            ts += 160;
            sendto(fd_, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
            int64_t sent = now_ms();
            if (last_sent_ms_ < 0 || sent - last_sent_ms_ > 100)
                run_start_ms_ = sent;
            last_sent_ms_ = sent;
        } else if (!tone_) {
            next_send = steady_ms();
        }
    }
}

std::vector<RtpPeer::Packet> RtpPeer::packets() const
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
}

std::vector<int16_t> RtpPeer::audio(int64_t from_ms, int64_t to_ms) const
{
    std::vector<int16_t> out;
    std::lock_guard<std::mutex> g(mu_);
    for (const auto &p : packets_) {
        if (p.pt != 0 || p.at_ms < from_ms || p.at_ms >= to_ms)
            continue;
        for (uint8_t b : p.payload)
            out.push_back(ulaw_decode(b));
    }
    return out;
}

bool RtpPeer::wait_for_audio(int64_t from_ms, size_t samples, int timeout_ms) const
{
    int64_t end = now_ms() + timeout_ms;
    for (int turn = 0; turn < timeout_ms / 10 + 1; ++turn) {
        if (audio(from_ms, now_ms() + 1).size() >= samples)
            return true;
        if (now_ms() >= end)
            break;
        usleep(10 * 1000);
    }
    return false;
}

int64_t RtpPeer::sending_for_ms() const
{
    int64_t last = last_sent_ms_;
    if (last < 0 || now_ms() - last > 100)
        return 0;
    return last - run_start_ms_;
}

bool RtpPeer::wait_sending_for(int64_t span_ms, int timeout_ms) const
{
    int64_t end = now_ms() + timeout_ms;
    for (int turn = 0; turn < timeout_ms / 10 + 1; ++turn) {
        if (sending_for_ms() >= span_ms)
            return true;
        if (now_ms() >= end)
            break;
        usleep(10 * 1000);
    }
    return false;
}

float level_above_zero(float (*reader)(), int timeout_ms)
{
    float level = reader();
    for (int waited = 0; level <= 0.0f && waited < timeout_ms; waited += 10) {
        usleep(10 * 1000);
        level = reader();
    }
    return level;
}

double rms(const std::vector<int16_t> &samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

double tone_ratio(const std::vector<int16_t> &samples, double freq, double rate)
{
    if (samples.empty())
        return 0;
    double coeff = 2 * std::cos(2 * M_PI * freq / rate);
    double s1 = 0, s2 = 0, total = 0;
    for (int16_t x : samples) {
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(x) * x;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (total <= 0)
        return 0;
    // A pure tone gives about N/2 times its total energy.
    return power / (total * samples.size() / 2.0);
}

// --- files --------------------------------------------------------------

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string read_traces(const std::string &dir)
{
    std::string out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, "tessaro_trace", 13) == 0)
            out += read_text(dir + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

namespace {

uint32_t le32(const std::string &d, size_t at)
{
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

uint16_t le16(const std::string &d, size_t at)
{
    return static_cast<uint16_t>(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}

void put32(std::string &d, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string &d, uint16_t v)
{
    d += static_cast<char>(v & 0xff);
    d += static_cast<char>(v >> 8);
}

}  // namespace

WavFile read_wav(const std::string &path)
{
    WavFile w;
    std::string d = read_text(path);
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return w;
    bool riff_ok = le32(d, 4) == d.size() - 8;
    size_t at = 12;
    bool data_ok = false;
    while (at + 8 <= d.size()) {
        std::string id = d.substr(at, 4);
        uint32_t len = le32(d, at + 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= d.size()) {
            w.channels = le16(d, body + 2);
            w.rate = static_cast<int>(le32(d, body + 4));
            w.bits = le16(d, body + 14);
        } else if (id == "data") {
            data_ok = body + len == d.size();
            size_t n = std::min<size_t>(len, d.size() - body) / 2;
            for (size_t i = 0; i < n; ++i)
                w.samples.push_back(static_cast<int16_t>(le16(d, body + 2 * i)));
            break;
        }
        at = body + len + (len & 1);
    }
    w.ok = w.rate > 0;
    w.sizes_complete = riff_ok && data_ok;
    return w;
}

void write_tone_wav(const std::string &path, double freq, double seconds)
{
    int n = static_cast<int>(8000 * seconds);
    std::string d = "RIFF";
    put32(d, 36 + 2 * n);
    d += "WAVEfmt ";
    put32(d, 16);
    put16(d, 1);
    put16(d, 1);
    put32(d, 8000);
    put32(d, 16000);
    put16(d, 2);
    put16(d, 16);
    d += "data";
    put32(d, 2 * n);
    for (int i = 0; i < n; ++i)
        put16(d, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq * i / 8000))));
    std::ofstream(path, std::ios::binary) << d;
}

}  // namespace enginetest
