// The control framework on the test server: type information, dispatch by
// DISPID, connection points, siting and activation.
#include "platform/com.h"
#include "platform/ole.h"
#include "platform/ole_site.h"
#include "platform/text.h"
#include "platform/typelib.h"
#include "platform/window.h"
#include "test_env.h"
#include "testsrv/testsrv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Signatures of the entry points that SetUp looks up by name. The casts there check nothing, so
// these must match the exports exactly.
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void **);
typedef HRESULT (*CanUnloadFn)();

// Gives each test a freshly loaded server, its class factory and one object. TearDown then asks
// the module whether it may unload, so a test that keeps an object reference or a server lock
// fails there even if its own checks passed.
class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_private_runtime_state("framework");
        ASSERT_EQ(platform::load_library(TESTSRV_PATH, &module_), S_OK);
        auto get = reinterpret_cast<GetClassObjectFn>(
            platform::library_symbol(module_, "DllGetClassObject"));
        can_unload_ = reinterpret_cast<CanUnloadFn>(
            platform::library_symbol(module_, "DllCanUnloadNow"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(CLSID_TestThing, IID_IClassFactory, factory_.put_void()), S_OK);
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_ITestThing, thing_.put_void()), S_OK);
    }
    void TearDown() override
    {
        // Both references must go before the unload question and before free_library, because
        // their code lives in the module.
        thing_.reset();
        factory_.reset();
        // TearDown also runs after a failed SetUp, when the pointer may still be null.
        if (can_unload_) {
            EXPECT_EQ(can_unload_(), S_OK);
        }
        platform::free_library(module_);
    }

    DISPID id_of(const char16_t *name)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // The odd starting value makes a call that leaves the output untouched visible to the
        // caller's comparison.
        DISPID id = 12345;
        EXPECT_EQ(thing_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }

    HMODULE module_ = nullptr;
    CanUnloadFn can_unload_ = nullptr;
    ComPtr<IClassFactory> factory_;
    ComPtr<ITestThing> thing_;
};

VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// The returned VARIANT owns its BSTR, and whoever receives it must clear it; Args does so. A null
// argument gives VT_BSTR with a null pointer, not VT_EMPTY.
VARIANT text(const char *utf8)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = utf8 ? platform::utf8_to_bstr(utf8) : nullptr;
    return x;
}

// Owns the arguments of an Invoke call. IDispatch expects them last first, so {40, "2"} is stored
// as "2" at index 0 and 40 at index 1.
struct Args {
    std::vector<VARIANT> v;  // in declaration order; reversed for the call
    // VARIANT is copied bit by bit here, so the BSTR pointers pass to v and the destructor frees
    // them once; the initializer list frees nothing.
    explicit Args(std::vector<VARIANT> in) : v(in.rbegin(), in.rend()) {}
    ~Args()
    {
        for (VARIANT &x : v)
            VariantClear(&x);
    }
    // The result points into v, so the Args object must outlive the DISPPARAMS. It can serve
    // several calls.
    DISPPARAMS params() { return DISPPARAMS{v.empty() ? nullptr : v.data(), nullptr,
                                            static_cast<UINT>(v.size()), 0}; }
};

