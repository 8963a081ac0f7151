/*
 * Checks convert_with_browser and its page helpers, which turn HTML, text and image files into PDF
 * by printing them with a headless browser. The helpers put a base and page-size block into the
 * HTML head, decode text files by BOM or as Big5, and build escaped text and image pages. The
 * FakeBrowser fixture swaps the browser for small shell scripts through ZEDID_BROWSER to check the
 * arguments, refused outputs, time-outs and a full work folder. The last test runs a real browser
 * on several files at once, and every path must leave the work folder empty.
 */
#include "web/browser_convert.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_url.h"
#include "platform/image_codec.h"
#include "support/commands.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/data_folder.h"
#include "util/env.h"
#include "util/result.h"

namespace {

using testsupport::pdf_text;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::ScopedEnv;

// Returns pdfinfo's page size without the " pts" suffix, such as "594.96 x 841.92", or an empty
// string when that line is missing.
std::string page_size(const fs::path& pdf) {
  std::string out;
  testsupport::run_command({"pdfinfo", pdf.string()}, &out);
  auto at = out.find("Page size:");
  if (at == std::string::npos) return {};
  auto end = out.find(" pts", at);
  // 10 is the length of "Page size:". The padding spaces after it are trimmed on the next line.
  std::string size = out.substr(at + 10, end - at - 10);
  return size.substr(size.find_first_not_of(' '));
}

std::string png(uint32_t w, uint32_t h) {
  // Every byte is 200, so the image is one flat colour with the same alpha throughout.
  platform::RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 200)};
  return platform::encode_png(img).value();
}

TEST(BrowserPage, HeadBlockPlacement) {
  const fs::path src = "/srv/網頁 a/page.html";
  // The block holds a percent-encoded file URL of the source's folder and an A4 page rule.
  const std::string block =
      "<base href=\"file:///srv/%E7%B6%B2%E9%A0%81%20a/\"><style>@page{size:A4}</style>";
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string big5_title = "\xA4\xA4\xA4\xE5";  // 中文 in Big5
  // The block goes right after the first tag starting with "<head" in any case, so "<header>"
  // matches too. With no head, or when the tag's closing > is 5000 spaces away, it goes at the
  // very start.
  const Row rows[] = {
      {"capital head", "<HTML><HEAD><title>x</title>", "<HTML><HEAD>" + block + "<title>x</title>"},
      {"no head", "<p>hi</p>", block + "<p>hi</p>"},
      {"header element matches", "<header>h</header><head>",
       "<header>" + block + "h</header><head>"},
      {"big5 before head", "<!-- " + big5_title + " --><head>t",
       "<!-- " + big5_title + " --><head>" + block + "t"},
      {"head tag ends too late", "<head" + std::string(5000, ' ') + ">x",
       block + "<head" + std::string(5000, ' ') + ">x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(web::html_with_head_block(row.in, src), row.out);
  }
}

TEST(BrowserPage, TextDecodingAndEscaping) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A BOM selects UTF-8 or UTF-16 in either byte order, and a trailing odd byte is dropped. Text
  // with no BOM that is not UTF-8 is read as Big5.
  const Row rows[] = {
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       "a&b",
       "a&b"},
      {"utf-16le bom", std::string("\xFF\xFE\x2D\x4E\x41\x00\x3D\xD8\x00\xDE", 10), "中A😀"},
      {"utf-16be bom odd byte", std::string("\xFE\xFF\x4E\x2D\x00", 5), "中"},
      {"plain utf-8", "文字 <ok>", "文字 <ok>"},
      {"big5", "\xA4\xA4\xA4\xE5 text", "中文 text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(web::decode_text_file(row.bytes), row.text);
  }
  // text_page escapes &, < and > but leaves quotes, so an existing "&amp;" becomes "&amp;amp;".
  const std::string page = web::text_page("a &amp; <b> \"q\"");
  EXPECT_NE(page.find("<pre>a &amp;amp; &lt;b&gt; \"q\"</pre>"), std::string::npos);
  // The flag chooses a landscape A4 page or a portrait page limited by height.
  EXPECT_NE(web::image_page("/i/x.png", true).find("size:A4 landscape;"), std::string::npos);
  EXPECT_NE(web::image_page("/i/x.png", false).find("max-height:273mm"), std::string::npos);
}

