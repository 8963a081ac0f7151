// The Office fallback cases, over seams so their rules can be run against an
// injected Office step and LibreOffice lookup.
//
// Runs on the self-test's thread after the agent is gone. Setting and
// clearing the failure hook re-reads the environment record, so no other
// thread of ours may run meanwhile (the share threads are waited for first).
#pragma once

#include <filesystem>
#include <functional>

#include "office/office_convert.h"
#include "selftest/harness.h"
#include "util/result.h"

namespace selftest {

struct OfficeFallbackSeams {
  std::function<bool()> word_registered;
  std::function<util::Status(const fs::path& source, const fs::path& dest,
                             const office::ConvertOptions& options, int timeout_s)>
      convert;
  std::function<bool()> libreoffice_found;
};

// Office automation and LibreOffice as this computer has them.
OfficeFallbackSeams default_office_fallback_seams();

// Skipped (nothing printed, nothing counted) unless Word is registered.
void office_fallback_cases(SelftestRun& run, const OfficeFallbackSeams& seams);

// ZEDID_FAKE_OFFICE_FAIL on and off; a failure ends the run (SelftestAbort).
void set_fake_office_failure();
void unset_fake_office_failure();

}  // namespace selftest
