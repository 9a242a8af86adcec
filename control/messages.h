// The control's window messages: every report from another thread reaches
// the control as one of these, posted to its window. An owned lParam block
// is allocated with malloc by the poster and freed with free by the handler
// (or by the poster when PostMessage fails).
#ifndef CONTROL_MESSAGES_H
#define CONTROL_MESSAGES_H

#include <cstdint>

namespace korvant {

constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmUser = 0x0400;

enum : uint32_t {
    WM_CTI_CALL_INCOME = kWmUser + 1,        // lParam: owned CallIncomeTexts
    WM_CTI_LOGIN_RESPONSE = kWmUser + 2,     // wParam: Result
    WM_CTI_SERVER_DISCONNECT = kWmUser + 3,
    WM_CTI_LOGOFF_RESPONSE = kWmUser + 4,    // lParam: owned LogoffTexts
    WM_CTI_QUEUE_NUM = kWmUser + 5,          // wParam: CallNumInQueue
    // kWmUser + 6 is not used.
    WM_CALL_STATE_CHANGE = kWmUser + 7,      // wParam: new call state
    WM_RECORD_COMPLETE = kWmUser + 8,        // lParam: owned copy of the path
    WM_CTI_CALL_NOTIFY2 = kWmUser + 9,       // lParam: owned CallNotify2MsgDef
    WM_CTI_ANNOUNCE = kWmUser + 10,          // lParam: owned AnnounceMsgDef

    WM_ENGINE_OFFERED = 0x1301,              // lParam: EngineEvent record
    WM_ENGINE_DIALING = 0x1302,
    WM_ENGINE_RINGING = 0x1303,
    WM_ENGINE_CONNECTED = 0x1304,
    WM_ENGINE_IDLE = 0x1305,
    WM_ENGINE_REGSTATUS = 0x1306,
};

}  // namespace korvant

#endif
