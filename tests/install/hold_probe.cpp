// Built against an installed tree (its zbapi.h and libtessaro.so): starts the
// engine on a port of the system's choosing and asks for music on hold.
// Prints what ZBAPI_Send_StartMusicOnHold gave: 0 when the engine found
// "hold.wav", 70004 when it found none.
#include <cstdio>

#include "zbapi.h"

int main()
{
    ZBAPI_Create_Env();
    ZBAPI_CFG_SetValue("zbsrv.sip.ip.port", "0");
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.username", "1001");
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.domain", "127.0.0.1");
    ZBAPI_CFG_SetValue("zbsrv.sip.reg1.proxy", "127.0.0.1:9");
    ZBAPI_CFG_SetValue("zbsrv.sip.channels", "1");
    int32_t started = ZBAPI_StartServer();
    if (started != ZBAPI_START_OK) {
        fprintf(stderr, "hold_probe: ZBAPI_StartServer gave %d\n", started);
        return 1;
    }
    int32_t hold = ZBAPI_Send_StartMusicOnHold(0, "", 0, 0);
    ZBAPI_Send_StopMusicOnHold(0);
    ZBAPI_StopServer();
    printf("%d\n", hold);
    return 0;
}
