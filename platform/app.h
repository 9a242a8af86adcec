// The library's application object and its start-up hook. The runtime's
// loader calls the library's exported DllMain(handle, DLL_PROCESS_ATTACH,
// nullptr) after loading it and unloads it again when that returns FALSE;
// DLL_PROCESS_DETACH comes before the library is unloaded.
//
//   class CThingApp : public CWinApp { BOOL InitInstance() override; };
//   CThingApp theApp;
//   extern "C" PLATFORM_EXPORT BOOL DllMain(HINSTANCE h, DWORD reason, void *)
//   { return AfxDllMain(&theApp, h, reason); }
#ifndef PLATFORM_APP_H
#define PLATFORM_APP_H

#include "platform/com.h"
#include "platform/msgbox.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define PLATFORM_EXPORT __attribute__((visibility("default")))

// The name of the hook the loader looks for.
#define PLATFORM_DLLMAIN_SYMBOL "DllMain"
typedef BOOL (*platform_dllmain_fn)(HINSTANCE, DWORD, void *);

class CWinApp {
public:
    // The name is the application's title, the caption of AfxMessageBox.
    explicit CWinApp(const char *app_name) : m_pszAppName(app_name)
    {
        platform::set_app_title(app_name ? app_name : "");
    }
    virtual ~CWinApp() = default;
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    // The framework's default start-up and exit: nothing to do.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

    const char *m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
};

// The library's start-up and shutdown through its application object.
inline BOOL AfxDllMain(CWinApp *app, HINSTANCE module, DWORD reason)
{
    if (!app)
        return TRUE;
    if (reason == DLL_PROCESS_ATTACH) {
        app->m_hInstance = module;
        platform::set_app_title(app->m_pszAppName ? app->m_pszAppName : "");
        return app->InitInstance();
    }
    if (reason == DLL_PROCESS_DETACH)
        app->ExitInstance();
    return TRUE;
}

// Module state switching: one module state per library here, nothing to switch.
struct AFX_MODULE_STATE;
inline AFX_MODULE_STATE *AfxGetStaticModuleState() { return nullptr; }
#define AFX_MANAGE_STATE(state) ((void)(state))

#endif
