#include "platform/utf8_locale.h"

#include "util/env.h"
#include "util/utf8.h"

namespace platform {

std::vector<std::pair<std::string, std::string>> utf8_locale_env(
    const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
    const std::optional<std::string>& lang) {
  // The character set comes from the first of these that is set and not empty.
  const std::optional<std::string>* chain[] = {&lc_all, &lc_ctype, &lang};
  std::string in_effect;
  for (const auto* v : chain) {
    if (*v && !(*v)->empty()) {
      in_effect = util::ascii_lower(**v);
      break;
    }
  }
  if (in_effect.find("utf-8") != std::string::npos || in_effect.find("utf8") != std::string::npos)
    return {};
  // LC_ALL outranks LC_CTYPE: when it is set, only it can carry the change.
  if (lc_all && !lc_all->empty()) return {{"LC_ALL", "C.UTF-8"}};
  return {{"LC_CTYPE", "C.UTF-8"}};
}

std::vector<std::pair<std::string, std::string>> utf8_locale_env() {
  const util::EnvRecord& e = util::env();
  return utf8_locale_env(e.lc_all, e.lc_ctype, e.lang);
}

}  // namespace platform
