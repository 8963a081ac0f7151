// What a merge keeps of every file merged: the outlines (under one item per
// file when the files are bookmarked by name, else one after another), the
// structure trees joined, and the layers with their default states even
// past the layer bound. Checked with qpdf, poppler and mutool.
#include "engine/navigation/merged_navigation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using config::PageRef;
using testsupport::command_output;
using testsupport::run_command;

using testsupport::stream_object;

// Three pages "{p}1".."{p}3" with a nested outline: "{p} chapter" (page 1)
// over "{p} section" (page 2) over "{p} subsection" (page 3), then
// "{p} appendix" (page 3).
std::string outlined_pdf(const std::string& p) {
  std::vector<std::string> o(15, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int k = 0; k < 3; ++k) {
    set(3 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::to_string(6 + k) + " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
    set(6 + k, stream_object("BT /F1 24 Tf 20 100 Td (" + p + std::to_string(k + 1) + ") Tj ET"));
  }
  set(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  set(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
  set(11, "<< /Title (" + p +
              " chapter) /Parent 10 0 R /Dest [3 0 R /Fit] /First 13 0 R /Last 13 0 R /Count 1 "
              "/Next 12 0 R >>");
  set(12, "<< /Title (" + p + " appendix) /Parent 10 0 R /Dest [5 0 R /Fit] /Prev 11 0 R >>");
  set(13, "<< /Title (" + p +
              " section) /Parent 11 0 R /Dest [4 0 R /XYZ 0 200 null] /First 14 0 R /Last 14 0 R "
              "/Count -1 >>");
  set(14, "<< /Title (" + p + " subsection) /Parent 13 0 R /Dest [5 0 R /Fit] >>");
  return util::pdf_file_from_objects(o);
}

// Two tagged pages "{p}1" and "{p}2": a document element over one
// paragraph per page, each holding its page's marked text.
std::string tagged_pdf(const std::string& p) {
  std::vector<std::string> o(25, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1, "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 20 0 R >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  for (int k = 0; k < 2; ++k) {
    set(3 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::to_string(6 + k) + " 0 R /StructParents " + std::to_string(k) +
                   " /Resources << /Font << /F1 9 0 R >> >> >>");
    set(6 + k, stream_object("/P << /MCID 0 >> BDC BT /F1 24 Tf 20 100 Td (" + p +
                             std::to_string(k + 1) + ") Tj ET EMC"));
  }
  set(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  set(20,
      "<< /Type /StructTreeRoot /K [21 0 R] /ParentTree 24 0 R /ParentTreeNextKey 2 "
      "/RoleMap << /" +
          p + "Para /P >> >>");
  set(21, "<< /Type /StructElem /S /Document /P 20 0 R /K [22 0 R 23 0 R] >>");
  set(22, "<< /Type /StructElem /S /P /P 21 0 R /Pg 3 0 R /K 0 >>");
  set(23, "<< /Type /StructElem /S /" + p + "Para /P 21 0 R /Pg 4 0 R /K 0 >>");
  set(24, "<< /Nums [0 [22 0 R] 1 [23 0 R]] >>");
  return util::pdf_file_from_objects(o);
}

// One page with a red square in a layer off by default and a blue one in
// a layer shown, in a file of `layers` layers, each with its intents.
std::string many_layers_pdf(int layers) {
  std::vector<std::string> o(static_cast<size_t>(10 + layers), "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  std::string ocgs;
  for (int k = 0; k < layers; ++k) {
    set(11 + k, "<< /Type /OCG /Name (L" + std::to_string(k) + ") /Intent [/View /Design] >>");
    ocgs += std::to_string(11 + k) + " 0 R ";
  }
  set(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + ocgs +
             "] /D << /OFF [11 0 R] >> >> >>");
  set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  set(3,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
      "/Properties << /H 11 0 R /S 12 0 R >> >> >>");
  set(4, stream_object("/OC /H BDC 1 0 0 rg 20 20 60 60 re f EMC /OC /S BDC 0 0 1 rg 120 120 60 "
                       "60 re f EMC"));
  return util::pdf_file_from_objects(o);
}

// Three pages "{p}1".."{p}3" whose destinations go by name: "a" (page a,
// left 0 top 150) and "b" (page b, fitted across at 100), as strings of
// the name tree or, `by_name`, as names of the catalog's /Dests
// dictionary. Page 1 links to "b" by /Dest and to "a" by a GoTo action.
std::string named_pdf(const std::string& p, int a, int b, bool by_name) {
  std::vector<std::string> o(12, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  auto page = [](int n) { return std::to_string(2 + n) + " 0 R"; };
  auto key = [&](const char* k) {
    return by_name ? std::string("/") + k : "(" + std::string(k) + ")";
  };
  const std::string dests = key("a") + " [" + page(a) + " /XYZ 0 150 null] " + key("b") +
                            " << /D [" + page(b) + " /FitH 100] >>";
  set(1, "<< /Type /Catalog /Pages 2 0 R " +
             (by_name ? "/Dests << " + dests + " >>"
                      : "/Names << /Dests << /Names [" + dests + "] >> >>") +
             " >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int k = 0; k < 3; ++k) {
    set(3 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::to_string(6 + k) + " 0 R /Resources << /Font << /F1 9 0 R >> >>" +
                   (k == 0 ? " /Annots [11 0 R 12 0 R]" : "") + " >>");
    set(6 + k, stream_object("BT /F1 24 Tf 20 100 Td (" + p + std::to_string(k + 1) + ") Tj ET"));
  }
  set(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string link = "/Type /Annot /Subtype /Link /Border [0 0 0] ";
  set(11, "<< " + link + "/Rect [0 0 50 50] /Dest " + key("b") + " >>");
  set(12, "<< " + link + "/Rect [50 0 100 50] /A << /S /GoTo /D " + key("a") + " >> >>");
  return util::pdf_file_from_objects(o);
}

// Every internal link as "page:target" (1-based), where MuPDF resolves it,
// joined with " ".
std::string links_text(const fs::path& pdf, const fs::path& scratch) {
  const fs::path script = scratch / "links.js";
  testsupport::write_file(script,
                          "var doc = new Document(scriptArgs[0]), out = [];\n"
                          "for (var i = 0; i < doc.countPages(); ++i) {\n"
                          "  var links = doc.loadPage(i).getLinks();\n"
                          "  for (var k = 0; k < links.length; ++k) {\n"
                          "    var u = links[k].uri || '';\n"
                          "    if (u.charAt(0) == '#') out.push((i + 1) + ':' + u.substring(1));\n"
                          "  }\n"
                          "}\n"
                          "print(out.join(' '));\n");
  std::string text = command_output({"mutool", "run", script.string(), pdf.string()});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The outline as "title@page[kids]" items joined with ",", as qpdf reads it
// (page 0: none).
std::string outline_text(const fs::path& pdf) {
  const auto doc = nlohmann::json::parse(
      command_output({"qpdf", "--json=2", "--json-key=outlines", pdf.string()}));
  std::function<std::string(const nlohmann::json&)> items = [&](const nlohmann::json& list) {
    std::string out;
    for (const auto& e : list) {
      if (!out.empty()) out += ",";
      out +=
          e["title"].get<std::string>() + "@" +
          std::to_string(e["destpageposfrom1"].is_number() ? e["destpageposfrom1"].get<int>() : 0);
      if (!e["kids"].empty()) out += "[" + items(e["kids"]) + "]";
    }
    return out;
  };
  return items(doc["outlines"]);
}

// The catalog and every object, as qpdf's JSON gives them.
struct Objects {
  nlohmann::json all;
  nlohmann::json value(const nlohmann::json& ref) const {
    if (!ref.is_string() || !all.contains("obj:" + ref.get<std::string>())) return ref;
    const auto& o = all["obj:" + ref.get<std::string>()];
    return o.contains("value") ? o["value"] : o["stream"]["dict"];
  }
  nlohmann::json catalog() const { return value(all["trailer"]["value"]["/Root"]); }
};

Objects objects_of(const fs::path& pdf) {
  return {nlohmann::json::parse(
      command_output({"qpdf", "--json=2", "--json-key=qpdf", pdf.string()}))["qpdf"][1]};
}

class MergedNavigation : public testing::Test {
 protected:
  void TearDown() override {
    const fs::path work = env_.data() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = env_.root() / name;
    testsupport::write_file(path, bytes);
    return path;
  }
  fs::path out() const { return env_.root() / "merged.pdf"; }

  testsupport::IsolatedEnv env_;
};

TEST_F(MergedNavigation, EveryFilesOutlineIsKept) {
  const fs::path a = file("a.pdf", outlined_pdf("A")), b = file("b.pdf", outlined_pdf("B")),
                 c = file("c.pdf", outlined_pdf("C"));
  auto all = [](const fs::path& f) { return testsupport::pages(f, 3); };
  auto join = [](std::vector<std::vector<PageRef>> lists) {
    std::vector<PageRef> pages;
    for (const auto& l : lists) pages.insert(pages.end(), l.begin(), l.end());
    return pages;
  };
  const std::string own_a = "A chapter@1[A section@2[A subsection@3]],A appendix@3";
  const std::string own_b = "B chapter@4[B section@5[B subsection@6]],B appendix@6";
  const std::string own_c = "C chapter@7[C section@8[C subsection@9]],C appendix@9";
  const config::BookmarkTitles named = {{a, "甲"}, {b, "乙"}, {c, "丙"}};
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    config::BookmarkTitles titles;  // empty: the switch is off
    std::string outline;
    size_t items;  // in mutool's listing
  };
  const std::vector<Row> rows = {
      {"switch off: every outline in file order",
       join({all(a), all(b), all(c)}),
       {},
       own_a + "," + own_b + "," + own_c,
       12},
      {"switch on: each outline under its file's item", join({all(a), all(b), all(c)}), named,
       "甲@1[" + own_a + "],乙@4[" + own_b + "],丙@7[" + own_c + "]", 15},
      {"switch on, files reordered", join({all(c), all(a), all(b)}), named,
       "丙@1[C chapter@1[C section@2[C subsection@3]],C appendix@3],甲@4[A chapter@4[A "
       "section@5[A subsection@6]],A appendix@6],乙@7[B chapter@7[B section@8[B "
       "subsection@9]],B appendix@9]",
       15},
      {"switch off, one page of a later file: its items that lead there",
       join({all(a), {all(b)[1]}}),
       {},
       own_a + ",B chapter@0[B section@4]",
       6},
      {"switch on, files interleaved",
       {all(a)[0], all(b)[0], all(a)[1], all(a)[2], all(b)[1], all(b)[2]},
       named,
       "甲@1[A chapter@1[A section@3[A subsection@4]],A appendix@4],乙@2[B chapter@2[B "
       "section@5[B subsection@6]],B appendix@6]",
       10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = engine::run_output_pipeline(row.pages, OutputOptions{}, out(), row.titles);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(run_command({"qpdf", "--check", out().string()}), 0);
    EXPECT_EQ(outline_text(out()), row.outline);
    std::string listing;
    ASSERT_EQ(run_command({"mutool", "show", out().string(), "outline"}, &listing), 0);
    EXPECT_EQ(static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')), row.items)
        << listing;
  }
}

TEST_F(MergedNavigation, StructureTreesAreJoinedOrTheFileIsNotCalledTagged) {
  const fs::path a = file("a.pdf", tagged_pdf("A")), b = file("b.pdf", tagged_pdf("B"));
  const fs::path plain = file("plain.pdf", outlined_pdf("X"));
  auto two = [](const fs::path& f) { return testsupport::pages(f, 2); };
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    bool marked;
    std::string structure;  // pdfinfo -struct-text's lines with text, joined
  };
  const std::vector<Row> rows = {
      {"two tagged files", {two(a)[0], two(a)[1], two(b)[0], two(b)[1]}, true, "A1A2B1B2"},
      {"tagged then untagged", {two(a)[0], two(a)[1], two(plain)[0]}, false, "A1A2"},
      {"untagged then tagged", {two(plain)[0], two(b)[0], two(b)[1]}, false, "B1B2"},
      {"tagged files interleaved", {two(b)[1], two(a)[0], two(b)[0]}, true, "B2B1A1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = engine::run_output_pipeline_plain(row.pages, OutputOptions{}, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(run_command({"qpdf", "--check", out().string()}), 0);
    const Objects objects = objects_of(out());
    const auto catalog = objects.catalog();
    const auto mark = objects.value(catalog.value("/MarkInfo", nlohmann::json::object()));
    EXPECT_EQ(mark.value("/Marked", false), row.marked) << catalog.dump();
    // Every page's parent-tree number is its own, and its entry names
    // elements on that page.
    const auto root = objects.value(catalog.value("/StructTreeRoot", nlohmann::json()));
    ASSERT_TRUE(root.is_object()) << catalog.dump();
    const auto nums = objects.value(root["/ParentTree"])["/Nums"];
    std::map<long long, nlohmann::json> entries;
    for (size_t i = 0; i + 1 < nums.size(); i += 2) entries[nums[i].get<long long>()] = nums[i + 1];
    std::set<long long> keys;
    const auto pages = nlohmann::json::parse(
        command_output({"qpdf", "--json=2", "--json-key=pages", out().string()}))["pages"];
    for (const auto& page : pages) {
      const auto dict = objects.value(page["object"]);
      if (!dict.contains("/StructParents")) continue;
      const long long key = dict["/StructParents"].get<long long>();
      EXPECT_TRUE(keys.insert(key).second) << "parent-tree number " << key << " twice";
      ASSERT_TRUE(entries.count(key)) << key;
      for (const auto& elem : objects.value(entries[key]))
        EXPECT_EQ(objects.value(elem)["/Pg"], page["object"]);
    }
    // Poppler follows the joined tree to each page's marked text.
    std::string text;
    run_command({"pdfinfo", "-struct-text", out().string()}, &text);
    std::string found;
    for (const char* t : {"A1", "A2", "B1", "B2"})
      if (text.find(std::string("\"") + t + "\"") != std::string::npos) found += t;
    std::string expected = row.structure;
    std::string sorted_expected;
    for (const char* t : {"A1", "A2", "B1", "B2"})
      if (expected.find(t) != std::string::npos) sorted_expected += t;
    EXPECT_EQ(found, sorted_expected) << text;
  }
}

// A later file with more layers than a merge carries whole keeps its
// hidden content hidden; the log says what was dropped, naming the
// document and the file as the user knows them.
TEST_F(MergedNavigation, PastTheLayerBoundHiddenContentStaysHidden) {
  const fs::path plain = file("plain.pdf", outlined_pdf("X"));
  const fs::path layered = file("inbox-job-4711.pdf", many_layers_pdf(100'000));
  OutputOptions o;
  o.doc_label = "報表";
  const config::BookmarkTitles titles = {{layered, "季報"}};
  const std::vector<PageRef> pages = {testsupport::pages(plain, 1)[0],
                                      testsupport::pages(layered, 1)[0]};
  auto r = engine::run_output_pipeline(pages, o, out(), titles);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(run_command({"qpdf", "--check", out().string()}), 0);
  const auto picture = enginetest::poppler_raster(out(), 2, 36, env_.root());
  EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_reddish), 0);
  EXPECT_GT(enginetest::count_pixels(picture, enginetest::is_blue), 0);
  const std::string log = testsupport::read_file(env_.data() / "log.txt");
  EXPECT_NE(log.find("合併「報表」：第 2 份「季報」的圖層有 100000 個，超過上限"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("inbox-job-4711"), std::string::npos) << log;
}

// A later file's links by name lead where they led in their own file,
// with the same view, though the first file names other pages alike; a
// link whose page was left out leads nowhere. The first file's links stay
// its own.
TEST_F(MergedNavigation, LaterFilesLinksByNameKeepTheirPages) {
  const auto a = testsupport::pages(file("a.pdf", named_pdf("A", 2, 3, false)), 3);
  const auto b = testsupport::pages(file("b.pdf", named_pdf("B", 3, 2, false)), 3);
  const auto c = testsupport::pages(file("c.pdf", named_pdf("C", 2, 3, true)), 3);
  const auto d = testsupport::pages(file("d.pdf", named_pdf("D", 3, 2, true)), 3);
  // The first file's links, on page 1 of a merge of all its pages.
  const std::string first = "1:page=3&view=FitH,100 1:page=2&zoom=nan,0,50 ";
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    std::string links;
  };
  const std::vector<Row> rows = {
      {"all pages",
       {a[0], a[1], a[2], b[0], b[1], b[2]},
       first + "4:page=5&view=FitH,100 4:page=6&zoom=nan,0,50"},
      {"the page of \"a\" left out",
       {a[0], a[1], a[2], b[0], b[1]},
       first + "4:page=5&view=FitH,100"},
      {"pages of the later file reordered", {a[1], b[2], b[0]}, "3:page=2&zoom=nan,0,50"},
      {"names of the catalog's dictionary",
       {c[0], c[1], c[2], d[0], d[1], d[2]},
       first + "4:page=5&view=FitH,100 4:page=6&zoom=nan,0,50"},
      {"a later file by dictionary after one by tree",
       {a[0], a[1], a[2], d[0], d[1], d[2]},
       first + "4:page=5&view=FitH,100 4:page=6&zoom=nan,0,50"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = engine::run_output_pipeline_plain(row.pages, OutputOptions{}, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(run_command({"qpdf", "--check", out().string()}), 0);
    EXPECT_EQ(links_text(out(), env_.root()), row.links);
  }
}

}  // namespace
