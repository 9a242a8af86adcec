// KorvantLib as data: the event dispinterface _IMireldaEvents, the coclass
// Mirelda and the dual interface IMirelda, with every DISPID, parameter
// name and type.
#include "control/korvant_typelib.h"

#include "control/mirelda_interface.h"

namespace korvant {

namespace {

using platform::FuncData;
using platform::ParamData;
using platform::TypeData;
using platform::TypeLibData;

ParamData in_long(const char *name) { return {name, VT_I4, PARAMFLAG_FIN}; }
ParamData in_text(const char *name) { return {name, VT_BSTR, PARAMFLAG_FIN}; }
ParamData ret_long() { return {"ret", VT_I4 | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}; }

// Methods and events share the help text "方法" followed by the name.
FuncData func(DISPID id, const char *name, std::vector<ParamData> params, VARTYPE result)
{
    FuncData f;
    f.id = id;
    f.name = name;
    f.params = std::move(params);
    f.result = result;
    f.help = std::string("方法") + name;
    return f;
}

TypeData events_type()
{
    TypeData t;
    t.kind = TKIND_DISPATCH;
    t.guid = DIID__IMireldaEvents;
    t.name = "_IMireldaEvents";
    t.help = "_IMirelda事件接口";
    t.flags = TYPEFLAG_FDISPATCHABLE;
    t.funcs = {
        func(DISPID_EV_LOGINRESPONSE, "LoginResponse", {in_long("Result")}, VT_VOID),
        func(DISPID_EV_QUEUENUMNOTIFY, "QueueNumNotify", {in_long("CallNumInQueue")}, VT_VOID),
        func(DISPID_EV_SERVERDISCONNECT, "ServerDisconnect", {}, VT_VOID),
        func(DISPID_EV_CALLINCOMENOTIFY, "CallIncomeNotify",
             {in_text("CallerId"), in_text("UserInput")}, VT_VOID),
        func(DISPID_EV_LOGOFFRESPONSE, "LogoffResponse", {in_text("WorkNo")}, VT_VOID),
        func(DISPID_EV_CHANGESTATE, "ChangeState", {in_long("state")}, VT_VOID),
        func(DISPID_EV_RECORDCOMPLETENOTIFY, "RecordCompleteNotify", {in_text("RecFileName")},
             VT_HRESULT),
        func(DISPID_EV_CALLNOTIFY2, "CallNotify2",
             {in_long("CallType"), in_text("caller_no"), in_text("callee_no"),
              in_text("ori_caller_no"), in_text("call_id"), in_text("extend_info1"),
              in_text("extend_info2")},
             VT_VOID),
        func(DISPID_EV_ANNOUNCEINFO, "AnnounceInfo", {in_text("Guid")}, VT_HRESULT),
    };
    for (FuncData &f : t.funcs)
        f.invkind = INVOKE_FUNC;
    t.impls = {{IID_IDispatch, 0}};
    return t;
}

TypeData coclass_type()
{
    TypeData t;
    t.kind = TKIND_COCLASS;
    t.guid = CLSID_Mirelda;
    t.name = "Mirelda";
    t.help = "Mirelda Class";
    t.flags = TYPEFLAG_FCANCREATE;
    t.impls = {{IID_IMirelda, IMPLTYPEFLAG_FDEFAULT},
               {DIID__IMireldaEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    return t;
}

TypeData interface_type()
{
    TypeData t;
    t.kind = TKIND_INTERFACE;
    t.guid = IID_IMirelda;
    t.name = "IMirelda";
    t.help = "IMirelda 接口";
    t.flags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
              TYPEFLAG_FDISPATCHABLE;
    t.funcs = {
        func(DISPID_CONNECTSERVER, "ConnectServer",
             {in_text("ServerIp"), in_long("ServerPort"), ret_long()}, VT_HRESULT),
        func(DISPID_LOGIN, "Login",
             {in_text("WorkNo"), in_text("Password"), in_text("PhoneNo"), in_long("Method"),
              ret_long()},
             VT_HRESULT),
        func(DISPID_LOGOFF, "LogOff",
             {in_text("WorkNo"), in_long("Method"), in_text("LeaveReason"), ret_long()},
             VT_HRESULT),
        func(DISPID_DIALOUT, "Dialout",
             {in_long("type"), in_text("FromWorkNo"), in_text("ToPhoneNo"), in_text("VoiceName")},
             VT_HRESULT),
        func(DISPID_INITIP, "InitIp", {ret_long()}, VT_HRESULT),
        func(DISPID_PICKUP, "PickUp", {}, VT_HRESULT),
        func(DISPID_HANGUP, "HangUp", {}, VT_HRESULT),
        func(DISPID_SETVALUE, "SetValue", {in_text("ParamName"), in_text("ParamValue"), ret_long()},
             VT_HRESULT),
        func(DISPID_DIALOUTIP, "DialoutIp", {in_text("PhoneNo")}, VT_HRESULT),
        func(DISPID_RELEASEPORT, "ReleasePort", {}, VT_HRESULT),
        func(DISPID_SENDDTMF, "SendDTMF", {in_text("dtmf")}, VT_HRESULT),
        func(DISPID_CALLONHOLD, "CallOnHold", {in_long("type")}, VT_HRESULT),
        func(DISPID_DIALOUTIP2, "DialoutIp2", {in_text("CalledNum"), in_text("CallerNum")},
             VT_HRESULT),
        func(DISPID_TRANSFER, "Transfer", {in_text("TransNum")}, VT_HRESULT),
        func(DISPID_BLINDTRANSFER, "BlindTransfer", {in_text("TransNum")}, VT_HRESULT),
        func(DISPID_CONSULTTRANSFER, "ConsultTransfer", {in_text("TransNum")}, VT_HRESULT),
        func(DISPID_TRANSBACK, "TransBack", {}, VT_HRESULT),
        func(DISPID_THREECONFER, "ThreeConfer", {}, VT_HRESULT),
        func(DISPID_DIALOUT2, "Dialout2",
             {in_long("type"), in_text("FromWorkNo"), in_text("ToPhoneNo"), in_text("Guid")},
             VT_HRESULT),
    };
    t.impls = {{IID_IDispatch, 0}};
    return t;
}

TypeLibData make_korvant_lib()
{
    TypeLibData lib;
    lib.libid = LIBID_KorvantLib;
    lib.name = "KorvantLib";
    lib.help = "Korvant 1.0 类型库";
    lib.lcid = 0x409;
    lib.major = 1;
    lib.minor = 0;
    lib.syskind = SYS_WIN32;
    lib.types = {events_type(), coclass_type(), interface_type()};
    return lib;
}

}  // namespace

const platform::TypeLibData &korvant_type_lib()
{
    static const TypeLibData lib = make_korvant_lib();
    return lib;
}

}  // namespace korvant
