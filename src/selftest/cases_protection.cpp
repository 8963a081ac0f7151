// Cases: encryption and restrictions, compression, page pictures, damaged
// input, bookmarks of merged files, and the numbering rules of file names.
#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/navigation/bookmarks.h"
#include "engine/output_pipeline.h"
#include "engine/page_images.h"
#include "platform/image_codec.h"
#include "platform/user_dirs.h"
#include "selftest/case_tools.h"
#include "selftest/cases.h"
#include "selftest/harness.h"
#include "selftest/qpdf_probe.h"
#include "selftest/test_documents.h"
#include "util/result.h"

namespace selftest {
namespace {

using config::PageRef;

struct Files {
  fs::path a, b, out;
  config::OutputOptions o = config::default_output_options();
};

// Only the three paths are given here; o falls back to its default member initialiser, and the
// documents are those written by the engine gate case.
Files files(SelftestRun& run) {
  return {run.test_folder / "甲 一.pdf", run.test_folder / "乙.pdf", run.test_folder / "出.pdf"};
}

// Built at run time, so no password stands in the program: 12 bytes of
// UTF-8 with CJK characters, a blank and a double quote.
std::string odd_password() { return std::string("密 ") + "\"" + "碼x"; }
// Assembled from pieces in the same way as odd_password; a short ASCII password.
std::string short_password() { return std::string(1, 'k') + "m" + "w"; }

// Formats the items as [("title", page), ...] for the check's label, so a failure shows what was
// actually read.
std::string outline_list(const std::vector<engine::OutlineItem>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    s += "(\"" + items[i].title + "\", " + std::to_string(items[i].page) + ")";
  }
  return s + "]";
}

// Returns 0 when the size cannot be read, which makes the strict comparison in the compression
// check fail instead of pass.
uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// "圖.pdf": one A4 page with a 900 × 900 picture that varies everywhere, so
// the compression levels make a measurable difference.
void write_picture_pdf(const fs::path& path) {
  // 900 × 900 × 4 = 3,240,000 bytes; red follows x, green follows y, blue mixes both modulo 256,
  // and alpha is opaque.
  engine::RgbaImage img{900, 900, std::vector<uint8_t>(900u * 900u * 4u)};
  for (uint32_t y = 0; y < 900; ++y)
    for (uint32_t x = 0; x < 900; ++x) {
      uint8_t* p = img.pixels.data() + (y * 900u + x) * 4u;
      p[0] = static_cast<uint8_t>(x / 4);
      p[1] = static_cast<uint8_t>(y / 4);
      p[2] = static_cast<uint8_t>((13 * y + 7 * x) % 256);
      p[3] = 255;
    }
  auto doc = engine::new_pdf_doc();
  // The conditions short-circuit, so the first failure among creating the document, adding the
  // page, placing the image in its box or saving aborts the run.
  if (!doc.ok() || !engine::add_blank_page(*doc, 595, 842).ok() ||
      !engine::place_image_on_page(*doc, 0, img, {50, 50, 400, 400}).ok() ||
      !engine::save_pdf_file(*doc, path).ok())
    throw SelftestAbort("無法產生 圖.pdf");
}

}  // namespace

