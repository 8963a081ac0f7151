// The descriptor owner lives in util so that every module can use it.
#pragma once

#include "util/unique_fd.h"

namespace platform {
using util::UniqueFd;
}  // namespace platform
