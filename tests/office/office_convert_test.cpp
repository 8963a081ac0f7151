/*
 * Tests the parent side of Office conversion against fake children and fake soffice scripts, then
 * against real LibreOffice. The first test checks the pure helpers: CSV input preparation, the
 * child's time limit and the fallback message. The fixture points ZEDID_HOME at an isolated data
 * folder, writes the source document and two soffice scripts, and hands out child scripts. It then
 * drives convert_office_document_with through its result codes, fallbacks, password handling,
 * time-out and process cleanup.
 */
#include "office/office_convert.h"
#include "office/office_discovery.h"
#include "office/uno_session.h"
#include "support/test_pdf_files.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "support/test_env.h"
#include "util/data_folder.h"

namespace {

using namespace std::chrono_literals;
using namespace officetest;
using util::OfficeKind;

TEST(OfficeParentRules, InputTimeLimitAndMessages) {
  struct Csv {
    const char* name;
    std::string ext, in, out;
  };
  // A UTF-8 CSV with non-ASCII text gets a byte-order mark prefixed, whatever the case of its
  // extension. ASCII-only text, Big5 bytes, text that already starts with a mark, and other
  // extensions pass through unchanged.
  const Csv rows[] = {
      {"utf-8 chinese gets a mark", "csv", "名稱,數量\n", "\xEF\xBB\xBF名稱,數量\n"},
      {"upper-case extension too", "CSV", "é\n",
       "\xEF\xBB\xBF"
       "é\n"},
      {"pure ascii unchanged", "csv", "a,b\n", "a,b\n"},
      {"big5 unchanged", "csv", "\xA4\xA4\xA4\xE5\n", "\xA4\xA4\xA4\xE5\n"},
      {"mark kept once", "csv", "\xEF\xBB\xBF名\n", "\xEF\xBB\xBF名\n"},
      {"not csv", "xlsx", "名", "名"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(office::prepare_office_input(r.ext, r.in), r.out);
  }
  // With the flag set, PowerPoint's limit drops to 40 seconds: 180 becomes 40, while 30 stays 30.
  // Without the flag, or for Word, the given limit is kept.
  EXPECT_EQ(office::office_child_limit_s(OfficeKind::kPowerPoint, true, 180), 40);
  EXPECT_EQ(office::office_child_limit_s(OfficeKind::kPowerPoint, true, 30), 30);
  EXPECT_EQ(office::office_child_limit_s(OfficeKind::kPowerPoint, false, 180), 180);
  EXPECT_EQ(office::office_child_limit_s(OfficeKind::kWord, true, 180), 180);
  EXPECT_EQ(office::format_libreoffice_fallback_error("a", "b"),
            "Office 轉檔失敗（a），改用 LibreOffice 也失敗：b");
}

// The parent over a fake --convert child (a script speaking the result-file
// protocol) and a fake soffice.
class OfficeParent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the work folder land under env_.data(), which the checks after the loops read.
    vars_.set("ZEDID_HOME", env_.data().string());
    // Cleared so a value from the surrounding environment cannot force the simulated Office
    // failure.
    vars_.set("ZEDID_FAKE_OFFICE_FAIL", std::nullopt);
    source_ = env_.root() / "in" / "報告 1.docx";
    testsupport::write_file(source_, "word bytes");
    // Takes its last argument as the source and writes a PDF beside it with the same stem. lo-fail
    // exits 0 without writing anything, so its failure can only show up as missing output.
    lo_ok_ = write_script(env_.root() / "bin" / "lo-ok", "for a in \"$@\"; do src=\"$a\"; done\n" +
                                                             std::string(kShellPdf) +
                                                             " > \"${src%.*}.pdf\"\n");
    lo_fail_ = write_script(env_.root() / "bin" / "lo-fail", "exit 0\n");
  }
  // $2 input, $3 output, $4 result, $5 pid file.
  office::OfficeParentHooks child(const std::string& body) {
    office::OfficeParentHooks h;
    h.app_registered = [](OfficeKind) { return true; };
    // Each call writes a new numbered script (child0, child1, …), so one row's child never
    // overwrites another's.
    h.child_program = write_script(env_.root() / "bin" / ("child" + std::to_string(n_++)), body);
    return h;
  }
  util::Status convert(const office::OfficeParentHooks& h, const std::string& password = "",
                       int timeout = 20) {
    // Removing the destination first makes fs::exists(dest()) after a run reflect only that run.
    fs::remove(dest());
    office::ConvertOptions o;
    o.password = password;
    return office::convert_office_document_with(h, source_, dest(), o, timeout);
  }
  fs::path dest() const { return env_.root() / "out.pdf"; }
  // Success maps to "(ok)", so each row compares a single string.
  std::string error_of(const util::Status& st) { return st.ok() ? "(ok)" : st.error().text; }

