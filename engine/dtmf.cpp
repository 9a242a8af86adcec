// DTMF sending by the configured method: SIP INFO, in-band tones mixed into
// the call's audio, or RFC 2833 events.
#include <cstdio>
#include <cstring>

#include "engine/dtmf.h"
#include "engine/engine_state.h"

namespace tessaro {

namespace {

constexpr unsigned MAX_TONE_DIGITS = 16;

void send_info_digits(const char *digits)
{
    ua_call_id call = g_call_id;
    if (call == -1) {
        ENGINE_TRACE("_ZBAPI_Send_PlayDTMFStr No call is active");
        return;
    }
    // The whole string is queued before any answer is looked at, so that a
    // refused digit ends all that follow it.
    ua_lock lock;
    for (const char *p = digits; *p; ++p) {
        ua_msg_data msg;
        ua_msg_data_init(&msg);
        msg.content_type = "application/dtmf-relay";
        char body[80];
        std::snprintf(body, sizeof body, "Signal=%c\r\nDuration=160", *p);
        msg.msg_body = body;
        // The call sends each once the one before has its final answer; the
        // first that cannot be sent or is refused ends the rest.
        if (ua_call_send_request(call, "INFO", &msg) != UA_SUCCESS)
            return;
    }
}

}  // namespace

DtmfToneCallData *dtmf_tonegen_init(ua_call_id call)
{
    ua_pool *pool = ua_pool_create("mycall", 512, 512);
    if (!pool)
        return nullptr;
    auto *cd = static_cast<DtmfToneCallData *>(ua_pool_zalloc(pool, sizeof(DtmfToneCallData)));
    if (!cd) {
        ua_pool_release(pool);
        return nullptr;
    }
    cd->pool = pool;
    cd->slot = -1;
    if (media_tonegen_create(MEDIA_CLOCK_RATE, 1, MEDIA_SAMPLES_PER_FRAME, 16, 0, &cd->port) !=
        UA_SUCCESS) {
        ua_pool_release(pool);
        return nullptr;
    }
    if (ua_conf_add_port(cd->port, &cd->slot) != UA_SUCCESS) {
        media_port_destroy(cd->port);
        ua_pool_release(pool);
        return nullptr;
    }
    // The far end hears the tones; the agent's speaker does not.
    ua_call_info info;
    ua_call_get_info(call, &info);
    ua_conf_connect(cd->slot, info.conf_slot);
    ua_call_set_user_data(call, cd);
    return cd;
}

void dtmf_tonegen_attach(ua_call_id call, int call_slot)
{
    auto *cd = static_cast<DtmfToneCallData *>(ua_call_get_user_data(call));
    if (cd)
        ua_conf_connect(cd->slot, call_slot);
}

void dtmf_tonegen_play(const char *digits)
{
    // The call's end frees its generator in a handler, which runs under this
    // lock: look-up, creation and queueing see the call alive throughout,
    // or not at all.
    ua_lock lock;
    ua_call_id call = g_call_id;
    if (call == -1 || !ua_call_is_active(call))
        return;
    auto *cd = static_cast<DtmfToneCallData *>(ua_call_get_user_data(call));
    if (!cd)
        cd = dtmf_tonegen_init(call);
    if (!cd)
        return;
    media_tone_digit list[MAX_TONE_DIGITS];
    unsigned count = 0;
    for (; count < MAX_TONE_DIGITS && digits[count]; ++count) {
        list[count].digit = digits[count];
        list[count].on_msec = 100;
        list[count].off_msec = 200;
        list[count].volume = 0;
    }
    media_tonegen_play_digits(cd->port, count, list, 0);
}

void dtmf_tonegen_release(ua_call_id call)
{
    auto *cd = static_cast<DtmfToneCallData *>(ua_call_get_user_data(call));
    if (!cd)
        return;
    ua_conf_remove_port(cd->slot);
    media_port_destroy(cd->port);
    ua_pool_release(cd->pool);
    ua_call_set_user_data(call, nullptr);
}

}  // namespace tessaro

using namespace tessaro;

extern "C" ZBAPI void ZBAPI_Send_PlayDTMFStr(int32_t, const char *digits)
{
    if (!digits)
        return;
    if (text_equals(g_cfg.dtmf, "1")) {
        send_info_digits(digits);
        return;
    }
    ua_call_id call = g_call_id;
    if (call == -1)
        return;
    if (text_equals(g_cfg.dtmf, "2"))
        dtmf_tonegen_play(digits);
    else
        ua_call_dial_dtmf(call, digits);
}
