// CCtiClientStack: the control's client of the CTI server. A socket stack
// with one framed TCP client node: it connects, sends a heartbeat right
// after connecting and every 60 s, dispatches the server's frames to its
// owner and tells it when the connection is gone.
#ifndef CONTROL_CTI_CTI_CLIENT_H
#define CONTROL_CTI_CTI_CLIENT_H

#include <cstdint>

#include "control/cti/cti_notice.h"
#include "control/cti/cti_protocol.h"
#include "control/cti/socket_stack.h"

class CCtiClientStack : public CSocketStack {
public:
    static const int32_t kReadBufferLen = 4096;
    static const int32_t kWriteBufferLen = 1024;
    static const uint32_t kHeaderLen = 4;
    static const int32_t kHeartbeatSeconds = 60;

    CCtiClientStack();
    // Stops the socket thread, then the stack closes the socket without
    // hooks: no disconnect notice.
    ~CCtiClientStack() override;

    // Connects on the calling thread (blocking) and starts the socket thread
    // with `owner` as the target of the notices. Returns the server node's
    // index (0) or -1.
    int32_t Connect(const char *address, int32_t port, CtiNotice *owner);

    // Takes an already connected socket as the server node without starting
    // the thread, so that the reader can be driven by feed_tcp. Returns the
    // node's index or -1 (the socket is then the caller's).
    int32_t Adopt(int socket, CtiNotice *owner);

    // Each completes a cleared frame filled in host order (header, integers
    // to network order) and queues it: the frame size, or -1.
    int32_t SendLogin(LoginMsgDef *frame);
    int32_t SendLogoff(LogoffMsgDef *frame);
    int32_t SendTransferMsg(TransferMsgDef *frame);
    int32_t SendTransferMsg2(TransferMsg2Def *frame);
    int32_t SendCallNotify2(CallNotify2MsgDef *frame);
    int32_t SendIPStateChangeMsg(IPStateChangeMsgDef *frame);
    int32_t SendRecordMsg(RecordMsgDef *frame);

    int32_t server_index() const { return m_ServerIndex; }

protected:
    void OnNodeDeleted(int32_t index) override;
    void OnNodeTimeout(int32_t index) override;
    void OnTcpRead(int32_t index) override;

private:
    void dispatch(int32_t index);

    int32_t m_ServerIndex;
    CtiNotice *m_Owner;
};

#endif