  testsupport::IsolatedEnv env_;
  ScopedEnv vars_;
  fs::path source_, lo_ok_, lo_fail_;
  int n_ = 0;
};

TEST_F(OfficeParent, ResultsFallbacksAndPasswords) {
  // The child writes the PDF to $3 and a bare "OK" to the result file $4. A failing child writes
  // "E:" followed by its message.
  const std::string ok_child = std::string(kShellPdf) + " > \"$3\"\nprintf OK > \"$4\"\n";
  const std::string fail_child = "printf 'E:boom' > \"$4\"\n";
  // Appended when there is no LibreOffice to fall back on.
  const std::string hint =
      "。Office 可能沒啟用或試用已到期：可以用 Office 開檔按「列印」選「Quorvel "
      "PDF」，或安裝免費的 LibreOffice";
  struct Row {
    const char* name;
    std::string child;
    std::string password;
    std::optional<std::string> soffice;  // ZEDID_SOFFICE
    std::string expected;                // "(ok)" or the message
  };
  // An empty ZEDID_SOFFICE means no LibreOffice. "PW" comes back as a code only when no password
  // was given. A supplied password blocks the fallback even when lo-ok is available.
  const Row rows[] = {
      {"office succeeds", ok_child, "", "", "(ok)"},
      {"password needed is a code", "printf 'E:PW' > \"$4\"\n", "", lo_ok_.string(), "PW"},
      {"a given password that does not open it", "printf 'E:PW' > \"$4\"\n", "wrong",
       lo_ok_.string(), "打不開，密碼可能不對"},
      {"a given password stops the fallback", fail_child, "pw", lo_ok_.string(), "boom"},
      {"libreoffice takes over", fail_child, "", lo_ok_.string(), "(ok)"},
      {"libreoffice fails too", fail_child, "", lo_fail_.string(),
       "Office 轉檔失敗（boom），改用 LibreOffice 也失敗：LibreOffice 轉檔失敗"},
      {"no libreoffice", fail_child, "", "", "boom" + hint},
      {"OK with a line end is malformed",
       std::string(kShellPdf) + " > \"$3\"\nprintf 'OK\\n' > \"$4\"\n", "", "",
       "轉檔程序意外結束" + hint},
      {"OK without output", "printf OK > \"$4\"\n", "", "", "轉檔程序意外結束" + hint},
      {"empty message", "printf 'E:' > \"$4\"\n", "", "", hint},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vars_.set("ZEDID_SOFFICE", row.soffice);
    auto st = convert(child(row.child), row.password);
    EXPECT_EQ(error_of(st), row.expected);
    // The destination exists exactly when the conversion reports success.
    EXPECT_EQ(fs::exists(dest()), st.ok());
  }
  const std::string log = testsupport::read_file(env_.data() / "log.txt");
  EXPECT_NE(log.find("Office 轉檔失敗（boom），改用 LibreOffice"), std::string::npos);
  // The work subfolder is emptied after every run, whether it succeeded or failed.
  EXPECT_TRUE(fs::is_empty(util::data_subfolder("work").path));

  // The password travels in an inherited in-memory file named by the last
  // argument, never on the command line or in the environment.
  const fs::path record = env_.root() / "child.record";
  vars_.set("ZEDID_SOFFICE", "");
  // Records the arguments, the environment, and what the descriptor named by $9 holds.
  const std::string recorder =
      "printf '%s\\n' \"$@\" > '" + record.string() + "'\nenv >> '" + record.string() +
      "'\nprintf 'FILE=%s\\n' \"$(cat /dev/fd/$9)\" >> '" + record.string() + "'\n";
  EXPECT_TRUE(convert(child(recorder + ok_child), "-open sesame\n").ok());
  std::string seen = testsupport::read_file(record);
  EXPECT_NE(seen.find("--convert\n"), std::string::npos);
  // After the pid file come "0", an empty argument and "0".
  EXPECT_NE(seen.find("\n0\n\n0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nFILE=-open sesame\n"), std::string::npos) << seen;
  // "\nFILE=" is 6 characters, and the "-" takes offset 6. The password's first occurrence at
  // offset 7 after it means it appears nowhere earlier, neither in the arguments nor in the
  // environment. The leading "-" and trailing newline also show the file carries it byte for byte.
  EXPECT_EQ(seen.find("open sesame"), seen.find("\nFILE=") + 7) << seen;
  // Without a password there is no descriptor either.
  EXPECT_TRUE(convert(child(recorder + ok_child)).ok());
  seen = testsupport::read_file(record);
  EXPECT_NE(seen.find("\n0\n\n0\n"), std::string::npos) << seen;
  // With $9 empty, cat reads nothing and the line stays bare.
  EXPECT_NE(seen.find("\nFILE=\n"), std::string::npos) << seen;

  // The self-test's switch: Office fails at once, LibreOffice converts.
  vars_.set("ZEDID_FAKE_OFFICE_FAIL", "");
  vars_.set("ZEDID_SOFFICE", lo_fail_.string());
  EXPECT_EQ(error_of(convert(child(ok_child))),
            "Office 轉檔失敗（模擬 Office 失敗），改用 LibreOffice 也失敗：LibreOffice 轉檔失敗");
  vars_.set("ZEDID_FAKE_OFFICE_FAIL", std::nullopt);

  // No registered application fails before any child runs. An unsupported extension fails the same
  // way, with its own message.
  office::OfficeParentHooks none;
  none.app_registered = [](OfficeKind) { return false; };
  vars_.set("ZEDID_SOFFICE", "");
  EXPECT_EQ(error_of(convert(none)), "此電腦未安裝對應的 Office 程式");
  EXPECT_EQ(
      error_of(office::convert_office_document_with(none, env_.root() / "x.zip", dest(), {}, 5)),
      "不支援的檔案格式");
}

