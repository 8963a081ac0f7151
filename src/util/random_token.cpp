/*
 * Fills buffers from getrandom unless a test source is installed in the atomic g_source;
 * random_hex_token hex-encodes those bytes.
 */
#include "util/random_token.h"

#include <sys/random.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>

namespace util {
namespace {

bool kernel_random(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // getrandom may return fewer bytes than asked or be interrupted, so the loop retries until
      // all n bytes are filled; any other error fails the call.
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::atomic<RandomSource> g_source{nullptr};

}  // namespace

bool random_bytes(void* buf, size_t n) {
  RandomSource s = g_source.load();
  return s ? s(buf, n) : kernel_random(buf, n);
}

void set_random_source_for_tests(RandomSource source) { g_source.store(source); }

Result<std::string> random_hex_token(size_t n) {
  std::string bytes(n, '\0');
  if (!random_bytes(bytes.data(), n)) return make_error(kRandomFailedText);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xA5 becomes "a5".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace util
