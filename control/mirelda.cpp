// The control object: construction defaults, sizing, safety options and the
// teardown that stops everything the process shares.
#include "control/mirelda.h"

#include "control/korvant_resources.h"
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

    StopUploadThread();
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

void CMirelda::StopUploadThread()
{
    m_bUploadRun.store(0);
}
