// The agent's call commands: dialling, DTMF, hold and feature codes. Each
// calls the engine at once; the call state follows from the engine's events.
#include "control/mirelda.h"

#include <cstring>
#include <string>

#include "control/app_msgbox.h"
#include "control/cti/cti_protocol.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/app.h"
#include "platform/text.h"

namespace {

const char kModule[] = "tamlin";

// The stack's status when it finds no default audio device for the call.
const int32_t kNoSoundDevice = 420006;

// The target URI is built in a 256-byte text.
const size_t kUriCapacity = 256;

// The fields of a dialled text "number|sid|extra"; missing ones are empty.
struct DialledText {
    std::string number;
    std::string sid;
    std::string extra;
};

DialledText split_dialled(CMirelda &control, const std::string &text)
{
    CStringList fields;
    control.SplitString(text.c_str(), "|", fields);
    DialledText out;
    std::string *slots[] = {&out.number, &out.sid, &out.extra};
    size_t i = 0;
    for (const std::string &field : fields) {
        if (i == sizeof slots / sizeof slots[0])
            break;
        *slots[i++] = field;
    }
    return out;
}

// What DialoutIp and DialoutIp2 share: strSid and strExtra from the dialled
// text, the busy frame, the call, the dialled number as callerid. Returns
// the engine's result with the URI, or false when nothing was dialled.
bool dial(CMirelda &control, const std::string &dialled, const char *display,
          std::string *uri, int32_t *result)
{
    DialledText text = split_dialled(control, dialled);
    {
        platform::Lock guard(control.m_CallLock);
        memset(control.strSid, 0, sizeof control.strSid);
        memset(control.strExtra, 0, sizeof control.strExtra);
        korvant::copy_text_field(control.strSid, text.sid.c_str());
        korvant::copy_text_field(control.strExtra, text.extra.c_str());
    }
    if (text.number.empty())
        return false;
    *uri = "sip:" + text.number + "@" + control.Domain;
    // A cut URI would call somebody else: a number that does not fit is
    // not dialled.
    if (uri->size() >= kUriCapacity) {
        trace_write(TRACE_DEBUG, kModule, "dial: number too long, %s", text.number.c_str());
        return false;
    }
    control.SendStateFrame(CTI_STATE_BUSY);
    *result = ZBAPI_Send_Make(0, uri->c_str(), display);
    {
        platform::Lock guard(control.m_CallLock);
        korvant::copy_text_field(control.RecordInfo.callerid, text.number.c_str());
    }
    return true;
}

void report_dial_result(int32_t result)
{
    if (result == kNoSoundDevice)
        korvant::ShowAppMessageBox(korvant::ansi_from_utf8("请检测音频设备是否正常"));
}

}  // namespace

void CMirelda::SplitString(const char *text, const char *separators, CStringList &list)
{
    split_fields(text, separators, list);
}

STDMETHODIMP CMirelda::DialoutIp(BSTR PhoneNo)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string uri;
    int32_t result = 0;
    if (!dial(*this, platform::bstr_to_ansi(PhoneNo), "", &uri, &result))
        return S_OK;
    trace_write(TRACE_DEBUG, kModule, "DialoutIp: %s", uri.c_str());
    report_dial_result(result);
    return S_OK;
}

STDMETHODIMP CMirelda::DialoutIp2(BSTR CalledNum, BSTR CallerNum)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string caller = platform::bstr_to_ansi(CallerNum);
    std::string uri;
    int32_t result = 0;
    if (!dial(*this, platform::bstr_to_ansi(CalledNum), caller.c_str(), &uri, &result))
        return S_OK;
    trace_write(TRACE_DEBUG, kModule, "DialoutIp2: %s,%s", uri.c_str(), caller.c_str());
    report_dial_result(result);
    return S_OK;
}

STDMETHODIMP CMirelda::SendDTMF(BSTR dtmf)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string digits = platform::bstr_to_ansi(dtmf);
    ZBAPI_Send_PlayDTMFStr(0, digits.c_str());
    std::string line = korvant::format_ansi("dtmfmode:%s, senddtmf：%s", DtmfMode, digits.c_str());
    trace_write(TRACE_DEBUG, kModule, "%s", line.c_str());
    return S_OK;
}

STDMETHODIMP CMirelda::CallOnHold(LONG type)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (type == 1) {
        if (HoldType == 0)
            ZBAPI_Send_Hold(0, 1);
        else
            ZBAPI_Send_StartMusicOnHold(0, "", 0, 0);
        trace_write(TRACE_DEBUG, kModule, "call on hold type %d", HoldType);
    } else if (type == 0) {
        if (HoldType == 0)
            ZBAPI_Send_Hold(0, 0);
        else
            ZBAPI_Send_StopMusicOnHold(0);
        trace_write(TRACE_DEBUG, kModule, "cancel call on hold type %d", HoldType);
    }
    return S_OK;
}

STDMETHODIMP CMirelda::TransBack()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    ZBAPI_Send_PlayDTMFStr(0, "#");
    trace_write(TRACE_DEBUG, kModule, "TransBack");
    return S_OK;
}

STDMETHODIMP CMirelda::ThreeConfer()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    ZBAPI_Send_PlayDTMFStr(0, "0");
    trace_write(TRACE_DEBUG, kModule, "ThreeConfer");
    return S_OK;
}
