// The registry's HKEY_CLASSES_ROOT: keys with text values, kept in one file
// per user ($KORVANT_REGISTRY, else $XDG_CONFIG_HOME/korvant/registry.reg,
// else ~/.config/korvant/registry.reg) in the .reg text form, read before
// and rewritten after each change (a temporary file, then rename), under a
// lock shared with other processes. Key and value names compare without
// regard to ASCII case; texts are UTF-8.
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include "platform/com.h"

#include <string>
#include <vector>

struct HKEY__;
typedef HKEY__ *HKEY;
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CANTWRITE 1013L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_MOD_NOT_FOUND 126L
#define REG_SZ 1

#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))

extern "C" {
PLATFORM_API LONG RegCreateKeyA(HKEY parent, const char *subkey, HKEY *result);
PLATFORM_API LONG RegOpenKeyA(HKEY parent, const char *subkey, HKEY *result);
PLATFORM_API LONG RegCloseKey(HKEY key);
// Named values (a null or empty name is the default value). Only REG_SZ.
PLATFORM_API LONG RegSetValueExA(HKEY key, const char *name, DWORD reserved, DWORD type,
                                 const BYTE *data, DWORD size);
PLATFORM_API LONG RegQueryValueExA(HKEY key, const char *name, DWORD *reserved, DWORD *type,
                                   BYTE *data, DWORD *size);
// The default value of a subkey (created when missing).
PLATFORM_API LONG RegSetValueA(HKEY key, const char *subkey, DWORD type, const char *data,
                               DWORD size);
PLATFORM_API LONG RegQueryValueA(HKEY key, const char *subkey, char *data, LONG *size);
// Deletes a key that has no subkeys.
PLATFORM_API LONG RegDeleteKeyA(HKEY key, const char *subkey);
// Deletes a key with all its subkeys and values.
PLATFORM_API LONG RegDeleteTreeA(HKEY key, const char *subkey);
PLATFORM_API LONG RegDeleteValueA(HKEY key, const char *name);
PLATFORM_API LONG RegEnumKeyA(HKEY key, DWORD index, char *name, DWORD size);
}

namespace platform {
namespace registry {

// The file in use.
PLATFORM_API std::string file_path();

// Paths are relative to HKEY_CLASSES_ROOT, "\"-separated ("CLSID\{...}").
PLATFORM_API bool key_exists(const std::string &path);
PLATFORM_API bool create_key(const std::string &path);
PLATFORM_API bool set_value(const std::string &path, const std::string &name,
                            const std::string &value);
// False when the key or value does not exist.
PLATFORM_API bool get_value(const std::string &path, const std::string &name,
                            std::string *value);
PLATFORM_API bool delete_value(const std::string &path, const std::string &name);
PLATFORM_API bool delete_tree(const std::string &path);
// Deletes the key when it has no subkeys; false otherwise.
PLATFORM_API bool delete_key_if_leaf(const std::string &path);
PLATFORM_API std::vector<std::string> subkeys(const std::string &path);
PLATFORM_API std::vector<std::string> value_names(const std::string &path);

}  // namespace registry

// ---- registrar ------------------------------------------------------------
// Registration scripts in the ATL form:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove %CLSID% = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key is a bare word or a quoted 'name'; "= s 'text'" gives its default
// value; "val Name = s 'text'" a named value; a { } block its subkeys and
// values. NoRemove: the key is never removed (its content is).
// ForceRemove: the key is deleted with all its content before it is written,
// and removed whole at unregistration. Delete: the key is deleted at
// registration. Other keys are removed at unregistration when no subkey is
// left in them. %NAME% is replaced from the table; %% is a "%".

struct Replacement {
    std::string name;
    std::string value;
};

// S_OK, or E_INVALIDARG for a script that does not parse (nothing is
// written then), or REGDB_E_WRITEREGDB when the registry cannot be written.
PLATFORM_API HRESULT run_registry_script(const std::string &script,
                                         const std::vector<Replacement> &replacements,
                                         bool do_register);

// Self-registration of the library that contains `address_in_module`:
// runs its registration scripts (resources of those ids, in order to
// register and in reverse to unregister) with %MODULE% its full path, and
// registers or unregisters its type library (resource 1). SELFREG_E_CLASS
// or SELFREG_E_TYPELIB on failure.
PLATFORM_API HRESULT register_module(const void *address_in_module,
                                     const std::vector<Replacement> &replacements,
                                     const std::vector<int> &script_ids, bool do_register);

}  // namespace platform

#endif
