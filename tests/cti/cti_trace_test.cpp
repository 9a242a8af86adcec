// The CTI link's trace lines, read from the debugger output in a child
// process (a fresh logger each).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/cti/cti_client.h"
#include "logging/trace.h"
#include "platform/debug.h"
#include "tests/cti/cti_test_support.h"
#include "tests/logging/child_process.h"

using namespace ctitest;

namespace {

// Guards g_lines, because with a stack's socket thread running, a line can arrive while the test
// thread is copying the earlier ones.
std::mutex g_lock;
// Nothing clears this list. A test starts with it empty only because its body runs in a child
// process of its own, and positions in it serve as marks for lines_since().
std::vector<std::string> g_lines;

void sink(const char *text, void *)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back(text);
}

// Has to run before the first stack is built, since the constructor already writes three lines
// that the tests expect. Only module and text are shown, so a line carries nothing that changes
// from run to run and can be compared whole, as in "[Stack]\tsocket_node_num:1".
void start_logging()
{
    platform::set_debug_sink(sink, nullptr);
    TraceConfig c;
    memset(&c, 0, sizeof c);
    c.output_flags = TRACE_OUT_DEBUGGER;
    c.min_level = 0;
    c.line_format = TRACE_SHOW_MODULE | TRACE_SHOW_TEXT;
    trace_init(c);
}

std::vector<std::string> lines()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

// The lines logged since `from`, without their CR LF.
std::vector<std::string> lines_since(size_t from)
{
    // Works on a copy, so lines that arrive meanwhile are left out. A `from` at or past the end
    // gives an empty result.
    std::vector<std::string> all = lines(), out;
    for (size_t i = from; i < all.size(); i++) {
        std::string s = all[i];
        // Takes off every trailing CR and LF, however many there are. A text made of nothing else
        // becomes an empty string and still counts as a line.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        out.push_back(s);
    }
    return out;
}


}  // namespace

TEST(CtiTrace, StackLinesOfConstructionAndFailures)
{
    run_in_child([] {
        start_logging();
        int port = closed_port();
        {
            // The inner scope ends the client before the lines are read, so a line written by its
            // destruction would show up as a surplus one.
            CCtiClientStack client;
            EXPECT_EQ(client.Connect("127.0.0.1", port, nullptr), -1);
            LoginMsgDef login = {};
            // The refused connect left no node, so the send names index -1 and finds a highest
            // index of -1. That gives the last of the expected lines.
            EXPECT_EQ(client.SendLogin(&login), -1);
        }
        std::vector<std::string> expected = {
            "[Stack]\tsocket_node_num:1",
            "[Stack]\tread_buffer_len:4096",
            "[Stack]\twrite_buffer_len:1024",
            "[Stack]\tadd tcp client node error, ip:127.0.0.1 port:" + std::to_string(port),
            "[Stack]\tsocket index error, index:-1 max_node_index:-1",
        };
        EXPECT_EQ(lines_since(0), expected);
    });
}

