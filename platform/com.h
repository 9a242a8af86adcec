// The COM binary standard as this system uses it: base types, HRESULTs,
// GUIDs, BSTRs, VARIANTs, IUnknown, IDispatch, type information, class
// factories and connection points.
//
// An interface is a C++ abstract class whose first virtual functions are
// IUnknown's; g++ on x86_64 lays such a class out as one pointer to a table
// of function pointers in declaration order, which is COM's layout. Calls use
// the platform's default calling convention (STDMETHODCALLTYPE is empty).
//
// Everything here lives in libkorvantrt.so, the one runtime per process.
#ifndef PLATFORM_COM_H
#define PLATFORM_COM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Keeps a symbol visible to other libraries even when the build hides symbols by default.
#define PLATFORM_API __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so it can be looked up by its plain name.
#define STDAPI extern "C" PLATFORM_API HRESULT
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// ---- base types -----------------------------------------------------------

typedef int32_t HRESULT;
typedef int32_t SCODE;
// Fixed-width types matter here: long is 64 bits on x86_64 Linux, and using it would change
// structure sizes and vtable signatures.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef DISPID MEMBERID;
typedef int32_t HREFTYPE;
// This is 16 bits wide, unlike the 32-bit BOOL, so a pointer to one must not be passed where the
// other is expected.
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
// UTF-16 code units, matching u"" literals. wchar_t is 4 bytes on Linux, so L"" text does not fit
// these interfaces.
typedef char16_t OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
// To the compiler this is the same type as LPOLESTR, so it will not stop a plain character pointer
// from reaching SysFreeString, which would then look for a header that is not there.
typedef OLECHAR *BSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// True is -1, with all 16 bits set. Comparing a VARIANT_BOOL with TRUE, which is 1, fails; test
// for nonzero or against VARIANT_FALSE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// ---- HRESULT values -------------------------------------------------------

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Only the sign bit decides, so S_FALSE and other positive codes count as success.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The conversion to a signed type turns codes with the top bit set into negative numbers:
// 0x80004005 becomes -2147467259, which is what the FAILED test relies on.
#define MAKE_HRESULT_VALUE(v) ((HRESULT)(uint32_t)(v))

#define S_OK ((HRESULT)0)
// Passes SUCCEEDED like S_OK does. Code that must tell the two apart has to compare with the exact
// value.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL MAKE_HRESULT_VALUE(0x80004001u)
#define E_NOINTERFACE MAKE_HRESULT_VALUE(0x80004002u)
#define E_POINTER MAKE_HRESULT_VALUE(0x80004003u)
#define E_ABORT MAKE_HRESULT_VALUE(0x80004004u)
#define E_FAIL MAKE_HRESULT_VALUE(0x80004005u)
#define E_UNEXPECTED MAKE_HRESULT_VALUE(0x8000FFFFu)
#define E_ACCESSDENIED MAKE_HRESULT_VALUE(0x80070005u)
#define E_HANDLE MAKE_HRESULT_VALUE(0x80070006u)
#define E_OUTOFMEMORY MAKE_HRESULT_VALUE(0x8007000Eu)
#define E_INVALIDARG MAKE_HRESULT_VALUE(0x80070057u)
#define E_PENDING MAKE_HRESULT_VALUE(0x8000000Au)

#define CLASS_E_NOAGGREGATION MAKE_HRESULT_VALUE(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MAKE_HRESULT_VALUE(0x80040111u)
#define REGDB_E_READREGDB MAKE_HRESULT_VALUE(0x80040150u)
#define REGDB_E_WRITEREGDB MAKE_HRESULT_VALUE(0x80040151u)
#define REGDB_E_KEYMISSING MAKE_HRESULT_VALUE(0x80040152u)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT_VALUE(0x80040154u)
#define CO_E_NOTINITIALIZED MAKE_HRESULT_VALUE(0x800401F0u)
#define CO_E_CLASSSTRING MAKE_HRESULT_VALUE(0x800401F3u)
#define CO_E_DLLNOTFOUND MAKE_HRESULT_VALUE(0x800401F8u)
#define CO_E_ERRORINDLL MAKE_HRESULT_VALUE(0x800401F9u)
#define SELFREG_E_TYPELIB MAKE_HRESULT_VALUE(0x80040200u)
#define SELFREG_E_CLASS MAKE_HRESULT_VALUE(0x80040201u)

