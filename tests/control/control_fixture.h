// What the control's tests share: a container that creates, sites and
// activates the control, an event sink that records every event, and a
// message box presenter that records every box.
#ifndef TESTS_CONTROL_CONTROL_FIXTURE_H
#define TESTS_CONTROL_CONTROL_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "control/mirelda.h"
#include "platform/msgbox.h"
#include "platform/ole_site.h"
#include "platform/text.h"
#include "platform/window.h"

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);

namespace control_test {

// One recorded event: its DISPID, its arguments in parameter order (LONGs
// as decimal text, BSTRs as UTF-8, a null BSTR as "<null>"), and whether
// the caller passed a result variant.
struct Event {
    DISPID id;
    std::vector<std::string> args;
    bool with_result;
};

class EventSink final : public IDispatch {
public:
    explicit EventSink(HRESULT answer = S_OK) : answer_(answer) {}

    std::vector<Event> events;

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IMireldaEvents) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }   // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *, UINT *) override
    {
        EXPECT_TRUE(riid == IID_NULL);
        EXPECT_EQ(lcid, static_cast<LCID>(LOCALE_USER_DEFAULT));
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cNamedArgs, 0u);
        Event e{id, {}, result != nullptr};
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT &v = params->rgvarg[i];
            if (v.vt == VT_I4)
                e.args.push_back(std::to_string(v.lVal));
            else if (v.vt == VT_BSTR)
                e.args.push_back(v.bstrVal ? platform::bstr_to_utf8(v.bstrVal) : "<null>");
            else
                e.args.push_back("<vt " + std::to_string(v.vt) + ">");
        }
        events.push_back(e);
        return answer_;
    }

    ULONG refs() const { return refs_; }

private:
    HRESULT answer_;
    std::atomic<ULONG> refs_{0};
};

// Message boxes shown during a test, answered OK at once.
struct BoxLog {
    std::vector<std::string> texts;
    static int present(const platform::MessageBoxRequest &box, void *ctx)
    {
        static_cast<BoxLog *>(ctx)->texts.push_back(box.text ? box.text : "");
        return IDOK;
    }
};

// Creates controls through the library's class object, as a container does.
inline HRESULT create_control(REFIID riid, void **out)
{
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_Mirelda, IID_IClassFactory, factory.put_void());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(nullptr, riid, out);
}

// A control created, sited and activated in place on this thread.
class ActiveControl {
public:
    ActiveControl()
    {
        EXPECT_EQ(create_control(IID_IMirelda, mirelda_.put_void()), S_OK);
        site_ = platform::ControlSite::create();
        ComPtr<IOleObject> ole;
        EXPECT_EQ(mirelda_->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
        EXPECT_EQ(ole->SetClientSite(site_), S_OK);
        EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, nullptr, nullptr),
                  S_OK);
        ComPtr<IOleWindow> window;
        EXPECT_EQ(mirelda_->QueryInterface(IID_IOleWindow, window.put_void()), S_OK);
        EXPECT_EQ(window->GetWindow(&hwnd_), S_OK);
    }
    ~ActiveControl()
    {
        release();
        if (site_)
            site_->Release();
    }
    ActiveControl(const ActiveControl &) = delete;
    ActiveControl &operator=(const ActiveControl &) = delete;

    IMirelda *get() const { return mirelda_.get(); }
    CMirelda *object() const { return static_cast<CMirelda *>(mirelda_.get()); }
    HWND hwnd() const { return hwnd_; }

    // Advises a sink on the control's one connection point; returns the cookie.
    DWORD advise(IUnknown *sink)
    {
        ComPtr<IConnectionPointContainer> cpc;
        EXPECT_EQ(mirelda_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
        ComPtr<IConnectionPoint> cp;
        EXPECT_EQ(cpc->FindConnectionPoint(DIID__IMireldaEvents, cp.put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    // Deactivates and lets the last reference go (the teardown runs).
    void release()
    {
        if (!mirelda_)
            return;
        ComPtr<IOleObject> ole;
        if (SUCCEEDED(mirelda_->QueryInterface(IID_IOleObject, ole.put_void()))) {
            ole->Close(OLECLOSE_NOSAVE);
            ole->SetClientSite(nullptr);
        }
        ole.reset();
        mirelda_.reset();
    }

private:
    ComPtr<IMirelda> mirelda_;
    platform::ControlSite *site_ = nullptr;
    HWND hwnd_ = nullptr;
};

// A BSTR for the length of a statement: wide("x").get().
inline platform::Bstr wide(const char *utf8)
{
    return platform::Bstr(utf8 ? platform::utf8_to_bstr(utf8) : nullptr);
}

// A setting the control takes: SetValue answers S_OK and 1.
inline void set_setting(IMirelda *control, const char *name, const char *value)
{
    LONG ret = 0;
    ASSERT_EQ(control->SetValue(wide(name).get(), wide(value).get(), &ret), S_OK);
    ASSERT_EQ(ret, 1) << name;
}

}  // namespace control_test

#endif
