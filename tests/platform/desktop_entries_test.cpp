/*
 * Checks the text, validity and placement of the freedesktop entries the app writes: the autostart
 * entry and the context-menu entry. Both are run through desktop-file-validate and launched with
 * gio, where a recorder script captures the argv that arrives, to prove that the quoting in Exec
 * survives the desktop's own unquoting. The MIME table is compared with the installed
 * shared-mime-info globs. The fixture tests install and remove the entries under the isolated XDG
 * folders, and the last test shows that a set ZEDID_HOME, even an empty one, keeps autostart from
 * touching anything.
 */
#include "platform/desktop_entries.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "argv_record.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the validator's exit status, 0 for a valid file, and puts its messages into out for the
// failure text.
int validate(const fs::path& entry, std::string* out) {
  return testsupport::run_command({"desktop-file-validate", entry.string()}, out);
}

// No test may reach a real session bus through gio.
const std::vector<std::pair<std::string, std::string>> kNoBus = {
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};

// Exec= must survive the desktop's own unquoting: launch the entry with gio
// and compare the argv that arrives.
TEST(DesktopEntries, ExecLinesRoundTripThroughGioLaunch) {
  testsupport::IsolatedEnv env;
  // Each pair is a trace label and a folder name holding a character that Exec unquoting or a
  // shell treats specially; the executable sits inside that folder, so its path carries the
  // character.
  const std::vector<std::pair<std::string, std::string>> exe_names = {
      {"blank", "my app"},     {"quote", "say \"hi\""},      {"dollar", "cost$HOME"},
      {"percent", "100%done"}, {"backslash", "back\\slash"}, {"backtick", "tick`id`"},
      {"cjk", "轉檔 程式"},
  };
  for (const auto& [name, dir] : exe_names) {
    SCOPED_TRACE(name);
    const fs::path exe = env.root() / dir / "quorvel-pdf";
    const fs::path record = env.root() / ("record-" + name);
    // The recorder is written with with_argv0 true, so the first recorded argument is the path gio
    // actually started and can be compared with exe.
    platformtest::write_argv_recorder(exe, record, true);

    const fs::path autostart = env.root() / ("autostart-" + name + ".desktop");
    testsupport::write_file(autostart, platform::autostart_entry_text(exe));
    std::string msg;
    EXPECT_EQ(validate(autostart, &msg), 0) << msg;
    // Here the check is only on the text: the percent sign must be written doubled inside the
    // quoted Exec argument.
    if (name == "percent") {
      // GLib looks the program up before it expands "%%", so it cannot load
      // such an entry at all; the file itself follows the format.
      EXPECT_NE(testsupport::read_file(autostart).find("/100%%done/quorvel-pdf\" --agent\n"),
                std::string::npos);
      continue;
    }
    // kNoBus keeps gio away from any real session bus; launching must exit with 0.
    ASSERT_EQ(testsupport::run_command({"gio", "launch", autostart.string()}, nullptr, kNoBus), 0);
    EXPECT_EQ(platformtest::take_argv_record(record),
              (std::vector<std::string>{exe.string(), "--agent"}));

    const fs::path menu = env.root() / ("menu-" + name + ".desktop");
    testsupport::write_file(menu,
                            platform::context_menu_entry_text(exe, {"docx", "csv"}, std::nullopt));
    EXPECT_EQ(validate(menu, &msg), 0) << msg;
    // The document name starts with "-" and holds $( ), backticks and quotes, and it must still
    // reach the program as one argument with every character unchanged.
    const fs::path doc = env.root() / "docs" / "-報告 $(x) `y` \"z\".docx";
    testsupport::write_file(doc, "x");
    ASSERT_EQ(
        testsupport::run_command({"gio", "launch", menu.string(), doc.string()}, nullptr, kNoBus),
        0);
    EXPECT_EQ(platformtest::take_argv_record(record),
              (std::vector<std::string>{exe.string(), doc.string()}));
  }
}

