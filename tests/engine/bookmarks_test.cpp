/*
 * Tests the bookmark engine in two ways. The first builds the qpdf JSON update that adds an
 * outline and drops entries whose page is out of range. The second writes entries into real files
 * and reads them back. Results are checked with outside tools (qpdf's JSON output and --check,
 * mutool, pdfinfo) as well as the engine's own read_outlines and open_pdf_file, so a fault shared
 * by writer and reader still shows. Each file test runs in an IsolatedEnv and ends by requiring
 * that the work folder under its data directory is absent or empty.
 */
#include "engine/navigation/bookmarks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <map>

#include "engine/document_ops.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs qpdf with the given arguments and parses its standard output as JSON. qpdf exits with 3 on
// success with warnings, so 3 passes as well as 0. Parsing is called with exceptions off, so
// output that cannot be parsed yields a discarded value instead of throwing.
json qpdf_json(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = testsupport::run_command(argv, &out);
  EXPECT_TRUE(rc == 0 || rc == 3) << rc;
  return json::parse(out, nullptr, false);
}

// True when the work folder was never made or holds nothing; the file tests use it to require that
// no temporary file is left behind.
bool work_is_empty(const testsupport::IsolatedEnv& env) {
  fs::path work = env.data() / "work";
  return !fs::exists(work) || fs::is_empty(work);
}

TEST(Bookmarks, UpdateDocumentForTwoEntries) {
  const json catalog = {{"/Type", "/Catalog"}, {"/Pages", "2 0 R"}, {"/Outlines", "9 0 R"}};
  const std::vector<std::string> pages = {"3 0 R", "4 0 R", "5 0 R", "6 0 R"};
  // With 20 as the highest object number, the new objects are numbered from 21: the outline root
  // is 21 and the two entries are 22 and 23, linked by /Next and /Prev. Entry pages are indexes
  // into `pages`, so index 3 resolves to the fourth reference, 6 0 R. Titles carry qpdf's u:
  // prefix for text strings. The catalog keeps its entries, /Outlines is pointed at the new root
  // and /PageMode is added.
  json got = engine::build_bookmark_update(20, "1 0 R", catalog, pages, {{"第一", 0}, {"第二", 3}});
  json expected = json::parse(R"({"qpdf": [
    {"jsonversion": 2, "pushedinheritedpageresources": false, "calledgetallpages": false,
     "maxobjectid": 20},
    {"obj:1 0 R": {"value": {"/Type": "/Catalog", "/Pages": "2 0 R", "/Outlines": "21 0 R",
                             "/PageMode": "/UseOutlines"}},
     "obj:21 0 R": {"value": {"/Type": "/Outlines", "/First": "22 0 R", "/Last": "23 0 R",
                              "/Count": 2}},
     "obj:22 0 R": {"value": {"/Title": "u:第一", "/Parent": "21 0 R", "/Dest": ["3 0 R", "/Fit"],
                              "/Next": "23 0 R"}},
     "obj:23 0 R": {"value": {"/Title": "u:第二", "/Parent": "21 0 R", "/Dest": ["6 0 R", "/Fit"],
                              "/Prev": "22 0 R"}}}]})");
  EXPECT_EQ(got, expected);

  // With four pages the valid indexes are 0 to 3, so b at 4 is dropped while a and c keep their
  // order.
  auto kept = engine::outline_entries_within_pages({{"a", 0}, {"b", 4}, {"c", 3}}, pages);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].title, "c");
}

TEST(Bookmarks, TitlesRoundTripAndOldOutlineIsReplaced) {
  testsupport::IsolatedEnv env;
  // A space and non-Latin characters in the file name exercise path handling.
  fs::path pdf = env.root() / "書 籤.pdf";
  util::TestPdfDocument doc = enginetest::labelled_pages("P", 3);
  // The file already holds an outline item on page index 1, which none of the new entries points
  // at.
  doc.outline = {{"Old", 1}};
  enginetest::write_pdf(pdf, doc);
  // The first title holds a quote and a backslash that must survive escaping; beyond points at
  // index 7 of a three-page file and is expected to be dropped.
  const std::vector<engine::BookmarkEntry> entries = {
      {"引號\"與\\反斜線", 0}, {"第 2 份", 2}, {"beyond", 7}};
  auto r = engine::add_file_bookmarks(pdf, entries);
  ASSERT_TRUE(r.ok()) << r.error().text;

  // Checked by qpdf itself, independently of read_outlines.
  json outlines = qpdf_json({"--json=2", "--json-key=outlines", pdf.string()})["outlines"];
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_EQ(outlines[0]["title"], "引號\"與\\反斜線");
  // qpdf counts pages from 1, so the entries at indexes 0 and 2 report 1 and 3.
  EXPECT_EQ(outlines[0]["destpageposfrom1"], 1);
  EXPECT_EQ(outlines[1]["title"], "第 2 份");
  EXPECT_EQ(outlines[1]["destpageposfrom1"], 3);

  // read_outlines gives the 0-based index, the same numbering the entries were written with.
  auto items = engine::read_outlines(pdf);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, entries[0].title);
  EXPECT_EQ(items[1].page, 2u);

  // The catalog keeps its pages and says to show the outline.
  json trailer = qpdf_json({"--json=2", "--json-key=qpdf", "--json-object=trailer", pdf.string()});
  std::string root = trailer["qpdf"][1]["trailer"]["value"]["/Root"];
  json cat = qpdf_json({"--json=2", "--json-key=qpdf", "--json-object=" + root, pdf.string()});
  json value = cat["qpdf"][1]["obj:" + root]["value"];
  EXPECT_TRUE(value.contains("/Pages"));
  EXPECT_EQ(value["/PageMode"], "/UseOutlines");
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", pdf.string()}), 0);
  EXPECT_TRUE(work_is_empty(env));
}