#define DISP_E_UNKNOWNINTERFACE MAKE_HRESULT_VALUE(0x80020001u)
#define DISP_E_MEMBERNOTFOUND MAKE_HRESULT_VALUE(0x80020003u)
#define DISP_E_PARAMNOTFOUND MAKE_HRESULT_VALUE(0x80020004u)
#define DISP_E_TYPEMISMATCH MAKE_HRESULT_VALUE(0x80020005u)
#define DISP_E_UNKNOWNNAME MAKE_HRESULT_VALUE(0x80020006u)
#define DISP_E_NONAMEDARGS MAKE_HRESULT_VALUE(0x80020007u)
#define DISP_E_BADVARTYPE MAKE_HRESULT_VALUE(0x80020008u)
#define DISP_E_EXCEPTION MAKE_HRESULT_VALUE(0x80020009u)
#define DISP_E_OVERFLOW MAKE_HRESULT_VALUE(0x8002000Au)
#define DISP_E_BADINDEX MAKE_HRESULT_VALUE(0x8002000Bu)
#define DISP_E_UNKNOWNLCID MAKE_HRESULT_VALUE(0x8002000Cu)
#define DISP_E_BADPARAMCOUNT MAKE_HRESULT_VALUE(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL MAKE_HRESULT_VALUE(0x8002000Fu)
#define TYPE_E_LIBNOTREGISTERED MAKE_HRESULT_VALUE(0x8002801Du)
#define TYPE_E_ELEMENTNOTFOUND MAKE_HRESULT_VALUE(0x8002802Bu)
#define TYPE_E_CANTLOADLIBRARY MAKE_HRESULT_VALUE(0x80029C4Au)
#define TYPE_E_REGISTRYACCESS MAKE_HRESULT_VALUE(0x8002801Cu)

// These codes reuse numbers: 0x80040200 is also SELFREG_E_TYPELIB, and 0x80040201 also
// SELFREG_E_CLASS. Such a value can be understood only together with the call that returned it.
#define CONNECT_E_NOCONNECTION MAKE_HRESULT_VALUE(0x80040200u)
#define CONNECT_E_ADVISELIMIT MAKE_HRESULT_VALUE(0x80040201u)
#define CONNECT_E_CANNOTCONNECT MAKE_HRESULT_VALUE(0x80040202u)

#define OLE_E_ENUM_NOMORE MAKE_HRESULT_VALUE(0x80040002u)
#define OLE_E_ADVISENOTSUPPORTED MAKE_HRESULT_VALUE(0x80040003u)
#define OLE_E_NOCONNECTION MAKE_HRESULT_VALUE(0x80040004u)
#define OLE_E_NOTRUNNING MAKE_HRESULT_VALUE(0x80040005u)
#define OLE_E_BLANK MAKE_HRESULT_VALUE(0x80040007u)
#define OLE_E_INVALIDRECT MAKE_HRESULT_VALUE(0x8004000Du)
// The top bit is clear, so this is a success code, as is OLEOBJ_S_INVALIDVERB below.
#define OLE_S_USEREG ((HRESULT)0x00040000)
#define DV_E_FORMATETC MAKE_HRESULT_VALUE(0x80040064u)
#define DV_E_DVASPECT MAKE_HRESULT_VALUE(0x8004006Bu)
#define VIEW_E_DRAW MAKE_HRESULT_VALUE(0x80040140u)
#define OLEOBJ_E_NOVERBS MAKE_HRESULT_VALUE(0x80040180u)
#define OLEOBJ_E_INVALIDVERB MAKE_HRESULT_VALUE(0x80040181u)
#define OLEOBJ_S_INVALIDVERB ((HRESULT)0x00040180)

