/*
 * Exercises the output pipeline end to end: each test writes source PDFs into an isolated
 * environment, calls engine::run_output_pipeline_plain or engine::run_output_pipeline with a list
 * of page references, an OutputOptions and a target, then checks the result with qpdf, pdftotext
 * and pdfinfo or by rendering pages. Several tests swap the qpdf program for a shell script
 * through engine::set_qpdf_program_for_tests, so that it counts runs, logs them, warns or writes a
 * competing file. Each such test must reset the program with std::nullopt afterwards, as
 * CountingQpdf's destructor does. The fixture gives every test two labelled sources and checks
 * after each test that the engine's work folder is empty.
 */
#include "engine/output_pipeline.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "config/free_names.h"
#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/navigation/bookmarks.h"
#include "engine/qpdf/qpdf_runner.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using config::PageRef;
using testsupport::read_file;
using testsupport::write_file;

// The text of one page, by poppler.
std::string page_text_of(const fs::path& pdf, int page) {
  // The same number goes to both -f and -l, so pdftotext extracts exactly one page; "-" sends the
  // text to standard output.
  std::string n = std::to_string(page);
  std::string text =
      testsupport::command_output({"pdftotext", "-f", n, "-l", n, pdf.string(), "-"});
  // All whitespace is dropped, so a label compares equal whatever line breaks pdftotext adds, and
  // the two labels on one 2-up sheet read as "N1N2". The cast to unsigned char avoids passing
  // negative bytes of UTF-8 text to isspace.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             text.end());
  return text;
}

// rot is in degrees and width and height are in points, as pdfinfo prints them; the boxes keep the
// raw text after the label, and tests search it for substrings.
struct PageInfo {
  int rot = 0;
  double width = 0, height = 0;
  std::string media_box, crop_box;
};

// Per-page size, rotation and boxes, by poppler's pdfinfo.
std::vector<PageInfo> page_info(const fs::path& pdf) {
  // qpdf supplies the page count so pdfinfo can be asked for every page. Unparsable output makes
  // atoi return 0, which yields an empty vector.
  std::string pages = testsupport::command_output({"qpdf", "--show-npages", pdf.string()});
  int n = std::atoi(pages.c_str());
  std::string out = testsupport::command_output(
      {"pdfinfo", "-box", "-f", "1", "-l", std::to_string(n), pdf.string()});
  // Entries are indexed by page number minus one; .at throws if pdfinfo names a page beyond the
  // count qpdf gave.
  std::vector<PageInfo> info(n);
  // A line such as "Page    1 size: 283.46 x 170.08 pts" sets page 1's width to 283.46 and its
  // height to 170.08.
  std::regex size_re(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))");
  std::regex rot_re(R"(Page\s+(\d+) rot:\s+(\d+))");
  std::regex media_re(R"(Page\s+(\d+) MediaBox:\s+(.*))");
  std::regex crop_re(R"(Page\s+(\d+) CropBox:\s+(.*))");
  std::istringstream lines(out);
  std::string line;
  std::smatch m;
  // The labels differ, so each pdfinfo line fills at most one field of one page.
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, size_re)) {
      info.at(std::stoi(m[1]) - 1).width = std::stod(m[2]);
      info.at(std::stoi(m[1]) - 1).height = std::stod(m[3]);
    } else if (std::regex_search(line, m, rot_re)) {
      info.at(std::stoi(m[1]) - 1).rot = std::stoi(m[2]);
    } else if (std::regex_search(line, m, media_re)) {
      info.at(std::stoi(m[1]) - 1).media_box = m[2];
    } else if (std::regex_search(line, m, crop_re)) {
      info.at(std::stoi(m[1]) - 1).crop_box = m[2];
    }
  }
  return info;
}

// A qpdf that leaves a mark each time it runs and then does the real work.
class CountingQpdf {
 public:
  // The script appends a line to the marker on every run, then runs the optional `before` shell
  // text, then execs the real qpdf with the same arguments. ran() therefore reports whether qpdf
  // was started at least once, and `before` lets a test act while qpdf works.
  explicit CountingQpdf(const fs::path& dir, const std::string& before = "") {
    marker_ = dir / "qpdf-ran";
    fs::path program = dir / "counting-qpdf";
    write_file(program, "#!/bin/sh\necho run >> '" + marker_.string() + "'\n" + before +
                            "\nexec qpdf \"$@\"\n");
    // The engine runs the script as a program, so it needs the execute bit.
    chmod(program.c_str(), 0755);
    engine::set_qpdf_program_for_tests(program);
  }
  // The default program is restored even when an ASSERT leaves the test early, so later tests run
  // the real qpdf.
  ~CountingQpdf() { engine::set_qpdf_program_for_tests(std::nullopt); }
  // The marker is never removed, so once qpdf has run this stays true for the life of the object.
  bool ran() const { return fs::exists(marker_); }

 private:
  fs::path marker_;
};

