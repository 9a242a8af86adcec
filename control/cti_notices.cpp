// The CTI client's notices, on its socket thread: each keeps what it needs
// of the frame (the notice buffers under m_CallLock, and a heap copy of its
// texts for the handler) and posts to the control's window, never waiting
// for the window thread.
#include "control/mirelda.h"

#include <cstdlib>
#include <cstring>

#include "control/cti_notice_buffers.h"
#include "control/messages.h"
#include "control/text_field.h"
#include "logging/trace.h"
#include "platform/window.h"

using namespace korvant;

namespace {

const char kModule[] = "tamlin";

// Posts an owned copy; the copy is freed here when the post fails (no
// window yet, or the window gone).
void post_copy(HWND hwnd, UINT message, void *copy)
{
    if (!PostMessage(hwnd, message, 0, reinterpret_cast<LPARAM>(copy)))
        free(copy);
}

// A malloc'd copy of a record of texts, or null.
template <typename T>
T *heap_copy(const T &texts)
{
    void *copy = malloc(sizeof texts);
    if (copy)
        memcpy(copy, &texts, sizeof texts);
    return static_cast<T *>(copy);
}

}  // namespace

void CMirelda::PostLoginResponse(int32_t Result)
{
    PostMessage(ControlWindow(), WM_CTI_LOGIN_RESPONSE,
                static_cast<WPARAM>(static_cast<intptr_t>(Result)), 0);
}

void CMirelda::PostLogoffResponse(const char *WorkNo)
{
    LogoffTexts texts = {};
    copy_text_field(texts.WorkNo, WorkNo);
    {
        platform::Lock guard(m_CallLock);
        memset(g_CtiLogoffWorkNo, 0, sizeof g_CtiLogoffWorkNo);
        copy_text_field(g_CtiLogoffWorkNo, texts.WorkNo);
    }
    // The handler gets this answer's own text: a later answer may come
    // before it runs.
    if (LogoffTexts *copy = heap_copy(texts))
        post_copy(ControlWindow(), WM_CTI_LOGOFF_RESPONSE, copy);
}

void CMirelda::PostCallIncome(const char *CallerId, const char *UserInput)
{
    // CallerId is the frame's 50-byte field, which may have no NUL.
    CallIncomeTexts texts = {};
    memcpy(texts.CallerId, CallerId, strnlen(CallerId, sizeof CallIncomeMsgDef::CallerId));
    copy_text_field(texts.UserInput, UserInput);
    {
        platform::Lock guard(m_CallLock);
        memset(g_CtiCallerNo, 0, sizeof g_CtiCallerNo);
        copy_text_field(g_CtiCallerNo, texts.CallerId);
        memset(g_CtiUserInput, 0, sizeof g_CtiUserInput);
        copy_text_field(g_CtiUserInput, texts.UserInput);
    }
    // The buffers are kept whatever the mode: a later transfer names this
    // caller. The setting is one word, read without the lock.
    if (__atomic_load_n(&CallNotifyMode, __ATOMIC_RELAXED) != 1)
        return;
    if (CallIncomeTexts *copy = heap_copy(texts))
        post_copy(ControlWindow(), WM_CTI_CALL_INCOME, copy);
}

void CMirelda::PostQueueNum(int32_t count)
{
    PostMessage(ControlWindow(), WM_CTI_QUEUE_NUM,
                static_cast<WPARAM>(static_cast<intptr_t>(count)), 0);
}

void CMirelda::CallBackAnnounceInfo(const AnnounceMsgDef *frame)
{
    // Each text of the copy ends with a NUL inside its field; the header
    // word stays 0.
    auto *copy = static_cast<AnnounceMsgDef *>(calloc(1, sizeof(AnnounceMsgDef)));
    if (!copy)
        return;
    copy_text_field(copy->Announce, frame->Announce);
    copy_text_field(copy->PhoneNo, frame->PhoneNo);
    trace_write(TRACE_DEBUG, kModule, "CallBackAnnounceInfo,Announce:%s,PhoneNo=%s",
                copy->Announce, copy->PhoneNo);
    post_copy(ControlWindow(), WM_CTI_ANNOUNCE, copy);
}

void CMirelda::PostCallNotify2(const CallNotify2MsgDef *frame)
{
    auto *copy = static_cast<CallNotify2MsgDef *>(calloc(1, sizeof(CallNotify2MsgDef)));
    if (!copy)
        return;
    copy->calltype = frame->calltype;
    copy_text_field(copy->caller_no, frame->caller_no);
    copy_text_field(copy->callee_no, frame->callee_no);
    copy_text_field(copy->ori_caller_no, frame->ori_caller_no);
    copy_text_field(copy->call_id, frame->call_id);
    copy_text_field(copy->extend_info1, frame->extend_info1);
    copy_text_field(copy->extend_info2, frame->extend_info2);
    post_copy(ControlWindow(), WM_CTI_CALL_NOTIFY2, copy);
}

void CMirelda::PostServerDisconnect()
{
    PostMessage(ControlWindow(), WM_CTI_SERVER_DISCONNECT, 0, 0);
}
