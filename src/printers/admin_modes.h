// The elevated modes that install and remove the virtual printers.
//
// Started by the window directly (as root or as a CUPS administrator) or
// through pkexec. The child trusts none of its arguments: it checks every
// printer argument itself, and it writes nothing but its result file, only
// as a new file and with the invoking user's identity (PKEXEC_UID under
// pkexec), never into the user's data folder otherwise.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace printers {

// args: the whole list; [1] is the result file, [2..] the printer arguments.
int run_admin_install(const std::vector<std::string>& args);
// args: the whole list; [1] is the result file.
int run_admin_remove(const std::vector<std::string>& args);

// 0 on success (no result file); on failure writes the message into the file
// named by args[1], as a new file only, and returns 1.
int report_admin_result(const util::Status& result, const std::vector<std::string>& args);

}  // namespace printers
