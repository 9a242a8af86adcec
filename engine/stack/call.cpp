// Calls: INVITE sessions in both directions over libre's sipsess, with
// answer, hang-up, hold by re-INVITE, REFER, in-dialog requests and digits.
// The state handlers run on whichever thread causes the change.
#include <cstdint>

#include <cstring>
#include <deque>
#include <string>

#include "engine/stack/ua_internal.h"

struct ua_call {
    bool used = false;
    unsigned gen = 0;
    ua_call_id id = UA_INVALID_ID;
    ua_acc_id acc = UA_INVALID_ID;
    bool incoming = false;
    ua_call_state state = UA_CALL_STATE_NULL;
    int last_status = 0;
    char remote_info[128] = {0};
    struct sipsess *sess = nullptr;
    const struct sip_msg *inv = nullptr;  // incoming INVITE until a final answer
    std::string callid;
    ua_media *media = nullptr;
    bool offer_in_invite = false;
    bool answered = false;     // a 2xx went out or came in
    bool early_media = false;  // SDP answer taken from a provisional response, not yet confirmed
    ua_call_media_status media_status = UA_CALL_MEDIA_NONE;
    int conf_slot = -1;
    void *user_data = nullptr;
    struct sipsub *refer = nullptr;
    bool info_pending = false;           // an INFO awaits its final answer
    std::deque<ua_msg_data> info_queue;  // INFOs to send after it, in order
};

