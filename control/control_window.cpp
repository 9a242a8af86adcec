// The control's window: its message map and the handlers that turn a posted
// report into an event on the window thread.
#include "control/mirelda.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/cti/cti_protocol.h"
#include "control/cti_notice_buffers.h"
#include "control/engine_event.h"
#include "control/messages.h"
#include "control/text_field.h"
#include "logging/trace.h"
#include "platform/text.h"

using namespace korvant;

// Turns messages queued for the control's window into its Fire_ events. ProcessWindowMessage picks
// a handler; numbers travel in wParam, while texts travel in a heap block behind lParam that the
// handler owns. A text handler copies the fields into bounded strings, widens them, fires the
// event and frees the block. Blocks whose message is never dispatched are freed by
// discard_owned_message, which WatchWindow installs, so a new message that carries a block needs
// both a handler and a case there.
char g_CtiCallerNo[256];
char g_CtiUserInput[256];
char g_CtiLogoffWorkNo[256];

namespace {

const char kModule[] = "tamlin";

// A wide copy of 8-bit text in the ANSI code page, freed with the object.
std::u16string wide(const char *text)
{
    return platform::ansi_to_wide(text, strlen(text));
}

// A text field of a frame that may fill its width without a NUL.
std::string field_text(const char *field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

}  // namespace

BOOL CMirelda::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    LRESULT &lResult, DWORD dwMsgMapID)
{
    BOOL bHandled = TRUE;
    // Only message map 0 is served; another map returns before lResult or the watched window is
    // touched.
    if (dwMsgMapID != 0)
        return FALSE;
    // Runs before any dispatch, so the discard hook is in place from the first message handled
    // here. Repeating it is cheap, since WatchWindow compares the handle first.
    WatchWindow(hWnd);
    if (uMsg == WM_TIMER) {
        lResult = OnTimer(uMsg, wParam, lParam, bHandled);
        // OnTimer can clear bHandled to report the timer as unhandled. Either way the message goes
        // no further down this method.
        return bHandled;
    }
    // These two see the message before the switch, and what either of them accepts never reaches
    // the cases below.
    if (ProcessControlMessage(hWnd, uMsg, wParam, lParam, lResult))
        return TRUE;
    if (DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult))
        return TRUE;
    switch (uMsg) {
    case WM_CTI_CALL_INCOME: lResult = OnCallNotify(uMsg, wParam, lParam, bHandled); break;
    case WM_CTI_LOGIN_RESPONSE: lResult = OnLoginResponse(uMsg, wParam, lParam, bHandled); break;
    case WM_CTI_SERVER_DISCONNECT:
        lResult = OnServerDisconnect(uMsg, wParam, lParam, bHandled);
        break;
    case WM_CTI_LOGOFF_RESPONSE:
        lResult = OnLogoffResponse(uMsg, wParam, lParam, bHandled);
        break;
    case WM_CTI_QUEUE_NUM: lResult = OnQueueNum(uMsg, wParam, lParam, bHandled); break;
    case WM_CALL_STATE_CHANGE:
        // The state is a plain number in wParam, so there is no block to free.
        Fire_ChangeState(static_cast<LONG>(wParam));
        lResult = 0;
        break;
    case WM_RECORD_COMPLETE: lResult = OnRecordComplete(uMsg, wParam, lParam, bHandled); break;
    case WM_CTI_CALL_NOTIFY2: lResult = OnCallNotify2(uMsg, wParam, lParam, bHandled); break;
    case WM_CTI_ANNOUNCE: lResult = OnAnnounce(uMsg, wParam, lParam, bHandled); break;
    // The engine messages share one handler, which gets uMsg to tell them apart. Their lParam is
    // an EngineEvent, released with delete and not with free.
    case WM_ENGINE_OFFERED:
    case WM_ENGINE_DIALING:
    case WM_ENGINE_RINGING:
    case WM_ENGINE_CONNECTED:
    case WM_ENGINE_IDLE:
    case WM_ENGINE_REGSTATUS:
        lResult = OnEngineEvent(uMsg, wParam, lParam, bHandled);
        break;
    default:
        return FALSE;
    }
    return bHandled;
}

