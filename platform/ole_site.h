// The container's side of an embedded control: a client site that is also
// the in-place site, with a window of the container's thread as parent.
// The host and the tests use it to site and activate a control.
#ifndef PLATFORM_OLE_SITE_H
#define PLATFORM_OLE_SITE_H

#include "platform/ole.h"

#include <atomic>

namespace platform {

class ControlSite final : public IOleClientSite, public IOleInPlaceSite {
public:
    // A site for controls activated on the calling thread.
    static ControlSite *create()
    {
        auto *s = new ControlSite();
        s->AddRef();
        return s;
    }

    int activations() const { return activations_; }
    int deactivations() const { return deactivations_; }
    int pos_changes() const { return pos_changes_; }
    RECT last_pos() const { return last_pos_; }

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite *>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
            *out = static_cast<IOleInPlaceSite *>(this);
        else
            *out = nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **mk) override
    {
        if (mk)
            *mk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer **c) override
    {
        if (c)
            *c = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND *hwnd) override
    {
        if (!hwnd)
            return E_POINTER;
        *hwnd = nullptr;  // the host has no visible window of its own
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override
    {
        ++activations_;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **doc,
                                  LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        if (frame)
            *frame = nullptr;
        if (doc)
            *doc = nullptr;
        if (pos)
            *pos = RECT{0, 0, 0, 0};
        if (clip)
            *clip = RECT{0, 0, 0, 0};
        if (info) {
            info->fMDIApp = FALSE;
            info->hwndFrame = nullptr;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override
    {
        ++deactivations_;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT pos) override
    {
        ++pos_changes_;
        if (pos)
            last_pos_ = *pos;
        return S_OK;
    }

private:
    ControlSite() = default;
    ~ControlSite() = default;

    std::atomic<ULONG> refs_{0};
    int activations_ = 0;
    int deactivations_ = 0;
    int pos_changes_ = 0;
    RECT last_pos_{0, 0, 0, 0};
};

}  // namespace platform

#endif
