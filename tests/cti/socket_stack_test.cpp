// The socket stack on its own: node table, queued writes, accept, UDP and
// timeouts by node type, with real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "control/cti/socket_stack.h"
#include "tests/cti/cti_test_support.h"

using namespace ctitest;

namespace {

// The node is copied because its slot changes or is reused after the hook returns, and `data`
// holds bytes of its own for the same reason.
struct HookCall {
    std::string hook;
    int32_t index;
    // Only the "udp" hook fills length, address and port; the other hooks leave them 0.
    int32_t length;
    // Address and port stay in network byte order, as the UDP test shows by comparing them with
    // htonl(INADDR_LOOPBACK) and the raw sin_port.
    uint32_t address;
    uint32_t port;
    SocketNode node;   // the node as the hook saw it
    std::string data;  // the read buffer's bytes of the phase or datagram
};

// Records every hook call; timeouts are only recorded unless asked to keep
// the base behaviour.
class RecordingStack : public CSocketStack {
public:
    RecordingStack(int32_t nodes, int32_t read_len, int32_t write_len, bool base_timeout = false)
        : CSocketStack(nodes, read_len, write_len), base_timeout_(base_timeout)
    {
    }
    // The stack's thread calls the overrides of this class, which use mu_ and calls_. Those
    // members are gone by the time the base destructor runs, so the thread has to end here.
    ~RecordingStack() override { Stop(); }

    // Returns a copy, so a test can walk through it while the thread goes on recording.
    std::vector<HookCall> calls()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    // A negative index counts the hook for all nodes.
    size_t count(const std::string &hook, int32_t index = -1)
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t c = 0;
        for (const HookCall &h : calls_)
            c += h.hook == hook && (index < 0 || h.index == index);
        return c;
    }
    // Returns true once at least n calls have been recorded since the stack was made, not since
    // this call. A caller that wants new ones adds the count it saw before, as whole_turn() does.
    bool wait_for(const std::string &hook, size_t n, int ms = 3000)
    {
        auto start = std::chrono::steady_clock::now();
        while (ms_since(start) < ms) {
            if (count(hook) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

protected:
    void OnNodeAdded(int32_t index) override { record("added", index); }
    void OnNodeDeleted(int32_t index) override { record("deleted", index); }
    void OnNodeTimeout(int32_t index) override
    {
        // Recorded before the base hook, which may drop the node; the snapshot then still shows it
        // live, and "timeout" stands ahead of "deleted" in the list.
        record("timeout", index);
        if (base_timeout_)
            CSocketStack::OnNodeTimeout(index);
    }
    // Reported once the base hook has reset the read state: a test that
    // has seen "read" may move the clock without racing the new deadline.
    void OnTcpRead(int32_t index) override
    {
        // The copy comes first, because offset and received, from which its length is worked out,
        // are reset by the base hook.
        HookCall call = snapshot("read", index);
        CSocketStack::OnTcpRead(index);
        push(std::move(call));
    }
    void OnUdpReadFrom(int32_t index, int32_t length, uint32_t address, uint32_t port) override
    {
        record("udp", index, length, address, port);
    }

private:
    // A datagram passes its own length, so "hello" gives 5 bytes. For the other hooks the length
    // is offset plus received: a 4-byte piece that came in as "ef" and then "gh" has 2 + 2 = 4
    // bytes. It reads the node directly and must be called from within the hook, while the slot
    // still holds that state.
    HookCall snapshot(const char *hook, int32_t index, int32_t length = 0, uint32_t address = 0,
                      uint32_t port = 0) const
    {
        const SocketNode &n = nodes[index];
        int32_t filled = length > 0 ? length : n.offset + n.received;
        return {hook, index, length, address, port, n, std::string(n.read_buffer, filled)};
    }
    void push(HookCall call)
    {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(std::move(call));
    }
    void record(const char *hook, int32_t index, int32_t length = 0, uint32_t address = 0,
                uint32_t port = 0)
    {
        push(snapshot(hook, index, length, address, port));
    }
    // When false, a node that timed out stays in its slot and the test can go on counting; when
    // true, the base hook acts on the timeout as it does without this class.
    bool base_timeout_;
    std::mutex mu_;
    std::vector<HookCall> calls_;
};

// `ours` is meant to be handed to a stack, which then owns it, so the destructor closes only
// `theirs`. A test that never hands it over closes it itself. Both stay -1 if no pair could be
// made.
struct Pair {
    int ours = -1, theirs = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair()
    {
        if (theirs >= 0)
            close(theirs);
    }
};

int listening_socket(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the system picks a free port, and getsockname below reads back which
    // one.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    // The stack's loop serves all its nodes in turn, so an accept with nobody waiting must not
    // block it.
    set_nonblocking(fd);
    return fd;
}

// Returns the connected socket, which the caller closes, or -1. The system completes the
// connection from the listen backlog, possibly before the stack has accepted it, which is why
// tests wait for "added" or for the close afterwards.
int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A UDP node that makes the loop's turns visible. A turn reads at most one
// datagram of it, and its timeout pass comes after its read pass: once three
// datagrams, each sent after the one before was read, have been read, a whole
// turn that began after the call (the clock read at its start, its timeout
// pass run) lies behind.
class TurnProbe {
public:
    TurnProbe()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&address_), sizeof address_);
        socklen_t len = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &len);
        set_nonblocking(fd_);
    }
    ~TurnProbe() { close(sender_); }
    // The stack owns it once added.
    int socket_fd() const { return fd_; }

    // The first datagram may be read in a turn that was already under way. The second, sent after
    // that read, falls into a later turn, which therefore began after the call. Reading the third
    // shows that this later turn has ended, timeout pass included. It returns false if a datagram
    // cannot be sent or is not read within 5 seconds.
    bool whole_turn(RecordingStack &stack)
    {
        // The stack may have recorded datagrams before, so the wait counts up from here. It relies
        // on no other UDP node receiving anything meanwhile.
        size_t seen = stack.count("udp");
        for (size_t sent = 1; sent <= 3; sent++) {
            if (sendto(sender_, "t", 1, 0, reinterpret_cast<const sockaddr *>(&address_),
                       sizeof address_) != 1)
                return false;
            if (!stack.wait_for("udp", seen + sent, 5000))
                return false;
        }
        return true;
    }

