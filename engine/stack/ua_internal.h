// Shared state of the user agent's SIP half: the loop and its lock, the
// transport, the accounts, the call table and the stack's own log.
// Everything here is touched only under the loop lock (ua_lock).
#ifndef ENGINE_STACK_UA_INTERNAL_H
#define ENGINE_STACK_UA_INTERNAL_H

#include <cstdint>
#include <string>

#include <re.h>

#include "engine/stack/ua.h"

// --- loop (loop.cpp) -----------------------------------------------------

ua_status ua_loop_start();
// Stops the loop thread and waits for it; the caller holds no lock.
void ua_loop_stop();
bool ua_loop_running();
bool ua_on_loop_thread();

// ua_lock (the loop lock) is declared in ua.h.

// Waits (without the lock) until pred() holds under the lock or the time is up.
bool ua_wait_until(bool (*pred)(), unsigned timeout_ms);

// --- log (log.cpp) -------------------------------------------------------

void ua_log_open(const ua_logging_config &cfg);
void ua_log_close();
void ua_log(unsigned level, const char *sender, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void ua_log_sip(bool tx, const struct sa *src, const struct sa *dst, const uint8_t *pkt, size_t len);

// --- errors --------------------------------------------------------------

// libre returns errno values; ours are UA_ERRNO_START + errno.
inline ua_status ua_status_from_re(int err)
{
    if (err == 0)
        return UA_SUCCESS;
    if (err == ETIMEDOUT)
        return UA_SIP_TSX_TIMEOUT;
    if (err == EINVAL)
        return UA_EINVAL;
    if (err == ENOMEM)
        return UA_ENOMEM;
    return ua_status_from_errno(err);
}

// --- addresses (uri.cpp) -------------------------------------------------

// A From, To or Contact value, or an account identity, read strictly: a
// display name that is tokens or a closed quoted string, one URI with a
// scheme and nothing a header could not carry (blanks, quotes, angle
// brackets), for sip and sips a valid host and port, then only parameters.
bool ua_addr_valid(const struct pl *text);
// A header value as on one line: each fold (a line break and the blanks or
// tabs that open the next line) reads as one blank. libre leaves folds in
// the values it hands on; a lone CR or LF stays as it is.
std::string ua_unfold(const struct pl *value);
// The caller text of an address that ua_addr_valid accepts: "name" <uri>,
// or <uri> without a name. An unquoted name is its words with one blank
// between them; a quoted one keeps what stands between its quotes.
std::string ua_addr_caller_text(const struct pl *text);

// --- core state ----------------------------------------------------------

struct ua_state {
    bool created = false;
    bool initialised = false;
    bool started = false;
    bool media_up = false;
    ua_config cfg;
    media_config media_cfg;
    struct sip *sip = nullptr;
    struct dnsc *dnsc = nullptr;
    struct sipsess_sock *sess_sock = nullptr;
    struct sipevent_sock *event_sock = nullptr;
    struct sip_lsnr *cancel_lsnr = nullptr;
    struct sip_lsnr *fork_lsnr = nullptr;
    bool have_transport = false;
    uint16_t sip_port = 0;
};

ua_state &ua_core();

// --- transport (transport.cpp) ------------------------------------------

// Local address to put in Contact/SDP towards the given peer.
void ua_transport_local_for(const struct sa *peer, struct sa *local);
void ua_transport_close();

// --- accounts (account.cpp) ----------------------------------------------

// The identity texts as the account holds them now (ua_acc_set_id may have
// pointed them elsewhere).
const char *ua_acc_identity(ua_acc_id acc);
bool ua_acc_valid(ua_acc_id acc);
const char *ua_acc_user(ua_acc_id acc);  // user part of the identity's URI
int ua_acc_auth(char **user, char **pass, const char *realm, void *arg);
void *ua_acc_auth_arg(ua_acc_id acc);  // the argument ua_acc_auth wants
ua_acc_id ua_acc_default();
// Sends the unregistration of every registered account; true when one went out.
bool ua_acc_unregister_all();
bool ua_acc_unregister_done();
void ua_acc_destroy_all();

// --- calls (call.cpp) ----------------------------------------------------

struct ua_call;
void ua_call_listen_incoming(const struct sip_msg *msg, void *arg);
bool ua_call_cancel_listener(const struct sip_msg *msg, void *arg);
unsigned ua_call_count();
void ua_call_destroy_all();

// --- other forks' answers (forks.cpp) -----------------------------------

// Notes the 2xx that an outgoing call kept; for 64*T1 from then on, 2xx
// answers to that INVITE from other dialogs are acknowledged and ended.
void ua_fork_note_answer(const struct sip_msg *resp);
// Response listener, before the session socket's.
bool ua_fork_listener(const struct sip_msg *msg, void *arg);
void ua_fork_forget_all();

// --- SDP and media (sdp.cpp) ---------------------------------------------

struct ua_media;
// Media session of a call: its RTP stream and its SDP, local side bound to laddr.
ua_status ua_media_create(ua_media **media, const struct sa *laddr);
void ua_media_destroy(ua_media *media);
// asked: the far end asked for the offer (an INVITE or re-INVITE without
// SDP); its answer then tells whether it holds.
ua_status ua_media_offer(ua_media *media, struct mbuf **desc, bool asked);
ua_status ua_media_answer(ua_media *media, struct mbuf **desc);
// Takes the peer's description: an offer (then ua_media_answer) or an answer.
ua_status ua_media_take(ua_media *media, struct mbuf *body, bool offer);
bool ua_media_has_common_codec(ua_media *media);
void ua_media_set_hold(ua_media *media, bool hold);
// Starts or updates the stream from the negotiated SDP; returns the call's
// media status and the stream's conference slot. changed is false when the
// negotiated parameters are the same as at the last update.
ua_call_media_status ua_media_update(ua_media *media, int *conf_slot, bool *changed);
ua_status ua_media_dial_dtmf(ua_media *media, const char *digits);

#endif