// Fake browsers: argv, missing output, incomplete output, no browser at all.
class FakeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // ZEDID_DOCPW is set so the argument test can check that the browser's environment receives it
    // empty.
    vars_.set("ZEDID_HOME", env_.data().string());
    vars_.set("ZEDID_DOCPW", "secret");
    // The leading dash checks that the page never reaches the browser as a switch.
    source_ = env_.root() / "in" / "-page.html";
    testsupport::write_file(source_, "<p>x</p>");
  }
  fs::path fake(const std::string& name, const std::string& body) {
    const fs::path exe = env_.root() / "bin" / name;
    // Each script first finds the --print-to-pdf= argument and keeps its path in $out, then runs
    // body. owner_all makes the script executable.
    testsupport::write_file(exe,
                            "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) "
                            "out=\"${a#--print-to-pdf=}\";; esac; done\n" +
                                body);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  testsupport::IsolatedEnv env_;
  ScopedEnv vars_;
  fs::path source_;
};

TEST_F(FakeBrowser, ArgumentsAndRefusedOutputs) {
  const fs::path record = env_.root() / "argv";
  vars_.set("ZEDID_BROWSER",
            fake("ok", "printf '%s\\n' \"$@\" \"DOCPW=$ZEDID_DOCPW\" > '" + record.string() +
                           "'\nprintf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n")
                .string());
  const fs::path dest = env_.root() / "out.pdf";
  // This fake records its arguments one per line and writes a minimal PDF, so the conversion
  // succeeds.
  auto st = web::convert_with_browser(source_, dest, 20);
  ASSERT_TRUE(st.ok()) << st.error().text;
  const std::string argv = testsupport::read_file(record);
  EXPECT_EQ(argv.find("--allow-file-access-from-files"), std::string::npos);
  EXPECT_NE(argv.find("--headless\n"), std::string::npos);
  // --no-sandbox is expected only when running as root.
  EXPECT_EQ(argv.find("--no-sandbox\n") != std::string::npos, geteuid() == 0);
  EXPECT_NE(argv.find("--user-data-dir=" + util::data_subfolder("work").path.string()),
            std::string::npos);
  EXPECT_NE(argv.find("\nDOCPW=\n"), std::string::npos);
  // The page is the working copy, named by absolute path: never a switch.
  EXPECT_NE(argv.find("\n" + util::data_subfolder("work").path.string() + "/"), std::string::npos);

  const fs::path work = util::data_subfolder("work").path;
  struct Row {
    const char* name;
    std::string body;
  };
  // Writing no file and writing only the header are both refused as "no PDF".
  const Row rows[] = {{"writes nothing", "exit 0\n"},
                      {"writes only a header", "printf '%%PDF' > \"$out\"\n"}};
  for (const auto& row : rows) fake(row.name, row.body);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vars_.set("ZEDID_BROWSER", (env_.root() / "bin" / row.name).string());
    const auto start = std::chrono::steady_clock::now();
    auto failed = web::convert_with_browser(source_, env_.root() / "never.pdf", 20);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "瀏覽器沒有產生 PDF（檔案可能損壞或格式不支援）");
    // Each refusal takes at least three seconds, so the converter waits a while before deciding no
    // PDF came.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(fs::exists(env_.root() / "never.pdf"));
  }
  EXPECT_TRUE(fs::is_empty(work));

  // A browser that hangs is killed as a group at the time-out.
  const fs::path pids = env_.root() / "browser.pids";
  // The script starts a background sleep, records its pid and then the shell's, and waits. With a
  // one-second limit, both must be killed.
  vars_.set("ZEDID_BROWSER", fake("hang", "sleep 60 &\necho $! > '" + pids.string() +
                                              "'\necho $$ >> '" + pids.string() + "'\nwait\n")
                                 .string());
  auto hung = web::convert_with_browser(source_, env_.root() / "never.pdf", 1);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().text, "轉檔逾時");
  const std::string list = testsupport::read_file(pids);
  // The pid file holds one pid per line, and each one is looked up in /proc.
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find('\n', pos);
    const std::string proc = "/proc/" + list.substr(pos, end - pos) + "/stat";
    std::string stat = testsupport::read_file(proc);
    // SIGKILL lands asynchronously: give the kernel a moment.
    for (int i = 0; i < 40 && !stat.empty() && stat.find(") Z") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
      stat = testsupport::read_file(proc);
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos)
        << list.substr(pos, end - pos);
    pos = end + 1;
  }
  EXPECT_TRUE(fs::is_empty(work));

  // An empty ZEDID_BROWSER leaves no browser, which has its own message.
  vars_.set("ZEDID_BROWSER", "");
  auto missing = web::convert_with_browser(source_, env_.root() / "never.pdf", 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "找不到 Edge 或 Chrome，無法轉換網頁、圖片、文字檔");
  EXPECT_TRUE(fs::is_empty(work));
}

