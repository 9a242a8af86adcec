// The upload queue and the upload thread against a real FTP server.
#include "control/record_queue.h"
#include "control/upload_thread.h"
#include "platform/ftp.h"
#include "platform/msgbox.h"
#include "platform/window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/recording/upload_fixture.h"
#include "tests/recording/wav_files.h"

namespace {

using namespace uploadtest;


// Drives the record queue and the upload thread and checks what they leave behind: files below the
// server's root, local recordings kept or deleted, reported paths, boxes, and the server's event
// log. An upload test queues recordings, runs the thread and waits for the post of each path. The
// post comes before the local file is deleted or a failure box is shown, so those are awaited
// separately with wait_gone and WaitBoxes. One test calls the platform's FTP functions directly,
// and another replaces the fake control's callbacks with a real window and box presenter.
TEST(RecordQueueList, FirstInFirstOutWithOwnedCopies)
{
    record_queue_init(&RecordQueue);
    RecordInfo out;
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);

    RecordInfo a = {};
    a.duration = 5;
    a.starttime = 1709625600;
    a.calltype = 1;
    // The three text fields are filled to their last byte, so the queue must give up that byte for
    // a terminator.
    std::memset(a.callerid, '7', sizeof a.callerid);  // no terminator
    std::memset(a.filename, 'f', sizeof a.filename);
    std::memset(a.recfilename, 'r', sizeof a.recfilename);
    record_queue_push(&RecordQueue, &a);
    RecordInfo b = {};
    set_text(b.recfilename, sizeof b.recfilename, "second.wav");
    record_queue_push(&RecordQueue, &b);
    // An entry that only pointed at `a` would now come back as zeros.
    std::memset(&a, 0, sizeof a);  // the queue holds its own copy

    ASSERT_EQ(record_queue_take(&RecordQueue, &out), 0);
    EXPECT_EQ(out.duration, 5);
    EXPECT_EQ(out.starttime, 1709625600);
    EXPECT_EQ(out.calltype, 1);
    // One character less than was put in: the last byte of the field became the terminator.
    EXPECT_EQ(std::string(out.callerid), std::string(19, '7'));
    EXPECT_EQ(std::string(out.filename), std::string(49, 'f'));
    EXPECT_EQ(std::string(out.recfilename), std::string(255, 'r'));
    ASSERT_EQ(record_queue_take(&RecordQueue, &out), 0);
    EXPECT_STREQ(out.recfilename, "second.wav");
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);

    // Init empties a queue that still holds entries; it works on afterwards.
    record_queue_push(&RecordQueue, &b);
    record_queue_init(&RecordQueue);
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);
    record_queue_push(&RecordQueue, &b);
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), 0);
}

TEST_F(Upload, SuccessLandsInDayFolderAndRemovesLocalFile)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    std::vector<uint8_t> content = binary_content(20000, 3);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 9, 7, 2), "2001", content);
    // Queued before the start, so the thread finds work as soon as it runs.
    record_queue_push(&RecordQueue, &rec);
    ASSERT_TRUE(upload_thread_start(&control->link));

    ASSERT_TRUE(control->WaitPosts(1));
    EXPECT_EQ(control->Posts(), std::vector<std::string>{rec.recfilename});
    // The post came first; the deletion may still be on its way.
    EXPECT_TRUE(wait_gone(rec.recfilename));
    EXPECT_EQ(testwav::read_file(Remote(rec, "2024-03-05")), content);
    EXPECT_TRUE(control->Boxes().empty());
    // These commands precede the store, so their events are already in the log and Count needs no
    // waiting.
    EXPECT_EQ(server.Count("LOGIN agent"), 1u);
    EXPECT_EQ(server.Count("MKD login/2024-03-05"), 1u);
    EXPECT_EQ(server.Count("TYPE I"), 1u);
}

