// Free loopback ports for tests that run their own listeners or agent.
#pragma once

#include <cstdint>

namespace testsupport {

// Nothing listens on 127.0.0.1:`port` now. Connections of an earlier run
// that linger in TIME_WAIT do not count: only a listener does.
bool loopback_port_free(uint16_t port);

// A base port P with P .. P+span-1 free now and kept from every other test
// process until this one ends, picked at random from 10000 up to the
// kernel's own range for outgoing connections; 0 if none found.
uint16_t free_port_block(int span = 2);

}  // namespace testsupport
