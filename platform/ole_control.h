// Default implementations of what a container needs of an embedded
// control: siting, in-place activation (the control's window is created on
// the activating thread), extent, deactivation, views (nothing is drawn),
// persistence (nothing is kept), class information and safety options.
//
// T (the control class, CRTP) provides:
//   static const CLSID &class_id();
//   static const platform::TypeLibData &type_lib();
//   BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT &, DWORD map_id);
// and may hide:
//   static DWORD misc_status();                 // OLEMISC_* bits, default 0
//   static bool supports_error_info(REFIID);    // default false
#ifndef PLATFORM_OLE_CONTROL_H
#define PLATFORM_OLE_CONTROL_H

#include "platform/com_object.h"
#include "platform/ole.h"
#include "platform/window.h"

#include <atomic>
#include <vector>

namespace platform {

template <class T>
class OleControl : public IViewObjectEx,
                   public IOleInPlaceObjectWindowless,
                   public IOleInPlaceActiveObject,
                   public IOleControl,
                   public IOleObject,
                   public IPersistStreamInit,
                   public IPersistStorage,
                   public ISupportErrorInfo,
                   public ISpecifyPropertyPages,
                   public IQuickActivate,
                   public IDataObject,
                   public IProvideClassInfo2 {
public:
    OleControl()
    {
        m_sizeExtent = SIZEL{0, 0};
        m_rcPos = RECT{0, 0, 0, 0};
    }
    ~OleControl()
    {
        if (HWND hwnd = m_hWnd.exchange(nullptr))
            DestroyWindow(hwnd);
        release(m_spInPlaceSite);
        release(m_spClientSite);
        release(m_spViewAdvise);
        for (IAdviseSink *s : m_oleAdvise)
            if (s)
                s->Release();
    }

    static DWORD misc_status() { return 0; }
    static bool supports_error_info(REFIID) { return false; }

    // ---- IOleObject ----
    STDMETHODIMP SetClientSite(IOleClientSite *site) override
    {
        if (site)
            site->AddRef();
        release(m_spClientSite);
        m_spClientSite = site;
        return S_OK;
    }
    STDMETHODIMP GetClientSite(IOleClientSite **site) override
    {
        if (!site)
            return E_POINTER;
        *site = m_spClientSite;
        if (*site)
            (*site)->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD) override
    {
        InPlaceDeactivate();
        for (IAdviseSink *&s : m_oleAdvise)
            if (s) {
                s->OnClose();
                s->Release();
                s = nullptr;
            }
        return S_OK;
    }
    STDMETHODIMP SetMoniker(DWORD, IMoniker *) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **mk) override
    {
        if (mk)
            *mk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP InitFromData(IDataObject *, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject **data) override
    {
        if (data)
            *data = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite *site, LONG, HWND,
                        LPCRECT pos) override
    {
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(verb, site, pos);
        case OLEIVERB_HIDE:
            return UIDeactivate();
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;
        case OLEIVERB_OPEN:
            return E_NOTIMPL;
        default:
            if (verb > 0) {
                HRESULT hr = InPlaceActivate(OLEIVERB_PRIMARY, site, pos);
                return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
            }
            return E_NOTIMPL;
        }
    }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB **verbs) override
    {
        if (verbs)
            *verbs = nullptr;
        return OLE_S_USEREG;
    }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID *clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = T::class_id();
        return S_OK;
    }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR *type) override
    {
        if (type)
            *type = nullptr;
        return OLE_S_USEREG;
    }
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL *size) override
    {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!size)
            return E_POINTER;
        m_sizeExtent = *size;
        return S_OK;
    }
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL *size) override
    {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!size)
            return E_POINTER;
        *size = m_sizeExtent;
        return S_OK;
    }
    STDMETHODIMP Advise(IAdviseSink *sink, DWORD *cookie) override
    {
        if (!sink || !cookie)
            return E_POINTER;
        sink->AddRef();
        m_oleAdvise.push_back(sink);
        *cookie = static_cast<DWORD>(m_oleAdvise.size());
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (cookie == 0 || cookie > m_oleAdvise.size() || !m_oleAdvise[cookie - 1])
            return OLE_E_NOCONNECTION;
        m_oleAdvise[cookie - 1]->Release();
        m_oleAdvise[cookie - 1] = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA **advise) override
    {
        if (advise)
            *advise = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD *status) override
    {
        if (!status)
            return E_POINTER;
        *status = T::misc_status();
        return S_OK;
    }
    STDMETHODIMP SetColorScheme(LOGPALETTE *) override { return E_NOTIMPL; }

    // ---- IOleWindow, IOleInPlaceObject(Windowless) ----
    STDMETHODIMP GetWindow(HWND *hwnd) override
    {
        if (!hwnd)
            return E_POINTER;
        *hwnd = m_hWnd.load();
        return *hwnd ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InPlaceDeactivate() override
    {
        if (!m_bInPlaceActive)
            return S_OK;
        UIDeactivate();
        m_bInPlaceActive = false;
        // Cleared before the window goes: a post that reads the handle from
        // now on fails, and one that read it before fails too or is dropped
        // with the window's queue (through its discard hook).
        if (HWND hwnd = m_hWnd.exchange(nullptr))
            DestroyWindow(hwnd);
        if (m_spInPlaceSite)
            m_spInPlaceSite->OnInPlaceDeactivate();
        release(m_spInPlaceSite);
        return S_OK;
    }
    STDMETHODIMP UIDeactivate() override
    {
        if (!m_bUIActive)
            return S_OK;
        m_bUIActive = false;
        if (m_spInPlaceSite)
            m_spInPlaceSite->OnUIDeactivate(FALSE);
        return S_OK;
    }
    STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT) override
    {
        if (!pos)
            return E_POINTER;
        m_rcPos = *pos;
        return S_OK;
    }
    STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT *) override
    {
        return S_FALSE;  // a windowed control gets its messages through its window
    }
    STDMETHODIMP GetDropTarget(IDropTarget **target) override
    {
        if (target)
            *target = nullptr;
        return E_NOTIMPL;
    }

    // ---- IOleInPlaceActiveObject ----
    STDMETHODIMP TranslateAccelerator(LPMSG) override { return S_FALSE; }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

    // ---- IOleControl ----
    STDMETHODIMP GetControlInfo(CONTROLINFO *info) override
    {
        if (!info)
            return E_POINTER;
        info->hAccel = nullptr;
        info->cAccel = 0;
        info->dwFlags = 0;
        return S_OK;
    }
    STDMETHODIMP OnMnemonic(MSG *) override { return E_NOTIMPL; }
    STDMETHODIMP OnAmbientPropertyChange(DISPID) override { return S_OK; }
    STDMETHODIMP FreezeEvents(BOOL freeze) override
    {
        m_nFreezeEvents += freeze ? 1 : (m_nFreezeEvents > 0 ? -1 : 0);
        return S_OK;
    }

    // ---- IViewObject, IViewObject2, IViewObjectEx ----
    STDMETHODIMP Draw(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, HDC, LPCRECTL, LPCRECTL,
                      BOOL (*)(ULONG_PTR), ULONG_PTR) override
    {
        return S_OK;  // the extent is empty: nothing to draw
    }
    STDMETHODIMP GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC,
                             LOGPALETTE **colors) override
    {
        if (colors)
            *colors = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Freeze(DWORD, LONG, void *, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD advf, IAdviseSink *sink) override
    {
        if (sink)
            sink->AddRef();
        release(m_spViewAdvise);
        m_spViewAdvise = sink;
        m_viewAspects = aspects;
        m_viewAdvf = advf;
        return S_OK;
    }
    STDMETHODIMP GetAdvise(DWORD *aspects, DWORD *advf, IAdviseSink **sink) override
    {
        if (aspects)
            *aspects = m_viewAspects;
        if (advf)
            *advf = m_viewAdvf;
        if (sink) {
            *sink = m_spViewAdvise;
            if (*sink)
                (*sink)->AddRef();
        }
        return S_OK;
    }
    STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) override
    {
        return GetExtent(aspect, size);
    }
    STDMETHODIMP GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
    STDMETHODIMP GetViewStatus(DWORD *status) override
    {
        if (!status)
            return E_POINTER;
        *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
        return S_OK;
    }
    STDMETHODIMP QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT loc, LONG,
                               DWORD *hit) override
    {
        if (!hit || !bounds)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        *hit = (loc.x >= bounds->left && loc.x < bounds->right && loc.y >= bounds->top &&
                loc.y < bounds->bottom)
                   ? HITRESULT_HIT
                   : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHODIMP QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT loc, LONG,
                              DWORD *hit) override
    {
        if (!hit || !bounds || !loc)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return E_FAIL;
        bool overlap = loc->left < bounds->right && loc->right > bounds->left &&
                       loc->top < bounds->bottom && loc->bottom > bounds->top;
        *hit = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHODIMP GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE *, HDC, DVEXTENTINFO *,
                                  LPSIZEL) override
    {
        return E_NOTIMPL;
    }

    // ---- IPersist, IPersistStreamInit, IPersistStorage: no properties kept ----
    STDMETHODIMP GetClassID(CLSID *clsid) override { return GetUserClassID(clsid); }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(LPSTREAM) override { return S_OK; }
    STDMETHODIMP Save(LPSTREAM, BOOL) override { return S_OK; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *size) override
    {
        if (!size)
            return E_POINTER;
        size->QuadPart = 0;
        return S_OK;
    }
    STDMETHODIMP InitNew() override { return S_OK; }
    STDMETHODIMP InitNew(IStorage *) override { return S_OK; }
    STDMETHODIMP Load(IStorage *) override { return S_OK; }
    STDMETHODIMP Save(IStorage *, BOOL) override { return S_OK; }
    STDMETHODIMP SaveCompleted(IStorage *) override { return S_OK; }
    STDMETHODIMP HandsOffStorage() override { return S_OK; }

    // ---- ISupportErrorInfo ----
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return T::supports_error_info(riid) ? S_OK : S_FALSE;
    }

    // ---- ISpecifyPropertyPages ----
    STDMETHODIMP GetPages(CAUUID *pages) override
    {
        if (!pages)
            return E_POINTER;
        pages->cElems = 0;
        pages->pElems = nullptr;
        return S_OK;
    }

    // ---- IQuickActivate ----
    STDMETHODIMP QuickActivate(QACONTAINER *container, QACONTROL *control) override
    {
        if (!container || !control)
            return E_POINTER;
        if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL))
            return E_INVALIDARG;
        SetClientSite(container->pClientSite);
        if (container->pAdviseSink)
            SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
        control->dwMiscStatus = T::misc_status();
        GetViewStatus(&control->dwViewStatus);
        control->dwEventCookie = 0;
        control->dwPropNotifyCookie = 0;
        control->dwPointerActivationPolicy = 0;
        if (container->pUnkEventSink) {
            GUID source;
            ComPtr<IConnectionPointContainer> cpc;
            ComPtr<IConnectionPoint> cp;
            if (SUCCEEDED(GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source)) &&
                SUCCEEDED(self()->InternalQueryInterface(IID_IConnectionPointContainer,
                                                         cpc.put_void())) &&
                SUCCEEDED(cpc->FindConnectionPoint(source, cp.put())))
                cp->Advise(container->pUnkEventSink, &control->dwEventCookie);
        }
        return S_OK;
    }
    STDMETHODIMP SetContentExtent(LPSIZEL size) override
    {
        return SetExtent(DVASPECT_CONTENT, size);
    }
    STDMETHODIMP GetContentExtent(LPSIZEL size) override
    {
        return GetExtent(DVASPECT_CONTENT, size);
    }

    // ---- IDataObject: no data to give ----
    STDMETHODIMP GetData(FORMATETC *, STGMEDIUM *) override { return DV_E_FORMATETC; }
    STDMETHODIMP GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC *) override { return DV_E_FORMATETC; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC **formats) override
    {
        if (formats)
            *formats = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA **advise) override
    {
        if (advise)
            *advise = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }

    // ---- IProvideClassInfo, IProvideClassInfo2 ----
    STDMETHODIMP GetClassInfo(ITypeInfo **info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        return type_info_of(T::type_lib(), T::class_id(), info);
    }
    STDMETHODIMP GetGUID(DWORD kind, GUID *guid) override
    {
        if (!guid)
            return E_POINTER;
        *guid = GUID_NULL;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
            return E_INVALIDARG;
        for (const TypeData &t : T::type_lib().types)
            if (t.kind == TKIND_COCLASS && t.guid == T::class_id())
                for (const ImplData &i : t.impls)
                    if ((i.flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) ==
                        (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
                        *guid = i.iid;
                        return S_OK;
                    }
        return E_FAIL;
    }

    // ---- helpers for the control ----

    // In-place activation: asks the site, takes the position from it and
    // creates the window on the calling thread.
    HRESULT InPlaceActivate(LONG verb, IOleClientSite *active_site = nullptr,
                            LPCRECT = nullptr)
    {
        IOleClientSite *site = m_spClientSite ? m_spClientSite : active_site;
        if (!site)
            return E_UNEXPECTED;
        if (!m_spInPlaceSite &&
            FAILED(site->QueryInterface(IID_IOleInPlaceSite,
                                        reinterpret_cast<void **>(&m_spInPlaceSite))))
            return E_FAIL;
        if (!m_bInPlaceActive) {
            if (m_spInPlaceSite->CanInPlaceActivate() != S_OK)
                return E_FAIL;
            m_bInPlaceActive = true;
            m_spInPlaceSite->OnInPlaceActivate();
            IOleInPlaceFrame *frame = nullptr;
            IOleInPlaceUIWindow *doc = nullptr;
            RECT pos{0, 0, 0, 0}, clip{0, 0, 0, 0};
            OLEINPLACEFRAMEINFO info{};
            info.cb = sizeof info;
            if (SUCCEEDED(m_spInPlaceSite->GetWindowContext(&frame, &doc, &pos, &clip, &info)))
                m_rcPos = pos;
            if (frame)
                frame->Release();
            if (doc)
                doc->Release();
            if (!m_hWnd.load()) {
                HWND hwnd = create_window(&OleControl::window_proc, self());
                if (!hwnd) {
                    m_bInPlaceActive = false;
                    return E_FAIL;
                }
                m_hWnd.store(hwnd);
            }
            SetObjectRects(&m_rcPos, &m_rcPos);
        }
        if (verb == OLEIVERB_UIACTIVATE && !m_bUIActive) {
            m_bUIActive = true;
            m_spInPlaceSite->OnUIActivate();
        }
        return S_OK;
    }

    // The framework's own handling of paint, focus and mouse activation.
    BOOL ProcessControlMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT &result)
    {
        switch (msg) {
        case WM_PAINT:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            result = 0;
            return TRUE;
        case WM_MOUSEACTIVATE:
            InPlaceActivate(OLEIVERB_UIACTIVATE);
            return FALSE;  // and on to the default procedure
        default:
            return FALSE;
        }
    }

    // Notifications that a parent reflects back to its child control: they
    // go to the default procedure as the original message.
    static bool is_reflected_notification(UINT msg)
    {
        return (msg >= 0x202B && msg <= 0x202F) || msg == 0x2039 || msg == 0x204E ||
               msg == 0x2111 || msg == 0x2114 || msg == 0x2115 ||
               (msg >= 0x2132 && msg <= 0x2138) || msg == 0x2210;
    }
    BOOL DefaultReflectionHandler(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                  LRESULT &result)
    {
        if (!is_reflected_notification(msg))
            return FALSE;
        result = DefWindowProc(hwnd, msg - 0x2000, wParam, lParam);
        return TRUE;
    }

    // Tells the in-place site of a new position rectangle.
    void set_position(const RECT &pos)
    {
        m_rcPos = pos;
        if (m_spInPlaceSite)
            m_spInPlaceSite->OnPosRectChange(&m_rcPos);
    }

    // Written on the activating thread only; read also by threads that post
    // to the control.
    std::atomic<HWND> m_hWnd{nullptr};
    IOleClientSite *m_spClientSite = nullptr;
    IOleInPlaceSite *m_spInPlaceSite = nullptr;
    SIZEL m_sizeExtent;
    RECT m_rcPos;
    bool m_bInPlaceActive = false;
    bool m_bUIActive = false;
    int m_nFreezeEvents = 0;

