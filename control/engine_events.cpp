// Engine callbacks and their way to the window thread.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

LRESULT CMirelda::OnEngineEvent(UINT, WPARAM, LPARAM, BOOL &bHandled)
{
    bHandled = TRUE;
    return 0;
}
