// The self-test's frame: the tally, the case lines, and the abnormal end.
//
// One thread. Cases report through report_case (an operation's outcome) or
// check (a plain condition). A failed preparation step (writing a test input,
// starting the agent, ...) is not a case: it throws SelftestAbort, which ends
// the run with a message on standard error and a failure status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/result.h"

namespace selftest {

namespace fs = std::filesystem;

struct SelftestTally {
  uint32_t total = 0;
  uint32_t failed = 0;
};

// "[OK] name", "[X]  name", "[X]  name：message"
std::string case_line(bool passed, const std::string& name, const std::string* message);
// "12 項，全部通過" / "12 項，3 項沒過"
std::string summary_line(const SelftestTally& tally);

class SelftestAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the cases share: the tally, the output stream and the folders.
struct SelftestRun {
  SelftestTally tally;
  std::FILE* out = stdout;
  fs::path data_folder;  // the run's private data folder
  fs::path test_folder;  // "測試 檔案" inside it
  std::vector<std::string> samples;
};

// A case with an operation's outcome; returns whether it passed.
bool report_selftest_case(SelftestRun& run, const std::string& name, const util::Status& result);
// A plain check; returns the condition.
bool check(SelftestRun& run, const std::string& name, bool condition);
// Prints a line that is not a case (details, the gate's notice).
void print_line(SelftestRun& run, const std::string& text);

// A group of cases, run in order. Groups are listed in cases.cpp.
using CaseGroup = void (*)(SelftestRun&);

// Runs the groups against a fresh private data folder (made with mkdtemp).
// Returns the number of failed cases; 1 when the PDF library gate failed;
// a SelftestAbort ends it with a message and a failure status.
uint32_t run_groups(const std::vector<CaseGroup>& groups, std::vector<std::string> samples,
                    std::FILE* out);

// The process's exit status for a run: 0 when nothing failed, else 1. An
// exit status keeps 8 bits: 256 failures must not read as success.
int exit_code_for(uint32_t failed);

// Thrown by the PDF-library gate: the run ends in order with exit code 1.
class EngineGateFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace selftest
