// The few engine exports the control object itself calls (levels, stop).
#ifndef CONTROL_ENGINE_API_H
#define CONTROL_ENGINE_API_H

#include <cstdint>

extern "C" {
int32_t ZBAPI_SetMicVolume(float level) __attribute__((weak));
int32_t ZBAPI_SetSpeakerVolume(float level) __attribute__((weak));
int32_t ZBAPI_StopServer() __attribute__((weak));
}

namespace korvant {

inline int32_t engine_set_mic_volume(float level)
{
    return ZBAPI_SetMicVolume ? ZBAPI_SetMicVolume(level) : -1;
}

inline int32_t engine_set_speaker_volume(float level)
{
    return ZBAPI_SetSpeakerVolume ? ZBAPI_SetSpeakerVolume(level) : -1;
}

inline int32_t engine_stop_server()
{
    return ZBAPI_StopServer ? ZBAPI_StopServer() : 0;
}

}  // namespace korvant

#endif
