// The nine event firing routines of _IMireldaEvents: each walks the advised
// sinks and calls their IDispatch::Invoke with the event's DISPID.
#include "control/mirelda.h"

namespace {

using EventArg = CMirelda::EventArg;

EventArg num(LONG v) { return {false, v, nullptr}; }
EventArg str(const OLECHAR *v) { return {true, 0, v}; }

}  // namespace

HRESULT CMirelda::FireToSinks(DISPID id, const EventArg *args, UINT count, bool with_result)
{
    HRESULT hr = S_OK;
    const int sinks = m_cp.sink_count();   // counted once
    for (int i = 0; i < sinks; ++i) {
        // The point holds each sink as the event interface or IDispatch;
        // both start with IDispatch's table.
        ComPtr<IDispatch> sink(static_cast<IDispatch *>(m_cp.sink_at(i)));
        if (!sink)
            continue;
        VARIANT argv[7];
        for (UINT k = 0; k < count; ++k) {
            // The last parameter goes first.
            VARIANT &v = argv[count - 1 - k];
            VariantInit(&v);
            if (args[k].text) {
                v.vt = VT_BSTR;
                v.bstrVal = args[k].wide ? SysAllocString(args[k].wide) : nullptr;
            } else {
                v.vt = VT_I4;
                v.lVal = args[k].number;
            }
        }
        DISPPARAMS params = {count ? argv : nullptr, nullptr, count, 0};
        VARIANT result;
        VariantInit(&result);
        hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          with_result ? &result : nullptr, nullptr, nullptr);
        VariantClear(&result);
        for (UINT k = 0; k < count; ++k)
            VariantClear(&argv[k]);
    }
    return hr;
}

HRESULT CMirelda::Fire_LoginResponse(LONG Result)
{
    EventArg a[] = {num(Result)};
    return FireToSinks(DISPID_EV_LOGINRESPONSE, a, 1, false);
}

HRESULT CMirelda::Fire_QueueNumNotify(LONG CallNumInQueue)
{
    EventArg a[] = {num(CallNumInQueue)};
    return FireToSinks(DISPID_EV_QUEUENUMNOTIFY, a, 1, false);
}

HRESULT CMirelda::Fire_ServerDisconnect()
{
    return FireToSinks(DISPID_EV_SERVERDISCONNECT, nullptr, 0, false);
}

HRESULT CMirelda::Fire_CallIncomeNotify(const OLECHAR *CallerId, const OLECHAR *UserInput)
{
    EventArg a[] = {str(CallerId), str(UserInput)};
    return FireToSinks(DISPID_EV_CALLINCOMENOTIFY, a, 2, false);
}

HRESULT CMirelda::Fire_LogoffResponse(const OLECHAR *WorkNo)
{
    EventArg a[] = {str(WorkNo)};
    return FireToSinks(DISPID_EV_LOGOFFRESPONSE, a, 1, false);
}

HRESULT CMirelda::Fire_ChangeState(LONG state)
{
    EventArg a[] = {num(state)};
    return FireToSinks(DISPID_EV_CHANGESTATE, a, 1, false);
}

HRESULT CMirelda::Fire_RecordCompleteNotify(const OLECHAR *RecFileName)
{
    EventArg a[] = {str(RecFileName)};
    return FireToSinks(DISPID_EV_RECORDCOMPLETENOTIFY, a, 1, true);
}

HRESULT CMirelda::Fire_CallNotify2(LONG CallType, const OLECHAR *caller_no,
                                   const OLECHAR *callee_no, const OLECHAR *ori_caller_no,
                                   const OLECHAR *call_id, const OLECHAR *extend_info1,
                                   const OLECHAR *extend_info2)
{
    EventArg a[] = {num(CallType),     str(caller_no),    str(callee_no),   str(ori_caller_no),
                    str(call_id),      str(extend_info1), str(extend_info2)};
    return FireToSinks(DISPID_EV_CALLNOTIFY2, a, 7, false);
}

HRESULT CMirelda::Fire_AnnounceInfo(const OLECHAR *Guid)
{
    EventArg a[] = {str(Guid)};
    return FireToSinks(DISPID_EV_ANNOUNCEINFO, a, 1, true);
}
