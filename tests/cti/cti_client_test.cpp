// The CTI client against a CTI server on 127.0.0.1: heartbeat, the frames
// it sends, the frames it dispatches, protocol errors and disconnects.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

#include "control/cti/cti_client.h"
#include "tests/cti/cti_test_support.h"

using namespace ctitest;

namespace {

// A client connected to a fresh test server, the heartbeat already read.
struct Link {
    TestCtiServer server;
    NoticeRecorder notices;
    ManualClock clock{1000000};
    // Declared last so that it is destroyed first: the client holds a pointer to notices and a
    // clock function that reads clock.
    std::unique_ptr<CCtiClientStack> client{new CCtiClientStack};

    bool open()
    {
        // Set before Connect, so that the first heartbeat is already timed by the manual clock.
        client->set_clock(clock.fn());
        if (client->Connect("127.0.0.1", server.port(), &notices) != 0)
            return false;
        // Connect can succeed before this accept because the system completes the TCP handshake
        // for a listening socket.
        if (!server.accept_peer())
            return false;
        // Taking the 14 heartbeat bytes here leaves the stream at a frame boundary for the test's
        // own reads.
        return server.read_exact(14) == heartbeat_bytes();
    }
};

// Polls until max_index() is negative, which means that no connection slot is in use, and gives up
// after about 2 seconds. The result is read afresh at the end, so a drop during the last sleep
// still counts.
bool wait_until_dropped(const CCtiClientStack &c)
{
    auto start = std::chrono::steady_clock::now();
    while (c.max_index() >= 0 && ms_since(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c.max_index() < 0;
}

// Returns the frame's size, 212, when the login is queued, and -1 when there is no connection.
int32_t send_login(CCtiClientStack &c)
{
    LoginMsgDef f = {};
    cti::copy_field(f.WorkNo, "1001");
    return c.SendLogin(&f);
}

}  // namespace

TEST(CtiClient, HeartbeatRightAfterConnectThenEverySixtySeconds)
{
    Link link;
    ASSERT_TRUE(link.open());
    // quiet_for waits in real time while the manual clock stands still, which gives the socket
    // thread 600 ms to send a heartbeat too early.
    EXPECT_TRUE(link.server.quiet_for(600));

    // Other traffic does not move the heartbeat.
    IPStateChangeMsgDef state = {};
    cti::copy_field(state.PhoneNo, "8001");
    state.state = CTI_STATE_BUSY;
    EXPECT_EQ(link.client->SendIPStateChangeMsg(&state), 28);
    // Takes the 28 bytes off the socket (4 header, 20 phone, 4 state); left there, they would make
    // the next quiet_for fail.
    EXPECT_EQ(link.server.read_exact(28).size(), 28u);

    // 59 seconds must stay silent and the 60th must send, so the interval includes its limit: 59 +
    // 1 = 60.
    link.clock.advance(59);
    EXPECT_TRUE(link.server.quiet_for(600));
    link.clock.advance(1);
    EXPECT_EQ(link.server.read_exact(14), heartbeat_bytes());
    // With the clock resting at 60 the heartbeat must not repeat; the next one is due at 120.
    EXPECT_TRUE(link.server.quiet_for(400));
    link.clock.advance(60);
    EXPECT_EQ(link.server.read_exact(14), heartbeat_bytes());
    EXPECT_TRUE(link.notices.all().empty());
}

TEST(CtiClient, HeartbeatGoesBeforeAFrameSentRightAfterConnect)
{
    // A table of tries: the socket thread's first turn must never let a
    // sender's frame overtake the heartbeat.
    for (int attempt = 0; attempt < 20; ++attempt) {
        TestCtiServer server;
        NoticeRecorder notices;
        CCtiClientStack client;
        ASSERT_EQ(client.Connect("127.0.0.1", server.port(), &notices), 0);
        // Sent before the server accepts, as close to Connect as possible, to race the socket
        // thread's first turn.
        ASSERT_GT(send_login(client), 0);
        ASSERT_TRUE(server.accept_peer());
        // Both frames start with version 1, so the second byte tells them apart: 255 for the
        // heartbeat, 1 for a login that overtook it.
        ASSERT_EQ(server.read_exact(14), heartbeat_bytes()) << "attempt " << attempt;
    }
}

TEST(CtiClient, SendersPutEachFrameOnTheWireByteForByte)
{
    struct Case {
        const char *name;
        std::function<int32_t(CCtiClientStack &)> send;
        Bytes expected;
    };
    // The expected bytes are placed by hand at fixed offsets, not taken from the structs, so a
    // changed field width or padding shows up as a difference.
    std::vector<Case> cases;
    {
        Bytes b = frame(1, 212);
        put_text(b, 4, "1001");
        put_text(b, 54, "secret");
        put_text(b, 104, std::string(50, '9'));  // a full field: no NUL
        // Three 50-byte texts after the 4-byte header end at 154, and two bytes of padding bring
        // the integer to 156. The value has four different bytes, so a wrong byte order cannot
        // pass: the wire must carry 01 02 03 04.
        put_be32(b, 156, 0x01020304);
        cases.push_back({"login",
                         [](CCtiClientStack &c) {
                             LoginMsgDef f = {};
                             cti::copy_field(f.WorkNo, "1001");
                             cti::copy_field(f.Password, "secret");
                             cti::copy_field(f.PhoneNo, std::string(60, '9').c_str());
                             f.Method = 0x01020304;
                             return c.SendLogin(&f);
                         },
                         b});
    }
    {
        Bytes b = frame(3, 112);
        put_text(b, 4, "1001");
        // A negative value travels as two's complement, here FF FF FF FE.
        put_be32(b, 56, -2);
        put_text(b, 60, "lunch");
        cases.push_back({"logoff",
                         [](CCtiClientStack &c) {
                             LogoffMsgDef f = {};
                             cti::copy_field(f.WorkNo, "1001");
                             f.Method = -2;
                             cti::copy_field(f.LeaveReason, "lunch");
                             return c.SendLogoff(&f);
                         },
                         b});
    }
    {
        Bytes b = frame(20, 68);
        // The sender is given 30 characters for a 20-byte field. The next field starts at 24, so a
        // 21st character would show up in front of the target number.
        put_text(b, 4, std::string(20, 'F'));
        put_text(b, 24, "013800138000");
        put_be32(b, 64, 2);
        cases.push_back({"transfer",
                         [](CCtiClientStack &c) {
                             TransferMsgDef f = {};
                             cti::copy_field(f.from_phone_no, std::string(30, 'F').c_str());
                             cti::copy_field(f.to_phone_no, "013800138000");
                             f.type = 2;
                             return c.SendTransferMsg(&f);
                         },
                         b});
    }
    {
        Bytes b = frame(34, 220);
        put_text(b, 4, "1001");
        put_text(b, 24, "8002");
        // The guid stands at 64, where the older transfer frame has its type; here the type moves
        // to 216.
        put_text(b, 64, "6f1c-guid");
        put_be32(b, 216, 1);
        cases.push_back({"transfer2",
                         [](CCtiClientStack &c) {
                             TransferMsg2Def f = {};
                             cti::copy_field(f.from_phone_no, "1001");
                             cti::copy_field(f.to_phone_no, "8002");
                             cti::copy_field(f.guid, "6f1c-guid");
                             f.type = 1;
                             return c.SendTransferMsg2(&f);
                         },
                         b});
    }
    {
        // After the call type come six 50-byte texts: 8 + 6 * 50 = 308. The three that are not
        // filled in must arrive as zeros, since the whole frame is compared.
        Bytes b = frame(33, 308);
        put_be32(b, 4, 3);
        put_text(b, 8, "8001");
        put_text(b, 58, "8002");
        put_text(b, 108, "13900001111");
        cases.push_back({"call notify",
                         [](CCtiClientStack &c) {
                             CallNotify2MsgDef f = {};
                             f.calltype = 3;
                             cti::copy_field(f.caller_no, "8001");
                             cti::copy_field(f.callee_no, "8002");
                             cti::copy_field(f.ori_caller_no, "13900001111");
                             return c.SendCallNotify2(&f);
                         },
                         b});
    }
    {
        Bytes b = frame(23, 28);
        put_text(b, 4, "8001");
        // The literal 10 pins the value of CTI_STATE_IDLE_KEEPALIVE on the wire; renumbering the
        // constant breaks this case.
        put_be32(b, 24, 10);
        cases.push_back({"state",
                         [](CCtiClientStack &c) {
                             IPStateChangeMsgDef f = {};
                             cti::copy_field(f.PhoneNo, "8001");
                             f.state = CTI_STATE_IDLE_KEEPALIVE;
                             return c.SendIPStateChangeMsg(&f);
                         },
                         b});
    }
    {
        Bytes b = frame(48, 456);
        put_text(b, 4, "8001");
        put_be32(b, 24, 1);
        put_be32(b, 28, 1767225600);
        put_be32(b, 32, 75);
        put_text(b, 36, "13900001111");
        // The last field fills the frame to its end, 56 + 400 = 456, so the 500-character name is
        // cut to 400 with no NUL after it.
        put_text(b, 56, std::string(400, 'r'));
        cases.push_back({"record",
                         [](CCtiClientStack &c) {
                             RecordMsgDef f = {};
                             cti::copy_field(f.from_phone_no, "8001");
                             f.calltype = 1;
                             f.starttime = 1767225600;
                             f.duration = 75;
                             cti::copy_field(f.callerid, "13900001111");
                             cti::copy_field(f.recordfile, std::string(500, 'r').c_str());
                             return c.SendRecordMsg(&f);
                         },
                         b});
    }

    // All cases share one connection, so a surplus or missing byte from one sender also shifts the
    // frames that follow.
    Link link;
    ASSERT_TRUE(link.open());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A sender returns the size of the whole frame, header included.
        EXPECT_EQ(c.send(*link.client), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(link.server.read_exact(c.expected.size()), c.expected);
    }
    EXPECT_TRUE(link.server.quiet_for(300));
}

TEST(CtiClient, SenderCompletesTheCallersFrameInPlace)
{
    Link link;
    ASSERT_TRUE(link.open());
    RecordMsgDef f = {};
    f.calltype = 1;
    f.starttime = 2;
    f.duration = 3;
    EXPECT_EQ(link.client->SendRecordMsg(&f), 456);
    EXPECT_EQ(f.header.version, 1);
    EXPECT_EQ(f.header.msg_type, 48);
    // The body length leaves out the 4-byte header: 456 - 4 = 452.
    EXPECT_EQ(cti::net16(f.header.msg_body_len), 452);
    // The integers are left in network order, so the struct no longer holds the caller's values
    // and must be refilled before it is sent again.
    EXPECT_EQ(cti::net32(f.duration), 3);
}

TEST(CtiClient, ServerFramesReachTheirNotices)
{
    Link link;
    ASSERT_TRUE(link.open());

    std::vector<Bytes> frames;
    std::vector<Notice> expected;

    Bytes login4 = frame(2, 8);  // the second integer is missing
    // The notice carries only the first integer, so a body of 4 bytes is enough for it.
    put_be32(login4, 4, 7);
    frames.push_back(login4);
    expected.push_back({"login", 7});

    Bytes login8 = frame(2, 12);
    put_be32(login8, 4, -3);
    // The second integer must not reach the notice, which is expected to hold -3 alone.
    put_be32(login8, 8, 99);
    frames.push_back(login8);
    expected.push_back({"login", -3});

    Bytes logoff = frame(4, 4 + 10);
    put_text(logoff, 4, "W1001");
    frames.push_back(logoff);
    expected.push_back({"logoff", 0, "W1001"});

    // The largest body the read buffer takes, all text: it still ends.
    Bytes logoff_full = frame(4, 4 + 4092);
    // No NUL is sent. The recorder reads up to 4096 characters, so getting exactly 4092 shows that
    // the client ends the text itself.
    put_text(logoff_full, 4, std::string(4092, 'w'));
    frames.push_back(logoff_full);
    expected.push_back({"logoff", 0, std::string(4092, 'w')});

    Bytes income = frame(5, 4 + 50 + 8);
    // CallerId fills its 50 bytes and runs straight into UserInput at 54; an owner has to read it
    // by width, as the recorder does.
    put_text(income, 4, std::string(50, 'C'));
    put_text(income, 54, "1#2");
    frames.push_back(income);
    expected.push_back({"income", 0, std::string(50, 'C'), "1#2"});

    Bytes income_short = frame(5, 4 + 50);  // the body ends after CallerId
    // UserInput must come out empty here, not as the "1#2" of the frame before.
    put_text(income_short, 4, "13900001111");
    frames.push_back(income_short);
    expected.push_back({"income", 0, "13900001111", ""});

    Bytes queue = frame(6, 8);
    put_be32(queue, 4, 12);
    frames.push_back(queue);
    expected.push_back({"queue", 12});

    Bytes announce = frame(18, 424);
    // Bytes above 0x7f must pass through unchanged.
    put_text(announce, 4, "\xbd\xf1\xcc\xec meeting at 3");
    put_text(announce, 404, "8001");
    frames.push_back(announce);
    expected.push_back({"announce", 0, "\xbd\xf1\xcc\xec meeting at 3", "8001"});

    Bytes notify = frame(33, 308);
    put_be32(notify, 4, 4);
    const char *texts[] = {"8001", "8002", "139", "id-1", "x1", "x2"};
    for (int i = 0; i < 6; i++)
        put_text(notify, 8 + 50 * i, texts[i]);
    frames.push_back(notify);
    expected.push_back({"notify2", 4, "8001", "8002", "139", "id-1", "x1", "x2"});

    // Types the control accepts and ignores, each followed by a queue count
    // that shows the connection still reads.
    Bytes t7 = frame(7, 12);
    put_be32(t7, 4, 1000000);  // a large count, a short body
    Bytes t8 = frame(8, 100);
    put_be32(t8, 96, 5);
    Bytes t16 = frame(16, 8);
    Bytes t17 = frame(17, 8);
    int32_t n = 100;
    for (const Bytes &ignored : {t7, t8, t16, t17}) {
        frames.push_back(ignored);
        Bytes q = frame(6, 8);
        // The counts run from 101 to 104, one for each ignored type, so the first one absent names
        // the type that broke the connection.
        put_be32(q, 4, ++n);
        frames.push_back(q);
        expected.push_back({"queue", n});
    }

    // The frames go out without waiting for notices, so the client may find several in one read;
    // the notices must still come in sending order.
    for (const Bytes &f : frames)
        ASSERT_TRUE(link.server.send_bytes(f));
    std::vector<Notice> got = link.notices.wait_for(expected.size());
    // Stops here on a short list, since the loop below indexes got by the size of expected.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].value, expected[i].value);
        EXPECT_EQ(got[i].a, expected[i].a);
        EXPECT_EQ(got[i].b, expected[i].b);
        EXPECT_EQ(got[i].c, expected[i].c);
        EXPECT_EQ(got[i].d, expected[i].d);
        EXPECT_EQ(got[i].e, expected[i].e);
        EXPECT_EQ(got[i].f, expected[i].f);
    }
    EXPECT_FALSE(link.server.closed_within(300));
    EXPECT_EQ(link.notices.count("disconnect"), 0u);
}

TEST(CtiClient, FrameInPiecesAndFramesBackToBack)
{
    Link link;
    ASSERT_TRUE(link.open());
    Bytes income = frame(5, 4 + 50 + 6);
    put_text(income, 4, "13900001111");
    put_text(income, 54, "12345");
    // Sending byte by byte splits the header as well as the body; the pause makes it likely that
    // the client sees the frame incomplete many times over.
    for (uint8_t byte : income) {
        ASSERT_TRUE(link.server.send_bytes({byte}));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    Bytes two = frame(6, 8);
    put_be32(two, 4, 3);
    Bytes login = frame(2, 12);
    put_be32(login, 4, 1);
    // Two frames, 8 + 12 bytes, leave in one send: whatever the client reads past the first must
    // be kept for the second.
    two.insert(two.end(), login.begin(), login.end());
    ASSERT_TRUE(link.server.send_bytes(two));

    std::vector<Notice> got = link.notices.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, "income");
    EXPECT_EQ(got[0].a, "13900001111");
    EXPECT_EQ(got[0].b, "12345");
    EXPECT_EQ(got[1].kind, "queue");
    EXPECT_EQ(got[1].value, 3);
    EXPECT_EQ(got[2].kind, "login");
    EXPECT_EQ(got[2].value, 1);
}

TEST(CtiClient, ProtocolErrorsDropTheConnectionWithOneNotice)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Version 2 is refused on the header alone: no body follows it here.
    cases.push_back({"version 2", frame(2, 12, 2)});
    cases.back().bytes.resize(4);
    // A type is judged by direction: 1, 3, 20, 23, 34, 48 and 255 are frames the client itself
    // sends, yet they are errors when the server sends them. 33 is absent because it is valid both
    // ways.
    for (uint8_t type : {0, 1, 3, 9, 20, 23, 34, 48, 255})
        cases.push_back({"unlisted type", frame(type, 8)});
    {
        Bytes big = frame(4, 4 + 4093);  // one byte more than the buffer holds
        cases.push_back({"body of 4093", big});
    }
    {
        Bytes empty = frame(6, 4);  // a body length of 0
        empty.push_back(1);         // the next byte makes the socket readable
        cases.push_back({"body length 0", empty});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.bytes[1]));
        // Each case needs a fresh link, since the error ends the connection.
        Link link;
        ASSERT_TRUE(link.open());
        ASSERT_TRUE(link.server.send_bytes(c.bytes));
        std::vector<Notice> got = link.notices.wait_for(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, "disconnect");
        EXPECT_TRUE(link.server.closed_within(2000));
        // The notice comes from inside the drop; the slot is freed right after.
        EXPECT_TRUE(wait_until_dropped(*link.client));
        // Once the slot is free, a sender reports -1 instead of queueing.
        EXPECT_EQ(send_login(*link.client), -1);
        // Two whole heartbeat intervals pass on the manual clock, and the 300 ms of real time
        // below let a late second notice show.
        link.clock.advance(120);  // no heartbeat after the drop either
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(link.notices.all().size(), 1u);
    }
}