class OutputPipeline : public testing::Test {
 protected:
  void SetUp() override {
    // The first source's name holds non-ASCII characters and a space, so every path handed to qpdf
    // and to the other tools is exercised with them.
    a_ = env_.root() / "來源 甲.pdf";
    b_ = env_.root() / "b.pdf";
    // Each page of a labelled PDF carries its label followed by its one-based page number, so page
    // 3 of a_ reads "A3".
    enginetest::write_labelled_pdf(a_, "A", 6);
    enginetest::write_labelled_pdf(b_, "B", 5);
  }
  void TearDown() override {
    fs::path work = env_.data() / "work";
    // Intermediate files must be removed by every run, whether it succeeded or failed.
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  // Returns references to the first n pages of f in order. The literal form used elsewhere is
  // {file, zero-based page, added rotation}.
  std::vector<PageRef> pages_of(const fs::path& f, int n) {
    return testsupport::pages(f, static_cast<uint64_t>(n));
  }
  // The default output name is non-ASCII too; the temporary-file test builds its leftover name
  // from this stem.
  fs::path out(const std::string& name = "出.pdf") { return env_.root() / "out" / name; }
  void SetUpOutFolder() { fs::create_directories(env_.root() / "out"); }

  testsupport::IsolatedEnv env_;
  fs::path a_, b_;
};

// All pages of one file in their order, with no options, must come out as an exact copy of the
// source, without starting qpdf.
TEST_F(OutputPipeline, WholeFileIsCopiedByteForByteWithoutQpdf) {
  SetUpOutFolder();
  CountingQpdf qpdf(env_.root());
  auto r = engine::run_output_pipeline_plain(pages_of(a_, 6), OutputOptions{}, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value(), out());
  EXPECT_EQ(read_file(out()), read_file(a_));
  EXPECT_FALSE(qpdf.ran());

  // Upright pages asked to stand upright: still no qpdf run.
  OutputOptions upright;
  // The pages are already upright, so asking for upright orientation changes nothing and still
  // allows a plain copy.
  upright.orient = 1;
  auto again = engine::run_output_pipeline_plain(pages_of(a_, 6), upright, out());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(read_file(out()), read_file(a_));
  EXPECT_FALSE(qpdf.ran());
}

TEST_F(OutputPipeline, Assembly) {
  SetUpOutFolder();
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    std::string range;
    std::vector<std::string> labels;
    std::vector<int> rotations;
  };
  // Rotations are normalised into 0 to 359: -90 gives 270, 450 gives 90 and 360 gives 0. The range
  // text picks from the assembled list, so "1,1" repeats its first page and "4-2" counts down to
  // B4, B3, B2.
  const std::vector<Row> rows = {
      {"merge, reorder and rotate",
       {{a_, 0, 0}, {a_, 1, 0}, {b_, 4, 90}, {a_, 5, 0}},
       "",
       {"A1", "A2", "B5", "A6"},
       {0, 0, 90, 0}},
      {"a page twice through the range text",
       {{a_, 0, 0}, {a_, 1, 0}},
       "1,1",
       {"A1", "A1"},
       {0, 0}},
      {"odd rotations",
       {{a_, 0, -90}, {a_, 1, 450}, {a_, 2, 360}},
       "",
       {"A1", "A2", "A3"},
       {270, 90, 0}},
      {"range picks and reverses", pages_of(b_, 5), "4-2", {"B4", "B3", "B2"}, {0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutputOptions o;
    o.page_range = row.range;
    auto r = engine::run_output_pipeline_plain(row.pages, o, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    auto info = page_info(out());
    // The page count is checked before the labels are indexed, so a short output fails here
    // instead of reading past the row's vectors.
    ASSERT_EQ(info.size(), row.labels.size());
    for (size_t i = 0; i < info.size(); ++i) {
      EXPECT_EQ(page_text_of(out(), static_cast<int>(i) + 1), row.labels[i]) << "page " << i + 1;
      EXPECT_EQ(info[i].rot, row.rotations[i]) << "page " << i + 1;
    }
  }
}

// Two pages, each with a red square in a layer hidden by default and a blue
// one in a layer shown; the second page draws them through a form. With
// `base_off`, every layer starts off and the shown one is listed as on.
std::string layered_pdf(const std::string& name, bool base_off) {
  // Objects are numbered by their slot plus one; slots 5 and 6 are never set and stay null.
  std::vector<std::string> o(11, "null");
  auto set = [&](int number, std::string body) { o[number - 1] = std::move(body); };
  // Both forms hide layer 10 and show layer 11 by default. One lists the hidden layer as off; the
  // other turns every layer off and lists the shown one as on.
  const std::string d = base_off ? "/BaseState /OFF /ON [11 0 R]" : "/OFF [10 0 R]";
  set(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D << " + d +
             " /Order [10 0 R 11 0 R] /RBGroups [[10 0 R 11 0 R]] >> >> >>");
  set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  // The property names H and S map the marked-content tags to objects 10 and 11: the red square is
  // drawn under H, which is hidden, and the blue one under S, which is shown.
  const std::string layers = "/Properties << /H 10 0 R /S 11 0 R >>";
  const std::string squares =
      "/OC /H BDC 1 0 0 rg 20 20 60 60 re f EMC /OC /S BDC 0 0 1 rg 120 120 60 60 re f EMC";
  set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << " +
             layers + " >> >>");
  set(4,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 8 0 R /Resources << "
      "/XObject << /Fm 9 0 R >> >> >>");
  using testsupport::stream_object;
  set(7, stream_object("", squares));
  set(8, stream_object("", "/Fm Do"));
  set(9, stream_object(
             "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << " + layers + " >>",
             squares));
  set(10, "<< /Type /OCG /Name (" + name + " hidden) >>");
  set(11, "<< /Type /OCG /Name (" + name + " shown) >>");
  return util::pdf_file_from_objects(o);
}

// A merge keeps every file's layers with their default states, whichever
// file comes first and however the pages are interleaved; a form field of a
// later file stays too.
TEST_F(OutputPipeline, MergeKeepsEveryFilesLayersAndFields) {
  SetUpOutFolder();
  const fs::path l = env_.root() / "l.pdf", m = env_.root() / "m.pdf";
  write_file(l, layered_pdf("L", false));
  write_file(m, layered_pdf("M", true));
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    size_t layers;  // in /OCProperties
  };
  // Each layered file brings two layers, so one layered file gives 2 and two give 4, however often
  // its pages appear.
  const std::vector<Row> rows = {
      {"plain then layered", {{a_, 0, 0}, {a_, 1, 0}, {l, 0, 0}, {l, 1, 0}}, 2},
      {"layered then plain", {{l, 0, 0}, {l, 1, 0}, {a_, 0, 0}}, 2},
      {"interleaved, one page twice", {{a_, 0, 0}, {l, 1, 0}, {a_, 1, 0}, {l, 0, 0}, {l, 1, 0}}, 2},
      {"two layered, one starting off", {{l, 0, 0}, {m, 1, 0}, {m, 0, 0}, {l, 1, 0}}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = engine::run_output_pipeline_plain(row.pages, OutputOptions{}, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out().string()}), 0);
    for (size_t i = 0; i < row.pages.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const auto picture =
          enginetest::poppler_raster(out(), static_cast<int>(i) + 1, 36, env_.root());
      // No red pixel means every hidden layer stays hidden after the merge. Blue appears only on
      // pages from the layered files, because a_ has no squares.
      EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_reddish), 0);
      EXPECT_EQ(enginetest::count_pixels(picture, enginetest::is_blue) > 0,
                row.pages[i].source_path != a_);
    }
    const auto doc = nlohmann::json::parse(
        testsupport::command_output({"qpdf", "--json=2", "--json-key=qpdf", out().string()}));
    const auto& objects = doc["qpdf"][1];
    // In qpdf's JSON v2, element 1 of "qpdf" maps keys of the form "obj:N G R" to objects, and the
    // trailer's /Root value names the catalog's key.
    const auto& root = objects["obj:" + objects["trailer"]["value"]["/Root"].get<std::string>()];
    ASSERT_TRUE(root["value"].contains("/OCProperties")) << root.dump();
    const auto& oc = root["value"]["/OCProperties"];
    ASSERT_EQ(oc["/OCGs"].size(), row.layers) << root.dump();
    // One hidden layer per layered file must be listed in /OFF. This includes the file whose
    // layers all start off and only its shown layer is listed on.
    EXPECT_EQ(oc["/D"]["/OFF"].size(), row.layers / 2);
    EXPECT_EQ(oc["/D"]["/Order"].size(), row.layers);
    EXPECT_EQ(oc["/D"]["/RBGroups"].size(), row.layers / 2);
  }

  const fs::path form = env_.root() / "form.pdf";
  write_file(form,
             util::pdf_file_from_objects(
                 {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                  "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Zephyrine) /P 3 0 R "
                  "/Rect [10 10 190 40] >>"}));
  // The form's single page comes second, so its field must report page position 2 and keep its
  // value.
  auto r = engine::run_output_pipeline_plain({{a_, 0, 0}, {form, 0, 0}}, OutputOptions{}, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto json =
      nlohmann::json::parse(testsupport::command_output({"qpdf", "--json", out().string()}));
  ASSERT_EQ(json["acroform"]["fields"].size(), 1u);
  EXPECT_EQ(json["acroform"]["fields"][0]["value"], "u:Zephyrine");
  EXPECT_EQ(json["acroform"]["fields"][0]["pageposfrom1"], 2);
}