TEST_F(Framework, InvokeByDispidConvertsArgumentsAndReturnsRetval)
{
    EXPECT_EQ(id_of(u"Add"), 1);
    // Name lookup ignores case: the odd spelling still finds DISPID 2.
    EXPECT_EQ(id_of(u"jOIN"), 2);
    EXPECT_EQ(id_of(u"PostLater"), 6);
    {
        Args a({i4(40), text("2")});  // a text where a LONG is declared
        DISPPARAMS p = a.params();
        VARIANT r;
        VariantInit(&r);
        // The text "2" is converted to the declared LONG, and 40 + 2 comes back through the result
        // VARIANT.
        ASSERT_EQ(thing_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.vt, VT_I4);
        EXPECT_EQ(r.lVal, 42);
    }
    {
        // The null BSTR in the middle adds nothing to the joined text, and the last argument
        // passes a character code as a LONG.
        Args a({text("\xe4\xb8\xad"), text(nullptr), i4('-')});
        DISPPARAMS p = a.params();
        VARIANT r;
        VariantInit(&r);
        ASSERT_EQ(thing_->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
        ASSERT_EQ(r.vt, VT_BSTR);
        EXPECT_EQ(platform::bstr_to_utf8(r.bstrVal), "\xe4\xb8\xad-");
        // A returned BSTR belongs to the caller. The arguments still belong to a, which is why p
        // can be passed again below.
        VariantClear(&r);
        // No result wanted: the BSTR is freed by the runtime (the leak checker watches).
        ASSERT_EQ(thing_->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
                  S_OK);
    }
    {
        // Seven LONGs and a retval: arguments past the registers.
        Args a({i4(1), i4(1), i4(1), i4(1), i4(1), i4(1), i4(-1)});
        DISPPARAMS p = a.params();
        VARIANT r;
        VariantInit(&r);
        // The expected sum weights each argument by its position: 1 to 6 times 1, then 7 times -1,
        // giving 14. A lost argument shifts the sum by its own weight, and the negative last one
        // shows that its sign survives.
        ASSERT_EQ(thing_->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.lVal, 1 + 2 + 3 + 4 + 5 + 6 - 7);
    }
}

TEST_F(Framework, InvokeErrors)
{
    Args two({i4(1), i4(2)});
    Args one({i4(1)});
    Args bad({i4(1), text("x")});
    struct {
        DISPID id;
        Args *args;
        HRESULT hr;
    } cases[] = {
        {3, &two, DISP_E_MEMBERNOTFOUND},  // the unused DISPID
        {99, &two, DISP_E_MEMBERNOTFOUND},
        {1, &one, DISP_E_BADPARAMCOUNT},
        {1, &bad, DISP_E_TYPEMISMATCH},
    };
    for (auto &c : cases) {
        DISPPARAMS p = c.args->params();
        // 77 is no valid index here, so reading 0 later proves that Invoke wrote the position.
        UINT arg_err = 77;
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(thing_->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, &arg_err),
                  c.hr)
            << c.id;
        // The position counts within the reversed array: "x" is the second parameter but has index
        // 0.
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(arg_err, 0u);  // the second parameter sits first in the array
        }
    }
    DISPPARAMS p = two.params();
    // The interface argument of Invoke is reserved and must be IID_NULL, even when the DISPID and
    // arguments are good.
    EXPECT_EQ(thing_->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // The two positional values would suit Add; the named count alone causes the refusal.
    DISPID named = 0;
    p.rgdispidNamedArgs = &named;
    p.cNamedArgs = 1;
    EXPECT_EQ(thing_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO ex;
    // A failure inside the method is not Invoke's own return value: Invoke reports
    // DISP_E_EXCEPTION and passes the method's HRESULT in scode.
    EXPECT_EQ(thing_->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &ex, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);

    // The first name is the member and the rest are its parameters. "b" gives its zero-based
    // position 1, "zz" gives DISPID_UNKNOWN, and the known entries are filled in although the call
    // as a whole fails.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"b"),
                        const_cast<LPOLESTR>(u"zz")};
    DISPID ids[3];
    EXPECT_EQ(thing_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nope")};
    EXPECT_EQ(thing_->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

// MEMBERID_NIL asks for the name of the type itself, a DISPID for that of a member. The HRESULT is
// dropped; callers compare the name instead.
std::string type_name(ITypeInfo *info, MEMBERID id = MEMBERID_NIL)
{
    platform::Bstr name;
    info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr);
    return name.utf8();
}

// Walks from the object to its coclass, the library, the interface, its base and the events.
// Attribute and function descriptions stay the property of the type info that returned them, so
// each is handed back to that same object.
TEST_F(Framework, TypeLibraryReadsAsABrowserWould)
{
    ComPtr<IProvideClassInfo2> pci;
    ASSERT_EQ(thing_->QueryInterface(IID_IProvideClassInfo2, pci.put_void()), S_OK);
    GUID source;
    ASSERT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__ITestEvents);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(pci->GetClassInfo(coclass.put()), S_OK);
    EXPECT_EQ(type_name(coclass.get()), "TestThing");
    ComPtr<ITypeLib> lib;
    // Starts at a wrong value so that the write shows; the coclass is entry 1 of the library.
    UINT index = 9;
    ASSERT_EQ(coclass->GetContainingTypeLib(lib.put(), &index), S_OK);
    EXPECT_EQ(index, 1u);

    TLIBATTR *la;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->lcid, 0x409u);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->syskind, SYS_WIN32);
    lib->ReleaseTLibAttr(la);
    platform::Bstr name, doc;
    // Index -1 stands for the library itself, not one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), "TestLib");
    EXPECT_EQ(doc.utf8(), "Test 1.0 \xe7\xb1\xbb\xe5\x9e\x8b\xe5\xba\x93");

    // The coclass: default interface and default source.
    TYPEATTR *ta;
    ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_COCLASS);
    EXPECT_EQ(ta->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(ta->cImplTypes, 2);
    coclass->ReleaseTypeAttr(ta);
    INT flags;
    // Entry 0 is the interface the object implements, entry 1 the one it calls; the source flag
    // marks that difference.
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE ref;
    // An HREFTYPE has meaning only for the type info that issued it, so the same coclass must
    // resolve it.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, itf.put()), S_OK);
    EXPECT_EQ(type_name(itf.get()), "ITestThing");

    // The dual interface: DISPIDs with a gap, table slots without one.
    ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
    EXPECT_EQ(ta->wTypeFlags,
              TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(ta->cFuncs, 6);
    itf->ReleaseTypeAttr(ta);
    const DISPID expect_ids[] = {1, 2, 4, 5, 6, 7};
    for (UINT i = 0; i < 6; ++i) {
        FUNCDESC *fd;
        ASSERT_EQ(itf->GetFuncDesc(i, &fd), S_OK);
        EXPECT_EQ(fd->memid, expect_ids[i]);
        // Seven slots come first, three of IUnknown and four of IDispatch. With 8-byte pointers
        // Add sits at 56 and DISPID 4, at index 2, at 72: the unused DISPID 3 leaves no hole in
        // the table.
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void *)));
        EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
        itf->ReleaseFuncDesc(fd);
    }
    FUNCDESC *add;
    ASSERT_EQ(itf->GetFuncDesc(0, &add), S_OK);
    // The description shows the table form: two LONGs plus a LONG pointer flagged as the return
    // value, while the function itself returns an HRESULT.
    ASSERT_EQ(add->cParams, 3);
    EXPECT_EQ(add->lprgelemdescParam[0].tdesc.vt, VT_I4);
    EXPECT_EQ(add->lprgelemdescParam[2].tdesc.vt, VT_PTR);
    EXPECT_EQ(add->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_I4);
    EXPECT_EQ(add->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    itf->ReleaseFuncDesc(add);
    BSTR names[4];
    UINT count = 0;
    // The member's name comes first and its parameters follow, so Add gives 1 + 3 names. The
    // caller owns these strings and frees them.
    ASSERT_EQ(itf->GetNames(1, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(platform::bstr_to_utf8(names[0]), "Add");
    EXPECT_EQ(platform::bstr_to_utf8(names[3]), "ret");
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
    platform::Bstr help;
    itf->GetDocumentation(4, nullptr, help.put(), nullptr, nullptr);
    EXPECT_EQ(help.utf8(), "\xe6\x96\xb9\xe6\xb3\x95Ping");
    // Its base is IDispatch.
    ASSERT_EQ(itf->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(itf->GetRefTypeInfo(ref, base.put()), S_OK);
    EXPECT_EQ(type_name(base.get()), "IDispatch");

    // The events: one without a result, one with an HRESULT.
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__ITestEvents, events.put()), S_OK);
    FUNCDESC *fd;
    ASSERT_EQ(events->GetFuncDesc(0, &fd), S_OK);
    // Events are reached through Invoke by DISPID, so they are described as dispatch functions
    // without a table slot.
    EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_VOID);
    events->ReleaseFuncDesc(fd);
    ASSERT_EQ(events->GetFuncDesc(1, &fd), S_OK);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    events->ReleaseFuncDesc(fd);
    // Index 2 is past the end, which fixes the number of events at two.
    EXPECT_EQ(events->GetFuncDesc(2, &fd), TYPE_E_ELEMENTNOTFOUND);
}

