// Accounts: the identity, the registration with digest authentication, its
// refresh before expiry and the unregistration at destroy.
#include <cstdint>

#include <cstring>
#include <string>

#include "engine/stack/ua_internal.h"

namespace {

// A failed registration is tried again after this long.
constexpr uint32_t RETRY_INTERVAL_S = 300;
// Challenges answered for one REGISTER before giving up.
constexpr unsigned MAX_AUTH_TRIES = 3;

struct acc_rec {
    bool used = false;
    ua_acc_config cfg;
    std::string id_copy;
    const char *id_ptr = nullptr;  // set by ua_acc_set_id, without the lock
    std::string user;
    std::string aor;
    struct sip_auth *auth = nullptr;
    struct sip_request *req = nullptr;
    struct tmr tmr{};
    std::string call_id;
    std::string from_tag;
    uint32_t cseq = 0;
    uint32_t want_expires = 0;
    unsigned auth_tries = 0;
    int status = 0;
    std::string status_text;
    int expires = -1;
    bool registered = false;
    bool unregistering = false;
    bool unreg_done = false;
};

acc_rec g_acc[UA_MAX_ACC];
ua_acc_id g_default = UA_INVALID_ID;

ua_acc_id index_of(const acc_rec *a) { return static_cast<ua_acc_id>(a - g_acc); }

std::string random_token(size_t len)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (size_t i = 0; i < len; ++i)
        out += digits[rand_u32() % (sizeof digits - 1)];
    return out;
}

// "name" <uri> or a bare URI, read strictly: the URI and its user part.
bool parse_identity(const char *id, std::string *aor, std::string *user)
{
    if (!id || !*id)
        return false;
    struct pl pl;
    pl_set_str(&pl, id);
    struct sip_addr addr;
    if (!ua_addr_valid(&pl) || sip_addr_decode(&addr, &pl))
        return false;
    aor->assign(addr.auri.p, addr.auri.l);
    user->assign(addr.uri.user.p, addr.uri.user.l);
    return true;
}

void fire_reg_state(acc_rec *a)
{
    const ua_callback &cb = ua_core().cfg.cb;
    if (cb.on_reg_state)
        cb.on_reg_state(index_of(a));
}

int send_handler(enum sip_transp tp, const struct sa *src, const struct sa *dst, struct mbuf *mb, void *arg)
{
    (void)dst;
    (void)tp;
    auto *a = static_cast<acc_rec *>(arg);
    return mbuf_printf(mb, "Contact: <sip:%s@%J>\r\n", a->user.c_str(), src);
}

void response_handler(int err, const struct sip_msg *msg, void *arg);
void refresh_handler(void *arg);

int send_register(acc_rec *a)
{
    ++a->cseq;
    const char *id = a->id_ptr ? a->id_ptr : a->id_copy.c_str();
    int err = sip_requestf(&a->req, ua_core().sip, true, "REGISTER", a->cfg.reg_uri.c_str(), nullptr, a->auth,
                           send_handler, response_handler, a,
                           "To: <%s>\r\n"
                           "From: %s;tag=%s\r\n"
                           "Call-ID: %s\r\n"
                           "CSeq: %u REGISTER\r\n"
                           "User-Agent: %s\r\n"
                           "Expires: %u\r\n"
                           "Content-Length: 0\r\n"
                           "\r\n",
                           a->aor.c_str(), id, a->from_tag.c_str(), a->call_id.c_str(), a->cseq,
                           ua_core().cfg.user_agent.c_str(), a->want_expires);
    return err;
}

// Starts one registration (or unregistration) exchange.
int start_register(acc_rec *a, uint32_t expires)
{
    tmr_cancel(&a->tmr);
    a->req = static_cast<struct sip_request *>(mem_deref(a->req));
    a->want_expires = expires;
    a->auth_tries = 0;
    const ua_callback &cb = ua_core().cfg.cb;
    if (cb.on_reg_started)
        cb.on_reg_started(index_of(a), expires != 0);
    return send_register(a);
}

struct contact_search {
    uint16_t port;
    int32_t expires;
};

bool contact_handler(const struct sip_hdr *hdr, const struct sip_msg *msg, void *arg)
{
    (void)msg;
    auto *s = static_cast<contact_search *>(arg);
    struct sip_addr addr;
    if (sip_addr_decode(&addr, &hdr->val))
        return false;
    uint16_t port = addr.uri.port ? addr.uri.port : 5060;
    struct pl value;
    if (port == s->port && !msg_param_decode(&addr.params, "expires", &value)) {
        s->expires = static_cast<int32_t>(pl_u32(&value));
        return true;
    }
    return false;
}

