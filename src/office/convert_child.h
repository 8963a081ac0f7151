// The --convert child: converts one Office document in a process of its own.
#pragma once

#include <string>
#include <vector>

namespace office {

// Arguments after "--convert"; 2 with fewer than seven.
int run_convert_child(const std::vector<std::string>& args);

}  // namespace office
