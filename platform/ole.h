// The OLE interfaces that a container and an embedded control speak:
// siting, in-place activation, views, persistence, class information and
// safety. Declarations only (in the standard order); the control side's
// default implementations are in ole_control.h, the container side's in
// ole_site.h.
#ifndef PLATFORM_OLE_H
#define PLATFORM_OLE_H

#include "platform/com.h"
#include "platform/window.h"

// Defines the binary contract through which a container and an embedded control call each other,
// with the structs and constants they exchange. The container gives the control a site with
// IOleObject::SetClientSite and activates it with DoVerb; the control then calls back through
// IOleInPlaceSite to ask leave, report its state and get its window context. Later the container
// places it through IOleInPlaceObject and draws it through IViewObject. A method's position in its
// interface fixes its vtable slot, so methods must not be reordered, inserted or removed.
typedef void *HDC;
typedef void *HMENU;
typedef void *HACCEL;
typedef void *HOLEMENU;
typedef void *HPALETTE;
typedef uint32_t OLE_COLOR;
typedef uintptr_t ULONG_PTR;
typedef WORD CLIPFORMAT;

struct SIZEL {
    LONG cx;
    LONG cy;
};
// SIZE and SIZEL are one type, so the compiler can't catch a mix-up of units:
// IOleInPlaceSite::Scroll takes pixels, while the extent methods take HIMETRIC.
typedef SIZEL SIZE;
typedef SIZEL *LPSIZEL;
struct POINTL {
    LONG x;
    LONG y;
};
struct POINTF {
    FLOAT x;
    FLOAT y;
};
typedef RECT RECTL;
typedef RECTL *LPRECTL;
typedef const RECTL *LPCRECTL;
typedef MSG *LPMSG;
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

// Forward declarations are enough because the code below uses these types through pointers. One
// that gets no definition in this header, such as IMoniker, can be passed along or compared with
// null, but not called through.
struct IStream;
struct IStorage;
struct IMoniker;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IEnumFORMATETC;
struct IOleContainer;
struct IDropTarget;
struct IPropertyNotifySink;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IOleControlSite;
struct IServiceProvider;
struct LOGPALETTE;
struct DVTARGETDEVICE;
typedef IStream *LPSTREAM;

struct DVEXTENTINFO {
    // The caller sets cb to the struct's size before the call, so that the callee can tell which
    // layout it was given. The cb and cbSize fields of the structs below follow the same rule.
    ULONG cb;
    DWORD dwExtentMode;
    SIZEL sizelProposed;
};

struct CONTROLINFO {
    ULONG cb;
    HACCEL hAccel;
    USHORT cAccel;
    DWORD dwFlags;
};

struct CAUUID {
    ULONG cElems;
    // GetPages allocates this array with the COM task allocator and its caller frees it, so it
    // must not point at a static table.
    GUID *pElems;
};

struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE *ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    union {
        void *hGlobal;
        LPOLESTR lpszFileName;
        IStream *pstm;
        IStorage *pstg;
    };
    // For an hGlobal medium, a non-null value means that the memory belongs to the provider: the
    // receiver releases this object instead of freeing the block itself.
    IUnknown *pUnkForRelease;
};

struct OLEINPLACEFRAMEINFO {
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
};
typedef OLEINPLACEFRAMEINFO *LPOLEINPLACEFRAMEINFO;

struct BORDERWIDTHS {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef const BORDERWIDTHS *LPCBORDERWIDTHS;

struct OLEMENUGROUPWIDTHS {
    // The menu groups alternate in ownership: the container fills entries 0, 2 and 4 with its menu
    // counts in InsertMenus, and the control fills 1, 3 and 5. With {1, 1, 0, 2, 1, 1}, group 3
    // starts at menu position 1 + 1 + 0 = 2.
    LONG width[6];
};

struct QACONTAINER {
    ULONG cbSize;
    // The struct keyword also declares IOleClientSite in the global scope. The name is not among
    // the forward declarations above, so the line would not compile without it.
    struct IOleClientSite *pClientSite;
    IAdviseSink *pAdviseSink;
    IPropertyNotifySink *pPropertyNotifySink;
    IUnknown *pUnkEventSink;
    DWORD dwAmbientFlags;
    OLE_COLOR colorFore;
    OLE_COLOR colorBack;
    IFont *pFont;
    IOleUndoManager *pUndoMgr;
    DWORD dwAppearance;
    LONG lcid;
    HPALETTE hpal;
    IBindHost *pBindHost;
    IOleControlSite *pOleControlSite;
    IServiceProvider *pServiceProvider;
};

struct QACONTROL {
    ULONG cbSize;
    DWORD dwMiscStatus;
    DWORD dwViewStatus;
    DWORD dwEventCookie;
    DWORD dwPropNotifyCookie;
    DWORD dwPointerActivationPolicy;
};

#define DVASPECT_CONTENT 1
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8

#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_DISCARDUNDOSTATE (-6)

#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2

#define OLEMISC_RECOMPOSEONRESIZE 0x00000001u
#define OLEMISC_CANTLINKINSIDE 0x00000010u
#define OLEMISC_INSIDEOUT 0x00000080u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x00000100u
// With this bit set, the container calls SetClientSite before it loads or initialises the control,
// so that the control can read ambient properties while it does so.
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000u

// These are bits and may be combined as 3. The HITRESULT values are codes instead: there 3 is a
// single result, to be compared as a whole.
#define VIEWSTATUS_OPAQUE 1
#define VIEWSTATUS_SOLIDBKGND 2
#define HITRESULT_OUTSIDE 0
#define HITRESULT_HIT 3

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001u
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002u

#define USERCLASSTYPE_FULL 1

// MulDiv: a * b / c rounded to the nearest, -1 when c is 0 or it overflows.
inline int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // Widening one operand before the multiplication makes the product 64-bit, which two 32-bit
    // factors can't overflow.
    long long p = static_cast<long long>(a) * b;
    long long q = p / c;
    long long r = p % c;
    // Division truncates toward zero, so the remainder decides the rounding, and an exact half
    // moves away from zero. For MulDiv(-5, 1, 2), q is -2 and r is -1; 2 >= 2 holds, and q becomes
    // -3.
    if (2 * (r < 0 ? -r : r) >= (c < 0 ? -c : c))
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    // Tested after rounding, which can itself step past the limit. MulDiv(65536, 65536, 2) reaches
    // 2147483648, one more than an int holds, and returns -1.
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return static_cast<int>(q);
}