LRESULT CMirelda::OnCallNotify(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    CallIncomeTexts *texts = reinterpret_cast<CallIncomeTexts *>(lParam);
    // Set before the null test, so a message without a block still counts as handled, though no
    // event is fired.
    bHandled = TRUE;
    if (!texts)
        return 0;
    std::string caller = field_text(texts->CallerId, sizeof texts->CallerId);
    std::string input = field_text(texts->UserInput, sizeof texts->UserInput);
    {
        std::u16string wcaller = wide(caller.c_str());
        std::u16string winput = wide(input.c_str());
        // The event gets bare pointers into the two wide strings, which live only to the end of
        // this inner block. They must outlast the call, so don't pass temporaries that die
        // earlier.
        Fire_CallIncomeNotify(wcaller.c_str(), winput.c_str());
    }
    trace_write(TRACE_DEBUG, kModule, "OnCallNotify:%s;extend_info=%s", caller.c_str(),
                input.c_str());
    // Ends the ownership that came with lParam. The trace above uses the copies in `caller` and
    // `input`, not the block.
    free(texts);
    return 0;
}

LRESULT CMirelda::OnLoginResponse(UINT, WPARAM wParam, LPARAM, BOOL &bHandled)
{
    // Keeps the low 32 bits of wParam, so 0xFFFFFFFF arrives as -1.
    LONG result = static_cast<LONG>(wParam);
    Fire_LoginResponse(result);
    trace_write(TRACE_DEBUG, kModule, "Fire_LoginResponse:%d", result);
    bHandled = TRUE;
    return 0;
}

LRESULT CMirelda::OnServerDisconnect(UINT, WPARAM, LPARAM, BOOL &bHandled)
{
    Fire_ServerDisconnect();
    trace_write(TRACE_DEBUG, kModule, "Fire_ServerDisconnect");
    bHandled = TRUE;
    return 0;
}

LRESULT CMirelda::OnLogoffResponse(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    // The block must come from malloc, because both this handler and discard_owned_message release
    // it with free.
    LogoffTexts *texts = reinterpret_cast<LogoffTexts *>(lParam);
    bHandled = TRUE;
    if (!texts)
        return 0;
    std::string workno = field_text(texts->WorkNo, sizeof texts->WorkNo);
    {
        std::u16string wworkno = wide(workno.c_str());
        Fire_LogoffResponse(wworkno.c_str());
    }
    trace_write(TRACE_DEBUG, kModule, "Fire_LogoffResponse:%s", workno.c_str());
    free(texts);
    return 0;
}

LRESULT CMirelda::OnQueueNum(UINT, WPARAM wParam, LPARAM, BOOL &bHandled)
{
    LONG count = static_cast<LONG>(wParam);
    Fire_QueueNumNotify(count);
    trace_write(TRACE_DEBUG, kModule, "Fire_QueueNumNotify:%d", count);
    bHandled = TRUE;
    return 0;
}

LRESULT CMirelda::OnRecordComplete(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    char *path = reinterpret_cast<char *>(lParam);
    {
        // Unlike the other text handlers, a null block still fires the event, with an empty path.
        // The path is read up to its NUL and has no width limit, so it must be terminated.
        std::u16string wpath = wide(path ? path : "");
        Fire_RecordCompleteNotify(wpath.c_str());
    }
    free(path);
    bHandled = TRUE;
    return 0;
}

