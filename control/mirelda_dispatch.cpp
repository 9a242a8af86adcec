// IMirelda's IDispatch::Invoke by DISPID: the arguments arrive last first in
// DISPPARAMS; LONGs as VT_I4 (or anything that converts), texts as VT_BSTR.
#include "control/mirelda.h"

#include <cstddef>

namespace {

enum class Arg { Long, Text };

struct MethodShape {
    DISPID id;
    Arg args[5];
    UINT count;   // [in] parameters
    bool ret;     // an [out,retval] LONG follows them
};

const MethodShape kShapes[] = {
    {DISPID_CONNECTSERVER, {Arg::Text, Arg::Long}, 2, true},
    {DISPID_LOGIN, {Arg::Text, Arg::Text, Arg::Text, Arg::Long}, 4, true},
    {DISPID_LOGOFF, {Arg::Text, Arg::Long, Arg::Text}, 3, true},
    {DISPID_DIALOUT, {Arg::Long, Arg::Text, Arg::Text, Arg::Text}, 4, false},
    {DISPID_INITIP, {}, 0, true},
    {DISPID_PICKUP, {}, 0, false},
    {DISPID_HANGUP, {}, 0, false},
    {DISPID_SETVALUE, {Arg::Text, Arg::Text}, 2, true},
    {DISPID_DIALOUTIP, {Arg::Text}, 1, false},
    {DISPID_RELEASEPORT, {}, 0, false},
    {DISPID_SENDDTMF, {Arg::Text}, 1, false},
    {DISPID_CALLONHOLD, {Arg::Long}, 1, false},
    {DISPID_DIALOUTIP2, {Arg::Text, Arg::Text}, 2, false},
    {DISPID_TRANSFER, {Arg::Text}, 1, false},
    {DISPID_BLINDTRANSFER, {Arg::Text}, 1, false},
    {DISPID_CONSULTTRANSFER, {Arg::Text}, 1, false},
    {DISPID_TRANSBACK, {}, 0, false},
    {DISPID_THREECONFER, {}, 0, false},
    {DISPID_DIALOUT2, {Arg::Long, Arg::Text, Arg::Text, Arg::Text}, 4, false},
};

const MethodShape *find_shape(DISPID id)
{
    for (const MethodShape &s : kShapes) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

// One argument in its method's type. Texts are borrowed from the caller's
// variant when it is a BSTR, otherwise converted into `owned`.
struct ArgValue {
    LONG number = 0;
    BSTR text = nullptr;
    VARIANT owned;
    ArgValue() { VariantInit(&owned); }
    ~ArgValue() { VariantClear(&owned); }
};

HRESULT take_arg(const VARIANT &in, Arg kind, ArgValue *out)
{
    const VARIANT *v = &in;
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal)
        v = v->pvarVal;
    if (kind == Arg::Long) {
        if (v->vt == VT_I4) {
            out->number = v->lVal;
            return S_OK;
        }
        if (v->vt == (VT_I4 | VT_BYREF) && v->plVal) {
            out->number = *v->plVal;
            return S_OK;
        }
        HRESULT hr = VariantChangeType(&out->owned, v, 0, VT_I4);
        if (FAILED(hr))
            return hr;
        out->number = out->owned.lVal;
        return S_OK;
    }
    if (v->vt == VT_BSTR) {
        out->text = v->bstrVal;
        return S_OK;
    }
    if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal) {
        out->text = *v->pbstrVal;
        return S_OK;
    }
    if (v->vt == VT_EMPTY || v->vt == VT_NULL) {
        out->text = nullptr;   // a null BSTR: the empty text
        return S_OK;
    }
    HRESULT hr = VariantChangeType(&out->owned, v, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    out->text = out->owned.bstrVal;
    return S_OK;
}

}  // namespace

HRESULT CMirelda::InvokeMethod(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result,
                               UINT *arg_err)
{
    const MethodShape *shape = find_shape(id);
    if (!shape || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    if (params->cArgs != shape->count || (params->cArgs && !params->rgvarg))
        return DISP_E_BADPARAMCOUNT;

    ArgValue a[5];
    for (UINT i = 0; i < shape->count; ++i) {
        // Parameter i stands at the mirrored place: the last one first.
        UINT at = shape->count - 1 - i;
        HRESULT hr = take_arg(params->rgvarg[at], shape->args[i], &a[i]);
        if (FAILED(hr)) {
            if (arg_err)
                *arg_err = at;
            return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        }
    }

    LONG ret = 0;
    HRESULT hr = S_OK;
    switch (id) {
    case DISPID_CONNECTSERVER: hr = ConnectServer(a[0].text, a[1].number, &ret); break;
    case DISPID_LOGIN: hr = Login(a[0].text, a[1].text, a[2].text, a[3].number, &ret); break;
    case DISPID_LOGOFF: hr = LogOff(a[0].text, a[1].number, a[2].text, &ret); break;
    case DISPID_DIALOUT: hr = Dialout(a[0].number, a[1].text, a[2].text, a[3].text); break;
    case DISPID_INITIP: hr = InitIp(&ret); break;
    case DISPID_PICKUP: hr = PickUp(); break;
    case DISPID_HANGUP: hr = HangUp(); break;
    case DISPID_SETVALUE: hr = SetValue(a[0].text, a[1].text, &ret); break;
    case DISPID_DIALOUTIP: hr = DialoutIp(a[0].text); break;
    case DISPID_RELEASEPORT: hr = ReleasePort(); break;
    case DISPID_SENDDTMF: hr = SendDTMF(a[0].text); break;
    case DISPID_CALLONHOLD: hr = CallOnHold(a[0].number); break;
    case DISPID_DIALOUTIP2: hr = DialoutIp2(a[0].text, a[1].text); break;
    case DISPID_TRANSFER: hr = Transfer(a[0].text); break;
    case DISPID_BLINDTRANSFER: hr = BlindTransfer(a[0].text); break;
    case DISPID_CONSULTTRANSFER: hr = ConsultTransfer(a[0].text); break;
    case DISPID_TRANSBACK: hr = TransBack(); break;
    case DISPID_THREECONFER: hr = ThreeConfer(); break;
    case DISPID_DIALOUT2: hr = Dialout2(a[0].number, a[1].text, a[2].text, a[3].text); break;
    default: return DISP_E_MEMBERNOTFOUND;
    }
    if (result) {
        VariantInit(result);
        if (shape->ret) {
            result->vt = VT_I4;
            result->lVal = ret;
        }
    }
    return hr;
}
