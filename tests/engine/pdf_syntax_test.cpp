/*
 * Tests the PDF text helpers: splitting dictionaries and arrays, finding indirect references and
 * writing text strings as hex. Values are kept exactly as written, and anything that is not one
 * whole well-formed object is refused.
 */
#include "engine/pdf_syntax.h"

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(PdfSyntax, DictionaryEntriesKeepTheirValuesWhole) {
  // Entries come back in written order. The escaped parenthesis in /Lang does not end its string,
  // so the value runs to the last closing one.
  auto d = engine::split_pdf_dictionary(
      "<< /Pages 2 0 R /Type /Catalog /Names << /Dests 7 0 R >> /Lang (en\\) (x)) "
      "/ID [ <a7> <e6> ] /Count 12 /Open true /Mark null /Pair [3 4] >>");
  ASSERT_TRUE(d);
  const Entries want = {
      {"Pages", "2 0 R"},      {"Type", "/Catalog"},    {"Names", "<< /Dests 7 0 R >>"},
      {"Lang", "(en\\) (x))"}, {"ID", "[ <a7> <e6> ]"}, {"Count", "12"},
      {"Open", "true"},        {"Mark", "null"},        {"Pair", "[3 4]"}};
  EXPECT_EQ(*d, want);
  // "3 4" without R is two numbers: the second one has no key.
  EXPECT_FALSE(engine::split_pdf_dictionary("<< /Weird 3 4 >>"));
}

TEST(PdfSyntax, MalformedTextIsRefusedAndPrefixesAreReadWhenAsked) {
  // In order: empty text, an unclosed dictionary, an unclosed array, a number where a key belongs,
  // an array, an unclosed string and text after the end.
  for (const char* bad : {"", "<< /A 1", "<< /A [1 2 >>", "<< 1 2 >>", "[1]", "<< /A (open >>",
                          "<< /A 1 >> trailing"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(engine::split_pdf_dictionary(bad));
  }
  // With true, bytes after the dictionary are allowed, here stream data.
  auto lead =
      engine::split_leading_pdf_dictionary("<< /Size 9 /Root 1 0 R >>\nstream\n\x01\x02", true);
  ASSERT_TRUE(lead);
  ASSERT_EQ(lead->size(), 2u);
  EXPECT_EQ((*lead)[1].second, "1 0 R");
}

TEST(PdfSyntax, ReferencesAreFoundOutsideStringsAndArraysSplitWhole) {
  using Spans = std::vector<std::pair<size_t, size_t>>;
  const std::string value = "<< /A 12 0 R /B [ 3 4 5 0 R (6 0 R) ] /C [ 1.5 0 R ] /D 7 0 R >>";
  auto spans = engine::pdf_reference_spans(value);
  ASSERT_TRUE(spans);
  std::vector<std::string> found;
  for (auto [at, size] : *spans) found.push_back(value.substr(at, size));
  // "3 4 5 0 R" is two numbers and a reference; "1.5 0 R" no reference.
  EXPECT_EQ(found, (std::vector<std::string>{"12 0 R", "5 0 R", "7 0 R"}));
  EXPECT_EQ(engine::pdf_reference_spans("/Fit"), Spans{});
  EXPECT_FALSE(engine::pdf_reference_spans("[ 1 2"));

  // The bracket inside (a]b) is string content and does not close the array.
  auto array = engine::split_pdf_array("[ 8 0 R /XYZ 0 150 null << /K 1 >> (a]b) ]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array,
            (std::vector<std::string>{"8 0 R", "/XYZ", "0", "150", "null", "<< /K 1 >>", "(a]b)"}));
  EXPECT_FALSE(engine::split_pdf_array("<< /A 1 >>"));
  EXPECT_FALSE(engine::split_pdf_array("[ 1 ] 2"));
}

TEST(PdfSyntax, TextStringsAreUtf16WithSurrogates) {
  EXPECT_EQ(engine::pdf_text_string("A甲"), "<FEFF00417532>");
  // U+1F600 minus 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten bits,
  // 0x200, give DE00.
  EXPECT_EQ(engine::pdf_text_string("😀"), "<FEFFD83DDE00>");
  // A byte that is not UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(engine::pdf_text_string("\xff"), "<FEFFFFFD>");
}

}  // namespace
