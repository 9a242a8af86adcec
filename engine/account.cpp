// The one account: its configuration at start, and the identity it shows,
// swapped for a display name around one outgoing call.
#include <cstdio>

#include "engine/account.h"
#include "engine/engine_state.h"

namespace tessaro {

namespace {

constexpr unsigned IDENTITY_SIZE = 100;

// The identities the account points at live here for the account's
// lifetime. The plain one and the one with a display name each have a
// buffer, so the text the stack may be reading is never rewritten.
char g_plain_identity[IDENTITY_SIZE];
char g_call_identity[IDENTITY_SIZE];

}  // namespace

ua_status add_account()
{
    ua_acc_config acc;
    ua_acc_config_default(&acc);
    format_identity(g_plain_identity, IDENTITY_SIZE, g_cfg.reg1_username, g_cfg.reg1_username,
                    g_cfg.reg1_domain);
    acc.id = g_plain_identity;
    char reg_uri[IDENTITY_SIZE];
    std::snprintf(reg_uri, sizeof reg_uri, "sip:%s", g_cfg.reg1_proxy);
    acc.reg_uri = reg_uri;
    acc.reg_timeout = g_cfg.reg1_expire > 0 ? static_cast<unsigned>(g_cfg.reg1_expire) : 0;
    acc.cred.realm = "*";
    acc.cred.scheme = "Digest";
    acc.cred.username = g_cfg.reg1_username;
    acc.cred.data_type = 0;
    acc.cred.data = g_cfg.reg1_password;
    ua_acc_id id = -1;
    ua_status st = ua_acc_add(&acc, true, &id);
    if (st == UA_SUCCESS)
        g_acc_id = id;
    return st;
}

void use_display_identity(const char *display)
{
    format_identity(g_call_identity, IDENTITY_SIZE, display, g_cfg.reg1_username,
                    g_cfg.reg1_domain);
    ua_acc_set_id(g_acc_id, g_call_identity);
}

void use_plain_identity()
{
    format_identity(g_plain_identity, IDENTITY_SIZE, g_cfg.reg1_username, g_cfg.reg1_username,
                    g_cfg.reg1_domain);
    ua_acc_set_id(g_acc_id, g_plain_identity);
}

}  // namespace tessaro
