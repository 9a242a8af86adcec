// Life of the user agent: create, init, start, destroy, and thread
// registration. ua_destroy takes everything down and can be followed by a
// new ua_create.
#include <cstdint>

#include <cstring>

#include "engine/stack/ua_internal.h"

namespace {

ua_state g_core;
thread_local bool t_registered = false;

// A short bounded wait for the unregistration's answer at destroy.
constexpr unsigned UNREG_WAIT_MS = 2000;
// Time for the last requests (BYE, CANCEL) to be answered before the SIP
// stack is closed.
constexpr unsigned CLOSE_WAIT_MS = 300;

bool g_sip_closed = false;

void sip_exit_handler(void *arg)
{
    (void)arg;
    g_sip_closed = true;
}

bool sip_closed() { return g_sip_closed; }

}  // namespace

ua_state &ua_core() { return g_core; }

void ua_config_default(ua_config *cfg)
{
    if (cfg)
        *cfg = ua_config();
}

void ua_logging_config_default(ua_logging_config *cfg)
{
    if (cfg)
        *cfg = ua_logging_config();
}

void ua_media_config_default(media_config *cfg)
{
    if (cfg)
        *cfg = media_config();
}

ua_status ua_create()
{
    if (g_core.created)
        return UA_EEXISTS;
    int err = libre_init();
    if (err)
        return ua_status_from_re(err);
    g_core = ua_state();
    g_core.created = true;
    t_registered = true;
    return UA_SUCCESS;
}

ua_status ua_init(const ua_config *cfg, const ua_logging_config *log_cfg, const media_config *media_cfg)
{
    if (!g_core.created)
        return UA_SIP_ENOTINITIALIZED;
    if (g_core.initialised)
        return UA_EINVALIDOP;
    ua_logging_config log_default;
    ua_log_open(log_cfg ? *log_cfg : log_default);
    g_core.cfg = cfg ? *cfg : ua_config();
    if (g_core.cfg.max_calls == 0 || g_core.cfg.max_calls > static_cast<unsigned>(UA_MAX_CALLS))
        return UA_EINVAL;
    g_core.media_cfg = media_cfg ? *media_cfg : media_config();

    ua_status st = media_init(&g_core.media_cfg);
    if (st != UA_SUCCESS) {
        ua_log(1, "sip.core", "media init failed: %d", st);
        return st;
    }
    g_core.media_up = true;

    // Numeric hosts need no resolver; names use the system's name servers.
    struct sa ns[4];
    uint32_t nsn = 4;
    if (dns_srv_get(nullptr, 0, ns, &nsn) == 0 && nsn > 0)
        dnsc_alloc(&g_core.dnsc, nullptr, ns, nsn);

    const char *agent = g_core.cfg.user_agent.c_str();
    int err = sip_alloc(&g_core.sip, g_core.dnsc, 32, 32, 32, agent, sip_exit_handler, nullptr);
    // Our own listener sees CANCELs for calls not yet taken by a session;
    // it must come before the session socket's.
    if (!err)
        err = sip_listen(&g_core.cancel_lsnr, g_core.sip, true, ua_call_cancel_listener, nullptr);
    // Answers of other forks likewise, or the session socket drops them.
    if (!err)
        err = sip_listen(&g_core.fork_lsnr, g_core.sip, false, ua_fork_listener, nullptr);
    if (!err)
        err = sipsess_listen(&g_core.sess_sock, g_core.sip, 32, ua_call_listen_incoming, nullptr);
    if (!err)
        err = sipevent_listen(&g_core.event_sock, g_core.sip, 32, 32, nullptr, nullptr);
    if (!err)
        err = ua_loop_start();
    if (err) {
        ua_log(1, "sip.core", "SIP init failed: %d", err);
        return ua_status_from_re(err);
    }
    g_core.initialised = true;
    ua_log(4, "sip.core", "user agent initialised, max calls %u", g_core.cfg.max_calls);
    return UA_SUCCESS;
}

ua_status ua_start()
{
    if (!g_core.initialised)
        return UA_SIP_ENOTINITIALIZED;
    g_core.started = true;
    return UA_SUCCESS;
}

ua_status ua_destroy()
{
    if (!g_core.created)
        return UA_SUCCESS;
    if (ua_loop_running()) {
        {
            ua_lock lock;
            ua_call_hangup_all();
        }
        bool sent;
        {
            ua_lock lock;
            sent = ua_acc_unregister_all();
        }
        if (sent)
            ua_wait_until(ua_acc_unregister_done, UNREG_WAIT_MS);
        {
            ua_lock lock;
            ua_call_destroy_all();
            ua_acc_destroy_all();
            g_core.sess_sock = static_cast<struct sipsess_sock *>(mem_deref(g_core.sess_sock));
            g_core.event_sock = static_cast<struct sipevent_sock *>(mem_deref(g_core.event_sock));
            g_core.cancel_lsnr = static_cast<struct sip_lsnr *>(mem_deref(g_core.cancel_lsnr));
            g_core.fork_lsnr = static_cast<struct sip_lsnr *>(mem_deref(g_core.fork_lsnr));
            ua_fork_forget_all();
            g_sip_closed = false;
            if (g_core.sip)
                sip_close(g_core.sip, false);
        }
        // The exit handler may never come; the wait is bounded.
        ua_wait_until(sip_closed, CLOSE_WAIT_MS);
        ua_loop_stop();
    }
    // The loop has stopped: what is left is ours alone.
    ua_call_destroy_all();
    ua_acc_destroy_all();
    mem_deref(g_core.sess_sock);
    mem_deref(g_core.event_sock);
    mem_deref(g_core.cancel_lsnr);
    mem_deref(g_core.fork_lsnr);
    ua_fork_forget_all();
    if (g_core.sip) {
        sip_close(g_core.sip, true);
        mem_deref(g_core.sip);
    }
    mem_deref(g_core.dnsc);
    if (g_core.media_up)
        media_destroy();
    g_core = ua_state();
    libre_close();
    ua_log(4, "sip.core", "user agent destroyed");
    ua_log_close();
    return UA_SUCCESS;
}

bool ua_thread_is_registered() { return t_registered; }

ua_status ua_thread_register()
{
    t_registered = true;
    return UA_SUCCESS;
}
