// 2xx answers to our INVITE from other forks than the one the call kept:
// each is acknowledged, and each such dialog is ended with one BYE. libre's
// session sees only the first 2xx (its client transaction ends there) and
// drops later ones of other dialogs unanswered.
#include <cstdint>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "engine/stack/ua_internal.h"

namespace {

// A 2xx of another fork can come until the INVITE transaction is over,
// 64*T1 after the first 2xx.
constexpr uint64_t FORK_WAIT_MS = 64 * SIP_T1;

struct answered_invite {
    std::string callid;
    std::string ltag;  // our From tag
    uint32_t cseq = 0;
    std::string rtag;  // To tag of the answer the call kept
    std::vector<std::string> ended;  // To tags of other forks sent BYE
    struct tmr tmr;
};

// Element addresses stay put in a list: each one's timer points at it.
std::list<answered_invite> g_invites;

void expire_handler(void *arg)
{
    auto *inv = static_cast<answered_invite *>(arg);
    g_invites.remove_if([inv](const answered_invite &i) { return &i == inv; });
}

bool route_handler(const struct sip_hdr *hdr, const struct sip_msg *msg, void *arg)
{
    (void)msg;
    return mbuf_printf(static_cast<struct mbuf *>(arg), "Route: %r\r\n", &hdr->val) != 0;
}

// The first entry of the route set: the last Record-Route value.
bool last_record_route(const struct sip_hdr *hdr, const struct sip_msg *msg, void *arg)
{
    (void)msg;
    *static_cast<const struct sip_hdr **>(arg) = hdr;
    return true;
}

void bye_response_handler(int err, const struct sip_msg *msg, void *arg)
{
    (void)arg;
    ua_log(4, "sip.call", "BYE to another fork answered: %d %u", err, msg ? msg->scode : 0);
}

// A request in the dialog that the 2xx formed: to its Contact, over its
// route set (Record-Route in reverse order), with its To and From.
int send_in_dialog_of(const struct sip_msg *resp, const char *met, uint32_t cseq, bool stateful)
{
    const struct sip_hdr *contact = sip_msg_hdr(resp, SIP_HDR_CONTACT);
    struct sip_addr target;
    if (!contact || sip_addr_decode(&target, &contact->val))
        return EBADMSG;
    std::string uri(target.auri.p, target.auri.l);

    const struct sip_hdr *first = nullptr;
    sip_msg_hdr_apply(resp, false, SIP_HDR_RECORD_ROUTE, last_record_route, &first);
    struct sip_addr hop;
    if (first) {
        if (sip_addr_decode(&hop, &first->val))
            return EBADMSG;
    } else {
        hop = target;
    }

    struct mbuf *routes = mbuf_alloc(256);
    if (!routes)
        return ENOMEM;
    int err = sip_msg_hdr_apply(resp, false, SIP_HDR_RECORD_ROUTE, route_handler, routes) ? ENOMEM : 0;
    if (!err) {
        err = sip_requestf(nullptr, ua_core().sip, stateful, met, uri.c_str(), &hop.uri, nullptr, nullptr,
                           stateful ? bye_response_handler : nullptr, nullptr,
                           "%b"
                           "To: %r\r\n"
                           "From: %r\r\n"
                           "Call-ID: %r\r\n"
                           "CSeq: %u %s\r\n"
                           "Content-Length: 0\r\n"
                           "\r\n",
                           routes->buf, routes->end, &resp->to.val, &resp->from.val, &resp->callid, cseq, met);
    }
    mem_deref(routes);
    return err;
}

void end_fork(answered_invite &inv, const struct sip_msg *resp)
{
    std::string tag(resp->to.tag.p, resp->to.tag.l);
    bool first = std::find(inv.ended.begin(), inv.ended.end(), tag) == inv.ended.end();
    ua_log(4, "sip.call", "2xx of another fork (To tag %s)%s", tag.c_str(), first ? ": ending its dialog" : " again");
    int err = send_in_dialog_of(resp, "ACK", inv.cseq, false);
    if (err)
        ua_log(3, "sip.call", "ACK to another fork not sent: %d", err);
    if (!first)
        return;
    // Marked even when the BYE cannot go: its retransmitted 200s get their
    // ACKs, not a BYE each.
    inv.ended.push_back(tag);
    err = send_in_dialog_of(resp, "BYE", inv.cseq + 1, true);
    if (err)
        ua_log(3, "sip.call", "BYE to another fork not sent: %d", err);
}

}  // namespace

void ua_fork_note_answer(const struct sip_msg *resp)
{
    if (!resp || resp->req || !pl_isset(&resp->callid))
        return;
    g_invites.emplace_back();
    answered_invite &inv = g_invites.back();
    inv.callid.assign(resp->callid.p, resp->callid.l);
    inv.ltag.assign(resp->from.tag.p, resp->from.tag.l);
    inv.cseq = resp->cseq.num;
    inv.rtag.assign(resp->to.tag.p, resp->to.tag.l);
    tmr_init(&inv.tmr);
    tmr_start(&inv.tmr, FORK_WAIT_MS, expire_handler, &inv);
}

bool ua_fork_listener(const struct sip_msg *msg, void *arg)
{
    (void)arg;
    if (msg->scode < 200 || msg->scode >= 300 || pl_strcmp(&msg->cseq.met, "INVITE") || !pl_isset(&msg->to.tag))
        return false;
    for (answered_invite &inv : g_invites) {
        if (pl_strcmp(&msg->callid, inv.callid.c_str()) || pl_strcmp(&msg->from.tag, inv.ltag.c_str()) ||
            msg->cseq.num != inv.cseq)
            continue;
        // The kept answer again is the session's to acknowledge.
        if (!pl_strcmp(&msg->to.tag, inv.rtag.c_str()))
            return false;
        end_fork(inv, msg);
        return true;
    }
    return false;
}

void ua_fork_forget_all()
{
    for (answered_invite &inv : g_invites)
        tmr_cancel(&inv.tmr);
    g_invites.clear();
}
