// Media session of a call: the SDP offer/answer over the codecs the media
// side enables, plus telephone-event, and the RTP stream it drives.
#include <cstdint>

#include <strings.h>

#include <string>
#include <vector>

#include "engine/stack/ua_internal.h"

struct ua_media {
    struct sdp_session *sdp = nullptr;
    struct sdp_media *m = nullptr;
    media_stream *stream = nullptr;
    uint16_t port = 0;
    std::vector<media_codec_info> codecs;
    bool hold = false;
    // The far end holds the call: its last offer, or its answer to an offer
    // it asked for, takes no audio from us.
    bool remote_hold = false;
    // An offer the far end asked for is out: the next description it sends
    // says whether it holds, even when an offer of ours was made meanwhile.
    bool asked = false;
    bool started = false;
    media_stream_params last;
};

namespace {

constexpr int TELEVENT_PT = 101;

media_dir to_media_dir(enum sdp_dir d)
{
    switch (d) {
    case SDP_SENDRECV:
        return MEDIA_DIR_SENDRECV;
    case SDP_SENDONLY:
        return MEDIA_DIR_SENDONLY;
    case SDP_RECVONLY:
        return MEDIA_DIR_RECVONLY;
    default:
        return MEDIA_DIR_NONE;
    }
}

bool is_televent(const struct sdp_format *f) { return f->name && !strcasecmp(f->name, "telephone-event"); }

// The codec the peer put first among those both sides have.
const struct sdp_format *negotiated_format(const ua_media *media, const media_codec_info **codec)
{
    const struct list *remote = sdp_media_format_lst(media->m, false);
    for (struct le *le = list_head(remote); le; le = le->next) {
        auto *f = static_cast<const struct sdp_format *>(le->data);
        if (!f->sup || is_televent(f) || !f->name)
            continue;
        for (const media_codec_info &c : media->codecs) {
            if (!strcasecmp(c.encoding.c_str(), f->name) && c.clock_rate == f->srate) {
                *codec = &c;
                return f;
            }
        }
    }
    return nullptr;
}

bool same_params(const media_stream_params &a, const media_stream_params &b)
{
    return a.remote_addr == b.remote_addr && a.remote_port == b.remote_port && a.codec.id == b.codec.id &&
           a.codec.pt == b.codec.pt && a.televent_pt == b.televent_pt && a.dir == b.dir;
}

}  // namespace

ua_status ua_media_create(ua_media **out, const struct sa *laddr)
{
    auto *media = new ua_media;
    media->codecs = media_codecs();
    ua_status st = media_stream_create(&media->stream, &media->port);
    if (st != UA_SUCCESS) {
        delete media;
        return st;
    }
    int err = sdp_session_alloc(&media->sdp, laddr);
    if (!err)
        err = sdp_media_add(&media->m, media->sdp, "audio", media->port, "RTP/AVP");
    int televent_pt = TELEVENT_PT;
    for (const media_codec_info &c : media->codecs) {
        if (err)
            break;
        if (c.pt == televent_pt)
            ++televent_pt;
        char id[8];
        re_snprintf(id, sizeof id, "%d", c.pt);
        if (c.fmtp.empty())
            err = sdp_format_add(nullptr, media->m, false, id, c.encoding.c_str(), c.clock_rate, c.channels, nullptr,
                                 nullptr, nullptr, false, nullptr);
        else
            err = sdp_format_add(nullptr, media->m, false, id, c.encoding.c_str(), c.clock_rate, c.channels, nullptr,
                                 nullptr, nullptr, false, "%s", c.fmtp.c_str());
    }
    if (!err) {
        char id[8];
        re_snprintf(id, sizeof id, "%d", televent_pt);
        err = sdp_format_add(nullptr, media->m, false, id, "telephone-event", 8000, 1, nullptr, nullptr, nullptr,
                             false, "0-15");
    }
    if (err) {
        ua_media_destroy(media);
        return ua_status_from_re(err);
    }
    *out = media;
    return UA_SUCCESS;
}

void ua_media_destroy(ua_media *media)
{
    if (!media)
        return;
    if (media->stream)
        media_stream_destroy(media->stream);
    mem_deref(media->sdp);
    delete media;
}

