// The call's recording and the call end: the recording starts when the
// call's media is active and is finished (converted, reported, queued) when
// the engine reports the end of the call.
#include "control/mirelda.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "control/cti/cti_client.h"
#include "control/cti/cti_protocol.h"
#include "control/gsm_convert.h"
#include "control/messages.h"
#include "control/record_names.h"
#include "control/record_queue.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/fs.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/window.h"

using namespace korvant;

namespace {

const char kModule[] = "tamlin";

// The GSM form is four characters longer than the PCM path.
constexpr size_t kGsmExtra = 4;

struct tm local_time(int32_t seconds)
{
    time_t t = seconds;
    struct tm local = {};
    localtime_r(&t, &local);
    return local;
}

// The naming text lands in a file name: a caller id from the far end must
// not carry a folder separator, on disk or in the server's path text.
std::string file_name_part(const char *text)
{
    std::string part = text;
    for (char &c : part)
        if (c == '/' || c == '\\')
            c = '_';
    return part;
}

void send_record_frame(const char *phone, const RecordInfo &rec, const char *sid,
                       const char *extra)
{
    if (!m_CtiClientStack)
        return;
    RecordMsgDef frame;
    memset(&frame, 0, sizeof frame);
    cti::copy_field(frame.from_phone_no, phone);
    frame.calltype = rec.calltype;
    frame.starttime = rec.starttime;
    frame.duration = rec.duration;
    cti::copy_field(frame.callerid, rec.callerid);
    std::string path = record_frame_path(local_time(rec.starttime), rec.filename, sid, extra);
    cti::copy_field(frame.recordfile, path.c_str());
    m_CtiClientStack->SendRecordMsg(&frame);
}

}  // namespace

void CMirelda::StartCallRecording(int)
{
    char path[sizeof RecordInfo.recfilename];
    bool make_root = false;
    std::string day_folder;
    {
        platform::Lock guard(m_CallLock);
        if (m_RecordArmed != 1 || strcmp(IfRecord, "1") != 0)
            return;
        m_RecordArmed = 0;

        time_t now = time(nullptr);
        struct tm local = {};
        localtime_r(&now, &local);

        if (m_userdir[0] == '\0') {
            make_root = true;
            copy_text_field(m_userdir, kDefaultRecordRoot);
        }
        trace_write(TRACE_DEBUG, kModule, "m_userdir :%s", m_userdir);
        // The root as the disk spells it: the engine, the conversion, the
        // upload and the host's report all name the same file.
        day_folder = record_day_folder(platform::native_path(m_userdir), local);
        trace_write(TRACE_DEBUG, kModule, "recorddir :%s", day_folder.c_str());

        std::string naming = file_name_part(strExtra[0] != '\0' ? WorkNo : RecordInfo.callerid);
        std::string file = record_file_name(local, naming);
        std::string full = day_folder + "/" + file;
        // A cut path would record into some other file: record nothing.
        if (full.size() + kGsmExtra >= sizeof RecordInfo.recfilename ||
            file.size() + kGsmExtra >= sizeof RecordInfo.filename) {
            trace_write(TRACE_DEBUG, kModule, "record path too long, not recorded:%s",
                        full.c_str());
            return;
        }

        m_Recording = 1;
        RecordInfo.starttime = static_cast<int32_t>(now);
        copy_text_field(RecordInfo.recfilename, full.c_str());
        copy_text_field(RecordInfo.filename, file.c_str());
        copy_text_field(path, full.c_str());
    }
    // The folders are made outside the lock, before the engine opens the
    // file; errors are left to the engine's failing create.
    if (make_root)
        platform::make_dir(kDefaultRecordRoot);
    if (!platform::find_first(day_folder))
        platform::make_dir(day_folder);
    ZBAPI_Send_RecordAudio2(0, path, 0, "", 0, 0);
}

void CMirelda::On_RecvIdle(int channel, int, const char *)
{
    sndPlaySoundA(nullptr, 0);
    if (channel > 0)
        return;
    trace_write(TRACE_DEBUG, kModule, "call end");

    // One holding: the next call's recording may start meanwhile on an
    // engine thread, so the finish works on copies.
    bool finish = false;
    ::RecordInfo rec = {};
    char sid[sizeof strSid];
    char extra[sizeof strExtra];
    char phone[sizeof PhoneNo];
    {
        platform::Lock guard(m_CallLock);
        m_RecordArmed = 1;
        finish = m_Recording == 1 && (ConnectRecord != 1 || m_Connected == 1);
        if (finish) {
            m_Recording = 0;
            RecordInfo.duration = static_cast<int32_t>(time(nullptr) - RecordInfo.starttime);
            record_info_copy(&rec, RecordInfo);
            copy_text_field(sid, strSid);
            copy_text_field(extra, strExtra);
            memset(&RecordInfo, 0, sizeof RecordInfo);
            strSid[0] = '\0';
        }
        m_Connected = 0;
        copy_text_field(phone, PhoneNo);
    }

    g_CallState = CALL_STATE_IDLE;
    PostMessage(m_hWnd, WM_CALL_STATE_CHANGE, CALL_STATE_IDLE, 0);
    SendStateFrame(CTI_STATE_IDLE);
    if (!finish)
        return;

    if (IfCompress == 1) {
        trace_write(TRACE_DEBUG, kModule, "compress");
        std::string gsm_path = gsm_form(rec.recfilename);
        if (wav_pcm_to_gsm(rec.recfilename, gsm_path.c_str()) == 0) {
            platform::delete_file(rec.recfilename);
            copy_text_field(rec.recfilename, gsm_path.c_str());
            copy_text_field(rec.filename, gsm_form(rec.filename).c_str());
        }
    }

    if (IfSendRecordMsg != 0)
        send_record_frame(phone, rec, sid, extra);

    // Without an upload thread nothing would ever take the entry: report the
    // recording now and leave the file where it is.
    if (IfUpload == 1 && m_Upload.m_hUploadThread) {
        record_queue_push(&RecordQueue, &rec);
        trace_write(TRACE_DEBUG, kModule, "PhoneNo:%s,filename:%s,recfilename:%s,strSid:%s",
                    rec.callerid, rec.filename, rec.recfilename, sid);
    } else {
        if (IfUpload == 1)
            trace_write(TRACE_DEBUG, kModule, "no upload thread, not uploaded:%s",
                        rec.recfilename);
        std::u16string wpath = platform::ansi_to_wide(rec.recfilename, strlen(rec.recfilename));
        Fire_RecordCompleteNotify(wpath.c_str());
    }
}
