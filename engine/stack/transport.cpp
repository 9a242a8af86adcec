// SIP over UDP on one port of every local IPv4 address.
#include <cstdint>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/stack/ua_internal.h"

namespace {

// The result is never empty: when enumeration fails or no interface that is up has an IPv4
// address, loopback stands in, so the caller binds at least one socket.
std::vector<std::string> local_ipv4_addresses()
{
    std::vector<std::string> out;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs *it = list; it; it = it->ifa_next) {
            // ifa_addr is null for an interface without an address, so that test has to come
            // before the family is read.
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
                continue;
            char text[INET_ADDRSTRLEN];
            auto *in = reinterpret_cast<struct sockaddr_in *>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                out.emplace_back(text);
        }
        freeifaddrs(list);
    }
    if (out.empty())
        out.emplace_back("127.0.0.1");
    return out;
}

void trace_handler(bool tx, enum sip_transp tp, const struct sa *src, const struct sa *dst, const uint8_t *pkt,
                   size_t len, void *arg)
{
    (void)tp;
    (void)arg;
    ua_log_sip(tx, src, dst, pkt, len);
}

}  // namespace

void ua_transport_config_default(ua_transport_config *cfg)
{
    if (cfg)
        *cfg = ua_transport_config();
}

ua_status ua_transport_create_udp(const ua_transport_config *cfg, int *transport_id)
{
    if (!cfg)
        return UA_EINVAL;
    ua_lock lock;
    ua_state &core = ua_core();
    if (!core.initialised || !core.sip)
        return UA_EINVALIDOP;
    // One transport per stack: a second call gets UA_EEXISTS until ua_transport_close clears the
    // flag.
    if (core.have_transport)
        return UA_EEXISTS;
    uint16_t port = cfg->port;
    // All addresses share one port. With cfg->port 0, if the first bind is given 40112, port
    // becomes 40112 and the remaining addresses are bound to that number.
    for (const std::string &ip : local_ipv4_addresses()) {
        struct sa laddr;
        sa_set_str(&laddr, ip.c_str(), port);
        int err = sip_transp_add(core.sip, SIP_TRANSP_UDP, &laddr);
        if (err) {
            ua_log(1, "sip.transport", "UDP %s:%u: %s", ip.c_str(), port, strerror(err));
            // One failed address undoes the ones added before it; have_transport is still false,
            // so the call can be repeated with another port.
            sip_transp_flush(core.sip);
            return ua_status_from_errno(err);
        }
        if (port == 0) {
            // Keep the port the system chose for the first address.
            struct sa bound;
            if (sip_transp_laddr(core.sip, &bound, SIP_TRANSP_UDP, &laddr) == 0)
                port = sa_port(&bound);
        }
    }
    sip_set_trace_handler(core.sip, trace_handler);
    core.have_transport = true;
    core.sip_port = port;
    ua_log(4, "sip.transport", "SIP UDP transport started on port %u", port);
    if (transport_id)
        *transport_id = 0;
    return UA_SUCCESS;
}

void ua_transport_local_for(const struct sa *peer, struct sa *local)
{
    ua_state &core = ua_core();
    // The loopback fallback is written first, so each early return and failed system call below
    // still leaves a complete address in local.
    sa_set_str(local, "127.0.0.1", core.sip_port);
    if (!peer || !sa_isset(peer, SA_ADDR) || sa_af(peer) != AF_INET)
        return;
    // The address the system routes towards the peer from.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    struct sockaddr_in dst = peer->u.in;
    if (dst.sin_port == 0)
        dst.sin_port = htons(9);
    // Connecting a datagram socket sends no packet; it only makes the kernel pick a route, and
    // with it the source address that getsockname reads.
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&dst), sizeof dst) == 0) {
        struct sockaddr_in src;
        socklen_t len = sizeof src;
        if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&src), &len) == 0) {
            sa_init(local, AF_INET);
            local->u.in.sin_addr = src.sin_addr;
            // The probe socket's own port is a temporary one, so the port SIP listens on is put in
            // its place.
            sa_set_port(local, core.sip_port);
        }
    }
    close(fd);
}

void ua_transport_close()
{
    ua_state &core = ua_core();
    if (core.sip)
        sip_transp_flush(core.sip);
    core.have_transport = false;
    core.sip_port = 0;
}
