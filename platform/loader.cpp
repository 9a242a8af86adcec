// Loading libraries, creating objects through the registry, resources and
// type-library registration.
#include "platform/app.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/typelib.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace platform {
namespace {

struct Loaded {
    void *handle;
    int count;
};

// The loader lock: held while a library starts or stops, as the system's is.
std::recursive_mutex g_loader_mutex;
std::map<std::string, Loaded> g_loaded;  // by full path
std::set<void *> g_com_modules;          // loaded for class objects, one load each
std::string g_last_error;

std::string real_path(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string path_of_handle(void *handle)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::string();
    return real_path(map->l_name);
}


}  // namespace

std::string last_load_error()
{
    std::lock_guard<std::recursive_mutex> lock(g_loader_mutex);
    return g_last_error;
}

std::string module_path_of(const void *address)
{
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return std::string();
    return real_path(info.dli_fname);
}

void *library_symbol(HMODULE module, const char *name)
{
    if (!module || !name)
        return nullptr;
    void *sym = dlsym(module, name);
    if (!sym)
        return nullptr;
    // dlsym also searches the libraries this one depends on: keep only its own.
    if (module_path_of(sym) != path_of_handle(module))
        return nullptr;
    return sym;
}

HRESULT load_library(const std::string &path, HMODULE *module)
{
    if (!module)
        return E_POINTER;
    *module = nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_loader_mutex);
    std::string key = real_path(path);
    auto it = g_loaded.find(key);
    if (it != g_loaded.end()) {
        ++it->second.count;
        *module = it->second.handle;
        return S_OK;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *err = dlerror();
        g_last_error = err ? err : "cannot load " + path;
        return CO_E_DLLNOTFOUND;
    }
    g_loaded[key] = Loaded{handle, 1};
    auto dll_main = reinterpret_cast<platform_dllmain_fn>(
        library_symbol(handle, PLATFORM_DLLMAIN_SYMBOL));
    if (dll_main && !dll_main(handle, DLL_PROCESS_ATTACH, nullptr)) {
        g_loaded.erase(key);
        dlclose(handle);
        g_last_error = "start-up of " + key + " failed";
        return HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);
    }
    *module = handle;
    return S_OK;
}

void free_library(HMODULE module)
{
    if (!module)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_loader_mutex);
    for (auto it = g_loaded.begin(); it != g_loaded.end(); ++it) {
        if (it->second.handle != module)
            continue;
        if (--it->second.count > 0)
            return;
        auto dll_main = reinterpret_cast<platform_dllmain_fn>(
            library_symbol(module, PLATFORM_DLLMAIN_SYMBOL));
        if (dll_main)
            dll_main(module, DLL_PROCESS_DETACH, nullptr);
        g_loaded.erase(it);
        g_com_modules.erase(module);
        dlclose(module);
        return;
    }
}

