// Engine callbacks and their way to the window thread: each copies its
// arguments into an EngineEvent and posts it; OnEngineEvent hands the
// record to its handler on the window thread and frees it.
#include "control/engine_event.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "control/messages.h"
#include "control/mirelda.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/app.h"

using namespace korvant;

namespace {

const char kModule[] = "tamlin";

std::string text_of(const char *text)
{
    return text ? text : "";
}

std::string number_text(int value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

std::unique_ptr<EngineEvent> new_event(uint32_t msg, int32_t channel)
{
    std::unique_ptr<EngineEvent> event(new EngineEvent);
    event->msg = msg;
    event->channel = channel;
    return event;
}

// Hands the record to the control's window; without a control, or when the
// post fails, the record goes with the unique_ptr and the event is lost.
void post_event(std::unique_ptr<EngineEvent> event)
{
    CMirelda *control = g_pControl.load();
    if (!control)
        return;
    if (PostMessage(control->ControlWindow(), event->msg, 0,
                    reinterpret_cast<LPARAM>(event.get())))
        event.release();
}

}  // namespace

// The callbacks run on the engine's threads and must not throw back into
// it: a record that cannot be allocated drops its event.

int32_t local_CB_On_RecvOffered(int32_t channel, const char *caller, const char *s2,
                                const char *s3, const char *s4, const char *s5, int32_t number)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_OFFERED, channel);
        event->text[0] = text_of(caller);
        event->text[1] = text_of(s2);
        event->text[2] = text_of(s3);
        event->text[3] = text_of(s4);
        event->text[4] = text_of(s5);
        event->text[5] = number_text(static_cast<int>(static_cast<uint32_t>(number) & 0xFFFFu));
        trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvOffered channel %d caller %s",
                    channel, event->text[0].c_str());
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int32_t local_CB_On_RecvDialing(int32_t channel, const char *caller, const char *callee)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_DIALING, channel);
        event->text[0] = text_of(caller);
        event->text[1] = text_of(callee);
        trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvDialing channel %d sCaller %s sCallee %s",
                    channel, event->text[0].c_str(), event->text[1].c_str());
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int32_t local_CB_On_RecvRinging(int32_t channel)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_RINGING, channel);
        trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvRinging channel %d ", channel);
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int32_t local_CB_On_RecvConnected(int32_t channel)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_CONNECTED, channel);
        trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvConnected channel %d", channel);
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int32_t local_CB_On_RecvIdle(int32_t channel, int32_t code, const char *desc)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_IDLE, channel);
        event->text[0] = number_text(code);
        event->text[1] = text_of(desc);
        trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvIdle channel %d code %d desc %s",
                    channel, code, event->text[1].c_str());
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

int32_t local_CB_On_RecvRegStatus(int32_t user_id, int32_t status, int32_t regtime)
{
    try {
        std::unique_ptr<EngineEvent> event = new_event(WM_ENGINE_REGSTATUS, user_id);
        event->text[0] = number_text(status);
        event->text[1] = number_text(regtime);
        trace_write(TRACE_DEBUG, kModule,
                    "local_CB_On_RecvRegStatus user_id %d statue %d regtime %d", user_id,
                    status, regtime);
        post_event(std::move(event));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

// The recording must exist before this returns: the engine connects the
// call and the microphone to the recorder right after it.
int32_t local_CB_On_RecvMediaActive(int32_t channel)
{
    if (CMirelda *control = g_pControl.load())
        control->StartCallRecording(channel);
    trace_write(TRACE_DEBUG, kModule, "local_CB_On_RecvMediaActive ch %d", channel);
    return 0;
}

LRESULT CMirelda::OnEngineEvent(UINT, WPARAM, LPARAM lParam, BOOL &bHandled)
{
    bHandled = TRUE;
    if (!lParam)
        return 0;
    std::unique_ptr<EngineEvent> event(reinterpret_cast<EngineEvent *>(lParam));
    const std::string *t = event->text;
    // By the record's own msg, not by the message it came under.
    switch (event->msg) {
    case WM_ENGINE_OFFERED:
        On_RecvOffered(event->channel, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(),
                       t[4].c_str(), atoi(t[5].c_str()));
        break;
    case WM_ENGINE_DIALING:
        On_RecvDialing(event->channel, t[0].c_str(), t[1].c_str());
        break;
    case WM_ENGINE_RINGING:
        ZBAPI_Send_StartDXAudio(0);
        break;
    case WM_ENGINE_CONNECTED:
        On_RecvConnected(event->channel);
        break;
    case WM_ENGINE_IDLE:
        On_RecvIdle(event->channel, atoi(t[0].c_str()), t[1].c_str());
        break;
    case WM_ENGINE_REGSTATUS:
        On_RecvRegStatus(event->channel, atoi(t[0].c_str()), atoi(t[1].c_str()));
        break;
    default:
        break;
    }
    return 0;
}
