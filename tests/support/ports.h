// Free loopback ports for tests that run their own listeners or agent.
#pragma once

#include <cstdint>

namespace testsupport {

// Nothing listens on 127.0.0.1:`port` now. Connections of an earlier run
// that linger in TIME_WAIT do not count: only a listener does.
bool loopback_port_free(uint16_t port);

// A base port P with P .. P+span-1 free now, picked at random in
// 20000..49999 (a different draw in every test process); 0 if none found.
uint16_t free_port_block(int span = 2);

}  // namespace testsupport
