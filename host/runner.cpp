// The host's script runner.
#include "host/runner.h"

#include "platform/com_object.h"
#include "platform/msgbox.h"
#include "platform/ole.h"
#include "platform/ole_site.h"
#include "platform/text.h"
#include "platform/window.h"

#include <cinttypes>

namespace host {

// Receives the control's events and hands them to the runner.
class EventSink final : public platform::SelfCounted<EventSink, IDispatch> {
public:
    // The runner is borrowed, not owned; it has to call detach() before it goes away.
    EventSink(Runner *runner, const IID &events) : runner_(runner), events_(events) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        // The event interface's own IID is accepted too, since a connection point may ask the sink
        // for exactly that interface and refuse the Advise if it is missing.
        return answer_query(riid == IID_IUnknown || riid == IID_IDispatch || riid == events_, out);
    }
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        // Zero says that the sink carries no type information, so the two methods below refuse and
        // events have to come in by DISPID.
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *result,
                        EXCEPINFO *, UINT *) override
    {
        if (result)
            VariantInit(result);
        if (runner_)
            runner_->on_event(id, params);
        return S_OK;
    }
    // The control may hold its reference longer than the runner lives. After this, a late event
    // still gets S_OK but is dropped.
    void detach() { runner_ = nullptr; }

private:
    Runner *runner_;
    IID events_;
};

namespace {

// Answers a message box with OK at once and writes it as an output line, so a script does not hang
// on a dialog nobody can close.
int print_box(const platform::MessageBoxRequest &box, void *ctx)
{
    FILE *out = static_cast<FILE *>(ctx);
    fprintf(out, "messagebox %s %s\n", quote(box.caption).c_str(), quote(box.text).c_str());
    fflush(out);
    return IDOK;
}

// The pointer is cleared before Release, because Release can run teardown code that comes back
// into the runner; it then finds null and not a dying object. A null pointer is accepted.
template <class T>
void release_ptr(T *&p)
{
    if (p) {
        T *q = p;
        p = nullptr;
        q->Release();
    }
}

std::string hr_text(HRESULT hr)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08" PRIX32, static_cast<uint32_t>(hr));
    return buf;
}

}  // namespace

Runner::Runner(FILE *out, FILE *err) : out_(out), err_(err)
{
    // The stream is handed over as the presenter's context, so it must stay open until the
    // destructor takes the presenter away.
    platform::set_msgbox_presenter(print_box, out_);
}

Runner::~Runner()
{
    // Comes before the presenter is removed, so that a message box raised by the control's
    // teardown is still printed. Calling it again after an earlier release does nothing.
    release();
    platform::set_msgbox_presenter(nullptr, nullptr);
}

void Runner::error(const std::string &text)
{
    if (line_no_ > 0)
        fprintf(err_, "korvant-host: line %d: %s\n", line_no_, text.c_str());
    else
        fprintf(err_, "korvant-host: %s\n", text.c_str());
    fflush(err_);
}