private:
    int fd_ = -1;
    int sender_ = -1;
    sockaddr_in address_ = {};
};

// Reads and discards whatever still arrives until the end of the stream shows. A read error, such
// as a reset connection, counts as closed too.
bool closed_within(int fd, int ms)
{
    auto start = std::chrono::steady_clock::now();
    for (int turn = 0; turn < 1000; turn++) {
        // The time already used is taken off at each pass, so a peer that keeps sending cannot
        // stretch the wait: of 1000 ms, 700 are left after 300.
        int left = ms - static_cast<int>(ms_since(start));
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1)
            return false;
        char buf[256];
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

}  // namespace

TEST(SocketStack, NodeTableTakesTheLowestFreeSlotAndTracksTheHighest)
{
    // Declared ahead of the stack, so the far ends stay open until the stack is gone.
    Pair a, b, c, d, e;
    RecordingStack stack(3, 64, 64);
    EXPECT_EQ(stack.max_index(), -1);
    EXPECT_EQ(stack.AddSocketNode(a.ours, NODE_TCP_ACCEPTED, 4, 0, true), 0);
    EXPECT_EQ(stack.AddSocketNode(b.ours, NODE_TCP_ACCEPTED, 4, 0, false), 1);
    EXPECT_EQ(stack.AddSocketNode(c.ours, NODE_TCP_ACCEPTED, 4, 0, true), 2);
    EXPECT_EQ(stack.max_index(), 2);
    EXPECT_EQ(stack.AddSocketNode(d.ours, NODE_TCP_ACCEPTED, 4, 0, true), -1);  // full
    // The last argument asks for the added hook. a and c asked for it, b did not, and the refused
    // d is not reported, which makes 2.
    EXPECT_EQ(stack.count("added"), 2u);

    stack.DelSocketNode(1, true);
    // Slot 2 is still live, so freeing slot 1 leaves the highest index where it was.
    EXPECT_EQ(stack.max_index(), 2);
    EXPECT_TRUE(closed_within(b.theirs, 1000));
    EXPECT_EQ(stack.AddSocketNode(d.ours, NODE_TCP_ACCEPTED, 4, 0, true), 1);  // reused
    stack.DelSocketNode(2, false);
    // The highest index falls to the next live slot, which is 1, now holding d.
    EXPECT_EQ(stack.max_index(), 1);
    stack.DelSocketNode(0, true);
    EXPECT_EQ(stack.max_index(), 1);
    stack.DelSocketNode(1, true);
    EXPECT_EQ(stack.max_index(), -1);
    // Three of the four deletions asked for the hook; the one of slot 2 did not.
    EXPECT_EQ(stack.count("deleted"), 3u);
    // The deleted hook still sees the old socket in its slot.
    for (const HookCall &h : stack.calls()) {
        if (h.hook == "deleted") {
            EXPECT_GT(h.node.socket, 0);
        }
    }
    // e never went to the stack, so nobody else closes its near end.
    close(e.ours);
}

