// ITypeLib and ITypeInfo over TypeLibData, and invoking by type info.
#include "platform/typelib.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Presents plain TypeLibData tables as COM type libraries and type infos, and calls interface
// methods through their virtual tables as those tables describe them. lib_of() builds one
// TypeLibImpl per library id, keeps it in a global map and hands out the same object afterwards.
// The library owns a TypeInfoImpl for each type, and these forward their reference counts to it.
// Invoke() turns DISPPARAMS into machine words, calls the slot derived from the function's
// position and moves the return value into a VARIANT.
const GUID kStdOleLibId = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// References from this value on point into the stdole library, smaller ones into the type's own
// library: 0x10001 is stdole's type 1, IDispatch, while 1 is type 1 of the own library.
const HREFTYPE kStdOleRef = 0x10000;

class TypeLibImpl;

// Compares a UTF-16 name with a stored UTF-8 one, ignoring case for ASCII letters only. Both have
// to end together, so "addref" matches "AddRef" but "Add" does not.
bool same_name(const OLECHAR *a, const std::string &b)
{
    std::u16string wb = utf8_to_utf16(b);
    size_t i = 0;
    for (; a[i] && i < wb.size(); ++i) {
        char16_t x = a[i], y = wb[i];
        if (x < 0x80 && y < 0x80) {
            if (tolower(x) != tolower(y))
                return false;
        } else if (x != y) {
            return false;
        }
    }
    return a[i] == 0 && i == wb.size();
}

// One type of a library, answering from its own copy of the type's data. It has no reference count
// of its own and lives as long as the library that owns it.
class TypeInfoImpl final : public ITypeInfo {
public:
    TypeInfoImpl(TypeLibImpl *lib, UINT index, const TypeData &data)
        : lib_(lib), index_(index), data_(data) {}

    const TypeData &data() const { return data_; }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *object = static_cast<ITypeInfo *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeAttr(TYPEATTR **attr) override;
    STDMETHODIMP GetTypeComp(ITypeComp **comp) override
    {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC **desc) override;
    STDMETHODIMP GetVarDesc(UINT, VARDESC **desc) override
    {
        // Variables are not modelled: GetTypeAttr() leaves cVars at zero, so a caller that goes by
        // the count never asks for one.
        if (desc)
            *desc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetNames(MEMBERID memid, BSTR *names, UINT max_names, UINT *count) override;
    STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE *ref) override;
    STDMETHODIMP GetImplTypeFlags(UINT index, INT *flags) override
    {
        if (!flags)
            return E_POINTER;
        // Only a coclass has these flags; for other kinds even an index within impls is answered
        // as not found.
        if (data_.kind != TKIND_COCLASS || index >= data_.impls.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *flags = data_.impls[index].flags;
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(LPOLESTR *names, UINT count, MEMBERID *ids) override;
    STDMETHODIMP Invoke(void *instance, MEMBERID memid, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *excep, UINT *arg_err) override;
    STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR *name, BSTR *doc, DWORD *help_context,
                                  BSTR *help_file) override;
    STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR *, BSTR *, WORD *) override
    {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetRefTypeInfo(HREFTYPE ref, ITypeInfo **info) override;
    STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, void **address) override
    {
        if (address)
            *address = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID, void **object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetMops(MEMBERID, BSTR *mops) override
    {
        if (mops)
            *mops = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetContainingTypeLib(ITypeLib **lib, UINT *index) override;
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR *attr) override { free(attr); }
    // A single free is enough because GetFuncDesc() puts the parameters and their inner types into
    // the same block.
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC *desc) override { free(desc); }
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC *) override {}

    // The virtual-table slot of function `index` (interfaces only).
    int vtable_slot(size_t index) const;

private:
    // A linear search by id: where functions share an id, the first declared one is found. The
    // pointer leads into data_ and is null when the id is absent.
    const FuncData *find(MEMBERID memid) const
    {
        for (const FuncData &f : data_.funcs)
            if (f.id == memid)
                return &f;
        return nullptr;
    }

    // A plain pointer without a reference: the library owns this object, so a counted one would
    // form a cycle.
    TypeLibImpl *lib_;
    UINT index_;
    TypeData data_;
};