TEST_F(Upload, ConnectionMakesFoldersAndStoresBelowTheLoginFolder)
{
    StartServer();
    std::string local = dir + "/data.bin";
    std::vector<uint8_t> content = binary_content(70000, 5);
    ASSERT_TRUE(testwav::write_file(local, content));
    platform::HINTERNET internet = platform::internet_open(
        nullptr, platform::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(internet, nullptr);
    platform::HINTERNET conn = platform::internet_connect(
        internet, "127.0.0.1", static_cast<uint16_t>(server.port()), kUser, kPassword,
        platform::INTERNET_SERVICE_FTP, platform::INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(conn, nullptr);

    EXPECT_TRUE(platform::ftp_create_directory(conn, "day"));
    // False for a folder that is already there. The upload thread has to live with that, since a
    // day's second recording finds the folder made by the first.
    EXPECT_FALSE(platform::ftp_create_directory(conn, "day"));  // exists
    // Both kinds of slash separate, and a leading one still means below the login folder. Refused
    // are a folder that does not exist, a path that climbs out with "..", one with a CR LF that
    // would begin a second FTP command, and names that are empty or end in a separator.
    struct {
        const char *remote;
        bool stored;
        const char *lands;
    } cases[] = {
        {"\\day\\a.wav", true, "login/day/a.wav"},
        {"day/b c.wav", true, "login/day/b c.wav"},
        {"\\missing\\c.wav", false, nullptr},
        {"\\day\\..\\..\\d.wav", false, nullptr},
        {"\\day\\e\r\nDELE a.wav", false, nullptr},
        {"", false, nullptr},
        {"\\day\\", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(platform::ftp_put_file(conn, local.c_str(), c.remote,
                                         platform::FTP_TRANSFER_TYPE_BINARY, 0),
                  c.stored);
        if (c.lands) {
            EXPECT_EQ(testwav::read_file(ftp_root + "/" + c.lands), content);
        }
    }
    // Still there after the case that carried "DELE a.wav": its second line was not run as a
    // command.
    EXPECT_TRUE(testwav::exists(ftp_root + "/login/day/a.wav"));
    // From login/day two steps up is the server's root, where "\day\..\..\d.wav" would have
    // landed.
    EXPECT_FALSE(testwav::exists(ftp_root + "/d.wav"));
    // A missing local file fails without touching the server.
    EXPECT_FALSE(platform::ftp_put_file(conn, (dir + "/none").c_str(), "\\day\\f.wav",
                                        platform::FTP_TRANSFER_TYPE_BINARY, 0));
    // The connection is closed before the handle it was opened from.
    EXPECT_TRUE(platform::internet_close_handle(conn));
    EXPECT_TRUE(platform::internet_close_handle(internet));
    // One control connection did all of it.
    EXPECT_EQ(server.Count("CONNECT"), 1u);
    // A store is logged after it has been answered, so the second event may come a little late.
    EXPECT_EQ(server.WaitCount("STORED", 2), 2u);
}

TEST_F(Upload, ModeSelectsActiveOrPassiveTransfers)
{
    StartServer();
    // The thread starts on an empty queue and before any settings are entered. It fetches them for
    // each recording, so the SetFtp of each case takes effect without a restart.
    ASSERT_TRUE(upload_thread_start(&control->link));
    // Only mode 1 is active; 0, 2 and -1 are all passive.
    struct {
        int32_t mode;
        const char *command;
    } cases[] = {{1, "PORT"}, {0, "PASV"}, {2, "PASV"}, {-1, "PASV"}};
    // Running totals, because the log covers all cases so far: one PORT and three PASV at the end.
    size_t active = 0, passive = 0;
    // Gives each recording its own start second, and so its own file name, and after the increment
    // is also the number of posts to expect.
    int second = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, c.mode);
        // Seeds run from 9 to 12, so one case's content cannot pass for another's.
        std::vector<uint8_t> content = binary_content(3000, c.mode + 10);
        RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 10, 0, second++), "300", content);
        record_queue_push(&RecordQueue, &rec);
        ASSERT_TRUE(control->WaitPosts(static_cast<size_t>(second)));
        (std::string(c.command) == "PORT" ? active : passive)++;
        EXPECT_EQ(server.Count("PORT"), active);
        EXPECT_EQ(server.Count("PASV"), passive);
        // The extended forms of both commands must not be used, even as a first try.
        EXPECT_EQ(server.Count("EPRT") + server.Count("EPSV"), 0u);
        // Can be read right after the post, which is sent once the transfer is over.
        EXPECT_EQ(testwav::read_file(Remote(rec, "2024-03-05")), content);
        EXPECT_TRUE(wait_gone(rec.recfilename));
    }
    EXPECT_TRUE(control->Boxes().empty());
}

