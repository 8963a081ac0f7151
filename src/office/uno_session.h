// One LibreOffice driven through UNO, for one --convert child.
//
// The session starts soffice with a fresh private profile (macros off, no
// remote content, no link updates), listening on a named pipe of its own,
// and Debian's /usr/bin/python3 running the bridge script (uno_bridge.py,
// built into the executable) that talks UNO to it. Requests and answers are
// JSON lines over the bridge's stdin and stdout; the document password
// travels only that way. Both processes stay in the child's process group,
// which the child leads: the parent's kill at the time-out ends them with
// it, and the session's end kills the rest of the group. One thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace office {

namespace fs = std::filesystem;

// The bridge script's text.
const char* uno_bridge_script();

// Whether LibreOffice can be driven through UNO here: soffice found, and
// Debian's python3 with the uno module (package python3-uno).
bool uno_available();

class UnoSession {
 public:
  // Starts LibreOffice and the bridge and waits until they are connected.
  static util::Result<std::unique_ptr<UnoSession>> start();
  ~UnoSession();
  UnoSession(const UnoSession&) = delete;
  UnoSession& operator=(const UnoSession&) = delete;

  // One request; the answer's fields, or the error text it carries.
  util::Result<nlohmann::json> request(const nlohmann::json& message);

 private:
  struct Impl;
  explicit UnoSession(std::unique_ptr<Impl> impl);
  static util::Result<std::unique_ptr<UnoSession>> start_once(const fs::path& soffice,
                                                              bool& crashed);
  std::unique_ptr<Impl> impl_;
};

}  // namespace office