LRESULT CMirelda::OnCallNotify2(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    CallNotify2MsgDef *copy = reinterpret_cast<CallNotify2MsgDef *>(lParam);
    bHandled = TRUE;
    if (!copy)
        return 0;
    std::string caller_no = field_text(copy->caller_no, sizeof copy->caller_no);
    std::string callee_no = field_text(copy->callee_no, sizeof copy->callee_no);
    std::string ori_caller_no = field_text(copy->ori_caller_no, sizeof copy->ori_caller_no);
    std::string call_id = field_text(copy->call_id, sizeof copy->call_id);
    std::string extend_info1 = field_text(copy->extend_info1, sizeof copy->extend_info1);
    std::string extend_info2 = field_text(copy->extend_info2, sizeof copy->extend_info2);
    // Used as it stands: CCtiClientStack::dispatch already turns calltype into host order before
    // it calls PostCallNotify2, and a second conversion would swap the bytes back.
    LONG calltype = copy->calltype;

    char line[512];
    // Long fields may cut the line at 511 characters. That shortens the trace only, as the event
    // below gets the full strings.
    snprintf(line, sizeof line,
             "calltype:%d,caller_no:%s,callee_no:%s,ori_caller_no:%s,call_id:%s,"
             "extend_info1:%s,extend_info2:%s",
             calltype, caller_no.c_str(), callee_no.c_str(), ori_caller_no.c_str(),
             call_id.c_str(), extend_info1.c_str(), extend_info2.c_str());
    // The line goes in as an argument because its fields come from the server, and a "%" in them
    // would otherwise be read as a format.
    trace_write(TRACE_DEBUG, kModule, "%s", line);
    {
        // Named variables keep all six wide texts alive until Fire_CallNotify2 has returned.
        std::u16string w1 = wide(caller_no.c_str()), w2 = wide(callee_no.c_str()),
                       w3 = wide(ori_caller_no.c_str()), w4 = wide(call_id.c_str()),
                       w5 = wide(extend_info1.c_str()), w6 = wide(extend_info2.c_str());
        Fire_CallNotify2(calltype, w1.c_str(), w2.c_str(), w3.c_str(), w4.c_str(), w5.c_str(),
                         w6.c_str());
    }
    free(copy);
    return 0;
}

LRESULT CMirelda::OnAnnounce(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    AnnounceMsgDef *copy = reinterpret_cast<AnnounceMsgDef *>(lParam);
    bHandled = TRUE;
    if (!copy)
        return 0;
    // Bounded by the field's width, so an announcement that fills it without a NUL is still read
    // correctly.
    std::string announce = field_text(copy->Announce, sizeof copy->Announce);
    trace_write(TRACE_DEBUG, kModule, "OnAnnounce:%s", announce.c_str());
    {
        std::u16string wannounce = wide(announce.c_str());
        Fire_AnnounceInfo(wannounce.c_str());
    }
    free(copy);
    return 0;
}

namespace {

// Frees the owned block of a message that the window drops unhandled (the
// window destroyed with the message still queued).
void discard_owned_message(HWND, UINT message, WPARAM, LPARAM lParam, void *)
{
    // The grouping must match how each block was allocated: free for the CTI and recording blocks,
    // delete for engine events. Messages that carry only a number must stay out, or that lParam
    // would be freed as a pointer. A null lParam is harmless in both groups.
    switch (message) {
    case WM_CTI_CALL_INCOME:
    case WM_CTI_LOGOFF_RESPONSE:
    case WM_RECORD_COMPLETE:
    case WM_CTI_CALL_NOTIFY2:
    case WM_CTI_ANNOUNCE:
        free(reinterpret_cast<void *>(lParam));
        break;
    case WM_ENGINE_OFFERED:
    case WM_ENGINE_DIALING:
    case WM_ENGINE_RINGING:
    case WM_ENGINE_CONNECTED:
    case WM_ENGINE_IDLE:
    case WM_ENGINE_REGSTATUS:
        // The cast back to EngineEvent is needed so that its destructor runs.
        delete reinterpret_cast<EngineEvent *>(lParam);
        break;
    default:
        break;
    }
}

}  // namespace

void CMirelda::WatchWindow(HWND hWnd)
{
    // Installs the hook once per window handle. A window created anew has another handle and gets
    // its own hook; a null handle is ignored and leaves the remembered one unchanged.
    if (hWnd && hWnd != m_hWatchedWnd) {
        platform::set_window_discard(hWnd, &discard_owned_message, nullptr);
        m_hWatchedWnd = hWnd;
    }
}