// Fails only if the class is unknown or the object cannot be created. Trouble with type
// information, activation or events still returns true, so a script can call methods on a control
// that shows no window or sends no events.
bool Runner::start(const std::string &progid)
{
    CLSID clsid;
    std::u16string wide = platform::utf8_to_utf16(progid);
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) {
        error("no class registered for " + progid);
        return false;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void **>(&control_));
    if (FAILED(hr)) {
        std::string why = platform::last_load_error();
        error("cannot create " + progid + ": " + hr_text(hr) + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    // Without type information call() knows no parameter types: only calls without arguments get
    // through then, and results are not printed.
    if (FAILED(control_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &methods_)))
        methods_ = nullptr;

    // Site and activate on this thread: the control's window is ours to pump.
    if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&ole_)))) {
        platform::ControlSite *site = platform::ControlSite::create();
        // Holds the reference that create() returned; release() gives it up last.
        site_ = static_cast<IOleClientSite *>(site);
        // The site must be set before the verb, since in-place activation asks the client site for
        // its window and place.
        ole_->SetClientSite(site);
        hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, nullptr);
        if (FAILED(hr))
            error("activation failed: " + hr_text(hr));
    }

    // The events: the default source interface and its names.
    IProvideClassInfo2 *pci = nullptr;
    // Stays GUID_NULL if the control offers no class information, and the whole event connection
    // below is then skipped.
    GUID source = GUID_NULL;
    if (SUCCEEDED(control_->QueryInterface(IID_IProvideClassInfo2,
                                           reinterpret_cast<void **>(&pci)))) {
        pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source);
        ITypeInfo *coclass = nullptr;
        ITypeLib *lib = nullptr;
        // The coclass only leads to its type library, where the source interface is looked up by
        // GUID. If any step fails, events still arrive but are named by number.
        if (SUCCEEDED(pci->GetClassInfo(&coclass)) &&
            SUCCEEDED(coclass->GetContainingTypeLib(&lib, nullptr)))
            lib->GetTypeInfoOfGuid(source, &event_info_);
        release_ptr(lib);
        release_ptr(coclass);
        release_ptr(pci);
    }
    IConnectionPointContainer *cpc = nullptr;
    if (source != GUID_NULL &&
        SUCCEEDED(control_->QueryInterface(IID_IConnectionPointContainer,
                                           reinterpret_cast<void **>(&cpc))) &&
        SUCCEEDED(cpc->FindConnectionPoint(source, &point_))) {
        sink_ = new EventSink(this, source);
        // The runner's own reference, apart from the one the connection point takes. It keeps the
        // sink alive after Unadvise so that release() can still detach it.
        sink_->AddRef();
        if (FAILED(point_->Advise(sink_, &cookie_)))
            error("cannot advise the event sink");
    }
    release_ptr(cpc);
    platform::pump_pending_messages();
    return true;
}

// The order matters: events are cut off first, then the window is deactivated and the object
// closed while its site still exists, and the site goes after the control. Each pointer ends up
// null, so the method may run again, and a later call() reports that there is no control. Events
// already received stay available to expect().
void Runner::release()
{
    if (point_) {
        if (cookie_)
            point_->Unadvise(cookie_);
        cookie_ = 0;
        release_ptr(point_);
    }
    if (sink_) {
        sink_->detach();
        release_ptr(sink_);
    }
    if (ole_) {
        IOleInPlaceObject *inplace = nullptr;
        if (SUCCEEDED(ole_->QueryInterface(IID_IOleInPlaceObject,
                                           reinterpret_cast<void **>(&inplace)))) {
            inplace->InPlaceDeactivate();
            inplace->Release();
        }
        ole_->Close(OLECLOSE_NOSAVE);
        ole_->SetClientSite(nullptr);
        release_ptr(ole_);
    }
    release_ptr(methods_);
    release_ptr(event_info_);
    release_ptr(control_);  // the last reference: the control's teardown runs now
    release_ptr(site_);
}

std::string Runner::event_name(DISPID id) const
{
    if (event_info_) {
        BSTR name = nullptr;
        UINT count = 0;
        if (SUCCEEDED(event_info_->GetNames(id, &name, 1, &count)) && count == 1) {
            std::string s = platform::bstr_to_utf8(name);
            SysFreeString(name);
            return s;
        }
    }
    // An event without a known name appears as its number, such as "#7", and a script can expect
    // it under that text.
    return "#" + std::to_string(id);
}

