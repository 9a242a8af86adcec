// IMirelda's methods. Each enters the library's module state, converts its
// texts at the boundary and returns S_OK whatever happens inside; results
// travel in `ret`.
#include "control/mirelda.h"

#include <string>

#include "platform/app.h"
#include "platform/text.h"

STDMETHODIMP CMirelda::SetValue(BSTR ParamName, BSTR ParamValue, LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::string name = platform::bstr_to_ansi(ParamName);
    std::string value = platform::bstr_to_ansi(ParamValue);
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
