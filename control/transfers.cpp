// Transfers by SIP REFER or by the switch's feature codes.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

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
