// The application object and the library's exports: start-up hook, class
// object, unload test and self-registration.
#include "control/korvant_app.h"

#include <string>
#include <vector>

#include "control/app_msgbox.h"
#include "control/korvant_resources.h"
#include "control/mirelda.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"

CKorvantApp theApp;

CKorvantApp::CKorvantApp() : CWinApp(korvant::kProjectName) {}

BOOL CKorvantApp::InitInstance()
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Mirelda");
    if (!mutex)
        return CWinApp::InitInstance();   // no guard, but the library works
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        korvant::ShowAppMessageBox(korvant::ansi_from_utf8("控件已经运行，请退出后重试"));
        ExitInstance();
        return FALSE;
    }
    // The handle stays open until the process ends.
    return CWinApp::InitInstance();
}

namespace {

std::vector<platform::Replacement> registrar_replacements()
{
    return {{"APPID", KORVANT_APPID_TEXT}, {"OLEMISC", std::to_string(korvant::kOleMisc)}};
}

HRESULT register_library(bool do_register)
{
    return platform::register_module(reinterpret_cast<const void *>(&register_library),
                                     registrar_replacements(),
                                     {korvant::IDR_KORVANT, korvant::IDR_MIRELDA}, do_register);
}

}  // namespace

extern "C" PLATFORM_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, void *)
{
    return AfxDllMain(&theApp, module, reason);
}

STDAPI DllCanUnloadNow()
{
    return platform::module_can_unload();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    return platform::ClassFactory<CMirelda>::GetClassObject(rclsid, CLSID_Mirelda, riid, ppv);
}

STDAPI DllRegisterServer()
{
    return register_library(true);
}

STDAPI DllUnregisterServer()
{
    return register_library(false);
}
