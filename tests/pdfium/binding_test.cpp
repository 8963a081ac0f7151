/*
 * Tests the PDFium binding against real PDF bytes made by util::write_test_pdf: the fixed order of
 * its entry-name table, what a process whose library cannot be bound reports and falls back to,
 * how load failures become messages, and that saving leaves a document open for further work. It
 * also covers how PdfDoc moves and closes, and whether threads can load, render and save side by
 * side. Temporary files live under an IsolatedEnv root, and qpdf and pdfinfo run as outside
 * programs to build or check files the binding reads or writes.
 */
#include "pdfium/pdfium_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/document_ops.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace pdfium {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

// Copies the characters one for one into the byte vector that load_pdf_from_bytes takes.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A trailing newline gives no empty last element, so probe output ending in a newline compares
// equal to the expected list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// names[32] is the 33rd entry, which is the one the stub library in the next test lacks.
TEST(PdfiumBinding, EntryTableOrder) {
  const auto& names = pdfium_entry_names();
  ASSERT_GE(names.size(), 54u);
  EXPECT_EQ(names[0], "FPDF_InitLibrary");
  EXPECT_EQ(names[1], "FPDF_LoadMemDocument64");
  EXPECT_EQ(names[32], "FPDF_ImportNPagesToOne");
  EXPECT_EQ(names[48], "FPDFImageObj_GetBitmap");
  EXPECT_EQ(names[53], "FPDFBitmap_GetFormat");
  // The set's size equals the vector's size only when no name appears twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

// A failed binding stays failed for the process, and every operation falls
// back without touching the library.
TEST(PdfiumBinding, UnusableLibraryGivesItsMessageAndFallbacks) {
  struct Row {
    const char* name;
    std::string library;
    std::string message;
  };
  const Row rows[] = {
      {"entry 33 missing", PDFIUM_STUB32_PATH, "PDFium 缺少 FPDF_ImportNPagesToOne"},
      {"no such file", "/nonexistent/libpdfium.so", "PDFium 載入失敗"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    // The probe runs as a process of its own, so a binding that failed for good there cannot
    // affect this test process. Its exit code is ignored and only its output lines are checked.
    testsupport::run_command({PDFIUM_PROBE_PATH, "binding", row.library}, &out);
    // The first two lines show the same message on a second load, proving the failure is kept
    // rather than retried. The next three are the fallback answers, and NEW shows that making a
    // new document reports the message too.
    const std::vector<std::string> expected = {
        "LOAD " + row.message, "LOAD " + row.message, "COUNT 0",
        "SIZE 595 842",        "TEXT [] []",          "NEW " + row.message,
    };
    EXPECT_EQ(lines_of(out), expected);
  }
}

TEST(PdfiumBinding, LoadFailures) {
  IsolatedEnv env;
  const fs::path plain = env.root() / "plain.pdf";
  const fs::path locked = env.root() / "locked.pdf";
  testsupport::write_file(plain, util::write_test_pdf(util::numbered_test_pages(1)));
  // qpdf's --encrypt takes the user password, the owner password and the key length, so this file
  // needs the password u to open.
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--encrypt", "u", "o", "256", "--", plain.string(), locked.string()}),
            0);
  util::TestPdfDocument no_pages;
  // No pages, encrypted with an empty user password (PDFium opens it), the
  // trailer's key spelled with an escape: a scan of the bytes misses it.
  const fs::path empty_locked = env.root() / "empty-locked.pdf";
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--empty", "--encrypt", "", "o", "256", "--", empty_locked.string()}),
            0);
  std::string escaped = testsupport::read_file(empty_locked);
  // rfind finds the last /Encrypt, the trailer's key. The replacement is 8 characters long, the
  // length of /Encrypt, and #79 is the PDF name escape for y, so a reader still sees /Encrypt.
  const size_t key = escaped.rfind("/Encrypt");
  ASSERT_NE(key, std::string::npos);
  escaped.replace(key, 8, "/Encr#79pt");

  struct Row {
    const char* name;
    std::string bytes;
    std::string pattern;
  };
  // The patterns are regular expressions because the error number PDFium reports may vary.
  // regex_match must match the whole message.
  const Row rows[] = {
      {"password", testsupport::read_file(locked), "這份 PDF 有密碼保護，請先解除"},
      {"garbage", "%PDF-1.7 garbage", "不是完整的 PDF（錯誤 [0-9]+）"},
      {"empty", "", "不是完整的 PDF（錯誤 [0-9]+）"},
      {"no pages", util::write_test_pdf(no_pages), "這份 PDF 沒有任何頁面"},
      {"no pages, encrypted", escaped, "這份 PDF 有密碼保護，請先解除"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = load_pdf_from_bytes(bytes_of(row.bytes));
    ASSERT_FALSE(doc);
    EXPECT_TRUE(std::regex_match(doc.error().text, std::regex(row.pattern))) << doc.error().text;
  }
}

TEST(PdfiumBinding, SavingLeavesTheDocumentOpenForMoreWork) {
  IsolatedEnv env;
  auto doc = load_pdf_from_bytes(bytes_of(util::write_test_pdf(util::numbered_test_pages(3))));
  ASSERT_TRUE(doc) << doc.error().text;
  // The first save is followed by an edit and a second save of the same document; this would fail
  // if saving closed or consumed it.
  auto first = save_pdf_to_bytes(*doc);
  ASSERT_TRUE(first);
  ASSERT_TRUE(engine::add_blank_page(*doc, 300, 400));
  auto second = save_pdf_to_bytes(*doc);
  ASSERT_TRUE(second);

  // pdfinfo pads after the colon, so these strings must keep its exact spacing.
  const std::pair<std::vector<uint8_t>*, const char*> saved[] = {{&*first, "Pages:           3"},
                                                                 {&*second, "Pages:           4"}};
  for (const auto& [bytes, pages] : saved) {
    const fs::path file = env.root() / "saved.pdf";
    testsupport::write_file(file, std::string(bytes->begin(), bytes->end()));
    std::string info;
    ASSERT_EQ(testsupport::run_command({"pdfinfo", file.string()}, &info), 0);
    EXPECT_NE(info.find(pages), std::string::npos) << info;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", file.string()}), 0);
    // Each saved buffer must load again through the binding, not only pass qpdf's check.
    auto again = load_pdf_from_bytes(*bytes);
    EXPECT_TRUE(again);
  }
}

TEST(PdfiumBinding, PdfDocMovesWithoutMovingItsBytesAndClosesOnce) {
  IsolatedEnv env;
  auto loaded = load_pdf_from_bytes(bytes_of(util::write_test_pdf(util::numbered_test_pages(2))));
  ASSERT_TRUE(loaded);
  PdfDoc doc = std::move(*loaded);
  // The buffer's address is taken before the moves. The moved document must keep pointing at it,
  // so its bytes were neither copied nor reallocated.
  const uint8_t* data = doc.bytes().data();
  EXPECT_FALSE(loaded->is_open());

  PdfDoc moved(std::move(doc));
  EXPECT_EQ(moved.bytes().data(), data);
  EXPECT_FALSE(doc.is_open());
  EXPECT_EQ(engine::page_count(moved), 2u);

  // new_pdf_doc gives an open, empty document, which the move assignment below has to close before
  // taking the loaded one.
  auto other = engine::new_pdf_doc();
  ASSERT_TRUE(other);
  *other = std::move(moved);  // closes the empty document first
  EXPECT_EQ(engine::page_count(*other), 2u);
  close_pdf_doc(*other);
  EXPECT_FALSE(other->is_open());
  // Closing drops the bytes as well as the handle.
  EXPECT_TRUE(other->bytes().empty());
  close_pdf_doc(*other);  // a second close does nothing
  // No operation in this test left the engine lock held by this thread.
  EXPECT_FALSE(this_thread_holds_engine_lock());
}

// The lock makes PDFium's lack of thread safety invisible: threads working
// on documents of their own never see a failure or a crash.
TEST(PdfiumBinding, ManyThreadsLoadRenderAndSave) {
  IsolatedEnv env;
  util::TestPdfDocument spec = util::numbered_test_pages(4);
  spec.pages[0].rects.push_back({100, 100, 200, 200, 0.2f, 0.4f, 0.8f});
  // The rotated page makes the rendering path run on a turned page as well.
  spec.pages[1].rotate = 90;
  const std::string file = util::write_test_pdf(spec);

  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, so each thread works on page t % 4: eight threads over four pages
    // puts two threads on each page.
    threads.emplace_back([&, t] {
      // At least one round each, however loaded the machine is.
      do {
        ++rounds;
        auto doc = load_pdf_from_bytes(bytes_of(file));
        if (!doc) {
          ++failures;
          continue;
        }
        auto bitmap = engine::render_page_bitmap(*doc, t % 4, 60, 80);
        // numbered_test_pages puts the word Page on each page, so extracted text without it counts
        // as a failure.
        if (!bitmap || engine::page_text(*doc, t % 4).find("Page") == std::string::npos) ++failures;
        auto saved = save_pdf_to_bytes(*doc);
        // A save counts only if its bytes load again.
        if (!saved || !load_pdf_from_bytes(std::move(*saved))) ++failures;
      } while (std::chrono::steady_clock::now() < until);
    });
  }
  // Every thread is joined before the counters are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Because of the do-while, each of the eight threads does at least one round, so fewer than 8
  // rounds would mean a thread never ran.
  EXPECT_GE(rounds.load(), 8);
}

}  // namespace
}  // namespace pdfium