// qpdf's "success with warnings" (exit code 3) saves the file and hands the
// warnings to the caller; a clean run leaves none.
TEST_F(OutputPipeline, QpdfWarningsReachTheCaller) {
  SetUpOutFolder();
  const std::vector<PageRef> merged = {{a_, 0, 0}, {b_, 1, 0}};
  // The vector starts non-empty, so the check below shows that a clean run clears the caller's
  // warnings rather than only appending to them.
  std::vector<std::string> warnings = {"left over"};
  auto clean =
      engine::run_output_pipeline_plain(merged, OutputOptions{}, out("clean.pdf"), &warnings);
  ASSERT_TRUE(clean.ok()) << clean.error().text;
  EXPECT_TRUE(warnings.empty());

  // The script takes its standard input as the argument list and hands it to qpdf through @-,
  // exiting with qpdf's code when qpdf fails. Read-backs, whose arguments start with --show-pages,
  // succeed quietly; every other run prints a warning and exits 3.
  const fs::path program = env_.root() / "warning-qpdf";
  // It warns where it writes a file, not where it reads one back.
  write_file(program,
             "#!/bin/sh\nargs=$(cat)\nprintf '%s\\n' \"$args\" | qpdf @- || exit $?\n"
             "case \"$args\" in --show-pages*) exit 0;; esac\n"
             "echo 'WARNING: repaired' >&2\nexit 3\n");
  chmod(program.c_str(), 0755);
  engine::set_qpdf_program_for_tests(program);
  auto r = engine::run_output_pipeline_plain(merged, OutputOptions{}, out(), &warnings);
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(page_text_of(out(), 2), "B2");
  ASSERT_FALSE(warnings.empty());
  // Each warning is passed on as qpdf's standard-error text, including the trailing newline.
  for (const auto& w : warnings) EXPECT_EQ(w, "WARNING: repaired\n");
}