class TypeLibImpl final : public ITypeLib {
public:
    // The data is copied first and the infos are built from that copy, so the caller's description
    // may go away. The infos receive `this` before the constructor has finished, but only store
    // it.
    explicit TypeLibImpl(const TypeLibData &data) : data_(data)
    {
        for (size_t i = 0; i < data_.types.size(); ++i)
            infos_.emplace_back(
                new TypeInfoImpl(this, static_cast<UINT>(i), data_.types[i]));
    }

    const TypeLibData &data() const { return data_; }
    TypeInfoImpl *info(size_t i) const { return i < infos_.size() ? infos_[i].get() : nullptr; }
    // The position of a type by GUID, or -1. The same position indexes infos_, which is filled in
    // the order of data_.types.
    int index_of(REFGUID guid) const
    {
        for (size_t i = 0; i < data_.types.size(); ++i)
            if (data_.types[i].guid == guid)
                return static_cast<int>(i);
        return -1;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *object = static_cast<ITypeLib *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Library objects are cached for the life of the process.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // The count stops at 1, the reference the cache holds, and reaching it deletes nothing.
    STDMETHODIMP_(ULONG) Release() override { return refs_ > 1 ? --refs_ : 1; }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override
    {
        return static_cast<UINT>(infos_.size());
    }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo **out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (index >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *out = infos_[index].get();
        (*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND *kind) override
    {
        if (!kind)
            return E_INVALIDARG;
        if (index >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = data_.types[index].kind;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo **out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        int i = index_of(guid);
        if (i < 0)
            return TYPE_E_ELEMENTNOTFOUND;
        return GetTypeInfo(static_cast<UINT>(i), out);
    }
    STDMETHODIMP GetLibAttr(TLIBATTR **attr) override
    {
        if (!attr)
            return E_INVALIDARG;
        // calloc zeroes the fields that are not set below; ReleaseTLibAttr() frees the block.
        auto *a = static_cast<TLIBATTR *>(calloc(1, sizeof(TLIBATTR)));
        if (!a)
            return E_OUTOFMEMORY;
        a->guid = data_.libid;
        a->lcid = data_.lcid;
        a->syskind = data_.syskind;
        a->wMajorVerNum = data_.major;
        a->wMinorVerNum = data_.minor;
        a->wLibFlags = data_.flags;
        *attr = a;
        return S_OK;
    }
    STDMETHODIMP GetTypeComp(ITypeComp **comp) override
    {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDocumentation(INT index, BSTR *name, BSTR *doc, DWORD *help_context,
                                  BSTR *help_file) override
    {
        const std::string *n, *d;
        // -1 asks for the library itself, other values for the type at that index.
        if (index == -1) {
            n = &data_.name;
            d = &data_.help;
        } else if (index >= 0 && static_cast<size_t>(index) < data_.types.size()) {
            n = &data_.types[index].name;
            d = &data_.types[index].help;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // Each output is optional, and the strings are new BSTRs that the caller frees.
        if (name)
            *name = utf8_to_bstr(*n);
        if (doc)
            *doc = utf8_to_bstr(*d);
        if (help_context)
            *help_context = 0;
        if (help_file)
            *help_file = nullptr;
        return S_OK;
    }
    STDMETHODIMP IsName(LPOLESTR name, ULONG, BOOL *found) override
    {
        if (!name || !found)
            return E_INVALIDARG;
        *found = FALSE;
        // Type names and function names count; parameter names are not searched.
        for (const TypeData &t : data_.types) {
            if (same_name(name, t.name))
                *found = TRUE;
            for (const FuncData &f : t.funcs)
                if (same_name(name, f.name))
                    *found = TRUE;
        }
        return S_OK;
    }
    STDMETHODIMP FindName(LPOLESTR name, ULONG, ITypeInfo **infos, MEMBERID *ids,
                          USHORT *found) override
    {
        if (!name || !infos || !ids || !found)
            return E_INVALIDARG;
        // `found` works both ways: on entry it is the room in both arrays, on return the number of
        // hits.
        USHORT room = *found, n = 0;
        for (size_t i = 0; i < data_.types.size() && n < room; ++i) {
            const TypeData &t = data_.types[i];
            // A hit on the type's own name keeps MEMBERID_NIL and takes precedence over its
            // functions. A type fills one entry at most, with the id of its first function of that
            // name.
            MEMBERID id = MEMBERID_NIL;
            bool hit = same_name(name, t.name);
            for (const FuncData &f : t.funcs)
                if (!hit && same_name(name, f.name)) {
                    hit = true;
                    id = f.id;
                }
            if (hit) {
                infos[n] = infos_[i].get();
                // Each info handed out carries a reference that the caller releases.
                infos[n]->AddRef();
                ids[n] = id;
                ++n;
            }
        }
        *found = n;
        return S_OK;
    }
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR *attr) override { free(attr); }

private:
    TypeLibData data_;
    std::vector<std::unique_ptr<TypeInfoImpl>> infos_;
    ULONG refs_ = 1;
};

// Held over both lookup and insertion, so that two threads asking for the same library get one
// object.
std::mutex g_libs_mutex;
// By library id; never freed (also not at exit: objects may be used until then).
std::map<std::string, TypeLibImpl *> &g_libs = *new std::map<std::string, TypeLibImpl *>;

// Describes the two standard interfaces that other libraries can name as a base without defining
// them. The position in `types` becomes part of the references handed out: IUnknown is 0 and
// IDispatch is 1.
TypeLibData stdole_data()
{
    TypeLibData lib;
    lib.libid = kStdOleLibId;
    lib.name = "stdole";
    lib.help = "OLE Automation";
    lib.major = 2;
    lib.minor = 0;
    TypeData unk{TKIND_INTERFACE, IID_IUnknown, "IUnknown", "", TYPEFLAG_FHIDDEN, {}, {}};
    unk.funcs = {
        {0x60000000, "QueryInterface",
         {{"riid", VT_PTR}, {"ppvObj", static_cast<VARTYPE>(VT_BYREF | VT_VOID), PARAMFLAG_FOUT}},
         VT_HRESULT, "", INVOKE_FUNC},
        {0x60000001, "AddRef", {}, VT_UI4, "", INVOKE_FUNC},
        {0x60000002, "Release", {}, VT_UI4, "", INVOKE_FUNC},
    };
    // Naming IUnknown as the base places these four functions in slots 3 to 6, after IUnknown's
    // three. Their order here is therefore the order of the virtual table.
    TypeData disp{TKIND_INTERFACE, IID_IDispatch, "IDispatch", "", 0, {}, {{IID_IUnknown, 0}}};
    disp.funcs = {
        {0x60010000, "GetTypeInfoCount", {{"pctinfo", VT_UINT | VT_BYREF, PARAMFLAG_FOUT}},
         VT_HRESULT, "", INVOKE_FUNC},
        {0x60010001, "GetTypeInfo",
         {{"itinfo", VT_UINT}, {"lcid", VT_UI4}, {"pptinfo", VT_BYREF | VT_VOID, PARAMFLAG_FOUT}},
         VT_HRESULT, "", INVOKE_FUNC},
        {0x60010002, "GetIDsOfNames",
         {{"riid", VT_PTR}, {"rgszNames", VT_PTR}, {"cNames", VT_UINT}, {"lcid", VT_UI4},
          {"rgdispid", VT_I4 | VT_BYREF, PARAMFLAG_FOUT}},
         VT_HRESULT, "", INVOKE_FUNC},
        {0x60010003, "Invoke",
         {{"dispidMember", VT_I4}, {"riid", VT_PTR}, {"lcid", VT_UI4}, {"wFlags", VT_UI2},
          {"pdispparams", VT_PTR}, {"pvarResult", VT_VARIANT | VT_BYREF, PARAMFLAG_FOUT},
          {"pexcepinfo", VT_PTR, PARAMFLAG_FOUT}, {"puArgErr", VT_UINT | VT_BYREF, PARAMFLAG_FOUT}},
         VT_HRESULT, "", INVOKE_FUNC},
    };
    lib.types = {unk, disp};
    return lib;
}

// Finds or creates the library object for a library id. The first description wins: a later call
// with the same id gets the cached object, and the rest of its data is not looked at. The returned
// pointer carries no new reference, so callers that hand it out have to add one.
TypeLibImpl *lib_of(const TypeLibData &data)
{
    std::string key = guid_to_string(data.libid);
    std::lock_guard<std::mutex> lock(g_libs_mutex);
    auto it = g_libs.find(key);
    if (it != g_libs.end())
        return it->second;
    TypeLibImpl *lib = new TypeLibImpl(data);
    g_libs[key] = lib;
    return lib;
}

// Creates the library on first use; after that the description serves only for its id.
TypeLibImpl *stdole() { return lib_of(stdole_data()); }

// Counting on the library means that whoever holds a type info also holds its library.
ULONG TypeInfoImpl::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoImpl::Release() { return lib_->Release(); }

// The slot follows from the position alone, so funcs must list the functions in table order
// without gaps. Function 2 is in slot 5 when the first base is IUnknown, and in slot 9 otherwise.
int TypeInfoImpl::vtable_slot(size_t index) const
{
    // A dual interface's methods follow IUnknown's three and IDispatch's four.
    int base = 7;
    if (!data_.impls.empty() && data_.impls[0].iid == IID_IUnknown)
        base = 3;
    return base + static_cast<int>(index);
}

HRESULT TypeInfoImpl::GetTypeAttr(TYPEATTR **attr)
{
    if (!attr)
        return E_INVALIDARG;
    auto *a = static_cast<TYPEATTR *>(calloc(1, sizeof(TYPEATTR)));
    if (!a)
        return E_OUTOFMEMORY;
    const TypeLibData &lib = lib_->data();
    a->guid = data_.guid;
    a->lcid = lib.lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->cbSizeInstance = sizeof(void *);
    a->typekind = data_.kind;
    a->cFuncs = static_cast<WORD>(data_.funcs.size());
    a->cImplTypes = static_cast<WORD>(data_.impls.size());
    // The slot after the last function equals the number of slots: IDispatch has four functions
    // from slot 3 on, so 7 slots, or 56 bytes with 8-byte pointers.
    if (data_.kind == TKIND_INTERFACE)
        a->cbSizeVft = static_cast<WORD>(vtable_slot(data_.funcs.size()) * sizeof(void *));
    else if (data_.kind == TKIND_DISPATCH)
        a->cbSizeVft = static_cast<WORD>(7 * sizeof(void *));
    a->cbAlignment = alignof(void *);
    a->wTypeFlags = data_.flags;
    a->wMajorVerNum = lib.major;
    a->wMinorVerNum = lib.minor;
    *attr = a;
    return S_OK;
}

HRESULT TypeInfoImpl::GetFuncDesc(UINT index, FUNCDESC **desc)
{
    if (!desc)
        return E_INVALIDARG;
    *desc = nullptr;
    if (index >= data_.funcs.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const FuncData &f = data_.funcs[index];
    size_t n = f.params.size();
    // One block: the description, its parameters, the pointed-to types.
    size_t bytes = sizeof(FUNCDESC) + n * sizeof(ELEMDESC) + n * sizeof(TYPEDESC);
    char *block = static_cast<char *>(calloc(1, bytes));
    if (!block)
        return E_OUTOFMEMORY;
    auto *fd = reinterpret_cast<FUNCDESC *>(block);
    auto *params = reinterpret_cast<ELEMDESC *>(block + sizeof(FUNCDESC));
    auto *inner = reinterpret_cast<TYPEDESC *>(block + sizeof(FUNCDESC) + n * sizeof(ELEMDESC));
    fd->memid = f.id;
    fd->lprgelemdescParam = n ? params : nullptr;
    fd->invkind = f.invkind;
    fd->callconv = CC_STDCALL;
    fd->cParams = static_cast<SHORT>(n);
    // Functions of a dispinterface have no slot of their own, so oVft keeps the zero from calloc.
    if (data_.kind == TKIND_DISPATCH) {
        fd->funckind = FUNC_DISPATCH;
    } else {
        fd->funckind = FUNC_PUREVIRTUAL;
        // oVft is a byte offset, not a slot number: slot 7 becomes 56 with 8-byte pointers.
        fd->oVft = static_cast<SHORT>(vtable_slot(index) * sizeof(void *));
    }
    fd->elemdescFunc.tdesc.vt = f.result;
    for (size_t i = 0; i < n; ++i) {
        const ParamData &p = f.params[i];
        // The by-reference flag is expressed as one pointer level: VT_BYREF | VT_I4 is reported as
        // VT_PTR to VT_I4.
        if (p.vt & VT_BYREF) {
            inner[i].vt = static_cast<VARTYPE>(p.vt & ~VT_BYREF);
            params[i].tdesc.vt = VT_PTR;
            params[i].tdesc.lptdesc = &inner[i];
        } else {
            params[i].tdesc.vt = p.vt;
        }
        params[i].paramdesc.wParamFlags = p.flags;
    }
    *desc = fd;
    return S_OK;
}

HRESULT TypeInfoImpl::GetNames(MEMBERID memid, BSTR *names, UINT max_names, UINT *count)
{
    if (!names || !count)
        return E_INVALIDARG;
    *count = 0;
    const FuncData *f = find(memid);
    if (!f)
        return TYPE_E_ELEMENTNOTFOUND;
    // The function's name comes first, then its parameters in order, as far as the array reaches.
    // With room for 2 and three parameters, the caller gets the function and the first parameter,
    // and a count of 2.
    if (max_names > 0)
        names[(*count)++] = utf8_to_bstr(f->name);
    for (const ParamData &p : f->params)
        if (*count < max_names)
            names[(*count)++] = utf8_to_bstr(p.name);
    return S_OK;
}

HRESULT TypeInfoImpl::GetRefTypeOfImplType(UINT index, HREFTYPE *ref)
{
    if (!ref)
        return E_INVALIDARG;
    if (index >= data_.impls.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const GUID &iid = data_.impls[index].iid;
    // The own library is asked first, so a type it defines itself is preferred over a stdole type
    // with the same id.
    int own = lib_->index_of(iid);
    if (own >= 0) {
        *ref = own;
        return S_OK;
    }
    int std = stdole()->index_of(iid);
    if (std >= 0) {
        *ref = kStdOleRef + std;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoImpl::GetRefTypeInfo(HREFTYPE ref, ITypeInfo **info)
{
    if (!info)
        return E_INVALIDARG;
    *info = nullptr;
    // Undoes the encoding of GetRefTypeOfImplType(); info() gives null for an index past the end.
    TypeInfoImpl *target = ref >= kStdOleRef ? stdole()->info(static_cast<size_t>(ref - kStdOleRef))
                                             : lib_->info(static_cast<size_t>(ref));
    if (ref < 0 || !target)
        return TYPE_E_ELEMENTNOTFOUND;
    *info = target;
    target->AddRef();
    return S_OK;
}

// names[0] is the function and the other names are its parameters, whose ids are their zero-based
// positions. For IDispatch's "GetTypeInfo" with "lcid" the ids are 0x60010001 and 1.
HRESULT TypeInfoImpl::GetIDsOfNames(LPOLESTR *names, UINT count, MEMBERID *ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // Marked as unknown up front, so that a name without a match is recognisable in the output
    // when the call fails.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const FuncData *hit = nullptr;
    for (const FuncData &f : data_.funcs)
        if (names[0] && same_name(names[0], f.name)) {
            hit = &f;
            break;
        }
    if (!hit)
        return DISP_E_UNKNOWNNAME;
    ids[0] = hit->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (size_t p = 0; p < hit->params.size(); ++p)
            if (names[i] && same_name(names[i], hit->params[p].name))
                ids[i] = static_cast<MEMBERID>(p);
        // One unknown parameter name makes the call fail, but the loop goes on so that the
        // remaining ids are still filled in.
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfoImpl::GetDocumentation(MEMBERID memid, BSTR *name, BSTR *doc,
                                       DWORD *help_context, BSTR *help_file)
{
    const std::string *n, *d;
    // MEMBERID_NIL stands for the type itself; other ids have to belong to one of its functions.
    if (memid == MEMBERID_NIL) {
        n = &data_.name;
        d = &data_.help;
    } else {
        const FuncData *f = find(memid);
        if (!f)
            return TYPE_E_ELEMENTNOTFOUND;
        n = &f->name;
        d = &f->help;
    }
    if (name)
        *name = utf8_to_bstr(*n);
    if (doc)
        *doc = utf8_to_bstr(*d);
    if (help_context)
        *help_context = 0;
    if (help_file)
        *help_file = nullptr;
    return S_OK;
}

HRESULT TypeInfoImpl::GetContainingTypeLib(ITypeLib **lib, UINT *index)
{
    // Both outputs are optional; the library is returned with a reference for the caller.
    if (lib) {
        *lib = lib_;
        lib_->AddRef();
    }
    if (index)
        *index = index_;
    return S_OK;
}

// ---- invoking through the virtual table -----------------------------------

const int kMaxSlots = 10;
// One signature serves all calls: the object and then ten integer words, of which a method with
// fewer parameters ignores the rest. This needs a calling convention where the caller cleans up
// the stack and where integers and pointers are passed alike.
typedef HRESULT (*VtblCall)(void *, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                            uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// Storage of one argument while the call runs.
struct ArgSlot {
    VARIANT temp;  // a converted copy, cleared afterwards
    // A method writes its return value here through a pointer; the parameter's type tells which
    // member to read afterwards.
    union {
        LONG l;
        BSTR b;
        VARIANT_BOOL bo;
        IUnknown *u;
    } out;
    // Kept apart from `out` because a returned VARIANT may own its content and is cleared by
    // cleanup().
    VARIANT out_var;
};

// The types that fit one integer word. Floating-point types such as VT_R8 are refused, as they may
// travel in other registers than VtblCall fills.
bool integer_class(VARTYPE vt)
{
    switch (vt) {
    case VT_I4: case VT_INT: case VT_UI4: case VT_UINT: case VT_I2: case VT_UI2:
    case VT_BOOL: case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Calls one function of an interface on `instance`. The request is checked before the slots are
// set up, so those early returns need no cleanup; after that each way out runs cleanup(). The
// words point into `slots` and into the caller's arguments, so both have to stay in place until
// the call is over.
HRESULT TypeInfoImpl::Invoke(void *instance, MEMBERID memid, WORD flags, DISPPARAMS *params,
                             VARIANT *result, EXCEPINFO *excep, UINT *arg_err)
{
    if (!instance || !params)
        return E_INVALIDARG;
    if (data_.kind != TKIND_INTERFACE)
        return E_NOTIMPL;  // a dispinterface has no table to call
    size_t index = 0;
    const FuncData *f = nullptr;
    // The position is kept along with the function because vtable_slot() needs it.
    for (; index < data_.funcs.size(); ++index)
        if (data_.funcs[index].id == memid) {
            f = &data_.funcs[index];
            break;
        }
    if (!f)
        return DISP_E_MEMBERNOTFOUND;
    // A method may also be asked for as a property get; flags that hold neither, such as a
    // property put alone, find no member.
    if (f->invkind == INVOKE_FUNC && !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs > 0)
        return DISP_E_NONAMEDARGS;
    // A retval equal to the number of parameters means that there is none. Other [out] parameters
    // count as arguments: GetTypeInfoCount's pctinfo has no retval flag, so the caller has to pass
    // one argument for it.
    size_t in_count = 0, retval = f->params.size();
    for (size_t i = 0; i < f->params.size(); ++i) {
        if (f->params[i].flags & PARAMFLAG_FRETVAL)
            retval = i;
        else
            ++in_count;
    }
    if (params->cArgs != in_count)
        return DISP_E_BADPARAMCOUNT;
    // The return value takes a slot too, so nine arguments and a retval fill all ten.
    if (f->params.size() > static_cast<size_t>(kMaxSlots))
        return DISP_E_BADVARTYPE;
    if (params->cArgs > 0 && !params->rgvarg)
        return E_INVALIDARG;

    ArgSlot slots[kMaxSlots];
    uintptr_t words[kMaxSlots] = {};
    for (ArgSlot &s : slots) {
        // All ten slots are initialised, used or not, because cleanup() clears all of them.
        VariantInit(&s.temp);
        VariantInit(&s.out_var);
        // A method may leave its output untouched; the null then keeps the code after the call
        // from freeing a stray pointer.
        s.out.b = nullptr;
    }
    auto cleanup = [&] {
        // Only converted copies and a returned VARIANT are freed here; values taken straight from
        // rgvarg remain the caller's.
        for (ArgSlot &s : slots) {
            VariantClear(&s.temp);
            VariantClear(&s.out_var);
        }
    };
    HRESULT hr = S_OK;
    size_t arg = 0;  // index among the in-arguments, in declaration order
    for (size_t i = 0; i < f->params.size() && SUCCEEDED(hr); ++i) {
        const ParamData &p = f->params[i];
        VARTYPE base = static_cast<VARTYPE>(p.vt & ~VT_BYREF);
        ArgSlot &s = slots[i];
        // The caller passes no argument for the return value; the method gets the address of
        // storage in the slot instead.
        if (i == retval) {
            switch (base) {
            case VT_VARIANT: words[i] = reinterpret_cast<uintptr_t>(&s.out_var); break;
            default:
                if (!integer_class(base)) {
                    hr = DISP_E_BADVARTYPE;
                    break;
                }
                words[i] = reinterpret_cast<uintptr_t>(&s.out);
            }
            continue;
        }
        // rgvarg holds the arguments in reverse: of three, the first declared one is rgvarg[2] and
        // the last is rgvarg[0]. Since `arg` skips the retval, its place among the parameters does
        // not matter.
        UINT position = params->cArgs - 1 - static_cast<UINT>(arg++);
        VARIANT *v = &params->rgvarg[position];
        // A reference to a VARIANT is followed one level, so the checks below see the value it
        // refers to.
        if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
            v = v->pvarVal;
        if (p.vt & VT_BYREF) {
            // [out] or [in,out]: the caller passes a reference of that type.
            if (base == VT_VARIANT) {
                // The method gets the VARIANT itself and so writes straight into the caller's
                // variable when one was passed by reference.
                words[i] = reinterpret_cast<uintptr_t>(v);
            } else if (v->vt == (VT_BYREF | base)) {
                // The types have to match exactly, with no conversion: the method writes through
                // this pointer, and a converted copy would not reach the caller.
                words[i] = reinterpret_cast<uintptr_t>(v->byref);
            } else {
                // The `continue` below leads back to the loop condition, which ends the loop on
                // this error.
                hr = DISP_E_TYPEMISMATCH;
                if (arg_err)
                    *arg_err = position;
            }
            continue;
        }
        if (!integer_class(base)) {
            hr = DISP_E_BADVARTYPE;
            break;
        }
        const VARIANT *use = v;
        if (v->vt != base) {
            if (base == VT_DISPATCH || base == VT_UNKNOWN) {
                // An empty VARIANT stands for a null object. Otherwise object types are not
                // converted, so a VT_DISPATCH value for a VT_UNKNOWN parameter is a mismatch.
                if (v->vt == VT_EMPTY) {
                    words[i] = 0;
                    continue;
                }
                hr = DISP_E_TYPEMISMATCH;
            } else {
                // The conversion goes into the slot, which leaves the caller's value alone and
                // keeps a converted string alive during the call. The text "12" for a VT_I4
                // parameter becomes the number 12 this way.
                hr = VariantChangeType(&s.temp, v, 0, base);
            }
            if (FAILED(hr)) {
                if (arg_err)
                    *arg_err = position;
                break;
            }
            use = &s.temp;
        }
        switch (base) {
        case VT_BSTR: words[i] = reinterpret_cast<uintptr_t>(use->bstrVal); break;
        case VT_DISPATCH:
        // Both object types share the same pointer storage in the VARIANT. No reference is added,
        // as the argument is only lent for the call.
        case VT_UNKNOWN: words[i] = reinterpret_cast<uintptr_t>(use->punkVal); break;
        // Going through intptr_t keeps the sign: VARIANT_TRUE is -1 and becomes a word with all
        // bits set.
        case VT_BOOL: words[i] = static_cast<uintptr_t>(static_cast<intptr_t>(use->boolVal)); break;
        case VT_I2: words[i] = static_cast<uintptr_t>(static_cast<intptr_t>(use->iVal)); break;
        default: words[i] = static_cast<uintptr_t>(static_cast<intptr_t>(use->lVal)); break;
        }
    }
    if (FAILED(hr)) {
        cleanup();
        return hr;
    }

    // A COM object begins with the pointer to its table of functions.
    void **vtbl = *static_cast<void ***>(instance);
    auto fn = reinterpret_cast<VtblCall>(vtbl[vtable_slot(index)]);
    HRESULT call = fn(instance, words[0], words[1], words[2], words[3], words[4], words[5],
                      words[6], words[7], words[8], words[9]);
    if (FAILED(call)) {
        if (excep) {
            memset(excep, 0, sizeof *excep);
            // The method's own failure code travels only in excep; the return value is
            // DISP_E_EXCEPTION for all of them.
            excep->scode = call;
        }
        cleanup();
        return DISP_E_EXCEPTION;
    }
    if (retval < f->params.size() && result) {
        VARTYPE base = static_cast<VARTYPE>(f->params[retval].vt & ~VT_BYREF);
        // The old content is overwritten without being freed, so the caller must pass a result
        // that owns nothing.
        VariantInit(result);
        ArgSlot &s = slots[retval];
        if (base == VT_VARIANT) {
            *result = s.out_var;
            // The content moved to the caller with the plain copy above; without this reset
            // cleanup() would free it a second time.
            VariantInit(&s.out_var);
        } else {
            // A returned string or object already belongs to the receiver, so it is stored without
            // a copy or another reference.
            result->vt = base;
            switch (base) {
            case VT_BSTR: result->bstrVal = s.out.b; break;
            case VT_DISPATCH:
            case VT_UNKNOWN: result->punkVal = s.out.u; break;
            case VT_BOOL: result->boolVal = s.out.bo; break;
            default: result->lVal = s.out.l; break;
            }
        }
    } else if (retval < f->params.size()) {
        // Nobody takes the result: free what it owns.
        VARTYPE base = static_cast<VARTYPE>(f->params[retval].vt & ~VT_BYREF);
        // A returned VARIANT needs no branch here, since cleanup() clears out_var.
        if (base == VT_BSTR)
            SysFreeString(slots[retval].out.b);
        else if ((base == VT_DISPATCH || base == VT_UNKNOWN) && slots[retval].out.u)
            slots[retval].out.u->Release();
    }
    cleanup();
    // Passes on the method's own success code, so S_FALSE is not flattened to S_OK.
    return call;
}

// Hands out the cached library for the data's id with a reference for the caller. Two calls with
// the same id give the same object.
HRESULT create_type_lib(const TypeLibData &data, ITypeLib **lib)
{
    if (!lib)
        return E_POINTER;
    TypeLibImpl *impl = lib_of(data);
    impl->AddRef();
    *lib = impl;
    return S_OK;
}

// Creates the library on first use as well, so create_type_lib() need not come first. On success
// the info carries a reference for the caller; a GUID the library lacks gives
// TYPE_E_ELEMENTNOTFOUND and a null info.
HRESULT type_info_of(const TypeLibData &data, REFGUID guid, ITypeInfo **info)
{
    if (!info)
        return E_POINTER;
    return lib_of(data)->GetTypeInfoOfGuid(guid, info);
}

}  // namespace platform
