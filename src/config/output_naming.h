// How an output the program names gets its file, in one place for the
// quick-save child, the watch folder and the window.
//
// The title (a received job's name, a source file's stem) is cleaned once
// into the document name; the file-name rule is expanded around it (which
// cleans its result); the stem gets a free name in the output folder; the
// output is placed there with place_at_free_name, or by the pipeline given
// the FreeName, never replacing a file. The window applies the rule when a
// document arrives (its name stays editable until it is saved) and takes
// the free name when it saves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/free_names.h"
#include "util/result.h"

namespace config {

// A title as a rule names it.
struct RuleName {
  // The cleaned title: the rule's {名稱} and the overlays' document name.
  std::string document_name;
  // The rule expanded around it: the file's stem.
  std::string stem;
};

// Commits the day's sequence number when the rule holds {序號}.
RuleName name_by_rule(std::string_view rule, std::string_view title);

struct OutputName {
  std::string document_name;
  FreeName file;
};

// name_by_rule, then the stem's free name in folder ("pdf"), which fails
// only when no name is to be had.
util::Result<OutputName> name_output(const std::filesystem::path& folder, std::string_view rule,
                                     std::string_view title);

}  // namespace config