// ---- GUIDs ----------------------------------------------------------------

struct GUID {
    // The first three fields are native integers, so on a little-endian machine their bytes in
    // memory run opposite to the digits in the text form. Only Data4 reads the same in both.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes leave no padding, which lets equality compare the raw bytes.
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

inline bool operator==(const GUID &a, const GUID &b)
{
    return __builtin_memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID IsEqualGUID
#define IsEqualCLSID IsEqualGUID

extern "C" PLATFORM_API const IID IID_NULL;
// The null names all refer to one object, so they are interchangeable for any GUID-typed argument.
#define GUID_NULL IID_NULL
#define CLSID_NULL IID_NULL

namespace platform {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
PLATFORM_API std::string guid_to_string(REFGUID guid);
// Parses the braced form (case-insensitive). False on any other text.
PLATFORM_API bool guid_from_string(const std::string &text, GUID *guid);
}  // namespace platform

// StringFromGUID2: writes the braced form (39 characters with the NUL);
// returns the characters written, 0 when the buffer is too small.
extern "C" PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// Both parsers take the braced form only and treat null text as the null identifier, with S_OK.
// They differ in the error for bad text: CO_E_CLASSSTRING here, E_INVALIDARG for IIDFromString.
STDAPI CLSIDFromString(LPCOLESTR text, CLSID *clsid);
STDAPI IIDFromString(LPCOLESTR text, IID *iid);

// ---- BSTR -----------------------------------------------------------------
// A BSTR points at UTF-16 code units; the 32-bit byte length sits just in
// front of them and a 16-bit NUL just after. A null BSTR is the empty text.

extern "C" {
// The caller owns the string that these allocators return and frees it with SysFreeString. Null
// comes back when memory runs out, and here also for null text.
PLATFORM_API BSTR SysAllocString(const OLECHAR *text);
// The length is in characters and is taken as given, so embedded NULs are kept. With null text the
// result is that many zero characters, to be filled in afterwards.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR *text, UINT length);
// The length is in bytes and no character conversion takes place, so the string can carry binary
// data of odd length.
PLATFORM_API BSTR SysAllocStringByteLen(const char *bytes, UINT length);
// Null is accepted and does nothing. The string must come from one of the allocators above.
PLATFORM_API void SysFreeString(BSTR text);
PLATFORM_API UINT SysStringLen(BSTR text);
PLATFORM_API UINT SysStringByteLen(BSTR text);
// Both reallocators return TRUE or FALSE, not an HRESULT, so SUCCEEDED would accept a failure.
PLATFORM_API INT SysReAllocString(BSTR *text, const OLECHAR *source);
PLATFORM_API INT SysReAllocStringLen(BSTR *text, const OLECHAR *source, UINT length);
}

// ---- VARIANT --------------------------------------------------------------

enum VARENUM : VARTYPE {
    // The numbers are part of the binary contract between components, gaps included, so entries
    // must not be renumbered. The 16-bit underlying type matches VARIANT::vt.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    // VT_ARRAY and VT_BYREF are flags added to an element kind: a reference to a VT_I4 is 0x4003.
    // Code that switches on the bare kinds will not match such a value.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
    // Tells which union member is valid. Reading any other member reinterprets its bytes.
    VARTYPE vt;
    // With vt, the reserved words fill the first 8 bytes, which puts the value at offset 8.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        INT intVal;
        UINT uintVal;
        ULONG ulVal;
        LONG *plVal;
        BSTR *pbstrVal;
        VARIANT *pvarVal;
        void *byref;
        // Two pointers make this the widest member: 8 + 16 gives the 24 bytes asserted below.
        // Without it the structure would shrink to 16 and arrays of variants would no longer line
        // up between components.
        struct {
            void *pvRecord;
            void *pRecInfo;
        } brecVal;
    };
};
static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on x86_64");
static_assert(offsetof(VARIANT, vt) == 0, "vt at 0");
static_assert(offsetof(VARIANT, lVal) == 8, "value at 8");
typedef VARIANT VARIANTARG;

// These accessors do not check vt, so the caller must test it before using the value.
#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)

extern "C" {
// For fresh storage only: it overwrites without freeing, so calling it on a variant that owns a
// string or an interface leaks it. Use VariantClear there.
PLATFORM_API void VariantInit(VARIANT *v);
// Frees what the variant owns (BSTR, interface reference) and empties it.
PLATFORM_API HRESULT VariantClear(VARIANT *v);
// Clears dst, then makes it a deep copy of src (new BSTR, AddRef).
PLATFORM_API HRESULT VariantCopy(VARIANT *dst, const VARIANT *src);
// Converts between VT_I4, VT_I2, VT_UI4, VT_INT, VT_BOOL and VT_BSTR
// (decimal text). DISP_E_TYPEMISMATCH when no conversion applies,
// DISP_E_OVERFLOW when the value does not fit.
PLATFORM_API HRESULT VariantChangeType(VARIANT *dst, const VARIANT *src, USHORT flags,
                                       VARTYPE vt);
}

// ---- IUnknown, IClassFactory ----------------------------------------------

struct IUnknown {
    // On success the object returned carries a reference that the caller must release. The order
    // of these three functions fixes the first three table slots of every interface derived from
    // this one.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected, so nobody can delete an object through an interface pointer; its lifetime ends
    // through Release. It must also stay non-virtual: g++ would add table entries for a virtual
    // destructor and shift the methods of each derived interface.
    ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation, and the first request must then be for IUnknown. A
    // class that does not support this answers CLASS_E_NOAGGREGATION.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid,
                                                     void **object) = 0;
    // Locks are counted, so each TRUE needs a matching FALSE before the server may be unloaded.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- type information -----------------------------------------------------

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Names the new value in a property put, which is passed as a named argument with this id.
#define DISPID_PROPERTYPUT (-3)
#define MEMBERID_NIL DISPID_UNKNOWN

// These are bits that a caller may combine: one that cannot tell a method from a property read
// passes 0x3. Test with &, not ==. The values match INVOKEKIND.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

struct DISPPARAMS {
    VARIANTARG *rgvarg;        // arguments, the last parameter first
    // Named arguments come first in rgvarg, and entry i here gives the id of rgvarg[i]. Positional
    // ones follow in reverse, so with three and none named, the first parameter is rgvarg[2].
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled in when Invoke returns DISP_E_EXCEPTION. The caller then owns the three strings and must
// free them.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void *pvReserved;
    // When set, the caller invokes it to have the remaining fields filled in before reading them.
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    SCODE scode;
};

// The values come from the order of the entries, so a new one in the middle would change the
// meaning of existing type information.
enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

enum FUNCKIND {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL,
    FUNC_NONVIRTUAL,
    FUNC_STATIC,
    FUNC_DISPATCH
};

enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};

