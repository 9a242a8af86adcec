// Call commands on the one current call: make, answer, hang up, transfer,
// hold and resume, music on hold.
#include "engine/account.h"
#include "engine/engine_state.h"
#include "engine/stack/ua.h"

using namespace tessaro;

extern "C" ZBAPI int32_t ZBAPI_Send_Make(int32_t, const char *uri, const char *display)
{
    if (!uri)
        return UA_EINVAL;
    if (display)
        use_display_identity(display);
    // The call becomes current at its first state event.
    ua_call_id call = -1;
    ua_status st = ua_call_make_call(g_acc_id, uri, &call);
    if (display)
        use_plain_identity();
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_call_make_call error status=%d", st);
        return st;
    }
    return 0;
}

extern "C" ZBAPI int32_t ZBAPI_Send_Answer(int32_t)
{
    return ua_call_answer(g_call_id, 200);
}

extern "C" ZBAPI void ZBAPI_Send_HangUp(int32_t)
{
    ua_call_hangup_all();
}

extern "C" ZBAPI int32_t ZBAPI_Send_Transfer(int32_t, const char *target)
{
    if (g_call_id == -1)
        return -1;
    if (!target)
        return UA_EINVAL;
    ua_status st = ua_call_xfer(g_call_id, target);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("_ZBAPI_Send_Transfer transNum %s, status %d", target, st);
        return st;
    }
    return 0;
}

extern "C" ZBAPI void ZBAPI_Send_Hold(int32_t, int32_t hold)
{
    if (g_call_id == -1)
        return;
    ua_status st = (hold & 0xff) != 0 ? ua_call_set_hold(g_call_id)
                                      : ua_call_reinvite(g_call_id, UA_CALL_UNHOLD);
    if (st != UA_SUCCESS)
        ENGINE_TRACE("_ZBAPI_Send_Hold  status %d", st);
}

extern "C" ZBAPI int32_t ZBAPI_Send_StartMusicOnHold(int32_t, const char *, int32_t mode, int32_t)
{
    if (mode == 1)
        ua_conf_disconnect(g_call_conf_slot, SOUND_SLOT);
    ua_conf_disconnect(SOUND_SLOT, g_call_conf_slot);
    // The music is not held in SIP: the far end simply hears the player.
    return ua_conf_connect(g_hold_slot, g_call_conf_slot);
}

extern "C" ZBAPI int32_t ZBAPI_Send_StopMusicOnHold(int32_t)
{
    ua_conf_disconnect(g_hold_slot, g_call_conf_slot);
    ua_conf_connect(g_call_conf_slot, SOUND_SLOT);
    return ua_conf_connect(SOUND_SLOT, g_call_conf_slot);
}
