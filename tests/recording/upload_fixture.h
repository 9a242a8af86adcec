// The upload tests' stand-ins: a control with its settings, posts and
// boxes, and a fixture with a folder of recordings and an FTP server.
#ifndef TESTS_RECORDING_UPLOAD_FIXTURE_H
#define TESTS_RECORDING_UPLOAD_FIXTURE_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/record_queue.h"
#include "control/upload_thread.h"
#include "platform/ftp.h"
#include "tests/recording/ftp_peer.h"
#include "tests/recording/wav_files.h"

namespace uploadtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gives the upload tests a folder tree, an FTP server process and a fake control that records what
// the upload thread reports. Upload makes the folders and empties the global queue; a test then
// starts the server, enters its port with SetFtp, pushes recordings and starts the thread on
// control->link. The thread fetches settings and delivers posts and boxes through the callbacks in
// that link while the test waits, so one mutex in FakeControl guards all three. Teardown stops the
// thread first, then the server, and deletes the folder last.
constexpr char kUser[] = "agent";
constexpr char kPassword[] = "s3cret-pw";

// Cuts the text to size - 1 characters and always terminates it, so `size` must be that of the
// whole field.
inline void set_text(char *dst, size_t size, const std::string &src)
{
    std::snprintf(dst, size, "%s", src.c_str());
}

// A local time as seconds since 1970.
inline int32_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime find out whether summer time applies; a fixed 0 would shift summer times by an
    // hour.
    t.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&t));
}

// Bytes that an ASCII-mode transfer would change.
inline std::vector<uint8_t> binary_content(size_t size, int seed)
{
    std::vector<uint8_t> out(size);
    // The step 7 is odd, so 256 bytes in a row take every byte value once; the seed tells one
    // file's content from another's.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + seed) % 256);
    // These three writes need a size of at least 3.
    out[0] = '\r';
    out[1] = '\n';
    out[2] = '\n';
    return out;
}

// Stands in for the control: settings, the window's queue of
// WM_RECORD_COMPLETE paths and the boxes shown.
struct FakeControl {
    // The callbacks capture `this` and the thread gets the address of `link`, so the object must
    // stay where it is while the thread runs.
    FakeControl()
    {
        std::memset(&ftp, 0, sizeof ftp);
        // Copies the whole struct under the lock, so the thread cannot see half of a SetFtp.
        link.copy_ftp_settings = [this](FtpSettings *out) {
            std::lock_guard<std::mutex> g(m);
            *out = ftp;
        };
        // The callback owns the malloc'ed path: it keeps a copy, frees the original and returns
        // true for "taken".
        link.post_record_complete = [this](char *path) {
            std::lock_guard<std::mutex> g(m);
            posts.emplace_back(path);
            std::free(path);
            cv.notify_all();
            return true;
        };
        link.show_upload_box = [this](const char *text, const char *caption) {
            std::lock_guard<std::mutex> g(m);
            // Caption and text become one string, so a single comparison checks both.
            boxes.push_back(std::string(caption) + "|" + text);
            cv.notify_all();
        };
    }
    // Runs before the members are destroyed: the thread may still be inside a callback that uses
    // the mutex and the lists.
    ~FakeControl() { upload_thread_stop(&link); }

    void SetFtp(const std::string &ip, int32_t port, const std::string &user,
                const std::string &password, int32_t mode)
    {
        std::lock_guard<std::mutex> g(m);
        set_text(ftp.FtpServerIp, sizeof ftp.FtpServerIp, ip);
        ftp.FtpPort = port;
        set_text(ftp.FtpUserName, sizeof ftp.FtpUserName, user);
        set_text(ftp.FtpPasswd, sizeof ftp.FtpPasswd, password);
        ftp.FtpMode = mode;
    }