// qpdf reads back only what is in doubt: the file of a run that warned.
// What it wrote from a clean read, and what PDFium wrote before qpdf's final
// rewrite, are not read again.
TEST_F(OutputPipeline, ReadBackOnlyAfterAWarning) {
  SetUpOutFolder();
  const fs::path log = env_.root() / "qpdf-runs";
  const fs::path program = env_.root() / "logging-qpdf";
  // With WARN set it warns where it writes a file, not where it reads one.
  write_file(program, "#!/bin/sh\nargs=$(cat)\nprintf '%s\\n' \"$args\" | head -n 1 >> '" +
                          log.string() +
                          "'\nprintf '%s\\n' \"$args\" | qpdf @- || exit $?\n"
                          "case \"$args\" in --show-pages*) exit 0;; esac\n"
                          "[ -f '" +
                          (env_.root() / "WARN").string() +
                          "' ] && { echo 'WARNING: repaired' >&2; exit 3; }\nexit 0\n");
  chmod(program.c_str(), 0755);
  auto read_backs = [&] {
    const std::string runs = read_file(log);
    size_t n = 0;
    for (size_t at = runs.find("--show-pages"); at != std::string::npos;
         at = runs.find("--show-pages", at + 1))
      ++n;
    return n;
  };
  struct Row {
    const char* name;
    std::function<void(OutputOptions&)> set;
    bool warn;
    bool read_back;
  };
  // Only the two rows in which qpdf warned expect a read-back; a clean qpdf run or a PDFium stage
  // alone must not trigger one.
  const std::vector<Row> rows = {
      {"watermark", [](OutputOptions& o) { o.wm_on = true; }, false, false},
      {"crop", [](OutputOptions& o) { o.crop_on = true, o.crop_w = 100, o.crop_h = 100; }, false,
       false},
      {"2-up", [](OutputOptions& o) { o.nup = 2; }, false, false},
      {"watermark, qpdf warned", [](OutputOptions& o) { o.wm_on = true; }, true, true},
      // A crop alone runs no qpdf (the update is written in the process):
      // qpdf warns where it compresses the cropped file.
      {"crop and compression, qpdf warned",
       [](OutputOptions& o) { o.crop_on = true, o.crop_w = 100, o.crop_h = 100, o.size = 1; }, true,
       true},
  };
  engine::set_qpdf_program_for_tests(program);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is removed before each row, so the count covers that row's run only.
    fs::remove(log);
    if (row.warn) write_file(env_.root() / "WARN", "");
    OutputOptions o;
    row.set(o);
    auto r = engine::run_output_pipeline_plain(pages_of(a_, 6), o, out());
    // WARN is removed before the assertion, so a failing row cannot leave the next row warning.
    fs::remove(env_.root() / "WARN");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(read_backs() > 0, row.read_back) << read_file(log);
  }
  engine::set_qpdf_program_for_tests(std::nullopt);
  // After all rows the last output must still pass qpdf's structural check.
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out().string()}), 0);
}