TEST_F(Upload, WrongPasswordShowsBoxKeepsFileAndGoesOn)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, "wrong", 0);
    RecordInfo first = MakeRecording(local_time(2024, 3, 5, 11, 0, 0), "401", binary_content(500, 1));
    record_queue_push(&RecordQueue, &first);
    ASSERT_TRUE(upload_thread_start(&control->link));
    // The path is reported even though the upload failed; the box tells about the failure.
    ASSERT_TRUE(control->WaitPosts(1));
    EXPECT_EQ(control->Posts()[0], first.recfilename);
    ASSERT_TRUE(control->WaitBoxes(1));
    EXPECT_EQ(control->Boxes(),
              std::vector<std::string>{
                  "Ftp Upload|fail create ftp session,please check your configuration!"});
    EXPECT_TRUE(testwav::exists(first.recfilename));
    // The event is written after the login has been refused, so it may trail the box.
    EXPECT_EQ(server.WaitCount("LOGINFAIL agent", 1), 1u);

    // The thread goes on with the next entry; the failed one is not retried.
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo second = MakeRecording(local_time(2024, 3, 5, 11, 5, 0), "402", binary_content(500, 2));
    record_queue_push(&RecordQueue, &second);
    // Posts add up over the test: the failed upload was the first.
    ASSERT_TRUE(control->WaitPosts(2));
    EXPECT_EQ(control->Posts()[1], second.recfilename);
    EXPECT_TRUE(wait_gone(second.recfilename));
    // Leaves time for a retry of the first recording to show itself as a third post.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(control->Posts().size(), 2u);
    EXPECT_TRUE(testwav::exists(first.recfilename));
    EXPECT_FALSE(testwav::exists(Remote(first, "2024-03-05")));
    // The prefix with its space does not match "LOGINFAIL agent", so this counts the second
    // recording's login alone.
    EXPECT_EQ(server.Count("LOGIN agent"), 1u);
}

TEST_F(Upload, UnreachableServerShowsSessionBox)
{
    // A port bound but not listening: refused, and no other test can take it.
    int down_port = 0;
    int s = bound_loopback_socket(&down_port);
    ASSERT_GE(s, 0);

    // An empty name and one with "/" and "?" in it must end in the same box as a refused
    // connection. The last port is cut to 16 bits: 40000 + 196608 = 236608 would become 40000
    // again.
    struct {
        const char *server;
        int32_t port;
    } cases[] = {
        {"127.0.0.1", down_port},
        {"", down_port},
        {"127.0.0.1/x?y", down_port},
        {"127.0.0.1", down_port + 0x10000 * 3},  // only the low 16 bits count
    };
    ASSERT_TRUE(upload_thread_start(&control->link));
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        control->SetFtp(c.server, c.port, kUser, kPassword, 0);
        // n serves as the start second, which keeps the file names apart.
        RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 12, 0, static_cast<int>(n)), "5", binary_content(100, 0));
        record_queue_push(&RecordQueue, &rec);
        // n now counts this case, for the post here and for the box below.
        ASSERT_TRUE(control->WaitPosts(++n));
        EXPECT_EQ(control->Posts().back(), rec.recfilename);
        ASSERT_TRUE(control->WaitBoxes(n));
        // Exactly one box for each failure, so the count has to match and not merely be reached.
        ASSERT_EQ(control->Boxes().size(), n);
        EXPECT_EQ(control->Boxes().back(),
                  "Ftp Upload|fail create ftp session,please check your configuration!");
        EXPECT_TRUE(testwav::exists(rec.recfilename));
    }
    close(s);
}

