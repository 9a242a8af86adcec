// What the start-up tests share: the child's private state, settings
// through SetValue, "param.txt", the control's log lines, recorded message
// boxes and a SIP port held as another program would hold it.
#ifndef TESTS_AGENT_STARTUP_STARTUP_SUPPORT_H
#define TESTS_AGENT_STARTUP_STARTUP_SUPPORT_H

#include <string>
#include <vector>

#include "tests/control/control_fixture.h"
#include "tests/control/control_log.h"
#include "tests/engine/harness.h"

namespace startup_test {

// Private registry and session folder under the current folder; calls on
// the null sound device.
void use_private_state();

// SetValue through IMirelda; returns its ret.
LONG set(IMirelda *control, const char *name, const char *value);

// The control's log line once the registrar has taken user 1001.
constexpr char kRegistered[] = "local_CB_On_RecvRegStatus user_id 0 statue 200 regtime 0";

// Logging on, user 1001 registering with the registrar on reg_port of
// 127.0.0.1 (the Domain); each SetValue expected to return 1.
void configure_registration(IMirelda *control, int reg_port);

// The first arguments of the sink's events of one id, in order ("" for
// an event without arguments).
std::vector<std::string> event_args(const control_test::EventSink &sink, DISPID id);

// Milliseconds of the day of a sipp message-log entry's stamp line
// ("----- 2026-12-31\t10:00:01.123456" or with a blank), or -1.
double sipp_stamp_ms(const std::string &line);

// InitIp through IMirelda; returns its ret.
LONG init_ip(IMirelda *control);

// A "param.txt" with the SIP port in the current folder.
void write_param_txt(int sip_port);

// The log readers of tests/control/control_log.h.
using control_test::all_log_bytes;
using control_test::has_log_text;
using control_test::log_texts;

// Pumps the window thread's messages until the control has logged text.
bool pump_until_logged(const std::string &text, int timeout_ms = 10000);

// Sipp as the registrar on a free port (scenario), and "param.txt" in the
// current folder with a free SIP port for the control.
struct RegistrarPeer {
    explicit RegistrarPeer(const char *scenario = "engine_registrar.xml");
    int reg_port;
    int sip_port;
    enginetest::Sipp sipp;
};

// Message boxes shown while it lives, answered OK.
class BoxRecorder {
public:
    struct Box {
        HWND owner;
        std::string caption;
        std::string text;
    };
    BoxRecorder();
    ~BoxRecorder();
    std::vector<Box> boxes;
};

// A UDP port bound on every address.
class PortHolder {
public:
    PortHolder();
    ~PortHolder();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace startup_test

#endif