private:
    T *self() { return static_cast<T *>(this); }

    template <class I>
    static void release(I *&p)
    {
        if (p) {
            I *q = p;
            p = nullptr;
            q->Release();
        }
    }

    static LRESULT window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        T *control = static_cast<T *>(window_user_data(hwnd));
        LRESULT result = 0;
        if (control && control->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0))
            return result;
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }

    IAdviseSink *m_spViewAdvise = nullptr;
    DWORD m_viewAspects = 0;
    DWORD m_viewAdvf = 0;
    std::vector<IAdviseSink *> m_oleAdvise;
};

// IObjectSafety with a fixed set of supported options. An interface that
// the object does not answer fails (both outputs 0 on the reading side).
template <class T, DWORD Supported>
class ObjectSafetyImpl : public IObjectSafety {
public:
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD *supported,
                                           DWORD *enabled) override
    {
        if (!supported || !enabled)
            return E_POINTER;
        IUnknown *unk = nullptr;
        HRESULT hr = static_cast<T *>(this)->InternalQueryInterface(
            riid, reinterpret_cast<void **>(&unk));
        if (FAILED(hr)) {
            *supported = 0;
            *enabled = 0;
            return hr;
        }
        unk->Release();
        *supported = Supported;
        *enabled = m_dwCurrentSafety;
        return S_OK;
    }
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override
    {
        IUnknown *unk = nullptr;
        if (FAILED(static_cast<T *>(this)->InternalQueryInterface(
                riid, reinterpret_cast<void **>(&unk))))
            return E_NOINTERFACE;
        unk->Release();
        if (mask & ~Supported)
            return E_FAIL;
        m_dwCurrentSafety = (m_dwCurrentSafety & ~mask) | (enabled & mask);
        return S_OK;
    }

    DWORD m_dwCurrentSafety = 0;
};

}  // namespace platform

#endif
