// Engine start-up from the control: InitIp.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

STDMETHODIMP CMirelda::InitIp(LONG *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}
