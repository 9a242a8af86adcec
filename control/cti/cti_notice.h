// What the CTI client tells its owner, on the socket thread. The control
// implements it by posting window messages.
//
// Texts and frames point into the client's read buffer and are valid only
// during the call: an owner copies what it keeps. Every text ends with a NUL
// somewhere inside the buffer or in the zero byte behind it, but a text that
// fills its field runs on into the next one, so copy by the field's width.
#ifndef CONTROL_CTI_CTI_NOTICE_H
#define CONTROL_CTI_CTI_NOTICE_H

#include <cstdint>

#include "control/cti/cti_protocol.h"

class CtiNotice {
public:
    virtual ~CtiNotice() = default;

    // Type 2: the login answer.
    virtual void PostLoginResponse(int32_t Result) = 0;
    // Type 4: the logoff answer's text, to the end of the body.
    virtual void PostLogoffResponse(const char *WorkNo) = 0;
    // Type 5: CallerId is a 50-byte field; UserInput runs to the end of the body.
    virtual void PostCallIncome(const char *CallerId, const char *UserInput) = 0;
    // Type 6: calls waiting in the queue.
    virtual void PostQueueNum(int32_t count) = 0;
    // Type 18: the whole frame.
    virtual void CallBackAnnounceInfo(const AnnounceMsgDef *frame) = 0;
    // Type 33: the whole frame, calltype already in host order.
    virtual void PostCallNotify2(const CallNotify2MsgDef *frame) = 0;
    // The server connection is gone.
    virtual void PostServerDisconnect() = 0;
};

#endif