enum CALLCONV {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_MSCPASCAL,
    // An alias with the same value, 2. Numbering goes on from there, which makes CC_MACPASCAL 3
    // and CC_STDCALL 4.
    CC_PASCAL = CC_MSCPASCAL,
    CC_MACPASCAL,
    CC_STDCALL,
    CC_FPFASTCALL,
    CC_SYSCALL,
    CC_MPWCDECL,
    CC_MPWPASCAL,
    CC_MAX
};

// Bits for TYPEATTR::wTypeFlags; the highest, 0x4000, still fits that 16-bit field.
enum TYPEFLAGS {
    TYPEFLAG_FAPPOBJECT = 0x1,
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FLICENSED = 0x4,
    TYPEFLAG_FPREDECLID = 0x8,
    TYPEFLAG_FHIDDEN = 0x10,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FNONEXTENSIBLE = 0x80,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FRESTRICTED = 0x200,
    TYPEFLAG_FAGGREGATABLE = 0x400,
    TYPEFLAG_FREPLACEABLE = 0x800,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
    TYPEFLAG_FREVERSEBIND = 0x2000,
    TYPEFLAG_FPROXY = 0x4000
};

enum IMPLTYPEFLAGS_VALUES {
    // Default and source combine: 0x3 marks a class's default event interface, the one its clients
    // implement.
    IMPLTYPEFLAG_FDEFAULT = 0x1,
    IMPLTYPEFLAG_FSOURCE = 0x2,
    IMPLTYPEFLAG_FRESTRICTED = 0x4,
    IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8
};