TEST_F(OutputPipeline, ChecksAndMessages) {
  SetUpOutFolder();
  CountingQpdf qpdf(env_.root());
  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    std::function<void(OutputOptions&)> set;
    std::string message;
  };
  // Every row must fail before any PDF work, with exactly this message. A missing letterhead and a
  // folder given as the letterhead produce the same message. The stamp row's message includes the
  // operating-system error text with its code 2.
  const std::vector<Row> rows = {
      {"no pages", {}, [](OutputOptions&) {}, "沒有任何頁面可以輸出"},
      {"empty password", pages_of(a_, 2), [](OutputOptions& o) { o.pw_on = true; },
       "已勾選開啟密碼，但密碼是空的"},
      {"bad range", pages_of(a_, 2), [](OutputOptions& o) { o.page_range = "1-9"; },
       "頁面範圍「1-9」看不懂或超過總頁數 2"},
      {"thin crop", pages_of(a_, 2),
       [](OutputOptions& o) {
         o.crop_on = true;
         o.crop_w = 0.5f;
       },
       "裁切的寬、高要大於 0"},
      {"missing letterhead",
       {{a_, 1, 0}, {a_, 0, 0}},
       [this](OutputOptions& o) {
         o.paper_on = true;
         o.paper = (env_.root() / "no.png").string();
       },
       "找不到信紙底圖檔案"},
      {"letterhead is a folder",
       {{a_, 1, 0}},
       [this](OutputOptions& o) {
         o.paper_on = true;
         o.paper = env_.root().string();
       },
       "找不到信紙底圖檔案"},
      {"missing stamp image", pages_of(a_, 6),
       [this](OutputOptions& o) {
         o.stamp_on = true;
         o.stamp = (env_.root() / "no.png").string();
       },
       "讀不到圖片：找不到檔案或資料夾 (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutputOptions o;
    row.set(o);
    auto r = engine::run_output_pipeline_plain(row.pages, o, out());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, row.message);
    // A rejected run must leave no file at the target.
    EXPECT_FALSE(fs::exists(out()));
  }
  // One CountingQpdf spans all rows, so a single qpdf start during any row fails this check.
  EXPECT_FALSE(qpdf.ran()) << "a check that needs no PDF work came after a qpdf run";
}

TEST_F(OutputPipeline, BookmarksPerSourceFile) {
  SetUpOutFolder();
  config::BookmarkTitles titles;
  // Only a_ has a title, and it contains a space and double quotes that must survive into the
  // outline. b_ gets the default title, numbered by its position among the source files.
  titles[a_] = "甲 \"一\"";
  auto merged = std::vector<PageRef>{{a_, 0, 0}, {a_, 1, 0}, {b_, 0, 0}, {a_, 2, 0}};
  auto r = engine::run_output_pipeline(merged, OutputOptions{}, out(), titles);
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto json = nlohmann::json::parse(
      testsupport::command_output({"qpdf", "--json=2", "--json-key=outlines", out().string()}));
  auto outlines = json["outlines"];
  // a_ appears again after b_, yet the outline has one entry per source file, pointing at the
  // first output page from that file: page 1 for a_ and page 3 for b_.
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_EQ(outlines[0]["title"], "甲 \"一\"");
  EXPECT_EQ(outlines[0]["destpageposfrom1"], 1);
  EXPECT_EQ(outlines[1]["title"], "第 2 份");
  EXPECT_EQ(outlines[1]["destpageposfrom1"], 3);

  // Several pages per sheet, or one source file: no bookmarks, no error.
  OutputOptions two_up;
  // With two pages per sheet, source pages no longer map to output pages, so the run produces no
  // outline and still succeeds; a single source file likewise gets none.
  two_up.nup = 2;
  auto sheets = engine::run_output_pipeline(merged, two_up, out(), titles);
  ASSERT_TRUE(sheets.ok()) << sheets.error().text;
  EXPECT_TRUE(engine::read_outlines(out()).empty());
  auto single = engine::run_output_pipeline(pages_of(b_, 3), OutputOptions{}, out(), titles);
  ASSERT_TRUE(single.ok()) << single.error().text;
  EXPECT_TRUE(engine::read_outlines(out()).empty());
}

