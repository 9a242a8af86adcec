// The test server's control, factory, registration and start-up.
#include "testsrv.h"

#include "platform/app.h"
#include "platform/com_object.h"
#include "platform/named_mutex.h"
#include "platform/ole_control.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds an in-process COM server out of the platform templates: one control, its type library,
// registration scripts and module entry points. A client reaches the control through
// DllGetClassObject and its class factory; calls arrive through ITestThing, and events go out
// through fire to the connected sinks. Registering and unregistering run the scripts that
// kResources lists by number. Environment variables can make construction or start-up fail. GUIDs,
// member numbers and status bits appear in several places and have to agree.
const platform::TypeLibData &test_lib()
{
    using platform::FuncData;
    using platform::ParamData;
    // Built on the first call and then kept, so kResources can hold its address. Member numbers
    // follow testsrv.h, including the gap at 3; the last parameter of Add, Join and Six is marked
    // as the return value.
    static const platform::TypeLibData lib = {
        LIBID_TestLib,
        "TestLib",
        "Test 1.0 类型库",
        0x409,
        1,
        0,
        SYS_WIN32,
        0,
        {
            {TKIND_DISPATCH, DIID__ITestEvents, "_ITestEvents", "test events", 0,
             {
                 {TESTSRV_EVENT_PINGED, "Pinged", {{"value", VT_I4}, {"text", VT_BSTR}}, VT_VOID,
                  "方法Pinged"},
                 {TESTSRV_EVENT_DONE, "Done", {}, VT_HRESULT, "方法Done"},
             },
             {{IID_IDispatch, 0}}},
            {TKIND_COCLASS, CLSID_TestThing, "TestThing", "TestThing Class", TYPEFLAG_FCANCREATE,
             {},
             {{IID_ITestThing, IMPLTYPEFLAG_FDEFAULT},
              {DIID__ITestEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
            {TKIND_INTERFACE, IID_ITestThing, "ITestThing", "ITestThing 接口",
             TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION,
             {
                 {1, "Add", {{"a", VT_I4}, {"b", VT_I4},
                             {"ret", VT_I4 | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
                  VT_HRESULT, "方法Add"},
                 {2, "Join", {{"a", VT_BSTR}, {"b", VT_BSTR}, {"sep", VT_I4},
                              {"ret", VT_BSTR | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
                  VT_HRESULT, "方法Join"},
                 {4, "Ping", {{"value", VT_I4}, {"text", VT_BSTR}}, VT_HRESULT, "方法Ping"},
                 {5, "Six", {{"a", VT_I4}, {"b", VT_I4}, {"c", VT_I4}, {"d", VT_I4},
                             {"e", VT_I4}, {"f", VT_I4}, {"g", VT_I4},
                             {"ret", VT_I4 | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
                  VT_HRESULT, "方法Six"},
                 {6, "PostLater", {{"value", VT_I4}}, VT_HRESULT, "方法PostLater"},
                 {7, "Fail", {}, VT_HRESULT, "方法Fail"},
             },
             {{IID_IDispatch, 0}}},
        },
    };
    return lib;
}

const char kAppIdScript[] = R"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'TestServer'
        'TestServer.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
}
)";

const char kClassScript[] = R"(HKCR
{
    Test.Thing.1 = s 'TestThing Class'
    {
        CLSID = s '{6A1F0C10-7B2E-4C55-9D01-3E5A7B9C0D11}'
    }
    Test.Thing = s 'TestThing Class'
    {
        CLSID = s '{6A1F0C10-7B2E-4C55-9D01-3E5A7B9C0D11}'
        CurVer = s 'Test.Thing.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6A1F0C10-7B2E-4C55-9D01-3E5A7B9C0D11} = s 'TestThing Class'
        {
            ProgID = s 'Test.Thing.1'
            VersionIndependentProgID = s 'Test.Thing'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            val AppID = s '%APPID%'
            ForceRemove 'Control'
            ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 103'
            'MiscStatus' = s '0'
            {
                '1' = s '%OLEMISC%'
            }
            'TypeLib' = s '{6A1F0C13-7B2E-4C55-9D01-3E5A7B9C0D11}'
            'Version' = s '1.0'
        }
    }
}
)";

const char kName[] = "TestServer";

// The numbers 101 and 104 are the ones passed to register_module. Text sizes leave out the closing
// NUL; the type library is a pointer to a structure and has size 0.
const platform::Resource kResources[] = {
    {platform::ResourceType::TypeLib, 1, &test_lib(), 0},
    {platform::ResourceType::Registry, 101, kAppIdScript, sizeof kAppIdScript - 1},
    {platform::ResourceType::Registry, 104, kClassScript, sizeof kClassScript - 1},
    {platform::ResourceType::String, 100, kName, sizeof kName - 1},
};

// One value feeds both misc_status() and the registered MiscStatus text. The bits 0x1, 0x10, 0x80,
// 0x100 and 0x20000 add up to 0x20191, which is written as 131473.
const DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                          OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                          OLEMISC_SETCLIENTSITEFIRST;

const UINT WM_TEST_PING = WM_USER + 1;

// Two ways lead to the Pinged event: Ping fires it at once inside the call, while PostLater posts
// a window message and the event follows when that message is handled.
class CTestThing : public platform::ComObjectRoot,
                   public platform::DispatchImpl<CTestThing, ITestThing, &IID_ITestThing>,
                   public platform::OleControl<CTestThing>,
                   public platform::ConnectionPointContainerImpl<CTestThing, &DIID__ITestEvents>,
                   public platform::ObjectSafetyImpl<CTestThing, INTERFACESAFE_FOR_UNTRUSTED_CALLER> {
public:
    // ENTRY2 names the branch to use for a base interface: IDispatch is answered through
    // ITestThing, IOleWindow through IOleInPlaceObjectWindowless. IOleInPlaceActiveObject also
    // derives from IOleWindow, so a direct cast would be ambiguous.
    BEGIN_COM_MAP(CTestThing)
    COM_INTERFACE_ENTRY(ITestThing)
    COM_INTERFACE_ENTRY2(IDispatch, ITestThing)
    COM_INTERFACE_ENTRY(IViewObjectEx)
    COM_INTERFACE_ENTRY2(IViewObject2, IViewObjectEx)
    COM_INTERFACE_ENTRY2(IViewObject, IViewObjectEx)
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY2(IOleInPlaceObject, IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
    COM_INTERFACE_ENTRY(IOleControl)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()

    static const CLSID &class_id() { return CLSID_TestThing; }
    static const platform::TypeLibData &type_lib() { return test_lib(); }
    static DWORD misc_status() { return kMiscStatus; }
    static bool supports_error_info(REFIID riid) { return riid == IID_ITestThing; }

    // Gives the new control no size: the extent is 0 by 0, and the rectangle keeps its corner
    // while right equals left and bottom equals top. TESTSRV_FAIL_CONSTRUCT, set to anything,
    // makes construction fail.
    HRESULT FinalConstruct()
    {
        SIZEL px{0, 0};
        SIZEL hm = platform::pixels_to_himetric(px);
        SetExtent(DVASPECT_CONTENT, &hm);
        set_position(RECT{m_rcPos.left, m_rcPos.top, m_rcPos.left, m_rcPos.top});
        return getenv("TESTSRV_FAIL_CONSTRUCT") ? E_FAIL : S_OK;
    }

    // Tries the test's own message first, then the control's, then reflection, and stops at the
    // first that handles it. Map numbers other than 0 are not served.
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                              LRESULT &result, DWORD map_id)
    {
        if (map_id != 0)
            return FALSE;
        if (msg == WM_TEST_PING) {
            platform::Bstr text(platform::ansi_to_bstr("posted"));
            // Undoes the cast made in PostLater: a value of -1 is turned into a WPARAM there and
            // becomes -1 again here.
            fire_pinged(static_cast<LONG>(wParam), text.get());
            result = 0;
            return TRUE;
        }
        if (ProcessControlMessage(hwnd, msg, wParam, lParam, result))
            return TRUE;
        return DefaultReflectionHandler(hwnd, msg, wParam, lParam, result);
    }

    // ITestThing
    STDMETHODIMP Add(LONG a, LONG b, LONG *ret) override
    {
        *ret = a + b;
        return S_OK;
    }
    STDMETHODIMP Join(BSTR a, BSTR b, LONG sep, BSTR *ret) override
    {
        // A null BSTR counts as empty, since SysStringLen gives 0 for it. Lengths come from the
        // BSTRs, so a NUL inside a text is kept. With "a", "b" and sep 45 the result is "a-b",
        // which the caller has to free.
        std::u16string s(a ? a : u"", SysStringLen(a));
        s += static_cast<char16_t>(sep);
        s.append(b ? b : u"", SysStringLen(b));
        *ret = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return S_OK;
    }
    STDMETHODIMP Ping(LONG value, BSTR text) override
    {
        fire_pinged(value, text);
        VARIANT result;
        VariantInit(&result);
        // Done is declared with an HRESULT result, so it gets a VARIANT to receive one, while
        // Pinged passes null. What a sink puts there is dropped.
        fire(TESTSRV_EVENT_DONE, nullptr, 0, &result);
        VariantClear(&result);
        return S_OK;
    }
    // Each argument has its own weight, so a swapped or lost one shows in the sum: 1 to 7 in order
    // give 140.
    STDMETHODIMP Six(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f, LONG g, LONG *ret) override
    {
        *ret = a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g;
        return S_OK;
    }
    STDMETHODIMP PostLater(LONG value) override
    {
        // Returns before the event fires; that waits until the thread that owns m_hWnd pumps its
        // messages.
        return PostMessage(m_hWnd, WM_TEST_PING, static_cast<WPARAM>(value), 0) ? S_OK : E_FAIL;
    }
    STDMETHODIMP Fail() override { return E_INVALIDARG; }

private:
    void fire_pinged(LONG value, BSTR text)
    {
        // DISPPARAMS lists arguments last to first, so text goes into args[0] and value into
        // args[1].
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[1].vt = VT_I4;
        args[1].lVal = value;
        args[0].vt = VT_BSTR;
        // A copy, because VariantClear below frees the string and the caller still owns text.
        args[0].bstrVal = SysAllocStringLen(text, SysStringLen(text));
        fire(TESTSRV_EVENT_PINGED, args, 2, nullptr);
        VariantClear(&args[0]);
        VariantClear(&args[1]);
    }
    void fire(DISPID id, VARIANT *args, UINT count, VARIANT *result)
    {
        platform::ConnectionPoint &cp = connection_point();
        int n = cp.sink_count();
        for (int i = 0; i < n; ++i) {
            IUnknown *sink = cp.sink_at(i);
            if (!sink)
                continue;
            // No QueryInterface is made, so the stored IUnknown pointer must already be the sink's
            // IDispatch-derived event interface.
            auto *disp = static_cast<IDispatch *>(sink);
            // Keeps the sink alive if it disconnects itself while it handles the event.
            disp->AddRef();
            DISPPARAMS params{args, nullptr, count, 0};
            disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                         nullptr, nullptr);
            disp->Release();
        }
    }
};

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp("TestServer") {}
    BOOL InitInstance() override
    {
        if (getenv("TESTSRV_FAIL_START"))
            return FALSE;
        // With TESTSRV_MUTEX set, a start goes on only if the name is new. The handle isn't closed
        // on that path, so the mutex lives on and a later start finds it.
        if (const char *name = getenv("TESTSRV_MUTEX")) {
            HANDLE h = CreateMutexA(nullptr, FALSE, name);
            // CreateMutexA also returns a handle when the mutex already exists; only the last
            // error tells the two apart, so it is read before another call can change it.
            if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(h);
                AfxMessageBox("already running");
                ExitInstance();
                return FALSE;
            }
        }
        return CWinApp::InitInstance();
    }
};

CTestApp theApp;

}  // namespace

DEFINE_MODULE_RESOURCES(kResources)

extern "C" PLATFORM_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, void *)
{
    return AfxDllMain(&theApp, module, reason);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **out)
{
    return platform::ClassFactory<CTestThing>::GetClassObject(clsid, CLSID_TestThing, riid, out);
}

STDAPI DllCanUnloadNow() { return platform::module_can_unload(); }

static std::vector<platform::Replacement> replacements()
{
    return {{"APPID", TESTSRV_APPID}, {"OLEMISC", std::to_string(kMiscStatus)}};
}

STDAPI DllRegisterServer()
{
    return platform::register_module(reinterpret_cast<const void *>(&DllRegisterServer),
                                     replacements(), {101, 104}, true);
}

STDAPI DllUnregisterServer()
{
    // Same address, texts and script numbers as in DllRegisterServer; only the last argument
    // differs and turns writing into removal.
    return platform::register_module(reinterpret_cast<const void *>(&DllRegisterServer),
                                     replacements(), {101, 104}, false);
}
