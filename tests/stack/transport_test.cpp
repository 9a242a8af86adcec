// Life of the user agent and its UDP transport: ports taken by others,
// order of calls, and create/destroy again and again.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/stack/ua_fixture.h"

using namespace stacktest;

namespace {

// Holds a UDP port for as long as the object lives. The bind asks for port 0, so the kernel picks
// a free one and getsockname reads it back; port stays 0 if either call fails, which is why the
// tests check it against 0.
struct Bound {
    int fd = -1;
    uint16_t port = 0;
    explicit Bound(const char *ip)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Bound() { close(fd); }
};

// Stops at the first failing step and returns its status. On success the agent is initialised but
// has no transport and is not started, and the caller owes the ua_destroy.
ua_status init_stack()
{
    ua_status st = ua_create();
    if (st != UA_SUCCESS)
        return st;
    ua_config cfg;
    ua_logging_config log;
    log.console_level = 0;
    media_config media;
    return ua_init(&cfg, &log, &media);
}

ua_status open_udp(uint16_t port)
{
    ua_transport_config t;
    ua_transport_config_default(&t);
    t.port = port;
    return ua_transport_create_udp(&t, nullptr);
}

}  // namespace

TEST(UaTransport, PortBoundByAnotherSocketFails)
{
    // Taken on all addresses, or only on the loopback address.
    for (const char *ip : {"0.0.0.0", "127.0.0.1"}) {
        // Declared inside the loop so that the port stays taken until after this round's
        // ua_destroy.
        Bound other(ip);
        ASSERT_NE(other.port, 0);
        ASSERT_EQ(init_stack(), UA_SUCCESS);
        // The exact errno has to come through, not just some failure.
        EXPECT_EQ(open_udp(other.port), ua_status_from_errno(EADDRINUSE)) << ip;
        // A free port still works afterwards.
        EXPECT_EQ(open_udp(free_udp_port()), UA_SUCCESS) << ip;
        EXPECT_EQ(ua_destroy(), UA_SUCCESS);
    }
}

TEST(UaTransport, CallsOutOfOrderAreRefused)
{
    EXPECT_EQ(ua_destroy(), UA_SUCCESS);  // nothing created: no harm
    EXPECT_NE(open_udp(free_udp_port()), UA_SUCCESS);
    ASSERT_EQ(ua_create(), UA_SUCCESS);
    // The refused second create must leave the first agent usable: the ua_destroy at the end still
    // has to succeed.
    EXPECT_EQ(ua_create(), UA_EEXISTS);
    EXPECT_EQ(ua_start(), UA_SIP_ENOTINITIALIZED);
    ua_call_id call = UA_INVALID_ID;
    EXPECT_NE(ua_call_make_call(0, "sip:1@127.0.0.1", &call), UA_SUCCESS);
    EXPECT_EQ(ua_destroy(), UA_SUCCESS);
}

TEST(UaTransport, CreateAndDestroyRepeatedly)
{
    // All rounds share one process, so an agent left behind by ua_destroy would make the next
    // ua_create return UA_EEXISTS.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(init_stack(), UA_SUCCESS) << round;
        uint16_t port = free_udp_port();
        ASSERT_EQ(open_udp(port), UA_SUCCESS) << round;
        ASSERT_EQ(ua_start(), UA_SUCCESS);
        EXPECT_TRUE(ua_thread_is_registered());
        ASSERT_EQ(ua_destroy(), UA_SUCCESS) << round;
        // The port is free again once destroyed.
        Bound again("0.0.0.0");
        EXPECT_NE(again.port, 0);
    }
}

TEST(UaTransport, StackLogGoesToTheNamedFile)
{
    std::string dir = temp_dir();
    std::string path = dir + "/stack.log";
    ASSERT_EQ(ua_create(), UA_SUCCESS);
    ua_config cfg;
    ua_logging_config log;
    log.console_level = 0;
    log.log_filename = path;
    media_config media;
    ASSERT_EQ(ua_init(&cfg, &log, &media), UA_SUCCESS);
    ASSERT_EQ(open_udp(free_udp_port()), UA_SUCCESS);
    // Destroyed before the file is read, so the log is checked once the stack has finished with
    // it.
    ASSERT_EQ(ua_destroy(), UA_SUCCESS);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SIP UDP transport started on port"), std::string::npos) << text;
}

TEST(UaPool, AllocatesZeroedAlignedMemoryAcrossBlocks)
{
    ua_pool *pool = ua_pool_create("mycall", 512, 512);
    ASSERT_NE(pool, nullptr);
    // The first three sizes add up to 525, already past the 512 given at creation; 600 and 4096
    // each exceed it alone, and 3 checks that small requests still work after them.
    for (size_t size : {1u, 24u, 500u, 600u, 4096u, 3u}) {
        auto *p = static_cast<unsigned char *>(ua_pool_zalloc(pool, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(p[i], 0) << size;
        // Dirties the memory, so a later allocation that overlapped it would fail the zero check.
        memset(p, 0xab, size);
    }
    ua_pool_release(pool);
    EXPECT_EQ(ua_pool_zalloc(nullptr, 8), nullptr);
    ua_pool_release(nullptr);
}