TEST_F(OutputPipeline, CropKeepsTheDisplayedTopLeft) {
  SetUpOutFolder();
  util::TestPdfDocument doc = enginetest::labelled_pages("C", 2);
  doc.pages[1].rotate = 90;
  fs::path src = env_.root() / "crop.pdf";
  enginetest::write_pdf(src, doc);
  OutputOptions o;
  // The crop uses the default width and height, which the sizes below show are 100 x 60 mm: 100 /
  // 25.4 x 72 = 283.46 pt and 60 / 25.4 x 72 = 170.08 pt.
  o.crop_on = true;
  auto r = engine::run_output_pipeline_plain(pages_of(src, 2), o, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto info = page_info(out());
  ASSERT_EQ(info.size(), 2u);
  // Upright: the top-left 100 x 60 mm of the page.
  EXPECT_NEAR(info[0].width, 283.46, 0.05);
  EXPECT_NEAR(info[0].height, 170.08, 0.05);
  // The media box is cut down to the crop box as well.
  EXPECT_EQ(info[0].media_box, info[0].crop_box);
  // On an 842 pt tall page, keeping the top edge puts the box's bottom at 842 - 170.08 = 671.92.
  EXPECT_NE(info[0].crop_box.find("671.9"), std::string::npos) << info[0].crop_box;
  // Turned a quarter: the same displayed area, which is the page's own
  // lower-left corner.
  EXPECT_EQ(info[1].rot, 90);
  // pdfinfo reports the unrotated box, so the 100 x 60 mm displayed area is 170.08 wide and 283.46
  // tall in page space, and it starts at the page's origin.
  EXPECT_NEAR(info[1].width, 170.08, 0.05);
  EXPECT_NEAR(info[1].height, 283.46, 0.05);
  EXPECT_NE(info[1].crop_box.find("0.00     0.00"), std::string::npos) << info[1].crop_box;
  EXPECT_EQ(page_text_of(out(), 1), "C1");
}

TEST_F(OutputPipeline, TwoPagesPerSheetKeepAnnotations) {
  SetUpOutFolder();
  util::TestPdfDocument doc = enginetest::labelled_pages("N", 3);
  // This adds an annotation at 300,300 with size 200 and colour 1,0,0; the red pixels counted
  // below come from it.
  doc.pages[0].annotations.push_back({300, 300, 200, 200, 1, 0, 0});
  fs::path src = env_.root() / "annotated.pdf";
  enginetest::write_pdf(src, doc);
  OutputOptions o;
  o.nup = 2;
  auto r = engine::run_output_pipeline_plain(pages_of(src, 3), o, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto info = page_info(out());
  ASSERT_EQ(info.size(), 2u);
  // Three portrait pages at two per sheet give two landscape sheets of 842 x 595 pt; the second
  // sheet holds only N3.
  EXPECT_NEAR(info[0].width, 842, 0.5);
  EXPECT_NEAR(info[0].height, 595, 0.5);
  EXPECT_EQ(page_text_of(out(), 1), "N1N2");
  EXPECT_EQ(page_text_of(out(), 2), "N3");

  // The red square of page 1's annotation is on the left half of sheet 1.
  auto sheet = engine::open_pdf_file(out());
  ASSERT_TRUE(sheet.ok()) << sheet.error().text;
  // 200 x 141 keeps roughly the sheet's aspect ratio (842 / 595 is about 1.415).
  auto bitmap = engine::render_page_bitmap(sheet.value(), 0, 200, 141);
  ASSERT_TRUE(bitmap.ok());
  int red_left = 0;
  for (int y = 0; y < bitmap->height; ++y)
    for (int x = 0; x < bitmap->width / 2; ++x) {
      // Pixels take 4 bytes each, and byte 2 is tested as red and byte 0 as blue. Only the left
      // half of each row is scanned.
      const uint8_t* p = &bitmap->pixels[(static_cast<size_t>(y) * bitmap->width + x) * 4];
      if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++red_left;
    }
  // More than 50 strongly red pixels on the left half show the annotation was carried onto the
  // sheet beside its own page.
  EXPECT_GT(red_left, 50);

  // A first page turned a quarter shows wide: two pages one above the other
  // on an upright sheet.
  util::TestPdfDocument turned = enginetest::labelled_pages("T", 2);
  turned.pages[0].rotate = 90;
  turned.pages[1].rotate = 90;
  fs::path wide = env_.root() / "turned.pdf";
  enginetest::write_pdf(wide, turned);
  // Both pages display landscape, so two of them stack on one portrait sheet of 595 x 842 pt.
  auto w = engine::run_output_pipeline_plain(pages_of(wide, 2), o, out());
  ASSERT_TRUE(w.ok()) << w.error().text;
  auto winfo = page_info(out());
  ASSERT_EQ(winfo.size(), 1u);
  EXPECT_NEAR(winfo[0].width, 595, 0.5);
  EXPECT_NEAR(winfo[0].height, 842, 0.5);
}

TEST_F(OutputPipeline, SeveralRunsAtOnce) {
  SetUpOutFolder();
  std::vector<std::thread> threads;
  std::vector<std::string> results(6);
  // The six runs mix crop, 2-up and compression levels 0 to 2, and each writes its own file. Each
  // thread writes only its own slot of results, so no lock is needed.
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      OutputOptions o;
      o.crop_on = i % 2 == 0;
      o.nup = i % 3 == 0 ? 2 : 1;
      o.size = static_cast<uint8_t>(i % 3);
      auto r = engine::run_output_pipeline_plain({{a_, 2, 90}, {b_, 1, 0}, {a_, 0, 0}}, o,
                                                 out("run" + std::to_string(i) + ".pdf"));
      results[i] = r.ok() ? "ok" : r.error().text;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i], "ok") << "run " << i;
    EXPECT_EQ(testsupport::run_command(
                  {"qpdf", "--check", out("run" + std::to_string(i) + ".pdf").string()}),
              0);
  }
}