namespace {

ua_call g_calls[UA_MAX_CALLS];
unsigned g_gen = 0;

const char *const STATE_NAMES[] = {"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};

// The requests a call answers (NOTIFY: those of a transfer we asked for);
// libre answers any other, OPTIONS too, with 501. Sent in our INVITE and in
// our answers to the peer's INVITE.
const char *const ALLOW_HEADER = "Allow: INVITE, ACK, CANCEL, BYE, INFO, REFER, NOTIFY\r\n";

const char *reason_of(unsigned code)
{
    switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 500: return "Server Internal Error";
    case 503: return "Service Unavailable";
    case 603: return "Decline";
    default:
        if (code < 200) return "Progress";
        if (code < 300) return "OK";
        return "Error";
    }
}

ua_call *find(ua_call_id id)
{
    if (id < 0 || id >= UA_MAX_CALLS || !g_calls[id].used)
        return nullptr;
    return &g_calls[id];
}

ua_call *alloc_call()
{
    for (ua_call &c : g_calls) {
        if (!c.used) {
            ua_call_id id = static_cast<ua_call_id>(&c - g_calls);
            c = ua_call();
            c.used = true;
            c.gen = ++g_gen;
            c.id = id;
            return &c;
        }
    }
    return nullptr;
}

bool alive(const ua_call *c, unsigned gen) { return c->used && c->gen == gen; }

void set_remote_info(ua_call *c, const std::string &text)
{
    size_t n = text.size() < sizeof c->remote_info - 1 ? text.size() : sizeof c->remote_info - 1;
    memcpy(c->remote_info, text.data(), n);
    c->remote_info[n] = '\0';
}

// Frees what the call holds; no handler runs.
void release(ua_call *c)
{
    c->refer = static_cast<struct sipsub *>(mem_deref(c->refer));
    c->sess = static_cast<struct sipsess *>(mem_deref(c->sess));
    if (c->inv)
        mem_deref(const_cast<struct sip_msg *>(c->inv));
    c->inv = nullptr;
    ua_media_destroy(c->media);
    c->media = nullptr;
    *c = ua_call();
}

void fire_state(ua_call *c, ua_call_state state)
{
    c->state = state;
    ua_log(4, "sip.call", "Call %d state changed to %s", c->id, STATE_NAMES[state]);
    const ua_callback &cb = ua_core().cfg.cb;
    if (cb.on_call_state)
        cb.on_call_state(c->id);
}

void fire_media(ua_call *c)
{
    const ua_callback &cb = ua_core().cfg.cb;
    if (cb.on_call_media_state)
        cb.on_call_media_state(c->id);
}

// Reports the end of a call and frees it. The handler may look at the call.
void disconnect(ua_call *c, int status)
{
    if (c->state == UA_CALL_STATE_DISCONNECTED)
        return;
    if (status)
        c->last_status = status;
    unsigned gen = c->gen;
    fire_state(c, UA_CALL_STATE_DISCONNECTED);
    if (alive(c, gen))
        release(c);
}

// repeat_of_early: the SDP answer of the 2xx after early media, which
// changes nothing when it repeats the provisional one.
void apply_media(ua_call *c, bool early, bool repeat_of_early = false)
{
    bool changed = true;
    c->media_status = ua_media_update(c->media, &c->conf_slot, &changed);
    if (early)
        c->early_media = true;
    if (repeat_of_early && !changed)
        return;
    fire_media(c);
}

bool has_sdp(const struct sip_msg *msg)
{
    return msg && msg->mb && mbuf_get_left(msg->mb) > 0 && msg_ctype_cmp(&msg->ctyp, "application", "sdp");
}

// --- session handlers ----------------------------------------------------

int offer_handler(struct mbuf **descp, const struct sip_msg *msg, void *arg)
{
    auto *c = static_cast<ua_call *>(arg);
    ua_status st;
    bool remote_offer = has_sdp(msg);
    if (remote_offer) {
        st = ua_media_take(c->media, msg->mb, true);
        if (st != UA_SUCCESS)
            return EPROTO;
        if (!ua_media_has_common_codec(c->media))
            return EPROTO;
        st = ua_media_answer(c->media, descp);
    } else {
        st = ua_media_offer(c->media, descp, true);
    }
    if (st != UA_SUCCESS)
        return EPROTO;
    ua_log(4, "sip.call", "Call %d: re-INVITE received", c->id);
    if (remote_offer)
        apply_media(c, false);
    return 0;
}

int answer_handler(const struct sip_msg *msg, void *arg)
{
    auto *c = static_cast<ua_call *>(arg);
    if (!has_sdp(msg))
        return 0;
    if (ua_media_take(c->media, msg->mb, false) != UA_SUCCESS)
        return EPROTO;
    apply_media(c, false, c->early_media);
    return 0;
}

void progress_handler(const struct sip_msg *msg, void *arg)
{
    auto *c = static_cast<ua_call *>(arg);
    if (!msg || msg->scode <= 100)
        return;
    unsigned gen = c->gen;
    c->last_status = msg->scode;
    fire_state(c, UA_CALL_STATE_EARLY);
    if (!alive(c, gen))
        return;
    if (has_sdp(msg) && ua_media_take(c->media, msg->mb, false) == UA_SUCCESS)
        apply_media(c, true);
}

void established_handler(const struct sip_msg *msg, void *arg)
{
    auto *c = static_cast<ua_call *>(arg);
    unsigned gen = c->gen;
    // From here on every offer and answer is news, early media or not.
    c->early_media = false;
    if (!c->incoming) {
        ua_fork_note_answer(msg);
        c->answered = true;
        c->last_status = 200;
        fire_state(c, UA_CALL_STATE_CONNECTING);
        if (!alive(c, gen))
            return;
    }
    fire_state(c, UA_CALL_STATE_CONFIRMED);
}

void info_handler(struct sip *sip, const struct sip_msg *msg, void *arg)
{
    (void)arg;
    sip_reply(sip, msg, 200, "OK");
}

void refer_handler(struct sip *sip, const struct sip_msg *msg, void *arg)
{
    (void)arg;
    // Transfers asked of us are not followed.
    sip_reply(sip, msg, 603, "Decline");
}

void close_handler(int err, const struct sip_msg *msg, void *arg)
{
    auto *c = static_cast<ua_call *>(arg);
    int status;
    if (msg && !msg->req)
        status = msg->scode;  // final answer to our INVITE
    else if (msg)
        status = 200;
    else if (err == ETIMEDOUT)
        status = 408;
    else if (err == ECONNRESET)
        status = c->answered ? 200 : 487;  // the peer's BYE, or its CANCEL
    else
        status = 500;
    ua_log(4, "sip.call", "Call %d closed by the peer: %d", c->id, status);
    // libre fires nothing more for this session; the release is ours.
    c->sess = static_cast<struct sipsess *>(mem_deref(c->sess));
    disconnect(c, status);
}

void refer_notify_handler(struct sip *sip, const struct sip_msg *msg, void *arg)
{
    (void)arg;
    sip_treply(nullptr, sip, msg, 200, "OK");
}

void refer_close_handler(int err, const struct sip_msg *msg, const struct sipevent_substate *substate, void *arg)
{
    (void)substate;
    auto *c = static_cast<ua_call *>(arg);
    ua_log(4, "sip.call", "Call %d: transfer subscription ended: %d %u", c->id, err, msg ? msg->scode : 0);
    c->refer = static_cast<struct sipsub *>(mem_deref(c->refer));
}

// A call named by its index and generation, for an answer that may come
// after the call has gone (its slot reused or free).
void *call_token(const ua_call *c)
{
    return reinterpret_cast<void *>((static_cast<uintptr_t>(c->gen) << 16) | static_cast<uintptr_t>(c->id));
}

ua_call *call_of_token(void *token)
{
    auto v = reinterpret_cast<uintptr_t>(token);
    ua_call *c = find(static_cast<ua_call_id>(v & 0xffff));
    return c && c->gen == static_cast<unsigned>(v >> 16) ? c : nullptr;
}

void info_response_handler(int err, const struct sip_msg *msg, void *arg);

int send_info(ua_call *c, const ua_msg_data &msg)
{
    struct mbuf *body = mbuf_alloc(msg.msg_body.size() + 1);
    if (!body)
        return ENOMEM;
    mbuf_write_mem(body, reinterpret_cast<const uint8_t *>(msg.msg_body.data()), msg.msg_body.size());
    body->pos = 0;
    const char *ctype = msg.content_type.empty() ? "text/plain" : msg.content_type.c_str();
    int err = sipsess_info(c->sess, ctype, body, info_response_handler, call_token(c));
    mem_deref(body);
    if (!err)
        c->info_pending = true;
    return err;
}

// The next queued INFO goes once this one has its final answer. A refused
// one, or one that cannot be sent, ends those still queued: they would reach
// the far end with a gap before them.
void info_response_handler(int err, const struct sip_msg *msg, void *arg)
{
    ua_call *c = call_of_token(arg);
    if (err || (msg && msg->scode >= 300))
        ua_log(3, "sip.call", "in-dialog request failed: %d %u", err, msg ? msg->scode : 0);
    if (!c)
        return;
    c->info_pending = false;
    if (!err && msg && msg->scode < 300 && !c->info_queue.empty()) {
        ua_msg_data next = std::move(c->info_queue.front());
        c->info_queue.pop_front();
        err = c->sess ? send_info(c, next) : ENOTCONN;
        if (err)
            ua_log(3, "sip.call", "in-dialog request not sent: %d", err);
    }
    if (!c->info_pending && !c->info_queue.empty()) {
        ua_log(3, "sip.call", "Call %d: %zu queued INFO requests dropped", c->id, c->info_queue.size());
        c->info_queue.clear();
    }
}

int accept_with(ua_call *c, unsigned code, struct mbuf *desc)
{
    return sipsess_accept(&c->sess, ua_core().sess_sock, c->inv, static_cast<uint16_t>(code), reason_of(code),
                          ua_acc_user(c->acc), "application/sdp", desc, ua_acc_auth, ua_acc_auth_arg(c->acc), false,
                          offer_handler, answer_handler, established_handler, info_handler, refer_handler,
                          close_handler, c, "%s", ALLOW_HEADER);
}

// The host part of a SIP URI as an address, when it is numeric.
bool uri_address(const char *text, struct sa *addr)
{
    struct pl pl;
    pl_set_str(&pl, text);
    struct uri uri;
    if (uri_decode(&uri, &pl))
        return false;
    return sa_set(addr, &uri.host, uri.port ? uri.port : 5060) == 0;
}

ua_status hangup(ua_call *c, unsigned code)
{
    if (c->state == UA_CALL_STATE_DISCONNECTED)
        return UA_SUCCESS;
    int status = static_cast<int>(code);
    if (c->incoming && !c->answered) {
        unsigned final = code >= 300 && code < 700 ? code : 603;
        status = static_cast<int>(final);
        if (c->sess)
            sipsess_reject(c->sess, static_cast<uint16_t>(final), reason_of(final), nullptr);
        else if (c->inv)
            sip_treply(nullptr, ua_core().sip, c->inv, static_cast<uint16_t>(final), reason_of(final));
    } else if (!c->incoming && !c->answered) {
        if (status == 0)
            status = 487;
    } else if (status == 0) {
        status = 200;
    }
    // Dropping the session sends CANCEL or BYE as its state needs.
    c->sess = static_cast<struct sipsess *>(mem_deref(c->sess));
    disconnect(c, status);
    return UA_SUCCESS;
}

// An answer that could not go out leaves a call that nobody can reach: it
// ends at once (500 to the caller where that can still be sent), so that
// it keeps no line.
ua_status end_unanswered(ua_call *c, ua_status st)
{
    ua_log(2, "sip.call", "Call %d: answer not sent: %d", c->id, st);
    hangup(c, 500);
    return st;
}

}  // namespace