    // True once at least n posts have come in since construction, those before the call included;
    // false on timeout.
    bool WaitPosts(size_t n, milliseconds timeout = milliseconds(20000))
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] { return posts.size() >= n; });
    }

    // A box follows its post.
    bool WaitBoxes(size_t n, milliseconds timeout = milliseconds(5000))
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] { return boxes.size() >= n; });
    }

    // Returns a copy, so the caller can compare it while the thread goes on adding.
    std::vector<std::string> Posts()
    {
        std::lock_guard<std::mutex> g(m);
        return posts;
    }

    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> g(m);
        return boxes;
    }

    UploadLink link;
    std::mutex m;
    std::condition_variable cv;
    FtpSettings ftp;
    std::vector<std::string> posts;
    std::vector<std::string> boxes;
};

// A TCP socket bound to a free port on 127.0.0.1 (not listening yet), or
// -1; the port goes to *port.
inline int bound_loopback_socket(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then reads it back into
    // `a`.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// The upload thread deletes a file after posting its path, so WaitPosts alone does not show that
// it is gone.
inline bool wait_gone(const std::string &path)
{
    auto deadline = Clock::now() + milliseconds(5000);
    while (testwav::exists(path) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    return !testwav::exists(path);
}

struct Upload : ::testing::Test {
    void SetUp() override
    {
        dir = testwav::temp_dir("upload");
        ASSERT_FALSE(dir.empty());
        ftp_root = dir + "/ftp";
        record_dir = dir + "/record_wav";
        ASSERT_TRUE(testwav::make_dirs(ftp_root));
        ASSERT_TRUE(testwav::make_dirs(record_dir));
        // The queue is global: entries left by an earlier test would be uploaded in this one.
        record_queue_init(&RecordQueue);
        // The switch is global too, and a test that ended early may have left it on.
        platform::ftp_set_open_failure(false);
    }
    void TearDown() override
    {
        // Stops and joins the thread while the server and the folder it uses still exist.
        control.reset();
        server.Stop();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // `options` as the server script takes them ("--reply-delay", "4").
    void StartServer(const std::vector<std::string> &options = {})
    {
        ASSERT_TRUE(server.Start(ftp_root, kUser, kPassword, dir + "/events.log", 0, options));
    }

    // A finished recording in its day folder, as the call-end handler
    // queues it.
    RecordInfo MakeRecording(int32_t starttime, const std::string &callerid,
                             const std::vector<uint8_t> &content)
    {
        time_t t = starttime;
        struct tm lt = {};
        localtime_r(&t, &lt);
        char day[32], name[64];
        std::snprintf(day, sizeof day, "%d-%02d-%02d", lt.tm_year + 1900,
                      lt.tm_mon + 1, lt.tm_mday);
        // A call from 2001 at 09:07:02 gives "2024-03-05_09-07-02_2001_gsm.wav".
        std::snprintf(name, sizeof name, "%s_%02d-%02d-%02d_%s_gsm.wav", day,
                      lt.tm_hour, lt.tm_min, lt.tm_sec, callerid.c_str());
        std::string folder = record_dir + "/" + day;
        EXPECT_TRUE(testwav::make_dirs(folder));
        RecordInfo rec = {};
        rec.starttime = starttime;
        rec.duration = 30;
        set_text(rec.callerid, sizeof rec.callerid, callerid);
        set_text(rec.filename, sizeof rec.filename, name);
        set_text(rec.recfilename, sizeof rec.recfilename, folder + "/" + name);
        EXPECT_TRUE(testwav::write_file(rec.recfilename, content));
        return rec;
    }

    // The day comes from the caller and not from `rec`, so a file stored under the wrong day is
    // not found here.
    std::string Remote(const RecordInfo &rec, const char *day)
    {
        return ftp_root + "/login/" + day + "/" + rec.filename;
    }

    std::string dir, ftp_root, record_dir;
    FtpPeer server;
    // Declared last and so destroyed first, before the server.
    std::unique_ptr<FakeControl> control = std::make_unique<FakeControl>();
};

}  // namespace uploadtest

#endif
