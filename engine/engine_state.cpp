// The module state of the engine and the account identity text.
#include <string>

#include "engine/engine_state.h"

namespace tessaro {

std::atomic<int32_t> g_call_id{-1};
std::atomic<int32_t> g_acc_id{-1};
std::atomic<int32_t> g_call_conf_slot{0};
std::atomic<int32_t> g_rec_id{-1};
std::atomic<int32_t> g_rec_port{-1};
std::atomic<int32_t> g_hold_slot{-1};

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

void append_plain(std::string &out, const char *text)
{
    for (const char *p = text ? text : ""; *p; ++p) {
        if (!is_control(static_cast<unsigned char>(*p)))
            out += *p;
    }
}

void append_quoted(std::string &out, const char *text)
{
    for (const char *p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_control(c))
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += static_cast<char>(c);
    }
}

}  // namespace

void format_identity(char *buf, unsigned capacity, const char *display, const char *user,
                     const char *domain)
{
    std::string id = "\"";
    append_quoted(id, display);
    id += "\"<sip:";
    append_plain(id, user);
    id += '@';
    append_plain(id, domain);
    id += '>';
    copy_field(buf, capacity, id.c_str());
}

}  // namespace tessaro
