/*
 * name_by_rule cleans the title and expands the rule around it; name_output then finds the
 * folder's first free "pdf" name for that stem.
 */
#include "config/output_naming.h"

#include <utility>

#include "config/file_name_rules.h"

namespace config {

RuleName name_by_rule(std::string_view rule, std::string_view title) {
  RuleName named;
  named.document_name = title_to_file_name(title);
  named.stem = expand_file_name_rule(rule, named.document_name, true);
  return named;
}

util::Result<OutputName> name_output(const std::filesystem::path& folder, std::string_view rule,
                                     std::string_view title) {
  RuleName named = name_by_rule(rule, title);
  auto file = find_free_name(folder, named.stem, "pdf");
  // With no free name the error is passed on, but the rule's sequence number has already been
  // taken.
  if (!file) return file.error();
  return OutputName{std::move(named.document_name), std::move(file.value())};
}

}  // namespace config
