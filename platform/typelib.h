// Type libraries as data. A library describes itself in TypeLibData tables;
// the runtime serves them through ITypeLib/ITypeInfo (far enough for a
// browser to list them) and invokes dual-interface methods by DISPID.
//
// Invoke through a type info calls the interface's virtual table with the
// x86_64 System V convention: every parameter must be of integer class
// (LONG, BSTR, pointers), at most 10 after `this`.
#ifndef PLATFORM_TYPELIB_H
#define PLATFORM_TYPELIB_H

#include "platform/com.h"

#include <string>
#include <vector>

namespace platform {

// One parameter. vt is VT_I4, VT_BSTR, VT_BOOL, VT_DISPATCH, VT_UNKNOWN,
// VT_VARIANT or one of them | VT_BYREF for a pointer to it (LONG* is
// VT_I4 | VT_BYREF); flags are PARAMFLAG_* (an [out,retval] LONG* is
// PARAMFLAG_FOUT | PARAMFLAG_FRETVAL).
struct ParamData {
    std::string name;
    VARTYPE vt;
    USHORT flags = PARAMFLAG_FIN;
};

// One method or event. For an interface's method, result is VT_HRESULT;
// for a dispinterface's, VT_VOID ("no result") or VT_HRESULT.
struct FuncData {
    DISPID id;
    std::string name;
    std::vector<ParamData> params;
    VARTYPE result = VT_HRESULT;
    std::string help;
    INVOKEKIND invkind = INVOKE_FUNC;
};

// An interface a type derives from (interfaces: the base) or implements
// (coclasses), with IMPLTYPEFLAG_* flags.
struct ImplData {
    GUID iid;
    INT flags = 0;
};

// One type description. For TKIND_INTERFACE the methods follow IDispatch's
// seven in the virtual table, in the order of `funcs`.
struct TypeData {
    TYPEKIND kind;
    GUID guid;
    std::string name;
    std::string help;
    WORD flags = 0;  // TYPEFLAG_*
    std::vector<FuncData> funcs;
    std::vector<ImplData> impls;
};

struct TypeLibData {
    GUID libid;
    std::string name;
    std::string help;
    LCID lcid = 0;
    WORD major = 1;
    WORD minor = 0;
    SYSKIND syskind = SYS_WIN32;
    WORD flags = 0;  // LIBFLAG_*
    std::vector<TypeData> types;
};

// The library object of the data (a copy: it stays valid after the
// library that held the data is unloaded). One object per library id per
// process. Texts are UTF-8.
PLATFORM_API HRESULT create_type_lib(const TypeLibData &data, ITypeLib **lib);

// The type info of `guid` in the data's library.
PLATFORM_API HRESULT type_info_of(const TypeLibData &data, REFGUID guid, ITypeInfo **info);

}  // namespace platform

// The standard calls over the registry and the libraries' resources.
STDAPI LoadTypeLib(LPCOLESTR path, ITypeLib **lib);
STDAPI LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib **lib);
STDAPI RegisterTypeLib(ITypeLib *lib, LPCOLESTR path, LPCOLESTR help_dir);
STDAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

#endif