enum LIBFLAGS { LIBFLAG_FRESTRICTED = 0x1, LIBFLAG_FCONTROL = 0x2, LIBFLAG_FHIDDEN = 0x4,
                LIBFLAG_FHASDISKIMAGE = 0x8 };

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
// A return value is also an output, so such a parameter carries FOUT and FRETVAL together, 0x0A.
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10

struct ARRAYDESC;
struct TYPEDESC {
    // The vt after the union selects the member. A pointer to a user-defined type is a chain:
    // VT_PTR leads through lptdesc to a second TYPEDESC with VT_USERDEFINED, whose hreftype goes
    // to ITypeInfo::GetRefTypeInfo.
    union {
        TYPEDESC *lptdesc;  // VT_PTR
        ARRAYDESC *lpadesc;
        HREFTYPE hreftype;  // VT_USERDEFINED
    };
    VARTYPE vt;
};

struct PARAMDESC {
    void *pparamdescex;
    USHORT wParamFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    PARAMDESC paramdesc;
};

// Belongs to the type information that returned it and must go back through ReleaseTypeAttr, not
// free.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    // The counts bound the index arguments: GetFuncDesc takes 0 to cFuncs - 1, and
    // GetRefTypeOfImplType 0 to cImplTypes - 1.
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    // Meaningful only when typekind is TKIND_ALIAS.
    TYPEDESC tdescAlias;
    struct { void *lpVarValue; USHORT wIDLFlags; } idldescType;
};

struct FUNCDESC {
    MEMBERID memid;
    SCODE *lprgscode;
    // Points to cParams entries in declaration order, the reverse of DISPPARAMS::rgvarg.
    ELEMDESC *lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    // A byte offset into the function table, not a slot number. The first method after IDispatch's
    // seven slots is at 7 * 8 = 56 on x86_64.
    SHORT oVft;
    SHORT cScodes;
    // Describes the return value; the parameters are in lprgelemdescParam.
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

struct VARDESC;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

enum DESCKIND { DESCKIND_NONE = 0, DESCKIND_FUNCDESC, DESCKIND_VARDESC, DESCKIND_TYPECOMP,
                DESCKIND_IMPLICITAPPOBJ, DESCKIND_MAX };

struct ITypeLib;
struct ITypeComp;

// Callers reach these methods by table position, so they must not be reordered, removed or added
// to in the middle, even those a given implementation does not support.
struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR **attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp **comp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC **desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC **desc) = 0;
    // The member's own name comes first, then its parameters' names. The caller frees each string
    // up to the returned count.
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR *names, UINT max_names,
                                               UINT *count) = 0;
    // Yields only a handle, which GetRefTypeInfo of the same type information turns into an
    // interface.
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE *ref) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT *flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR *names, UINT count,
                                                    MEMBERID *ids) = 0;
    // The instance must be a pointer to the interface this type information describes, since the
    // call goes through that object's function table.
    virtual HRESULT STDMETHODCALLTYPE Invoke(void *instance, MEMBERID memid, WORD flags,
                                             DISPPARAMS *params, VARIANT *result,
                                             EXCEPINFO *excep, UINT *arg_err) = 0;
    // MEMBERID_NIL asks about the type itself instead of a member. The strings returned belong to
    // the caller.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR *name,
                                                       BSTR *doc, DWORD *help_context,
                                                       BSTR *help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND kind,
                                                  BSTR *dll, BSTR *name, WORD *ordinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo **info) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND kind,
                                                      void **address) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid,
                                                     void **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR *mops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib **lib, UINT *index) = 0;
    // Each structure handed out by GetTypeAttr, GetFuncDesc or GetVarDesc is returned through its
    // own release method, on the same object.
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR *attr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC *desc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC *desc) = 0;

protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    // Returns the count directly rather than an HRESULT, so it has no way to report failure.
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo **info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND *kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo **info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR **attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp **comp) = 0;
    // An index of -1 describes the library itself, which is why it is signed here.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR *name, BSTR *doc,
                                                       DWORD *help_context,
                                                       BSTR *help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL *found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo **infos,
                                               MEMBERID *ids, USHORT *found) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR *attr) = 0;

protected:
    ~ITypeLib() = default;
};

// ---- IDispatch ------------------------------------------------------------

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) = 0;
    // The first name is the member and any further ones are its parameters. The riid is reserved
    // and must be IID_NULL, as in Invoke.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count,
                                                    LCID lcid, DISPID *ids) = 0;
    // The id normally comes from GetIDsOfNames. On a bad argument, arg_err receives its index in
    // rgvarg, which counts from the last parameter.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                             DISPPARAMS *params, VARIANT *result,
                                             EXCEPINFO *excep, UINT *arg_err) = 0;

protected:
    ~IDispatch() = default;
};

// ---- connection points ----------------------------------------------------

struct CONNECTDATA {
    // An enumerator hands this out with a reference added, and the receiver must release it.
    IUnknown *pUnk;
    DWORD dwCookie;
};

struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
    // Returns S_FALSE when fewer than count items were left, so SUCCEEDED does not mean the array
    // is full; look at fetched.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA *items, ULONG *fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections **copy) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(
        IConnectionPointContainer **container) = 0;
    // The connection point keeps a reference to the sink until Unadvise gets the same cookie. A
    // sink that in turn holds the source forms a cycle that only Unadvise breaks.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown *sink, DWORD *cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint **items,
                                           ULONG *fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints **copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints **points) = 0;
    // Looks up the point by the outgoing interface, the one the sink implements, and gives
    // CONNECT_E_NOCONNECTION when the object has none for it.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid,
                                                          IConnectionPoint **point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// ---- error info -----------------------------------------------------------

struct ISupportErrorInfo : IUnknown {
    // S_FALSE means no and still passes SUCCEEDED, so compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// ---- interface identifiers ------------------------------------------------

extern "C" {
PLATFORM_API extern const IID IID_IUnknown;
PLATFORM_API extern const IID IID_IClassFactory;
PLATFORM_API extern const IID IID_IDispatch;
PLATFORM_API extern const IID IID_ITypeInfo;
PLATFORM_API extern const IID IID_ITypeLib;
PLATFORM_API extern const IID IID_ITypeComp;
PLATFORM_API extern const IID IID_IConnectionPointContainer;
PLATFORM_API extern const IID IID_IConnectionPoint;
PLATFORM_API extern const IID IID_IEnumConnectionPoints;
PLATFORM_API extern const IID IID_IEnumConnections;
PLATFORM_API extern const IID IID_ISupportErrorInfo;
}

// ---- creation through the registry ------------------------------------------

#define CLSCTX_INPROC_SERVER 0x1
// Includes the CLSCTX_INPROC_SERVER bit: 0x17 & 0x1 is 1.
#define CLSCTX_ALL 0x17
#define COINIT_APARTMENTTHREADED 0x2

extern "C" {
// Per-thread marks; CoUninitialize of a thread's last mark unloads the
// libraries that report DllCanUnloadNow S_OK.
PLATFORM_API HRESULT CoInitialize(void *reserved);
PLATFORM_API HRESULT CoInitializeEx(void *reserved, DWORD flags);
// Balances one successful CoInitialize or CoInitializeEx on the same thread. Release interface
// pointers first, since their library may be unloaded here.
PLATFORM_API void CoUninitialize();
// ProgID -> CLSID through "ProgID\CLSID" (CO_E_CLASSSTRING when unknown).
PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID *clsid);
PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *progid);
// Reads CLSID\{clsid}\InprocServer32, loads that library (running its
// start-up), and asks its DllGetClassObject for the class factory.
PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *server_info,
                                      REFIID riid, void **out);
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context,
                                      REFIID riid, void **out);
