// CTI wire format: a 4-byte header (version, type, big-endian body length)
// and one fixed-size record per frame type. Integers in the body travel
// big-endian; texts are fixed-width, NUL-padded byte fields.
#ifndef CONTROL_CTI_CTI_PROTOCOL_H
#define CONTROL_CTI_CTI_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

enum : uint8_t {
    CTI_VERSION = 1,

    // Client to server.
    CTI_MSG_LOGIN = 1,
    CTI_MSG_LOGOFF = 3,
    CTI_MSG_TRANSFER = 20,
    CTI_MSG_IP_STATE = 23,
    CTI_MSG_CALL_NOTIFY2 = 33,  // both directions
    CTI_MSG_TRANSFER2 = 34,
    CTI_MSG_RECORD = 48,
    CTI_MSG_HEARTBEAT = 255,

    // Server to client.
    CTI_MSG_LOGIN_RESP = 2,
    CTI_MSG_LOGOFF_RESP = 4,
    CTI_MSG_CALL_INCOME = 5,
    CTI_MSG_QUEUE_NUM = 6,
    CTI_MSG_ANNOUNCE = 18,
};

// Agent states of the state frame.
enum : int32_t {
    CTI_STATE_IDLE = 0,
    CTI_STATE_BUSY = 1,
    CTI_STATE_IDLE_KEEPALIVE = 10,
};

struct CtiMsgHeader {
    uint8_t version;
    uint8_t msg_type;
    uint16_t msg_body_len;  // big-endian on the wire
};

struct LoginMsgDef {
    CtiMsgHeader header;
    char WorkNo[50];
    char Password[50];
    char PhoneNo[50];
    char pad1[2];
    int32_t Method;
    char reserved[52];
};

struct LogoffMsgDef {
    CtiMsgHeader header;
    char WorkNo[50];
    char pad1[2];
    int32_t Method;
    char LeaveReason[50];
    char pad2[2];
};

struct TransferMsgDef {
    CtiMsgHeader header;
    char from_phone_no[20];
    char to_phone_no[40];
    int32_t type;
};

struct IPStateChangeMsgDef {
    CtiMsgHeader header;
    char PhoneNo[20];
    int32_t state;
};

struct CallNotify2MsgDef {
    CtiMsgHeader header;
    int32_t calltype;
    char caller_no[50];
    char callee_no[50];
    char ori_caller_no[50];
    char call_id[50];
    char extend_info1[50];
    char extend_info2[50];
};

struct TransferMsg2Def {
    CtiMsgHeader header;
    char from_phone_no[20];
    char to_phone_no[40];
    char guid[152];
    int32_t type;
};

struct RecordMsgDef {
    CtiMsgHeader header;
    char from_phone_no[20];
    int32_t calltype;
    int32_t starttime;
    int32_t duration;
    char callerid[20];
    char recordfile[400];
};

struct HeartbeatMsgDef {
    CtiMsgHeader header;
    char text[4];  // "1006"
    char pad[6];
};

struct LoginRespMsgDef {
    CtiMsgHeader header;
    int32_t Result;
    int32_t unused;
};

// The server's text runs to the end of the body; the width here is only
// what the control keeps of it.
struct LogoffRespMsgDef {
    CtiMsgHeader header;
    char WorkNo[256];
};

struct CallIncomeMsgDef {
    CtiMsgHeader header;
    char CallerId[50];
    char UserInput[256];  // runs to the end of the body, like WorkNo above
};

struct QueueNumMsgDef {
    CtiMsgHeader header;
    int32_t CallNumInQueue;
};

struct AnnounceMsgDef {
    CtiMsgHeader header;
    char Announce[400];
    char PhoneNo[20];
};

