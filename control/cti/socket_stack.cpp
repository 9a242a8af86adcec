// The socket stack's node table: adding and dropping nodes, read state,
// queued writes, and the base hooks.
#include "control/cti/socket_stack.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "logging/trace.h"

// Keeps the table of sockets that the loop thread serves. Adding a node fills the lowest free
// slot, resets its queue and read state, raises the top index and then calls the hook; deleting
// closes the socket, calls the hook, frees the slot and lowers the top index. SendData only
// appends to a node's queue, which the loop sends later. The write mutex guards that queue, while
// the top index and the stop flag are atomics shared between the threads.
static const char kModule[] = "Stack";

// Sizes below zero become 0. The table starts zeroed, which marks the slots as free because socket
// 0 means unused.
CSocketStack::CSocketStack(int32_t node_num, int32_t read_len, int32_t write_len)
    : nodes(nullptr),
      max_node_index(-1),
      socket_node_num(node_num > 0 ? node_num : 0),
      read_buffer_len(read_len > 0 ? read_len : 0),
      write_buffer_len(write_len > 0 ? write_len : 0),
      stop_flag(false)
{
    nodes = new SocketNode[socket_node_num]();
    for (int32_t i = 0; i < socket_node_num; i++) {
        // One zero byte behind the read buffer: a text that runs to the very
        // end of a received body still ends inside the allocation.
        nodes[i].read_buffer = new char[read_buffer_len + 1];
        nodes[i].read_buffer[read_buffer_len] = '\0';
        nodes[i].write_buffer = new char[write_buffer_len];
    }
    // One entry per slot, so a loop turn can fill these arrays without allocating.
    wait_entries_ = new pollfd[socket_node_num]();
    polled_socket_ = new int[socket_node_num]();
    ready_ = new short[socket_node_num]();
    trace_write(TRACE_NOTE, kModule, "socket_node_num:%d", socket_node_num);
    trace_write(TRACE_NOTE, kModule, "read_buffer_len:%d", read_buffer_len);
    trace_write(TRACE_NOTE, kModule, "write_buffer_len:%d", write_buffer_len);
}

CSocketStack::~CSocketStack()
{
    // The most derived owner has stopped the thread; this only covers an
    // owner that did not.
    Stop();
    for (int32_t i = 0; i < socket_node_num; i++) {
        if (nodes[i].socket > 0)
            close(nodes[i].socket);
        delete[] nodes[i].read_buffer;
        delete[] nodes[i].write_buffer;
    }
    delete[] nodes;
    delete[] wait_entries_;
    delete[] polled_socket_;
    delete[] ready_;
}

int32_t CSocketStack::AddSocketNode(int socket, uint32_t type, uint32_t header_len,
                                    int32_t timeout, bool notify)
{
    return AddSocketNodeWithAddr(socket, type, nullptr, header_len, timeout, notify);
}

