// KorvantLib's identifiers and the control's dual interface IMirelda, laid
// out as its virtual table: IUnknown, IDispatch, then the methods in DISPID
// order (DISPID 5 is not used).
#ifndef CONTROL_MIRELDA_INTERFACE_H
#define CONTROL_MIRELDA_INTERFACE_H

#include "platform/com.h"

extern "C" {
extern const CLSID CLSID_Mirelda;
extern const IID LIBID_KorvantLib;
extern const IID IID_IMirelda;
extern const IID DIID__IMireldaEvents;
extern const GUID APPID_Korvant;
}

// Braced upper-case texts of the same identifiers, as the registration
// scripts write them.
#define KORVANT_CLSID_TEXT "{C9A14D7E-7622-4C55-BE02-DEC980FC27AA}"
#define KORVANT_LIBID_TEXT "{DFC6E872-27E0-4091-8C8D-7F8147CCB25F}"
#define KORVANT_IID_TEXT "{D42731E8-C35D-4C54-9D4F-6B61FFD2DBF7}"
#define KORVANT_DIID_TEXT "{2DD27A6B-CF8E-4AC7-B5E2-27CF6F058AA1}"
#define KORVANT_APPID_TEXT "{CD3642BB-ED41-4347-A8BB-C1FE70A37C65}"

// DISPIDs of IMirelda.
enum : DISPID {
    DISPID_CONNECTSERVER = 1,
    DISPID_LOGIN = 2,
    DISPID_LOGOFF = 3,
    DISPID_DIALOUT = 4,
    DISPID_INITIP = 6,
    DISPID_PICKUP = 7,
    DISPID_HANGUP = 8,
    DISPID_SETVALUE = 9,
    DISPID_DIALOUTIP = 10,
    DISPID_RELEASEPORT = 11,
    DISPID_SENDDTMF = 12,
    DISPID_CALLONHOLD = 13,
    DISPID_DIALOUTIP2 = 14,
    DISPID_TRANSFER = 15,
    DISPID_BLINDTRANSFER = 16,
    DISPID_CONSULTTRANSFER = 17,
    DISPID_TRANSBACK = 18,
    DISPID_THREECONFER = 19,
    DISPID_DIALOUT2 = 20,
};

// DISPIDs of _IMireldaEvents.
enum : DISPID {
    DISPID_EV_LOGINRESPONSE = 1,
    DISPID_EV_QUEUENUMNOTIFY = 2,
    DISPID_EV_SERVERDISCONNECT = 3,
    DISPID_EV_CALLINCOMENOTIFY = 4,
    DISPID_EV_LOGOFFRESPONSE = 5,
    DISPID_EV_CHANGESTATE = 6,
    DISPID_EV_RECORDCOMPLETENOTIFY = 7,
    DISPID_EV_CALLNOTIFY2 = 8,
    DISPID_EV_ANNOUNCEINFO = 9,
};

struct IMirelda : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(BSTR ServerIp, LONG ServerPort, LONG *ret) = 0;
    virtual HRESULT STDMETHODCALLTYPE Login(BSTR WorkNo, BSTR Password, BSTR PhoneNo, LONG Method,
                                            LONG *ret) = 0;
    virtual HRESULT STDMETHODCALLTYPE LogOff(BSTR WorkNo, LONG Method, BSTR LeaveReason,
                                             LONG *ret) = 0;
    virtual HRESULT STDMETHODCALLTYPE Dialout(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo,
                                              BSTR VoiceName) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitIp(LONG *ret) = 0;
    virtual HRESULT STDMETHODCALLTYPE PickUp() = 0;
    virtual HRESULT STDMETHODCALLTYPE HangUp() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR ParamName, BSTR ParamValue, LONG *ret) = 0;
    virtual HRESULT STDMETHODCALLTYPE DialoutIp(BSTR PhoneNo) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleasePort() = 0;
    virtual HRESULT STDMETHODCALLTYPE SendDTMF(BSTR dtmf) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallOnHold(LONG type) = 0;
    virtual HRESULT STDMETHODCALLTYPE DialoutIp2(BSTR CalledNum, BSTR CallerNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Transfer(BSTR TransNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE BlindTransfer(BSTR TransNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConsultTransfer(BSTR TransNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TransBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE ThreeConfer() = 0;
    virtual HRESULT STDMETHODCALLTYPE Dialout2(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo,
                                               BSTR Guid) = 0;

protected:
    ~IMirelda() = default;
};

#endif