TEST(SocketStack, SendDataQueuesWholeOrNothing)
{
    Pair a;
    // No thread is started, so nothing drains the 100-byte write buffer and each case builds on
    // the one before: 60 + 41 = 101 is refused, 60 + 40 = 100 just fits.
    RecordingStack stack(2, 64, 100);
    ASSERT_EQ(stack.AddSocketNode(a.ours, NODE_TCP_ACCEPTED, 4, 0, false), 0);
    char data[200] = {};
    struct Case {
        int32_t index;
        int32_t size;
        int32_t result;
        int32_t queued_after;
    } cases[] = {
        {-1, 10, -1, 0},  // below 0
        {1, 10, -1, 0},   // above the highest live index
        {0, 60, 60, 60},
        {0, 41, -1, 60},  // one byte more than is free: nothing queued
        {0, 40, 40, 100}, // exactly the free space
        {0, 1, -1, 100},
    };
    for (const Case &c : cases) {
        // Names the failing case by one number: index 1 with size 10 shows as 1010, index -1 with
        // size 10 as -990.
        SCOPED_TRACE(c.index * 1000 + c.size);
        EXPECT_EQ(stack.SendData(c.index, data, c.size), c.result);
        EXPECT_EQ(stack.node(0).write_len, c.queued_after);
    }
    stack.DelSocketNode(0, false);
    EXPECT_EQ(stack.SendData(0, data, 1), -1);  // no live node at all
}

