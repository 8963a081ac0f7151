// The split that cuts every part from one assembled file: each part as the
// pipeline writes it alone, with only the bookmarks and link targets that
// point into it and the document's information; checked with qpdf and
// poppler.
#include "engine/split_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf/qpdf_runner.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::PageRef;
using testsupport::run_command;

using testsupport::stream_object;

// Six pages "Page 1".."Page 6" with a nested outline (Chapter on page 1 over
// One on 1, Four on 4 by a named action, Six on 6 by name), named
// destinations, two links by name (page 1 to page 5, page 4 to page 3), an
// open action to page 4 by name and a title in the information dictionary.
// The names are strings of a name tree of two leaves, or with `by_name`
// names of the catalog's /Dests dictionary (the older form).
std::string navigated_pdf(bool by_name = false) {
  std::vector<std::string> o(34, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  auto name = [&](const std::string& n) { return by_name ? "/" + n : "(" + n + ")"; };
  set(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R " +
             std::string(by_name ? "/Dests 34 0 R" : "/Names << /Dests 30 0 R >>") +
             " /OpenAction << /S /GoTo /D " + name("sec.four") + " >> >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 >>");
  for (int p = 0; p < 6; ++p) {
    std::string annots = p == 0 ? " /Annots [17 0 R]" : p == 3 ? " /Annots [16 0 R]" : "";
    set(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::to_string(9 + p) + " 0 R /Resources << /Font << /F1 15 0 R >> >>" + annots +
                   " >>");
    set(9 + p, stream_object("BT /F1 24 Tf 20 100 Td (Page " + std::to_string(p + 1) + ") Tj ET"));
  }
  set(15, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string link = "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] ";
  set(16, link + "/A << /S /GoTo /D " + name("sec.three") + " >> >>");
  set(17, link + "/Dest " + name("sec.five") + " >>");
  set(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 4 >>");
  set(21,
      "<< /Title (Chapter) /Parent 20 0 R /Dest [3 0 R /Fit] /First 22 0 R /Last 24 0 R "
      "/Count 3 >>");
  set(22, "<< /Title (One) /Parent 21 0 R /Dest [3 0 R /XYZ 0 200 null] /Next 23 0 R >>");
  set(23, "<< /Title (Four) /Parent 21 0 R /A << /S /GoTo /D " + name("sec.four") +
              " >> /Prev 22 0 R /Next 24 0 R >>");
  set(24, "<< /Title (Six) /Parent 21 0 R /Dest " + name("sec.six") + " /Prev 23 0 R >>");
  set(30, "<< /Kids [31 0 R 32 0 R] >>");
  set(31,
      "<< /Limits [(sec.five) (sec.four)] /Names [(sec.five) 33 0 R (sec.four) [6 0 R /XYZ "
      "0 150 null]] >>");
  set(32,
      "<< /Limits [(sec.six) (sec.three)] /Names [(sec.six) << /D [8 0 R /Fit] >> "
      "(sec.three) [5 0 R /Fit]] >>");
  set(33, "[7 0 R /FitH 100]");
  set(34,
      "<< /sec.five 33 0 R /sec.four [6 0 R /XYZ 0 150 null] /sec.six << /D [8 0 R /Fit] >> "
      "/sec.three [5 0 R /Fit] >>");
  set(18, "<< /Title (Navigated) /Author (R Core) >>");
  util::PdfFileLayout layout;
  layout.info = 18;
  return util::pdf_file_from_objects(o, layout);
}

const std::string kXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
    "<?xpacket end='w'?>";

// Six pages under a catalog with the document-wide entries a viewer reads
// (some direct, some by reference, the metadata a stream) and an open
// action, by reference, that goes to page 4.
std::string catalog_pdf() {
  std::vector<std::string> o(15, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1,
      "<< /Type /Catalog /Pages 2 0 R /Lang (zh-TW) /ViewerPreferences 13 0 R /PageLayout "
      "/TwoColumnLeft /PageMode /UseThumbs /MarkInfo << /Marked true >> /Metadata 14 0 R "
      "/OpenAction 15 0 R >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 >>");
  for (int p = 0; p < 6; ++p) set(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  set(13, "<< /DisplayDocTitle true /Direction /L2R >>");
  set(14, testsupport::stream_object("/Type /Metadata /Subtype /XML", kXmp));
  set(15, "<< /S /GoTo /D [6 0 R /XYZ 0 150 null] >>");
  return util::pdf_file_from_objects(o);
}

// Four pages, each with a red square in the layer "Hidden" (off by
// default) and a blue one in "Shown"; pages 2 and 4 draw theirs through a
// form whose own resources name the layers.
std::string layered_pdf() {
  std::vector<std::string> o(15, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1,
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D << /Order [10 0 R "
      "11 0 R] /OFF [10 0 R] >> >> >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>");
  const std::string layers = "/Properties << /H 10 0 R /S 11 0 R >>";
  const std::string squares =
      "/OC /H BDC 1 0 0 rg 20 20 60 60 re f EMC /OC /S BDC 0 0 1 rg 120 120 60 60 re f EMC";
  for (int p = 0; p < 4; ++p) {
    const bool through_form = p % 2 == 1;
    set(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::string(through_form ? "8 0 R" : "7 0 R") + " /Resources << " +
                   (through_form ? "/XObject << /Fm 9 0 R >>" : layers) + " >> >>");
  }
  set(7, stream_object(squares));
  set(8, stream_object("/Fm Do"));
  set(9, stream_object(
             "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << " + layers + " >>",
             squares));
  set(10, "<< /Type /OCG /Name (Hidden) >>");
  set(11, "<< /Type /OCG /Name (Shown) >>");
  return util::pdf_file_from_objects(o);
}

// Four tagged pages: a paragraph "Page k" on each, the fourth's in a
// section, and a link on page 3 tagged with its annotation.
std::string tagged_pdf() {
  std::vector<std::string> o(40, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1,
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 20 0 R "
      "/Lang (en) >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>");
  for (int p = 0; p < 4; ++p) {
    set(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                   std::to_string(9 + p) + " 0 R /StructParents " + std::to_string(p) +
                   " /Resources << /Font << /F1 15 0 R >> >>" +
                   (p == 2 ? " /Annots [16 0 R]" : "") + " >>");
    set(9 + p, stream_object("/P << /MCID 0 >> BDC BT /F1 24 Tf 20 100 Td (Page " +
                             std::to_string(p + 1) + ") Tj ET EMC"));
  }
  set(15, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  set(16,
      "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] /StructParent 4 /A << "
      "/S /URI /URI (https://example.org/) >> >>");
  set(20,
      "<< /Type /StructTreeRoot /K 21 0 R /ParentTree 30 0 R /ParentTreeNextKey 5 /RoleMap << "
      "/Para /P >> /IDTree << /Names [(p1) 22 0 R (p4) 25 0 R] >> >>");
  set(21, "<< /Type /StructElem /S /Document /P 20 0 R /K [22 0 R 23 0 R 24 0 R 27 0 R 26 0 R] >>");
  set(22, "<< /Type /StructElem /S /P /P 21 0 R /Pg 3 0 R /K 0 /ID (p1) >>");
  set(23, "<< /Type /StructElem /S /Para /P 21 0 R /Pg 4 0 R /K [0] >>");
  set(24, "<< /Type /StructElem /S /P /P 21 0 R /Pg 5 0 R /K 0 >>");
  set(25, "<< /Type /StructElem /S /P /P 26 0 R /Pg 6 0 R /K 0 /ID (p4) >>");
  set(26, "<< /Type /StructElem /S /Sect /P 21 0 R /K [25 0 R] >>");
  set(27,
      "<< /Type /StructElem /S /Link /P 21 0 R /Pg 5 0 R /K [<< /Type /OBJR /Obj 16 0 R >>] >>");
  set(30, "<< /Nums [0 [22 0 R] 1 [23 0 R] 2 [24 0 R] 3 [25 0 R] 4 27 0 R] >>");
  return util::pdf_file_from_objects(o);
}

// Two pages whose outline loops (B's next is A, A is its own first kid) and
// whose structure tree nests 300 deep, past what a part takes.
std::string looping_pdf() {
  std::vector<std::string> o(320, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  set(1,
      "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /MarkInfo << /Marked true >> "
      "/StructTreeRoot 19 0 R >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  for (int p = 0; p < 2; ++p) set(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  set(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
  set(11,
      "<< /Title (A) /Parent 10 0 R /Dest [3 0 R /Fit] /Next 12 0 R /First 11 0 R /Last 11 0 R "
      ">>");
  set(12, "<< /Title (B) /Parent 10 0 R /Dest [4 0 R /Fit] /Prev 11 0 R /Next 11 0 R >>");
  set(19, "<< /Type /StructTreeRoot /K 20 0 R >>");
  for (int d = 0; d < 300; ++d)
    set(20 + d, "<< /Type /StructElem /S /Div /P " + std::to_string(d == 0 ? 19 : 19 + d) +
                    " 0 R /Pg 3 0 R /K " + (d < 299 ? std::to_string(21 + d) + " 0 R" : "0") +
                    " >>");
  return util::pdf_file_from_objects(o);
}

// The catalog of the PDF with every reference in it followed one step, and
// the references of its pages, as qpdf's JSON gives them.
struct CatalogView {
  nlohmann::json catalog;
  std::vector<std::string> pages;
  std::string metadata;  // the metadata stream's bytes
};

CatalogView catalog_view(const fs::path& pdf) {
  std::string out;
  run_command({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", pdf.string()}, &out);
  const auto doc = nlohmann::json::parse(out);
  const auto& objects = doc["qpdf"][1];
  CatalogView view;
  view.catalog = objects["obj:" + objects["trailer"]["value"]["/Root"].get<std::string>()]["value"];
  if (auto m = view.catalog.find("/Metadata"); m != view.catalog.end() && m->is_string())
    run_command(
        {"qpdf",
         "--show-object=" + m->get<std::string>().substr(0, m->get<std::string>().find(' ')),
         "--filtered-stream-data", pdf.string()},
        &view.metadata);
  for (auto& [k, v] : view.catalog.items())
    if (k != "/Pages" && v.is_string() && objects.contains("obj:" + v.get<std::string>())) {
      const auto& target = objects["obj:" + v.get<std::string>()];
      v = target.contains("value") ? target["value"] : target["stream"]["dict"];
    }
  for (const auto& page : doc["pages"]) view.pages.push_back(page["object"]);
  return view;
}

struct Outline {
  std::string title;
  int page = 0;  // 1-based in the part, 0: none
  std::vector<Outline> kids;
  bool operator==(const Outline&) const = default;
};

std::vector<Outline> outline_of(const fs::path& pdf) {
  std::string out;
  run_command({"qpdf", "--json=2", "--json-key=outlines", pdf.string()}, &out);
  std::function<std::vector<Outline>(const nlohmann::json&)> read = [&](const nlohmann::json& a) {
    std::vector<Outline> items;
    for (const auto& e : a)
      items.push_back({e["title"].get<std::string>(),
                       e["destpageposfrom1"].is_number() ? e["destpageposfrom1"].get<int>() : 0,
                       read(e["kids"])});
    return items;
  };
  return read(nlohmann::json::parse(out)["outlines"]);
}

// Poppler's named destinations: "name@page" each, in its order.
std::vector<std::string> destinations_of(const fs::path& pdf) {
  std::string out;
  run_command({"pdfinfo", "-dests", pdf.string()}, &out);
  std::vector<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t q = line.find('"');
    if (q == std::string::npos || line.rfind("Page", 0) == 0) continue;
    names.push_back(line.substr(q + 1, line.rfind('"') - q - 1) + "@" +
                    std::to_string(std::atoi(line.c_str())));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The destination names of the links on each page, as qpdf reads them.
std::vector<std::vector<std::string>> link_names_of(const fs::path& pdf) {
  std::string out;
  run_command({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", pdf.string()}, &out);
  const auto doc = nlohmann::json::parse(out);
  const auto& objects = doc["qpdf"][1];
  auto value = [&](const nlohmann::json& v) -> nlohmann::json {
    if (v.is_string() && objects.contains("obj:" + v.get<std::string>()))
      return objects["obj:" + v.get<std::string>()].value("value", nlohmann::json());
    return v;
  };
  std::vector<std::vector<std::string>> pages;
  for (const auto& page : doc["pages"]) {
    pages.emplace_back();
    const auto dict = value(page["object"]);
    for (const auto& a : value(dict.value("/Annots", nlohmann::json::array()))) {
      const auto annot = value(a);
      auto dest = annot.contains("/Dest") ? annot["/Dest"]
                                          : value(annot.value("/A", nlohmann::json()))["/D"];
      std::string name = dest.is_string() ? dest.get<std::string>() : "";
      // "/name" for a name, "u:text" for a string.
      pages.back().push_back(name.substr(name.rfind("u:", 0) == 0 ? 2 : 1));
    }
  }
  return pages;
}

std::string text_of(const fs::path& pdf) {
  std::string out;
  run_command({"pdftotext", pdf.string(), "-"}, &out);
  std::erase_if(out, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  return out;
}

class SplitOutput : public testing::Test {
 protected:
  void keeps_pages_bookmarks_and_link_targets(bool by_name);
  void TearDown() override {
    const fs::path work = env_.data() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  testsupport::IsolatedEnv env_;
};

// Named destinations of either form (the name tree, or the catalog's /Dests
// dictionary of older files) keep their bookmarks, link targets and open
// action in the parts, as the plain save keeps them.
TEST_F(SplitOutput, PartsKeepTheirPagesBookmarksAndLinkTargets) {
  for (const bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "the /Dests dictionary" : "the name tree");
    keeps_pages_bookmarks_and_link_targets(by_name);
  }
}

void SplitOutput::keeps_pages_bookmarks_and_link_targets(bool by_name) {
  const fs::path src = env_.root() / "nav.pdf";
  testsupport::write_file(src, navigated_pdf(by_name));
  const auto all = testsupport::pages(src, 6);
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1]}, {all[2], all[3]}, {all[4], all[5]}};
  std::vector<engine::OutputTarget> targets;
  for (int k = 1; k <= 3; ++k)
    targets.push_back(env_.root() / ("part " + std::to_string(k) + ".pdf"));
  auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  ASSERT_EQ(written->size(), 3u);

  const std::vector<std::vector<Outline>> outlines = {
      {{"Chapter", 1, {{"One", 1, {}}}}},
      {{"Chapter", 0, {{"Four", 2, {}}}}},
      {{"Chapter", 0, {{"Six", 2, {}}}}},
  };
  const std::vector<std::vector<std::string>> destinations = {
      {}, {"sec.four@2", "sec.three@1"}, {"sec.five@1", "sec.six@2"}};
  const std::vector<std::vector<std::vector<std::string>>> links = {
      {{"sec.five"}, {}}, {{}, {"sec.three"}}, {{}, {}}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const fs::path& part = (*written)[k];
    EXPECT_EQ(part, targets[k].path());
    EXPECT_EQ(run_command({"qpdf", "--check", part.string()}), 0);
    EXPECT_EQ(text_of(part),
              "Page" + std::to_string(2 * k + 1) + "Page" + std::to_string(2 * k + 2));
    EXPECT_EQ(outline_of(part), outlines[k]);
    EXPECT_EQ(destinations_of(part), destinations[k]);
    // The links keep their names; the one whose target is in the part finds
    // it there (page 4's link to page 3, both in part 2).
    EXPECT_EQ(link_names_of(part), links[k]);
    const CatalogView view = catalog_view(part);
    if (k == 1)
      EXPECT_EQ(view.catalog.value("/OpenAction", nlohmann::json()),
                nlohmann::json({view.pages.at(1), "/XYZ", 0, 150, nullptr}));
    else
      EXPECT_FALSE(view.catalog.contains("/OpenAction"));
    std::string info;
    run_command({"pdfinfo", part.string()}, &info);
    EXPECT_NE(info.find("Navigated"), std::string::npos) << info;
  }
}

TEST_F(SplitOutput, EveryPartKeepsTheCatalogsEntriesAndOnlyOneTheOpenAction) {
  const fs::path src = env_.root() / "catalog.pdf";
  testsupport::write_file(src, catalog_pdf());
  const auto all = testsupport::pages(src, 6);
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1]}, {all[2], all[3]}, {all[4], all[5]}};
  std::vector<engine::OutputTarget> targets;
  for (int k = 1; k <= 3; ++k) targets.push_back(env_.root() / ("c" + std::to_string(k) + ".pdf"));
  auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const fs::path& part = (*written)[k];
    EXPECT_EQ(run_command({"qpdf", "--check", part.string()}), 0);
    const CatalogView view = catalog_view(part);
    const auto& c = view.catalog;
    EXPECT_EQ(c.value("/Lang", nlohmann::json()), "u:zh-TW");
    EXPECT_EQ(c.value("/PageLayout", nlohmann::json()), "/TwoColumnLeft");
    EXPECT_EQ(c.value("/PageMode", nlohmann::json()), "/UseThumbs");
    EXPECT_EQ(c.value("/MarkInfo", nlohmann::json()), nlohmann::json({{"/Marked", true}}));
    EXPECT_EQ(c.value("/ViewerPreferences", nlohmann::json()),
              nlohmann::json({{"/DisplayDocTitle", true}, {"/Direction", "/L2R"}}));
    ASSERT_TRUE(c.contains("/Metadata"));
    EXPECT_EQ(c["/Metadata"].value("/Subtype", ""), "/XML");
    EXPECT_EQ(view.metadata, kXmp);
    ASSERT_EQ(view.pages.size(), 2u);
    if (k == 1)
      EXPECT_EQ(c.value("/OpenAction", nlohmann::json()),
                nlohmann::json({view.pages[1], "/XYZ", 0, 150, nullptr}));
    else
      EXPECT_FALSE(c.contains("/OpenAction"));
  }
}

TEST_F(SplitOutput, OptionsApplyToEveryPartAsTheyDoToOne) {
  const fs::path src = env_.root() / "nav.pdf";
  testsupport::write_file(src, navigated_pdf());
  const auto all = testsupport::pages(src, 6);
  config::OutputOptions o;
  o.num_on = true;  // page numbers count within each part
  o.size = 2;
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1], all[2], all[3]}, {all[4], all[5]}};
  std::vector<engine::OutputTarget> targets = {env_.root() / "a.pdf", env_.root() / "b.pdf"};
  auto written = engine::run_split_output(parts, o, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    const fs::path alone = env_.root() / ("alone" + std::to_string(k) + ".pdf");
    ASSERT_TRUE(engine::run_output_pipeline_plain(parts[k], o, alone).ok());
    std::string pages_split, pages_alone;
    run_command({"qpdf", "--show-npages", (*written)[k].string()}, &pages_split);
    run_command({"qpdf", "--show-npages", alone.string()}, &pages_alone);
    EXPECT_EQ(pages_split, pages_alone);
    EXPECT_EQ(text_of((*written)[k]), text_of(alone));
    EXPECT_EQ(run_command({"qpdf", "--check", (*written)[k].string()}), 0);
  }
}

// A layer hidden by default stays hidden in every part, as in the whole
// and in a part saved alone; the layers the part's pages name are the ones
// its /OCProperties lists.
TEST_F(SplitOutput, LayersHiddenByDefaultStayHiddenInEveryPart) {
  const fs::path src = env_.root() / "layers.pdf";
  testsupport::write_file(src, layered_pdf());
  const auto all = testsupport::pages(src, 4);
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1]}, {all[2], all[3]}};
  std::vector<engine::OutputTarget> targets = {env_.root() / "l1.pdf", env_.root() / "l2.pdf"};
  auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE(p);
    const auto whole = enginetest::poppler_raster(src, p, 36, env_.root());
    ASSERT_EQ(enginetest::count_pixels(whole, enginetest::is_reddish), 0);
    ASSERT_GT(enginetest::count_pixels(whole, enginetest::is_blue), 0);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    const fs::path& part = (*written)[k];
    EXPECT_EQ(run_command({"qpdf", "--check", part.string()}), 0);
    const CatalogView view = catalog_view(part);
    ASSERT_TRUE(view.catalog.contains("/OCProperties")) << view.catalog.dump();
    EXPECT_EQ(view.catalog["/OCProperties"]["/OCGs"].size(), 2u);
    EXPECT_EQ(view.catalog["/OCProperties"]["/D"]["/OFF"].size(), 1u);
    for (int p = 1; p <= 2; ++p) {
      SCOPED_TRACE(testing::Message() << "part " << k + 1 << " page " << p);
      const auto picture = enginetest::poppler_raster(part, p, 36, env_.root());
      EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_reddish), 0);
      EXPECT_GT(enginetest::count_pixels(picture, enginetest::is_blue), 0);
    }
  }
}

