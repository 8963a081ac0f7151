/*
 * Tests how office converters are discovered and how the desktop context-menu entry follows them.
 * Status text is checked through office_status_text_for, which takes a predicate over registered
 * Office kinds plus a flag for soffice. The ZEDID_SOFFICE override, set through SofficeOverride,
 * decides which soffice find_soffice reports and whether UNO counts as available. The context-menu
 * tests check which extensions are offered. They also check that sync_context_menu writes or
 * removes the entry only while ZEDID_HOME is unset.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "office/context_menu.h"
#include "office/office_discovery.h"
#include "office/uno_session.h"
#include "platform/desktop_entries.h"
#include "support/test_env.h"
#include "util/env.h"
#include "util/file_kinds.h"

namespace {

namespace fs = std::filesystem;
using util::OfficeKind;

// ZEDID_SOFFICE as the test wants it, restored afterwards.
class SofficeOverride {
 public:
  // An empty string and nullopt differ. Empty means no converter at all, while nullopt drops the
  // override so the normal search runs.
  void set(const std::optional<std::string>& value) { env_.set("ZEDID_SOFFICE", value); }

 private:
  testsupport::ScopedEnv env_;
};

TEST(OfficeDiscovery, StatusText) {
  struct Row {
    const char* name;
    std::vector<OfficeKind> registered;
    bool soffice;
    const char* expected;
  };
  // A registered Office app hides LibreOffice in the text, so LibreOffice is named only when no
  // Office kind is registered.
  const Row rows[] = {
      {"word and powerpoint",
       {OfficeKind::kWord, OfficeKind::kPowerPoint},
       false,
       "轉檔使用：Word、PowerPoint"},
      {"powerpoint hides libreoffice", {OfficeKind::kPowerPoint}, true, "轉檔使用：PowerPoint"},
      {"libreoffice only", {}, true, "轉檔使用：LibreOffice（複雜排版可能與 Office 不同）"},
      {"nothing", {}, false, "此電腦未安裝 Office，只能用列印方式輸出"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Reports as registered only the kinds listed in the row, so each text is checked without real
    // installations.
    auto test = [&](OfficeKind k) {
      return std::find(row.registered.begin(), row.registered.end(), k) != row.registered.end();
    };
    EXPECT_EQ(office::office_status_text_for(test, row.soffice), row.expected);
  }
  // LibreOffice through UNO stands in for every Office application.
  EXPECT_EQ(office::office_app_registered(OfficeKind::kWord), office::uno_available());
  {
    // The override ends with this block, so the checks after it see ZEDID_SOFFICE as before.
    SofficeOverride none;
    none.set("");
    EXPECT_FALSE(office::office_app_registered(OfficeKind::kWord));
    EXPECT_FALSE(office::uno_available());
  }
  EXPECT_EQ(office::office_app(OfficeKind::kExcel).prog_id, "Excel.Application");
  EXPECT_EQ(office::office_app(OfficeKind::kPowerPoint).process_name, "POWERPNT.EXE");
}

TEST(OfficeDiscovery, FindsLibreOfficeOnlyAsAnExecutableFile) {
  testsupport::IsolatedEnv env;
  SofficeOverride over;
  over.set(std::nullopt);
  auto found = office::find_soffice();  // the build machine has LibreOffice
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::is_regular_file(*found));
  EXPECT_EQ(office::office_status_text(), "轉檔使用：LibreOffice（複雜排版可能與 Office 不同）");

  // Three candidates for the override: a directory named soffice, a script with no execute bit,
  // and an owner-executable script. Only the last is accepted.
  const fs::path folder = env.root() / "soffice";
  fs::create_directories(folder);
  const fs::path plain = env.root() / "bin" / "soffice";
  testsupport::write_file(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path runnable = env.root() / "lo" / "soffice";
  testsupport::write_file(runnable, "#!/bin/sh\n");
  fs::permissions(runnable, fs::perms::owner_all);
  struct Row {
    const char* name;
    std::string value;
    bool found;
  };
  // Root passes access(X_OK) for any file with some execute bit; none is set here.
  const Row rows[] = {{"empty means none", "", false},
                      {"a folder", folder.string(), false},
                      {"no execute bit", plain.string(), false},
                      {"an executable file", runnable.string(), true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    over.set(row.value);
    auto f = office::find_soffice();
    EXPECT_EQ(f.has_value(), row.found);
    // An accepted override is returned as the same path, unchanged.
    if (row.found && f) EXPECT_EQ(*f, fs::path(row.value));
  }
  // An empty override also switches the status text to the no-Office message.
  over.set("");
  EXPECT_EQ(office::office_status_text(), "此電腦未安裝 Office，只能用列印方式輸出");
}

TEST(ContextMenu, OfferedExtensions) {
  const std::vector<std::string> all = {"docx", "doc", "rtf",  "xlsx", "xls",
                                        "xlsm", "csv", "pptx", "ppt"};
  // With soffice present every extension is offered, whatever is registered. Without it, only the
  // registered kinds count: Word gives its three, and nothing gives an empty list.
  auto none = [](OfficeKind) { return false; };
  auto word = [](OfficeKind k) { return k == OfficeKind::kWord; };
  EXPECT_EQ(office::context_menu_extensions(none, true), all);
  EXPECT_EQ(office::context_menu_extensions(word, true), all);
  EXPECT_EQ(office::context_menu_extensions(word, false),
            (std::vector<std::string>{"docx", "doc", "rtf"}));
  EXPECT_TRUE(office::context_menu_extensions(none, false).empty());
}

TEST(ContextMenu, SyncFollowsFlagAndConverters) {
  testsupport::IsolatedEnv env;
  SofficeOverride over;
  const fs::path lo = env.root() / "lo" / "soffice";
  testsupport::write_file(lo, "#!/bin/sh\n");
  fs::permissions(lo, fs::perms::owner_all);
  over.set(lo.string());
  // ZEDID_HOME is unset so the entry goes to the desktop location; the entry path is read after
  // this.
  testsupport::ScopedEnv home_env;
  home_env.set("ZEDID_HOME", std::nullopt);
  const fs::path entry = platform::context_menu_entry_path();

  office::sync_context_menu(true);
  const std::string text = testsupport::read_file(entry);
  for (const char* ext : {"docx", "doc", "rtf", "xlsx", "xls", "xlsm", "csv", "pptx", "ppt"})
    EXPECT_NE(text.find(platform::office_mime_type(ext) + ";"), std::string::npos) << ext;
  EXPECT_TRUE(platform::context_menu_entry_present());

  office::sync_context_menu(false);
  EXPECT_FALSE(fs::exists(entry));
  // Disabling a second time, with the entry already gone, must neither fail nor bring it back.
  office::sync_context_menu(false);
  EXPECT_FALSE(fs::exists(entry));

  over.set("");  // no converter: nothing to offer even when switched on
  office::sync_context_menu(true);
  EXPECT_FALSE(fs::exists(entry));

  // With a data folder of its own, the desktop stays as it is.
  over.set(lo.string());
  // A foreign entry with the content "mine" stays untouched by both enabling and disabling while
  // ZEDID_HOME is set, even to an empty value.
  testsupport::write_file(entry, "mine");
  for (const char* home : {"", "/elsewhere"}) {
    home_env.set("ZEDID_HOME", std::string(home));
    office::sync_context_menu(true);
    office::sync_context_menu(false);
    EXPECT_EQ(testsupport::read_file(entry), "mine") << home;
  }
}

}  // namespace
