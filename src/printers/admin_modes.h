// The elevated modes that install and remove the virtual printers.
#pragma once

#include <string>
#include <vector>

namespace printers {

// args: the whole list; [1] is the result file, [2..] the printer arguments.
int run_admin_install(const std::vector<std::string>& args);
// args: the whole list; [1] is the result file.
int run_admin_remove(const std::vector<std::string>& args);

}  // namespace printers
