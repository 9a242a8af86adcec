// Exports that need no running stack: the template exports and the callback
// setters, through libtessaro.so as a host sees them.
#include <gtest/gtest.h>

#include "engine/tessaro.h"
#include "engine/zbapi.h"

namespace {

int32_t idle_a(int32_t, int32_t, const char *) { return 0; }
int32_t idle_b(int32_t, int32_t, const char *) { return 1; }
int32_t one_arg(int32_t) { return 0; }
int32_t offered(int32_t, const char *, const char *, const char *, const char *, const char *,
                int32_t)
{
    return 0;
}
int32_t dialing(int32_t, const char *, const char *) { return 0; }
int32_t reg_status(int32_t, int32_t, int32_t) { return 0; }

TEST(EngineExports, TemplateExports)
{
    EXPECT_EQ(fnTessaro(), 42);
    EXPECT_EQ(nTessaro, 0);
    CTessaro a;
    CTessaro b;
    EXPECT_EQ(&(a = b), &a);
}

TEST(EngineExports, SettersReturnWhatTheyAreGiven)
{
    EXPECT_EQ(ZBAPI_SetCB_On_RecvIdle(idle_a), reinterpret_cast<intptr_t>(idle_a));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvIdle(nullptr), 0);
    EXPECT_EQ(ZBAPI_SetCB_On_RecvIdle(idle_b), reinterpret_cast<intptr_t>(idle_b));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvConnected(one_arg), reinterpret_cast<intptr_t>(one_arg));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvRinging(one_arg), reinterpret_cast<intptr_t>(one_arg));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvMediaActive(one_arg), reinterpret_cast<intptr_t>(one_arg));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvOffered(offered), reinterpret_cast<intptr_t>(offered));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvDialing(dialing), reinterpret_cast<intptr_t>(dialing));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvRegStatus(reg_status), reinterpret_cast<intptr_t>(reg_status));
    EXPECT_EQ(ZBAPI_SetCB_On_RecvMediaActive(nullptr), 0);
}

TEST(EngineExports, KeysAreMatchedWholeAndByteExact)
{
    ZBAPI_Create_Env();
    struct {
        const char *key;
        const char *value;
        int32_t stored;  // 0 stored, -1 nothing stored
    } cases[] = {
        {"zbsrv.sip.ip.port", "5070", 0},
        {"zbsrv.sip.IP.port", "5070", -1},
        {"zbsrv.sip.ip.port ", "5070", -1},
        {" zbsrv.sip.ip.port", "5070", -1},
        {"zbsrv.sip.ip", "5070", -1},
        {"zbsrv.sip.prefered.codec", "PCMU", 0},
        {"zbsrv.sip.preferred.codec", "PCMU", -1},
        {"zbsrv.sip.server.model", "1", -1},
        {"zbsrv.sip.rtpstartrange", "10000", -1},
        {"zbsrv.sip.rtpendrange", "20000", -1},
        {"zbsrv.sip.reg.client.num", "1", -1},
        {"", "", -1},
        {nullptr, "1", -1},
        {"zbsrv.sip.iflog", nullptr, -1},
        // Over-long texts are cut to their field, odd numbers held in range.
        {"zbsrv.sip.reg1.password", "0123456789012345678901234", 0},
        {"zbsrv.sip.reg1.domain", "a-domain-of-sixty-characters-and-more-xxxxxxxxxxxxxxxxxxxxxx", 0},
        {"zbsrv.sip.channels", "99999999999999999999", 0},
        {"zbsrv.sip.reg1.expire", "-99999999999999999999", 0},
        {"zbsrv.sip.stun.server", "%s%s%n", 0},
        {"zbsrv.sip.reg1.displayname", "", 0},
        {"zbsrv.sip.reg1.authorization", "x", 0},
        {"zbsrv.sip.reg1.username", "1001", 0},
        {"zbsrv.sip.reg1.proxy", "127.0.0.1", 0},
        {"zbsrv.sip.dtmf", "2", 0},
        {"zbsrv.sip.ifrec", "01", 0},
        {"zbsrv.sip.ifvad", "1", 0},
        {"zbsrv.sip.ifaec", "x", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZBAPI_CFG_SetValue(c.key, c.value), c.stored)
            << (c.key ? c.key : "(null)");
    }
    ZBAPI_Destroy_Env();
    ZBAPI_Send_StartDXAudio(0);
}

}  // namespace
