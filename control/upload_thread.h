// The upload thread: takes finished recordings from RecordQueue, uploads
// each by FTP into its day folder and reports every attempt to the window
// thread.
#ifndef CONTROL_UPLOAD_THREAD_H
#define CONTROL_UPLOAD_THREAD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/window.h"

// The FTP settings, copied for each upload.
struct FtpSettings {
    char FtpServerIp[30];
    int32_t FtpPort;  // low 16 bits; 0 is port 21
    char FtpUserName[20];
    char FtpPasswd[22];
    int32_t FtpMode;  // 1 active, anything else passive
};

// What the upload thread shares with the control. The control sets its
// window and the settings hook; the thread calls the hooks on its own thread.
struct UploadLink {
    HWND m_hWnd = nullptr;  // the control's window
    std::atomic<int32_t> m_bUploadRun{0};
    std::unique_ptr<std::thread> m_hUploadThread;
    std::atomic<bool> m_UploadEnded{false};  // the routine has returned
    std::atomic<int32_t> m_UploadResult{0};  // its result

    // Copies the five settings (under the control's m_CallLock).
    std::function<void(FtpSettings *)> copy_ftp_settings;
    // Hands over the malloc'd path; false when not posted (the thread frees
    // it then). Unset: PostMessage(m_hWnd, WM_RECORD_COMPLETE, 0, path), and
    // the window's handler frees the path with free().
    std::function<bool(char *path)> post_record_complete;
    // Unset: MessageBoxA with no owner, the caption and an OK button.
    std::function<void(const char *text, const char *caption)> show_upload_box;
};

// The thread routine: 0 when m_bUploadRun was cleared, -1 when no internet
// handle could be opened.
int32_t BackUpThread(UploadLink *control);

// Starts the upload thread unless one runs: sets m_bUploadRun and creates
// it. A running thread keeps its queue. False when it cannot be created
// (m_bUploadRun is then 0 again).
bool upload_thread_start(UploadLink *control);

// Clears m_bUploadRun, waits for the thread to end and drops its handle.
void upload_thread_stop(UploadLink *control);

#endif
