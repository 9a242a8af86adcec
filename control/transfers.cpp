// Transfers of the agent's call: by SIP REFER through the engine, or by the
// switch's feature codes sent as DTMF. While talking, the CTI server hears
// of each transfer by a call-notify frame.
#include "control/mirelda.h"

#include <cstring>
#include <string>

#include "control/cti/cti_client.h"
#include "control/cti/cti_protocol.h"
#include "control/cti_notice_buffers.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/app.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

const char kModule[] = "tamlin";

// Notice calltypes.
const int32_t kBlindTransfer = 3;
const int32_t kTransfer = 4;

// Time the switch takes to answer a feature code before the number follows.
const uint32_t kFeatureCodeWaitMs = 2000;

// The state test comes after the engine calls: the state is still the one
// from before the transfer, since only posted events change it.
void notify_transfer(CMirelda &control, int32_t calltype, const std::string &target)
{
    if (g_CallState != CALL_STATE_TALKING)
        return;
    CallNotify2MsgDef frame;
    memset(&frame, 0, sizeof frame);
    frame.calltype = calltype;
    {
        platform::Lock guard(control.m_CallLock);
        cti::copy_field(frame.caller_no, control.PhoneNo);
        cti::copy_field(frame.ori_caller_no, g_CtiCallerNo);
    }
    cti::copy_field(frame.callee_no, target.c_str());
    if (m_CtiClientStack)
        m_CtiClientStack->SendCallNotify2(&frame);
}

// BlindTransfer and ConsultTransfer: the feature code, the wait, then the
// number closed by "#". Holds the window thread for the wait.
void feature_transfer(CMirelda &control, BSTR TransNum, const char *code, const char *method,
                      int32_t calltype)
{
    std::string target = platform::bstr_to_ansi(TransNum);
    ZBAPI_Send_PlayDTMFStr(0, code);
    platform::sleep_ms(kFeatureCodeWaitMs);
    std::string digits = target + "#";
    ZBAPI_Send_PlayDTMFStr(0, digits.c_str());
    trace_write(TRACE_DEBUG, kModule, "%s:%s", method, digits.c_str());
    notify_transfer(control, calltype, target);
}

}  // namespace

STDMETHODIMP CMirelda::Transfer(BSTR TransNum)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string target = platform::bstr_to_ansi(TransNum);
    std::string uri = "sip:" + target + "@" + Domain;
    trace_write(TRACE_DEBUG, kModule, "Transfer: %s", uri.c_str());
    int32_t result = ZBAPI_Send_Transfer(0, uri.c_str());
    trace_write(TRACE_DEBUG, kModule, "Transfer,ret: %d", result);
    notify_transfer(*this, kTransfer, target);
    return S_OK;
}

STDMETHODIMP CMirelda::BlindTransfer(BSTR TransNum)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    feature_transfer(*this, TransNum, "*1", "BlindTransfer", kBlindTransfer);
    return S_OK;
}

STDMETHODIMP CMirelda::ConsultTransfer(BSTR TransNum)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    feature_transfer(*this, TransNum, "*4", "ConsultTransfer", kTransfer);
    return S_OK;
}