ua_status ua_media_offer(ua_media *media, struct mbuf **desc, bool asked)
{
    // While the far end holds we can at most receive: holding then offers
    // inactive and resuming recvonly (RFC 3264 8.4). An offer the far end
    // asked for states our own hold alone, since the far end's answer is
    // where it says whether it still holds (RFC 3264 6.1). The local
    // direction stays what we want, which is what answers are made of.
    enum sdp_dir want = sdp_media_ldir(media->m);
    bool bounded = media->remote_hold && !asked;
    enum sdp_dir offer = bounded ? static_cast<enum sdp_dir>(want & SDP_RECVONLY) : want;
    if (asked)
        media->asked = true;
    sdp_media_set_ldir(media->m, offer);
    int err = sdp_encode(desc, media->sdp, true);
    sdp_media_set_ldir(media->m, want);
    return ua_status_from_re(err);
}

ua_status ua_media_answer(ua_media *media, struct mbuf **desc)
{
    return ua_status_from_re(sdp_encode(desc, media->sdp, false));
}

ua_status ua_media_take(ua_media *media, struct mbuf *body, bool offer)
{
    if (!body || mbuf_get_left(body) == 0)
        return UA_EINVAL;
    size_t pos = body->pos;
    int err = sdp_decode(media->sdp, body, offer);
    body->pos = pos;
    // An offer says whether the far end holds; an answer only when the far
    // end asked for our offer, else it is bound by what we offered.
    bool states_hold = offer || media->asked;
    media->asked = false;
    if (err)
        ua_log(3, "sip.sdp", "SDP %s not understood: %d", offer ? "offer" : "answer", err);
    else if (states_hold)
        media->remote_hold = !(sdp_media_rdir(media->m) & SDP_SENDONLY);
    return ua_status_from_re(err);
}

bool ua_media_has_common_codec(ua_media *media)
{
    const media_codec_info *codec = nullptr;
    return sdp_media_rport(media->m) != 0 && negotiated_format(media, &codec) != nullptr;
}

void ua_media_set_hold(ua_media *media, bool hold)
{
    media->hold = hold;
    sdp_media_set_ldir(media->m, hold ? SDP_SENDONLY : SDP_SENDRECV);
}

ua_call_media_status ua_media_update(ua_media *media, int *conf_slot, bool *changed)
{
    *changed = true;
    const media_codec_info *codec = nullptr;
    const struct sdp_format *f = negotiated_format(media, &codec);
    const struct sa *raddr = sdp_media_raddr(media->m);
    if (!f || !raddr || sa_port(raddr) == 0) {
        ua_log(3, "sip.sdp", "no common audio format with the peer");
        *conf_slot = media->started ? media_stream_conf_slot(media->stream) : -1;
        return UA_CALL_MEDIA_ERROR;
    }
    media_stream_params p;
    char addr[64];
    sa_ntop(raddr, addr, sizeof addr);
    p.remote_addr = addr;
    p.remote_port = sa_port(raddr);
    p.codec = *codec;
    p.codec.pt = f->pt;
    const struct sdp_format *tel = sdp_media_rformat(media->m, "telephone-event");
    p.televent_pt = tel ? tel->pt : -1;
    enum sdp_dir dir = sdp_media_dir(media->m);
    p.dir = to_media_dir(dir);
    if (media->started && same_params(p, media->last))
        *changed = false;
    ua_status st = *changed ? media_stream_start(media->stream, &p) : UA_SUCCESS;
    if (st != UA_SUCCESS) {
        ua_log(2, "sip.sdp", "media stream not started: %d", st);
        *conf_slot = -1;
        return UA_CALL_MEDIA_ERROR;
    }
    media->started = true;
    media->last = p;
    *conf_slot = media_stream_conf_slot(media->stream);
    ua_log(4, "sip.sdp", "audio %s pt %d to %s:%u, %s", codec->id.c_str(), p.codec.pt, addr, p.remote_port,
           sdp_dir_name(dir));
    if (media->hold)
        return UA_CALL_MEDIA_LOCAL_HOLD;
    if (!(dir & SDP_SENDONLY))
        return UA_CALL_MEDIA_REMOTE_HOLD;
    return UA_CALL_MEDIA_ACTIVE;
}

ua_status ua_media_dial_dtmf(ua_media *media, const char *digits)
{
    if (!media || !media->started) {
        ua_log(3, "sip.call", "Media is not established yet!");
        return UA_EINVALIDOP;
    }
    return media_stream_dial_dtmf(media->stream, digits);
}
