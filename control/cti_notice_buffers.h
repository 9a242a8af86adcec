// The CTI notice buffers: one set per process, written by the CTI client's
// notice functions on the socket thread and read by the window handlers,
// both under the control's m_CallLock.
#ifndef CONTROL_CTI_NOTICE_BUFFERS_H
#define CONTROL_CTI_NOTICE_BUFFERS_H

extern char g_CtiCallerNo[256];      // caller number of the last call notice
extern char g_CtiUserInput[256];     // user input of the last call notice
extern char g_CtiLogoffWorkNo[256];  // work number of the last logoff answer

#endif