// pdfinfo's structure tree with its text, one line each.
std::vector<std::string> structure_with_text(const fs::path& pdf) {
  std::string out;
  run_command({"pdfinfo", "-struct-text", pdf.string()}, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each part of a tagged document holds the structure elements with content
// on its pages, with their text, the section around one, the tagged link
// naming the part's own annotation, and a parent tree that leads from each
// of its pages back to the elements on it. (A part saved alone by page
// range keeps every element of the whole, and poppler reads the text of
// the part's pages into those of the pages it left out.)
TEST_F(SplitOutput, TaggedPartsHoldTheStructureOfTheirPages) {
  const fs::path src = env_.root() / "tagged.pdf";
  testsupport::write_file(src, tagged_pdf());
  const auto all = testsupport::pages(src, 4);
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1]}, {all[2], all[3]}};
  std::vector<engine::OutputTarget> targets = {env_.root() / "t1.pdf", env_.root() / "t2.pdf"};
  auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  const std::vector<std::vector<std::string>> expected = {
      {"Document", "  P <p1> (block)", "    \"Page 1\"", "  P (block)", "    \"Page 2\""},
      {"Document", "  P (block)", "    \"Page 3\"", "  Link (inline)", "    Object", "  Sect",
       "    P <p4> (block)", "      \"Page 4\""}};
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    const fs::path& part = (*written)[k];
    EXPECT_EQ(run_command({"qpdf", "--check", part.string()}), 0);
    std::string info;
    run_command({"pdfinfo", part.string()}, &info);
    EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;

    std::string out;
    run_command({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", part.string()}, &out);
    const auto doc = nlohmann::json::parse(out);
    const auto& objects = doc["qpdf"][1];
    auto value = [&](const nlohmann::json& v) -> const nlohmann::json& {
      return v.is_string() && objects.contains("obj:" + v.get<std::string>())
                 ? objects["obj:" + v.get<std::string>()]["value"]
                 : v;
    };
    std::vector<std::string> annotations;
    for (const auto& page : doc["pages"])
      for (const auto& a : value(page["object"]).value("/Annots", nlohmann::json::array()))
        annotations.push_back(a);

    std::vector<std::string> structure = structure_with_text(part);
    for (auto& line : structure)
      if (auto at = line.find("Object "); at != std::string::npos) {
        // "Object 5 0": the part's own link annotation.
        const std::string ref = line.substr(at + 7) + " R";
        EXPECT_NE(std::find(annotations.begin(), annotations.end(), ref), annotations.end()) << ref;
        line.erase(at + 6);
      }
    EXPECT_EQ(structure, expected[k]);

    const auto& catalog = value(objects["trailer"]["value"]["/Root"]);
    ASSERT_TRUE(catalog.contains("/StructTreeRoot"));
    const auto& tree = value(catalog["/StructTreeRoot"]);
    const auto& nums = value(tree["/ParentTree"])["/Nums"];
    for (const auto& page : doc["pages"]) {
      const std::string ref = page["object"];
      const auto key = value(page["object"])["/StructParents"];
      bool found = false;
      for (size_t i = 0; i + 1 < nums.size(); i += 2)
        if (nums[i] == key) {
          found = true;
          for (const auto& elem : nums[i + 1]) {
            EXPECT_EQ(value(elem)["/Pg"], ref);
            // Its ancestors lead to the part's one root.
            nlohmann::json up = elem;
            for (int depth = 0; depth < 8 && value(up).value("/Type", "") != "/StructTreeRoot";
                 ++depth)
              up = value(up)["/P"];
            EXPECT_EQ(up, catalog["/StructTreeRoot"]);
          }
        }
      EXPECT_TRUE(found) << ref;
    }
  }
}

