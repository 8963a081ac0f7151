// The sample-file cases: against fake converters for their rules, and the
// real --selftest with a Word document and a PDF file as samples.
#include "selftest/sample_cases.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <vector>

#include "../office/uno_fixtures.h"
#include "office/office_convert.h"
#include "pdfium/pdfium_api.h"
#include "selftest/harness.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string lines;
  selftest::SelftestTally tally;
};

Outcome run_samples(const testsupport::IsolatedEnv& env, const std::vector<std::string>& samples,
                    const selftest::SampleSeams& seams) {
  char* buf = nullptr;
  size_t len = 0;
  selftest::SelftestRun run;
  run.out = open_memstream(&buf, &len);
  run.test_folder = env.root() / "測試 檔案";
  run.samples = samples;
  fs::create_directories(run.test_folder);
  selftest::sample_cases(run, seams);
  std::fclose(run.out);
  Outcome o{std::string(buf, len), run.tally};
  free(buf);
  return o;
}

TEST(SampleCases, PasswordSamplesConversionsAndUntouchedSources) {
  pdfium::use_pdfium_library_for_tests(testsupport::pdfium_lib());
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "in";
  for (const char* name : {"pw甲.docx", "Pw乙.docx", "丙.xlsx", "改.docx"})
    testsupport::write_file(in / name, "x");
  std::vector<std::string> passwords_seen;
  selftest::SampleSeams seams;
  seams.office = [&](const fs::path& source, const fs::path& dest, const office::ConvertOptions& o,
                     int) {
    passwords_seen.push_back(source.filename().string() + ":" + o.password);
    EXPECT_EQ(o.fit, 1);
    EXPECT_EQ(o.sheets, 1);
    const std::string name = source.filename().string();
    if (name.starts_with("pw") && o.password.empty()) return util::Status(util::make_error("PW"));
    if (name.starts_with("Pw")) return util::Status(util::make_error("說 \"PW\"\n"));
    if (name.starts_with("改")) testsupport::write_file(source, "changed");
    testsupport::write_file(dest, util::write_test_pdf(util::numbered_test_pages(2, 300, 400)));
    return util::Status(util::Ok{});
  };
  seams.browser = [](const fs::path&, const fs::path&, int) {
    return util::Status(util::make_error("不該用"));
  };
  const Outcome o = run_samples(
      env,
      {(in / "pw甲.docx").string(), (in / "Pw乙.docx").string(), (in / "丙.xlsx").string(),
       (in / "改.docx").string(), (in / "沒有.docx").string()},
      seams);
  const char* expected_lines[] = {
      "[OK] pw甲.docx 有密碼會回報、不卡住（0.0 秒，失敗 \"PW\"）\n",
      "[OK] pw甲.docx 給密碼可轉\n",
      "[OK] pw甲.docx 原檔沒被改\n",
      // Upper case P: an ordinary sample whose conversion failed.
      "[X]  轉檔 Pw乙.docx（0.0 秒）：說 \"PW\"",
      "[OK] 轉檔 丙.xlsx（0.0 秒）\n     2 頁，300x400pt，首頁文字：Page 1\n[OK] 丙.xlsx "
      "原檔沒被改\n",
      "[X]  改.docx 原檔沒被改\n",
      // Unreadable before and after: both count as empty.
      "[OK] 沒有.docx 原檔沒被改\n",
  };
  for (const char* line : expected_lines)
    EXPECT_NE(o.lines.find(line), std::string::npos) << line << o.lines;
  EXPECT_EQ(o.tally.total, 11u) << o.lines;
  EXPECT_EQ(o.tally.failed, 2u) << o.lines;  // Pw乙's conversion, 改's source
  EXPECT_EQ(passwords_seen[1], "pw甲.docx:" + std::string(selftest::kSamplePassword));
}

// A browser that prints a blank page and reports success: the sample fails
// when its page had text, and passes when it had none.
TEST(SampleCases, BlankBrowserResultFailsWhereTheSourceHadText) {
  pdfium::use_pdfium_library_for_tests(testsupport::pdfium_lib());
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "in";
  testsupport::write_file(in / "有字.html", "<html><body><p>你好</p></body></html>");
  testsupport::write_file(in / "無字.html", "<html><head><title>t</title></head><body></body>");
  testsupport::write_file(in / "有字.txt", "文字");
  testsupport::write_file(in / "印出.txt", "Page 1");
  util::TestPdfDocument blank;
  blank.pages.emplace_back();
  selftest::SampleSeams seams;
  seams.browser = [&](const fs::path& source, const fs::path& dest, int) {
    const bool prints_text = source.filename() == "印出.txt";
    testsupport::write_file(
        dest, util::write_test_pdf(prints_text ? util::numbered_test_pages(1) : blank));
    return util::Status(util::Ok{});
  };
  const Outcome o = run_samples(env,
                                {(in / "有字.html").string(), (in / "無字.html").string(),
                                 (in / "有字.txt").string(), (in / "印出.txt").string()},
                                seams);
  const char* expected_lines[] = {
      "[X]  轉檔 有字.html（0.0 秒）：轉出的 PDF 首頁沒有文字，原檔卻有文字\n"
      "     1 頁，612x792pt，首頁文字：\n",
      "[OK] 轉檔 無字.html（0.0 秒）\n",
      "[X]  轉檔 有字.txt（0.0 秒）：轉出的 PDF 首頁沒有文字，原檔卻有文字\n",
      "[OK] 轉檔 印出.txt（0.0 秒）\n     1 頁，612x792pt，首頁文字：Page 1\n",
  };
  for (const char* line : expected_lines)
    EXPECT_NE(o.lines.find(line), std::string::npos) << line << o.lines;
  EXPECT_EQ(o.tally.failed, 2u) << o.lines;
}

