// CKorvantApp: the library's application object. Its start-up lets only one
// process of the user's session hold the control.
#ifndef CONTROL_KORVANT_APP_H
#define CONTROL_KORVANT_APP_H

#include "platform/app.h"

class CKorvantApp : public CWinApp {
public:
    CKorvantApp();
    BOOL InitInstance() override;
};

extern CKorvantApp theApp;

#endif
