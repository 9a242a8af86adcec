// UDP ports for test peers, shared by every test process of the tree.
#ifndef TESTS_COMMON_TEST_PORTS_H
#define TESTS_COMMON_TEST_PORTS_H

namespace testports {

// A UDP port free on every local address, outside the kernel's ephemeral
// range and kept from the other test processes while this process lives;
// 0 if none was found.
int free_udp_port();
// The first of count consecutive such ports (even).
int free_port_block(int count);

}  // namespace testports

#endif