// --- incoming ------------------------------------------------------------

namespace {

// A CSeq number below 2^31 and the request's own method, nothing else.
bool cseq_valid(const struct pl *val, const char *method)
{
    const char *p = val->p;
    const char *end = val->p + val->l;
    const char *digits = p;
    uint64_t n = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n >= (1ULL << 31))
            return false;
    }
    if (p == digits || p == end || (*p != ' ' && *p != '\t'))
        return false;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    size_t len = strlen(method);
    if (static_cast<size_t>(end - p) < len || memcmp(p, method, len) != 0)
        return false;
    for (p += len; p < end; ++p) {
        if (*p != ' ' && *p != '\t')
            return false;
    }
    return true;
}

struct pl pl_of(const std::string &text) { return pl{text.data(), text.size()}; }

bool addr_valid(const struct pl *val)
{
    std::string line = ua_unfold(val);
    struct pl pl = pl_of(line);
    return ua_addr_valid(&pl);
}

// What a dialog is built from: Call-ID, From, To, CSeq and Contact, each
// read as on one line.
bool invite_well_formed(const struct sip_msg *msg)
{
    const struct sip_hdr *cseq = sip_msg_hdr(msg, SIP_HDR_CSEQ);
    const struct sip_hdr *contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    if (!pl_isset(&msg->callid) || !cseq || !contact)
        return false;
    std::string cseq_line = ua_unfold(&cseq->val);
    struct pl cseq_pl = pl_of(cseq_line);
    return addr_valid(&msg->from.val) && addr_valid(&msg->to.val) && cseq_valid(&cseq_pl, "INVITE") &&
           addr_valid(&contact->val);
}

}  // namespace