// A hung child is killed at the limit, and the Office process it started
// (named in the pid file) is ended with it; one the user had is not.
TEST_F(OfficeParent, TimeOutEndsTheChildAndItsOffice) {
  vars_.set("ZEDID_SOFFICE", "");
  const fs::path office_exe = env_.root() / "bin" / "WINWORD.EXE";
  // A copy of sleep named WINWORD.EXE stands in for Office, so the cleanup can find it by name.
  fs::copy_file("/bin/sleep", office_exe);
  const fs::path child_pid = env_.root() / "child.pid";
  // Office runs outside the child's process group, as an automation server would.
  auto hooks =
      child("setsid '" + office_exe.string() + "' 60 &\nprintf %s $! > \"$5\"\necho $$ > '" +
            child_pid.string() + "'\nsleep 60\n");
  const auto start = std::chrono::steady_clock::now();
  // Time enough for a loaded machine to start the script and name its Office.
  auto st = convert(hooks, "", 3);
  // The 3-second limit plus cleanup must finish well under 8 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(error_of(st),
            "轉檔逾時（檔案太大，或 Office 正在等待回應）" +
                std::string("。Office 可能沒啟用或試用已到期：可以用 Office "
                            "開檔按「列印」選「Quorvel PDF」，或安裝免費的 LibreOffice"));
  // SIGKILL lands asynchronously: give the kernel a moment.
  for (int i = 0; i < 40 && !office::list_process_ids("winword.exe").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  // The lookup is by lower-case name, yet it finds the WINWORD.EXE copy.
  EXPECT_TRUE(office::list_process_ids("winword.exe").empty());
  // The child shell itself was killed, not just its Office.
  EXPECT_FALSE(process_alive(std::stoi(testsupport::read_file(child_pid))));
  EXPECT_NE(
      testsupport::read_file(env_.data() / "log.txt").find("已收掉沒有正常結束的 WINWORD.EXE "),
      std::string::npos);
}

// Real LibreOffice: through UNO in the real --convert child (a UTF-8 CSV
// read as UTF-8), and the command-line fallback after the child fails.
TEST_F(OfficeParent, RealLibreOfficeThroughTheChildAndAsFallback) {
  // Unset, so the real soffice is discovered.
  vars_.set("ZEDID_SOFFICE", std::nullopt);
  const fs::path csv = env_.root() / "in" / "清單.csv";
  testsupport::write_file(csv, "品名,數量\n蘋果,3\n");
  office::OfficeParentHooks real_child;
  real_child.app_registered = office::office_app_registered;
  // The real --convert child is this test executable itself.
  real_child.child_program = testsupport::exe_path();
  ASSERT_TRUE(office::uno_available()) << "python3-uno is missing";
  auto st =
      office::convert_office_document_with(real_child, csv, env_.root() / "direct.pdf", {}, 90);
  EXPECT_TRUE(st.ok()) << error_of(st);
  // Forces the child to fail, so the second PDF comes from LibreOffice's command line.
  vars_.set("ZEDID_FAKE_OFFICE_FAIL", "1");
  st = office::convert_office_document_with(real_child, csv, env_.root() / "fallback.pdf", {}, 90);
  EXPECT_TRUE(st.ok()) << error_of(st);
  for (const char* made : {"direct.pdf", "fallback.pdf"}) {
    SCOPED_TRACE(made);
    const std::string text = pdf_text(env_.root() / made);
    EXPECT_NE(text.find("蘋果"), std::string::npos) << text;
    // Each page's header names the sheet after the user's file.
    EXPECT_NE(text.find("清單"), std::string::npos) << text;
  }
  // Nothing of the conversion stays in the work folder.
  const fs::path work = env_.data() / "work";
  // The work folder may never have been created. If it was, it must be empty.
  EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work));
  EXPECT_NE(testsupport::read_file(env_.data() / "log.txt")
                .find("Office 轉檔失敗（模擬 Office 失敗），改用 LibreOffice"),
            std::string::npos);
}

}  // namespace