uint32_t granted_expiry(const acc_rec *a, const struct sip_msg *msg)
{
    if (a->want_expires == 0)
        return 0;
    contact_search s{ua_core().sip_port, -1};
    sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, contact_handler, &s);
    if (s.expires >= 0)
        return static_cast<uint32_t>(s.expires);
    if (pl_isset(&msg->expires))
        return pl_u32(&msg->expires);
    return a->want_expires;
}

void finish(acc_rec *a, int status, const std::string &text, int expires)
{
    a->status = status;
    a->status_text = text;
    a->expires = expires;
    a->registered = expires > 0;
    if (a->unregistering) {
        a->unregistering = false;
        a->unreg_done = true;
    }
    fire_reg_state(a);
}

void response_handler(int err, const struct sip_msg *msg, void *arg)
{
    auto *a = static_cast<acc_rec *>(arg);
    bool unreg = a->want_expires == 0;
    if (err || !msg) {
        ua_log(3, "sip.account", "registration of %s: no answer (%s)", a->aor.c_str(), strerror(err));
        finish(a, ua_status_from_re(err ? err : ETIMEDOUT), err == ETIMEDOUT ? "Request Timeout" : strerror(err),
               -1);
        if (!unreg)
            tmr_start(&a->tmr, RETRY_INTERVAL_S * 1000ULL, refresh_handler, a);
        return;
    }
    if (msg->scode < 200)
        return;
    std::string reason(msg->reason.p, msg->reason.l);
    if ((msg->scode == 401 || msg->scode == 407) && a->auth_tries < MAX_AUTH_TRIES) {
        // The first challenge of an exchange is answered afresh: the nonce
        // the last exchange left may be spent, and libre takes a second
        // challenge for a realm it has answered only with stale=true. Later
        // challenges of the same exchange keep that rule, so refused
        // credentials end it.
        if (a->auth_tries++ == 0)
            sip_auth_reset(a->auth);
        if (sip_auth_authenticate(a->auth, msg) == 0 && send_register(a) == 0)
            return;
    }
    if (msg->scode >= 300) {
        ua_log(3, "sip.account", "registration of %s failed: %u %s", a->aor.c_str(), msg->scode, reason.c_str());
        finish(a, msg->scode, reason, -1);
        if (!unreg)
            tmr_start(&a->tmr, RETRY_INTERVAL_S * 1000ULL, refresh_handler, a);
        return;
    }
    uint32_t granted = granted_expiry(a, msg);
    ua_log(4, "sip.account", "%s of %s: %u %s, expires %u", unreg ? "unregistration" : "registration",
           a->aor.c_str(), msg->scode, reason.c_str(), granted);
    finish(a, msg->scode, reason, static_cast<int>(granted));
    if (granted > 0) {
        // Refresh a little before the registrar would drop us.
        uint32_t delay = granted > 10 ? granted - 5 : (granted + 1) / 2;
        tmr_start(&a->tmr, delay * 1000ULL, refresh_handler, a);
    }
}

void refresh_handler(void *arg)
{
    auto *a = static_cast<acc_rec *>(arg);
    int err = start_register(a, a->cfg.reg_timeout);
    if (err) {
        finish(a, ua_status_from_re(err), strerror(err), -1);
        tmr_start(&a->tmr, RETRY_INTERVAL_S * 1000ULL, refresh_handler, a);
    }
}

void release(acc_rec *a)
{
    tmr_cancel(&a->tmr);
    a->req = static_cast<struct sip_request *>(mem_deref(a->req));
    a->auth = static_cast<struct sip_auth *>(mem_deref(a->auth));
    *a = acc_rec();
}

}  // namespace

void ua_acc_config_default(ua_acc_config *cfg)
{
    if (cfg)
        *cfg = ua_acc_config();
}

