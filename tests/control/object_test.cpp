// The control object as a container sees it: creation, interfaces, safety
// options, extent, dispatch by DISPID and the type library.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control_fixture.h"

using namespace control_test;

// Drives the control through the COM calls that containers, script hosts and type browsers make,
// and checks results and failure codes. Most tests create a bare control that is never sited; only
// the window test activates one. The library's count of live objects is shared by the whole
// process, so the unload checks hold only while each test lets its controls go, which the ComPtr
// scopes see to. The helpers in the middle build late-bound calls and turn a type description into
// a map by DISPID.
extern "C" HRESULT DllCanUnloadNow();

namespace {

TEST(ControlCreation, FailuresOfTheClassFactory)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_Mirelda, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMirelda, nullptr), E_POINTER);

    // Starts as a non-null value so that the check below proves the failing call cleared it.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITypeLib, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The factory is still held here, so a class object alone does not keep the library from
    // unloading.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);   // the refused object is gone again

    ComPtr<IUnknown> outer;
    ASSERT_EQ(create_control(IID_IUnknown, outer.put_void()), S_OK);
    out = reinterpret_cast<void *>(1);
    // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal is
    // about aggregation itself and not about the IID.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    ComPtr<IClassFactory> other;
    // An interface's ID stands in for a class the library does not have.
    EXPECT_EQ(DllGetClassObject(IID_IMirelda, IID_IClassFactory, other.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST(ControlCreation, ObjectLocksTheLibraryWhileItLives)
{
    // The starting point: a control left over from an earlier test would already fail here.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IMirelda> control;
        ASSERT_EQ(create_control(IID_IMirelda, control.put_void()), S_OK);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    // The ComPtr went out of scope, and with it the last reference.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ControlInterfaces, MapAnswersEveryInterfaceAndOnlyThose)
{
    ComPtr<IUnknown> unk;
    ASSERT_EQ(create_control(IID_IUnknown, unk.put_void()), S_OK);
    const IID *answered[] = {
        &IID_IMirelda, &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
        &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow,
        &IID_IOleInPlaceActiveObject, &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit,
        &IID_IPersist, &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
        &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject,
        &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IObjectSafety,
    };
    for (const IID *iid : answered) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(unk->QueryInterface(*iid, p.put_void()), S_OK) << platform::guid_to_string(*iid);
        // Every interface leads back to the one identity.
        ComPtr<IUnknown> back;
        // COM compares objects by their IUnknown pointer, so it must be the same one whichever
        // interface is asked, even where the interface pointers themselves differ.
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
        EXPECT_EQ(back.get(), unk.get());
    }
    // Some of these are near misses: the connection point is reached through its container and not
    // by QueryInterface, and the event interface is one that sinks implement, not the control.
    const IID *refused[] = {&IID_IClassFactory, &IID_ITypeLib, &IID_IConnectionPoint,
                            &DIID__IMireldaEvents, &IID_IOleClientSite, &IID_IOleInPlaceSite};
    for (const IID *iid : refused) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(unk->QueryInterface(*iid, p.put_void()), E_NOINTERFACE);
    }
}

TEST(ControlInterfaces, ObjectSafetyKnowsOneOption)
{
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(create_control(IID_IObjectSafety, safety.put_void()), S_OK);
    // 7 is neither of the expected values, so an output that was not written is noticed.
    DWORD supported = 7, enabled = 7;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    EXPECT_EQ(enabled, 0u);

    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);

    // Set again, because the failing call has to write zeros to both outputs and not leave them
    // alone.
    supported = enabled = 7;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_ITypeLib, &supported, &enabled),
              E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);

    // The cases run in order on one object, and "after" is the state each leaves behind. Mask 3
    // fails as a whole because bit 2 is not supported, so its bit 1 is not applied either. Then
    // 1/1 switches the option on, 0/0 leaves it on, 1/0 switches it off, and 1/3 switches it on
    // using only the masked bit.
    struct {
        const IID *iid;
        DWORD mask;
        DWORD enabled;
        HRESULT result;
        DWORD after;
    } cases[] = {
        {&IID_ITypeLib, 1, 1, E_NOINTERFACE, 0},
        {&IID_IDispatch, 2, 2, E_FAIL, 0},
        {&IID_IDispatch, 3, 1, E_FAIL, 0},
        {&IID_IDispatch, 1, 1, S_OK, 1},
        {&IID_IDispatch, 0, 0, S_OK, 1},       // an empty mask changes nothing
        {&IID_IMirelda, 1, 0, S_OK, 0},
        {&IID_IPersist, 1, 3, S_OK, 1},        // bits outside the mask are ignored
    };
    for (const auto &k : cases) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*k.iid, k.mask, k.enabled), k.result)
            << k.mask << "/" << k.enabled;
        // Read back through IDispatch whichever interface it was set for: the object keeps one
        // option for all of them.
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, k.after) << k.mask << "/" << k.enabled;
    }
}

