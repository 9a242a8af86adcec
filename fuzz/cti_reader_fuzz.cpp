// Feeds arbitrary byte streams to the CTI client's reader and dispatcher,
// as if the server had sent them, and checks that every text and frame the
// owner receives lies inside the read buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/cti/cti_client.h"

namespace {

class CheckingOwner : public CtiNotice {
public:
    const char *buffer = nullptr;

    void PostLoginResponse(int32_t) override {}
    void PostLogoffResponse(const char *WorkNo) override { text(WorkNo); }
    void PostCallIncome(const char *CallerId, const char *UserInput) override
    {
        text(CallerId);
        text(UserInput);
    }
    void PostQueueNum(int32_t) override {}
    void CallBackAnnounceInfo(const AnnounceMsgDef *frame) override
    {
        inside(reinterpret_cast<const char *>(frame), sizeof *frame);
        keep(frame->Announce, sizeof frame->Announce);
        keep(frame->PhoneNo, sizeof frame->PhoneNo);
    }
    void PostCallNotify2(const CallNotify2MsgDef *frame) override
    {
        inside(reinterpret_cast<const char *>(frame), sizeof *frame);
        keep(frame->caller_no, 50);
        keep(frame->extend_info2, 50);
    }
    void PostServerDisconnect() override { disconnects++; }

    int disconnects = 0;

private:
    void inside(const char *p, size_t n)
    {
        if (p < buffer || p + n > buffer + CCtiClientStack::kReadBufferLen)
            __builtin_trap();
    }
    // A text must end before the zero byte behind the buffer at the latest.
    void text(const char *p)
    {
        inside(p, 1);
        size_t room = buffer + CCtiClientStack::kReadBufferLen + 1 - p;
        if (strnlen(p, room) == room)
            __builtin_trap();
        keep(p, strlen(p));
    }
    void keep(const char *p, size_t n)
    {
        char copy[4097];
        n = n < sizeof copy - 1 ? n : sizeof copy - 1;
        memcpy(copy, p, n);
        copy[n] = '\0';
        sink += copy[0];
    }
    volatile char sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    CheckingOwner owner;
    {
        CCtiClientStack client;
        if (client.Adopt(pair[0], &owner) != 0) {
            close(pair[0]);
        } else {
            owner.buffer = client.node(0).read_buffer;
            client.feed_tcp(0, data, size);
            if (owner.disconnects > 1)
                __builtin_trap();
            // Once dropped, nothing more is sent.
            if (owner.disconnects == 1) {
                IPStateChangeMsgDef state = {};
                if (client.SendIPStateChangeMsg(&state) != -1)
                    __builtin_trap();
            }
        }
    }
    close(pair[1]);
    return 0;
}
