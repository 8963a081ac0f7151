// libFuzzer's entry into the colour fuzz target.
#include <cstddef>
#include <cstdint>

#include "colour_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::colour_fuzz_one(data, size);
  return 0;
}
