// Configuration: the sixteen "zbsrv.sip." keys, the environment calls and
// the helpers for fixed text fields.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/engine_state.h"

namespace tessaro {

EngineConfig g_cfg;

bool text_equals(const char *text, const char *expected)
{
    return text && expected && std::strcmp(text, expected) == 0;
}

void copy_field(char *dst, unsigned capacity, const char *text)
{
    if (capacity == 0)
        return;
    size_t n = text ? strnlen(text, capacity - 1) : 0;
    std::memcpy(dst, text ? text : "", n);
    dst[n] = '\0';
}

namespace {

enum class Kind { number, text };

struct KeyEntry {
    const char *key;
    Kind kind;
    size_t offset;
    unsigned capacity;  // text fields only
};

#define NUMBER_KEY(name, field) {name, Kind::number, offsetof(EngineConfig, field), 0}
#define TEXT_KEY(name, field) \
    {name, Kind::text, offsetof(EngineConfig, field), sizeof(EngineConfig::field)}

// In the order they are tested; the first equal key is the one set.
const KeyEntry keys[] = {
    NUMBER_KEY("zbsrv.sip.ip.port", ip_port),
    TEXT_KEY("zbsrv.sip.reg1.displayname", reg1_displayname),
    TEXT_KEY("zbsrv.sip.reg1.username", reg1_username),
    TEXT_KEY("zbsrv.sip.reg1.authorization", reg1_authorization),
    TEXT_KEY("zbsrv.sip.reg1.domain", reg1_domain),
    TEXT_KEY("zbsrv.sip.reg1.proxy", reg1_proxy),
    TEXT_KEY("zbsrv.sip.reg1.password", reg1_password),
    TEXT_KEY("zbsrv.sip.stun.server", stun_server),
    TEXT_KEY("zbsrv.sip.prefered.codec", prefered_codec),
    TEXT_KEY("zbsrv.sip.iflog", iflog),
    TEXT_KEY("zbsrv.sip.dtmf", dtmf),
    TEXT_KEY("zbsrv.sip.ifrec", ifrec),
    NUMBER_KEY("zbsrv.sip.ifvad", ifvad),
    NUMBER_KEY("zbsrv.sip.ifaec", ifaec),
    NUMBER_KEY("zbsrv.sip.channels", channels),
    NUMBER_KEY("zbsrv.sip.reg1.expire", reg1_expire),
};

#undef NUMBER_KEY
#undef TEXT_KEY

// Decimal the way atoi reads it (blanks, sign, digits up to the first other
// character, none giving 0), held to the 32-bit range instead of overflowing.
int32_t decimal_value(const char *text)
{
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

}  // namespace tessaro

using namespace tessaro;

extern "C" ZBAPI void ZBAPI_Create_Env(void)
{
    // The codec kit needs no processor-specific initialisation here.
    copy_field(g_cfg.ifrec, sizeof g_cfg.ifrec, "0");
    g_cfg.ip_port = 5892;
    copy_field(g_cfg.dtmf, sizeof g_cfg.dtmf, "0");
    copy_field(g_cfg.iflog, sizeof g_cfg.iflog, "0");
}

extern "C" ZBAPI void ZBAPI_Destroy_Env(void) {}

extern "C" ZBAPI void ZBAPI_Send_StartDXAudio(int32_t) {}

extern "C" ZBAPI int32_t ZBAPI_CFG_SetValue(const char *key, const char *value)
{
    if (!key || !value)
        return -1;
    for (const KeyEntry &k : keys) {
        if (!text_equals(key, k.key))
            continue;
        char *field = reinterpret_cast<char *>(&g_cfg) + k.offset;
        if (k.kind == Kind::number) {
            int32_t v = decimal_value(value);
            std::memcpy(field, &v, sizeof v);
        } else {
            copy_field(field, k.capacity, value);
        }
        return 0;
    }
    return -1;
}