namespace platform {
// The screen's logical pixels per inch on both axes (fixed).
constexpr int kLogPixelsPerInch = 96;
constexpr int kHimetricPerInch = 2540;
inline SIZEL pixels_to_himetric(SIZEL px)
{
    // A HIMETRIC unit is 0.01 mm. Multiplying before dividing keeps the fraction until the final
    // rounding: 100 pixels give 254000 / 96 = 2645.83, so 2646, which himetric_to_pixels turns
    // back into 100.
    return SIZEL{MulDiv(kHimetricPerInch, px.cx, kLogPixelsPerInch),
                 MulDiv(kHimetricPerInch, px.cy, kLogPixelsPerInch)};
}
inline SIZEL himetric_to_pixels(SIZEL hm)
{
    // A pixel spans about 26.46 units, so several extents share one pixel size: 2640 and 2646 both
    // give 100. An extent taken to pixels and back may therefore change.
    return SIZEL{MulDiv(kLogPixelsPerInch, hm.cx, kHimetricPerInch),
                 MulDiv(kLogPixelsPerInch, hm.cy, kHimetricPerInch)};
}
}  // namespace platform

// ---- container side ---------------------------------------------------------

struct IAdviseSink : IUnknown {
    virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC *format, STGMEDIUM *medium) = 0;
    virtual void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG index) = 0;
    virtual void STDMETHODCALLTYPE OnRename(IMoniker *mk) = 0;
    virtual void STDMETHODCALLTYPE OnSave() = 0;
    virtual void STDMETHODCALLTYPE OnClose() = 0;

protected:
    // Protected, so that deleting through an IAdviseSink pointer does not compile; a holder lets
    // go with Release. The interfaces below end with the same pattern.
    ~IAdviseSink() = default;
};

// IOleInPlaceObject and IOleInPlaceActiveObject both derive from this non-virtually. A control
// class that implements both has two IOleWindow bases, and must cast through one of them to hand
// out an IOleWindow pointer.
struct IOleWindow : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND *hwnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceActiveObject;

struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject *object,
                                                      LPCOLESTR name) = 0;

protected:
    ~IOleInPlaceUIWindow() = default;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    virtual HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS *widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU ole_menu,
                                              HWND active_object) = 0;
    // The control takes its own menus out of the shared menu before this call, in which the
    // container takes back those it added in InsertMenus.
    virtual HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg, WORD id) = 0;

protected:
    ~IOleInPlaceFrame() = default;
};

struct IOleClientSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker **mk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer **container) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

struct IOleInPlaceSite : IOleWindow {
    // Activation runs from here to OnInPlaceActivate and then OnUIActivate; deactivation goes the
    // other way, OnUIDeactivate before OnInPlaceDeactivate. A refusal is S_FALSE, which is a
    // success code, so the control must compare with S_OK rather than use SUCCEEDED.
    virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
    // doc comes back null when the document window is the frame window itself, so a control must
    // test it before use.
    virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame **frame,
                                                       IOleInPlaceUIWindow **doc, LPRECT pos,
                                                       LPRECT clip,
                                                       LPOLEINPLACEFRAMEINFO info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
    virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
    // The control only asks for a new rectangle here; it takes effect when the container answers
    // with IOleInPlaceObject::SetObjectRects.
    virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) = 0;

protected:
    ~IOleInPlaceSite() = default;
};

// ---- control side -----------------------------------------------------------

struct IDataObject;

struct IOleObject : IUnknown {
    // The site is lent for the call, so a control that keeps it must AddRef it and release the
    // previous one. A null site tells the control to let go, which breaks the reference cycle
    // between the two.
    virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite *site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite **site) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(DWORD save_option) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker *mk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker **mk) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject *data, BOOL creation,
                                                   DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject **data) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite *site,
                                             LONG index, HWND parent, LPCRECT pos) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB **verbs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Update() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID *clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR *type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL *size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL *size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink *sink, DWORD *cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA **advise) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD *status) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE *palette) = 0;

