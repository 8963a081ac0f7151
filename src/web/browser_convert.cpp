/*
 * Prints a source file to PDF with a headless browser. convert_with_browser finds the browser and
 * sorts the source by its extension. It then writes a wrapper page or a patched HTML copy into a
 * work file, or hands the source itself to the browser. Next it spawns the browser with a
 * throwaway profile and output path, polls it until exit or the time-out, and waits briefly for a
 * complete PDF, which it copies to dest. Last it kills the process group and removes all three
 * work paths. Text sources are decoded from UTF-8, from UTF-16 with a byte order mark, or from
 * CP950 before they are HTML-escaped.
 */
#include "web/browser_convert.h"

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_ops.h"
#include "platform/file_url.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "platform/utf8_locale.h"
#include "util/data_folder.h"
#include "util/env.h"
#include "util/fd_io.h"
#include "util/file_kinds.h"
#include "util/html_escape.h"
#include "util/os_error.h"
#include "util/pdf_tail.h"
#include "util/utf8.h"

namespace web {
namespace {

using namespace std::chrono_literals;

// Both the exit poll and the output poll sleep this long between checks; kOutputWait bounds the
// output poll once the browser has exited.
constexpr auto kPollInterval = 100ms;
constexpr auto kOutputWait = 3s;
// Only this many leading bytes are searched for the head tag, so a head tag that starts or ends
// later leaves the block at byte 0.
constexpr size_t kHeadSearchBytes = 4096;
// With the 250 ms sleep in remove_profile, a profile is retried for about 20 × 250 ms = 5 s before
// it is left in place.
constexpr int kProfileRemoveAttempts = 20;

const char kNotFound[] = "找不到 Edge 或 Chrome，無法轉換網頁、圖片、文字檔";
const char kNoPdf[] = "瀏覽器沒有產生 PDF（檔案可能損壞或格式不支援）";

// A path qualifies only if stat succeeds on it, it names a regular file (stat follows symbolic
// links), and this process may execute it.
bool usable_program(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// Combines a high surrogate followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
// = U+1F600. An unpaired surrogate of either kind becomes U+FFFD.
std::string decode_utf16(std::string_view b, bool little_endian) {
  std::string out;
  const size_t n = b.size() / 2;  // an odd last byte is dropped
  auto unit = [&](size_t i) -> char32_t {
    auto lo = static_cast<unsigned char>(b[2 * i + (little_endian ? 0 : 1)]);
    auto hi = static_cast<unsigned char>(b[2 * i + (little_endian ? 1 : 0)]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      util::append_utf8(out, 0xFFFD);
    } else {
      util::append_utf8(out, u);
    }
  }
  return out;
}

// Text that is neither UTF-8 nor marked UTF-16 is read as Big5 (code page
// 950): the interface is Traditional Chinese, so that is what such files
// are. Bytes that are not Big5 become U+FFFD.
std::string decode_cp950(std::string_view b) {
  // If the converter cannot be opened, the result is empty, so the text page prints an empty pre
  // block.
  iconv_t cd = iconv_open("UTF-8", "CP950");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  std::string in(b);
  char* src = in.data();
  size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    // iconv advances src, left, dst and room, so whatever it converted before it stopped is
    // appended even when it reports an error.
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means buf filled: the loop drains it and resumes at the same src. Any other
      // error emits one U+FFFD, skips exactly one input byte and resumes there.
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";  // EILSEQ or a cut-off character at the end
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

// Repeats remove_all until the profile no longer exists, sleeping 250 ms between tries. After the
// last try it returns without reporting that the folder is still there.
void remove_profile(const fs::path& profile) {
  for (int attempt = 0; attempt < kProfileRemoveAttempts; ++attempt) {
    std::error_code ec;
    fs::remove_all(profile, ec);
    if (!fs::exists(profile, ec)) return;
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace

// Matches on the lower-cased extension, so "Photo.JPG" is an image. Any extension that begins with
// "mht" is a web archive. Anything else, including no extension, is HTML.
SourceKind source_kind(const fs::path& source) {
  const std::string ext = util::ascii_lower(util::extension_of(source.string()).value_or(""));
  for (const char* e : {"jpg", "png", "gif", "bmp", "svg", "jpeg", "jfif", "webp", "avif"})
    if (ext == e) return SourceKind::kImage;
  for (const char* e : {"txt", "log", "md", "ini", "json", "xml", "yaml", "yml", "cfg", "nfo"})
    if (ext == e) return SourceKind::kText;
  if (ext.compare(0, 3, "mht") == 0) return SourceKind::kWebArchive;
  return SourceKind::kHtml;
}

// Either UTF-16 byte order mark counts; the UTF-8 mark does not.
bool starts_with_utf16_bom(std::string_view b) {
  return b.size() >= 2 &&
         ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'));
}

std::optional<fs::path> find_browser() {
  // A set variable decides on its own: if it is empty or not a usable program, no browser is
  // found, and PATH is not searched.
  if (const auto& forced = util::env().zedid_browser) {
    if (forced->empty() || !usable_program(*forced)) return std::nullopt;
    return fs::path(*forced);
  }
  for (const char* name :
       {"microsoft-edge", "google-chrome", "chromium", "chromium-headless-shell"})
    if (auto found = platform::find_program(name)) return found;
  for (const char* p : {"/usr/lib/chromium/chromium", "/usr/lib/chromium/chromium-headless-shell"})
    if (usable_program(p)) return fs::path(p);
  return std::nullopt;
}

util::Result<fs::path> write_file_or_text(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the write fail instead of following a symbolic link at the final component.
  // The error is built from the returned errno, with the parent folder passed along.
  if (int err = util::write_new_or_truncate(path, bytes, 0600, O_NOFOLLOW); err != 0)
    return util::os_error(err, {}, path.parent_path());
  return path;
}

std::optional<size_t> find_tag_end(std::string_view text, size_t pos) {
  size_t gt = text.find('>', pos);
  if (gt == std::string_view::npos) return std::nullopt;
  return gt + 1;
}

std::string decode_text_file(std::string_view b) {
  // Order matters here. A UTF-8 mark is stripped and the rest decoded lossily; a UTF-16 mark picks
  // the byte order; unmarked valid UTF-8, empty input included, is kept byte for byte; only the
  // rest goes to CP950.
  if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) return util::lossy_utf8(b.substr(3));
  if (b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xFE') return decode_utf16(b.substr(2), true);
  if (b.size() >= 2 && b[0] == '\xFE' && b[1] == '\xFF') return decode_utf16(b.substr(2), false);
  if (util::is_valid_utf8(b)) return std::string(b);
  return decode_cp950(b);
}

std::string text_page(std::string_view bytes) {
  // The decoded text is escaped into a pre block that wraps long lines and may break inside words,
  // so lines are not cut at the A4 edge.
  return "<!doctype html><meta charset=\"utf-8\"><style>@page{size:A4;margin:15mm}body{margin:0}"
         "pre{margin:0;white-space:pre-wrap;word-break:break-all;font:10.5pt "
         "Consolas,MingLiU,monospace}</style><pre>" +
         util::html_escape(decode_text_file(bytes), util::HtmlQuotes::kKeep) + "</pre>";
}

std::string image_page(const fs::path& image, bool landscape) {
  // The 273 and 186 mm heights stay under the 277 and 190 mm that A4 leaves inside 10 mm margins,
  // and object-fit keeps the image's aspect ratio.
  return std::string("<!doctype html><meta charset=\"utf-8\"><style>@page{size:A4 ") +
         (landscape ? "landscape" : "portrait") +
         ";margin:10mm}html,body{margin:0}body{display:flex;justify-content:center}"
         "img{max-width:100%;max-height:" +
         (landscape ? "186" : "273") + "mm;object-fit:contain}</style><img src=\"" +
         platform::to_file_url_path(image) + "\">";
}

std::string html_with_head_block(std::string_view content, const fs::path& source) {
  // Searched in the raw bytes: in a Big5 or other non-UTF-8 page a position
  // in decoded text would not be the same byte position.
  const std::string head = util::ascii_lower(std::string(content.substr(0, kHeadSearchBytes)));
  // Stays 0 when there is no head tag, or when its '>' lies beyond the searched bytes; the block
  // then goes at the very start.
  size_t insert_at = 0;
  if (size_t open = head.find("<head"); open != std::string::npos) {
    if (auto end = find_tag_end(head, open)) insert_at = *end;
  }
  std::error_code ec;
  // The base address is the source's own folder, so relative links and images resolve there even
  // though the browser reads a copy in work/.
  const fs::path folder = fs::absolute(source, ec).parent_path();
  const std::string block =
      "<base href=\"" + platform::to_file_url_path(folder) + "/\"><style>@page{size:A4}</style>";
  // Positions found in the lower-cased copy are valid in content, because ascii_lower keeps every
  // byte in its place.
  std::string page(content.substr(0, insert_at));
  page += block;
  page += content.substr(insert_at);
  return page;
}

// Fixed switches follow argv[0]. --no-sandbox is added only as root. The profile and output paths
// come next, and the page path always comes last.
std::vector<std::string> browser_arguments(const fs::path& browser, const fs::path& profile,
                                           const fs::path& output, const fs::path& page,
                                           bool as_root) {
  std::vector<std::string> a = {browser.string(), "--headless", "--disable-gpu", "--no-first-run",
                                "--no-default-browser-check", "--disable-extensions",
                                "--disable-sync", "--no-pdf-header-footer",
                                "--print-to-pdf-no-header",
                                "--run-all-compositor-stages-before-draw",
                                // Nothing to fetch for a print; the network may be closed.
                                "--disable-background-networking", "--disable-component-update"};
  // Chromium refuses to start as root inside its sandbox.
  if (as_root) a.push_back("--no-sandbox");
  a.push_back("--user-data-dir=" + profile.string());
  a.push_back("--print-to-pdf=" + output.string());
  a.push_back(page.string());  // absolute, so it can never read as a switch
  return a;
}

// Returns Ok only after a complete PDF was copied to dest. Every return after the work paths are
// named calls clean_up first.
util::Status convert_with_browser(const fs::path& source_in, const fs::path& dest, int timeout_s) {
  auto browser = find_browser();
  if (!browser) return util::make_error(kNotFound);

  std::error_code ec;
  const fs::path source = fs::absolute(source_in, ec);
  // These calls only pick names; the page file is written below, and the browser creates the PDF
  // and the profile.
  const fs::path page_path = util::new_work_file_path("html");
  const fs::path out_path = util::new_work_file_path("pdf");
  const fs::path profile = util::new_work_file_path("prof");
  auto clean_up = [&] {
    std::error_code ignored;
    fs::remove(page_path, ignored);
    fs::remove(out_path, ignored);
    remove_profile(profile);
  };

  // For web archives and UTF-16 pages, page becomes the source itself and page_text stays empty,
  // so nothing is written to page_path.
  fs::path page = page_path;
  std::optional<std::string> page_text;
  const SourceKind kind = source_kind(source);
  if (kind == SourceKind::kImage) {
    bool landscape = false;
    // An image that cannot be read or decoded still gets a portrait page; the browser then tries
    // to load it on its own.
    if (auto bytes = platform::read_file(source)) {
      if (auto img = platform::decode_image(*bytes)) landscape = img->width > img->height;
    }
    page_text = image_page(source, landscape);
  } else {
    auto bytes = platform::read_file(source);
    if (!bytes) {
      clean_up();
      return util::make_error("讀不到檔案：" + bytes.error().text);
    }
    if (kind == SourceKind::kText) {
      page_text = text_page(*bytes);
    } else if (kind == SourceKind::kWebArchive || starts_with_utf16_bom(*bytes)) {
      page = source;
    } else {
      page_text = html_with_head_block(*bytes, source);
    }
  }
  if (page_text) {
    auto written = write_file_or_text(page_path, *page_text);
    if (!written) {
      clean_up();
      return written.error();
    }
  }

  // The browser runs without ZEDID_DOCPW, under a UTF-8 locale and in its own process group, so
  // the whole group can be killed at the end.
  platform::SpawnOptions o;
  o.argv = browser_arguments(*browser, profile, out_path, page, geteuid() == 0);
  o.env_unset = {"ZEDID_DOCPW"};
  o.env_set = platform::utf8_locale_env();
  o.new_process_group = true;
  o.die_with_parent = true;
  auto started = platform::spawn(o);
  if (!started) {
    clean_up();
    const auto& e = started.error();
    // The reason (an errno text) is for the log; the user reads which program.
    return util::make_error(util::ErrorKind::kNotStarted, "無法啟動瀏覽器：" + e.text, e.detail);
  }
  platform::Child child = std::move(started.value());
  const auto start = std::chrono::steady_clock::now();
  // The time-out counts from spawn: with timeout_s 60, the browser runs about 60 s, plus at most
  // one 100 ms sleep.
  while (!child.poll()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout_s)) {
      child.kill_and_reap();
      clean_up();
      return util::make_error(util::ErrorKind::kTimedOut, "轉檔逾時");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Renderer processes of the group may still be flushing the file.
  const auto exited = std::chrono::steady_clock::now();
  // Rechecked every 100 ms for up to 3 s after the leader exits; the first complete result ends
  // the wait.
  bool complete = util::looks_like_complete_pdf(out_path);
  while (!complete && std::chrono::steady_clock::now() - exited < kOutputWait) {
    std::this_thread::sleep_for(kPollInterval);
    complete = util::looks_like_complete_pdf(out_path);
  }
  util::Status result = util::Ok{};
  if (!complete) {
    // An incomplete file is refused too: a cut-off PDF is not a result. A
    // browser whose disk filled leaves one and says nothing.
    const fs::path folder = out_path.parent_path();
    // A full output folder is reported as a disk-full error instead of the general no-PDF message.
    result =
        util::folder_is_full(folder) ? util::disk_full_error(folder) : util::make_error(kNoPdf);
  } else if (auto copied = util::copy_file_with_message(out_path, dest); !copied) {
    result = util::prefixed_error(copied.error(), "無法寫入：");
  }
  // The leader is gone; helpers it left in its group go too (the group id
  // cannot be reused while any member lives).
  kill(-child.pid(), SIGKILL);
  clean_up();
  return result;
}

}  // namespace web
