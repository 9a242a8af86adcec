// CSocketStack: one worker thread serving a fixed table of sockets with a
// 200 ms wait loop. It reads length-framed TCP traffic into per-node
// buffers, sends what other threads queue, accepts connections, receives
// UDP datagrams and reports per-node timeouts through virtual hooks.
#ifndef CONTROL_CTI_SOCKET_STACK_H
#define CONTROL_CTI_SOCKET_STACK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/sync.h"
#include "platform/thread.h"

struct pollfd;

enum : uint32_t {
    NODE_TCP_LISTEN = 1,
    NODE_TCP_ACCEPTED = 2,
    NODE_TCP_CLIENT = 3,
    NODE_UDP = 4,
};

struct SocketNode {
    uint32_t type;
    int32_t timeout;       // seconds; 0 = none
    int socket;            // 0 = free slot
    time_t deadline;       // when the timeout falls due
    uint32_t header_len;   // 0 = not read in frames
    char *read_buffer;     // read_buffer_len bytes (and a zero byte behind)
    int32_t expected;      // bytes wanted in the current phase
    int32_t offset;        // where the phase's bytes go
    int32_t received;      // bytes of the phase so far
    char *write_buffer;    // write_buffer_len bytes
    int32_t write_len;     // bytes queued
    int32_t write_sent;    // bytes of the queue already sent
    char remote_ip[20];    // peer of an accepted connection
};

// Connects an IPv4 stream socket in blocking mode (address in network
// order, port in host order, local port 0 for none). Returns the socket or -1.
int tcp_connect(uint32_t address, int32_t port, int32_t local_port);

// The node table counts socket 0 as a free slot, so a new socket on
// descriptor 0 (possible with standard input closed) is moved up.
int socket_above_zero(int fd);

// Non-blocking mode; on failure the socket is closed and -1 returned.
int set_nonblocking(int socket);

class CSocketStack : public platform::Thread {
public:
    // Seconds of calendar time, as time() gives them.
    using Clock = std::function<time_t()>;

    CSocketStack(int32_t socket_node_num, int32_t read_buffer_len, int32_t write_buffer_len);
    ~CSocketStack() override;

    int32_t AddSocketNode(int socket, uint32_t type, uint32_t header_len, int32_t timeout,
                          bool notify);
    int32_t AddSocketNodeWithAddr(int socket, uint32_t type, const char *address,
                                  uint32_t header_len, int32_t timeout, bool notify);
    int32_t AddTcpClientNode(const char *address, int32_t port, uint32_t header_len,
                             int32_t timeout, int32_t local_port);
    void DelSocketNode(int32_t index, bool notify);
    void ResetReadState(int32_t index);
    int32_t SendData(int32_t index, const void *data, int32_t size);

    // Sets the stop flag and waits until the socket thread has ended.
    void Stop();

    // Replaces the clock the stack reads for deadlines (before the thread
    // starts); an empty clock restores time().
    void set_clock(Clock clock);
    time_t now() const;

    // Runs the framed-read path of a TCP node on bytes in memory, exactly as
    // the loop does with what it receives; an empty remainder ends it. For
    // driving the reader without a peer. Not while the thread runs.
    void feed_tcp(int32_t index, const void *data, size_t size);

    int32_t max_index() const { return max_node_index.load(); }
    const SocketNode &node(int32_t index) const { return nodes[index]; }

    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

protected:
    virtual void OnNodeAdded(int32_t index);
    virtual void OnNodeDeleted(int32_t index);
    virtual void OnNodeTimeout(int32_t index);
    virtual void OnTcpRead(int32_t index);
    virtual void OnUdpRead(int32_t index, int32_t length, int32_t flags);
    virtual void OnUdpReadFrom(int32_t index, int32_t length, uint32_t address, uint32_t port);

    SocketNode *nodes;
    std::atomic<int32_t> max_node_index;
    int32_t socket_node_num;
    int32_t read_buffer_len;
    int32_t write_buffer_len;
    platform::Mutex write_mutex;
    std::atomic<bool> stop_flag;

private:
    void run_turn();
    void write_pass();
    void flush_writes();
    void read_pass();
    void timeout_pass(time_t now);
    void accept_node(int32_t index);
    void read_udp(int32_t index);
    void read_tcp(int32_t index);
    // Where the current phase's next bytes go; false when the phase does
    // not fit the read buffer.
    bool read_window(int32_t index, char **dst, int32_t *want) const;
    void read_done(int32_t index, int32_t count);

    Clock clock_;
    // Per-turn wait state, taken at construction: the loop allocates nothing.
    struct pollfd *wait_entries_;
    int *polled_socket_;   // per slot: the socket waited on this turn, or 0
    short *ready_;         // per slot: readiness seen this turn
};

#endif