TEST(CtiClient, ServerThatClosesGivesOneDisconnect)
{
    Link link;
    ASSERT_TRUE(link.open());
    link.server.close_peer();
    std::vector<Notice> got = link.notices.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "disconnect");
    // Leaves time for a second notice, in case both the read and the cleanup were to report the
    // same close.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(link.notices.all().size(), 1u);
    // The notice can arrive before the slot is freed, so the send below has to wait for the drop
    // to finish.
    EXPECT_TRUE(wait_until_dropped(*link.client));
    EXPECT_EQ(send_login(*link.client), -1);
}

TEST(CtiClient, DeletingAConnectedClientFiresNoDisconnect)
{
    Link link;
    ASSERT_TRUE(link.open());
    auto start = std::chrono::steady_clock::now();
    // Deletes the client while its connection is open. The owner asked for this end, so it is not
    // reported as a disconnect, and the time check below catches a destructor that hangs on the
    // socket thread.
    link.client.reset();
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_TRUE(link.server.closed_within(2000));
    EXPECT_TRUE(link.notices.all().empty());
}

TEST(CtiClient, ConnectWithoutAServer)
{
    struct Case {
        const char *address;
        int port;
    } cases[] = {
        {"127.0.0.1", closed_port()},
        {"not an address", 80},
        {"", 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        NoticeRecorder notices;
        CCtiClientStack client;
        // A failed connect is told by the return value alone; the checks below make sure that no
        // notice comes and that the client does not count as started.
        EXPECT_EQ(client.Connect(c.address, c.port, &notices), -1);
        EXPECT_FALSE(client.Started());
        EXPECT_EQ(send_login(client), -1);
        EXPECT_TRUE(notices.all().empty());
    }
}

TEST(CtiClient, WriteBufferTakesWholeFramesUpToItsLimit)
{
    // No socket thread: nothing drains the queue while the test fills it.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    NoticeRecorder notices;
    CCtiClientStack client;
    // Adopt takes over one end of the pair; the test keeps the other open so that the socket stays
    // connected.
    ASSERT_EQ(client.Adopt(pair[0], &notices), 0);
    RecordMsgDef r1 = {}, r2 = {}, r3 = {};
    EXPECT_EQ(client.SendRecordMsg(&r1), 456);
    EXPECT_EQ(client.SendRecordMsg(&r2), 456);
    // Two frames use 912 of the 1024 bytes. A third of 456 does not fit and is refused whole, with
    // nothing of it written.
    EXPECT_EQ(client.SendRecordMsg(&r3), -1);  // 112 bytes left
    LogoffMsgDef logoff = {};
    // A frame that exactly fills the buffer is accepted: 912 + 112 = 1024. This also shows that
    // the refusal above left the queue usable.
    EXPECT_EQ(client.SendLogoff(&logoff), 112);  // exactly the rest
    IPStateChangeMsgDef state = {};
    // With no room left, even the small 28-byte frame is refused.
    EXPECT_EQ(client.SendIPStateChangeMsg(&state), -1);
    // Still 1024, so neither refused frame left a partial write behind.
    EXPECT_EQ(client.node(0).write_len, 1024);
    close(pair[1]);
}
