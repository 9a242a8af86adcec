// Engine start-up from the control: InitIp configures the engine from the
// settings, registers the callbacks, starts it, and then makes this control
// the target of engine events, with its keep-alive timer and upload thread.
#include "control/mirelda.h"

#include <cstdio>
#include <cstring>

#include "control/engine_event.h"
#include "control/record_queue.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/app.h"
#include "platform/msgbox.h"

namespace {

const char kModule[] = "tamlin";
constexpr UINT_PTR kIdleTimer = 1;
constexpr int64_t kMaxTimerMs = 0x7FFFFFFF;

// The Domain that silences the start-up failure box.
bool is_quiet_domain(const char *domain)
{
    return strcmp(domain, "0.0.0.0:2080") == 0;
}

}  // namespace

STDMETHODIMP CMirelda::InitIp(LONG *ret)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());

    // The engine takes one start until it is stopped, and the timer, queue
    // and upload thread of the first start keep running.
    if (g_pControl.load()) {
        trace_write(TRACE_DEBUG, kModule, "InitIp refused: the engine is started already");
        if (ret)
            *ret = ZBAPI_START_ESTACK;
        return S_OK;
    }

    InitParams();
    trace_write(TRACE_DEBUG, "Korvant", "InitParams finished");

    ZBAPI_Create_Env();
    const struct {
        const char *key;
        const char *value;
    } keys[] = {
        {"zbsrv.sip.server.model", "0"},
        {"zbsrv.sip.ip.port", sip_port},
        {"zbsrv.sip.rtpstartrange", rtp_start_port},
        {"zbsrv.sip.rtpendrange", rtp_end_port},
        {"zbsrv.sip.reg.client.num", "1"},
        {"zbsrv.sip.reg1.displayname", DisplayName},
        {"zbsrv.sip.reg1.username", UserName},
        {"zbsrv.sip.reg1.domain", Domain},
        {"zbsrv.sip.reg1.proxy", Proxy},
        {"zbsrv.sip.reg1.authorization", Authorization},
        {"zbsrv.sip.reg1.password", Pwd},
        {"zbsrv.sip.reg1.expire", RegExpires},
        {"zbsrv.sip.stun.server", stun_server},
        {"zbsrv.sip.prefered.codec", AudioCodec},
        {"zbsrv.sip.iflog", Iflog},
        {"zbsrv.sip.ifrec", IfRecord},
        {"zbsrv.sip.dtmf", DtmfMode},
        {"zbsrv.sip.ifvad", IfVAD},
        {"zbsrv.sip.ifaec", IfAEC},
        {"zbsrv.sip.channels", ChannelNum},
    };
    for (const auto &k : keys)
        ZBAPI_CFG_SetValue(k.key, k.value);

    ZBAPI_SetCB_On_RecvConnected(local_CB_On_RecvConnected);
    ZBAPI_SetCB_On_RecvOffered(local_CB_On_RecvOffered);
    ZBAPI_SetCB_On_RecvDialing(local_CB_On_RecvDialing);
    ZBAPI_SetCB_On_RecvIdle(local_CB_On_RecvIdle);
    ZBAPI_SetCB_On_RecvRinging(local_CB_On_RecvRinging);
    ZBAPI_SetCB_On_RecvRegStatus(local_CB_On_RecvRegStatus);
    ZBAPI_SetCB_On_RecvMediaActive(local_CB_On_RecvMediaActive);

    // Formatted first and written as text: a '%' in a setting stays as it is.
    // No password goes into it.
    char line[2048];
    snprintf(line, sizeof line,
             "UserName:%s,Domain=%s,"
             "AudioCodec=%s,DtmfMode=%s,Iflog=%s,IfRecord=%s,IfCompress=%d,IfSendRecordMsg=%d,"
             "RecordDir=%s,FtpServerIp=%s,FtpPort=%d,FtpUserName=%s,"
             "\t\t\t\t\t "
             "IncomingMode=%d,IfUpload=%d,MicVolume=%.1f,SpeakerVolume=%.1f,FtpMode=%d,"
             "ConnectRecord=%d,IfVAD=%s,IfAEC=%s,IntervalSendIdleMsg=%d,ChannelNum=%s,"
             "RegExpires=%s,CallNotifyMode=%d,IfAutoPickUp=%d,RingName=%s,HoldType=%d",
             UserName, Domain, AudioCodec, DtmfMode, Iflog, IfRecord, IfCompress,
             IfSendRecordMsg, m_userdir, FtpServerIp, FtpPort, FtpUserName, IncomingMode,
             IfUpload, static_cast<double>(MicVolume), static_cast<double>(SpeakerVolume),
             FtpMode, ConnectRecord, IfVAD, IfAEC, IntervalSendIdleMsg, ChannelNum, RegExpires,
             CallNotifyMode, IfAutoPickUp, RingName, HoldType);
    trace_write(TRACE_DEBUG, kModule, "%s", line);

    // Records still queued when the window goes are freed.
    WatchWindow(m_hWnd);

    // Target before the start: a registrar may answer while ZBAPI_StartServer
    // runs, and a refusal dropped then would never show its box. The records
    // wait in the window's queue until this thread pumps again. Also after a
    // failed start, events from now on reach this control.
    g_pControl.store(this);

    int32_t r = ZBAPI_StartServer();
    if (r < 0) {
        if (!is_quiet_domain(Domain))
            MessageBoxA(BoxOwner(),
                        "ZBAPI_StartServer Failed! Please check if SIP port is being used by "
                        "another application!",
                        "Error", MB_OK);
        trace_write(TRACE_DEBUG, kModule, "ZBAPI_StartServer failed,return %d", r);
        if (ret)
            *ret = r;
    } else {
        trace_write(TRACE_DEBUG, kModule, "ZBAPI_StartServer success,return %d", r);
        if (ret)
            *ret = 0;
        ZBAPI_SetMicVolume(MicVolume);
        ZBAPI_SetSpeakerVolume(SpeakerVolume);
    }

    if (IntervalSendIdleMsg > 0) {
        int64_t period = static_cast<int64_t>(IntervalSendIdleMsg) * 1000;
        if (period > kMaxTimerMs)
            period = kMaxTimerMs;
        SetTimer(m_hWnd, kIdleTimer, static_cast<UINT>(period), nullptr);
    }

    if (strcmp(IfRecord, "1") == 0 && IfUpload == 1) {
        m_Upload.m_hWnd = m_hWnd;
        if (!m_Upload.m_hUploadThread)
            record_queue_init(&RecordQueue);
        if (upload_thread_start(&m_Upload)) {
            trace_write(TRACE_DEBUG, kModule, "Create upload thread success");
        } else {
            MessageBoxA(BoxOwner(), "Create upload thread failed", "", MB_OK);
            trace_write(TRACE_DEBUG, kModule, "Create upload thread failed");
        }
    }
    return S_OK;
}

HWND CMirelda::BoxOwner()
{
    HWND owner = m_hWnd;
    if (!owner && m_spInPlaceSite)
        m_spInPlaceSite->GetWindow(&owner);
    return owner;
}