TEST_F(Upload, FailedStoreShowsBoxAndKeepsEntryGone)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo missing = MakeRecording(local_time(2024, 3, 5, 13, 0, 0), "601", {1, 2, 3});
    std::remove(missing.recfilename);  // the engine recorded nothing
    RecordInfo escaping = MakeRecording(local_time(2024, 3, 5, 13, 0, 1), "602", {4, 5, 6});
    // The local path stays valid; only the name used on the server is changed below.
    std::string escaping_local = escaping.recfilename;
    // The remote path is made from this field. Two steps up from login/day is the server's root.
    set_text(escaping.filename, sizeof escaping.filename, "..\\..\\outside.wav");
    record_queue_push(&RecordQueue, &missing);
    record_queue_push(&RecordQueue, &escaping);
    ASSERT_TRUE(upload_thread_start(&control->link));

    ASSERT_TRUE(control->WaitPosts(2));
    // Both paths are reported, in queue order, although neither file was stored.
    EXPECT_EQ(control->Posts(),
              (std::vector<std::string>{missing.recfilename, escaping_local}));
    std::string box = "Ftp Upload|fail upload record file to ftp server!";
    ASSERT_TRUE(control->WaitBoxes(2));
    EXPECT_EQ(control->Boxes(), (std::vector<std::string>{box, box}));
    // A recording that was not stored must stay on disk.
    EXPECT_TRUE(testwav::exists(escaping_local));
    EXPECT_FALSE(testwav::exists(ftp_root + "/outside.wav"));
    // Covers a climb one level further, out of the server's root.
    EXPECT_FALSE(testwav::exists(dir + "/outside.wav"));
    EXPECT_EQ(server.Count("STORED"), 0u);
}

TEST_F(Upload, TwoRecordingsGoInCallOrderEachOnItsOwnConnection)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo first = MakeRecording(local_time(2024, 3, 5, 14, 0, 0), "701", binary_content(4000, 1));
    RecordInfo second = MakeRecording(local_time(2024, 3, 5, 14, 0, 9), "702", binary_content(4000, 2));
    record_queue_push(&RecordQueue, &first);
    record_queue_push(&RecordQueue, &second);
    ASSERT_TRUE(upload_thread_start(&control->link));

    ASSERT_TRUE(control->WaitPosts(2));
    EXPECT_EQ(control->Posts(),
              (std::vector<std::string>{first.recfilename, second.recfilename}));
    // The second post can arrive before the server has logged the second store; reading the events
    // too early would miss it.
    ASSERT_EQ(server.WaitCount("STORED", 2), 2u);
    std::vector<std::string> stored;
    for (const std::string &e : server.Events()) {
        // rfind from position 0 tests for a prefix. "STORED " is 7 characters long, so the rest is
        // the path below the server's root.
        if (e.rfind("STORED ", 0) == 0)
            stored.push_back(e.substr(7));
    }
    EXPECT_EQ(stored, (std::vector<std::string>{
                          std::string("login/2024-03-05/") + first.filename,
                          std::string("login/2024-03-05/") + second.filename}));
    // The thread connects and logs in anew for each recording, even when two wait in the queue
    // together. Both go to the same day folder.
    EXPECT_EQ(server.Count("CONNECT"), 2u);
    EXPECT_EQ(server.Count("LOGIN agent"), 2u);
}

TEST_F(Upload, RecordingBeforeMidnightGoesToItsStartDay)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    std::vector<uint8_t> content = binary_content(1000, 9);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 23, 59, 40), "2001", content);
    EXPECT_STREQ(rec.filename, "2024-03-05_23-59-40_2001_gsm.wav");
    rec.duration = 45;  // ended on the next day
    record_queue_push(&RecordQueue, &rec);
    ASSERT_TRUE(upload_thread_start(&control->link));
    ASSERT_TRUE(control->WaitPosts(1));
    // The folder follows the start time of the call, not its end and not the day of the upload.
    EXPECT_EQ(testwav::read_file(ftp_root + "/login/2024-03-05/2024-03-05_23-59-40_2001_gsm.wav"),
              content);
    // 23:59:40 plus 45 seconds is 00:00:25 on the 6th, so a folder named from the end time would
    // be this one.
    EXPECT_FALSE(testwav::exists(ftp_root + "/login/2024-03-06"));
}

