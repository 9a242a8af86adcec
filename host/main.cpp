// korvant-host: the reference host of the agent control. Registers the
// library, creates "Korvant.Mirelda" through the registry, and runs a
// script of method calls and host commands while it pumps messages.
#include "host/runner.h"

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/typelib.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const char kUsage[] =
    "usage: korvant-host [--progid NAME] [SCRIPT|-]\n"
    "       korvant-host --register PATH\n"
    "       korvant-host --unregister [PATH]\n"
    "       korvant-host --typelib [PATH]\n"
    "The script (a file, or standard input) holds one call or host command a line:\n"
    "  METHOD ARG...           a call through IDispatch (texts in \"...\", <null>)\n"
    "  wait MS                 pump messages for MS milliseconds\n"
    "  expect EVENT [ARG...] [within MS]   pump until the event arrives (5000 ms)\n"
    "  release                 release the control\n"
    "  quit                    end the script\n";

typedef HRESULT (*SelfRegFn)();

// The server library of a ProgID, from the registry.
bool library_of(const std::string &progid, std::string *path, CLSID *clsid)
{
    std::u16string w = platform::utf8_to_utf16(progid);
    if (FAILED(CLSIDFromProgID(w.c_str(), clsid)))
        return false;
    return platform::registry::get_value(
        "CLSID\\" + platform::guid_to_string(*clsid) + "\\InprocServer32", "", path);
}

// A server library stays mapped until the host ends. What it and the
// libraries it pulls in keep for the process's life (the logger's thread
// entries, their start-up data) then stays reachable, so a leak checker at
// exit reports only real losses.
void keep_loaded(const std::string &path)
{
    platform::pin_library(path);
}

int self_register(const std::string &path, bool do_register)
{
    HMODULE module = nullptr;
    HRESULT hr = platform::load_library(path, &module);
    if (FAILED(hr)) {
        fprintf(stderr, "korvant-host: cannot load %s: 0x%08X %s\n", path.c_str(),
                static_cast<unsigned>(hr), platform::last_load_error().c_str());
        return 1;
    }
    keep_loaded(path);
    const char *name = do_register ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<SelfRegFn>(platform::library_symbol(module, name));
    hr = fn ? fn() : E_NOTIMPL;
    platform::free_library(module);
    if (FAILED(hr)) {
        fprintf(stderr, "korvant-host: %s of %s failed: 0x%08X\n", name, path.c_str(),
                static_cast<unsigned>(hr));
        return 1;
    }
    printf("%s %s\n", do_register ? "registered" : "unregistered", path.c_str());
    return 0;
}

int print_typelib(const std::string &path, const std::string &progid)
{
    ComPtr<ITypeLib> lib;
    HRESULT hr;
    if (!path.empty()) {
        std::u16string w = platform::utf8_to_utf16(path);
        hr = LoadTypeLib(w.c_str(), lib.put());
    } else {
        std::string server, libid_text, version;
        CLSID clsid;
        GUID libid;
        if (!library_of(progid, &server, &clsid) ||
            !platform::registry::get_value("CLSID\\" + platform::guid_to_string(clsid) + "\\TypeLib",
                                           "", &libid_text) ||
            !platform::guid_from_string(libid_text, &libid)) {
            fprintf(stderr, "korvant-host: %s is not registered\n", progid.c_str());
            return 1;
        }
        unsigned major = 1, minor = 0;
        if (platform::registry::get_value("CLSID\\" + platform::guid_to_string(clsid) + "\\Version",
                                          "", &version))
            sscanf(version.c_str(), "%x.%x", &major, &minor);
        hr = LoadRegTypeLib(libid, static_cast<WORD>(major), static_cast<WORD>(minor), 0,
                            lib.put());
    }
    if (FAILED(hr)) {
        fprintf(stderr, "korvant-host: no type library: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    host::print_type_library(lib.get(), stdout);
    return 0;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Reading a type library maps the server library and unmaps it again; what
// its dependencies' start-up allocated is then out of reach, which is no leak
// of ours. The slow unwinder lets the checker see those loader frames.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string progid = "Korvant.Mirelda";
    std::string script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--progid" && i + 1 < argc) {
            progid = argv[++i];
        } else if (a == "--register") {
            if (next.empty()) {
                fputs(kUsage, stderr);
                return 2;
            }
            return self_register(next, true);
        } else if (a == "--unregister") {
            std::string path = next;
            CLSID clsid;
            if (path.empty() && !library_of(progid, &path, &clsid)) {
                fprintf(stderr, "korvant-host: %s is not registered\n", progid.c_str());
                return 1;
            }
            return self_register(path, false);
        } else if (a == "--typelib") {
            return print_typelib(next, progid);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            fputs(kUsage, stderr);
            return 2;
        } else {
            script = a;
        }
    }

    std::ifstream file;
    std::istream *in = &std::cin;
    if (!script.empty() && script != "-") {
        file.open(script);
        if (!file) {
            fprintf(stderr, "korvant-host: cannot read %s\n", script.c_str());
            return 1;
        }
        in = &file;
    }
    CoInitialize(nullptr);
    int status;
    {
        host::Runner runner(stdout, stderr);
        if (runner.start(progid)) {
            std::string server;
            CLSID clsid;
            if (library_of(progid, &server, &clsid))
                keep_loaded(server);
            status = runner.run(*in);
        } else {
            status = 1;
        }
        runner.release();
    }
    CoUninitialize();
    return status;
}
