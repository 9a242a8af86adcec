// The call state machine: engine event handlers, PickUp, HangUp and the
// idle timer.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

int32_t g_CallState = 0;

void CMirelda::On_RecvDialing(int, const char *, const char *) {}

void CMirelda::On_RecvOffered(int, const char *, const char *, const char *, const char *,
                              const char *, int)
{
}

void CMirelda::On_RecvConnected(int) {}

void CMirelda::On_RecvRegStatus(int, int, int) {}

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

LRESULT CMirelda::OnTimer(UINT, WPARAM, LPARAM, BOOL &bHandled)
{
    bHandled = TRUE;
    return 0;
}