// Runs inside whatever call or message pump made the control fire. The event is printed at once
// and also stored, so an expect line further down can still find it.
void Runner::on_event(DISPID id, DISPPARAMS *params)
{
    Event e;
    e.name = event_name(id);
    std::string line = "event " + e.name;
    UINT count = params ? params->cArgs : 0;
    // For an event (5, "a") rgvarg[0] holds "a" and rgvarg[1] holds 5; counting down from the end
    // restores the declared order.
    for (UINT i = count; i-- > 0;) {  // the last parameter comes first
        const VARIANT *v = &params->rgvarg[i];
        if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
            v = v->pvarVal;
        EventArg a{false, 0, std::string()};
        VARIANT n;
        // VariantChangeType clears its destination first, so that must be a valid variant
        // beforehand.
        VariantInit(&n);
        // Texts are picked out before the conversion, which would otherwise turn the text "12"
        // into the number 12.
        if (v->vt == VT_BSTR) {
            a.text = platform::bstr_to_ansi(v->bstrVal);
            line += " " + quote(a.text);
        } else if (SUCCEEDED(VariantChangeType(&n, v, 0, VT_I4))) {
            a.is_long = true;
            a.value = n.lVal;
            line += " " + std::to_string(a.value);
        } else {
            // An argument that is neither text nor convertible stays in the list as an empty text,
            // so the ones after it keep their positions.
            line += " ?";
        }
        VariantClear(&n);
        e.args.push_back(a);
    }
    fprintf(out_, "%s\n", line.c_str());
    fflush(out_);
    events_.push_back(e);
}

// An event (3, "x") matches a line with no arguments, with 3, or with 3 "x", but not one with a
// third argument. Consumed events are passed over, so two equal expect lines need two events.
bool Runner::matches(const Event &e, const Line &line) const
{
    if (e.consumed || e.name != line.name)
        return false;
    if (line.args.empty())
        return true;
    // The arguments given must match the event's first ones.
    if (line.args.size() > e.args.size())
        return false;
    for (size_t i = 0; i < line.args.size(); ++i) {
        const Word &w = line.args[i];
        const EventArg &a = e.args[i];
        if (a.is_long) {
            int32_t v;
            // Numbers must be written without quotes: "3" in quotes does not match the number 3.
            if (w.quoted || !parse_long(w.text, &v) || v != a.value)
                return false;
        } else if ((w.null ? std::string() : w.text) != a.text) {
            // A null word in the script counts as an empty text here.
            return false;
        }
    }
    return true;
}

bool Runner::expect(const Line &line)
{
    // Each event is looked at once: the events before `next` did not match.
    size_t next = 0;
    auto met = [&] {
        for (; next < events_.size(); ++next)
            if (matches(events_[next], line)) {
                events_[next].consumed = true;
                return true;
            }
        return false;
    };
    if (platform::pump_messages_until(met, line.ms))
        return true;
    std::string want = line.name;
    for (const Word &w : line.args)
        want += " " + (w.quoted ? quote(w.text) : w.text);
    error("expected event " + want + " did not arrive within " + std::to_string(line.ms) + " ms");
    return false;
}

