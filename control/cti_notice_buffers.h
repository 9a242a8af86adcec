// The CTI notice buffers: one set per process, written by the CTI client's
// notice functions on the socket thread under the control's m_CallLock, and
// the texts each notice hands to its window handler.
#ifndef CONTROL_CTI_NOTICE_BUFFERS_H
#define CONTROL_CTI_NOTICE_BUFFERS_H

extern char g_CtiCallerNo[256];      // caller number of the last call notice
extern char g_CtiUserInput[256];     // user input of the last call notice
extern char g_CtiLogoffWorkNo[256];  // work number of the last logoff answer

// The texts of one call notice, posted with WM_CTI_CALL_INCOME.
struct CallIncomeTexts {
    char CallerId[51];    // the frame's 50-byte field and a NUL
    char UserInput[256];
};

// The text of one logoff answer, posted with WM_CTI_LOGOFF_RESPONSE.
struct LogoffTexts {
    char WorkNo[256];
};

#endif
