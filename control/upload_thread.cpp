// The upload thread: one FTP session and connection per recording, a 50 ms
// look at the queue between files, no retries.
#include "control/upload_thread.h"

#include "control/record_queue.h"
#include "logging/trace.h"
#include "platform/fs.h"
#include "platform/ftp.h"
#include "platform/msgbox.h"
#include "platform/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

const char kModule[] = "tamlin";
const char kCaption[] = "Ftp Upload";
constexpr uint32_t kPollMs = 50;
constexpr UINT kWmRecordComplete = WM_USER + 8;  // WM_RECORD_COMPLETE

void show_box(UploadLink *control, const char *text)
{
    if (control->show_upload_box)
        control->show_upload_box(text, kCaption);
    else
        MessageBoxA(nullptr, text, kCaption, MB_OK);
}

// Hands an owned copy of the path to the window thread.
void post_complete(UploadLink *control, const char *path)
{
    char *copy = strdup(path);
    if (!copy)
        return;
    bool posted = control->post_record_complete
                      ? control->post_record_complete(copy)
                      : PostMessage(control->m_hWnd, kWmRecordComplete, 0,
                                    reinterpret_cast<LPARAM>(copy)) != FALSE;
    if (!posted)
        std::free(copy);
}

// One pass for one entry; false when the thread must end.
bool upload_one(UploadLink *control, const RecordInfo &rec)
{
    trace_write(TRACE_DEBUG, kModule, "uploadthread");

    char day[50];
    char local_path[256];
    char remote_path[256];
    char delete_path[256];
    time_t start = rec.starttime;
    struct tm tm_start = {};
    localtime_r(&start, &tm_start);
    std::snprintf(day, sizeof day, "%d-%02d-%02d", tm_start.tm_year + 1900,
                  tm_start.tm_mon + 1, tm_start.tm_mday);
    std::snprintf(local_path, sizeof local_path, "%s", rec.recfilename);
    std::snprintf(remote_path, sizeof remote_path, "\\%s\\%s", day, rec.filename);
    std::snprintf(delete_path, sizeof delete_path, "%s", local_path);
    trace_write(TRACE_DEBUG, kModule, "BackUpThread:localFilePath %s", local_path);
    trace_write(TRACE_DEBUG, kModule, "BackUpThread:ftpFilePath %s", remote_path);
    trace_write(TRACE_DEBUG, kModule, "BackUpThread:deleteFilePath %s", delete_path);
    if (local_path[0] == '\0' || remote_path[0] == '\0')
        return true;

    FtpSettings ftp = {};
    if (control->copy_ftp_settings)
        control->copy_ftp_settings(&ftp);
    ftp.FtpServerIp[sizeof ftp.FtpServerIp - 1] = '\0';
    ftp.FtpUserName[sizeof ftp.FtpUserName - 1] = '\0';
    ftp.FtpPasswd[sizeof ftp.FtpPasswd - 1] = '\0';

    platform::HINTERNET internet = platform::internet_open(
        nullptr, platform::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (!internet) {
        trace_write(TRACE_DEBUG, kModule, "InternetOpen failed");
        post_complete(control, local_path);
        show_box(control, "init ftp session failed ");
        return false;
    }

    uint16_t port = static_cast<uint16_t>(ftp.FtpPort & 0xFFFF);
    uint32_t flags = ftp.FtpMode == 1 ? 0u : uint32_t{platform::INTERNET_FLAG_PASSIVE};
    platform::HINTERNET conn = platform::internet_connect(
        internet, ftp.FtpServerIp, port, ftp.FtpUserName, ftp.FtpPasswd,
        platform::INTERNET_SERVICE_FTP, flags, 0);
    if (!conn) {
        post_complete(control, local_path);
        show_box(control, "fail create ftp session,please check your configuration!");
        trace_write(TRACE_DEBUG, kModule,
                    "InternetConnect failed,server:%s,port:%d,user:%s",
                    ftp.FtpServerIp, static_cast<int>(port), ftp.FtpUserName);
        platform::internet_close_handle(internet);
        return true;
    }

    trace_write(TRACE_DEBUG, kModule, "ftp connected success");
    // Fails when the folder exists already; the upload then tells.
    platform::ftp_create_directory(conn, day);
    bool stored = platform::ftp_put_file(conn, local_path, remote_path,
                                         platform::FTP_TRANSFER_TYPE_BINARY, 0);
    if (stored) {
        trace_write(TRACE_DEBUG, kModule, " upload record file success!");
        post_complete(control, local_path);
        platform::delete_file(delete_path);
    } else {
        post_complete(control, local_path);
        trace_write(TRACE_DEBUG, kModule, "fail upload record file to ftp server!");
        show_box(control, "fail upload record file to ftp server!");
    }
    platform::internet_close_handle(conn);
    platform::internet_close_handle(internet);
    return true;
}

void run_thread(UploadLink *control)
{
    control->m_UploadResult = BackUpThread(control);
    control->m_UploadEnded = true;
}

}  // namespace

int32_t BackUpThread(UploadLink *control)
{
    while (control->m_bUploadRun.load() != 0) {
        platform::sleep_ms(kPollMs);
        RecordInfo rec;
        if (record_queue_take(&RecordQueue, &rec) != 0)
            continue;
        if (!upload_one(control, rec))
            return -1;
    }
    return 0;
}

bool upload_thread_start(UploadLink *control)
{
    if (control->m_hUploadThread) {
        if (!control->m_UploadEnded.load())
            return true;
        // The routine ended by itself; its queue waits for the new thread.
        control->m_hUploadThread->join();
        control->m_hUploadThread.reset();
    }
    control->m_UploadEnded = false;
    control->m_bUploadRun = 1;
    try {
        control->m_hUploadThread = std::make_unique<std::thread>(run_thread, control);
    } catch (const std::system_error &) {
        control->m_bUploadRun = 0;
        return false;
    } catch (const std::bad_alloc &) {
        control->m_bUploadRun = 0;
        return false;
    }
    return true;
}

void upload_thread_stop(UploadLink *control)
{
    control->m_bUploadRun = 0;
    if (control->m_hUploadThread) {
        control->m_hUploadThread->join();
        control->m_hUploadThread.reset();
    }
}
