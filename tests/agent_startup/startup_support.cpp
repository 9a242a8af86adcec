// Start-up test support (see startup_support.h).
#include "tests/agent_startup/startup_support.h"
#include "tests/control/work_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/msgbox.h"
#include "platform/window.h"

namespace startup_test {

namespace {

// Stands in for the user while a BoxRecorder lives: ctx is that recorder, and IDOK goes back at
// once, so the code that raised the box carries on. A null caption is kept as "<null>" to tell it
// from an empty one, while a null text becomes "".
int present(const platform::MessageBoxRequest &box, void *ctx)
{
    static_cast<BoxRecorder *>(ctx)->boxes.push_back(
        {box.owner, box.caption ? box.caption : "<null>", box.text ? box.text : ""});
    return IDOK;
}

}  // namespace

void use_private_state()
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return;
    control_test::use_private_state(cwd);
}

LONG set(IMirelda *control, const char *name, const char *value)
{
    // Starts at 0, so a SetValue that leaves it unwritten fails a caller that expects 1.
    LONG ret = 0;
    EXPECT_EQ(control->SetValue(control_test::wide(name).get(), control_test::wide(value).get(),
                                &ret),
              S_OK);
    return ret;
}

void configure_registration(IMirelda *control, int reg_port)
{
    std::string domain = "127.0.0.1:" + std::to_string(reg_port);
    EXPECT_EQ(set(control, "Iflog", "1"), 1);
    EXPECT_EQ(set(control, "UserName", "1001"), 1);
    EXPECT_EQ(set(control, "Domain", domain.c_str()), 1);
}

std::vector<std::string> event_args(const control_test::EventSink &sink, DISPID id)
{
    std::vector<std::string> out;
    for (const control_test::Event &e : sink.events)
        if (e.id == id)
            out.push_back(e.args.empty() ? "" : e.args[0]);
    return out;
}

double sipp_stamp_ms(const std::string &line)
{
    int h, m;
    double s;
    // The date has dashes only, so the first colon follows the hour, and two characters back is
    // where the hour starts. "10:00:01.5" gives ((10 * 60 + 0) * 60 + 1.5) * 1000 = 36001500.
    size_t colon = line.find(':');
    if (line.rfind("-----", 0) != 0 || colon == std::string::npos || colon < 2)
        return -1;
    if (sscanf(line.c_str() + colon - 2, "%d:%d:%lf", &h, &m, &s) != 3)
        return -1;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0;
}

LONG init_ip(IMirelda *control)
{
    // A value no test expects, so an InitIp that never writes its ret is not taken for 0 or -2.
    LONG ret = 12345;
    EXPECT_EQ(control->InitIp(&ret), S_OK);
    return ret;
}

void write_param_txt(int sip_port)
{
    std::ofstream out("param.txt", std::ios::binary);
    out << "[System config]\nsip_port=" << sip_port << "\n";
}

bool pump_until_logged(const std::string &text, int timeout_ms)
{
    // Bounded: a look at the log every 50 ms of pumping.
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        if (has_log_text(text))
            return true;
        platform::pump_messages_for(50);
    }
    // The last pump of the loop may have logged the text, so it is looked for once more.
    return has_log_text(text);
}

// Members are initialised in the order of their declaration, so reg_port is set before sipp is
// given it.
RegistrarPeer::RegistrarPeer(const char *scenario)
    : reg_port(enginetest::free_udp_port()),
      sip_port(enginetest::free_udp_port()),
      sipp(scenario, reg_port, {})
{
    write_param_txt(sip_port);
}

BoxRecorder::BoxRecorder()
{
    platform::set_msgbox_presenter(&present, this);
}

BoxRecorder::~BoxRecorder()
{
    // Clears the presenter and does not bring back an earlier one, so keep one recorder alive at a
    // time.
    platform::set_msgbox_presenter(nullptr, nullptr);
}

PortHolder::PortHolder()
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 in the address lets the system choose a free port, which getsockname then reads back.
    // If the socket or the bind fails, port_ stays 0.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
}

PortHolder::~PortHolder()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace startup_test