void cases_protection(SelftestRun& run) {
  Files f = files(run);
  config::OutputOptions p = f.o;
  p.pw_on = true;
  // Turning protection on without any open password must make the pipeline fail.
  check(run, "空密碼會擋",
        !engine::run_output_pipeline_plain(pages_of(f.a, {1, 2, 3, 4, 5}), p, f.out).ok());
  const std::string pw = odd_password();
  p.open_pw = pw;
  report_selftest_case(
      run, "加密",
      as_status(engine::run_output_pipeline_plain(pages_of(f.a, {1, 2, 3, 4, 5}), p, f.out)));
  {
    auto doc = engine::open_pdf_file(f.out);
    // Without the password the engine must refuse the file and mention the password in its
    // message.
    check(run, "沒密碼打不開", !doc.ok() && doc.error().text.find("密碼") != std::string::npos);
  }
  // qpdf serves as an independent reader: with the right password it must open the file and report
  // AESv3, its name for AES-256.
  QpdfShown shown = qpdf_show_encryption(f.out, pw);
  check(run, "用對的密碼打得開、AES-256",
        shown.ok && shown.output.find("AESv3") != std::string::npos);
  // A wrong password must fail the qpdf check.
  check(run, "用錯的密碼打不開", !qpdf_check_with_password(f.out, "q"));

  config::OutputOptions r = f.o;
  r.no_print = true;
  r.no_copy = true;
  report_selftest_case(
      run, "只設限制",
      as_status(engine::run_output_pipeline_plain(pages_of(f.a, {1, 2, 3, 4, 5}), r, f.out)));
  // With restrictions only and no open password, qpdf opens the file with an empty password and
  // must list printing and extraction as not allowed.
  QpdfShown open = qpdf_show_encryption(f.out, "");
  check(run, "不用密碼可看、禁止列印與複製",
        open.ok && open.output.find("print low resolution: not allowed") != std::string::npos &&
            open.output.find("extract for any purpose: not allowed") != std::string::npos);
}

void cases_compression(SelftestRun& run) {
  Files f = files(run);
  const fs::path picture = run.test_folder / "圖.pdf";
  write_picture_pdf(picture);
  uint64_t sizes[3] = {};
  // Each level writes the same output file, so its size is recorded before the next run overwrites
  // it.
  for (uint8_t level = 0; level < 3; ++level) {
    config::OutputOptions o = f.o;
    o.size = level;
    report_selftest_case(
        run, "檔案大小 " + std::to_string(level),
        as_status(engine::run_output_pipeline_plain(pages_of(picture, {1}), o, f.out)));
    sizes[level] = size_or_zero(f.out);
  }
  const std::string list = "[" + std::to_string(sizes[0]) + ", " + std::to_string(sizes[1]) + ", " +
                           std::to_string(sizes[2]) + "]";
  // The sizes appear in the label; level 1 may equal level 0, but level 2 must be strictly smaller
  // than level 1.
  check(run, "壓縮有效 " + list, sizes[0] >= sizes[1] && sizes[2] < sizes[1]);
}

void cases_page_pictures(SelftestRun& run) {
  Files f = files(run);
  // Both formats, 0 and 1, are exported from the five-page document.
  for (uint8_t format : {0, 1}) {
    auto exported = engine::export_page_images(f.a, run.test_folder, "圖檔", format, 100);
    // The result holds a list of paths, so it is converted into a Status by hand.
    report_selftest_case(run, "另存圖片",
                         exported.ok() ? util::Status(util::Ok{}) : util::Status(exported.error()));
    bool right = false;
    // Exactly five images must come back, and the first must decode to a width between 825 and 827
    // pixels.
    if (exported.ok() && exported->size() == 5) {
      auto img = platform::decode_image(read_bytes(exported->front()));
      right = img.ok() && img->width >= 825 && img->width <= 827;
    }
    check(run, "圖片張數與尺寸", right);
  }
}

void cases_damaged_input(SelftestRun& run) {
  Files f = files(run);
  // A PDF header followed by junk must fail to open without crashing.
  write_bytes(run.test_folder / "壞.pdf", "%PDF-1.7 garbage");
  check(run, "壞檔不當機", !engine::open_pdf_file(run.test_folder / "壞.pdf").ok());
  // An empty page list must be refused.
  check(run, "沒有頁面會擋", !engine::run_output_pipeline_plain({}, f.o, f.out).ok());
  // A folder that cannot exist: one below a regular file (root may write
  // anywhere else).
  const fs::path impossible = run.test_folder / "同名.pdf" / "沒有這裡" / "x.pdf";
  // Relies on 同名.pdf having been written as a regular file by the file-name cases; the write must
  // then end in an error result.
  check(run, "寫不進去會說",
        !engine::run_output_pipeline_plain(pages_of(f.a, {1, 2, 3, 4, 5}), f.o, impossible).ok());
}

