// Secure random tokens, from the kernel's CSPRNG (getrandom). A failure is an
// error, never a weaker fallback.
#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"

namespace util {

inline constexpr const char* kRandomFailedText = "無法產生安全亂數";

// n random bytes as 2n lower-case hex digits, or "無法產生安全亂數".
Result<std::string> random_hex_token(size_t n);

// Fills buf with n random bytes; false when the generator failed.
bool random_bytes(void* buf, size_t n);

// Test seam: replaces the generator (nullptr restores getrandom).
using RandomSource = bool (*)(void* buf, size_t n);
void set_random_source_for_tests(RandomSource source);

}  // namespace util