// Finds the method's DISPID, reads its parameter types from the type information, converts the
// words to match and invokes it. Returns false if any of this fails.
bool Runner::call(const Line &line)
{
    if (!control_) {
        error("no control to call " + line.name + " on");
        return false;
    }
    std::u16string wide = platform::utf8_to_utf16(line.name);
    LPOLESTR names[] = {&wide[0]};
    DISPID id;
    if (FAILED(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        error("unknown method " + line.name);
        return false;
    }
    // Parameter types from the type information.
    std::vector<VARTYPE> types;
    bool has_ret = false;
    std::string name = line.name;
    if (methods_) {
        TYPEATTR *ta = nullptr;
        if (SUCCEEDED(methods_->GetTypeAttr(&ta))) {
            for (UINT i = 0; i < ta->cFuncs; ++i) {
                FUNCDESC *fd = nullptr;
                if (FAILED(methods_->GetFuncDesc(i, &fd)))
                    continue;
                if (fd->memid == id) {
                    for (SHORT p = 0; p < fd->cParams; ++p) {
                        const ELEMDESC &ed = fd->lprgelemdescParam[p];
                        // The return value is declared as a parameter but is not one the script
                        // supplies, so it is left out of the count.
                        if (ed.paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
                            has_ret = true;
                        else
                            types.push_back(ed.tdesc.vt);
                    }
                }
                methods_->ReleaseFuncDesc(fd);
            }
            methods_->ReleaseTypeAttr(ta);
        }
        // Names are looked up without regard to case; the library's own spelling is used from here
        // on, so the output does not depend on how the script wrote it.
        BSTR canonical = nullptr;
        UINT n = 0;
        if (SUCCEEDED(methods_->GetNames(id, &canonical, 1, &n)) && n == 1) {
            name = platform::bstr_to_utf8(canonical);
            SysFreeString(canonical);
        }
    }
    if (types.size() != line.args.size()) {
        error(name + " takes " + std::to_string(types.size()) + " argument(s), " +
              std::to_string(line.args.size()) + " given");
        return false;
    }
    std::vector<VARIANT> args(types.size());
    bool ok = true;
    // With three parameters, word 0 goes to args[2] and word 2 to args[0]. A bad word does not end
    // the loop, so each wrong argument of the line is reported.
    for (size_t i = 0; i < types.size(); ++i) {
        // The last parameter goes first.
        VARIANT &v = args[types.size() - 1 - i];
        VariantInit(&v);
        const Word &w = line.args[i];
        if (types[i] == VT_BSTR) {
            v.vt = VT_BSTR;
            // A null word passes a null BSTR, distinct from an allocated empty one. The
            // VariantClear loop at the end frees the allocated texts.
            v.bstrVal = w.null ? nullptr : platform::ansi_to_bstr(w.text);
        } else if (types[i] == VT_I4 || types[i] == VT_INT) {
            int32_t value = 0;
            if (w.quoted || w.null || !parse_long(w.text, &value)) {
                error(name + ": argument " + std::to_string(i + 1) + " is no LONG: " + w.text);
                ok = false;
            }
            v.vt = VT_I4;
            v.lVal = value;
        } else {
            error(name + ": argument " + std::to_string(i + 1) + " has a type the host cannot pass");
            ok = false;
        }
    }
    HRESULT hr = S_OK;
    VARIANT result;
    VariantInit(&result);
    if (ok) {
        DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr,
                          static_cast<UINT>(args.size()), 0};
        EXCEPINFO excep{};
        UINT arg_err = 0;
        hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                              &result, &excep, &arg_err);
        if (FAILED(hr)) {
            // DISP_E_EXCEPTION only says that the method raised an error; the error itself is in
            // scode.
            error(name + " failed: " + hr_text(hr == DISP_E_EXCEPTION ? excep.scode : hr));
            ok = false;
        } else if (has_ret) {
            if (result.vt == VT_BSTR)
                fprintf(out_, "%s ret=%s\n", name.c_str(),
                        quote(platform::bstr_to_ansi(result.bstrVal)).c_str());
            else
                fprintf(out_, "%s ret=%d\n", name.c_str(), static_cast<int>(result.lVal));
            fflush(out_);
        }
    }
    VariantClear(&result);
    for (VARIANT &v : args)
        VariantClear(&v);
    // Lets messages the call left in the queue be handled, so that events they carry are printed
    // before the next script line runs.
    platform::pump_pending_messages();
    return ok;
}

bool Runner::run_line(const Line &line, bool *quit)
{
    *quit = false;
    switch (line.kind) {
    case LineKind::Empty:
        return true;
    case LineKind::Wait:
        platform::pump_messages_for(line.ms);
        return true;
    case LineKind::Expect:
        return expect(line);
    case LineKind::Release:
        release();
        platform::pump_pending_messages();
        return true;
    case LineKind::Quit:
        *quit = true;
        return true;
    case LineKind::Call:
        return call(line);
    }
    return false;
}

// A bad or failed line does not stop the script; it only makes the final result 1. Reading ends at
// quit or at the end of the input.
int Runner::run(std::istream &in)
{
    bool all_ok = true;
    std::string text;
    line_no_ = 0;
    while (std::getline(in, text)) {
        ++line_no_;
        Line line;
        std::string why;
        if (!parse_line(text, &line, &why)) {
            error(why);
            all_ok = false;
            continue;
        }
        bool quit = false;
        if (!run_line(line, &quit))
            all_ok = false;
        if (quit)
            break;
    }
    // Back to 0 so that error() no longer names a script line.
    line_no_ = 0;
    return all_ok ? 0 : 1;
}

}  // namespace host
