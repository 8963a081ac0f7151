/*
 * Parses the ZEDID_PORT text as a 16-bit decimal number and turns it into the shift added to every
 * listening port.
 */
#include "agent/intake_ports.h"

#include <cstddef>

namespace agent {

std::optional<uint16_t> parse_u16_decimal(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so the value stays small enough for uint32_t and anything above
    // 65535 is refused.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

uint16_t port_shift(const std::optional<std::string>& zedid_port) {
  if (!zedid_port) return 0;
  auto value = parse_u16_decimal(*zedid_port);
  if (!value) return 0;
  // The subtraction wraps: 19171 gives 10, and 19151 gives 65526, which shifted_port adds back to
  // 19151.
  return static_cast<uint16_t>(*value - kMainPort);
}

}  // namespace agent