TEST(DesktopEntries, ContextMenuEntryHasCaptionTypesAndValidates) {
  testsupport::IsolatedEnv env;
  // The MimeType list follows the order of the given extensions, which is why the first three
  // types are checked as one contiguous run.
  const std::string text = platform::context_menu_entry_text(
      "/opt/q/quorvel-pdf", {"docx", "doc", "rtf", "xlsx", "xls", "xlsm", "csv", "pptx", "ppt"},
      fs::path("/opt/q/icon.png"));
  EXPECT_NE(text.find("\nName=用Quorvel轉成 PDF\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/q/quorvel-pdf\" %f\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=/opt/q/icon.png\n"), std::string::npos);
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(
      text.find("MimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
                "application/msword;application/rtf;"),
      std::string::npos);
  const fs::path entry = env.root() / "menu.desktop";
  testsupport::write_file(entry, text);
  std::string msg;
  EXPECT_EQ(validate(entry, &msg), 0) << msg;
  // A backslash in the path: escaped once for the argument, once for the value.
  EXPECT_EQ(platform::desktop_exec_argument("a\\b"), "\"a\\\\\\\\b\"");
}

// Our table must name the types that the installed MIME database gives the
// extensions, or file managers would never offer the entry.
TEST(DesktopEntries, MimeTypesMatchSharedMimeInfo) {
  // globs2 lines have the form weight:type:glob, so searching for ":type:*.ext" plus a newline
  // matches one whole entry; the test fails outright if the file is missing or empty.
  const std::string globs = testsupport::read_file("/usr/share/mime/globs2");
  ASSERT_FALSE(globs.empty());
  for (const char* ext : {"docx", "doc", "rtf", "xlsx", "xls", "xlsm", "csv", "pptx", "ppt"}) {
    SCOPED_TRACE(ext);
    const std::string mime = platform::office_mime_type(ext);
    ASSERT_FALSE(mime.empty());
    EXPECT_NE(globs.find(":" + mime + ":*." + ext + "\n"), std::string::npos);
  }
  // An extension that is not in the table maps to an empty string.
  EXPECT_EQ(platform::office_mime_type("docm"), "");
}

// env_ is built with the fixture, before SetUp runs, so it records ZEDID_HOME before the variable
// is unset.
class WithoutZedidHome : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZEDID_HOME");
    util::reload_env();
  }
  testsupport::IsolatedEnv env_;  // restores ZEDID_HOME afterwards
};

TEST_F(WithoutZedidHome, AutostartOnTwiceIsOneEntryAndOffIsIdempotent) {
  // The expected path shows that the entry lands under the isolated env's xdg-config folder.
  const fs::path entry = platform::autostart_entry_path();
  EXPECT_EQ(entry, env_.root() / "xdg-config" / "autostart" / "QuorvelPDF.desktop");
  platform::set_autostart(true);
  const std::string first = testsupport::read_file(entry);
  // A second call must leave the content unchanged and must not add a second file; the directory
  // count checks the second part.
  platform::set_autostart(true);
  EXPECT_EQ(testsupport::read_file(entry), first);
  EXPECT_NE(first.find("Exec=\"" + platform::own_executable_path().string() + "\" --agent\n"),
            std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
  // Turning autostart off twice in a row must not fail, and the file stays absent.
  platform::set_autostart(false);
  EXPECT_FALSE(fs::exists(entry));
  platform::set_autostart(false);
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(WithoutZedidHome, ContextMenuEntryFollowsTheOfferedList) {
  const fs::path entry = platform::context_menu_entry_path();
  EXPECT_EQ(entry, env_.root() / "xdg-data" / "applications" / "quorvelpdf-convert.desktop");
  EXPECT_FALSE(platform::context_menu_entry_present());
  platform::write_context_menu_entry({"docx", "doc", "rtf"});
  EXPECT_TRUE(platform::context_menu_entry_present());
  // Rewriting the entry with other extensions replaces it in place instead of removing it.
  platform::write_context_menu_entry({"xlsx"});
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_FALSE(platform::context_menu_entry_present());  // exists, but offers no .docx
  // An empty list removes the file.
  platform::write_context_menu_entry({});
  EXPECT_FALSE(fs::exists(entry));
}

TEST(DesktopEntries, AutostartIsLeftAloneWhileZedidHomeIsSet) {
  testsupport::IsolatedEnv env;
  // An empty value counts as set too: in both cases set_autostart neither creates the entry nor
  // deletes a file that is already there.
  for (const char* value : {"", "/somewhere"}) {
    SCOPED_TRACE(value);
    setenv("ZEDID_HOME", value, 1);
    util::reload_env();
    const fs::path entry = platform::autostart_entry_path();
    platform::set_autostart(true);
    EXPECT_FALSE(fs::exists(entry));
    testsupport::write_file(entry, "mine");
    platform::set_autostart(false);
    EXPECT_EQ(testsupport::read_file(entry), "mine");
    fs::remove(entry);
  }
}

}  // namespace