// A sink that writes down each event it gets.
class Sink final : public IDispatch {
public:
    std::vector<std::string> seen;
    std::string tag;
    // Starts at 1 for the test that declares the sink. Tests compare it with 2 and 1 to see that a
    // connection takes a reference and gives it back.
    ULONG refs = 1;

    explicit Sink(std::string t) : tag(std::move(t)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        // The event interface is a dispinterface with the same function table as IDispatch, so one
        // pointer answers all three IDs.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ITestEvents) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT *n) override
    {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override
    {
        return E_NOTIMPL;
    }
    // Turns one event into a line such as a:1 7 "hi", made of the tag, the DISPID and the
    // arguments, which tests compare as whole strings.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *result,
                        EXCEPINFO *, UINT *) override
    {
        std::string line = tag + ":" + std::to_string(id);
        // Arguments arrive last first, so counting down restores declaration order: with two,
        // index 1 is written before index 0.
        for (UINT i = p->cArgs; i-- > 0;) {
            // A value that is not VT_I4 is read as a BSTR; an event with another argument type
            // needs its own branch here.
            const VARIANT &v = p->rgvarg[i];
            line += v.vt == VT_I4 ? " " + std::to_string(v.lVal)
                                  : " \"" + platform::bstr_to_utf8(v.bstrVal) + "\"";
        }
        // A non-null result pointer means the sender wants a return value. The mark tells the two
        // kinds of event apart; the VARIANT is left as it came.
        if (result)
            line += " (result)";
        seen.push_back(line);
        return S_OK;
    }
};

TEST_F(Framework, ConnectionPointAdviseFireUnadvise)
{
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(thing_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    ComPtr<IConnectionPoint> cp;
    // ITestThing is implemented by the object but is not an event source, so it has no connection
    // point.
    EXPECT_EQ(cpc->FindConnectionPoint(IID_ITestThing, cp.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__ITestEvents, cp.put()), S_OK);
    IID iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID__ITestEvents);

    Sink a("a"), b("b");
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(cp->Advise(&a, &ca), S_OK);
    ASSERT_EQ(cp->Advise(&b, &cb), S_OK);
    EXPECT_NE(ca, cb);
    // One reference belongs to the test and one to the connection.
    EXPECT_EQ(a.refs, 2u);
    ComPtr<IEnumConnections> e;
    ASSERT_EQ(cp->EnumConnections(e.put()), S_OK);
    CONNECTDATA items[4];
    ULONG fetched = 0;
    // Four are asked for and two exist, so Next returns S_FALSE, a success code, and fetched tells
    // how many entries are valid.
    EXPECT_EQ(e->Next(4, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].dwCookie, ca);
    // Each returned entry carries a reference for the caller; keeping one would upset the count
    // checked after Unadvise.
    for (ULONG i = 0; i < fetched; ++i)
        items[i].pUnk->Release();
    e.reset();

    platform::Bstr hello(platform::utf8_to_bstr("hi"));
    // One Ping sends event 1 with the arguments and then event 2, which asks for a result, to both
    // sinks.
    ASSERT_EQ(thing_->Ping(7, hello.get()), S_OK);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"a:1 7 \"hi\"", "a:2 (result)"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"b:1 7 \"hi\"", "b:2 (result)"}));

    ASSERT_EQ(cp->Unadvise(ca), S_OK);
    // A cookie already given back, zero and a number not in use are all refused alike.
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(99), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(a.refs, 1u);
    thing_->Ping(8, nullptr);
    EXPECT_EQ(a.seen.size(), 2u);
    EXPECT_EQ(b.seen.back(), "b:2 (result)");
    EXPECT_EQ(b.seen[2], "b:1 8 \"\"");
    // A freed slot is used again.
    DWORD again = 0;
    // Since cookies are reused, one identifies a connection only while that connection lasts.
    ASSERT_EQ(cp->Advise(&a, &again), S_OK);
    EXPECT_EQ(again, ca);
    cp->Unadvise(again);
    cp->Unadvise(cb);
    EXPECT_EQ(b.refs, 1u);

    DWORD c;
    EXPECT_EQ(cp->Advise(nullptr, &c), E_POINTER);
}

