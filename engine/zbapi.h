// Tessaro's public interface: the ZBAPI_* exports and the seven host
// callback types. Texts are caller-owned NUL-terminated 8-bit strings, valid
// only during the call; the engine copies whatever it keeps.
#ifndef ENGINE_ZBAPI_H
#define ENGINE_ZBAPI_H

#include <stdint.h>

#define ZBAPI __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// --- host callbacks ------------------------------------------------------
// Called on the stack's worker thread, or on the host's thread inside
// ZBAPI_Send_Answer, ZBAPI_Send_HangUp and ZBAPI_StopServer. Results are
// ignored. Text arguments are valid only during the callback.

// channel: the new call's index; caller: its remote identity (From); the
// four further texts are null and number is 0.
typedef int32_t (*CB_On_RecvOffered)(int32_t channel, const char *caller, const char *text2,
                                     const char *text3, const char *text4, const char *text5,
                                     int32_t number);
// channel: the call's index; both texts null.
typedef int32_t (*CB_On_RecvDialing)(int32_t channel, const char *caller, const char *callee);
// channel 0.
typedef int32_t (*CB_On_RecvConnected)(int32_t channel);
// channel 0, code 0, description null.
typedef int32_t (*CB_On_RecvIdle)(int32_t channel, int32_t code, const char *description);
// channel 0: the call's media became active (not that the far end rings).
typedef int32_t (*CB_On_RecvRinging)(int32_t channel);
// channel 0; the host may create the call's recorder inside it.
typedef int32_t (*CB_On_RecvMediaActive)(int32_t channel);
// account: the account's index; status: SIP code or stack status; regtime 0.
typedef int32_t (*CB_On_RecvRegStatus)(int32_t account, int32_t status, int32_t regtime);

// Each stores a non-null fn (a null fn changes nothing) and returns fn.
ZBAPI intptr_t ZBAPI_SetCB_On_RecvConnected(CB_On_RecvConnected fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvOffered(CB_On_RecvOffered fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvDialing(CB_On_RecvDialing fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvIdle(CB_On_RecvIdle fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvRinging(CB_On_RecvRinging fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvRegStatus(CB_On_RecvRegStatus fn);
ZBAPI intptr_t ZBAPI_SetCB_On_RecvMediaActive(CB_On_RecvMediaActive fn);

// --- environment and configuration ----------------------------------------

// Sets "zbsrv.sip.ifrec", "zbsrv.sip.dtmf" and "zbsrv.sip.iflog" to "0" and
// the SIP port to 5892; every other value keeps what it had.
ZBAPI void ZBAPI_Create_Env(void);
// Does nothing.
ZBAPI void ZBAPI_Destroy_Env(void);
// Does nothing; the argument is ignored.
ZBAPI void ZBAPI_Send_StartDXAudio(int32_t channel);
// Stores one "zbsrv.sip." value; unknown keys and null texts are ignored.
// The result is informational only: 0 stored, -1 nothing stored.
ZBAPI int32_t ZBAPI_CFG_SetValue(const char *key, const char *value);

// --- start and stop --------------------------------------------------------

// Result codes of ZBAPI_StartServer.
enum {
    ZBAPI_START_OK = 0,
    ZBAPI_START_ESTACK = -1,      // stack creation or initialisation failed, or already started
    ZBAPI_START_ETRANSPORT = -2,  // SIP UDP transport (port in use)
    ZBAPI_START_ESTART = -3,      // starting the stack
    ZBAPI_START_EACCOUNT = -4,    // adding the account
    ZBAPI_START_ECODEC = -5,      // preferred codec matches none
    ZBAPI_START_ETHREAD = -7,     // registering the calling thread
};

// Brings the user agent up and registers the account. A second start without
// ZBAPI_StopServer in between is refused with -1 (a failed start counts as a
// start: stop it before trying again).
ZBAPI int32_t ZBAPI_StartServer(void);
// Takes the user agent down (calls end, unregisters); returns 0.
ZBAPI int32_t ZBAPI_StopServer(void);

// --- call commands ---------------------------------------------------------
// The channel arguments are ignored: the engine works on its one current call.

// 0, or the stack's status (420006 without a sound device).
ZBAPI int32_t ZBAPI_Send_Make(int32_t channel, const char *uri, const char *display);
// The stack's status (70004 without a current call).
ZBAPI int32_t ZBAPI_Send_Answer(int32_t channel);
// Ends every call.
ZBAPI void ZBAPI_Send_HangUp(int32_t channel);
// Blind transfer by REFER: -1 without a current call, 0, or the stack's status.
ZBAPI int32_t ZBAPI_Send_Transfer(int32_t channel, const char *target);
// Low byte of hold not 0: hold; otherwise resume.
ZBAPI void ZBAPI_Send_Hold(int32_t channel, int32_t hold);
// mode 1 also stops the agent hearing the far end; text and number ignored.
// Returns the status of connecting the hold music (70004 without a player).
ZBAPI int32_t ZBAPI_Send_StartMusicOnHold(int32_t channel, const char *text, int32_t mode,
                                          int32_t number);
ZBAPI int32_t ZBAPI_Send_StopMusicOnHold(int32_t channel);

// --- DTMF ------------------------------------------------------------------

// By "zbsrv.sip.dtmf": "1" SIP INFO, "2" in-band tones, otherwise RFC 2833.
ZBAPI void ZBAPI_Send_PlayDTMFStr(int32_t channel, const char *digits);

// --- recording and levels --------------------------------------------------

// Creates the call's recorder on path (8 kHz 16-bit mono PCM WAV); further
// arguments are ignored. 0 when recording is off ("zbsrv.sip.ifrec" "0") or
// the recorder was created, otherwise the stack's status. A recorder that
// exists already is closed first.
ZBAPI int32_t ZBAPI_Send_RecordAudio2(int32_t channel, const char *path, ...);
// 0, or the recorder's destroy status.
ZBAPI int32_t ZBAPI_Send_StopRecord(void);
// Gains on the sound device's slot: 1.0 unchanged, 0.0 mute. The stack's
// status: 70004 for a level below 0.0 or before the start.
ZBAPI int32_t ZBAPI_SetMicVolume(float level);
ZBAPI int32_t ZBAPI_SetSpeakerVolume(float level);
// Last frame's signal level of the microphone / speaker, 0.0 to 1.0;
// 0.0 before the start.
ZBAPI float ZBAPI_GetMicVolume(void);
ZBAPI float ZBAPI_GetSpeakerVolume(void);

#ifdef __cplusplus
}
#endif

#endif
