// The sample files given after --selftest: each is converted like a user's
// document, and must come out as a PDF without its source being touched.
// A web page or text file with visible text must come out with text on its
// first page: a browser can print a blank page and still report success.
//
// A sample whose name begins with "pw" is a password sample: it must be
// refused with "PW" without the password, and convert with it. The
// converters are seams so that the case rules can be run against fakes.
// One thread, after every built-in case.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "office/office_convert.h"
#include "selftest/harness.h"
#include "util/result.h"

namespace selftest {

struct SampleSeams {
  std::function<util::Status(const fs::path& source, const fs::path& dest,
                             const office::ConvertOptions& options, int timeout_s)>
      office;
  std::function<util::Status(const fs::path& source, const fs::path& dest, int timeout_s)> browser;
};

SampleSeams default_sample_seams();

// The password given to password samples.
inline constexpr const char* kSamplePassword = "kmw584";

void sample_cases(SelftestRun& run, const SampleSeams& seams);

// A conversion's outcome for a case name: "成功", or "失敗 \"text\"" with
// backslashes, double quotes and control characters escaped.
std::string outcome_text(const util::Status& result);

// The first n characters (not bytes) of UTF-8 text.
std::string first_characters(const std::string& text, size_t n);

}  // namespace selftest