TEST(ControlInterfaces, NewControlHasAnEmptyExtentAndPosition)
{
    ComPtr<IOleObject> ole;
    ASSERT_EQ(create_control(IID_IOleObject, ole.put_void()), S_OK);
    // Filled with 7 so that the zeros below must have been written by the call.
    SIZEL extent = {7, 7};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, 0);
    EXPECT_EQ(extent.cy, 0);
    ComPtr<IQuickActivate> quick;
    ASSERT_EQ(ole->QueryInterface(IID_IQuickActivate, quick.put_void()), S_OK);
    extent = {7, 7};
    EXPECT_EQ(quick->GetContentExtent(&extent), S_OK);
    EXPECT_EQ(extent.cx, 0);
    EXPECT_EQ(extent.cy, 0);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, 131473u);
}

TEST(ControlInterfaces, ActivationCreatesTheWindowAndClosingDestroysIt)
{
    ActiveControl control;
    ASSERT_NE(control.hwnd(), nullptr);
    EXPECT_TRUE(IsWindow(control.hwnd()));
    // Kept aside to ask about after the control has gone; IsWindow accepts the handle of a
    // destroyed window and answers FALSE.
    HWND hwnd = control.hwnd();
    control.release();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(ControlMethods, ReleasePortAndThePlaceholdersAnswerSOk)
{
    ComPtr<IMirelda> m;
    ASSERT_EQ(create_control(IID_IMirelda, m.put_void()), S_OK);
    // Releasing a port that was never opened, and doing so repeatedly, is no error.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->ReleasePort(), S_OK);
    // A marker: Login and LogOff succeed without writing to ret, so a caller has to give it a
    // value before the call.
    LONG ret = 77;
    platform::Bstr text = wide("x");
    EXPECT_EQ(m->Login(text.get(), text.get(), text.get(), 0, &ret), S_OK);
    EXPECT_EQ(ret, 77);   // no CTI client: nothing sent, ret as passed
    EXPECT_EQ(m->LogOff(text.get(), 0, nullptr, &ret), S_OK);
    EXPECT_EQ(ret, 77);
    EXPECT_EQ(m->PickUp(), S_OK);
    EXPECT_EQ(m->HangUp(), S_OK);
    EXPECT_EQ(m->ReleasePort(), S_OK);
}

// Calls a method by name through IDispatch, as a script host does.
HRESULT call(IDispatch *d, const char *name, std::vector<VARIANT> args_in_order, VARIANT *result,
             DISPID *id_out = nullptr)
{
    // Has to live as long as names, which points into its buffer.
    std::u16string wname = platform::utf8_to_utf16(name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(wname.c_str())};
    DISPID id = 0;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    if (id_out)
        *id_out = id;
    // DISPPARAMS holds the arguments last first, so {name, value} is passed as {value, name}. The
    // VARIANTs are copied flat; any BSTR in them still belongs to the caller.
    std::vector<VARIANT> reversed(args_in_order.rbegin(), args_in_order.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    // Callers pass a result that may be uninitialized, so it is initialized and not cleared.
    // Whatever it held before is not freed, which costs nothing for the LONG results used here.
    VariantInit(result);
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                     nullptr, nullptr);
}

// Borrows the BSTR: nothing here clears the VARIANT, so the caller's string must outlive the call
// and is freed by its owner. A null is passed on as a null BSTR.
VARIANT bstr_arg(BSTR b)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

VARIANT long_arg(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

TEST(ControlDispatch, SetValueByNameWithArgumentsInReverse)
{
    // The presenter keeps a pointer to this local, which is why it is taken out again at the end
    // of the test.
    BoxLog boxes;
    platform::set_msgbox_presenter(&BoxLog::present, &boxes);
    ComPtr<IDispatch> d;
    ASSERT_EQ(create_control(IID_IDispatch, d.put_void()), S_OK);
    platform::Bstr name = wide("UserName"), value = wide("1001");
    VARIANT result;
    DISPID id = 0;
    ASSERT_EQ(call(d.get(), "SetValue", {bstr_arg(name.get()), bstr_arg(value.get())}, &result,
                   &id),
              S_OK);
    // The same number the type library gives SetValue.
    EXPECT_EQ(id, 9);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 1);
    // Steps down from IDispatch to IMirelda to the class to read the fields themselves. This
    // relies on the pointer being the IDispatch base of IMirelda.
    CMirelda *c = static_cast<CMirelda *>(static_cast<IMirelda *>(d.get()));
    EXPECT_STREQ(c->UserName, "1001");

    // A number given as text converts; a null BSTR is the empty text.
    platform::Bstr port = wide("FtpPort");
    // The LONG goes where SetValue takes a text: Invoke turns 2121 into "2121", and the setting is
    // stored as a number again.
    ASSERT_EQ(call(d.get(), "SetValue", {bstr_arg(port.get()), long_arg(2121)}, &result), S_OK);
    EXPECT_EQ(c->FtpPort, 2121);
    ASSERT_EQ(call(d.get(), "SetValue", {bstr_arg(name.get()), bstr_arg(nullptr)}, &result),
              S_OK);
    EXPECT_STREQ(c->UserName, "");

    platform::Bstr wrong = wide("Nothing");
    ASSERT_EQ(call(d.get(), "SetValue", {bstr_arg(wrong.get()), bstr_arg(nullptr)}, &result),
              S_OK);
    // An unknown setting is no COM error: the call answers S_OK, and the refusal shows only in the
    // -1 and the box.
    EXPECT_EQ(result.lVal, -1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "参数Nothing不存在");
    platform::set_msgbox_presenter(nullptr, nullptr);
}

TEST(ControlDispatch, BadCallsAreRefused)
{
    ComPtr<IDispatch> d;
    ASSERT_EQ(create_control(IID_IDispatch, d.put_void()), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // 5 is the gap in the control's DISPIDs, which run from 1 to 20, and 21 is the first past
    // their end.
    EXPECT_EQ(d->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->Invoke(21, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Invoke's riid is reserved and has to be IID_NULL, even for a member that exists.
    EXPECT_EQ(d->Invoke(11, IID_IMirelda, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // SetValue needs two arguments and gets none; DISPID 11 below takes none and is called.
    EXPECT_EQ(d->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(d->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              S_OK);
    // The method has no return value, so the result stays empty.
    EXPECT_EQ(result.vt, VT_EMPTY);

    // CallOnHold(LONG) with a text that is no number.
    platform::Bstr text = wide("abc");
    VARIANT arg = bstr_arg(text.get());
    DISPPARAMS one = {&arg, nullptr, 1, 0};
    // Receives the index of the argument that did not convert. It starts at 99 so that the
    // expected 0 has to be written.
    UINT bad = 99;
    EXPECT_EQ(d->Invoke(13, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 0u);

    std::u16string unknown = u"NoSuchMethod";
    LPOLESTR names[] = {const_cast<LPOLESTR>(unknown.c_str())};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// Name, DISPID and parameter names of every function of a type.
struct FuncView {
    std::string name;
    std::vector<std::string> params;
    // The function's own return type, HRESULT or void, and not the type of a retval parameter.
    VARTYPE result;
    std::string help;
};

std::map<DISPID, FuncView> functions_of(ITypeInfo *info)
{
    // Keyed by DISPID, so two functions with the same one would fall together; the callers' size
    // checks would notice.
    std::map<DISPID, FuncView> out;
    TYPEATTR *attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    for (UINT i = 0; attr && i < attr->cFuncs; ++i) {
        FUNCDESC *fd = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &fd), S_OK);
        if (!fd)
            continue;
        // Room for the function's name and eleven parameters. The longest here, CallNotify2, needs
        // eight.
        BSTR names[12] = {};
        UINT count = 0;
        EXPECT_EQ(info->GetNames(fd->memid, names, 12, &count), S_OK);
        FuncView v;
        // The first name is the function's own and the rest are its parameters in order. GetNames
        // hands over each BSTR, so each is freed once copied.
        for (UINT k = 0; k < count; ++k) {
            (k == 0 ? v.name : v.params.emplace_back()) = platform::bstr_to_utf8(names[k]);
            SysFreeString(names[k]);
        }
        v.result = fd->elemdescFunc.tdesc.vt;
        BSTR help = nullptr;
        info->GetDocumentation(fd->memid, nullptr, &help, nullptr, nullptr);
        v.help = platform::bstr_to_utf8(help);
        SysFreeString(help);
        // Has to come before ReleaseFuncDesc, as fd, memid included, is not valid after it.
        out[fd->memid] = v;
        info->ReleaseFuncDesc(fd);
    }
    if (attr)
        info->ReleaseTypeAttr(attr);
    return out;
}

TEST(ControlTypeLibrary, InterfaceAndEventsAsABrowserShowsThem)
{
    ComPtr<IProvideClassInfo2> pci;
    ASSERT_EQ(create_control(IID_IProvideClassInfo2, pci.put_void()), S_OK);
    GUID source;
    ASSERT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(source == DIID__IMireldaEvents);

    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(pci->GetClassInfo(coclass.put()), S_OK);
    ComPtr<ITypeLib> lib;
    UINT index = 0;
    // A browser's way in: from the object to its class, and from the class to the library that
    // holds it.
    ASSERT_EQ(coclass->GetContainingTypeLib(lib.put(), &index), S_OK);
    // Stops here on any other count, since kinds has room for exactly three.
    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    TYPEKIND kinds[3];
    for (UINT i = 0; i < 3; ++i)
        ASSERT_EQ(lib->GetTypeInfoType(i, &kinds[i]), S_OK);
    EXPECT_EQ(kinds[0], TKIND_DISPATCH);
    EXPECT_EQ(kinds[1], TKIND_COCLASS);
    EXPECT_EQ(kinds[2], TKIND_INTERFACE);

    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IMirelda, itf.put()), S_OK);
    std::map<DISPID, FuncView> methods = functions_of(itf.get());
    // Twenty DISPIDs less the unused 5.
    ASSERT_EQ(methods.size(), 19u);
    EXPECT_EQ(methods.count(5), 0u);
    for (DISPID id = 1; id <= 20; ++id)
        EXPECT_EQ(methods.count(id), id == 5 ? 0u : 1u) << id;
    EXPECT_EQ(methods[1].name, "ConnectServer");
    // The retval is listed as a parameter here, although a caller through IDispatch does not pass
    // it.
    EXPECT_EQ(methods[1].params, (std::vector<std::string>{"ServerIp", "ServerPort", "ret"}));
    EXPECT_EQ(methods[1].help, "方法ConnectServer");
    EXPECT_EQ(methods[2].params,
              (std::vector<std::string>{"WorkNo", "Password", "PhoneNo", "Method", "ret"}));
    EXPECT_EQ(methods[6].name, "InitIp");
    EXPECT_EQ(methods[9].params, (std::vector<std::string>{"ParamName", "ParamValue", "ret"}));
    EXPECT_EQ(methods[20].name, "Dialout2");
    EXPECT_EQ(methods[20].params,
              (std::vector<std::string>{"type", "FromWorkNo", "ToPhoneNo", "Guid"}));
    // The methods all return an HRESULT; a LONG answer comes back through ret.
    for (auto &m : methods)
        EXPECT_EQ(m.second.result, VT_HRESULT) << m.second.name;

    ComPtr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__IMireldaEvents, events.put()), S_OK);
    std::map<DISPID, FuncView> ev = functions_of(events.get());
    ASSERT_EQ(ev.size(), 9u);
    // The empty first entry lets the DISPID serve as the index.
    const char *names[] = {"",           "LoginResponse",        "QueueNumNotify",
                           "ServerDisconnect", "CallIncomeNotify", "LogoffResponse",
                           "ChangeState", "RecordCompleteNotify", "CallNotify2", "AnnounceInfo"};
    for (DISPID id = 1; id <= 9; ++id) {
        EXPECT_EQ(ev[id].name, names[id]);
        // These are also the two events that reach a sink with a result variant; the others return
        // void.
        bool with_result = id == 7 || id == 9;
        EXPECT_EQ(ev[id].result, with_result ? VT_HRESULT : VT_VOID) << names[id];
    }
    EXPECT_EQ(ev[8].params, (std::vector<std::string>{"CallType", "caller_no", "callee_no",
                                                       "ori_caller_no", "call_id",
                                                       "extend_info1", "extend_info2"}));

    TLIBATTR *la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_TRUE(la->guid == LIBID_KorvantLib);
    EXPECT_EQ(la->lcid, 0x409u);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    // The attributes belong to the library and go back to the object that gave them out.
    lib->ReleaseTLibAttr(la);
}

}  // namespace
