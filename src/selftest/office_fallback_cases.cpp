/*
 * Simulates an Office failure through the conversion seam and checks what happens next. With
 * LibreOffice found, the convert must succeed or its error must mention switching to it. Without
 * LibreOffice, the error must carry the print-or-install hint. When a password is given, the error
 * must name no other program. ZEDID_FAKE_OFFICE_FAIL switches the failure on, and a guard unsets
 * it if a SelftestAbort leaves midway.
 */
#include "selftest/office_fallback_cases.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "office/office_convert.h"
#include "office/office_discovery.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/test_documents.h"
#include "share/share_server.h"
#include "util/env.h"
#include "util/file_kinds.h"
#include "util/random_token.h"

namespace selftest {
namespace {

constexpr const char* kNoLibreOfficeHint =
    "Office 可能沒啟用或試用已到期：可以用 Office 開檔按「列印」選「Quorvel PDF」，或安裝免費的 "
    "LibreOffice";

// Three letters made at run time, so no password stands in the program.
std::string run_time_password() {
  // Each of the first three characters is folded to a lowercase letter by its value mod 26; for
  // example, '7' (55) gives 'd'.
  auto token = util::random_hex_token(3);
  std::string pw = token.ok() ? *token : std::string("abcdef");
  std::string out;
  for (size_t i = 0; i < 3; ++i)
    out += static_cast<char>('a' + static_cast<unsigned char>(pw[i]) % 26);
  return out;
}

// The environment record is re-read: the share's threads must be gone.
void reload_alone() {
  // Waits up to 30 seconds for the share threads before the environment record is rebuilt under
  // them.
  share::wait_for_share_threads(std::chrono::seconds(30));
  util::reload_env();
}

}  // namespace

void set_fake_office_failure() {
  if (setenv("ZEDID_FAKE_OFFICE_FAIL", "1", 1) != 0)
    throw SelftestAbort("無法設定環境變數 ZEDID_FAKE_OFFICE_FAIL");
  reload_alone();
}

void unset_fake_office_failure() {
  if (unsetenv("ZEDID_FAKE_OFFICE_FAIL") != 0)
    throw SelftestAbort("無法移除環境變數 ZEDID_FAKE_OFFICE_FAIL");
  reload_alone();
}

OfficeFallbackSeams default_office_fallback_seams() {
  OfficeFallbackSeams s;
  s.word_registered = [] { return office::office_app_registered(util::OfficeKind::kWord); };
  s.convert = [](const fs::path& source, const fs::path& dest, const office::ConvertOptions& o,
                 int timeout_s) {
    return office::convert_office_document(source, dest, o, timeout_s);
  };
  s.libreoffice_found = [] { return office::find_soffice().has_value(); };
  return s;
}

void office_fallback_cases(SelftestRun& run, const OfficeFallbackSeams& seams) {
  // The notice goes to standard error rather than to run.out, and no case is counted.
  if (!seams.word_registered()) {
    std::fprintf(stderr, "略過 Office 失敗的備援：這台電腦沒有 Office\n");
    return;
  }
  const fs::path source = run.test_folder / "模擬.docx";
  const fs::path dest = run.test_folder / "模擬.conv";
  write_bytes(source, "x");
  set_fake_office_failure();
  // An abort inside must not leave the hook on either.
  struct UnsetOnAbort {
    bool armed = true;
    ~UnsetOnAbort() {
      if (armed) unsetenv("ZEDID_FAKE_OFFICE_FAIL");
    }
  } guard;

  office::ConvertOptions options;
  const util::Status first = seams.convert(source, dest, options, 30);
  const std::string first_text = first.ok() ? std::string() : first.error().text;
  // LibreOffice is looked up after the first convert, and that lookup decides which of the two
  // rules applies.
  if (seams.libreoffice_found()) {
    check(run, "Office 失敗：改用 LibreOffice",
          first.ok() || first_text.find("改用 LibreOffice") != std::string::npos);
  } else {
    check(run, "Office 失敗又沒 LibreOffice：提示用列印或裝 LibreOffice",
          !first.ok() && first_text.find(kNoLibreOfficeHint) != std::string::npos);
  }

  // The second attempt adds a password; the check passes only if the convert fails and its error
  // does not mention LibreOffice.
  options.password = run_time_password();
  const util::Status second = seams.convert(source, dest, options, 30);
  check(run, "Office 失敗但有給密碼：不改用別的程式",
        !second.ok() && second.error().text.find("LibreOffice") == std::string::npos);
  guard.armed = false;
  unset_fake_office_failure();
}

void cases_office_fallback(SelftestRun& run) {
  office_fallback_cases(run, default_office_fallback_seams());
}

}  // namespace selftest
