// The CTI agent methods.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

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

STDMETHODIMP CMirelda::Dialout2(LONG, BSTR, BSTR, BSTR)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}
