// The socket thread's loop: wait up to 200 ms on the live nodes, then a
// write pass, a read pass (accept, framed TCP reads, UDP) and a timeout pass.
#include "control/cti/socket_stack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/trace.h"

static const char kModule[] = "Stack";

namespace {

const int kWaitMs = 200;
const int kIdleSleepMs = 1000;
// Each of the two sets watches at most this many sockets per turn.
const int kSetSize = 64;

// A non-blocking call that found nothing to do this time.
bool try_again(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

enum class SendResult { kEmpty, kSent, kBlocked, kFailed };

// One send of what the node still has queued; the caller holds the write
// mutex. The queue is reset once all of it went. For kFailed, *err is the
// send's errno, or 0 when the peer took nothing.
SendResult send_queued(SocketNode &n, int *err)
{
    int32_t rest = n.write_len - n.write_sent;
    if (rest <= 0)
        return SendResult::kEmpty;
    ssize_t sent = send(n.socket, n.write_buffer + n.write_sent, rest, MSG_NOSIGNAL);
    if (sent < 0) {
        *err = errno;
        return try_again(*err) ? SendResult::kBlocked : SendResult::kFailed;
    }
    if (sent == 0) {
        *err = 0;
        return SendResult::kFailed;
    }
    n.write_sent += static_cast<int32_t>(sent);
    if (n.write_sent >= n.write_len) {
        n.write_len = 0;
        n.write_sent = 0;
    }
    return SendResult::kSent;
}

}  // namespace

int CSocketStack::Run()
{
    trace_write(TRACE_DEBUG, kModule, "stack start running");
    while (!stop_flag.load()) {
        if (max_node_index.load() < 0) {
            platform::sleep_ms(kIdleSleepMs);
            continue;
        }
        run_turn();
    }
    flush_writes();
    return ExitInstance();
}

// A frame that a sender was told is queued (LogOff's 112, the call end's
// record frame) still goes out when the owner stops the thread right after.
// Bounded: the owner waits at most about 1 s for a peer that does not read.
void CSocketStack::flush_writes()
{
    const int kFlushTurns = 50;
    const int kFlushWaitMs = 20;
    int turns = 0;
    for (int32_t i = 0; i <= max_node_index.load(); i++) {
        SocketNode &n = nodes[i];
        if (n.socket <= 0 || (n.type != NODE_TCP_ACCEPTED && n.type != NODE_TCP_CLIENT))
            continue;
        while (turns < kFlushTurns) {
            SendResult r;
            {
                platform::Lock lock(write_mutex);
                int err = 0;
                r = send_queued(n, &err);
            }
            if (r == SendResult::kEmpty || r == SendResult::kFailed)
                break;
            if (r == SendResult::kBlocked) {
                pollfd p = {n.socket, POLLOUT, 0};
                poll(&p, 1, kFlushWaitMs);
                turns++;
            }
        }
    }
}

void CSocketStack::run_turn()
{
    time_t turn_now = now();
    int count = 0;
    int in_read = 0;
    int in_write = 0;
    for (int32_t i = 0; i < socket_node_num; i++) {
        polled_socket_[i] = 0;
        ready_[i] = 0;
    }
    for (int32_t i = 0; i <= max_node_index.load(); i++) {
        SocketNode &n = nodes[i];
        if (n.socket <= 0)
            continue;
        short events = 0;
        if ((n.type == NODE_UDP || n.header_len >= 1) && in_read < kSetSize) {
            events |= POLLIN;
            in_read++;
        }
        {
            platform::Lock lock(write_mutex);
            if (n.write_len > 0 && in_write < kSetSize) {
                events |= POLLOUT;
                in_write++;
            }
        }
        if (events == 0)
            continue;
        pollfd &e = wait_entries_[count++];
        e.fd = n.socket;
        e.events = events;
        e.revents = 0;
        polled_socket_[i] = n.socket;
    }
    // poll stands in for select: the same two sets and timeout, without a
    // ceiling on descriptor values. With nothing to watch it just waits.
    int result = poll(wait_entries_, count, kWaitMs);
    if (result < 0) {
        trace_write(TRACE_ERROR, kModule, "select error:%d", errno);
        return;
    }
    int k = 0;
    for (int32_t i = 0; i <= max_node_index.load() && k < count; i++) {
        if (polled_socket_[i] == 0)
            continue;
        const pollfd &e = wait_entries_[k++];
        short seen = 0;
        // Like select, a closed or failed socket counts as ready in the sets
        // it was put in.
        if ((e.events & POLLIN) && (e.revents & (POLLIN | POLLHUP | POLLERR)))
            seen |= POLLIN;
        if ((e.events & POLLOUT) && (e.revents & (POLLOUT | POLLHUP | POLLERR)))
            seen |= POLLOUT;
        ready_[i] = seen;
    }
    write_pass();
    read_pass();
    timeout_pass(turn_now);
}

void CSocketStack::write_pass()
{
    for (int32_t i = 0; i <= max_node_index.load(); i++) {
        SocketNode &n = nodes[i];
        if (n.socket <= 0 || n.socket != polled_socket_[i] || !(ready_[i] & POLLOUT))
            continue;
        if (n.type != NODE_TCP_ACCEPTED && n.type != NODE_TCP_CLIENT)
            continue;
        bool drop = false;
        {
            platform::Lock lock(write_mutex);
            int err = 0;
            if (send_queued(n, &err) == SendResult::kFailed) {
                if (err != 0)
                    trace_write(TRACE_ERROR, kModule, "tcp write error:%s", strerror(err));
                drop = true;
            }
        }
        // The hooks run without the write mutex.
        if (drop)
            DelSocketNode(i, true);
    }
}

void CSocketStack::read_pass()
{
    for (int32_t i = 0; i <= max_node_index.load(); i++) {
        SocketNode &n = nodes[i];
        if (n.socket <= 0 || n.socket != polled_socket_[i] || !(ready_[i] & POLLIN))
            continue;
        switch (n.type) {
        case NODE_TCP_LISTEN:
            accept_node(i);
            break;
        case NODE_TCP_ACCEPTED:
        case NODE_TCP_CLIENT:
            read_tcp(i);
            break;
        case NODE_UDP:
            read_udp(i);
            break;
        default:
            break;
        }
    }
}

void CSocketStack::timeout_pass(time_t turn_now)
{
    for (int32_t i = 0; i <= max_node_index.load(); i++) {
        const SocketNode &n = nodes[i];
        if (n.socket <= 0 || n.timeout == 0 || n.type == NODE_TCP_LISTEN)
            continue;
        if (n.deadline <= turn_now)
            OnNodeTimeout(i);
    }
}

void CSocketStack::accept_node(int32_t index)
{
    sockaddr_in peer = {};
    socklen_t peer_len = sizeof peer;  // 16 bytes
    int fd = accept4(nodes[index].socket, reinterpret_cast<sockaddr *>(&peer), &peer_len,
                     SOCK_CLOEXEC);
    if (fd >= 0)
        fd = socket_above_zero(fd);
    if (fd <= 0) {
        int err = errno;
        if (!try_again(err))
            trace_write(TRACE_ERROR, kModule, "accept error:%s", strerror(err));
        return;
    }
    if (set_nonblocking(fd) != 0)
        return;
    char text[20] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text - 1);
    const SocketNode &listener = nodes[index];
    int32_t added = AddSocketNodeWithAddr(fd, NODE_TCP_ACCEPTED, text, listener.header_len,
                                          listener.timeout, true);
    // A connection the table has no room for is not left open unserved.
    if (added < 0)
        close(fd);
}

