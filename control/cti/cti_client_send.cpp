// The CTI client's senders: each completes a frame its caller filled in host
// order and queues it whole on the server node.
#include "control/cti/cti_client.h"

#include <string>

#include "logging/trace.h"
#include "platform/text.h"

static const char kModule[] = "tamlin";

namespace {

template <typename Frame>
void set_header(Frame *frame, uint8_t type)
{
    frame->header.version = CTI_VERSION;
    frame->header.msg_type = type;
    frame->header.msg_body_len = cti::net16(sizeof(Frame) - sizeof(CtiMsgHeader));
}

void to_net(int32_t *field)
{
    *field = cti::net32(*field);
}

// The full-width colon of the transfer lines, in the locale's code page.
std::string wide_colon()
{
    return platform::wide_to_ansi(u"\uFF1A", 1);
}

}  // namespace

int32_t CCtiClientStack::SendLogin(LoginMsgDef *frame)
{
    set_header(frame, CTI_MSG_LOGIN);
    to_net(&frame->Method);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

int32_t CCtiClientStack::SendLogoff(LogoffMsgDef *frame)
{
    set_header(frame, CTI_MSG_LOGOFF);
    to_net(&frame->Method);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

// Fixed-width fields may fill their width without a NUL, so the lines print
// each at most its width.
int32_t CCtiClientStack::SendTransferMsg(TransferMsgDef *frame)
{
    trace_write(TRACE_DEBUG, kModule, "TransferMsgDef:from_phone_no%s%.20s,to_phone_no:%.40s,type:%d",
                wide_colon().c_str(), frame->from_phone_no, frame->to_phone_no, frame->type);
    set_header(frame, CTI_MSG_TRANSFER);
    to_net(&frame->type);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

int32_t CCtiClientStack::SendTransferMsg2(TransferMsg2Def *frame)
{
    trace_write(TRACE_DEBUG, kModule,
                "TransferMsg2Def:from_phone_no%s%.20s,to_phone_no:%.40s,type:%d,guid,%.152s",
                wide_colon().c_str(), frame->from_phone_no, frame->to_phone_no, frame->type,
                frame->guid);
    set_header(frame, CTI_MSG_TRANSFER2);
    to_net(&frame->type);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

int32_t CCtiClientStack::SendCallNotify2(CallNotify2MsgDef *frame)
{
    set_header(frame, CTI_MSG_CALL_NOTIFY2);
    to_net(&frame->calltype);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

int32_t CCtiClientStack::SendIPStateChangeMsg(IPStateChangeMsgDef *frame)
{
    set_header(frame, CTI_MSG_IP_STATE);
    to_net(&frame->state);
    return SendData(m_ServerIndex, frame, sizeof *frame);
}

int32_t CCtiClientStack::SendRecordMsg(RecordMsgDef *frame)
{
    set_header(frame, CTI_MSG_RECORD);
    // The length as its bytes stand in the frame, read in host order.
    trace_write(TRACE_DEBUG, kModule, "version:%d,msg_type:%d,msg_body_len:%d",
                frame->header.version, frame->header.msg_type, frame->header.msg_body_len);
    trace_write(TRACE_DEBUG, kModule,
                "calltype:%d,starttime:%d,duration:%d,from_phone_no:%.20s,callerid:%.20s,"
                "recordfile:%.400s",
                frame->calltype, frame->starttime, frame->duration, frame->from_phone_no,
                frame->callerid, frame->recordfile);
    to_net(&frame->calltype);
    to_net(&frame->starttime);
    to_net(&frame->duration);
    int32_t result = SendData(m_ServerIndex, frame, sizeof *frame);
    trace_write(TRACE_DEBUG, kModule, "SendRecordMsg return:%d", result);
    return result;
}
