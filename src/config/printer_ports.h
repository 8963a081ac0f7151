// The loopback ports of the virtual printers: each queue's device URI points
// at one, and the agent listens on it (shifted by ZEDID_PORT).
#pragma once

#include <cstdint>

namespace config {

inline constexpr uint16_t kMainPort = 19161;      // "Quorvel PDF": the window takes the job
inline constexpr uint16_t kQuickPort = 19162;     // "Quorvel PDF-快存": quick save
inline constexpr uint16_t kFirstSetPort = 19163;  // quick-save sets' printers ...
inline constexpr uint16_t kLastSetPort = 19199;   // ... up to this one

}  // namespace config