void CSocketStack::read_udp(int32_t index)
{
    SocketNode &n = nodes[index];
    sockaddr_in from = {};
    socklen_t from_len = sizeof from;
    ssize_t got = recvfrom(n.socket, n.read_buffer, read_buffer_len, 0,
                           reinterpret_cast<sockaddr *>(&from), &from_len);
    if (got <= 0)
        return;
    n.received = static_cast<int32_t>(static_cast<uint32_t>(n.received) +
                                      static_cast<uint32_t>(got));
    OnUdpReadFrom(index, static_cast<int32_t>(got), from.sin_addr.s_addr, from.sin_port);
}

bool CSocketStack::read_window(int32_t index, char **dst, int32_t *want) const
{
    const SocketNode &n = nodes[index];
    // The phase must lie within the read buffer, whatever the owner set.
    if (n.offset < 0 || n.expected < 0 || n.received < 0 || n.received > n.expected)
        return false;
    if (read_buffer_len - n.offset < n.expected)
        return false;
    *dst = n.read_buffer + n.offset + n.received;
    *want = n.expected - n.received;
    return true;
}

void CSocketStack::read_done(int32_t index, int32_t count)
{
    SocketNode &n = nodes[index];
    n.received += count;
    if (n.received >= n.expected)
        OnTcpRead(index);
}

void CSocketStack::read_tcp(int32_t index)
{
    char *dst;
    int32_t want;
    if (!read_window(index, &dst, &want)) {
        DelSocketNode(index, true);
        return;
    }
    ssize_t got = recv(nodes[index].socket, dst, want, 0);
    if (got < 0) {
        int err = errno;
        if (try_again(err))
            return;
        trace_write(TRACE_ERROR, kModule, "tcp read error:%s", strerror(err));
    }
    if (got <= 0) {
        DelSocketNode(index, true);
        return;
    }
    read_done(index, static_cast<int32_t>(got));
}

void CSocketStack::feed_tcp(int32_t index, const void *data, size_t size)
{
    if (index < 0 || index >= socket_node_num)
        return;
    const char *src = static_cast<const char *>(data);
    while (size > 0 && nodes[index].socket > 0) {
        char *dst;
        int32_t want;
        if (!read_window(index, &dst, &want)) {
            DelSocketNode(index, true);
            return;
        }
        // A phase that asks for nothing reads as a closed peer.
        if (want == 0) {
            DelSocketNode(index, true);
            return;
        }
        size_t take = static_cast<size_t>(want) < size ? static_cast<size_t>(want) : size;
        memcpy(dst, src, take);
        src += take;
        size -= take;
        read_done(index, static_cast<int32_t>(take));
    }
}
