// An engine event on its way from the engine's thread to the control's
// window thread, and the seven callbacks that InitIp registers.
#ifndef CONTROL_ENGINE_EVENT_H
#define CONTROL_ENGINE_EVENT_H

#include <cstdint>
#include <string>

// Allocated by a callback, posted as lParam of its message and deleted by
// the window thread after the handler (or by the callback when no post).
struct EngineEvent {
    uint32_t msg = 0;      // the message it is posted under; picks the handler
    int32_t channel = 0;   // the callback's first argument
    std::string text[20];  // argument texts; numbers as "%d"
};

// The engine's callbacks. All but media active post a record to the window
// of g_pControl and return at once; media active starts the recording on
// the calling thread. Without g_pControl an event is traced and dropped.
int32_t local_CB_On_RecvOffered(int32_t channel, const char *caller, const char *s2,
                                const char *s3, const char *s4, const char *s5, int32_t number);
int32_t local_CB_On_RecvDialing(int32_t channel, const char *caller, const char *callee);
int32_t local_CB_On_RecvRinging(int32_t channel);
int32_t local_CB_On_RecvConnected(int32_t channel);
int32_t local_CB_On_RecvIdle(int32_t channel, int32_t code, const char *desc);
int32_t local_CB_On_RecvRegStatus(int32_t user_id, int32_t status, int32_t regtime);
int32_t local_CB_On_RecvMediaActive(int32_t channel);

#endif
