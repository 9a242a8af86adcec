// Peers of the end-to-end runs: korvant-host running a script against the
// real control and engine, and the CTI server (cti_server.py) logging every
// frame it receives. Each test keeps its registry, session folder and
// working folder private.
#ifndef TESTS_E2E_E2E_SUPPORT_H
#define TESTS_E2E_E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/cti/cti_test_support.h"

namespace e2etest {

using ctitest::Bytes;

// A private folder with the registry and session variables pointing into
// it, sound on the null device.
std::string private_environment(const std::string &tag);

// "param.txt" in dir with the SIP port and the RTP range.
void write_param_txt(const std::string &dir, int sip_port, int rtp_start, int rtp_end);

// korvant-host --register of the built control; false (with the output) on failure.
bool register_control(std::string *output);

// One frame as the CTI server logged it.
struct Frame {
    std::string dir;  // "recv" or "sent"
    int conn;
    int64_t ms;
    Bytes bytes;
    int type() const { return bytes.size() > 1 ? bytes[1] : -1; }
};

class CtiServer {
public:
    // Starts the server with its log in dir; script may be empty.
    CtiServer(const std::string &dir, const std::string &script = "", int login_result = 1);
    ~CtiServer();
    CtiServer(const CtiServer &) = delete;
    CtiServer &operator=(const CtiServer &) = delete;

    int port() const { return port_; }
    // Ends the server: its exit status (0 when every script step passed).
    int stop();
    std::string log() const;
    // Frames in the log, in order; dir "recv" or "sent".
    std::vector<Frame> frames(const std::string &dir = "recv") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = -1;
    std::string log_;
};

class Host {
public:
    // Runs korvant-host on the script in workdir (the control's current folder).
    Host(const std::string &workdir, const std::string &script);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // True when the standard output holds text within ms.
    bool wait_output(const std::string &text, int ms);
    // Exit status, or -1 when it did not end in time (then killed).
    int wait(int ms);
    std::string out() const;
    std::string err() const;
    pid_t pid() const { return pid_; }
    // The output lines that begin with "event ".
    std::vector<std::string> events() const;

private:
    pid_t pid_ = -1;
    int status_ = -2;
    std::string out_, err_;
};

// Frames as the control sends them.
Bytes login_frame(const std::string &work_no, const std::string &password,
                  const std::string &phone_no, int32_t method);
using ctitest::state_frame;
Bytes record_frame(const std::string &phone_no, int32_t calltype, int32_t starttime,
                   int32_t duration, const std::string &callerid, const std::string &recordfile);

int32_t get_be32(const Bytes &b, size_t at);
std::string hex(const Bytes &b);

}  // namespace e2etest

#endif
