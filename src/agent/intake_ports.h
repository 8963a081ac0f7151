// Listening ports of the loopback intake and the ZEDID_PORT shift.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/printer_ports.h"

namespace agent {

enum class IntakeMode : uint8_t {
  kOpenWindow = 0,    // "Quorvel PDF", 19161: the window takes the job
  kQuickDefault = 1,  // "Quorvel PDF-快存", 19162: quick save with the settings
  kQuickSetPort = 2,  // a quick-save set's printer, 19163..19199
};

using config::kFirstSetPort;
using config::kLastSetPort;
using config::kMainPort;
using config::kQuickPort;

// An unsigned 16-bit decimal number: digits only, one leading "+" allowed.
std::optional<uint16_t> parse_u16_decimal(const std::string& text);

// The shift that ZEDID_PORT gives every listener: (value − 19161) in wrapping
// 16-bit arithmetic; 0 when unset or not a number.
uint16_t port_shift(const std::optional<std::string>& zedid_port);

// Base port plus the shift, wrapping.
inline uint16_t shifted_port(uint16_t base, uint16_t shift) {
  return static_cast<uint16_t>(base + shift);
}

}  // namespace agent
