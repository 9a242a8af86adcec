// The control's settings: the members the host fills through SetValue, the
// few read from "param.txt" at every engine start, and their defaults.
#ifndef CONTROL_MIRELDA_SETTINGS_H
#define CONTROL_MIRELDA_SETTINGS_H

#include <cstdint>

#include "platform/sync.h"

// Default of the "param.txt" key "stun_server". The engine stores it and uses
// no STUN server, so any well-formed address will do.
#define KORVANT_DEFAULT_STUN_SERVER "stun.l.google.com:19302"

// Settings part of the control object. Members keep the names and the order
// in which the control declares them; capacities count the NUL.
class CMireldaSettings {
public:
    // The control lock: guards the state that foreign threads (engine
    // callbacks, CTI socket thread, upload thread) share with the window
    // thread. Held only while such state is copied in or out.
    platform::Mutex m_CallLock;

    char sip_port[20];
    char rtp_start_port[20];
    char rtp_end_port[20];
    char DisplayName[20];
    char UserName[20];
    char Domain[50];
    char Proxy[50];
    char Authorization[20];
    char Pwd[20];
    char stun_server[50];
    char AudioCodec[20];
    char RegExpires[20];
    char Iflog[10];
    char IfVAD[10];
    char IfAEC[10];
    char ChannelNum[10];
    int32_t IncomingMode;
    int32_t ConnectRecord;
    int32_t IfAutoPickUp;
    int32_t HoldType;
    char RingName[256];
    char IfRecord[10];       // read by the engine's thread: m_CallLock
    char DtmfMode[10];
    int32_t IfUpload;
    int32_t IfCompress;
    int32_t IfSendRecordMsg;
    char FtpServerIp[30];    // the five FTP settings are read by the upload
    char FtpUserName[20];    // thread: m_CallLock
    char FtpPasswd[22];
    int32_t FtpPort;
    char m_userdir[256];     // "RecordDir"; read by the engine's thread: m_CallLock
    float MicVolume;
    float SpeakerVolume;
    int32_t FtpMode;
    int32_t IntervalSendIdleMsg;
    int32_t CallNotifyMode;

    CMireldaSettings();

    // Construction values of every setting.
    void SetSettingsDefaults();

    // SetValue on 8-bit texts: stores one setting and returns 1 for a known
    // name, -1 (after the agent has closed the box) for an unknown one.
    int32_t StoreSetting(const char *name, const char *value);

    // Loads the "param.txt" settings and derives the three copies. Returns 0.
    int InitParams();
};

#endif