TEST_F(OutputPipeline, LetterheadFromImageAndFromPdf) {
  SetUpOutFolder();
  fs::path png = env_.root() / "paper.png";
  // The image is 20 x 30 pixels of pure blue. The PDF letterhead is a full-page blue rectangle,
  // and its upper-case ".PDF" extension must still be recognised as a PDF.
  enginetest::write_test_png(png, 20, 30, 0, 0, 255);
  util::TestPdfDocument paper_doc;
  paper_doc.pages.push_back({});
  paper_doc.pages[0].rects.push_back({0, 0, 612, 792, 0, 0, 1});
  fs::path pdf = env_.root() / "Paper.PDF";
  enginetest::write_pdf(pdf, paper_doc);
  for (const fs::path& paper : {png, pdf}) {
    SCOPED_TRACE(paper.filename().string());
    OutputOptions o;
    o.paper_on = true;
    o.paper = paper.string();
    auto r = engine::run_output_pipeline_plain(pages_of(a_, 2), o, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    // The letterhead must go underneath the page, so the page's own text is still extracted.
    EXPECT_EQ(page_text_of(out(), 2), "A2") << "the page's own text stays on top";
    auto doc = engine::open_pdf_file(out());
    ASSERT_TRUE(doc.ok());
    for (int page = 0; page < 2; ++page) {
      auto bitmap = engine::render_page_bitmap(doc.value(), page, 60, 84);
      ASSERT_TRUE(bitmap.ok());
      // This reads the centre pixel (x 30, y 42) of a 60 x 84 render. A high byte 0 and a low byte
      // 2 mean blue in the byte order used above.
      const uint8_t* centre = &bitmap->pixels[(42 * 60 + 30) * 4];
      EXPECT_GT(centre[0], 200) << "blue letterhead under page " << page + 1;
      EXPECT_LT(centre[2], 60);
    }
  }
}

TEST_F(OutputPipeline, EncryptionWithAnyPassword) {
  SetUpOutFolder();
  // The passwords contain a space, quotes, non-ASCII text, a leading dash, "--" alone and a
  // backslash. Each must reach qpdf as one unchanged argument, or the checks with the same
  // password fail.
  for (std::string pw : {"with blank", "\"quoted\"", "密碼", "-leading", "--", "\\back"}) {
    SCOPED_TRACE(pw);
    OutputOptions o;
    o.pw_on = true;
    o.open_pw = pw;
    o.no_copy = true;
    auto r = engine::run_output_pipeline_plain(pages_of(a_, 2), o, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    int rc = 0;
    std::string shown = testsupport::command_output(
        {"qpdf", "--password=" + pw, "--show-encryption", out().string()}, &rc);
    EXPECT_EQ(rc, 0);
    // AESv3 is 256-bit AES. no_copy forbids extraction while printing stays allowed.
    EXPECT_NE(shown.find("AESv3"), std::string::npos);
    EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos);
    EXPECT_NE(shown.find("print high resolution: allowed"), std::string::npos);
    EXPECT_EQ(testsupport::run_command({"qpdf", "--password=" + pw, "--check", out().string()}), 0);
    // A wrong password must be rejected, which shows the password is really required to open the
    // file.
    EXPECT_NE(testsupport::run_command({"qpdf", "--password=wrong", "--check", out().string()}), 0);
  }
  // No print alone: anyone opens it, nobody prints it.
  OutputOptions o;
  // no_print without pw_on still encrypts, but the file opens with no password: qpdf reads it
  // without --password.
  o.no_print = true;
  auto r = engine::run_output_pipeline_plain(pages_of(a_, 2), o, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  std::string shown = testsupport::command_output({"qpdf", "--show-encryption", out().string()});
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out().string()}), 0);
}

TEST_F(OutputPipeline, CompressionNeverGrowsTheFile) {
  SetUpOutFolder();
  // Both levels must produce a file no larger than the source that still passes qpdf's check and
  // keeps its last page's text.
  for (uint8_t level : {1, 2}) {
    OutputOptions o;
    o.size = level;
    auto r = engine::run_output_pipeline_plain(pages_of(a_, 6), o, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_LE(fs::file_size(out()), fs::file_size(a_));
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out().string()}), 0);
    EXPECT_EQ(page_text_of(out(), 6), "A6");
  }
}