#define CTI_ASSERT_AT(rec, field, off) \
    static_assert(offsetof(rec, field) == (off), #rec "." #field " offset")

static_assert(sizeof(CtiMsgHeader) == 4, "header size");
CTI_ASSERT_AT(CtiMsgHeader, msg_type, 1);
CTI_ASSERT_AT(CtiMsgHeader, msg_body_len, 2);

static_assert(sizeof(LoginMsgDef) == 212, "LoginMsgDef size");
CTI_ASSERT_AT(LoginMsgDef, WorkNo, 4);
CTI_ASSERT_AT(LoginMsgDef, Password, 54);
CTI_ASSERT_AT(LoginMsgDef, PhoneNo, 104);
CTI_ASSERT_AT(LoginMsgDef, Method, 156);
CTI_ASSERT_AT(LoginMsgDef, reserved, 160);

static_assert(sizeof(LogoffMsgDef) == 112, "LogoffMsgDef size");
CTI_ASSERT_AT(LogoffMsgDef, WorkNo, 4);
CTI_ASSERT_AT(LogoffMsgDef, Method, 56);
CTI_ASSERT_AT(LogoffMsgDef, LeaveReason, 60);
CTI_ASSERT_AT(LogoffMsgDef, pad2, 110);

static_assert(sizeof(TransferMsgDef) == 68, "TransferMsgDef size");
CTI_ASSERT_AT(TransferMsgDef, from_phone_no, 4);
CTI_ASSERT_AT(TransferMsgDef, to_phone_no, 24);
CTI_ASSERT_AT(TransferMsgDef, type, 64);

static_assert(sizeof(IPStateChangeMsgDef) == 28, "IPStateChangeMsgDef size");
CTI_ASSERT_AT(IPStateChangeMsgDef, PhoneNo, 4);
CTI_ASSERT_AT(IPStateChangeMsgDef, state, 24);

static_assert(sizeof(CallNotify2MsgDef) == 308, "CallNotify2MsgDef size");
CTI_ASSERT_AT(CallNotify2MsgDef, calltype, 4);
CTI_ASSERT_AT(CallNotify2MsgDef, caller_no, 8);
CTI_ASSERT_AT(CallNotify2MsgDef, callee_no, 58);
CTI_ASSERT_AT(CallNotify2MsgDef, ori_caller_no, 108);
CTI_ASSERT_AT(CallNotify2MsgDef, call_id, 158);
CTI_ASSERT_AT(CallNotify2MsgDef, extend_info1, 208);
CTI_ASSERT_AT(CallNotify2MsgDef, extend_info2, 258);

static_assert(sizeof(TransferMsg2Def) == 220, "TransferMsg2Def size");
CTI_ASSERT_AT(TransferMsg2Def, from_phone_no, 4);
CTI_ASSERT_AT(TransferMsg2Def, to_phone_no, 24);
CTI_ASSERT_AT(TransferMsg2Def, guid, 64);
CTI_ASSERT_AT(TransferMsg2Def, type, 216);

static_assert(sizeof(RecordMsgDef) == 456, "RecordMsgDef size");
CTI_ASSERT_AT(RecordMsgDef, from_phone_no, 4);
CTI_ASSERT_AT(RecordMsgDef, calltype, 24);
CTI_ASSERT_AT(RecordMsgDef, starttime, 28);
CTI_ASSERT_AT(RecordMsgDef, duration, 32);
CTI_ASSERT_AT(RecordMsgDef, callerid, 36);
CTI_ASSERT_AT(RecordMsgDef, recordfile, 56);

static_assert(sizeof(HeartbeatMsgDef) == 14, "HeartbeatMsgDef size");
CTI_ASSERT_AT(HeartbeatMsgDef, text, 4);
CTI_ASSERT_AT(HeartbeatMsgDef, pad, 8);

static_assert(sizeof(LoginRespMsgDef) == 12, "LoginRespMsgDef size");
CTI_ASSERT_AT(LoginRespMsgDef, Result, 4);
CTI_ASSERT_AT(LoginRespMsgDef, unused, 8);

CTI_ASSERT_AT(LogoffRespMsgDef, WorkNo, 4);

CTI_ASSERT_AT(CallIncomeMsgDef, CallerId, 4);
CTI_ASSERT_AT(CallIncomeMsgDef, UserInput, 54);

static_assert(sizeof(QueueNumMsgDef) == 8, "QueueNumMsgDef size");
CTI_ASSERT_AT(QueueNumMsgDef, CallNumInQueue, 4);

static_assert(sizeof(AnnounceMsgDef) == 424, "AnnounceMsgDef size");
CTI_ASSERT_AT(AnnounceMsgDef, Announce, 4);
CTI_ASSERT_AT(AnnounceMsgDef, PhoneNo, 404);

#undef CTI_ASSERT_AT

namespace cti {

// Host order to network order and back (the same swap both ways).
inline uint32_t net32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    uint32_t out;
    memcpy(&out, b, 4);
    return out;
}
inline int32_t net32(int32_t v)
{
    return static_cast<int32_t>(net32(static_cast<uint32_t>(v)));
}
inline uint16_t net16(uint16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    uint16_t out;
    memcpy(&out, b, 2);
    return out;
}

// Fills a wire text field: at most `width` bytes of `text`, so a text as
// long as the field fills it without a NUL. The frame is cleared before,
// so the rest of the field stays zero. A null text is the empty text.
inline void copy_field(char *dst, size_t width, const char *text)
{
    if (!text)
        return;
    memcpy(dst, text, strnlen(text, width));
}

template <size_t N>
inline void copy_field(char (&dst)[N], const char *text)
{
    copy_field(dst, N, text);
}

}  // namespace cti

#endif