// The real browser, several pages at once.
// A browser whose disk fills ends as if all went well, its PDF cut short:
// the full folder is named, and nothing stays in work.
TEST_F(FakeBrowser, FullWorkIsNamed) {
  const fs::path work = util::data_subfolder("work").path;
  // The work folder gets its own small file system, so the fake's two million zero bytes overflow
  // it.
  testsupport::SmallDisk disk(work, 256);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  // The script exits 0 after a cut-off write, so only the full disk marks this as a failure.
  vars_.set("ZEDID_BROWSER", fake("fills",
                                  "printf '%%PDF-1.4\\n' > \"$out\"\n"
                                  "head -c 2000000 /dev/zero >> \"$out\"\nexit 0\n")
                                 .string());
  auto failed = web::convert_with_browser(source_, env_.root() / "never.pdf", 20);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "磁碟空間不足，無法寫入：" + work.string());
  EXPECT_FALSE(fs::exists(env_.root() / "never.pdf"));
  EXPECT_TRUE(fs::is_empty(work));
}

TEST(RealBrowser, PagesTextImagesAndNoLocalFileLeak) {
  testsupport::IsolatedEnv env;
  ScopedEnv vars;
  // Unsetting ZEDID_BROWSER makes find_browser look for an installed browser, which this test
  // needs.
  vars.set("ZEDID_BROWSER", std::nullopt);
  vars.set("ZEDID_HOME", env.data().string());
  ASSERT_TRUE(web::find_browser());
  const fs::path in = env.root() / "來源 資料";
  testsupport::write_file(
      in / "page.html",
      "<html><HEAD><title>t</title></HEAD><body><p>繁體中文網頁 Hello</p></body></html>");
  testsupport::write_file(in / "notes.txt", "Tom & Jerry <cat> 測試\n");
  testsupport::write_file(in / "big5.txt", "\xA4\xA4\xA4\xE5 Big5 line\n");
  testsupport::write_file(in / "wide.png", png(800, 600));
  platform::RgbaImage sq{300, 300, std::vector<uint8_t>(300 * 300 * 4, 90)};
  testsupport::write_file(in / "square.jpg", platform::encode_jpeg(sq, 80).value());
  testsupport::write_file(in / "secret.txt", "TOPSECRET-4711");
  // The page's script tries to read secret.txt from its own folder. The PDF must not show the
  // secret.
  testsupport::write_file(
      in / "attack.html",
      "<html><head></head><body><p id=o>start</p><script>"
      "try{var x=new XMLHttpRequest();x.open('GET','secret.txt',false);x.send();"
      "document.getElementById('o').textContent='got:'+x.responseText;}"
      "catch(e){document.getElementById('o').textContent='blocked';}</script></body></html>");

  struct Row {
    std::string file;
    std::string text;  // must appear
    std::string size;  // page size, pdfinfo's form
  };
  // 594.96 x 841.92 points is the expected portrait size, and the wide image comes out in the
  // swapped landscape size. An empty field skips that check.
  const std::vector<Row> rows = {
      {"page.html", "繁體中文網頁", "594.96 x 841.92"},
      {"notes.txt", "Tom & Jerry <cat>", "594.96 x 841.92"},
      {"big5.txt", "中文 Big5 line", ""},
      {"wide.png", "", "841.92 x 594.96"},
      {"square.jpg", "", "594.96 x 841.92"},
      {"attack.html", "", ""},
  };
  std::vector<std::future<util::Status>> runs;
  for (const auto& row : rows) {
    // Each row runs on its own thread. The file name is copied into the lambda, while "in" and
    // "env" are captured by reference and outlive the get calls below.
    runs.push_back(std::async(std::launch::async, [&, f = row.file] {
      return web::convert_with_browser(in / f, env.root() / (f + ".pdf"), 90);
    }));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].file);
    auto st = runs[i].get();
    ASSERT_TRUE(st.ok()) << st.error().text;
    const fs::path pdf = env.root() / (rows[i].file + ".pdf");
    const std::string text = pdf_text(pdf);
    if (!rows[i].text.empty()) {
      EXPECT_NE(text.find(rows[i].text), std::string::npos) << text;
    }
    if (!rows[i].size.empty()) EXPECT_EQ(page_size(pdf), rows[i].size);
  }
  EXPECT_EQ(pdf_text(env.root() / "attack.html.pdf").find("TOPSECRET"), std::string::npos);
  // The concurrent runs share one work folder, and all of them must clean up after themselves.
  EXPECT_TRUE(fs::is_empty(util::data_subfolder("work").path));
}

}  // namespace
