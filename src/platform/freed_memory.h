// Memory a process freed goes back to the system. The C library keeps
// freed memory for its next allocations, so a step that freed a whole
// document would still count it while a thread of its own allocates
// afresh; trimming costs a few milliseconds.
#pragma once

namespace platform {

void give_back_freed_memory();

}  // namespace platform