TEST_F(Framework, NewControlHasEmptyExtentAndAnswersItsMap)
{
    ComPtr<IOleObject> ole;
    ASSERT_EQ(thing_->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    // Nonzero values prove that GetExtent writes the zeros.
    SIZEL size{5, 5};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
    EXPECT_EQ(ole->GetExtent(DVASPECT_ICON, &size), DV_E_DVASPECT);
    DWORD misc = 0;
    ole->GetMiscStatus(DVASPECT_CONTENT, &misc);
    // QuickActivate must report this same value in dwMiscStatus, as its test below expects.
    EXPECT_EQ(misc, 131473u);

    const IID *answered[] = {&IID_ITestThing, &IID_IDispatch, &IID_IViewObjectEx,
                             &IID_IViewObject2, &IID_IViewObject,
                             &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject,
                             &IID_IOleWindow, &IID_IOleInPlaceActiveObject, &IID_IOleControl,
                             &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist,
                             &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
                             &IID_ISpecifyPropertyPages, &IID_IQuickActivate,
                             &IID_IPersistStorage, &IID_IDataObject, &IID_IProvideClassInfo,
                             &IID_IProvideClassInfo2, &IID_IObjectSafety};
    // COM identity: asking any interface of an object for IUnknown must give the same pointer, the
    // one valid way to tell whether two interfaces belong to one object.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(thing_->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    for (const IID *iid : answered) {
        ComPtr<IUnknown> p;
        ASSERT_EQ(thing_->QueryInterface(*iid, p.put_void()), S_OK) << platform::guid_to_string(*iid);
        ComPtr<IUnknown> back;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
        EXPECT_EQ(back.get(), identity.get());
    }
    // The output starts non-null to show that a failed query clears it.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(thing_->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    ComPtr<ISupportErrorInfo> sei;
    thing_->QueryInterface(IID_ISupportErrorInfo, sei.put_void());
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_ITestThing), S_OK);
    // S_FALSE is the "no" answer but still a success code, so a SUCCEEDED test could not tell the
    // two apart.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
}

