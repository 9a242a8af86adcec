// Call recording to a WAV file through one recorder, and the sound device's
// microphone and speaker levels.
#include <string>

#include "engine/engine_state.h"
#include "engine/stack/ua.h"
#include "platform/fs.h"

namespace tessaro {

int32_t close_recorder()
{
    if (g_rec_id == -1)
        return 0;
    ua_conf_disconnect(g_call_conf_slot, g_rec_port);
    ua_conf_disconnect(SOUND_SLOT, g_rec_port);
    ua_status st = ua_recorder_destroy(g_rec_id);
    g_rec_id = -1;
    g_rec_port = -1;
    return st;
}

namespace {

// The stack refuses levels below 0.0 and levels before the bridge exists;
// the engine holds to that itself (a NaN is no level either).
bool level_accepted(float level)
{
    return level >= 0.0f && media_is_initialised();
}

}  // namespace

}  // namespace tessaro

using namespace tessaro;

extern "C" ZBAPI int32_t ZBAPI_Send_RecordAudio2(int32_t, const char *path, ...)
{
    if (text_equals(g_cfg.ifrec, "0"))
        return 0;
    // One recorder at a time: an earlier one is completed first.
    close_recorder();
    // "\" separates folders here as in every file name of the system.
    std::string file = platform::native_path(path ? path : "");
    ua_recorder_id id = -1;
    ua_status st = ua_recorder_create(file.c_str(), 0, nullptr, 0, 0, &id);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_recorder_create error %d recfile %s", st, path ? path : "");
        return st;
    }
    int32_t port = ua_recorder_get_conf_port(id);
    g_rec_id = id;
    g_rec_port = port;
    ENGINE_TRACE("pjsua_recorder_create succ , rec_port %d", port);
    return 0;
}

extern "C" ZBAPI int32_t ZBAPI_Send_StopRecord(void)
{
    if (text_equals(g_cfg.ifrec, "0"))
        return 0;
    // The call's end closes the recorder on the worker under this lock: the
    // two never both close it.
    ua_lock lock;
    return close_recorder();
}

extern "C" ZBAPI int32_t ZBAPI_SetMicVolume(float level)
{
    if (!level_accepted(level))
        return UA_EINVAL;
    return ua_conf_adjust_rx_level(SOUND_SLOT, level);
}

extern "C" ZBAPI int32_t ZBAPI_SetSpeakerVolume(float level)
{
    if (!level_accepted(level))
        return UA_EINVAL;
    return ua_conf_adjust_tx_level(SOUND_SLOT, level);
}

namespace {

// Levels of what the bridge receives from (mic) and sends to (speaker) the
// sound device, as 0.0 to 1.0; 0.0 when the stack cannot give them.
float signal_level(bool received)
{
    if (!media_is_initialised())
        return 0.0f;
    unsigned tx = 0, rx = 0;
    if (ua_conf_get_signal_level(SOUND_SLOT, &tx, &rx) != UA_SUCCESS)
        return 0.0f;
    return static_cast<float>(received ? rx : tx) / 255.0f;
}

}  // namespace

extern "C" ZBAPI float ZBAPI_GetMicVolume(void)
{
    return signal_level(true);
}

extern "C" ZBAPI float ZBAPI_GetSpeakerVolume(void)
{
    return signal_level(false);
}