unsigned ua_call_count()
{
    unsigned n = 0;
    for (const ua_call &c : g_calls) {
        if (c.used && c.state != UA_CALL_STATE_DISCONNECTED)
            ++n;
    }
    return n;
}

void ua_call_listen_incoming(const struct sip_msg *msg, void *arg)
{
    (void)arg;
    ua_state &core = ua_core();
    // Without a Via no answer can find its way back.
    if (!pl_isset(&msg->via.sentby)) {
        ua_log(3, "sip.call", "INVITE without Via dropped");
        return;
    }
    // Refused before it is a call: nothing could be sent back within its
    // dialog, and it would keep its line.
    if (!invite_well_formed(msg)) {
        ua_log(3, "sip.call", "malformed INVITE refused");
        sip_reply(core.sip, msg, 400, "Bad Request");
        return;
    }
    // A retransmitted INVITE of a call not answered yet.
    for (ua_call &c : g_calls) {
        if (c.used && c.inv && !c.sess && !pl_strcmp(&msg->callid, c.callid.c_str())) {
            sip_reply(core.sip, msg, 100, "Trying");
            return;
        }
    }
    if (ua_call_count() >= core.cfg.max_calls) {
        ua_log(4, "sip.call", "incoming call refused: %u calls already", ua_call_count());
        sip_treply(nullptr, core.sip, msg, 486, "Busy Here");
        return;
    }
    ua_call *c = alloc_call();
    if (!c) {
        sip_treply(nullptr, core.sip, msg, 486, "Busy Here");
        return;
    }
    c->incoming = true;
    c->acc = ua_acc_default();
    c->inv = static_cast<const struct sip_msg *>(mem_ref(const_cast<struct sip_msg *>(msg)));
    c->callid.assign(msg->callid.p, msg->callid.l);
    // libre keeps only the last word of an unquoted name: the text is ours.
    std::string from = ua_unfold(&msg->from.val);
    struct pl from_pl = pl_of(from);
    set_remote_info(c, ua_addr_caller_text(&from_pl));

    struct sa laddr;
    ua_transport_local_for(&msg->src, &laddr);
    ua_status st = ua_media_create(&c->media, &laddr);
    if (st != UA_SUCCESS) {
        ua_log(2, "sip.call", "no media for the incoming call: %d", st);
        sip_treply(nullptr, core.sip, msg, 500, "Server Internal Error");
        release(c);
        return;
    }
    c->offer_in_invite = has_sdp(msg);
    if (c->offer_in_invite &&
        (ua_media_take(c->media, msg->mb, true) != UA_SUCCESS || !ua_media_has_common_codec(c->media))) {
        sip_treply(nullptr, core.sip, msg, 488, "Not Acceptable Here");
        release(c);
        return;
    }
    // The session takes over only with the user's first answer.
    sip_reply(core.sip, msg, 100, "Trying");
    c->state = UA_CALL_STATE_INCOMING;
    ua_log(4, "sip.call", "Incoming call %d from %s", c->id, c->remote_info);
    if (core.cfg.cb.on_incoming_call) {
        std::string text(reinterpret_cast<const char *>(msg->mb->buf), msg->mb->end);
        core.cfg.cb.on_incoming_call(c->acc, c->id, text.c_str());
    }
}

