// CMirelda, the agent control: the ActiveX control object that the host
// creates, with its dual interface IMirelda, the events of _IMireldaEvents,
// its settings and its window.
#ifndef CONTROL_MIRELDA_H
#define CONTROL_MIRELDA_H

#include <atomic>

#include "control/call_text.h"
#include "control/cti/cti_notice.h"
#include "control/korvant_typelib.h"
#include "control/mirelda_interface.h"
#include "control/mirelda_settings.h"
#include "control/record_info.h"
#include "control/upload_thread.h"
#include "platform/com_object.h"
#include "platform/ole_control.h"

class CCtiClientStack;
class CMirelda;

// The control that receives engine events: null until the engine runs,
// cleared by the teardown after the engine has stopped.
extern std::atomic<CMirelda *> g_pControl;
// The call state: 0 idle, 1 talking, 2 ringing, 9 dialing (window thread).
extern int32_t g_CallState;
enum : int32_t {
    CALL_STATE_IDLE = 0,
    CALL_STATE_TALKING = 1,
    CALL_STATE_RINGING = 2,
    CALL_STATE_DIALING = 9,
};
// The one CTI client of the process (window thread only).
extern CCtiClientStack *m_CtiClientStack;

class CMirelda : public CMireldaSettings,
                 public platform::ComObjectRoot,
                 public platform::DispatchImpl<CMirelda, IMirelda, &IID_IMirelda>,
                 public platform::OleControl<CMirelda>,
                 public platform::ConnectionPointContainerImpl<CMirelda, &DIID__IMireldaEvents>,
                 public platform::ObjectSafetyImpl<CMirelda, INTERFACESAFE_FOR_UNTRUSTED_CALLER>,
                 public CtiNotice {
public:
    BEGIN_COM_MAP(CMirelda)
        COM_INTERFACE_ENTRY(IMirelda)
        COM_INTERFACE_ENTRY2(IDispatch, IMirelda)
        COM_INTERFACE_ENTRY(IViewObjectEx)
        COM_INTERFACE_ENTRY2(IViewObject2, IViewObjectEx)
        COM_INTERFACE_ENTRY2(IViewObject, IViewObjectEx)
        COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
        COM_INTERFACE_ENTRY2(IOleInPlaceObject, IOleInPlaceObjectWindowless)
        COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
        COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
        COM_INTERFACE_ENTRY(IOleControl)
        COM_INTERFACE_ENTRY(IOleObject)
        COM_INTERFACE_ENTRY(IPersistStreamInit)
        COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
        COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
        COM_INTERFACE_ENTRY(IQuickActivate)
        COM_INTERFACE_ENTRY(IPersistStorage)
        COM_INTERFACE_ENTRY(IDataObject)
        COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
        COM_INTERFACE_ENTRY(IProvideClassInfo2)
        COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()

    // What the framework asks of the class.
    static const CLSID &class_id() { return CLSID_Mirelda; }
    static const platform::TypeLibData &type_lib() { return korvant::korvant_type_lib(); }
    static DWORD misc_status();
    static bool supports_error_info(REFIID riid) { return riid == IID_IMirelda; }

    HRESULT FinalConstruct();
    void FinalRelease();

    // IDispatch::Invoke by DISPID.
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS *params,
                        VARIANT *result, EXCEPINFO *excep, UINT *arg_err) override;

    // IMirelda
    STDMETHODIMP ConnectServer(BSTR ServerIp, LONG ServerPort, LONG *ret) override;
    STDMETHODIMP Login(BSTR WorkNo, BSTR Password, BSTR PhoneNo, LONG Method,
                       LONG *ret) override;
    STDMETHODIMP LogOff(BSTR WorkNo, LONG Method, BSTR LeaveReason, LONG *ret) override;
    STDMETHODIMP Dialout(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo, BSTR VoiceName) override;
    STDMETHODIMP InitIp(LONG *ret) override;
    STDMETHODIMP PickUp() override;
    STDMETHODIMP HangUp() override;
    STDMETHODIMP SetValue(BSTR ParamName, BSTR ParamValue, LONG *ret) override;
    STDMETHODIMP DialoutIp(BSTR PhoneNo) override;
    STDMETHODIMP ReleasePort() override;
    STDMETHODIMP SendDTMF(BSTR dtmf) override;
    STDMETHODIMP CallOnHold(LONG type) override;
    STDMETHODIMP DialoutIp2(BSTR CalledNum, BSTR CallerNum) override;
    STDMETHODIMP Transfer(BSTR TransNum) override;
    STDMETHODIMP BlindTransfer(BSTR TransNum) override;
    STDMETHODIMP ConsultTransfer(BSTR TransNum) override;
    STDMETHODIMP TransBack() override;
    STDMETHODIMP ThreeConfer() override;
    STDMETHODIMP Dialout2(LONG type, BSTR FromWorkNo, BSTR ToPhoneNo, BSTR Guid) override;

    // The message map of the control's window.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                              LRESULT &lResult, DWORD dwMsgMapID);

    LRESULT OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnCallNotify(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnLoginResponse(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnServerDisconnect(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnLogoffResponse(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnQueueNum(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnRecordComplete(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnCallNotify2(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnAnnounce(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);
    LRESULT OnEngineEvent(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL &bHandled);

    // Event firing (CProxy_IMireldaEvents): parameters in type-library order.
    HRESULT Fire_LoginResponse(LONG Result);
    HRESULT Fire_QueueNumNotify(LONG CallNumInQueue);
    HRESULT Fire_ServerDisconnect();
    HRESULT Fire_CallIncomeNotify(const OLECHAR *CallerId, const OLECHAR *UserInput);
    HRESULT Fire_LogoffResponse(const OLECHAR *WorkNo);
    HRESULT Fire_ChangeState(LONG state);
    HRESULT Fire_RecordCompleteNotify(const OLECHAR *RecFileName);
    HRESULT Fire_CallNotify2(LONG CallType, const OLECHAR *caller_no, const OLECHAR *callee_no,
                             const OLECHAR *ori_caller_no, const OLECHAR *call_id,
                             const OLECHAR *extend_info1, const OLECHAR *extend_info2);
    HRESULT Fire_AnnounceInfo(const OLECHAR *Guid);

    // Engine event handlers on the window thread, called by OnEngineEvent.
    void On_RecvDialing(int channel, const char *caller, const char *callee);
    void On_RecvOffered(int channel, const char *caller, const char *s2, const char *s3,
                        const char *s4, const char *s5, int number);
    void On_RecvConnected(int channel);
    void On_RecvRegStatus(int user_id, int status, int regtime);
    void On_RecvIdle(int channel, int code, const char *desc);

    // Sends the agent state frame (1 busy, 0 idle, 10 idle keep-alive) with
    // the agent's PhoneNo when there is a CTI client; window thread.
    void SendStateFrame(int32_t state);

    // Appends the strtok fields of the first 499 characters of `text`.
    void SplitString(const char *text, const char *separators, CStringList &list);

    // Starts the call's recording; runs on the media-active callback's
    // thread and returns before that callback does.
    void StartCallRecording(int channel);

    // The CTI client's notices, on its socket thread: each keeps what it
    // needs and posts to the control's window.
    void PostLoginResponse(int32_t Result) override;
    void PostLogoffResponse(const char *WorkNo) override;
    void PostCallIncome(const char *CallerId, const char *UserInput) override;
    void PostQueueNum(int32_t count) override;
    void CallBackAnnounceInfo(const AnnounceMsgDef *frame) override;
    void PostCallNotify2(const CallNotify2MsgDef *frame) override;
    void PostServerDisconnect() override;

    // The control's window while it is in-place active (null otherwise);
    // the posters on foreign threads read it here.
    HWND ControlWindow() const { return m_hWnd.load(); }
    // The owner of the control's message boxes: its window, or the window of
    // its in-place site when it has none.
    HWND BoxOwner();

    // The upload thread's run flag, handle and hooks.
    UploadLink m_Upload;

    // One argument of an event: a LONG or a wide text.
    struct EventArg {
        bool text;
        LONG number;
        const OLECHAR *wide;
    };

    // The current call and its recording (m_CallLock).
    ::RecordInfo RecordInfo{};
    int32_t m_RecordArmed = 1;   // a recording may still start for this call
    uint8_t m_Recording = 0;     // a recording was started, not finished
    int32_t m_Connected = 0;     // the current call was connected
    char strSid[30] = {};        // second field of the last dialled text
    char strExtra[100] = {};     // third field of the last dialled text

    // The agent identity that Login sets (m_CallLock).
    char PhoneNo[20] = {};
    char WorkNo[20] = {};

private:
    HRESULT FireToSinks(DISPID id, const EventArg *args, UINT count, bool with_result);
    HRESULT InvokeMethod(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result,
                         UINT *arg_err);
    void WatchWindow(HWND hWnd);

    HWND m_hWatchedWnd = nullptr;
};

#endif