// A looping outline is read once round; a structure tree past what a part
// takes is left out, and the parts then do not claim to be tagged.
TEST_F(SplitOutput, LoopsAndTreesTooDeepEndTheirWalk) {
  const fs::path src = env_.root() / "loops.pdf";
  testsupport::write_file(src, looping_pdf());
  const auto all = testsupport::pages(src, 2);
  std::vector<std::vector<PageRef>> parts = {{all[0]}, {all[1]}};
  std::vector<engine::OutputTarget> targets = {env_.root() / "a.pdf", env_.root() / "b.pdf"};
  auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
  ASSERT_TRUE(written.ok()) << written.error().text;
  const std::vector<std::vector<Outline>> outlines = {{{"A", 1, {}}}, {{"B", 1, {}}}};
  for (size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    const fs::path& part = (*written)[k];
    EXPECT_EQ(run_command({"qpdf", "--check", part.string()}), 0);
    EXPECT_EQ(outline_of(part), outlines[k]);
    const CatalogView view = catalog_view(part);
    EXPECT_FALSE(view.catalog.contains("/StructTreeRoot"));
    EXPECT_FALSE(view.catalog.value("/MarkInfo", nlohmann::json::object()).contains("/Marked"));
  }
}

// A refusal in a part's own stages (qpdf reads the part it cut, a work
// file in a folder of them) names the part by its file name, never a path.
TEST_F(SplitOutput, PartRefusalNamesThePartsFile) {
  const fs::path src = env_.root() / "nav.pdf";
  testsupport::write_file(src, navigated_pdf());
  const auto all = testsupport::pages(src, 6);
  // The real qpdf assembles, cuts and reads; every file it would compress
  // it refuses, naming it.
  const fs::path program = env_.root() / "refusing-qpdf";
  testsupport::write_file(program,
                          "#!/bin/sh\nargs=$(cat)\ncase \"$args\" in *--object-streams*) ;;\n"
                          "*) printf '%s\\n' \"$args\" | qpdf @-; exit $? ;;\nesac\n"
                          "in=$(printf '%s\\n' \"$args\" | head -n 1)\n"
                          "echo \"qpdf: $in: unable to find trailer dictionary\" >&2\nexit 2\n");
  chmod(program.c_str(), 0755);
  config::OutputOptions o;
  o.size = 1;
  std::vector<std::vector<PageRef>> parts = {{all[0], all[1], all[2]}, {all[3], all[4], all[5]}};
  std::vector<engine::OutputTarget> targets = {env_.root() / "第一份.pdf",
                                               env_.root() / "第二份.pdf"};
  engine::set_qpdf_program_for_tests(program);
  auto written = engine::run_split_output(parts, o, targets, {});
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text, "PDF 處理失敗：第一份.pdf：檔案內容無法處理");
}