protected:
    ~IOleObject() = default;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    // Brings input to a control that has no window of its own. S_FALSE means that the control left
    // the message alone and the container should do the default processing.
    virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                                      LRESULT *result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget **target) = 0;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow *window,
                                                   BOOL frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

struct IOleControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO *info) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG *msg) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) = 0;
    // Calls nest: events stay frozen until there have been as many calls with FALSE as with TRUE.
    virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;

protected:
    ~IOleControl() = default;
};

struct IViewObject : IUnknown {
    // keep_going may be null. When given, a long drawing calls it with arg from time to time and
    // stops if it returns FALSE.
    virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void *aspect_info,
                                           DVTARGETDEVICE *target, HDC target_dc, HDC draw_dc,
                                           LPCRECTL bounds, LPCRECTL window_bounds,
                                           BOOL (*keep_going)(ULONG_PTR), ULONG_PTR arg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void *aspect_info,
                                                  DVTARGETDEVICE *target, HDC target_dc,
                                                  LOGPALETTE **colors) = 0;
    virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void *aspect_info,
                                             DWORD *freeze) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf,
                                                IAdviseSink *sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD *aspects, DWORD *advf,
                                                IAdviseSink **sink) = 0;

protected:
    ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
    virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index,
                                                DVTARGETDEVICE *target, LPSIZEL size) = 0;

protected:
    ~IViewObject2() = default;
};

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, LPRECTL rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD *status) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT loc,
                                                    LONG close_hint, DWORD *hit) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT loc,
                                                   LONG close_hint, DWORD *hit) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD aspect, LONG index,
                                                       DVTARGETDEVICE *target, HDC target_dc,
                                                       DVEXTENTINFO *info, LPSIZEL size) = 0;

protected:
    ~IViewObjectEx() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
    // S_OK means dirty and S_FALSE unchanged. Both are success codes, so SUCCEEDED can't tell them
    // apart.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clear_dirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER *size) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    // Sets up a new object in place of Load; a container calls one or the other on an instance,
    // not both.
    virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage *storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStorage *storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStorage *storage, BOOL same_as_load) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage *storage) = 0;
    // The control must release the storage and any streams it holds open in it, and may not touch
    // them until SaveCompleted gives it a storage again.
    virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID *pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

struct IQuickActivate : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER *container,
                                                    QACONTROL *control) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) = 0;

protected:
    ~IQuickActivate() = default;
};

struct IDataObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *format, STGMEDIUM *medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *in, FORMATETC *out) = 0;
    // With release TRUE, a successful call makes the object the owner of the medium; otherwise the
    // caller still has to free it.
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC *format, STGMEDIUM *medium,
                                              BOOL release) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction,
                                                    IEnumFORMATETC **formats) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *format, DWORD advf, IAdviseSink *sink,
                                              DWORD *cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA **advise) = 0;

protected:
    ~IDataObject() = default;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo **info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID *guid) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

struct IObjectSafety : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD *supported,
                                                                DWORD *enabled) = 0;
    // mask picks the bits to change and enabled gives their new values: mask 3 with enabled 1
    // turns the caller bit on and the data bit off.
    virtual HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask,
                                                                DWORD enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

extern "C" {
// The extern is needed because a const at namespace scope otherwise has internal linkage in C++,
// and this line would then be a definition without a value.
PLATFORM_API extern const IID IID_IAdviseSink;
PLATFORM_API extern const IID IID_IOleWindow;
PLATFORM_API extern const IID IID_IOleInPlaceUIWindow;
PLATFORM_API extern const IID IID_IOleInPlaceFrame;
PLATFORM_API extern const IID IID_IOleClientSite;
PLATFORM_API extern const IID IID_IOleInPlaceSite;
PLATFORM_API extern const IID IID_IOleObject;
PLATFORM_API extern const IID IID_IOleInPlaceObject;
PLATFORM_API extern const IID IID_IOleInPlaceObjectWindowless;
PLATFORM_API extern const IID IID_IOleInPlaceActiveObject;
PLATFORM_API extern const IID IID_IOleControl;
PLATFORM_API extern const IID IID_IViewObject;
PLATFORM_API extern const IID IID_IViewObject2;
PLATFORM_API extern const IID IID_IViewObjectEx;
PLATFORM_API extern const IID IID_IPersist;
PLATFORM_API extern const IID IID_IPersistStreamInit;
PLATFORM_API extern const IID IID_IPersistStorage;
PLATFORM_API extern const IID IID_ISpecifyPropertyPages;
PLATFORM_API extern const IID IID_IQuickActivate;
PLATFORM_API extern const IID IID_IDataObject;
PLATFORM_API extern const IID IID_IProvideClassInfo;
PLATFORM_API extern const IID IID_IProvideClassInfo2;
PLATFORM_API extern const IID IID_IObjectSafety;
}

#endif
