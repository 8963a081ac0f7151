/*
 * Returns free heap memory to the system through glibc's malloc_trim.
 */
#include "platform/freed_memory.h"

#include <malloc.h>

namespace platform {

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace platform
