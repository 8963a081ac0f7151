// Probes the cases use to look at results from outside: a raw loopback
// sender standing in for the spooler, and a minimal HTTP client standing in
// for a phone. Both are bounded in time.
#pragma once

#include <cstdint>
#include <string>

namespace selftest {

// Connects to 127.0.0.1:port, writes the bytes in pieces of at most 1,000,
// ends its side and waits (bounded) until the receiver closes. No connection
// ends the run (SelftestAbort).
void send_to_local_port(uint16_t port, const std::string& bytes);

// GET of an "http://host:port/path" link with "Host: x"; the raw response,
// empty when no connection could be made. Capped in time and size.
std::string http_get_raw(const std::string& link);

// Saturating float-to-integer conversion: NaN gives 0, too large the maximum.
int32_t saturate_to_i32(double v);
uint32_t saturate_to_u32(double v);

}  // namespace selftest