// The document's navigation is read once for all parts, in the process:
// the cut is the one qpdf run, however many parts it makes.
TEST_F(SplitOutput, QpdfRunsDoNotGrowWithTheParts) {
  const fs::path src = env_.root() / "nav.pdf";
  testsupport::write_file(src, navigated_pdf());
  const auto all = testsupport::pages(src, 6);
  const fs::path log = env_.root() / "runs.log";
  const fs::path program = env_.root() / "counting-qpdf";
  testsupport::write_file(program,
                          "#!/bin/sh\necho run >> '" + log.string() + "'\nexec qpdf \"$@\"\n");
  chmod(program.c_str(), 0755);
  auto runs_for = [&](size_t per_part) {
    std::vector<std::vector<PageRef>> parts;
    std::vector<engine::OutputTarget> targets;
    for (size_t first = 0; first < all.size(); first += per_part) {
      parts.emplace_back(all.begin() + first, all.begin() + first + per_part);
      targets.push_back(env_.root() /
                        (std::to_string(per_part) + "-" + std::to_string(first) + ".pdf"));
    }
    fs::remove(log);
    engine::set_qpdf_program_for_tests(program);
    auto written = engine::run_split_output(parts, config::OutputOptions{}, targets, {});
    engine::set_qpdf_program_for_tests(std::nullopt);
    EXPECT_TRUE(written.ok()) << written.error().text;
    std::string lines;
    run_command({"cat", log.string()}, &lines);
    return std::count(lines.begin(), lines.end(), '\n');
  };
  EXPECT_EQ(runs_for(2), 1);
  EXPECT_EQ(runs_for(1), 1);
}

TEST(SplitOutputPlan, WhichPartsAreCutAtOnce) {
  const PageRef p{"x.pdf", 0, 0};
  using Parts = std::vector<std::vector<PageRef>>;
  EXPECT_TRUE(engine::parts_cut_at_once(Parts{{p, p}, {p, p}, {p}}));
  EXPECT_TRUE(engine::parts_cut_at_once(Parts{{p}, {p}}));
  EXPECT_FALSE(engine::parts_cut_at_once(Parts{{p, p}}));            // one part
  EXPECT_FALSE(engine::parts_cut_at_once(Parts{{p}, {p, p}}));       // a longer last part
  EXPECT_FALSE(engine::parts_cut_at_once(Parts{{p, p}, {p}, {p}}));  // a short middle part
  EXPECT_FALSE(engine::parts_cut_at_once(Parts{{p}, {}}));
}

}  // namespace
