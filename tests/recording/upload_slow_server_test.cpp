// The upload thread against FTP servers that are slow, stop answering or
// never take the connection: each wait is bounded on its own (15 s for the
// TCP connection, 30 s for every reply), so these tests take tens of
// seconds each.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/trace.h"
#include "platform/debug.h"
#include "tests/recording/upload_fixture.h"
#include "tests/recording/wav_files.h"

namespace {

using namespace uploadtest;

std::mutex g_trace_lock;
std::vector<std::string> g_trace;

void trace_sink(const char *text, void *)
{
    std::lock_guard<std::mutex> guard(g_trace_lock);
    g_trace.push_back(text);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char kSessionBox[] = "Ftp Upload|fail create ftp session,please check your configuration!";

// The upload thread's trace lines reach the debugger output here.
struct SlowUpload : Upload {
    void SetUp() override
    {
        Upload::SetUp();
        platform::set_debug_sink(trace_sink, nullptr);
        TraceConfig c;
        std::memset(&c, 0, sizeof c);
        c.output_flags = TRACE_OUT_DEBUGGER;
        c.min_level = TRACE_DEBUG;
        c.line_format = TRACE_SHOW_MODULE | TRACE_SHOW_TEXT;
        trace_init(c);
    }
    void TearDown() override
    {
        Upload::TearDown();
        platform::set_debug_sink(nullptr, nullptr);
    }

    // Waits up to 5 s for the line (module and text, without its CR LF).
    bool Traced(const std::string &line)
    {
        std::string want = line + "\r\n";
        auto deadline = Clock::now() + milliseconds(5000);
        do {
            {
                std::lock_guard<std::mutex> guard(g_trace_lock);
                for (const std::string &t : g_trace)
                    if (t == want)
                        return true;
            }
            std::this_thread::sleep_for(milliseconds(10));
        } while (Clock::now() < deadline);
        return false;
    }

    // Queues one recording, starts the thread and waits up to limit_s for
    // its report; the seconds it took, or -1.
    double UploadAndWait(const RecordInfo &rec, int limit_s)
    {
        record_queue_push(&RecordQueue, &rec);
        auto start = Clock::now();
        if (!upload_thread_start(&control->link))
            return -1;
        if (!control->WaitPosts(1, std::chrono::seconds(limit_s)))
            return -1;
        return seconds_since(start);
    }
};

TEST_F(SlowUpload, ServerThatAnswersEveryCommandLateStillGetsTheFile)
{
    StartServer({"--reply-delay", "4"});
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    std::vector<uint8_t> content = binary_content(20000, 3);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 9, 0, 0), "2001", content);

    double took = UploadAndWait(rec, 100);
    ASSERT_GT(took, 0);
    // The login alone (banner, USER, PASS, PWD) took longer than the 15 s
    // that bound the TCP connection.
    EXPECT_GE(took, 16.0);
    EXPECT_EQ(control->Posts(), std::vector<std::string>{rec.recfilename});
    EXPECT_TRUE(wait_gone(rec.recfilename));
    EXPECT_EQ(testwav::read_file(Remote(rec, "2024-03-05")), content);
    EXPECT_TRUE(control->Boxes().empty());
    EXPECT_TRUE(Traced("[tamlin]\t upload record file success!"));
}

TEST_F(SlowUpload, ServerThatStopsAnsweringAfterUserFailsAfterThirtySeconds)
{
    StartServer({"--silent-after", "USER"});
    control->SetFtp("127.0.0.1", server.port(), kUser, kPassword, 0);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 9, 5, 0), "2002", binary_content(500, 1));

    double took = UploadAndWait(rec, 60);
    ASSERT_GT(took, 0);
    EXPECT_GE(took, 29.0);
    EXPECT_LE(took, 40.0);
    EXPECT_EQ(control->Posts(), std::vector<std::string>{rec.recfilename});
    ASSERT_TRUE(control->WaitBoxes(1));
    EXPECT_EQ(control->Boxes(), std::vector<std::string>{kSessionBox});
    EXPECT_TRUE(Traced("[tamlin]\tInternetConnect failed,server:127.0.0.1,port:" +
                       std::to_string(server.port()) + ",user:agent"));
    EXPECT_TRUE(testwav::exists(rec.recfilename));
    EXPECT_EQ(server.Count("HELD 230"), 1u);   // the answer to PASS
}

TEST_F(SlowUpload, ServerThatNeverTakesTheConnectionFailsAfterFifteenSeconds)
{
    // A listener whose one-place queue is filled: the kernel drops the
    // upload's connection requests unanswered.
    int port = 0;
    int listener = bound_loopback_socket(&port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(filler, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a);
    std::this_thread::sleep_for(milliseconds(100));

    control->SetFtp("127.0.0.1", port, kUser, kPassword, 0);
    RecordInfo rec = MakeRecording(local_time(2024, 3, 5, 9, 10, 0), "2003", binary_content(500, 2));
    double took = UploadAndWait(rec, 45);
    ASSERT_GT(took, 0);
    EXPECT_GE(took, 14.0);
    EXPECT_LE(took, 20.0);
    ASSERT_TRUE(control->WaitBoxes(1));
    EXPECT_EQ(control->Boxes(), std::vector<std::string>{kSessionBox});
    EXPECT_TRUE(testwav::exists(rec.recfilename));
    close(filler);
    close(listener);
}

}  // namespace
