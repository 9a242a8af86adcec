// The engine's module state, shared by its files: one account, one current
// call, one recorder, one hold-music player, the host callbacks and the
// configuration values. The host calls on one thread, the stack's worker
// writes and reads the call's state in the handlers: those words are atomic.
#ifndef ENGINE_ENGINE_STATE_H
#define ENGINE_ENGINE_STATE_H

#include <atomic>
#include <cstdint>

#include "engine/zbapi.h"
#include "logging/trace.h"

namespace tessaro {

// The configuration values of the "zbsrv.sip." keys (field sizes include the NUL).
struct EngineConfig {
    int32_t ip_port = 0;
    char reg1_displayname[32] = {0};
    char reg1_username[20] = {0};
    char reg1_authorization[20] = {0};
    char reg1_domain[52] = {0};
    char reg1_proxy[52] = {0};
    char reg1_password[20] = {0};
    char stun_server[52] = {0};
    char prefered_codec[20] = {0};
    char iflog[12] = {0};
    char dtmf[12] = {0};
    char ifrec[12] = {0};
    int32_t ifvad = 0;
    int32_t ifaec = 0;
    int32_t channels = 1;
    int32_t reg1_expire = 0;
};

extern EngineConfig g_cfg;

struct HostCallbacks {
    CB_On_RecvConnected connected = nullptr;
    CB_On_RecvOffered offered = nullptr;
    CB_On_RecvDialing dialing = nullptr;
    CB_On_RecvIdle idle = nullptr;
    CB_On_RecvRinging ringing = nullptr;
    CB_On_RecvRegStatus reg_status = nullptr;
    CB_On_RecvMediaActive media_active = nullptr;
};

extern HostCallbacks g_cb;

extern std::atomic<int32_t> g_call_id;         // current call, -1 none
extern std::atomic<int32_t> g_acc_id;          // the one account, -1 none
extern std::atomic<int32_t> g_call_conf_slot;  // current call's audio slot; kept after the call
extern std::atomic<int32_t> g_rec_id;          // call recorder, -1 none
extern std::atomic<int32_t> g_rec_port;        // recorder's slot, -1 none
extern std::atomic<int32_t> g_hold_slot;       // looping hold-music player's slot, -1 none

// The sound device's slot: from it the microphone, to it the speaker.
constexpr int SOUND_SLOT = 0;

// The whole-text, byte-exact comparison of keys and switch values.
bool text_equals(const char *text, const char *expected);

// Copies text into a field of the given capacity, cut to capacity less one, NUL-terminated.
void copy_field(char *dst, unsigned capacity, const char *text);

// "\"display\"<sip:user@domain>" into buf (capacity bytes). Quotes and
// backslashes of the display name are escaped and control characters
// dropped, so no text can end the header early.
void format_identity(char *buf, unsigned capacity, const char *display, const char *user,
                     const char *domain);

// Closes the recorder if one exists: unwires it from the call and the
// microphone, destroys it (completing the file) and clears its ids.
// Returns the destroy status, 0 without a recorder.
int32_t close_recorder();

}  // namespace tessaro

// Every engine trace line: level TRACE_DEBUG, module "pjsip".
#define ENGINE_TRACE(...) trace_write(TRACE_DEBUG, "pjsip", __VA_ARGS__)

#endif
