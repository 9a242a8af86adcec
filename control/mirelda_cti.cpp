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

// A BSTR argument as 8-bit text in the ANSI code page; null is empty.
std::string ansi(BSTR text)
{
    return platform::bstr_to_ansi(text);
}

}  // namespace

STDMETHODIMP CMirelda::ConnectServer(BSTR ServerIp, LONG ServerPort, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string ip = ansi(ServerIp);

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
    std::string password = ansi(Password);
    std::string phone = ansi(PhoneNo);
    std::string work = ansi(WorkNo);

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
    std::string reason = ansi(LeaveReason);
    std::string work = ansi(WorkNo);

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
    std::string from = ansi(FromWorkNo);
    std::string to = ansi(ToPhoneNo);
    std::string voice = ansi(VoiceName);  // converted, not sent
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
    std::string from = ansi(FromWorkNo);
    std::string to = ansi(ToPhoneNo);
    std::string guid = ansi(Guid);

    TransferMsg2Def frame = {};
    cti::copy_field(frame.from_phone_no, from.c_str());
    cti::copy_field(frame.to_phone_no, to.c_str());
    cti::copy_field(frame.guid, guid.c_str());
    frame.type = type;
    if (m_CtiClientStack)
        m_CtiClientStack->SendTransferMsg2(&frame);
    return S_OK;
}
