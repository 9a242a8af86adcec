// The agent's call commands: dialling, DTMF, hold and feature codes.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

STDMETHODIMP CMirelda::DialoutIp(BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

STDMETHODIMP CMirelda::DialoutIp2(BSTR, BSTR)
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
