// The CTI agent methods: connect the one CTI client of the process, log the
// agent in and out, ask the server to dial. Frames are cleared, filled in
// host order and handed to the client's senders.
#include "control/mirelda.h"

#include <new>
#include <string>

#include "control/app_msgbox.h"
#include "control/cti/cti_client.h"
#include "control/text_field.h"
#include "logging/trace.h"
#include "platform/app.h"
#include "platform/text.h"

namespace {

const char kModule[] = "tamlin";

}  // namespace

STDMETHODIMP CMirelda::ConnectServer(BSTR ServerIp, LONG ServerPort, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string ip = platform::bstr_to_ansi(ServerIp);

    // The earlier client ends first: its thread stopped and waited for, its
    // socket closed without a disconnect notice.
    if (m_CtiClientStack) {
        delete m_CtiClientStack;
        m_CtiClientStack = nullptr;
    }

    // The new client stays the control's one even when it cannot connect.
    int32_t result = -1;
    m_CtiClientStack = new (std::nothrow) CCtiClientStack();
    if (m_CtiClientStack)
        result = m_CtiClientStack->Connect(ip.c_str(), ServerPort, this);
    if (ret)
        *ret = result;
    trace_write(TRACE_DEBUG, kModule, "connectserver return %d", result);
    return S_OK;
}

STDMETHODIMP CMirelda::Login(BSTR WorkNo, BSTR Password, BSTR PhoneNo, LONG Method, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string password = platform::bstr_to_ansi(Password);
    std::string phone = platform::bstr_to_ansi(PhoneNo);
    std::string work = platform::bstr_to_ansi(WorkNo);

    {
        platform::Lock guard(m_CallLock);
        memset(this->PhoneNo, 0, sizeof this->PhoneNo);
        korvant::copy_text_field(this->PhoneNo, phone.c_str());
        memset(this->WorkNo, 0, sizeof this->WorkNo);
        korvant::copy_text_field(this->WorkNo, work.c_str());
    }

    LoginMsgDef frame = {};
    cti::copy_field(frame.WorkNo, work.c_str());
    cti::copy_field(frame.Password, password.c_str());
    cti::copy_field(frame.PhoneNo, phone.c_str());
    frame.Method = Method;

    // Without a client `ret` keeps what the caller passed in.
    LONG result = ret ? *ret : 0;
    if (m_CtiClientStack) {
        result = m_CtiClientStack->SendLogin(&frame);
        if (ret)
            *ret = result;
    }
    trace_write(TRACE_DEBUG, kModule, "send Login Request%sWorkNo=%s,PhoneNo=%s,res=%d",
                korvant::ansi_from_utf8("，").c_str(), work.c_str(), phone.c_str(), result);
    return S_OK;
}

STDMETHODIMP CMirelda::LogOff(BSTR WorkNo, LONG Method, BSTR LeaveReason, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string reason = platform::bstr_to_ansi(LeaveReason);
    std::string work = platform::bstr_to_ansi(WorkNo);

    LogoffMsgDef frame = {};
    cti::copy_field(frame.WorkNo, work.c_str());
    frame.Method = Method;
    cti::copy_field(frame.LeaveReason, reason.c_str());

    if (m_CtiClientStack) {
        LONG result = m_CtiClientStack->SendLogoff(&frame);
        if (ret)
            *ret = result;
    }
    trace_write(TRACE_DEBUG, kModule, "send Logoff Request");
    return S_OK;
}

STDMETHODIMP CMirelda::Dialout(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo, BSTR VoiceName)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string from = platform::bstr_to_ansi(FromWorkNo);
    std::string to = platform::bstr_to_ansi(ToPhoneNo);
    std::string voice = platform::bstr_to_ansi(VoiceName);  // converted, not sent
    (void)voice;

    TransferMsgDef frame = {};
    cti::copy_field(frame.from_phone_no, from.c_str());
    cti::copy_field(frame.to_phone_no, to.c_str());
    frame.type = type;
    if (m_CtiClientStack)
        m_CtiClientStack->SendTransferMsg(&frame);
    return S_OK;
}

STDMETHODIMP CMirelda::Dialout2(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo, BSTR Guid)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string from = platform::bstr_to_ansi(FromWorkNo);
    std::string to = platform::bstr_to_ansi(ToPhoneNo);
    std::string guid = platform::bstr_to_ansi(Guid);

    TransferMsg2Def frame = {};
    cti::copy_field(frame.from_phone_no, from.c_str());
    cti::copy_field(frame.to_phone_no, to.c_str());
    cti::copy_field(frame.guid, guid.c_str());
    frame.type = type;
    if (m_CtiClientStack)
        m_CtiClientStack->SendTransferMsg2(&frame);
    return S_OK;
}
