// A small object framework for COM servers: reference counting and
// QueryInterface from an interface map, the module's lock count, a class
// factory, dispatch through the type library, and one connection point.
//
//   class CThing : public platform::ComObjectRoot, public IThing, ... {
//   public:
//       BEGIN_COM_MAP(CThing)
//           COM_INTERFACE_ENTRY(IThing)
//           COM_INTERFACE_ENTRY2(IDispatch, IThing)
//       END_COM_MAP()
//       HRESULT FinalConstruct();   // optional
//       void FinalRelease();        // optional
//   };
//   ... platform::ClassFactory<CThing> creates platform::ComObject<CThing>.
//
// These templates compile into the library that uses them: the lock count
// is that library's own (hidden symbols), as DllCanUnloadNow needs.
#ifndef PLATFORM_COM_OBJECT_H
#define PLATFORM_COM_OBJECT_H

#include "platform/com.h"
#include "platform/typelib.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace platform {

// ---- module lock ------------------------------------------------------------

inline std::atomic<long> &module_lock_count()
{
    static std::atomic<long> count{0};
    return count;
}
inline void module_lock() { ++module_lock_count(); }
inline void module_unlock() { --module_lock_count(); }
// DllCanUnloadNow's answer: S_OK when no object and no lock remain.
inline HRESULT module_can_unload() { return module_lock_count() == 0 ? S_OK : S_FALSE; }

// ---- interface maps ---------------------------------------------------------

struct InterfaceEntry {
    const IID *iid;
    void *(*cast)(void *object);  // null ends the map
};

// QueryInterface over a map: IID_IUnknown answers with the first entry.
inline HRESULT query_interface_from_map(void *object, const InterfaceEntry *map, REFIID riid,
                                        void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!map[0].cast)
        return E_NOINTERFACE;
    if (riid == IID_IUnknown) {
        *out = map[0].cast(object);
    } else {
        for (const InterfaceEntry *e = map; e->cast; ++e)
            if (*e->iid == riid) {
                *out = e->cast(object);
                break;
            }
    }
    if (!*out)
        return E_NOINTERFACE;
    static_cast<IUnknown *>(*out)->AddRef();
    return S_OK;
}

#define BEGIN_COM_MAP(cls)                                                     \
    using ComMapClass = cls;                                                   \
    static const ::platform::InterfaceEntry *com_map_entries()                \
    {                                                                          \
        static const ::platform::InterfaceEntry entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, itf)                                      \
    {&(iid), [](void *p) -> void * {                                           \
         return static_cast<IUnknown *>(static_cast<itf *>(static_cast<ComMapClass *>(p))); \
     }},
#define COM_INTERFACE_ENTRY(itf) COM_INTERFACE_ENTRY_IID(IID_##itf, itf)
// `itf` reached through `via` (IDispatch of a dual interface, IPersist...).
#define COM_INTERFACE_ENTRY2(itf, via)                                         \
    {&IID_##itf, [](void *p) -> void * {                                       \
         return static_cast<IUnknown *>(static_cast<itf *>(                   \
             static_cast<via *>(static_cast<ComMapClass *>(p))));              \
     }},
#define END_COM_MAP()                                                          \
    {nullptr, nullptr}                                                         \
    }                                                                          \
    ;                                                                          \
    return entries;                                                            \
    }                                                                          \
    HRESULT InternalQueryInterface(REFIID riid, void **out)                    \
    {                                                                          \
        return ::platform::query_interface_from_map(this, com_map_entries(), riid, out); \
    }                                                                          \
    IUnknown *GetUnknown()                                                     \
    {                                                                          \
        return static_cast<IUnknown *>(com_map_entries()[0].cast(this));       \
    }

// ---- objects ----------------------------------------------------------------

// The base of every object class: the reference count and the default
// construction and teardown hooks.
class ComObjectRoot {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    std::atomic<ULONG> m_dwRef{0};
};

