// The CTI client's connection: connect, heartbeat, reader and dispatcher,
// disconnect notice.
#include "control/cti/cti_client.h"

#include <cstring>

CCtiClientStack::CCtiClientStack()
    : CSocketStack(1, kReadBufferLen, kWriteBufferLen), m_ServerIndex(-1), m_Owner(nullptr)
{
}

CCtiClientStack::~CCtiClientStack()
{
    // Our hooks may run until the thread has ended, so it stops here and not
    // in the base destructor. POSIX sockets need no start-up or clean-up.
    if (Started())
        Stop();
}

int32_t CCtiClientStack::Connect(const char *address, int32_t port, CtiNotice *owner)
{
    m_ServerIndex = AddTcpClientNode(address, port, kHeaderLen, kHeartbeatSeconds, 0);
    if (m_ServerIndex < 0)
        return m_ServerIndex;
    m_Owner = owner;
    // The heartbeat is queued before the thread starts, so it is the first
    // frame the server gets even when a sender runs right after us.
    OnNodeTimeout(m_ServerIndex);
    if (!CreateThread()) {
        DelSocketNode(m_ServerIndex, false);
        m_Owner = nullptr;
        m_ServerIndex = -1;
    }
    return m_ServerIndex;
}

int32_t CCtiClientStack::Adopt(int socket, CtiNotice *owner)
{
    if (Started() || socket <= 0)
        return -1;
    int32_t index = AddSocketNode(socket, NODE_TCP_CLIENT, kHeaderLen, kHeartbeatSeconds, true);
    if (index < 0)
        return -1;
    m_ServerIndex = index;
    m_Owner = owner;
    return index;
}

void CCtiClientStack::OnNodeDeleted(int32_t)
{
    if (m_Owner)
        m_Owner->PostServerDisconnect();
}

void CCtiClientStack::OnNodeTimeout(int32_t index)
{
    HeartbeatMsgDef beat = {};
    beat.header.version = CTI_VERSION;
    beat.header.msg_type = CTI_MSG_HEARTBEAT;
    beat.header.msg_body_len = cti::net16(sizeof beat - sizeof beat.header);
    memcpy(beat.text, "1006", 4);
    SendData(m_ServerIndex, &beat, sizeof beat);
    if (nodes[index].timeout != 0)
        nodes[index].deadline = now() + nodes[index].timeout;
}

void CCtiClientStack::OnTcpRead(int32_t index)
{
    SocketNode &n = nodes[index];
    const uint8_t *frame = reinterpret_cast<const uint8_t *>(n.read_buffer);
    if (n.offset == 0) {
        // Header phase: a wrong version is refused before the body is read.
        if (frame[0] != CTI_VERSION) {
            DelSocketNode(index, true);
            return;
        }
        uint16_t body_len;
        memcpy(&body_len, frame + 2, sizeof body_len);
        n.offset = n.expected;
        n.expected = cti::net16(body_len);
        n.received = 0;
        return;
    }
    dispatch(index);
    ResetReadState(index);
}

void CCtiClientStack::dispatch(int32_t index)
{
    char *frame = nodes[index].read_buffer;
    uint8_t type = static_cast<uint8_t>(frame[1]);
    int32_t value;
    switch (type) {
    case CTI_MSG_LOGIN_RESP:
        memcpy(&value, frame + 4, 4);
        if (m_Owner)
            m_Owner->PostLoginResponse(cti::net32(value));
        break;
    case CTI_MSG_LOGOFF_RESP:
        if (m_Owner)
            m_Owner->PostLogoffResponse(frame + 4);
        break;
    case CTI_MSG_CALL_INCOME:
        if (m_Owner)
            m_Owner->PostCallIncome(frame + 4, frame + 54);
        break;
    case CTI_MSG_QUEUE_NUM:
        memcpy(&value, frame + 4, 4);
        if (m_Owner)
            m_Owner->PostQueueNum(cti::net32(value));
        break;
    case 7:
    case 8:
    case 16:
    case 17:
        // Known to the server's side only; accepted and ignored.
        break;
    case CTI_MSG_ANNOUNCE:
        if (m_Owner)
            m_Owner->CallBackAnnounceInfo(reinterpret_cast<const AnnounceMsgDef *>(frame));
        break;
    case CTI_MSG_CALL_NOTIFY2:
        memcpy(&value, frame + 4, 4);
        value = cti::net32(value);
        memcpy(frame + 4, &value, 4);
        if (m_Owner)
            m_Owner->PostCallNotify2(reinterpret_cast<const CallNotify2MsgDef *>(frame));
        break;
    default:
        DelSocketNode(index, true);
        break;
    }
}
