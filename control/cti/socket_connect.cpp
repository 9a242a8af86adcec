// Client connect and socket mode helpers of the socket stack.
#include "control/cti/socket_stack.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

// Opens and prepares sockets for a node table in which 0 marks a free slot. tcp_connect connects
// while the socket still blocks, so set_nonblocking has to follow it. The failure paths close the
// descriptor here, so a caller that gets -1 must not close it again.
int socket_above_zero(int fd)
{
    if (fd != 0)
        return fd;
    // The copy takes the lowest free descriptor from 1 up; if that fails, 0 is closed all the same
    // and -1 returned.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

int tcp_connect(uint32_t address, int32_t port, int32_t local_port)
{
    int fd = socket_above_zero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        return -1;
    int on = 1;
    // Has to precede bind to affect the choice of local port.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        perror("SO_REUSEADDR failed");
        close(fd);
        return -1;
    }
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        perror("TCP_NODELAY failed");
        close(fd);
        return -1;
    }
    if (local_port != 0) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(local_port));
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            perror("bind error");
            close(fd);
            return -1;
        }
    }
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    // Already in network order, unlike the port below.
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int set_nonblocking(int socket)
{
    int on = 1;
    if (ioctl(socket, FIONBIO, &on) != 0) {
        perror("FIONBIO failed");
        close(socket);
        return -1;
    }
    return 0;
}