// Returns the slot index, or -1 when the table is full. In that case the socket stays open and
// still belongs to the caller.
int32_t CSocketStack::AddSocketNodeWithAddr(int socket, uint32_t type, const char *address,
                                            uint32_t header_len, int32_t timeout, bool notify)
{
    trace_write(TRACE_DEBUG, kModule, "add socket node, socket:%d type:%d", socket,
                static_cast<int>(type));
    int32_t index = -1;
    for (int32_t i = 0; i < socket_node_num; i++) {
        if (nodes[i].socket == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        trace_write(TRACE_ERROR, kModule, "add socket node error, execeed max node num.");
        return -1;
    }
    SocketNode &n = nodes[index];
    n.type = type;
    n.socket = socket;
    n.header_len = header_len;
    n.timeout = timeout;
    {
        // Senders on other threads touch these fields too. Clearing them keeps bytes left over
        // from the slot's previous connection from going to the new peer.
        platform::Lock lock(write_mutex);
        n.write_len = 0;
        n.write_sent = 0;
    }
    memset(n.remote_ip, 0, sizeof n.remote_ip);
    if (address) {
        // At most 19 characters are copied, so the cleared last byte still ends the text.
        memcpy(n.remote_ip, address, strnlen(address, sizeof n.remote_ip - 1));
        trace_write(TRACE_DEBUG, kModule, "add socket node:index=%d, remote_ip=%s", index,
                    n.remote_ip);
    }
    // Needs the type, header length and timeout set above.
    ResetReadState(index);
    // Published last, so SendData never sees an index whose slot is not set.
    if (index > max_node_index.load())
        max_node_index.store(index);
    if (notify)
        OnNodeAdded(index);
    return index;
}

int32_t CSocketStack::AddTcpClientNode(const char *address, int32_t port, uint32_t header_len,
                                       int32_t timeout, int32_t local_port)
{
    in_addr parsed;
    int socket = -1;
    // Every form inet_addr reads ("127.1", "0x7f.0.0.1", "2130706433"...);
    // unlike inet_addr, a text that is no address cannot be taken for
    // 255.255.255.255.
    if (address && inet_aton(address, &parsed) != 0)
        socket = tcp_connect(parsed.s_addr, port, local_port);
    if (socket <= 0) {
        trace_write(TRACE_ERROR, kModule, "add tcp client node error, ip:%s port:%d",
                    address ? address : "", port);
        return -1;
    }
    // set_nonblocking has already closed the socket when it fails, whereas a full table leaves it
    // open, hence the close further down.
    if (set_nonblocking(socket) != 0)
        return -1;
    int32_t index = AddSocketNode(socket, NODE_TCP_CLIENT, header_len, timeout, true);
    if (index < 0)
        close(socket);
    return index;
}

void CSocketStack::DelSocketNode(int32_t index, bool notify)
{
    if (index < 0 || index >= socket_node_num || nodes[index].socket <= 0)
        return;
    SocketNode &n = nodes[index];
    trace_write(TRACE_DEBUG, kModule, "del socket node, socket:%d", n.socket);
    close(n.socket);
    // The slot still holds the old descriptor number during the hook, so a node added from there
    // lands in a different slot.
    if (notify)
        OnNodeDeleted(index);
    n.socket = 0;
    int32_t top = max_node_index.load();
    // Skips free slots at the top. With slots 0 and 3 in use, deleting 3 lowers the index to 0,
    // while deleting 0 leaves it at 3. An empty table gives -1, on which the loop just sleeps.
    while (top >= 0 && nodes[top].socket <= 0)
        top--;
    max_node_index.store(top);
}

// Starts a new frame: the next header_len bytes go to the start of the buffer, and OnTcpRead runs
// once they are in. Clearing the buffer keeps an earlier frame's text from showing behind a
// shorter one.
void CSocketStack::ResetReadState(int32_t index)
{
    if (index < 0 || index >= socket_node_num)
        return;
    SocketNode &n = nodes[index];
    memset(n.read_buffer, 0, read_buffer_len);
    n.expected = static_cast<int32_t>(n.header_len);
    n.offset = 0;
    n.received = 0;
    if (n.timeout == 0)
        n.deadline = 0;
    else if (n.type != NODE_TCP_CLIENT)
        n.deadline = now() + n.timeout;
}

// Queues all of the data or none and returns size or -1; success does not mean that anything has
// been sent.
int32_t CSocketStack::SendData(int32_t index, const void *data, int32_t size)
{
    int32_t top = max_node_index.load();
    if (index < 0 || index > top) {
        trace_write(TRACE_ERROR, kModule, "socket index error, index:%d max_node_index:%d", index,
                    top);
        return -1;
    }
    platform::Lock lock(write_mutex);
    SocketNode &n = nodes[index];
    // Bytes already sent still take up room until the whole queue has gone. With a 1000-byte
    // buffer, 600 queued and 500 of them sent, only 400 are free.
    int32_t empty = write_buffer_len - n.write_len;
    if (size < 0 || size > empty || (size > 0 && !data)) {
        trace_write(TRACE_ERROR, kModule, "write buffer error, index:%d data_size:%d empty:%d",
                    index, size, empty);
        return -1;
    }
    if (size > 0)
        memcpy(n.write_buffer + n.write_len, data, size);
    n.write_len += size;
    return size;
}

void CSocketStack::Stop()
{
    // Set before waiting, since the loop tests it between turns. An idle loop may sleep a full
    // second first, and queued writes are flushed before the thread ends.
    stop_flag.store(true);
    Wait();
}

void CSocketStack::set_clock(Clock clock)
{
    clock_ = std::move(clock);
}

time_t CSocketStack::now() const
{
    return clock_ ? clock_() : time(nullptr);
}

bool CSocketStack::InitInstance()
{
    return true;
}

int CSocketStack::ExitInstance()
{
    return platform::Thread::ExitInstance();
}

void CSocketStack::OnNodeAdded(int32_t) {}

void CSocketStack::OnNodeDeleted(int32_t) {}

// An override that keeps the node must move its deadline or clear its timeout, or it is called
// again on the next turn.
void CSocketStack::OnNodeTimeout(int32_t index)
{
    trace_write(TRACE_DEBUG, kModule, "socket node time out, socket:%d", nodes[index].socket);
    DelSocketNode(index, true);
}

void CSocketStack::OnTcpRead(int32_t index)
{
    trace_write(TRACE_DEBUG, kModule, "callback tcp read data, index:%d", index);
    // Without a new phase the next read would ask for 0 bytes, which the loop takes for a closed
    // peer and drops the node.
    ResetReadState(index);
}

void CSocketStack::OnUdpRead(int32_t index, int32_t, int32_t)
{
    trace_write(TRACE_DEBUG, kModule, "callback udp read data, index:%d", index);
}

// The loop passes the sender's address and port in network order.
void CSocketStack::OnUdpReadFrom(int32_t index, int32_t, uint32_t, uint32_t)
{
    trace_write(TRACE_DEBUG, kModule, "callback udp read data, index:%d", index);
}