TEST(CtiTrace, SenderLinesAndTheWriteBufferLimit)
{
    run_in_child([] {
        setlocale(LC_CTYPE, "C");  // no code page of its own: UTF-8
        start_logging();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        CCtiClientStack client;
        ASSERT_EQ(client.Adopt(pair[0], nullptr), 0);
        // The lines of construction and Adopt lie before this mark and stay out of the comparison.
        size_t from = lines().size();

        RecordMsgDef r = {};
        cti::copy_field(r.from_phone_no, "8001");
        r.calltype = 1;
        r.starttime = 1767225600;
        r.duration = 75;
        cti::copy_field(r.callerid, "13900001111");
        cti::copy_field(r.recordfile, ".\\record_wav\\20261231\\a.wav");
        // The frame is 4 header bytes and a 452 byte body. The header line shows the length as it
        // stands in network order: 452 is 0x01C4, which a little-endian host reads back as 0xC401,
        // or 50177.
        EXPECT_EQ(client.SendRecordMsg(&r), 456);

        TransferMsgDef t = {};
        cti::copy_field(t.from_phone_no, "1001");
        cti::copy_field(t.to_phone_no, "8002");
        t.type = 2;
        client.SendTransferMsg(&t);

        // A full from_phone_no has no NUL: the line shows its 20 bytes only.
        TransferMsg2Def t2 = {};
        cti::copy_field(t2.from_phone_no, std::string(30, 'F').c_str());
        cti::copy_field(t2.to_phone_no, "8002");
        cti::copy_field(t2.guid, "g-1");
        t2.type = 1;
        client.SendTransferMsg2(&t2);

        RecordMsgDef r2 = {};
        // An empty record still takes the full 456 bytes, more than the 280 left, so it is
        // refused. Its two content lines come out all the same, as they are logged before the
        // attempt to queue it.
        client.SendRecordMsg(&r2);  // 1024 - 456 - 68 - 220 = 280 bytes left

        std::vector<std::string> got = lines_since(from);
        // The bytes EF BC 9A are a full-width colon in UTF-8. The literal is split after them
        // because a hex escape takes in every hex digit that follows, and both "1001" and "FFFF"
        // would be swallowed.
        std::vector<std::string> expected = {
            "[tamlin]\tversion:1,msg_type:48,msg_body_len:50177",
            "[tamlin]\tcalltype:1,starttime:1767225600,duration:75,from_phone_no:8001,"
            "callerid:13900001111,recordfile:.\\record_wav\\20261231\\a.wav",
            "[tamlin]\tSendRecordMsg return:456",
            "[tamlin]\tTransferMsgDef:from_phone_no\xEF\xBC\x9A" "1001,to_phone_no:8002,type:2",
            "[tamlin]\tTransferMsg2Def:from_phone_no\xEF\xBC\x9A" "FFFFFFFFFFFFFFFFFFFF,"
            "to_phone_no:8002,type:1,guid,g-1",
            "[tamlin]\tversion:1,msg_type:48,msg_body_len:50177",
            "[tamlin]\tcalltype:0,starttime:0,duration:0,from_phone_no:,callerid:,recordfile:",
            "[Stack]\twrite buffer error, index:0 data_size:456 empty:280",
            "[tamlin]\tSendRecordMsg return:-1",
        };
        EXPECT_EQ(got, expected);
        // The other end went to the client through Adopt, so the test closes only its own.
        close(pair[1]);
    });
}

TEST(CtiTrace, SocketThreadLinesOfAConnection)
{
    run_in_child([] {
        start_logging();
        TestCtiServer server;
        NoticeRecorder notices;
        std::string socket_text;
        {
            CCtiClientStack client;
            ASSERT_EQ(client.Connect("127.0.0.1", server.port(), &notices), 0);
            // Read while the node is live, since the add and delete lines both name this number.
            // The string lives outside the client's scope because the expected lines are built
            // after it.
            socket_text = std::to_string(client.node(0).socket);
            ASSERT_TRUE(server.accept_peer());
            // The heartbeat shows that the connection is working before the server drops it.
            ASSERT_EQ(server.read_exact(14), heartbeat_bytes());
            server.close_peer();
            ASSERT_EQ(notices.wait_for(1).size(), 1u);
            // The notice alone does not show that the node is gone, so this waits up to 200 times
            // 5 ms for the table to become empty.
            for (int i = 0; i < 200 && client.max_index() >= 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Skips the three lines of the constructor: node number, read buffer and write buffer
        // length.
        std::vector<std::string> got = lines_since(3);
        std::vector<std::string> expected = {
            "[Stack]\tadd socket node, socket:" + socket_text + " type:3",
            "[Stack]\tstack start running",
            "[Stack]\tdel socket node, socket:" + socket_text,
        };
        EXPECT_EQ(got, expected);
    });
}

TEST(CtiTrace, IdleStackLogsOnlyThatItRuns)
{
    run_in_child([] {
        start_logging();
        {
            CSocketStack stack(2, 64, 64);
            ASSERT_TRUE(stack.CreateThread());
            // More than a second of idling gives the loop time to write something it should not.
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            stack.Stop();
        }
        std::vector<std::string> expected = {
            "[Stack]\tsocket_node_num:2",
            "[Stack]\tread_buffer_len:64",
            "[Stack]\twrite_buffer_len:64",
            "[Stack]\tstack start running",
        };
        EXPECT_EQ(lines_since(0), expected);
    });
}
