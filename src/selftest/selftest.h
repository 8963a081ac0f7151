// --selftest: runs every case against a temporary data folder and prints one
// line per case and a total.
#pragma once

#include <string>
#include <vector>

namespace selftest {

// samples: files to convert. 0 when every case passed, else 1.
int run_selftest(const std::vector<std::string>& samples);

}  // namespace selftest
