// The field-tree check counts the visits PDFium's field loading makes over a
// file as qpdf reads it (cross-reference data, updates in object streams,
// decryption), within PDFium's depth limit, and refuses only a count past
// its budget.
#include "pdfium/form_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "support/commands.h"
#include "support/pdf_updates.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using Verdict = pdfium::FormTreeCheck::Verdict;

// Numbered object bodies (gaps become null objects) with a correct table.
std::string file_of(const std::map<int, std::string>& objects) {
  std::vector<std::string> bodies(objects.rbegin()->first, "null");
  for (const auto& [n, body] : objects) bodies[n - 1] = body;
  return util::pdf_file_from_objects(bodies);
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [] /Count 0 >>";

std::map<int, std::string> form(std::map<int, std::string> fields) {
  fields[1] = kCatalog;
  fields[2] = kPages;
  return fields;
}

// Fields 4 .. 4 + levels - 1, each the parent of the next: listed once, or
// twice (a tree that doubles per level); a widget at the bottom.
std::map<int, std::string> chain(int levels, bool twice) {
  std::map<int, std::string> o;
  for (int n = 4; n < 4 + levels; ++n) {
    const std::string kid = std::to_string(n + 1) + " 0 R";
    o[n] = "<< /T (f" + std::to_string(n) + ") /Kids [" + kid + (twice ? " " + kid : "") + "] >>";
  }
  o[4 + levels] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /Rect [0 0 10 10] >>";
  return o;
}

std::string chain_form(int levels, bool twice) {
  auto o = form(chain(levels, twice));
  o[3] = "<< /Fields [4 0 R] >>";
  return file_of(o);
}

TEST(FormTree, CountsPdfiumsVisits) {
  std::map<int, std::string> twenty = form({});
  std::string fields;
  for (int n = 10; n < 30; ++n) {
    twenty[n] = "<< /T (f" + std::to_string(n) + ") /FT /Tx >>";
    fields += std::to_string(n) + " 0 R ";
  }
  twenty[3] = "<< /Fields [" + fields + "] >>";
  const std::string fake = "3 0 obj << /Fields [4 0 R 4 0 R] >> endobj";
  std::string nulls;
  for (int i = 0; i < 1200; ++i) nulls += "null ";
  const std::string long_list = file_of(form({{3, "<< /Fields [" + nulls + "] >>"}}));

  struct Row {
    const char* name;
    std::string file;
    Verdict verdict;
    uint64_t visits;
    uint64_t budget = pdfium::kFormFieldVisitBudget;
    uint64_t parse_budget = pdf_structure::kQpdfParseBudget;
  };
  // The tree of six fields again, in one object stream of an update.
  std::map<int, std::string> packed = chain(5, false);
  const std::string in_a_stream = testsupport::with_packed_update(chain_form(5, false), packed);
  const std::vector<Row> rows = {
      {"no form", file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, kPages}}), Verdict::kSound,
       0},
      {"a sound tree, kids in an array object",
       file_of(form({{3, "<< /Fields [4 0 R << /T (direct) /Kids 6 0 R >>] >>"},
                     {4, "<< /T (a) /Kids [5 0 R] >>"},
                     {5, "<< /T (b) >>"},
                     {6, "[7 0 R]"},
                     {7, "<< /T (c \\) (d)) >>"}})),
       Verdict::kSound, 4},
      {"a field listed in /Fields and again as a kid",
       file_of(form({{3, "<< /Fields [4 0 R 5 0 R] >>"},
                     {4, "<< /T (a) /Kids [5 0 R] >>"},
                     {5, "<< /T (b) /FT /Btn >>"}})),
       Verdict::kSound, 3},
      {"a kid that is its own parent is skipped",
       file_of(form({{3, "<< /Fields [4 0 R] >>"}, {4, "<< /T (a) /Kids [4 0 R] >>"}})),
       Verdict::kSound, 1},
      {"a loop of two ends at PDFium's depth",
       file_of(form({{3, "<< /Fields [4 0 R] >>"},
                     {4, "<< /T (a) /Kids [5 0 R] >>"},
                     {5, "<< /T (b) /Kids [4 0 R] >>"}})),
       Verdict::kSound, pdfium::kPdfiumFieldDepth + 1},
      {"a chain deeper than PDFium goes", chain_form(40, false), Verdict::kSound,
       pdfium::kPdfiumFieldDepth + 1},
      {"widgets listed many times end the walk",
       file_of(form({{3, "<< /Fields [4 0 R] >>"},
                     {4, "<< /T (a) /FT /Tx /Kids [5 0 R 5 0 R 5 0 R 5 0 R] >>"},
                     {5, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] >>"}})),
       Verdict::kSound, 1},
      {"a tree that doubles for 25 levels", chain_form(25, true), Verdict::kTooManyVisits,
       pdfium::kFormFieldVisitBudget + 1},
      {"stream data spelling an object",
       file_of(form({{3, "<< /Fields [4 0 R] >>"},
                     {4, "<< /T (a) >>"},
                     {8, testsupport::stream_object(fake)}})),
       Verdict::kSound, 1},
      {"as many visits as the budget", file_of(twenty), Verdict::kSound, 20, 20},
      {"one more than the budget", file_of(twenty), Verdict::kTooManyVisits, 20, 19},
      // 20 × 4 + 1,024 steps: a longer list is not read into memory.
      {"more entries in /Fields than the walk has steps", long_list, Verdict::kTooManyVisits, 21,
       20},
      {"not a PDF", "%PDF-1.7\nnothing here", Verdict::kUnreadable, 0},
      {"fields in an object stream", in_a_stream, Verdict::kSound, 6},
      {"an object stream qpdf may not parse whole", in_a_stream, Verdict::kTooCostly, 0,
       pdfium::kFormFieldVisitBudget, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pdfium::FormTreeCheck check =
        pdfium::check_form_field_tree(row.file, row.budget, row.parse_budget);
    EXPECT_EQ(check.verdict, row.verdict) << check.why;
    if (row.verdict == Verdict::kUnreadable) {
      EXPECT_FALSE(check.why.empty());
    } else {
      EXPECT_EQ(check.visits, row.visits);
    }
  }
}

// The tree is sound as first written; an update stored in an object stream
// makes every level list its kid twice. Then the same file encrypted with an
// empty user password (it opens without asking).
TEST(FormTree, SeesUpdatesInObjectStreamsAndEncryptedFiles) {
  const std::string sound = chain_form(25, false);
  ASSERT_EQ(pdfium::check_form_field_tree(sound).verdict, Verdict::kSound);
  std::map<int, std::string> doubled = chain(25, true);
  doubled.erase(4 + 25);  // the widget stays as it was
  const std::string updated = testsupport::with_packed_update(sound, doubled);
  EXPECT_EQ(pdfium::check_form_field_tree(updated).verdict, Verdict::kTooManyVisits);

  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "updated.pdf", locked = dir.path() / "locked.pdf";
  testsupport::write_file(plain, updated);
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", plain.string()}), 0);
  ASSERT_EQ(testsupport::run_command({"qpdf", "--object-streams=generate", "--encrypt", "", "owner",
                                      "256", "--", plain.string(), locked.string()}),
            0);
  const std::string encrypted = testsupport::read_file(locked);
  ASSERT_EQ(encrypted.find("/Kids"), std::string::npos) << "the tree is not in plain sight";
  EXPECT_EQ(pdfium::check_form_field_tree(encrypted).verdict, Verdict::kTooManyVisits);

  EXPECT_EQ(pdfium::form_tree_refusal(pdfium::check_form_field_tree(encrypted), "/tmp/表單.pdf"),
            "表單欄位樹載入時要走訪超過 200000 次，/tmp/表單.pdf 不畫表單欄位");
}

// Each verdict has a line of its own, naming the document.
TEST(FormTree, EachRefusalSaysWhy) {
  pdfium::FormTreeCheck check;
  const struct {
    Verdict verdict;
    const char* why;
    std::string line;
  } rows[] = {
      {Verdict::kSound, "", ""},
      {Verdict::kTooManyVisits, "", "表單欄位樹載入時要走訪超過 200000 次，報表 不畫表單欄位"},
      {Verdict::kTooCostly, "",
       "表單欄位樹要讓 qpdf 一次解析超過 150000 個物件，報表 不畫表單欄位"},
      {Verdict::kUnreadable, "xref not found",
       "表單欄位樹無法讀取（xref not found），報表 不畫表單欄位"},
  };
  for (const auto& row : rows) {
    check.verdict = row.verdict;
    check.why = row.why;
    EXPECT_EQ(pdfium::form_tree_refusal(check, "報表"), row.line);
  }
}

// `file` with the fields of `tree` (number to body) added by one update
// each, every one in an object stream of its own that lists `fillers`
// more objects: a writer that packs many objects per stream and puts each
// field in another.
std::string packed_apart(std::string file, const std::map<int, std::string>& tree, int fillers) {
  int filler = 100'000, own = 50'000;
  for (const auto& [number, body] : tree) {
    std::map<int, std::string> packed = {{number, body}};
    for (int i = 0; i < fillers; ++i) packed[filler++] = "<< /Filler true >>";
    file = testsupport::with_packed_update(file, packed, {}, 1, own);
    own += 2;
  }
  return file;
}

// A tree is judged by its shape, not by how its file is packed: what qpdf
// parses is bounded by what it holds at once (here 500 objects), and the
// file is read afresh past that.
TEST(FormTree, PackingDoesNotDropASoundTree) {
  std::map<int, std::string> twenty;
  std::string fields;
  for (int n = 10; n < 30; ++n) {
    twenty[n] = "<< /T (f" + std::to_string(n) + ") /FT /Tx >>";
    fields += std::to_string(n) + " 0 R ";
  }
  auto base = form({{3, "<< /Fields [" + fields + "] >>"}});
  for (int n = 10; n < 30; ++n) base[n] = "null";
  const std::string sound = packed_apart(file_of(base), twenty, 199);
  std::map<int, std::string> doubling = chain(25, true);
  const std::string doubled = packed_apart(chain_form(25, true), doubling, 199);
  const struct {
    const char* name;
    const std::string& file;
    uint64_t parse_budget;
    Verdict verdict;
    uint64_t visits;
  } rows[] = {
      {"20 fields in 20 streams of 200 objects", sound, 500, Verdict::kSound, 20},
      {"a doubling tree packed the same way", doubled, 500, Verdict::kTooManyVisits,
       pdfium::kFormFieldVisitBudget + 1},
      {"one stream alone lists more than qpdf may hold", sound, 199, Verdict::kTooCostly, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const pdfium::FormTreeCheck check =
        pdfium::check_form_field_tree(row.file, pdfium::kFormFieldVisitBudget, row.parse_budget);
    EXPECT_EQ(check.verdict, row.verdict) << check.why;
    EXPECT_EQ(check.visits, row.visits);
  }
  // The sound tree made qpdf parse all 20 streams, never more than two at once.
  EXPECT_GE(pdfium::check_form_field_tree(sound, pdfium::kFormFieldVisitBudget, 500).parsed,
            4'000u);
}

// Pieces the file's tables do not list, between two updates whose object
// streams hold the form and the pages: an object stream that inflates to
// millions of values (giving object 2, the pages, once more), and one whose
// 3,000 objects share one offset, a large array, and are the entries of
// /Fields and of a page's /Annots. A reader that takes objects from every
// object stream it finds parses the big array 6,000 times. The checks read
// what the tables list, in a process of their own whose largest resident
// size is read afterwards.
TEST(FormTree, UnlistedObjectStreamsCostNothing) {
  std::string zeros = "[";
  for (int i = 0; i < 3'000'000; ++i) zeros += "0 ";
  zeros += "]";
  std::string big = "[";
  for (int i = 0; i < 20'000; ++i) big += "1 ";
  big += "]";
  std::string shared_head, shared_refs;
  for (int n = 1000; n < 4000; ++n) {
    shared_head += std::to_string(n) + " 0 ";
    shared_refs += std::to_string(n) + " 0 R ";
  }
  const std::string shared_data = shared_head + big;
  const std::string shared = testsupport::stream_object(
      "/Type /ObjStm /N 3000 /First " + std::to_string(shared_head.size()), shared_data);

  std::string file = testsupport::with_packed_update(
      file_of({{1, kCatalog}}),
      {{2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
       {3, "<< /Fields [" + shared_refs + "] >>"},
       {5,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [" + shared_refs + "] >>"}});
  file += "8 0 obj\n" + testsupport::object_stream_body({{2, zeros}, {7, "null"}}) +
          "\nendobj\n9 0 obj\n" + shared + "\nendobj\n";
  file = testsupport::with_packed_update(file, {{6, "<< >>"}}, {}, 1, 902);
  ASSERT_LT(file.size(), 200'000u);

  testsupport::TempDir dir;
  const fs::path pdf = dir.path() / "unlisted.pdf", out = dir.path() / "out.txt";
  testsupport::write_file(pdf, file);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string probe = PDFIUM_PROBE_PATH, mode = "checks", path = pdf.string();
  char* argv[] = {probe.data(), mode.data(), path.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, probe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(testsupport::read_file(out), "FORM 0 0\nFLATTEN 0 0\n")
      << "the form and the pages are read as the tables list them";
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "KB";
}

}  // namespace
