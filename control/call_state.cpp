// The call state machine: the dialing, offered, connected and registration
// handlers, PickUp, HangUp and the idle keep-alive timer. All of it runs on
// the window thread.
#include "control/mirelda.h"

#include <cstring>
#include <string>

#include "control/app_msgbox.h"
#include "control/call_text.h"
#include "control/cti/cti_client.h"
#include "control/messages.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/app.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"

// Holds the state that the engine's reports move through dialing, ringing and talking; each of
// those handlers stores it, posts it to the control's window and sends a frame to the CTI client.
// PickUp and HangUp only ask the engine and leave the state alone until the engine reports back.
// The variable has no lock of its own and relies on the window thread, whereas the call's record
// fields and phone number are accessed under m_CallLock.
int32_t g_CallState = CALL_STATE_IDLE;

namespace {

const char kModule[] = "tamlin";

// The registration box stays away while the domain is this placeholder.
const char kNoRegistrationDomain[] = "0.0.0.0:2080";

const uint32_t kAutoPickUpDelayMs = 1500;
const UINT_PTR kIdleTimerId = 1;

// A null sound name stops whatever is playing, including the looped ring tone.
void stop_ring()
{
    sndPlaySoundA(nullptr, 0);
}

// Reports a change of the call state to the host once the handler is done.
void post_state_change(HWND window, int32_t state)
{
    PostMessage(window, korvant::WM_CALL_STATE_CHANGE, static_cast<WPARAM>(state), 0);
}

// Answers the offered call; the state changes when the engine reports the
// connected call.
void answer_call(CMirelda *control, const char *trace_text)
{
    stop_ring();
    control->SendStateFrame(CTI_STATE_BUSY);
    stop_ring();
    ZBAPI_Send_Answer(0);
    trace_write(TRACE_DEBUG, kModule, "%s", trace_text);
}

}  // namespace

// Sends the given state with the agent's phone number. Without a CTI client the frame is silently
// dropped.
void CMirelda::SendStateFrame(int32_t state)
{
    IPStateChangeMsgDef frame;
    memset(&frame, 0, sizeof frame);
    {
        // The lock covers only the copy and is released before sending, so a slow send does not
        // hold up others that need the call's data.
        platform::Lock guard(m_CallLock);
        cti::copy_field(frame.PhoneNo, PhoneNo);
    }
    frame.state = state;
    if (m_CtiClientStack)
        m_CtiClientStack->SendIPStateChangeMsg(&frame);
}

void CMirelda::On_RecvDialing(int, const char *caller, const char *callee)
{
    {
        platform::Lock guard(m_CallLock);
        // 1 marks an outgoing call and 0, set in On_RecvOffered, an incoming one; the value later
        // goes into the recording's frame.
        RecordInfo.calltype = 1;
    }
    g_CallState = CALL_STATE_DIALING;
    post_state_change(m_hWnd, CALL_STATE_DIALING);
    SendStateFrame(CTI_STATE_BUSY);
    trace_write(TRACE_DEBUG, kModule, "On_RecvDialing,Caller:%s,Callee:%s", caller ? caller : "",
                callee ? callee : "");
}

void CMirelda::On_RecvOffered(int, const char *caller, const char *, const char *, const char *,
                              const char *, int)
{
    std::string text = caller ? caller : "";
    // Returns at once and repeats the tone until the call is answered or ends.
    sndPlaySoundA(RingName, SND_ASYNC | SND_LOOP);
    trace_write(TRACE_DEBUG, kModule, "%s", RingName);
    trace_write(TRACE_DEBUG, kModule, "offered:%s", text.c_str());
    std::string id = korvant::caller_id_from(text, IncomingMode);
    trace_write(TRACE_DEBUG, kModule, "callerid:%s", id.c_str());
    {
        platform::Lock guard(m_CallLock);
        korvant::copy_text_field(RecordInfo.callerid, id.c_str());
        RecordInfo.calltype = 0;
    }
    // Must be set before the host is notified below: a host that calls PickUp from its handler
    // would otherwise find the idle state and nothing would be answered.
    g_CallState = CALL_STATE_RINGING;
    post_state_change(m_hWnd, CALL_STATE_RINGING);
    SendStateFrame(CTI_STATE_BUSY);
    if (CallNotifyMode == 0) {
        std::u16string wid = platform::ansi_to_wide(id.data(), id.size());
        std::u16string empty;
        Fire_CallIncomeNotify(wid.c_str(), empty.c_str());
    }
    if (IfAutoPickUp == 1) {
        // Messages wait meanwhile: only what ran before the wait (the host's
        // CallIncomeNotify handler) can have ended the call.
        platform::sleep_ms(kAutoPickUpDelayMs);
        if (g_CallState != CALL_STATE_IDLE)
            answer_call(this, "auto pick up");
    }
}

void CMirelda::On_RecvConnected(int)
{
    g_CallState = CALL_STATE_TALKING;
    {
        platform::Lock guard(m_CallLock);
        // When ConnectRecord is 1, On_RecvIdle finishes a recording only if this flag was set, so
        // a call that never connected is not reported. It is cleared at every call end.
        m_Connected = 1;
    }
    SendStateFrame(CTI_STATE_BUSY);
    post_state_change(m_hWnd, CALL_STATE_TALKING);
    trace_write(TRACE_DEBUG, kModule, "call connected");
    stop_ring();
    ZBAPI_Send_StartDXAudio(0);
}

void CMirelda::On_RecvRegStatus(int, int status, int)
{
    // Every status other than 200 counts as a failure.
    if (status == 200) {
        trace_write(TRACE_DEBUG, kModule, "On_RecvRegStatus register success");
        return;
    }
    // The box is modal, so the handler goes on to its trace line only after the agent has closed
    // it.
    if (strcmp(Domain, kNoRegistrationDomain) != 0)
        korvant::ShowAppMessageBox(
            korvant::ansi_from_utf8("register fail ！please check your account or network"));
    trace_write(TRACE_DEBUG, kModule, "On_RecvRegStatus register fail");
}

STDMETHODIMP CMirelda::PickUp()
{
    // Makes this module's MFC state current for the duration of the method, as an entry point
    // called by the host requires.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // With no call present nothing happens, and the host still gets S_OK.
    if (g_CallState != CALL_STATE_IDLE)
        answer_call(this, "pick up");
    return S_OK;
}

STDMETHODIMP CMirelda::HangUp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The idle frame goes out before the engine has ended the call, and also when there is none.
    // g_CallState changes only in On_RecvIdle, which sends an idle frame again.
    SendStateFrame(CTI_STATE_IDLE);
    ZBAPI_Send_HangUp(0);
    trace_write(TRACE_DEBUG, kModule, "hang up");
    return S_OK;
}

LRESULT CMirelda::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL &bHandled)
{
    bHandled = TRUE;
    // The keep-alive is left out during a call, so it cannot overwrite the busy state sent
    // earlier. Other timer ids are marked as handled too, but do nothing.
    if (wParam == kIdleTimerId && g_CallState == CALL_STATE_IDLE) {
        SendStateFrame(CTI_STATE_IDLE_KEEPALIVE);
        trace_write(TRACE_DEBUG, kModule, "OnTimer SendIPStateChangeMsg,Interval=%d",
                    IntervalSendIdleMsg);
    }
    return 0;
}