bool ua_call_cancel_listener(const struct sip_msg *msg, void *arg)
{
    (void)arg;
    if (pl_strcmp(&msg->met, "CANCEL"))
        return false;
    for (ua_call &c : g_calls) {
        if (c.used && c.incoming && c.inv && !c.sess && !pl_strcmp(&msg->callid, c.callid.c_str())) {
            ua_state &core = ua_core();
            sip_reply(core.sip, msg, 200, "OK");
            sip_treply(nullptr, core.sip, c.inv, 487, "Request Terminated");
            ua_log(4, "sip.call", "Call %d cancelled by the caller", c.id);
            disconnect(&c, 487);
            return true;
        }
    }
    return false;
}

// --- commands ------------------------------------------------------------

ua_status ua_call_make_call(ua_acc_id acc, const char *dst_uri, ua_call_id *call)
{
    if (!dst_uri || !*dst_uri)
        return UA_EINVAL;
    ua_lock lock;
    ua_state &core = ua_core();
    if (!core.initialised || !core.have_transport)
        return UA_SIP_ENOTINITIALIZED;
    if (!ua_acc_valid(acc))
        return UA_EINVAL;
    struct pl pl;
    pl_set_str(&pl, dst_uri);
    struct uri uri;
    if (uri_decode(&uri, &pl)) {
        ua_log(2, "sip.call", "invalid destination URI %s", dst_uri);
        return UA_EINVAL;
    }
    if (ua_call_count() >= core.cfg.max_calls)
        return UA_ETOOMANY;

    // Our From as the account holds its identity right now.
    const char *id = ua_acc_identity(acc);
    struct pl idpl;
    pl_set_str(&idpl, id);
    struct sip_addr from;
    if (sip_addr_decode(&from, &idpl))
        return UA_EINVAL;
    std::string from_uri(from.auri.p, from.auri.l);
    std::string from_name(from.dname.p, from.dname.l);
    bool quoted = id[strspn(id, " \t")] == '"';

    ua_status st = media_sound_open();
    if (st != UA_SUCCESS) {
        ua_log(2, "sip.call", "sound device not opened: %d", st);
        return st;
    }
    ua_call *c = alloc_call();
    if (!c)
        return UA_ETOOMANY;
    c->acc = acc;
    set_remote_info(c, dst_uri);

    struct sa peer, laddr;
    if (!uri_address(dst_uri, &peer))
        sa_init(&peer, AF_UNSPEC);
    ua_transport_local_for(&peer, &laddr);
    st = ua_media_create(&c->media, &laddr);
    struct mbuf *desc = nullptr;
    if (st == UA_SUCCESS)
        st = ua_media_offer(c->media, &desc, false);
    if (st == UA_SUCCESS) {
        int err = sipsess_connect(&c->sess, core.sess_sock, dst_uri,
                                  (quoted || !from_name.empty()) ? from_name.c_str() : nullptr, from_uri.c_str(),
                                  ua_acc_user(acc), nullptr, 0, "application/sdp", desc, ua_acc_auth,
                                  ua_acc_auth_arg(acc), false, offer_handler, answer_handler, progress_handler,
                                  established_handler, info_handler, refer_handler, close_handler, c, "%s",
                                  ALLOW_HEADER);
        st = ua_status_from_re(err);
    }
    mem_deref(desc);
    if (st != UA_SUCCESS) {
        ua_log(2, "sip.call", "INVITE to %s not sent: %d", dst_uri, st);
        release(c);
        return st;
    }
    ua_call_id id_out = c->id;
    if (call)
        *call = id_out;
    ua_log(4, "sip.call", "Making call %d to %s", id_out, dst_uri);
    fire_state(c, UA_CALL_STATE_CALLING);
    return UA_SUCCESS;
}

