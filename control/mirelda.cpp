// The control object: construction defaults, sizing, safety options and the
// teardown that stops everything the process shares.
#include "control/mirelda.h"

#include "control/cti/cti_client.h"
#include "control/korvant_resources.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "logging/trace.h"

std::atomic<CMirelda *> g_pControl{nullptr};
CCtiClientStack *m_CtiClientStack = nullptr;

HRESULT CMirelda::FinalConstruct()
{
    // No area on the container: 0 x 0 pixels as HIMETRIC.
    SIZEL pixels = {0, 0};
    SIZEL extent = platform::pixels_to_himetric(pixels);
    static_cast<IOleObject *>(this)->SetExtent(DVASPECT_CONTENT, &extent);

    RECT pos = m_rcPos;
    pos.right = pos.left;
    pos.bottom = pos.top;
    set_position(pos);

    SetSettingsDefaults();

    // The upload thread reads the five FTP settings for each upload.
    m_Upload.copy_ftp_settings = [this](FtpSettings *out) {
        platform::Lock guard(m_CallLock);
        korvant::copy_text_field(out->FtpServerIp, FtpServerIp);
        korvant::copy_text_field(out->FtpUserName, FtpUserName);
        korvant::copy_text_field(out->FtpPasswd, FtpPasswd);
        out->FtpPort = FtpPort;
        out->FtpMode = FtpMode;
    };
    return S_OK;
}

void CMirelda::FinalRelease()
{
    // Messages still queued when the window goes free what they own.
    WatchWindow(m_hWnd);

    ZBAPI_StopServer();
    g_pControl.store(nullptr);

    if (m_CtiClientStack) {
        trace_write(TRACE_DEBUG, "tamlin", "delete m_CtiClientStack");
        delete m_CtiClientStack;
        m_CtiClientStack = nullptr;
    }

    // The thread sees the cleared flag at its next poll or after the upload
    // it is doing.
    upload_thread_stop(&m_Upload);
    trace_write(TRACE_DEBUG, "tamlin", "FinalRelease");
}

DWORD CMirelda::misc_status()
{
    return korvant::kOleMisc;
}

STDMETHODIMP CMirelda::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                              VARIANT *result, EXCEPINFO *, UINT *arg_err)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    return InvokeMethod(id, flags, params, result, arg_err);
}
