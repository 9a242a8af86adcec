// Test peers for the CTI link: a CTI server on 127.0.0.1 (real TCP, port
// chosen by the system), a recorder of the client's notices and a clock the
// test moves by hand.
#ifndef TESTS_CTI_CTI_TEST_SUPPORT_H
#define TESTS_CTI_CTI_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "control/cti/cti_notice.h"

namespace ctitest {

using Bytes = std::vector<uint8_t>;

inline int64_t ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class TestCtiServer {
public:
    TestCtiServer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_fd_, 8);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TestCtiServer()
    {
        close_peer();
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    int port() const { return port_; }

    bool accept_peer(int ms = 3000)
    {
        pollfd p = {listen_fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        peer_fd_ = accept(listen_fd_, nullptr, nullptr);
        return peer_fd_ >= 0;
    }

    // Exactly n bytes, or fewer when the time runs out or the peer closes.
    Bytes read_exact(size_t n, int ms = 3000)
    {
        Bytes out;
        auto start = std::chrono::steady_clock::now();
        while (out.size() < n) {
            int left = ms - static_cast<int>(ms_since(start));
            if (left <= 0)
                break;
            pollfd p = {peer_fd_, POLLIN, 0};
            if (poll(&p, 1, left) != 1)
                break;
            uint8_t buf[4096];
            size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            ssize_t got = recv(peer_fd_, buf, want, 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // True when no byte arrives within ms (a close counts as nothing).
    bool quiet_for(int ms)
    {
        pollfd p = {peer_fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return true;
        uint8_t b;
        return recv(peer_fd_, &b, 1, MSG_PEEK) <= 0;
    }

    // True when the client closes its end within ms (unread bytes skipped).
    bool closed_within(int ms)
    {
        auto start = std::chrono::steady_clock::now();
        for (int turn = 0; turn < 10000; turn++) {
            int left = ms - static_cast<int>(ms_since(start));
            if (left <= 0)
                return false;
            pollfd p = {peer_fd_, POLLIN, 0};
            if (poll(&p, 1, left) != 1)
                return false;
            uint8_t buf[4096];
            ssize_t got = recv(peer_fd_, buf, sizeof buf, 0);
            if (got <= 0)
                return true;
        }
        return false;
    }

    bool send_bytes(const Bytes &b)
    {
        return send(peer_fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }

    void close_peer()
    {
        if (peer_fd_ >= 0)
            close(peer_fd_);
        peer_fd_ = -1;
    }

private:
    int listen_fd_ = -1;
    int peer_fd_ = -1;
    int port_ = 0;
};

// A port where nothing listens (bound, then released).
inline int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline void put_be32(Bytes &b, size_t at, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    b[at] = static_cast<uint8_t>(u >> 24);
    b[at + 1] = static_cast<uint8_t>(u >> 16);
    b[at + 2] = static_cast<uint8_t>(u >> 8);
    b[at + 3] = static_cast<uint8_t>(u);
}

inline void put_text(Bytes &b, size_t at, const std::string &s)
{
    memcpy(b.data() + at, s.data(), s.size());
}

// A frame of `size` bytes (header included), cleared, with its header set.
inline Bytes frame(uint8_t type, size_t size, uint8_t version = 1)
{
    Bytes b(size, 0);
    b[0] = version;
    b[1] = type;
    size_t body = size - 4;
    b[2] = static_cast<uint8_t>(body >> 8);
    b[3] = static_cast<uint8_t>(body);
    return b;
}

inline Bytes heartbeat_bytes()
{
    Bytes b = frame(255, 14);
    put_text(b, 4, "1006");
    return b;
}

// The agent state frame as the server receives it: the phone cut to 20.
inline Bytes state_frame(const std::string &phone, int32_t state)
{
    Bytes b = frame(23, 28);
    put_text(b, 4, phone.substr(0, 20));
    put_be32(b, 24, state);
    return b;
}

// The transfer notice as the server receives it: the call type, then the
// phone, the callee and the original caller, each cut to 50.
inline Bytes notify_frame(int32_t calltype, const std::string &phone, const std::string &callee,
                          const std::string &ori)
{
    Bytes b = frame(33, 308);
    put_be32(b, 4, calltype);
    put_text(b, 8, phone.substr(0, 50));
    put_text(b, 58, callee.substr(0, 50));
    put_text(b, 108, ori.substr(0, 50));
    return b;
}

// One notice as the recorder saw it.
struct Notice {
    Notice(std::string kind_ = {}, int32_t value_ = 0, std::string a_ = {}, std::string b_ = {},
           std::string c_ = {}, std::string d_ = {}, std::string e_ = {}, std::string f_ = {})
        : kind(kind_), value(value_), a(a_), b(b_), c(c_), d(d_), e(e_), f(f_)
    {
    }
    std::string kind;
    int32_t value;
    std::string a, b, c, d, e, f;
};

// Copies the notices' texts by their fields' widths, as an owner must.
class NoticeRecorder : public CtiNotice {
public:
    void PostLoginResponse(int32_t Result) override { add({"login", Result}); }
    void PostLogoffResponse(const char *WorkNo) override
    {
        Notice n{"logoff"};
        n.a.assign(WorkNo, strnlen(WorkNo, 4096));
        add(n);
    }
    void PostCallIncome(const char *CallerId, const char *UserInput) override
    {
        Notice n{"income"};
        n.a.assign(CallerId, strnlen(CallerId, 50));
        n.b.assign(UserInput, strnlen(UserInput, 4096));
        add(n);
    }
    void PostQueueNum(int32_t count) override { add({"queue", count}); }
    void CallBackAnnounceInfo(const AnnounceMsgDef *f) override
    {
        Notice n{"announce"};
        n.a.assign(f->Announce, strnlen(f->Announce, sizeof f->Announce));
        n.b.assign(f->PhoneNo, strnlen(f->PhoneNo, sizeof f->PhoneNo));
        add(n);
    }
    void PostCallNotify2(const CallNotify2MsgDef *f) override
    {
        Notice n{"notify2", f->calltype};
        n.a.assign(f->caller_no, strnlen(f->caller_no, 50));
        n.b.assign(f->callee_no, strnlen(f->callee_no, 50));
        n.c.assign(f->ori_caller_no, strnlen(f->ori_caller_no, 50));
        n.d.assign(f->call_id, strnlen(f->call_id, 50));
        n.e.assign(f->extend_info1, strnlen(f->extend_info1, 50));
        n.f.assign(f->extend_info2, strnlen(f->extend_info2, 50));
        add(n);
    }
    void PostServerDisconnect() override { add({"disconnect"}); }

    // Waits until at least n notices are in; returns a copy of them all.
    std::vector<Notice> wait_for(size_t n, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return notices_.size() >= n; });
        return notices_;
    }
    std::vector<Notice> all()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return notices_;
    }
    size_t count(const std::string &kind)
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t c = 0;
        for (const Notice &n : notices_)
            c += n.kind == kind;
        return c;
    }

private:
    void add(const Notice &n)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            notices_.push_back(n);
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Notice> notices_;
};

// A clock the test moves; the stack reads it through set_clock.
class ManualClock {
public:
    explicit ManualClock(time_t start) : now_(start) {}
    time_t operator()() const { return now_.load(); }
    void advance(time_t seconds) { now_ += seconds; }
    std::function<time_t()> fn()
    {
        return [this] { return now_.load(); };
    }

private:
    std::atomic<time_t> now_;
};

}  // namespace ctitest

#endif