ua_status ua_call_answer(ua_call_id call, unsigned code)
{
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    if (!c->incoming || c->answered || c->state == UA_CALL_STATE_DISCONNECTED)
        return UA_SIP_ESESSIONSTATE;
    if (code < 100 || code >= 700)
        return UA_EINVAL;
    if (code >= 300)
        return hangup(c, code);
    unsigned gen = c->gen;
    if (code == 100) {
        sip_reply(ua_core().sip, c->inv, 100, "Trying");
        return UA_SUCCESS;
    }
    if (code < 200) {
        int err = c->sess ? sipsess_progress(c->sess, static_cast<uint16_t>(code), reason_of(code), nullptr, "%s",
                                           ALLOW_HEADER)
                          : accept_with(c, code, nullptr);
        if (err)
            return end_unanswered(c, ua_status_from_re(err));
        c->last_status = static_cast<int>(code);
        fire_state(c, UA_CALL_STATE_EARLY);
        return UA_SUCCESS;
    }
    ua_status st = media_sound_open();
    if (st != UA_SUCCESS) {
        ua_log(2, "sip.call", "sound device not opened: %d", st);
        return st;
    }
    struct mbuf *desc = nullptr;
    // An INVITE without SDP asks for our offer: its answer in the ACK says
    // whether the far end holds.
    st = c->offer_in_invite ? ua_media_answer(c->media, &desc) : ua_media_offer(c->media, &desc, true);
    if (st != UA_SUCCESS)
        return end_unanswered(c, st);
    int err = c->sess ? sipsess_answer(c->sess, static_cast<uint16_t>(code), reason_of(code), desc, "%s", ALLOW_HEADER)
                      : accept_with(c, code, desc);
    mem_deref(desc);
    if (err)
        return end_unanswered(c, ua_status_from_re(err));
    c->answered = true;
    c->last_status = static_cast<int>(code);
    mem_deref(const_cast<struct sip_msg *>(c->inv));
    c->inv = nullptr;
    if (c->offer_in_invite) {
        apply_media(c, false);
        if (!alive(c, gen))
            return UA_SUCCESS;
    }
    fire_state(c, UA_CALL_STATE_CONNECTING);
    return UA_SUCCESS;
}

ua_status ua_call_hangup(ua_call_id call, unsigned code)
{
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    return hangup(c, code);
}

void ua_call_hangup_all()
{
    ua_lock lock;
    for (ua_call &c : g_calls) {
        if (c.used && c.state != UA_CALL_STATE_DISCONNECTED)
            hangup(&c, 0);
    }
}

