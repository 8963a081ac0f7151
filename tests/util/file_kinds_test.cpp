/*
 * Table tests of the file-kind rules: extension_of, the Office kind of a path, whether a path is a
 * browser kind, and whether it is a convertible input.
 */
#include "util/file_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "support/test_env.h"

namespace util {
namespace {

namespace fs = std::filesystem;

TEST(FileKinds, ExtensionRule) {
  struct Row {
    const char* path;
    std::optional<std::string> ext;
  } rows[] = {
      {"a/b/report.PDF", "PDF"}, {".txt", std::nullopt},
      {"..", std::nullopt},      {"notes.", ""},
      {"a/.docx", std::nullopt}, {"archive.tar.xls", "xls"},
      {"noext", std::nullopt},   {"x.pdf/", std::nullopt},
      {"/", std::nullopt},       {"d.ir/file", std::nullopt},
      {"a\\b.txt", "txt"},
  };
  // extension_of keeps case and takes the text after the last dot of the final component:
  // "archive.tar.xls" gives "xls" and "notes." an empty string. A leading-dot name, "..", no dot,
  // a trailing slash, or a dot only in a folder name give none.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(extension_of(r.path), r.ext);
  }
}

TEST(FileKinds, OfficeKinds) {
  struct Row {
    const char* path;
    OfficeKind kind;
  } rows[] = {
      {"/x/Report.DOCX", OfficeKind::kWord},
      {"a.doc", OfficeKind::kWord},
      {"a.Rtf", OfficeKind::kWord},
      {"data.CSV", OfficeKind::kExcel},
      {"archive.tar.xls", OfficeKind::kExcel},
      {"b.xlsm", OfficeKind::kExcel},
      {"b.xlsx", OfficeKind::kExcel},
      {"slides.pptx", OfficeKind::kPowerPoint},
      {"s.PPT", OfficeKind::kPowerPoint},
      {".docx", OfficeKind::kNone},
      {"docx", OfficeKind::kNone},
      {"a.", OfficeKind::kNone},
      {"x/..", OfficeKind::kNone},
      {"m.docm", OfficeKind::kNone},
      {"m.xlsb", OfficeKind::kNone},
      {"m.ppsx", OfficeKind::kNone},
  };
  // Matching ignores case, CSV counts as Excel and RTF as Word, while docm, xlsb and ppsx get no
  // kind, as do names without a real extension.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(is_office_file(r.path), r.kind);
  }
  EXPECT_EQ(office_display_name(OfficeKind::kPowerPoint), "PowerPoint");
  EXPECT_EQ(office_display_name(OfficeKind::kNone), "");
}

TEST(FileKinds, BrowserKindAndConvertible) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  // The files exist so that is_convertible_input can look at them; x.pdf is a folder, link.pdf
  // links to report.PDF and dangling.pdf links to nothing.
  for (const char* name : {"report.PDF", "notes.TXT", "page.XHTML", "photo.Jfif", "notes.text",
                           "archive.zip", "photo.heic", ".txt", "notes.", "letter.docx", "p.md"})
    testsupport::write_file(d / name, "x");
  fs::create_directory(d / "x.pdf");
  fs::create_symlink(d / "report.PDF", d / "link.pdf");
  fs::create_symlink(d / "missing.pdf", d / "dangling.pdf");
  struct Row {
    const char* name;
    bool browser;
    bool convertible;
  } rows[] = {
      {"report.PDF", false, true},    {"report.pdf", false, false},  {"x.pdf", false, false},
      {"notes.TXT", true, true},      {"page.XHTML", true, true},    {"photo.Jfif", true, true},
      {"p.md", true, true},           {"missing.html", true, false}, {"notes.text", false, false},
      {"archive.zip", false, false},  {"photo.heic", false, false},  {".txt", false, false},
      {"notes.", false, false},       {"letter.docx", false, true},  {"link.pdf", false, true},
      {"dangling.pdf", false, false},
  };
  // Browser kind goes by extension alone, so missing.html counts although it does not exist, and
  // PDF is not a browser kind. Convertible needs an existing file behind the path, which rules out
  // the lower-case report.pdf, the folder and the dangling link but allows link.pdf.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = (d / r.name).native();
    EXPECT_EQ(is_browser_kind(path), r.browser);
    EXPECT_EQ(is_convertible_input(path), r.convertible);
  }
}

}  // namespace
}  // namespace util