TEST_F(Upload, EmptyLocalPathIsDroppedSilently)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    // The local path stays empty while the file name is set: the path alone decides that the entry
    // is dropped.
    RecordInfo empty = {};
    set_text(empty.filename, sizeof empty.filename, "x.wav");
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 15, 0, 0), "801", binary_content(100, 4));
    // Queued first, so it has been dealt with by the time the post of `rec` arrives.
    record_queue_push(&RecordQueue, &empty);
    record_queue_push(&RecordQueue, &rec);
    ASSERT_TRUE(upload_thread_start(&control->link));
    ASSERT_TRUE(control->WaitPosts(1));
    // Leaves time for a wrong second post to turn up.
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(control->Posts(), std::vector<std::string>{rec.recfilename});
    // The empty entry is dropped before a connection is made for it.
    EXPECT_EQ(server.Count("CONNECT"), 1u);
}

TEST_F(Upload, TeardownOnEmptyQueueIsPrompt)
{
    ASSERT_TRUE(upload_thread_start(&control->link));
    ASSERT_NE(control->link.m_hUploadThread, nullptr);
    // Gives the thread time to find the queue empty and begin waiting.
    std::this_thread::sleep_for(milliseconds(120));
    auto begin = Clock::now();
    // Called again when the fixture destroys the control, so stopping a stopped thread must do no
    // harm.
    upload_thread_stop(&control->link);
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
    // Bounds how long the idle thread may take to notice the stop, since stopping waits for it to
    // end.
    EXPECT_LT(took.count(), 250);
    EXPECT_EQ(control->link.m_hUploadThread, nullptr);
    EXPECT_EQ(control->link.m_bUploadRun.load(), 0);
    // 0 marks a regular end; a session failure leaves -1.
    EXPECT_EQ(control->link.m_UploadResult.load(), 0);
    EXPECT_TRUE(control->Posts().empty());
}

TEST_F(Upload, SecondStartKeepsTheRunningThreadAndItsQueue)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    ASSERT_TRUE(upload_thread_start(&control->link));
    // Kept only to compare identity: a replaced thread would show as another address.
    std::thread *running = control->link.m_hUploadThread.get();
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 16, 0, 0), "901", binary_content(100, 5));
    record_queue_push(&RecordQueue, &rec);
    // Returns true as well when the thread already runs.
    ASSERT_TRUE(upload_thread_start(&control->link));
    EXPECT_EQ(control->link.m_hUploadThread.get(), running);
    // The recording was pushed before the second start, so this would time out if that start
    // emptied the queue.
    ASSERT_TRUE(control->WaitPosts(1));
    EXPECT_TRUE(wait_gone(rec.recfilename));
}

