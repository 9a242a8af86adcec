// Stack events: the handlers the stack calls for calls and registrations,
// keeping the current call, wiring its audio and reporting to the host.
#include <bitset>

#include "engine/dtmf.h"
#include "engine/engine_state.h"
#include "engine/events.h"
#include "platform/sync.h"

namespace tessaro {

namespace {

// Calls turned away busy. Their own state events (the 486 ends them at
// once) must neither take the current call's place nor report an Idle for
// it; only the worker thread touches this.
std::bitset<UA_MAX_CALLS> g_rejected;

bool in_table(ua_call_id call)
{
    return call >= 0 && call < UA_MAX_CALLS;
}

void on_incoming_call(ua_acc_id, ua_call_id call, const char *)
{
    if (g_call_id != -1) {
        // One call at a time: the current one goes on, nothing is reported.
        if (in_table(call))
            g_rejected.set(static_cast<size_t>(call));
        ua_call_hangup(call, 486);
        return;
    }
    if (in_table(call))
        g_rejected.reset(static_cast<size_t>(call));
    g_call_id = call;
    ua_call_info info;
    ua_call_get_info(call, &info);
    if (g_cb.offered) {
        // The 180 makes the call early: Dialing fires inside this answer. A
        // call that could not be rung has ended inside it: nothing to offer.
        if (ua_call_answer(call, 180) == UA_SUCCESS)
            g_cb.offered(call, info.remote_info, nullptr, nullptr, nullptr, nullptr, 0);
    }
    ENGINE_TRACE("on_incoming_call call_id %d remote_info %s", call, info.remote_info);
}

void on_call_disconnected(ua_call_id call)
{
    bool recording = g_rec_id != -1;
    if (recording)
        ENGINE_TRACE("stop record and talk");
    dtmf_tonegen_release(call);
    if (recording) {
        // Closing the recorder completes the WAV file before Idle fires.
        close_recorder();
        ua_conf_disconnect(g_call_conf_slot, SOUND_SLOT);
        ua_conf_disconnect(SOUND_SLOT, g_call_conf_slot);
    }
    g_call_id = -1;
    if (g_cb.idle)
        g_cb.idle(0, 0, nullptr);
}

void on_call_state(ua_call_id call)
{
    ua_call_info info;
    ua_call_get_info(call, &info);
    if (in_table(call) && g_rejected.test(static_cast<size_t>(call))) {
        if (info.state == UA_CALL_STATE_DISCONNECTED)
            g_rejected.reset(static_cast<size_t>(call));
        return;
    }
    g_call_id = call;
    ENGINE_TRACE("on_call_state call_id=%d, call_state=%s", call, info.state_text);
    if (info.state == UA_CALL_STATE_EARLY && g_cb.dialing)
        g_cb.dialing(call, nullptr, nullptr);
    if (info.state == UA_CALL_STATE_DISCONNECTED)
        on_call_disconnected(call);
    if (info.state == UA_CALL_STATE_CONFIRMED && g_cb.connected)
        g_cb.connected(0);
}

void on_call_media_state(ua_call_id call)
{
    ua_call_info info;
    ua_call_get_info(call, &info);
    ENGINE_TRACE("on_call_media_state media_status=%d", info.media_status);
    for (unsigned i = 0; i < info.media_cnt && i < UA_MAX_CALL_MEDIA; ++i)
        g_call_conf_slot = info.media[i].conf_slot;
    if (info.media_status != UA_CALL_MEDIA_ACTIVE)
        return;
    if (g_cb.media_active) {
        ENGINE_TRACE("f_recvmediaactive called");
        g_cb.media_active(0);
    }
    if (g_cb.ringing)
        g_cb.ringing(0);
    if (ua_conf_connect(g_call_conf_slot, SOUND_SLOT) != UA_SUCCESS)
        ENGINE_TRACE("pjsua_conf_connect(g_call_conf_slot, 0) error");
    if (ua_conf_connect(SOUND_SLOT, g_call_conf_slot) != UA_SUCCESS)
        ENGINE_TRACE("pjsua_conf_connect(0, g_call_conf_slot) error");
    dtmf_tonegen_attach(call, g_call_conf_slot);
    if (text_equals(g_cfg.ifrec, "1")) {
        platform::sleep_ms(100);
        if (ua_conf_connect(g_call_conf_slot, g_rec_port) != UA_SUCCESS)
            ENGINE_TRACE("pjsua_conf_connect(g_call_conf_slot, g_rec_port) error");
        if (ua_conf_connect(SOUND_SLOT, g_rec_port) != UA_SUCCESS)
            ENGINE_TRACE("pjsua_conf_connect(0, g_rec_port) error");
    }
}

void on_reg_state(ua_acc_id acc)
{
    ua_acc_info info;
    ua_acc_get_info(acc, &info);
    // A successful unregistration (as at stop) is not news for the host.
    bool unregistered = info.status >= 200 && info.status < 300 && info.expires <= 0;
    if (!unregistered && g_cb.reg_status)
        g_cb.reg_status(acc, info.status, 0);
}

void on_reg_started(ua_acc_id, bool) {}

}  // namespace

void install_stack_handlers(ua_callback *cb)
{
    cb->on_incoming_call = on_incoming_call;
    cb->on_call_state = on_call_state;
    cb->on_call_media_state = on_call_media_state;
    cb->on_reg_state = on_reg_state;
    cb->on_reg_started = on_reg_started;
}

}  // namespace tessaro