// The most derived class of a live object: IUnknown over the class's map.
// Construction takes a lock on the module; destruction runs FinalRelease
// and gives the lock back.
template <class Base>
class ComObject final : public Base {
public:
    ComObject() { module_lock(); }
    ~ComObject()
    {
        this->m_dwRef = 1;  // keep stray AddRef/Release pairs in FinalRelease harmless
        this->FinalRelease();
        module_unlock();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        return this->InternalQueryInterface(riid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++this->m_dwRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --this->m_dwRef;
        if (n == 0)
            delete this;
        return n;
    }

    // Creation in the order a class factory follows: allocate, then
    // FinalConstruct under a temporary reference, then QueryInterface;
    // any failure destroys the new object.
    static HRESULT CreateInstance(REFIID riid, void **out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComObject *obj = new (std::nothrow) ComObject();
        if (!obj)
            return E_OUTOFMEMORY;
        obj->AddRef();
        HRESULT hr = obj->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = obj->QueryInterface(riid, out);
        obj->Release();
        return hr;
    }
};

// Reference counting of a heap object with one interface, deleted when the
// count falls to zero, and the QueryInterface answer for that interface.
template <class Derived, class Interface>
class SelfCounted : public Interface {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete static_cast<Derived *>(this);
        return n;
    }

protected:
    // This object's interface when `match`, else E_NOINTERFACE.
    HRESULT answer_query(bool match, void **out)
    {
        if (!out)
            return E_POINTER;
        if (!match) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface *>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{0};
};

// The class factory of T (not counted as an object: LockServer is).
template <class T>
class ClassFactory final : public SelfCounted<ClassFactory<T>, IClassFactory> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        return this->answer_query(riid == IID_IUnknown || riid == IID_IClassFactory, out);
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return ComObject<T>::CreateInstance(riid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            module_lock();
        else
            module_unlock();
        return S_OK;
    }

    // DllGetClassObject for one class.
    static HRESULT GetClassObject(REFCLSID wanted, REFCLSID mine, REFIID riid, void **out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (wanted != mine)
            return CLASS_E_CLASSNOTAVAILABLE;
        ClassFactory *f = new (std::nothrow) ClassFactory();
        if (!f)
            return E_OUTOFMEMORY;
        f->AddRef();
        HRESULT hr = f->QueryInterface(riid, out);
        f->Release();
        return hr;
    }
};

// ---- dispatch through the type library ----------------------------------------

// IDispatch of a dual interface `Itf` described in the library T::type_lib()
// (a static function returning const TypeLibData&). Members are found by
// name and invoked by DISPID through the interface's virtual table.
template <class T, class Itf, const IID *ItfIID>
class DispatchImpl : public Itf {
public:
    STDMETHODIMP GetTypeInfoCount(UINT *count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo **info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        return type_info_of(T::type_lib(), *ItfIID, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                               DISPID *ids) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        HRESULT hr = type_info_of(T::type_lib(), *ItfIID, info.put());
        return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *excep, UINT *arg_err) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        HRESULT hr = type_info_of(T::type_lib(), *ItfIID, info.put());
        if (FAILED(hr))
            return hr;
        return info->Invoke(static_cast<Itf *>(this), id, flags, params, result, excep, arg_err);
    }
};

// ---- connection point -----------------------------------------------------------

