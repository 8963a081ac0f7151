// A PDF whose pages hold much text that does not compress, in black only
// (the gray road keeps such pages as they are): for tests of a disk that
// fills. Page k says "Big<k>".
#pragma once

#include <string>

namespace testsupport {

// `pages` pages of `lines` lines of 66 bytes each (9,000: about 580 KiB).
std::string bulky_pdf(int pages, int lines = 9000);

}  // namespace testsupport