TEST_F(OutputPipeline, FailuresNeverTouchTheTarget) {
  SetUpOutFolder();
  // This content must survive every failed run below.
  write_file(out(), "old target");
  // A failing stage.
  OutputOptions thin;
  thin.crop_on = true;
  // A zero crop height fails inside a stage; the header-only file below fails in qpdf. Neither may
  // touch the old target.
  thin.crop_h = 0;
  EXPECT_FALSE(engine::run_output_pipeline_plain(pages_of(a_, 2), thin, out()).ok());
  // A failing qpdf run.
  auto broken = env_.root() / "broken.pdf";
  write_file(broken, "%PDF-1.4 nothing else");
  EXPECT_FALSE(engine::run_output_pipeline_plain({{broken, 0, 0}}, OutputOptions{}, out()).ok());
  EXPECT_EQ(read_file(out()), "old target");

  // A parent that is a file, and a target that is a folder.
  auto r = engine::run_output_pipeline_plain(pages_of(a_, 2), OutputOptions{}, out() / "x.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "無法寫入目的資料夾：路徑中有一段不是資料夾 (os error 20)");
  fs::path folder = out("folder.pdf");
  fs::create_directories(folder);
  auto d = engine::run_output_pipeline_plain(pages_of(a_, 2), OutputOptions{}, folder);
  ASSERT_FALSE(d.ok());
  // rfind with position 0 returning 0 means the message starts with the expected prefix; the rest
  // is the system's error text.
  EXPECT_EQ(d.error().text.rfind("無法存檔（檔案可能正被開啟）：", 0), 0u) << d.error().text;
  EXPECT_TRUE(fs::is_empty(folder));
  // Even the failed save into the folder must leave no .tmp file beside the target.
  for (const auto& entry : fs::directory_iterator(out().parent_path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  EXPECT_EQ(read_file(out()), "old target");
}

// A save killed half-way left a hidden temporary; the next save into that
// folder removes it, and a save never shows a temporary name.
TEST_F(OutputPipeline, SavesLeaveNoTemporaryInSightAndClearDeadOnes) {
  SetUpOutFolder();
  // Forking a child that exits at once and then reaping it yields a process id that is known to be
  // no longer running.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // This hidden file contains the dead id but does not follow the temporary-name pattern, so it
  // must be kept.
  const fs::path stale = out("." + std::to_string(dead) + "-report.pdf");
  // This leftover follows the temporary-name pattern of a dead process, "." + stem + "." + pid +
  // ".0.tmp", so the next save into the folder must delete it. At 2 << 20 bytes it is 2 MiB.
  const fs::path leftover = out(".出." + std::to_string(dead) + ".0.tmp");
  write_file(leftover, std::string(2 << 20, 'p'));
  write_file(stale, "a hidden file of the user's own");
  auto r = engine::run_output_pipeline_plain(pages_of(a_, 6), OutputOptions{}, out());
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(stale));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out().parent_path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Afterwards only the user's hidden file and the output remain, so no temporary of this save is
  // left under any name.
  EXPECT_EQ(names, (std::vector<std::string>{stale.filename().string(), "出.pdf"}));
}

// The name is chosen, another file appears under it (before the run or
// while qpdf works), then the output is placed. A name chosen free is never
// replaced; a file the user chose to overwrite is.
TEST_F(OutputPipeline, PlacementRace) {
  SetUpOutFolder();
  struct Row {
    const char* name;
    const char* stem;
    bool chosen_free;         // else a path the user chose to replace
    bool appears_during_run;  // else between naming and the run
    const char* written;      // the path the run reports, which holds the output
  };
  // A free-name target is renumbered past any file that appears under its name. For "戊 (2)", the
  // existing "戊 (2) (2).pdf" forces the jump to "(3)". A path the user chose is overwritten
  // instead.
  const Row rows[] = {
      {"free name, taken before the run", "甲", true, false, "甲 (2).pdf"},
      {"free name, taken while qpdf works", "乙", true, true, "乙 (2).pdf"},
      {"free name with a number, taken", "戊 (2)", true, false, "戊 (2) (3).pdf"},
      {"confirmed save-as, file there before", "丙", false, false, "丙.pdf"},
      {"confirmed save-as, file written meanwhile", "丁", false, true, "丁.pdf"},
  };
  // "戊 (2) (2).pdf" is taken already: the name chosen for "戊 (2)" is
  // "戊 (2).pdf", and when that is taken too the numbering goes on past both.
  write_file(out("戊 (2) (2).pdf"), "older\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string stem = row.stem;
    // The name must be free when chosen, as the next assertion requires, so the competing file is
    // always created after naming.
    auto name = config::find_free_name(out().parent_path(), stem, "pdf");
    ASSERT_TRUE(name.ok());
    const fs::path chosen = name->path();
    ASSERT_EQ(chosen.filename().string(), stem + ".pdf");
    // Passing the FreeName lets the pipeline pick another number at placement; passing the bare
    // path means the user agreed to replace it.
    const engine::OutputTarget target =
        row.chosen_free ? engine::OutputTarget(*name) : engine::OutputTarget(chosen);
    std::optional<CountingQpdf> qpdf;
    // During the run, the script writes the competing file each time qpdf starts; otherwise it is
    // written now, before the run starts.
    if (row.appears_during_run)
      qpdf.emplace(env_.root(), "echo other > '" + chosen.string() + "'");
    else
      write_file(chosen, "other\n");
    auto placed = engine::run_output_pipeline_plain({{a_, 1, 0}}, OutputOptions{}, target);
    ASSERT_TRUE(placed.ok()) << placed.error().text;
    EXPECT_EQ(placed.value(), out(row.written));
    EXPECT_EQ(page_text_of(placed.value(), 1), "A2");
    // A run that renumbered must leave the competing file's content untouched.
    if (row.chosen_free) EXPECT_EQ(read_file(chosen), "other\n");
  }

  // Many saves racing for one free name: every one keeps its own file.
  constexpr int kSaves = 6;
  // The slots start as errors because each thread assigns its result later. Every thread outputs a
  // different page, so each file shows which save wrote it.
  std::vector<util::Result<fs::path>> results(kSaves, util::make_error(""));
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] {
      results[size_t(i)] = engine::run_output_pipeline_plain(
          {{a_, uint64_t(i), 0}}, OutputOptions{},
          config::FreeName{out().parent_path(), "同名", "pdf", 1});
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> written;
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(results[size_t(i)].ok()) << results[size_t(i)].error().text;
    written.insert(results[size_t(i)].value());
    EXPECT_EQ(page_text_of(results[size_t(i)].value(), 1), "A" + std::to_string(i + 1));
  }
  // Distinct paths for all six saves mean no save replaced another's file.
  EXPECT_EQ(written.size(), size_t(kSaves));
}

}  // namespace