ua_status ua_call_xfer(ua_call_id call, const char *target)
{
    if (!target || !*target)
        return UA_EINVAL;
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    if (!c->sess || !c->answered)
        return UA_SIP_ESESSIONSTATE;
    c->refer = static_cast<struct sipsub *>(mem_deref(c->refer));
    int err = sipevent_drefer(&c->refer, ua_core().event_sock, sipsess_dialog(c->sess), ua_acc_user(c->acc),
                              ua_acc_auth, ua_acc_auth_arg(c->acc), false, refer_notify_handler, refer_close_handler,
                              c, "Refer-To: %s\r\n", target);
    if (err)
        ua_log(2, "sip.call", "REFER not sent: %s", strerror(err));
    return ua_status_from_re(err);
}

namespace {

ua_status reinvite(ua_call_id call, bool hold)
{
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    if (!c->sess || !c->answered || !c->media)
        return UA_SIP_ESESSIONSTATE;
    ua_media_set_hold(c->media, hold);
    struct mbuf *desc = nullptr;
    ua_status st = ua_media_offer(c->media, &desc, false);
    if (st != UA_SUCCESS)
        return st;
    int err = sipsess_modify(c->sess, desc);
    mem_deref(desc);
    if (err)
        ua_log(2, "sip.call", "re-INVITE not sent: %s", strerror(err));
    return ua_status_from_re(err);
}

}  // namespace

ua_status ua_call_set_hold(ua_call_id call) { return reinvite(call, true); }

ua_status ua_call_reinvite(ua_call_id call, unsigned options)
{
    bool hold;
    {
        ua_lock lock;
        ua_call *c = find(call);
        if (!c)
            return UA_EINVAL;
        // Without the unhold flag a held call stays held.
        hold = !(options & UA_CALL_UNHOLD) && c->media_status == UA_CALL_MEDIA_LOCAL_HOLD;
    }
    return reinvite(call, hold);
}

ua_status ua_call_send_request(ua_call_id call, const char *method, const ua_msg_data *msg)
{
    if (!method)
        return UA_EINVAL;
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    if (strcmp(method, "INFO") != 0)
        return UA_ENOTSUP;
    if (!c->sess)
        return UA_SIP_ESESSIONSTATE;
    ua_msg_data data = msg ? *msg : ua_msg_data();
    // One at a time: a proxy may pass requests sent together on out of order.
    if (c->info_pending) {
        c->info_queue.push_back(std::move(data));
        return UA_SUCCESS;
    }
    return ua_status_from_re(send_info(c, data));
}

ua_status ua_call_dial_dtmf(ua_call_id call, const char *digits)
{
    if (!digits)
        return UA_EINVAL;
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    return ua_media_dial_dtmf(c->media, digits);
}

ua_status ua_call_get_info(ua_call_id call, ua_call_info *info)
{
    if (!info)
        return UA_EINVAL;
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    *info = ua_call_info();
    info->id = c->id;
    info->acc_id = c->acc;
    info->state = c->state;
    snprintf(info->state_text, sizeof info->state_text, "%s", STATE_NAMES[c->state]);
    memcpy(info->remote_info, c->remote_info, sizeof info->remote_info);
    info->last_status = c->last_status;
    info->media_status = c->media_status;
    info->conf_slot = c->conf_slot;
    if (c->media_status != UA_CALL_MEDIA_NONE) {
        info->media_cnt = 1;
        info->media[0].type = 0;
        info->media[0].status = c->media_status;
        info->media[0].conf_slot = c->conf_slot;
    }
    return UA_SUCCESS;
}

void ua_msg_data_init(ua_msg_data *msg)
{
    if (msg)
        *msg = ua_msg_data();
}

ua_status ua_call_set_user_data(ua_call_id call, void *data)
{
    ua_lock lock;
    ua_call *c = find(call);
    if (!c)
        return UA_EINVAL;
    c->user_data = data;
    return UA_SUCCESS;
}

void *ua_call_get_user_data(ua_call_id call)
{
    ua_lock lock;
    ua_call *c = find(call);
    return c ? c->user_data : nullptr;
}

bool ua_call_is_active(ua_call_id call)
{
    ua_lock lock;
    ua_call *c = find(call);
    return c && c->state != UA_CALL_STATE_DISCONNECTED;
}

void ua_call_destroy_all()
{
    for (ua_call &c : g_calls) {
        if (c.used)
            release(&c);
    }
}