ua_status ua_acc_add(const ua_acc_config *cfg, bool is_default, ua_acc_id *acc)
{
    if (!cfg)
        return UA_EINVAL;
    ua_lock lock;
    ua_state &core = ua_core();
    if (!core.initialised)
        return UA_SIP_ENOTINITIALIZED;
    std::string aor, user;
    if (!parse_identity(cfg->id.c_str(), &aor, &user)) {
        ua_log(1, "sip.account", "invalid account identity");
        return UA_EINVAL;
    }
    if (!cfg->reg_uri.empty()) {
        struct pl pl;
        pl_set_str(&pl, cfg->reg_uri.c_str());
        struct uri uri;
        if (uri_decode(&uri, &pl)) {
            ua_log(1, "sip.account", "invalid registrar URI %s", cfg->reg_uri.c_str());
            return UA_EINVAL;
        }
    }
    acc_rec *a = nullptr;
    for (acc_rec &r : g_acc) {
        if (!r.used) {
            a = &r;
            break;
        }
    }
    if (!a)
        return UA_ETOOMANY;
    *a = acc_rec();
    a->used = true;
    a->cfg = *cfg;
    if (a->cfg.reg_timeout == 0)
        a->cfg.reg_timeout = 300;
    a->id_copy = cfg->id;
    a->aor = aor;
    a->user = user;
    a->call_id = random_token(24);
    a->from_tag = random_token(12);
    a->cseq = rand_u16();
    tmr_init(&a->tmr);
    int err = sip_auth_alloc(&a->auth, ua_acc_auth, a, false);
    if (err) {
        release(a);
        return ua_status_from_re(err);
    }
    ua_acc_id id = index_of(a);
    if (is_default || g_default == UA_INVALID_ID)
        g_default = id;
    if (acc)
        *acc = id;
    ua_log(4, "sip.account", "account %d added: %s", id, aor.c_str());
    if (!a->cfg.reg_uri.empty()) {
        err = start_register(a, a->cfg.reg_timeout);
        if (err) {
            ua_log(1, "sip.account", "REGISTER not sent: %s", strerror(err));
            finish(a, ua_status_from_re(err), strerror(err), -1);
        }
    }
    return UA_SUCCESS;
}

ua_status ua_acc_get_info(ua_acc_id acc, ua_acc_info *info)
{
    if (!info)
        return UA_EINVAL;
    ua_lock lock;
    if (!ua_acc_valid(acc))
        return UA_EINVAL;
    const acc_rec &a = g_acc[acc];
    info->id = acc;
    info->status = a.status;
    info->status_text = a.status_text;
    info->expires = a.expires;
    return UA_SUCCESS;
}

ua_status ua_acc_set_id(ua_acc_id acc, const char *id)
{
    if (acc < 0 || acc >= UA_MAX_ACC || !g_acc[acc].used || !id)
        return UA_EINVAL;
    g_acc[acc].id_ptr = id;
    return UA_SUCCESS;
}

bool ua_acc_valid(ua_acc_id acc) { return acc >= 0 && acc < UA_MAX_ACC && g_acc[acc].used; }

const char *ua_acc_identity(ua_acc_id acc)
{
    if (!ua_acc_valid(acc))
        return nullptr;
    const acc_rec &a = g_acc[acc];
    return a.id_ptr ? a.id_ptr : a.id_copy.c_str();
}

const char *ua_acc_user(ua_acc_id acc) { return ua_acc_valid(acc) ? g_acc[acc].user.c_str() : ""; }

ua_acc_id ua_acc_default() { return g_default; }

void *ua_acc_auth_arg(ua_acc_id acc) { return ua_acc_valid(acc) ? &g_acc[acc] : nullptr; }

int ua_acc_auth(char **user, char **pass, const char *realm, void *arg)
{
    auto *a = static_cast<acc_rec *>(arg);
    const ua_cred_info &cred = a->cfg.cred;
    if (cred.realm != "*" && (!realm || cred.realm != realm))
        return EAUTH;
    int err = str_dup(user, cred.username.c_str());
    err |= str_dup(pass, cred.data.c_str());
    return err;
}

bool ua_acc_unregister_all()
{
    bool sent = false;
    for (acc_rec &a : g_acc) {
        if (!a.used || !a.registered || a.cfg.reg_uri.empty())
            continue;
        a.unregistering = true;
        a.unreg_done = false;
        if (start_register(&a, 0) == 0)
            sent = true;
        else
            a.unregistering = false;
    }
    return sent;
}

bool ua_acc_unregister_done()
{
    for (const acc_rec &a : g_acc) {
        if (a.used && a.unregistering)
            return false;
    }
    return true;
}

void ua_acc_destroy_all()
{
    for (acc_rec &a : g_acc) {
        if (a.used)
            release(&a);
    }
    g_default = UA_INVALID_ID;
}