void cases_merged_bookmarks(SelftestRun& run) {
  Files f = files(run);
  // Titles are keyed by source path, so every page taken from one file maps to the same title.
  config::BookmarkTitles titles;
  titles[f.a] = "報價單 甲";
  titles[f.b] = "合約（乙）";
  std::vector<PageRef> list = pages_of(f.a, {1, 2});
  for (auto& p : pages_of(f.b, {1, 2})) list.push_back(p);
  // Order a1, a2, b1, b2, a3, a4, a5: the second file starts at zero-based output page 2, and the
  // first file's later pages bring no second bookmark.
  for (auto& p : pages_of(f.a, {3, 4, 5})) list.push_back(p);

  report_selftest_case(run, "合併加書籤",
                       as_status(engine::run_output_pipeline(list, f.o, f.out, titles)));
  auto outlines = engine::read_outlines(f.out);
  // Exactly two items are expected, titled from the map and pointing at pages 0 and 2.
  check(run, "書籤是每份一條、指到各自第一頁 " + outline_list(outlines),
        outlines.size() == 2 && outlines[0].title == "報價單 甲" && outlines[0].page == 0 &&
            outlines[1].title == "合約（乙）" && outlines[1].page == 2);

  config::OutputOptions q = f.o;
  q.wm_on = true;
  q.num_on = true;
  q.pw_on = true;
  q.open_pw = short_password();
  q.size = 1;
  // Bookmarks combined with watermark, page numbers, a password and size level 1 must still
  // succeed.
  report_selftest_case(run, "書籤＋浮水印＋頁碼＋密碼",
                       as_status(engine::run_output_pipeline(list, q, f.out, titles)));
  check(run, "有密碼時真的加密了", !engine::open_pdf_file(f.out).ok());
  // The same run again without encryption lets read_outlines open the result; its status is
  // ignored because only the bookmarks are checked.
  q.pw_on = false;
  (void)engine::run_output_pipeline(list, q, f.out, titles);
  check(run, "加了效果書籤還在（不加密）", engine::read_outlines(f.out).size() == 2);
  // nup stays 2 for the following runs; with two pages per sheet the run must still succeed.
  q.nup = 2;
  report_selftest_case(run, "一張放兩頁時不加書籤也不出錯",
                       as_status(engine::run_output_pipeline(list, q, f.out, titles)));
  // Five pages from one file only: the merged bookmarks are skipped, and the source's own single
  // item, "BM" at page 0, must remain.
  report_selftest_case(
      run, "只有一份時不加書籤",
      as_status(engine::run_output_pipeline(pages_of(f.a, {1, 2, 3, 4, 5}), f.o, f.out, titles)));
  auto single = engine::read_outlines(f.out);
  check(run, "只有一份時保留原本書籤",
        single.size() == 1 && single[0].title == "BM" && single[0].page == 0);
}

void cases_numbering_rules(SelftestRun& run) {
  const std::string rule = "{序號}_{名稱}";
  // false asks for a preview, which must not consume a number, so a and b are both 001; the first
  // real expansion c is still 001 and d takes 002, assuming no earlier real numbered expansion in
  // this run.
  std::string a = config::expand_file_name_rule(rule, "甲", false);
  std::string b = config::expand_file_name_rule(rule, "甲", false);
  std::string c = config::expand_file_name_rule(rule, "甲", true);
  std::string d = config::expand_file_name_rule(rule, "乙", true);
  check(run, "序號：預覽不佔號、實際一份一號 " + a + " " + c + " " + d,
        a == "001_甲" && b == "001_甲" && c == "001_甲" && d == "002_乙");
  // The names as the system reports them, read here without the code under
  // test: the node name and the login name.
  utsname un{};
  // On failure of uname the host stays empty.
  std::string host = uname(&un) == 0 ? un.nodename : "";
  // The expected side also passes through title_to_file_name, so characters unfit for file names
  // are mapped the same way the rule maps them.
  std::string e = config::expand_file_name_rule("{電腦}-{使用者}", "x", true);
  check(run, "電腦名稱、使用者",
        e == config::title_to_file_name(host + "-" + platform::login_name()));
}

}  // namespace selftest
