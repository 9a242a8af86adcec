// Test ports come from outside the kernel's ephemeral range, so that no
// socket bound to port 0 can take one between its pick and its use; a lock
// file per port keeps the other test processes off it while this one lives.
#include "tests/common/test_ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace testports {

namespace {

const char kPortLockDir[] = "/tmp/korvant-test-ports";

std::mutex g_port_mu;
std::vector<int> g_port_locks;  // open for the process's life
uint32_t g_port_seed = 0;

void test_port_range(int *first, int *last)
{
    int lo = 32768, hi = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &lo, &hi) != 2) {
            lo = 32768;
            hi = 60999;
        }
        std::fclose(f);
    }
    if (lo - 1 - 10000 >= 2000) {
        *first = 10000;
        *last = lo - 1;
    } else if (65535 - hi >= 2000) {
        *first = hi + 1;
        *last = 65535;
    } else {
        // No room beside the ephemeral range: the locks alone keep order.
        *first = 10000;
        *last = 65535;
    }
}

bool udp_port_free(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The port's lock, or -1 when another process holds it. Caller holds g_port_mu.
int lock_port(int port)
{
    mkdir(kPortLockDir, 0777);
    std::string path = std::string(kPortLockDir) + "/" + std::to_string(port);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// count consecutive ports from an even base, locked and free; 0 if none
// was found in a bounded number of tries.
int pick_ports(int count)
{
    std::lock_guard<std::mutex> g(g_port_mu);
    int first, last;
    test_port_range(&first, &last);
    if (g_port_seed == 0) {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        g_port_seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                      static_cast<uint32_t>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    int span = (last - first + 1 - count) / 2;
    for (int tries = 0; tries < 500 && span > 0; ++tries) {
        g_port_seed = g_port_seed * 1103515245u + 12345u;
        int base = first + 2 * static_cast<int>((g_port_seed >> 8) % static_cast<uint32_t>(span));
        base = (base + 1) & ~1;
        if (base + count - 1 > last)
            continue;
        std::vector<int> locks;
        bool ok = true;
        for (int p = base; p < base + count && ok; ++p) {
            int fd = lock_port(p);
            ok = fd >= 0 && udp_port_free(p);
            if (fd >= 0)
                locks.push_back(fd);
        }
        if (ok) {
            g_port_locks.insert(g_port_locks.end(), locks.begin(), locks.end());
            return base;
        }
        for (int fd : locks)
            close(fd);
    }
    return 0;
}

}  // namespace

int free_udp_port()
{
    return pick_ports(1);
}

int free_port_block(int count)
{
    return pick_ports(count);
}

}  // namespace testports