bool pin_library(const std::string &path)
{
    // The extra reference with RTLD_NODELETE marks the loaded object; the
    // mark outlives the reference.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

// ---- resources ----

const Resource *find_resource(HMODULE module, ResourceType type, int id)
{
    auto fn = reinterpret_cast<platform_resources_fn>(
        library_symbol(module, PLATFORM_RESOURCES_SYMBOL));
    const ResourceTable *table = fn ? fn() : nullptr;
    if (!table)
        return nullptr;
    for (size_t i = 0; i < table->count; ++i)
        if (table->items[i].type == type && table->items[i].id == id)
            return &table->items[i];
    return nullptr;
}

const Resource *find_own_resource(const void *address, ResourceType type, int id)
{
    std::string path = module_path_of(address);
    if (path.empty())
        return nullptr;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    const Resource *r = find_resource(handle, type, id);
    dlclose(handle);  // the library stays: `address` is in it
    return r;
}

// ---- self-registration ----

HRESULT register_module(const void *address, const std::vector<Replacement> &replacements,
                        const std::vector<int> &script_ids, bool do_register)
{
    std::string path = module_path_of(address);
    if (path.empty())
        return SELFREG_E_CLASS;
    std::vector<Replacement> table = replacements;
    table.push_back({"MODULE", path});
    std::vector<int> ids = script_ids;
    if (!do_register)
        ids.assign(script_ids.rbegin(), script_ids.rend());
    for (int id : ids) {
        const Resource *r = find_own_resource(address, ResourceType::Registry, id);
        if (!r)
            return SELFREG_E_CLASS;
        std::string script(static_cast<const char *>(r->data), r->size);
        if (FAILED(run_registry_script(script, table, do_register)))
            return SELFREG_E_CLASS;
    }
    const Resource *tlb = find_own_resource(address, ResourceType::TypeLib, 1);
    if (!tlb)
        return S_OK;
    const auto *data = static_cast<const TypeLibData *>(tlb->data);
    if (do_register) {
        ComPtr<ITypeLib> lib;
        if (FAILED(create_type_lib(*data, lib.put())))
            return SELFREG_E_TYPELIB;
        std::u16string wpath = utf8_to_utf16(path);
        if (FAILED(RegisterTypeLib(lib.get(), wpath.c_str(), nullptr)))
            return SELFREG_E_TYPELIB;
    } else {
        HRESULT hr = UnRegisterTypeLib(data->libid, data->major, data->minor, data->lcid,
                                       data->syskind);
        if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED)
            return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

}  // namespace platform


int LoadStringA(HINSTANCE module, UINT id, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    const platform::Resource *r =
        platform::find_resource(module, platform::ResourceType::String, static_cast<int>(id));
    if (!r)
        return 0;
    size_t n = std::min(r->size, static_cast<size_t>(size - 1));
    memcpy(buffer, r->data, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// ---- COM creation ----

namespace {
thread_local int t_com_marks = 0;
}

HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void *, DWORD) { return t_com_marks++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize()
{
    if (t_com_marks > 0 && --t_com_marks == 0)
        CoFreeUnusedLibraries();
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID *clsid)
{
    if (!progid || !clsid)
        return E_INVALIDARG;
    std::string name = platform::utf16_to_utf8(progid, std::char_traits<char16_t>::length(progid));
    std::string text;
    // A ProgID is one key name: no path inside it.
    if (name.empty() || name.find('\\') != std::string::npos ||
        !platform::registry::get_value(name + "\\CLSID", "", &text) ||
        !platform::guid_from_string(text, clsid))
        return CO_E_CLASSSTRING;
    return S_OK;
}

void *CoTaskMemAlloc(size_t size) { return malloc(size ? size : 1); }
void CoTaskMemFree(void *block) { free(block); }

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *progid)
{
    if (!progid)
        return E_INVALIDARG;
    *progid = nullptr;
    std::string text;
    if (!platform::registry::get_value("CLSID\\" + platform::guid_to_string(clsid) + "\\ProgID",
                                       "", &text))
        return REGDB_E_CLASSNOTREG;
    std::u16string w = platform::utf8_to_utf16(text);
    auto *out = static_cast<OLECHAR *>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!out)
        return E_OUTOFMEMORY;
    memcpy(out, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
    *progid = out;
    return S_OK;
}

typedef HRESULT (*DllGetClassObjectFn)(REFCLSID, REFIID, void **);
typedef HRESULT (*DllCanUnloadNowFn)();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *, REFIID riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    std::string path;
    if (!platform::registry::get_value(
            "CLSID\\" + platform::guid_to_string(clsid) + "\\InprocServer32", "", &path) ||
        path.empty())
        return REGDB_E_CLASSNOTREG;
    std::lock_guard<std::recursive_mutex> lock(platform::g_loader_mutex);
    HMODULE module = nullptr;
    HRESULT hr = platform::load_library(path, &module);
    if (FAILED(hr))
        return hr;
    // One load stands for every object of the library until it can unload.
    if (!platform::g_com_modules.insert(module).second)
        platform::free_library(module);
    auto get = reinterpret_cast<DllGetClassObjectFn>(
        platform::library_symbol(module, "DllGetClassObject"));
    if (!get)
        return CO_E_ERRORINDLL;
    return get(clsid, riid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
                         void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.put_void());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, riid, out);
}

void CoFreeUnusedLibraries()
{
    std::lock_guard<std::recursive_mutex> lock(platform::g_loader_mutex);
    std::vector<void *> unload;
    for (void *m : platform::g_com_modules) {
        auto can = reinterpret_cast<DllCanUnloadNowFn>(
            platform::library_symbol(m, "DllCanUnloadNow"));
        if (can && can() == S_OK)
            unload.push_back(m);
    }
    for (void *m : unload) {
        platform::g_com_modules.erase(m);
        platform::free_library(m);
    }
}

// ---- type libraries in the registry ----

