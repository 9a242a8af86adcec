// The host's seven callbacks: registration through ZBAPI_SetCB_On_Recv*.
// A null function changes nothing, so a callback once set stays set.
#include "engine/engine_state.h"

namespace tessaro {

HostCallbacks g_cb;

namespace {

template <typename Fn>
intptr_t set_callback(Fn &slot, Fn fn)
{
    if (fn)
        slot = fn;
    return reinterpret_cast<intptr_t>(fn);
}

}  // namespace

}  // namespace tessaro

using namespace tessaro;

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvConnected(CB_On_RecvConnected fn)
{
    return set_callback(g_cb.connected, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvOffered(CB_On_RecvOffered fn)
{
    return set_callback(g_cb.offered, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvDialing(CB_On_RecvDialing fn)
{
    return set_callback(g_cb.dialing, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvIdle(CB_On_RecvIdle fn)
{
    return set_callback(g_cb.idle, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvRinging(CB_On_RecvRinging fn)
{
    return set_callback(g_cb.ringing, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvRegStatus(CB_On_RecvRegStatus fn)
{
    return set_callback(g_cb.reg_status, fn);
}

extern "C" ZBAPI intptr_t ZBAPI_SetCB_On_RecvMediaActive(CB_On_RecvMediaActive fn)
{
    return set_callback(g_cb.media_active, fn);
}