TEST(SampleCases, OutcomeTextAndCharacterPrefix) {
  EXPECT_EQ(selftest::outcome_text(util::Ok{}), "成功");
  EXPECT_EQ(selftest::outcome_text(util::make_error("a\\b\"c\r\n")),
            "失敗 \"a\\\\b\\\"c\\x0D\\x0A\"");
  EXPECT_EQ(selftest::first_characters("甲乙丙", 2), "甲乙");
  EXPECT_EQ(selftest::first_characters("ab", 80), "ab");
  EXPECT_EQ(selftest::first_characters("", 3), "");
}

// The real self-test with a Word document made by LibreOffice and a PDF
// file: a name with a blank and CJK letters, each line printed, and both
// files byte for byte as they were.
TEST(SampleCases, RealSelftestWithAWordAndAPdfSample) {
  std::string why;
  const fs::path fixtures = officetest::uno_fixtures(&why);
  ASSERT_FALSE(fixtures.empty()) << why;
  testsupport::IsolatedEnv env;
  unsetenv("ZEDID_HOME");
  const fs::path docx = env.root() / "範例 文件.docx";
  const fs::path pdf = env.root() / "範例 文件.pdf";
  fs::copy_file(fixtures / "ten.docx", docx);
  testsupport::write_file(pdf, util::write_test_pdf(util::numbered_test_pages(3)));
  const std::string docx_before = testsupport::read_file(docx);
  const std::string pdf_before = testsupport::read_file(pdf);

  std::string out;
  const int code = testsupport::run_command(
      {testsupport::exe_path().string(), "--selftest", docx.string(), pdf.string()}, &out);
  EXPECT_NE(out.find("[OK] 轉檔 範例 文件.docx（"), std::string::npos) << out;
  EXPECT_NE(out.find("     10 頁，595x842pt，首頁文字：Page 1 heading"), std::string::npos) << out;
  EXPECT_NE(out.find("[OK] 範例 文件.docx 原檔沒被改\n"), std::string::npos) << out;
  // A PDF file is no Office document: its conversion fails, and nothing else.
  EXPECT_NE(out.find("[X]  轉檔 範例 文件.pdf（"), std::string::npos) << out;
  EXPECT_NE(out.find("：不支援的檔案格式\n[OK] 範例 文件.pdf 原檔沒被改\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" 項，1 項沒過\n"), std::string::npos) << out;
  EXPECT_EQ(code, 1);
  // The Office fallback cases ran: LibreOffice through UNO counts as Office.
  EXPECT_NE(out.find("[OK] Office 失敗：改用 LibreOffice\n"), std::string::npos) << out;
  EXPECT_EQ(testsupport::read_file(docx), docx_before);
  EXPECT_EQ(testsupport::read_file(pdf), pdf_before);
}

// The real self-test with a web page as its sample, as a service or a CI
// runner starts it: no locale at all, and the page in a folder named in
// Chinese (the self-test's own folder is too). The page must print with
// its text, not as a blank page reported as converted.
TEST(SampleCases, RealSelftestWithAWebPageAndNoLocale) {
  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv vars;
  vars.set("ZEDID_HOME", std::nullopt);
  vars.set("ZEDID_BROWSER", std::nullopt);
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"})
    vars.set(name, std::nullopt);
  const fs::path page = env.root() / "網頁 範例" / "頁面.html";
  testsupport::write_file(
      page, "<html><head><title>t</title></head><body><p>Hello 你好</p></body></html>");

  std::string out;
  const int code = testsupport::run_command(
      {testsupport::exe_path().string(), "--selftest", page.string()}, &out);
  EXPECT_NE(out.find("[OK] 轉檔 頁面.html（"), std::string::npos) << out;
  EXPECT_NE(out.find("，首頁文字：Hello 你好"), std::string::npos) << out;
  EXPECT_EQ(out.find("[X]"), std::string::npos) << out;
  EXPECT_EQ(code, 0) << out;
}

}  // namespace
