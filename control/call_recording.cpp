// The call's recording and the call end.
// (not yet wired: arguments are taken and dropped)
#include "control/mirelda.h"

#include "platform/app.h"

void CMirelda::StartCallRecording(int) {}

void CMirelda::On_RecvIdle(int, int, const char *) {}