// One connection point with its list of sinks. Slots of unadvised sinks
// stay empty (null) so that cookies (slot + 1) stay valid; a firing routine
// reads sink_count() once and skips empty slots. The point shares the
// reference count of its container.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer *container, const IID &iid)
        : container_(container), iid_(iid) {}
    ~ConnectionPoint()
    {
        for (IUnknown *s : sinks_)
            if (s)
                s->Release();
    }
    ConnectionPoint(const ConnectionPoint &) = delete;
    ConnectionPoint &operator=(const ConnectionPoint &) = delete;

    const IID &iid() const { return iid_; }
    int sink_count() const { return static_cast<int>(sinks_.size()); }
    IUnknown *sink_at(int i) const
    {
        return i >= 0 && i < sink_count() ? sinks_[static_cast<size_t>(i)] : nullptr;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
            *out = static_cast<IConnectionPoint *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return container_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return container_->Release(); }

    STDMETHODIMP GetConnectionInterface(IID *iid) override
    {
        if (!iid)
            return E_POINTER;
        *iid = iid_;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer **container) override
    {
        if (!container)
            return E_POINTER;
        *container = container_;
        container_->AddRef();
        return S_OK;
    }
    // The sink must answer the event interface (or IDispatch, as event
    // sinks of a dispinterface do).
    STDMETHODIMP Advise(IUnknown *sink, DWORD *cookie) override
    {
        if (!sink || !cookie)
            return E_POINTER;
        *cookie = 0;
        IUnknown *held = nullptr;
        if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void **>(&held))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&held))))
            return CONNECT_E_CANNOTCONNECT;
        for (size_t i = 0; i < sinks_.size(); ++i)
            if (!sinks_[i]) {
                sinks_[i] = held;
                *cookie = static_cast<DWORD>(i + 1);
                return S_OK;
            }
        sinks_.push_back(held);
        *cookie = static_cast<DWORD>(sinks_.size());
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
            return CONNECT_E_NOCONNECTION;
        IUnknown *s = sinks_[cookie - 1];
        sinks_[cookie - 1] = nullptr;
        s->Release();
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections **out) override;

private:
    IConnectionPointContainer *container_;
    IID iid_;
    std::vector<IUnknown *> sinks_;
};

// A snapshot enumeration of connections (each CONNECTDATA's pUnk is AddRef'd).
class ConnectionEnum final : public SelfCounted<ConnectionEnum, IEnumConnections> {
public:
    explicit ConnectionEnum(std::vector<CONNECTDATA> items) : items_(std::move(items))
    {
        for (CONNECTDATA &c : items_)
            c.pUnk->AddRef();
    }
    ~ConnectionEnum()
    {
        for (CONNECTDATA &c : items_)
            c.pUnk->Release();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        return answer_query(riid == IID_IUnknown || riid == IID_IEnumConnections, out);
    }
    STDMETHODIMP Next(ULONG count, CONNECTDATA *items, ULONG *fetched) override
    {
        if (!items)
            return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            items[n] = items_[pos_++];
            items[n].pUnk->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        pos_ = std::min(items_.size(), pos_ + count);
        return pos_ < items_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        pos_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumConnections **out) override
    {
        if (!out)
            return E_POINTER;
        auto *c = new (std::nothrow) ConnectionEnum(items_);
        if (!c)
            return E_OUTOFMEMORY;
        c->pos_ = pos_;
        c->AddRef();
        *out = c;
        return S_OK;
    }

private:
    std::vector<CONNECTDATA> items_;
    size_t pos_ = 0;
};

inline HRESULT ConnectionPoint::EnumConnections(IEnumConnections **out)
{
    if (!out)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    for (size_t i = 0; i < sinks_.size(); ++i)
        if (sinks_[i])
            items.push_back(CONNECTDATA{sinks_[i], static_cast<DWORD>(i + 1)});
    auto *e = new (std::nothrow) ConnectionEnum(std::move(items));
    if (!e)
        return E_OUTOFMEMORY;
    e->AddRef();
    *out = e;
    return S_OK;
}

// A container with one connection point, for the event interface *EventIID.
// T's map must answer IConnectionPointContainer.
template <class T, const IID *EventIID>
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    ConnectionPointContainerImpl() : m_cp(this, *EventIID) {}

    ConnectionPoint &connection_point() { return m_cp; }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints **points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint **point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (riid != *EventIID)
            return CONNECT_E_NOCONNECTION;
        *point = &m_cp;
        m_cp.AddRef();
        return S_OK;
    }

protected:
    ConnectionPoint m_cp;
};

}  // namespace platform

#endif