// Unloads the loaded libraries whose DllCanUnloadNow answers S_OK.
PLATFORM_API void CoFreeUnusedLibraries();
PLATFORM_API void *CoTaskMemAlloc(size_t size);
PLATFORM_API void CoTaskMemFree(void *block);
}

namespace platform {
// Loads a library by path and runs its start-up (DllMain with
// DLL_PROCESS_ATTACH) on its first load; a FALSE start-up unloads it again
// and gives HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED). CO_E_DLLNOTFOUND when
// it cannot be loaded.
PLATFORM_API HRESULT load_library(const std::string &path, HMODULE *module);
// Drops one load; the last runs DllMain(DLL_PROCESS_DETACH) and unloads.
PLATFORM_API void free_library(HMODULE module);
// GetModuleHandleEx with GET_MODULE_HANDLE_EX_FLAG_PIN: the library at
// `path`, already loaded, stays mapped until the process ends, however often
// it is freed (its DLL_PROCESS_DETACH still comes). False when it is not
// loaded.
PLATFORM_API bool pin_library(const std::string &path);
// The library's export (its own, not one of a library it depends on).
PLATFORM_API void *library_symbol(HMODULE module, const char *name);
// The last loader error text (dlerror), for messages.
PLATFORM_API std::string last_load_error();
}  // namespace platform

// Reference-counted smart pointer used by the runtime and the host.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes a reference of its own. A pointer that already carries one for the caller would end up
    // with one too many; receive it through put() instead. Not being explicit, it also lets a raw
    // pointer be assigned.
    ComPtr(T *p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr &o) : ComPtr(o.p_) {}
    // The reference moves across without AddRef or Release, and the source is left null.
    ComPtr(ComPtr &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { reset(); }
    // The parameter is taken by value, so the new reference exists before the old one is dropped
    // as the parameter is destroyed. That makes self-assignment work for both copies and moves.
    ComPtr &operator=(ComPtr o) { std::swap(p_, o.p_); return *this; }
    // The member is cleared before Release, because releasing may run code that comes back to this
    // pointer; it then finds null and cannot release twice.
    void reset() { if (p_) { T *p = p_; p_ = nullptr; p->Release(); } }
    // Lends the pointer without adding a reference, so it is good only while some owner keeps the
    // object alive.
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Out parameter for a call that hands over a reference.
    T **put() { reset(); return &p_; }
    // Fits the untyped out parameter of QueryInterface and CoCreateInstance. Like put(), it first
    // drops the current reference, so the old object is gone even if the call fails. The requested
    // interface must be T, as the cast checks nothing.
    void **put_void() { return reinterpret_cast<void **>(put()); }
    // Hands the reference to the caller, who must release it; the destructor then has nothing left
    // to do.
    T *detach() { T *p = p_; p_ = nullptr; return p; }

private:
    // Either null or a pointer on which this object owns exactly one reference.
    T *p_ = nullptr;
};

#endif
