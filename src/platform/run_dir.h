// The per-user runtime folder for locks and the agent's control socket:
// $XDG_RUNTIME_DIR/quorvelpdf, else $TMPDIR/quorvelpdf-<uid> (default /tmp).
// Created 0700 and refused unless it is ours with exactly that mode.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

util::Result<std::filesystem::path> run_dir();

// The letters and digits of ZEDID_HOME (empty when unset): homes that share
// them share the lock, as the Windows mutex names do.
std::string instance_key();

}  // namespace platform