TEST(SocketStack, QueuedBytesLeaveInOrderFromSeveralThreads)
{
    Pair a;
    RecordingStack stack(1, 64, 1024);
    ASSERT_EQ(stack.AddSocketNode(a.ours, NODE_TCP_ACCEPTED, 4, 0, false), 0);
    ASSERT_TRUE(stack.CreateThread());
    // Frames of 8 bytes from two threads never interleave.
    auto sender = [&](char tag) {
        char frame[8];
        memset(frame, tag, sizeof frame);
        // Both threads together send 400 frames, or 3200 bytes, but the write buffer holds only
        // 128 frames of 8. A refused frame is queued in no part, so the sender waits and offers
        // the same one again; the limit on tries ends the loop if the stack stops draining.
        for (int sent = 0, tries = 0; sent < 200 && tries < 100000; tries++) {
            if (stack.SendData(0, frame, sizeof frame) == 8)
                sent++;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread t1(sender, 'a'), t2(sender, 'b');
    t1.join();
    t2.join();
    std::string got;
    auto start = std::chrono::steady_clock::now();
    while (got.size() < 3200 && ms_since(start) < 5000) {
        pollfd p = {a.theirs, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)
            continue;
        char buf[4096];
        ssize_t n = recv(a.theirs, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    ASSERT_EQ(got.size(), 3200u);
    // Cuts the stream at every 8 bytes and compares each slice with eight copies of its own first
    // byte, so a frame split by the other thread's bytes fails.
    for (size_t i = 0; i < got.size(); i += 8)
        EXPECT_EQ(got.substr(i, 8), std::string(8, got[i]));
    stack.Stop();
}

TEST(SocketStack, AcceptedConnectionInheritsTheListenerAndIsReadInFrames)
{
    int port;
    int listener = listening_socket(&port);
    // Two slots only: the listener takes 0 and the accepted connection 1, which leaves none for
    // the second caller below.
    RecordingStack stack(2, 64, 64);
    ASSERT_EQ(stack.AddSocketNode(listener, NODE_TCP_LISTEN, 4, 30, false), 0);
    ASSERT_TRUE(stack.CreateThread());

    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(stack.wait_for("added", 1));
    // The listener was added without its hook, so the first recorded call belongs to the accepted
    // connection.
    HookCall added = stack.calls()[0];
    EXPECT_EQ(added.index, 1);
    EXPECT_EQ(added.node.type, static_cast<uint32_t>(NODE_TCP_ACCEPTED));
    EXPECT_EQ(added.node.header_len, 4u);
    EXPECT_EQ(added.node.timeout, 30);
    EXPECT_STREQ(added.node.remote_ip, "127.0.0.1");

    // Two 4-byte pieces, the second sent in halves: two reads, each reset.
    ASSERT_EQ(send(peer, "abcdef", 6, 0), 6);
    // Gives the loop time to take "ef" alone, so that the piece is put together from two receives.
    // The expected pieces are the same if both halves arrive together.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(send(peer, "gh", 2, 0), 2);
    ASSERT_TRUE(stack.wait_for("read", 2));
    std::vector<std::string> pieces;
    for (const HookCall &h : stack.calls())
        if (h.hook == "read")
            pieces.push_back(h.data);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh"}));

    // The table is full now: a further connection is closed at once.
    int extra = connect_to(port);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closed_within(extra, 2000));
    close(extra);

    close(peer);
    ASSERT_TRUE(stack.wait_for("deleted", 1));
    // The refused connection never got a slot and left no call behind, so the last one is the
    // deletion of slot 1.
    EXPECT_EQ(stack.calls().back().index, 1);
    stack.Stop();
}

TEST(SocketStack, UdpDatagramReportsLengthAndSender)
{
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(udp, reinterpret_cast<sockaddr *>(&a), &len);
    set_nonblocking(udp);

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound explicitly so that the sender's port is known before the datagram goes out.
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr *>(&s), sizeof s), 0);
    len = sizeof s;
    getsockname(sender, reinterpret_cast<sockaddr *>(&s), &len);

    RecordingStack stack(1, 64, 64);
    ASSERT_EQ(stack.AddSocketNode(udp, NODE_UDP, 0, 0, false), 0);
    ASSERT_TRUE(stack.CreateThread());
    ASSERT_EQ(sendto(sender, "hello", 5, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 5);
    ASSERT_TRUE(stack.wait_for("udp", 1));
    HookCall h = stack.calls()[0];
    EXPECT_EQ(h.length, 5);
    EXPECT_EQ(h.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(h.port, static_cast<uint32_t>(s.sin_port));
    EXPECT_EQ(h.data, "hello");
    stack.Stop();
    close(sender);
}

TEST(SocketStack, TimeoutsByNodeType)
{
    ManualClock clock(50000);
    int port;
    int listener = listening_socket(&port);
    // Only the near ends matter here and nothing is sent on them, so a stream socket can stand in
    // the UDP slot.
    Pair client, accepted, udp, never;
    TurnProbe probe;
    RecordingStack stack(6, 64, 64);
    // Set before nodes are added and the thread starts, so the deadlines are counted on this clock
    // from 50000.
    stack.set_clock(clock.fn());
    struct Case {
        int socket;
        uint32_t type;
        int32_t timeout;
        bool on_first_turn;
        bool after_timeout;
    } cases[] = {
        {listener, NODE_TCP_LISTEN, 5, false, false},
        {client.ours, NODE_TCP_CLIENT, 5, true, true},  // fresh slot: deadline 0
        {accepted.ours, NODE_TCP_ACCEPTED, 5, false, true},
        {udp.ours, NODE_UDP, 5, false, true},
        {never.ours, NODE_TCP_ACCEPTED, 0, false, false},
    };
    for (const Case &c : cases)
        ASSERT_GE(stack.AddSocketNode(c.socket, c.type, 4, c.timeout, false), 0);
    // The probe takes slot 5, outside the loops over the five cases, and its timeout of 0 keeps it
    // from timing out.
    ASSERT_EQ(stack.AddSocketNode(probe.socket_fd(), NODE_UDP, 0, 0, false), 5);
    ASSERT_TRUE(stack.CreateThread());
    ASSERT_TRUE(probe.whole_turn(stack));
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(stack.count("timeout", i) > 0, cases[i].on_first_turn) << i;
    clock.advance(4);
    ASSERT_TRUE(probe.whole_turn(stack));
    // The accepted node was added at 50000 with a timeout of 5. At 50004 it is not yet due; one
    // second later, at 50005, reaching the deadline is enough.
    EXPECT_EQ(stack.count("timeout", 2), 0u);
    clock.advance(1);
    ASSERT_TRUE(probe.whole_turn(stack));
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(stack.count("timeout", i) > 0, cases[i].after_timeout) << i;
    stack.Stop();
}

TEST(SocketStack, AcceptedConnectionWithoutTrafficIsDroppedOnItsTimeout)
{
    ManualClock clock(70000);
    int port;
    int listener = listening_socket(&port);
    TurnProbe probe;
    // The base timeout hook stays in force here, since the test wants the connection really
    // dropped.
    RecordingStack stack(3, 64, 64, true);
    stack.set_clock(clock.fn());
    ASSERT_EQ(stack.AddSocketNode(probe.socket_fd(), NODE_UDP, 0, 0, false), 0);
    ASSERT_EQ(stack.AddSocketNode(listener, NODE_TCP_LISTEN, 4, 10, false), 1);
    ASSERT_TRUE(stack.CreateThread());
    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(stack.wait_for("added", 1));
    clock.advance(8);
    ASSERT_EQ(send(peer, "abcd", 4, 0), 4);  // a piece moves the deadline
    // "read" is recorded only after the deadline has moved, so the clock may go on from here. The
    // piece at 70008 moves the deadline from 70010 to 70018.
    ASSERT_TRUE(stack.wait_for("read", 1));
    clock.advance(8);
    ASSERT_TRUE(probe.whole_turn(stack));
    // It is 70016 now, past the first deadline of 70010 but short of 70018, so only a deadline
    // moved by traffic explains the silence. The 2 seconds that follow reach it.
    EXPECT_EQ(stack.count("timeout"), 0u);
    clock.advance(2);
    EXPECT_TRUE(closed_within(peer, 5000));
    EXPECT_TRUE(stack.wait_for("deleted", 1));
    // The node is gone after its one timeout, so no later turn can report it again.
    EXPECT_EQ(stack.count("timeout"), 1u);
    close(peer);
    stack.Stop();
}

TEST(SocketStack, StopEndsAnIdleThreadWithinATurn)
{
    RecordingStack stack(1, 64, 64);
    ASSERT_TRUE(stack.CreateThread());
    // Lets the thread settle into its idle wait, so that Stop has to end it from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    stack.Stop();
    EXPECT_LT(ms_since(start), 1500);
    EXPECT_TRUE(stack.calls().empty());
}