TEST(Bookmarks, EveryKindOfCrossReferenceAndReaderAgrees) {
  // A table, and the cross-reference streams qpdf writes with object
  // streams; other readers than qpdf must see the same outline.
  testsupport::IsolatedEnv env;
  const fs::path plain = env.root() / "plain.pdf";
  util::TestPdfDocument doc = enginetest::labelled_pages("P", 4);
  doc.outline = {{"Old", 1}};
  enginetest::write_pdf(plain, doc);
  const fs::path streams = env.root() / "streams.pdf";
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--object-streams=generate", plain.string(), streams.string()}),
            0);
  // Encrypted with an empty user password: opens without asking, and is
  // rewritten by qpdf rather than added on.
  const fs::path encrypted = env.root() / "encrypted.pdf";
  ASSERT_EQ(testsupport::run_command({"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(),
                                      encrypted.string()}),
            0);
  // Each file takes the same add and checks: a plain cross-reference table, qpdf's object-stream
  // output and the AES-256 encrypted copy.
  for (const fs::path& pdf : {plain, streams, encrypted}) {
    SCOPED_TRACE(pdf.filename().string());
    // The bytes before the call are kept so the incremental update can be checked as a prefix of
    // the new file.
    const std::string before = testsupport::read_file(pdf);
    auto r = engine::add_file_bookmarks(pdf, {{"甲 😀", 1}, {"乙", 3}});
    ASSERT_TRUE(r.ok()) << r.error().text;
    // The earlier revision stays byte for byte: the outline was added on.
    if (pdf != encrypted) EXPECT_EQ(testsupport::read_file(pdf).substr(0, before.size()), before);
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", pdf.string()}), 0);
    auto items = engine::read_outlines(pdf);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "甲 😀");
    EXPECT_EQ(items[0].page, 1u);
    EXPECT_EQ(items[1].page, 3u);
    std::string outline;
    ASSERT_EQ(testsupport::run_command({"mutool", "show", pdf.string(), "outline"}, &outline), 0);
    EXPECT_NE(outline.find("乙"), std::string::npos) << outline;
    // The file's own item stays, one level down, under the entry of its page.
    const size_t old_item = outline.find("\t\t\"Old\"\t#page=2");
    EXPECT_NE(old_item, std::string::npos) << outline;
    EXPECT_LT(outline.find("甲 😀"), old_item) << outline;
    EXPECT_LT(old_item, outline.find("乙")) << outline;
    std::string info;
    ASSERT_EQ(testsupport::run_command({"pdfinfo", pdf.string()}, &info), 0);
    // This is pdfinfo's fixed-width Pages line; the update must leave the count at four.
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    auto opened = engine::open_pdf_file(pdf);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(engine::page_count(opened.value()), 4u);
  }
  EXPECT_TRUE(work_is_empty(env));
}

TEST(Bookmarks, NothingToAddOrUnreadableFileLeavesTheFileAlone) {
  testsupport::IsolatedEnv env;
  fs::path pdf = env.root() / "a.pdf";
  enginetest::write_labelled_pdf(pdf, "P", 2);
  const std::string before = testsupport::read_file(pdf);
  // The file has two pages, so indexes 2 and 9 are both out of range. Nothing is left to add, the
  // call still succeeds and the bytes stay the same.
  auto r = engine::add_file_bookmarks(pdf, {{"x", 2}, {"y", 9}});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(testsupport::read_file(pdf), before);

  fs::path junk = env.root() / "junk.pdf";
  testsupport::write_file(junk, "not a pdf at all");
  auto bad = engine::add_file_bookmarks(junk, {{"x", 0}});
  ASSERT_FALSE(bad.ok());
  // rfind with start position 0 can match only at the beginning, so this checks that the message
  // begins with the program's PDF failure prefix.
  EXPECT_EQ(bad.error().text.rfind("PDF 處理失敗：", 0), 0u) << bad.error().text;
  EXPECT_EQ(testsupport::read_file(junk), "not a pdf at all");

  // A file with no outline and a file that does not exist both read as an empty list rather than
  // an error.
  EXPECT_TRUE(engine::read_outlines(pdf).empty());
  EXPECT_TRUE(engine::read_outlines(env.root() / "missing.pdf").empty());
  EXPECT_TRUE(work_is_empty(env));
}

}  // namespace
