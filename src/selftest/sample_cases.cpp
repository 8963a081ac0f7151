/*
 * Converts each sample path in run.samples, sending browser kinds to the browser seam and all
 * others to Office, and reports each timed conversion as a case. A sample whose file name starts
 * with "pw" must fail with exactly "PW" and then convert once kSamplePassword is given. Any other
 * sample that converts is opened to print its page count, first page size and first page text, and
 * browser kinds are also checked for a blank first page. Every sample ends with a check that its
 * source bytes did not change.
 */
#include "selftest/sample_cases.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/document_ops.h"
#include "office/office_convert.h"
#include "platform/file_ops.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "util/file_kinds.h"
#include "util/utf8.h"
#include "web/browser_convert.h"
#include "web/visible_text.h"

namespace selftest {
namespace {

constexpr int kSampleTimeoutS = 90;
constexpr size_t kShownTextChars = 80;
const char kBlankResultText[] = "轉出的 PDF 首頁沒有文字，原檔卻有文字";

// A file that cannot be read counts as empty, before and after alike.
std::string bytes_of(const fs::path& p) {
  auto bytes = platform::read_file(p);
  return bytes ? std::move(*bytes) : std::string();
}

std::string one_decimal(float seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(seconds));
  return buf;
}

// What a converted sample shows: pages, first page size, its text.
struct SampleDetails {
  uint32_t pages = 0;
  engine::PageSize size;
  std::string first_page_text;
};

SampleDetails read_details(const fs::path& output) {
  auto doc = engine::open_pdf_file(output);
  // An output reported as converted that cannot be opened ends the whole run instead of counting
  // as a failed case.
  if (!doc) throw SelftestAbort("無法開啟轉出的檔案：" + output.string() + "：" + doc.error().text);
  return {engine::page_count(*doc), engine::page_size(*doc, 0), engine::page_text(*doc, 0)};
}

void print_details(SelftestRun& run, const SampleDetails& d) {
  char dims[64];
  std::snprintf(dims, sizeof dims, "%.0fx%.0fpt", static_cast<double>(d.size.width),
                static_cast<double>(d.size.height));
  // The text is cut to 80 characters and then its line breaks are flattened, so the details stay
  // on one line.
  const std::string text =
      util::flatten_line_breaks(first_characters(d.first_page_text, kShownTextChars));
  print_line(run, "     " + std::to_string(d.pages) + " 頁，" + dims + "，首頁文字：" + text);
}

// A browser may print a blank page and report success: a sample whose page
// has text must come out with text on its first page.
util::Status blank_result_check(const fs::path& source, const std::string& source_bytes,
                                const SampleDetails& details) {
  // The check fails only when all three conditions hold: the source is a browser kind, it is
  // expected to show text, and the first page has no non-blank character.
  if (!util::is_browser_kind(source.string())) return util::Ok{};
  if (!web::expects_visible_text(source, source_bytes)) return util::Ok{};
  if (web::has_non_blank_character(details.first_page_text)) return util::Ok{};
  return util::make_error(kBlankResultText);
}

void one_sample(SelftestRun& run, const SampleSeams& seams, const std::string& sample) {
  const fs::path source(sample);
  const std::string name = source.filename().string();
  if (name.empty()) throw SelftestAbort("範例檔沒有檔名：" + sample);
  const std::string before = bytes_of(source);
  // For example, "a.html" writes "a.html.conv" in the test folder. The password retry writes to
  // the same path.
  const fs::path output = run.test_folder / (name + ".conv");

  office::ConvertOptions options;
  options.fit = 1;
  options.sheets = 1;
  const auto start = std::chrono::steady_clock::now();
  // Timing covers only this first conversion, not the password retry.
  const util::Status result = util::is_browser_kind(sample)
                                  ? seams.browser(source, output, kSampleTimeoutS)
                                  : seams.office(source, output, options, kSampleTimeoutS);
  const float elapsed =
      std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();

  if (name.size() >= 2 && name.starts_with("pw")) {
    check(run,
          name + " 有密碼會回報、不卡住（" + one_decimal(elapsed) + " 秒，" + outcome_text(result) +
              "）",
          !result.ok() && result.error().text == "PW");
    // The retry always goes through the Office seam, whatever kind the sample is.
    options.password = kSamplePassword;
    report_selftest_case(run, name + " 給密碼可轉",
                         seams.office(source, output, options, kSampleTimeoutS));
  } else {
    const std::string case_name = "轉檔 " + name + "（" + one_decimal(elapsed) + " 秒）";
    if (!result.ok()) {
      report_selftest_case(run, case_name, result);
    } else {
      // The output is opened only after a successful conversion, so a failed case prints no
      // details.
      const SampleDetails details = read_details(output);
      report_selftest_case(run, case_name, blank_result_check(source, before, details));
      print_details(run, details);
    }
  }
  // Runs on both branches, after any retry, so the source must survive both conversion attempts.
  check(run, name + " 原檔沒被改", bytes_of(source) == before);
}

}  // namespace

std::string outcome_text(const util::Status& result) {
  if (result.ok()) return "成功";
  std::string out = "失敗 \"";
  // Backslashes and quotes get a backslash, and control bytes become \xNN, so a newline shows as
  // \x0A. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 readable.
  for (unsigned char c : result.error().text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Returns the bytes before the (n+1)-th character start. "中文字" with n 2 is cut at byte 6, giving
// "中文", and n 0 gives "".
std::string first_characters(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n)
      return text.substr(0, i);
  }
  return text;
}

SampleSeams default_sample_seams() {
  SampleSeams s;
  s.office = [](const fs::path& source, const fs::path& dest, const office::ConvertOptions& o,
                int timeout_s) {
    return office::convert_office_document(source, dest, o, timeout_s);
  };
  s.browser = [](const fs::path& source, const fs::path& dest, int timeout_s) {
    return web::convert_with_browser(source, dest, timeout_s);
  };
  return s;
}

void sample_cases(SelftestRun& run, const SampleSeams& seams) {
  // Samples run in the given order, and a SelftestAbort in one of them stops all the rest.
  for (const std::string& sample : run.samples) one_sample(run, seams, sample);
}

void cases_samples(SelftestRun& run) { sample_cases(run, default_sample_seams()); }

}  // namespace selftest