TEST_F(Framework, ObjectSafetyOptions)
{
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(thing_->QueryInterface(IID_IObjectSafety, safety.put_void()), S_OK);
    // The 9s make it visible that the outputs are written, also on the failing call, which must
    // set both to zero.
    DWORD supported = 9, enabled = 9;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled),
              E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);
    // The first number is the mask of options to change, the second their new values. Mask 3
    // includes bit 2, which is not among the supported options, so the call is refused.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
    // The option was set for IDispatch and is read here for ITestThing, so both see one setting.
    safety->GetInterfaceSafetyOptions(IID_ITestThing, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);
    // Mask 1 with value 0 switches the option off again.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0), S_OK);
    safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    EXPECT_EQ(enabled, 0u);
}

TEST_F(Framework, ActivationCreatesTheWindowOnTheActivatingThread)
{
    ComPtr<IOleObject> ole;
    ASSERT_EQ(thing_->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    ComPtr<IOleInPlaceObject> inplace;
    ASSERT_EQ(thing_->QueryInterface(IID_IOleInPlaceObject, inplace.put_void()), S_OK);
    HWND hwnd = reinterpret_cast<HWND>(1);
    // Without activation there is no window, and the output must be cleared along with the
    // failure.
    EXPECT_EQ(inplace->GetWindow(&hwnd), E_FAIL);
    EXPECT_EQ(hwnd, nullptr);
    // No client site has been set and none is passed, so in-place activation cannot begin.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr),
              E_UNEXPECTED);

    // Connected on the test's thread but called while the host thread pumps. The test reads seen
    // again only after join, so no lock is needed.
    Sink sink("s");
    ComPtr<IConnectionPointContainer> cpc;
    thing_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
    ComPtr<IConnectionPoint> cp;
    cpc->FindConnectionPoint(DIID__ITestEvents, cp.put());
    DWORD cookie;
    cp->Advise(&sink, &cookie);

    // The host's apartment thread sites, activates, calls and pumps.
    DWORD window_thread = 0, host_thread = 0;
    int activations = 0, deactivations = 0, pos_changes = 0;
    HRESULT post_after = S_OK;
    // Raw pointers suffice because the ComPtrs above hold their references until the thread has
    // been joined.
    ITestThing *thing = thing_.get();
    IOleObject *raw_ole = ole.get();
    IOleInPlaceObject *raw_inplace = inplace.get();
    std::thread host([&] {
        host_thread = GetCurrentThreadId();
        platform::ControlSite *site = platform::ControlSite::create();
        raw_ole->SetClientSite(site);
        ComPtr<IOleClientSite> back;
        raw_ole->GetClientSite(back.put());
        EXPECT_EQ(back.get(), static_cast<IOleClientSite *>(site));
        back.reset();
        // Window messages go to the queue of the thread that created the window, so the thread
        // that activates must also pump.
        EXPECT_EQ(raw_ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, nullptr),
                  S_OK);
        HWND w = nullptr;
        EXPECT_EQ(raw_inplace->GetWindow(&w), S_OK);
        window_thread = GetWindowThreadProcessId(w, nullptr);
        // PostLater queues its work, and the events appear once messages are pumped.
        EXPECT_EQ(thing->PostLater(5), S_OK);
        EXPECT_EQ(thing->PostLater(6), S_OK);
        // Stops at two events or after 3000 ms. Running out of time is not reported here; the
        // comparison of sink.seen after the join catches it.
        platform::pump_messages_until([&] { return sink.seen.size() >= 2; }, 3000);
        EXPECT_EQ(raw_inplace->InPlaceDeactivate(), S_OK);
        EXPECT_FALSE(IsWindow(w));
        // The window is gone, so posting fails, and 7 must not show up among the events.
        post_after = thing->PostLater(7);
        raw_ole->Close(OLECLOSE_NOSAVE);
        // Makes the control let go of the site before the host does. The counts are read while the
        // host still holds its own reference, since the last Release may destroy the site.
        raw_ole->SetClientSite(nullptr);
        activations = site->activations();
        deactivations = site->deactivations();
        pos_changes = site->pos_changes();
        site->Release();
    });
    host.join();
    EXPECT_EQ(window_thread, host_thread);
    EXPECT_EQ(sink.seen, (std::vector<std::string>{"s:1 5 \"posted\"", "s:1 6 \"posted\""}));
    EXPECT_EQ(post_after, E_FAIL);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(pos_changes, 0);  // no in-place site was known at construction
    cp->Unadvise(cookie);
}