namespace {

std::string hex(unsigned v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string version_key(REFGUID libid, WORD major, WORD minor)
{
    return "TypeLib\\" + platform::guid_to_string(libid) + "\\" + hex(major) + "." + hex(minor);
}

const char *platform_key(SYSKIND kind)
{
    switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN64: return "win64";
    case SYS_MAC: return "mac";
    default: return "win32";
    }
}

// The automation marshaler that interfaces described by a library use.
const char kOleAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib **lib)
{
    if (!path || !lib)
        return E_INVALIDARG;
    *lib = nullptr;
    std::string p = platform::utf16_to_utf8(path, std::char_traits<char16_t>::length(path));
    void *handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return TYPE_E_CANTLOADLIBRARY;
    const platform::Resource *r = platform::find_resource(handle, platform::ResourceType::TypeLib, 1);
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (r)
        hr = platform::create_type_lib(*static_cast<const platform::TypeLibData *>(r->data), lib);
    dlclose(handle);  // the library object keeps its own copy of the data
    return hr;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib **lib)
{
    if (!lib)
        return E_INVALIDARG;
    *lib = nullptr;
    std::string key = version_key(libid, major, minor);
    std::string path;
    const std::string tries[] = {hex(lcid), "0"};
    bool found = false;
    for (const std::string &l : tries)
        for (const char *plat : {"win32", "win64"})
            if (!found && platform::registry::get_value(key + "\\" + l + "\\" + plat, "", &path))
                found = true;
    // Otherwise the library registered for any locale.
    for (const std::string &l : platform::registry::subkeys(key))
        for (const char *plat : {"win32", "win64"})
            if (!found && platform::registry::get_value(key + "\\" + l + "\\" + plat, "", &path))
                found = true;
    if (!found)
        return TYPE_E_LIBNOTREGISTERED;
    std::u16string w = platform::utf8_to_utf16(path);
    return LoadTypeLib(w.c_str(), lib);
}

HRESULT RegisterTypeLib(ITypeLib *lib, LPCOLESTR path, LPCOLESTR help_dir)
{
    if (!lib || !path)
        return E_INVALIDARG;
    TLIBATTR *attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr))
        return hr;
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    platform::Bstr name, doc;
    lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr);
    std::string p = platform::utf16_to_utf8(path, std::char_traits<char16_t>::length(path));
    std::string dir = help_dir ? platform::utf16_to_utf8(
                                     help_dir, std::char_traits<char16_t>::length(help_dir))
                               : p.substr(0, p.find_last_of('/') == std::string::npos
                                                 ? 0
                                                 : p.find_last_of('/'));
    std::string title = doc.utf8().empty() ? name.utf8() : doc.utf8();

    // Values travel as replacements: they are never read as script text.
    std::vector<platform::Replacement> r = {
        {"LIBID", platform::guid_to_string(a.guid)},
        {"VERSION", hex(a.wMajorVerNum) + "." + hex(a.wMinorVerNum)},
        {"TITLE", title},
        {"LCID", hex(a.lcid)},
        {"PLATFORM", platform_key(a.syskind)},
        {"PATH", p},
        {"FLAGS", std::to_string(a.wLibFlags)},
        {"HELPDIR", dir},
        {"PROXY", kOleAutomationProxy},
    };
    std::string script =
        "HKCR { NoRemove TypeLib { '%LIBID%' { '%VERSION%' = s '%TITLE%' {"
        " '%LCID%' { '%PLATFORM%' = s '%PATH%' }"
        " FLAGS = s '%FLAGS%' HELPDIR = s '%HELPDIR%' } } }"
        " NoRemove Interface {";
    UINT n = lib->GetTypeInfoCount();
    for (UINT i = 0; i < n; ++i) {
        ComPtr<ITypeInfo> info;
        TYPEATTR *ta = nullptr;
        if (FAILED(lib->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&ta)))
            continue;
        bool automation = ta->typekind == TKIND_DISPATCH ||
                          (ta->typekind == TKIND_INTERFACE &&
                           (ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
        GUID iid = ta->guid;
        info->ReleaseTypeAttr(ta);
        if (!automation)
            continue;
        platform::Bstr iname;
        info->GetDocumentation(MEMBERID_NIL, iname.put(), nullptr, nullptr, nullptr);
        std::string k = std::to_string(i);
        r.push_back({"IID" + k, platform::guid_to_string(iid)});
        r.push_back({"NAME" + k, iname.utf8()});
        script += " ForceRemove '%IID" + k + "%' = s '%NAME" + k +
                  "%' { ProxyStubClsid = s '%PROXY%' ProxyStubClsid32 = s '%PROXY%'"
                  " TypeLib = s '%LIBID%' { val Version = s '%VERSION%' } }";
    }
    script += " } }";
    hr = platform::run_registry_script(script, r, true);
    return FAILED(hr) ? TYPE_E_REGISTRYACCESS : S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND)
{
    std::string key = version_key(libid, major, minor);
    if (!platform::registry::key_exists(key))
        return TYPE_E_LIBNOTREGISTERED;
    // The interfaces registered for this library point back at it.
    std::string id = platform::guid_to_string(libid);
    for (const std::string &iid : platform::registry::subkeys("Interface")) {
        std::string owner;
        if (platform::registry::get_value("Interface\\" + iid + "\\TypeLib", "", &owner) &&
            owner == id)
            platform::registry::delete_tree("Interface\\" + iid);
    }
    (void)lcid;
    platform::registry::delete_tree(key);
    platform::registry::delete_key_if_leaf("TypeLib\\" + id);
    return S_OK;
}