TEST_F(Upload, SessionFailureEndsTheThreadOnce)
{
    StartServer();
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo first = MakeRecording(local_time(2024, 3, 5, 17, 0, 0), "1001", binary_content(100, 6));
    RecordInfo second = MakeRecording(local_time(2024, 3, 5, 17, 0, 5), "1002", binary_content(100, 7));
    record_queue_push(&RecordQueue, &first);
    record_queue_push(&RecordQueue, &second);
    // Set before the start, because the thread opens its FTP session itself.
    platform::ftp_set_open_failure(true);
    ASSERT_TRUE(upload_thread_start(&control->link));

    ASSERT_TRUE(control->WaitPosts(1));
    auto deadline = Clock::now() + milliseconds(5000);
    // The thread ends by itself here, without a call to upload_thread_stop, so its flag is polled.
    while (!control->link.m_UploadEnded.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(control->link.m_UploadEnded.load());
    EXPECT_EQ(control->link.m_UploadResult.load(), -1);
    // No WaitBoxes needed: the thread has ended, so its box is already recorded.
    EXPECT_EQ(control->Boxes(), std::vector<std::string>{"Ftp Upload|init ftp session failed "});
    // Leaves time for a post of the second recording, which must stay in the queue.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(control->Posts(), std::vector<std::string>{first.recfilename});
    EXPECT_TRUE(testwav::exists(first.recfilename));
    EXPECT_TRUE(testwav::exists(second.recfilename));
    // The failure came before any contact with the server.
    EXPECT_EQ(server.Count("CONNECT"), 0u);

    // A later start runs a new thread, which uploads what stayed queued.
    platform::ftp_set_open_failure(false);
    // Works without a stop in between: the start has to replace a thread that ended on its own.
    ASSERT_TRUE(upload_thread_start(&control->link));
    ASSERT_TRUE(control->WaitPosts(2));
    // The first recording was used up by the failed run and is not tried again.
    EXPECT_EQ(control->Posts()[1], second.recfilename);
    EXPECT_TRUE(wait_gone(second.recfilename));
}

// The control's window and the process's box presenter, as the real
// control has them.
struct WindowSide {
    // Called on the thread that created the window, while that thread pumps messages.
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The user data is the pointer given to create_window.
        auto *self = static_cast<WindowSide *>(platform::window_user_data(hwnd));
        if (message == WM_USER + 8 && self) {  // WM_RECORD_COMPLETE
            self->paths.emplace_back(reinterpret_cast<char *>(lParam));
            self->wparams.push_back(wParam);
            self->threads.push_back(GetCurrentThreadId());
            // The message hands over a malloc'ed path, so the receiver frees it once it is copied.
            std::free(reinterpret_cast<char *>(lParam));
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    // Called for each box on the thread that shows it, hence the lock.
    static int Present(const platform::MessageBoxRequest &box, void *ctx)
    {
        auto *self = static_cast<WindowSide *>(ctx);
        std::lock_guard<std::mutex> g(self->m);
        self->boxes.push_back(std::string(box.caption) + "|" + box.text);
        // Once a box has an owner the flag stays false, so a single check at the end covers all
        // boxes.
        self->box_owner_null = self->box_owner_null && box.owner == nullptr;
        self->box_ok_only = self->box_ok_only && box.type == MB_OK;
        // Answers at once as if OK had been pressed, so the upload thread is not held up.
        return IDOK;
    }
    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> g(m);
        return boxes;
    }

    // This list and the next two are filled by Proc alone, on the thread that pumps, and need no
    // lock; `boxes` does.
    std::vector<std::string> paths;
    std::vector<WPARAM> wparams;
    std::vector<DWORD> threads;
    std::mutex m;
    std::vector<std::string> boxes;
    bool box_owner_null = true;
    bool box_ok_only = true;
};

TEST_F(Upload, ReportsReachTheWindowThreadAndBoxesThePresenter)
{
    StartServer();
    WindowSide side;
    HWND hwnd = platform::create_window(&WindowSide::Proc, &side);
    ASSERT_NE(hwnd, nullptr);
    platform::set_msgbox_presenter(&WindowSide::Present, &side);
    // Without callbacks the thread posts to m_hWnd and shows its boxes through the presenter. This
    // has to be set up before the start, as the thread reads the link while it runs.
    control->link.post_record_complete = nullptr;
    control->link.show_upload_box = nullptr;
    control->link.m_hWnd = hwnd;

    control->SetFtp("127.0.0.1", server.port(), kUser, "wrong", 0);
    RecordInfo first = MakeRecording(local_time(2024, 3, 5, 19, 0, 0), "1201", binary_content(100, 1));
    record_queue_push(&RecordQueue, &first);
    ASSERT_TRUE(upload_thread_start(&control->link));
    // Messages reach Proc only while this thread pumps, so a plain wait would never see the
    // report. WaitPosts is no use here, as its list stays empty.
    ASSERT_TRUE(platform::pump_messages_until([&] { return side.paths.size() >= 1; }, 20000));
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo second = MakeRecording(local_time(2024, 3, 5, 19, 0, 1), "1202", binary_content(100, 2));
    record_queue_push(&RecordQueue, &second);
    ASSERT_TRUE(platform::pump_messages_until([&] { return side.paths.size() >= 2; }, 20000));

    EXPECT_EQ(side.paths, (std::vector<std::string>{first.recfilename, second.recfilename}));
    EXPECT_EQ(side.wparams, (std::vector<WPARAM>{0, 0}));
    // The reports must run on the window's thread and not on the upload thread that sent them.
    for (DWORD t : side.threads)
        EXPECT_EQ(t, GetCurrentThreadId());
    // No wait needed: one thread handles the entries in order, so the first recording's box came
    // before the second's report.
    EXPECT_EQ(side.Boxes(), std::vector<std::string>{
                                "Ftp Upload|fail create ftp session,please check your configuration!"});
    EXPECT_TRUE(side.box_owner_null);
    EXPECT_TRUE(side.box_ok_only);
    EXPECT_TRUE(wait_gone(second.recfilename));

    // With the window thread's queue full the post fails as well: the
    // thread frees its copy and that report is lost.
    size_t filled = 0;
    // Twice the limit ends the loop even if posting never fails.
    while (filled < 2 * platform::kPostedMessageLimit &&
           PostThreadMessage(GetCurrentThreadId(), WM_NULL, 0, 0))
        ++filled;
    EXPECT_EQ(filled, platform::kPostedMessageLimit);
    RecordInfo crowded = MakeRecording(local_time(2024, 3, 5, 19, 0, 3), "1204", binary_content(100, 4));
    record_queue_push(&RecordQueue, &crowded);
    EXPECT_TRUE(wait_gone(crowded.recfilename));  // deleted after the post
    // Only the filler messages come out, which shows that no report got in between them.
    EXPECT_EQ(platform::pump_pending_messages(), static_cast<int>(filled));
    EXPECT_EQ(side.paths.size(), 2u);

    // With the window gone the post fails and the thread frees its copy
    // (the leak checker tells otherwise).
    upload_thread_stop(&control->link);
    EXPECT_TRUE(DestroyWindow(hwnd));
    RecordInfo third = MakeRecording(local_time(2024, 3, 5, 19, 0, 2), "1203", binary_content(100, 3));
    record_queue_push(&RecordQueue, &third);
    // The link still holds the old window handle, so the post is made and fails; the upload itself
    // goes through.
    ASSERT_TRUE(upload_thread_start(&control->link));
    EXPECT_TRUE(wait_gone(third.recfilename));
    // `side` and its window are local to this test, so the thread must be gone before they are.
    upload_thread_stop(&control->link);
    // The presenter is global and would keep pointing at `side` after the test.
    platform::set_msgbox_presenter(nullptr, nullptr);
    EXPECT_EQ(side.paths.size(), 2u);
}

TEST_F(Upload, PortZeroMeansTheFtpPort)
{
    // On Linux, ports below 1024 are by default reserved for privileged processes.
    if (geteuid() != 0)
        GTEST_SKIP() << "port 21 needs root";
    // Calls Start directly, since StartServer always picks a free port and fails the test where
    // this one skips it.
    if (!server.Start(ftp_root, kUser, kPassword, dir + "/events.log", 21))
        GTEST_SKIP() << "port 21 is taken";
    // The server listens on 21, so the upload can arrive only if 0 is turned into that port.
    control->SetFtp("127.0.0.1", 0, kUser, kPassword, 0);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 18, 0, 0), "1101", binary_content(100, 8));
    record_queue_push(&RecordQueue, &rec);
    ASSERT_TRUE(upload_thread_start(&control->link));
    ASSERT_TRUE(control->WaitPosts(1));
    EXPECT_TRUE(wait_gone(rec.recfilename));
    EXPECT_EQ(server.WaitCount("STORED", 1), 1u);
}

}  // namespace
