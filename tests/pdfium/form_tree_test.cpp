// The field-tree check reads a file's objects itself (plain, in object
// streams, redefined by a later update) and refuses repeated references and
// trees larger than its budget.
#include "pdfium/form_tree.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

namespace {

using Verdict = pdfium::FormTreeCheck::Verdict;

// A file of numbered object bodies and a trailer naming object 1; no
// cross-reference table (the check does not read one).
std::string file_of(const std::map<int, std::string>& objects, const std::string& tail = "") {
  std::string out = "%PDF-1.7\n";
  for (const auto& [n, body] : objects) out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  return out + "trailer\n<< /Root 1 0 R >>\n" + tail + "%%EOF\n";
}

// An object stream holding the given objects, compressed unless `raw_data`
// replaces its data.
std::string object_stream(const std::map<int, std::string>& objects,
                          const std::string& raw_data = "") {
  std::string head, body;
  for (const auto& [n, text] : objects) {
    head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  std::string data = raw_data;
  if (data.empty()) {
    const std::string plain = head + body;
    uLongf size = compressBound(plain.size());
    data.resize(size);
    compress(reinterpret_cast<Bytef*>(data.data()), &size,
             reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    data.resize(size);
  }
  return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
         std::to_string(head.size()) + " /Filter /FlateDecode /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>";

TEST(FormTree, VerdictsOnTheTreesAFileHolds) {
  std::map<int, std::string> twenty;
  twenty[1] = kCatalog;
  std::string fields;
  for (int n = 10; n < 30; ++n) {
    twenty[n] = "<< /T (f" + std::to_string(n) + ") >>";
    fields += std::to_string(n) + " 0 R ";
  }
  twenty[3] = "<< /Fields [" + fields + "] >>";

  struct Row {
    const char* name;
    std::string file;
    Verdict verdict;
    uint32_t object = 0;
  };
  const std::vector<Row> rows = {
      {"no form", file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}}), Verdict::kSound},
      {"a sound tree, kids in an array object",
       file_of({{1, kCatalog},
                {3, "<< /Fields [4 0 R << /T (direct) /Kids 6 0 R >>] >>"},
                {4, "<< /T (a) /Kids [5 0 R] >>"},
                {5, "<< /T (b) >>"},
                {6, "[7 0 R]"},
                {7, "<< /T (c \\) (d)) >>"}}),
       Verdict::kSound},
      {"a kid listed twice",
       file_of({{1, kCatalog}, {3, "<< /Fields [4 0 R] >>"}, {4, "<< /Kids [5 0 R 5 0 R] >>"}}),
       Verdict::kRepeatedReference, 5},
      {"a loop back to the top",
       file_of({{1, kCatalog}, {3, "<< /Fields [4 0 R] >>"}, {4, "<< /Kids [4 0 R] >>"}}),
       Verdict::kRepeatedReference, 4},
      {"repeats inside an object stream",
       file_of({{1, kCatalog},
                {9, object_stream({{3, "<< /Fields [4 0 R] >>"},
                                   {4, "<< /Kids [5 0 R 5 0 R] >>"},
                                   {5, "<< /T (x) >>"}})}}),
       Verdict::kRepeatedReference, 5},
      {"a later update replaces the tree",
       file_of({{1, kCatalog}, {3, "<< /Fields [4 0 R 4 0 R] >>"}},
               "4 0 obj\n<< /T (y) >>\nendobj\n3 0 obj\n<< /Fields [4 0 R] >>\nendobj\n"
               "trailer\n<< /Root 1 0 R /Prev 9 >>\n"),
       Verdict::kSound},
      {"an object stream that cannot be opened",
       file_of({{1, kCatalog}, {9, object_stream({{3, "<< >>"}}, "scrambled bytes")}}),
       Verdict::kUnreadable},
      {"more fields than the budget", file_of(twenty), Verdict::kTooManyNodes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pdfium::FormTreeCheck check = pdfium::check_form_field_tree(row.file, 15);
    EXPECT_EQ(check.verdict, row.verdict);
    if (row.verdict == Verdict::kRepeatedReference) EXPECT_EQ(check.object, row.object);
  }
}

TEST(FormTree, StreamDataDoesNotReadAsObjects) {
  // A content stream whose bytes spell a later "3 0 obj" must not replace
  // the real object 3.
  const std::string fake = "3 0 obj << /Fields [4 0 R 4 0 R] >> endobj";
  const std::string file = file_of(
      {{1, kCatalog},
       {3, "<< /Fields [4 0 R] >>"},
       {4, "<< /T (a) >>"},
       {8, "<< /Length " + std::to_string(fake.size()) + " >>\nstream\n" + fake + "\nendstream"}});
  EXPECT_EQ(pdfium::check_form_field_tree(file).verdict, Verdict::kSound);
}

}  // namespace
