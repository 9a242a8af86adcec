// IMirelda's methods. Each enters the library's module state, converts its
// texts at the boundary and returns S_OK whatever happens inside; results
// travel in `ret`.
#include "control/mirelda.h"

#include <string>

#include "platform/app.h"
#include "platform/text.h"

namespace {

// A BSTR argument as 8-bit text in the ANSI code page; null is empty.
std::string ansi(BSTR text)
{
    return platform::bstr_to_ansi(text);
}

}  // namespace

STDMETHODIMP CMirelda::SetValue(BSTR ParamName, BSTR ParamValue, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string name = ansi(ParamName);
    std::string value = ansi(ParamValue);
    LONG result = StoreSetting(name.c_str(), value.c_str());
    if (ret)
        *ret = result;
    return S_OK;
}

STDMETHODIMP CMirelda::ReleasePort()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

// The methods below belong to the call handling and the CTI link; until
// they are wired they accept their arguments and leave `ret` as passed.

STDMETHODIMP CMirelda::ConnectServer(BSTR, LONG, LONG *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::Login(BSTR, BSTR, BSTR, LONG, LONG *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::LogOff(BSTR, LONG, BSTR, LONG *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::Dialout(LONG, BSTR, BSTR, BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::InitIp(LONG *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::PickUp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::HangUp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::DialoutIp(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::SendDTMF(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::CallOnHold(LONG)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::DialoutIp2(BSTR, BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::Transfer(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::BlindTransfer(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::ConsultTransfer(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::TransBack()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::ThreeConfer()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::Dialout2(LONG, BSTR, BSTR, BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

// Engine events and the idle timer are handled by the call state machine;
// until it is wired they are taken and dropped.
LRESULT CMirelda::OnTimer(UINT, WPARAM, LPARAM, BOOL &bHandled)
{
    bHandled = TRUE;
    return 0;
}

LRESULT CMirelda::OnEngineEvent(UINT, WPARAM, LPARAM, BOOL &bHandled)
{
    bHandled = TRUE;
    return 0;
}