// QuickActivate combines siting, connecting the event sink and reading the status. The test then
// undoes each part through the ordinary interfaces.
TEST_F(Framework, QuickActivateSitesAndAdvises)
{
    ComPtr<IQuickActivate> qa;
    ASSERT_EQ(thing_->QueryInterface(IID_IQuickActivate, qa.put_void()), S_OK);
    platform::ControlSite *site = platform::ControlSite::create();
    Sink sink("q");
    QACONTAINER c{};
    c.cbSize = sizeof c;
    c.pClientSite = site;
    c.pUnkEventSink = &sink;
    QACONTROL ctl{};
    ctl.cbSize = sizeof ctl;
    ASSERT_EQ(qa->QuickActivate(&c, &ctl), S_OK);
    EXPECT_EQ(ctl.dwMiscStatus, 131473u);
    // Zero would mean no connection, as Unadvise refuses it.
    EXPECT_NE(ctl.dwEventCookie, 0u);
    thing_->Ping(1, nullptr);
    EXPECT_EQ(sink.seen.size(), 2u);
    ComPtr<IConnectionPointContainer> cpc;
    thing_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
    ComPtr<IConnectionPoint> cp;
    cpc->FindConnectionPoint(DIID__ITestEvents, cp.put());
    // The cookie works on the ordinary connection point. The sink lives on this stack frame while
    // the control lives until TearDown, so it must be disconnected here.
    EXPECT_EQ(cp->Unadvise(ctl.dwEventCookie), S_OK);
    ComPtr<IOleObject> ole;
    thing_->QueryInterface(IID_IOleObject, ole.put_void());
    ole->SetClientSite(nullptr);
    site->Release();
}

TEST_F(Framework, FailedConstructionDestroysTheObject)
{
    // The server reads this variable when it constructs an object; it is removed right after the
    // call so that later creations succeed.
    setenv("TESTSRV_FAIL_CONSTRUCT", "1", 1);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    unsetenv("TESTSRV_FAIL_CONSTRUCT");
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The fixture's own object would keep the module busy, so it goes first. The factory is still
    // held, so S_OK also shows that a factory reference alone does not block unloading.
    thing_.reset();
    EXPECT_EQ(can_unload_(), S_OK);  // no object left behind
    // A lock keeps the module loaded without any object. It must be balanced below, or the check
    // in TearDown fails.
    ASSERT_EQ(factory_->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload_(), S_FALSE);
    factory_->LockServer(FALSE);
}

// An inch is 2540 himetric units and 96 pixels, so 48 pixels give 1270. One pixel is 26.46 and
// rounds to 26.
TEST(Himetric, FixedPixelsPerInch)
{
    struct {
        SIZEL px;
        SIZEL hm;
    } cases[] = {{{0, 0}, {0, 0}}, {{96, 48}, {2540, 1270}}, {{1, 1}, {26, 26}}};
    for (const auto &c : cases) {
        SIZEL hm = platform::pixels_to_himetric(c.px);
        EXPECT_EQ(hm.cx, c.hm.cx);
        EXPECT_EQ(hm.cy, c.hm.cy);
    }
    EXPECT_EQ(MulDiv(2540, 1, 96), 26);
    // Rounding is to the nearest whole number and symmetric around zero; a zero divisor returns -1
    // instead of trapping.
    EXPECT_EQ(MulDiv(-2540, 1, 96), -26);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

}  // namespace
