// Files that qpdf cannot use as they stand while PDFium reads them: every
// output option saves them (qpdf works on the form PDFium writes), and no
// output is reported as saved that qpdf cannot open again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <regex>
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/written_copies.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "test_pdfs.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"
#include "util/work_files.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;

using testsupport::stream_object;

const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// Comment lines make the content worth compressing.
std::string label_content(const std::string& label, int padding_lines = 0) {
  std::string padding;
  for (int i = 0; i < padding_lines; ++i) padding += "% the same line again and again\n";
  return stream_object("", padding + "BT /F1 24 Tf 72 700 Td (" + label + ") Tj ET");
}

// One page reading `label`, whose page tree lists itself among its kids.
std::string pages_loop(const std::string& label) {
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>",
       label_content(label), kFont});
}

// The page inherits resources that are a stream: qpdf cannot clone them.
std::string stream_resources(const std::string& label) {
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       label_content(label), kFont, stream_object("/Font << /F1 5 0 R >>", "x")});
}

// A cross-reference table that is not where startxref says, and a trailer
// without /Size: qpdf repairs it with warnings into a file that neither it
// nor poppler opens again. Its content shrinks well, so the broken
// compressed form would be kept for its size.
std::string unsized_trailer(const std::string& label) {
  util::PdfFileLayout layout;
  layout.broken_startxref = true;
  std::string file = util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>",
       label_content(label, 2000), kFont},
      layout);
  const std::string size = "/Size 6 ";
  file.erase(file.find(size), size.size());
  return file;
}

// A file whose only encrypted part is an attachment: qpdf asks for a
// password nobody has.
std::string encrypted_attachment(const std::string& label) {
  util::TestPdfDocument doc = enginetest::labelled_pages(label, 1);
  doc.encrypted_attachments = true;
  doc.attachments.push_back({"data.txt", "attached"});
  return util::write_test_pdf(doc);
}

int command(const std::vector<std::string>& argv, std::string* out = nullptr) {
  return testsupport::run_command(argv, out);
}

class WrittenCopies : public testing::Test {
 protected:
  fs::path out() const { return env_.root() / "out" / "出.pdf"; }
  testsupport::IsolatedEnv env_;
};

struct Fixture {
  const char* name;
  std::string (*make)(const std::string&);
};
const Fixture kFixtures[] = {
    {"page tree loop", pages_loop},
    {"resources qpdf cannot clone", stream_resources},
    {"trailer without size", unsized_trailer},
    {"encrypted attachment", encrypted_attachment},
};

struct Road {
  const char* name;
  OutputOptions options;
};

std::vector<Road> roads(const fs::path& letterhead) {
  std::vector<Road> r;
  auto add = [&](const char* name, auto set) {
    OutputOptions o;
    set(o);
    r.push_back({name, o});
  };
  add("smallest", [](OutputOptions& o) { o.size = 2; });
  add("normal compression", [](OutputOptions& o) { o.size = 1; });
  add("letterhead", [&](OutputOptions& o) {
    o.paper_on = true;
    o.paper = letterhead.string();
  });
  add("grayscale", [](OutputOptions& o) { o.gray = true; });
  add("crop", [](OutputOptions& o) {
    o.crop_on = true;
    o.crop_w = 150;
    o.crop_h = 150;
  });
  add("password", [](OutputOptions& o) {
    o.pw_on = true;
    o.open_pw = "pw";
  });
  add("no printing, smallest", [](OutputOptions& o) {
    o.no_print = true;
    o.size = 2;
  });
  add("upright", [](OutputOptions& o) { o.orient = 2; });
  add("page twice", [](OutputOptions& o) { o.page_range = "1,1"; });
  return r;
}

TEST_F(WrittenCopies, EveryOptionSavesWhatAPlainSaveSaves) {
  const fs::path letterhead = env_.root() / "letterhead.pdf";
  enginetest::write_labelled_pdf(letterhead, "Head", 1);
  fs::create_directories(out().parent_path());
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const fs::path src = env_.root() / "source.pdf";
    testsupport::write_file(src, f.make("Inside"));
    auto plain = engine::run_output_pipeline_plain(testsupport::pages(src, 1), {}, out());
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    EXPECT_EQ(testsupport::read_file(out()), testsupport::read_file(src)) << "not a byte copy";

    const bool qpdf_opens_source = command({"qpdf", "--show-pages", src.string()}) != 2;
    std::string source_text;
    command({"pdftotext", src.string(), "-"}, &source_text);
    const bool readable = source_text.find("Inside") != std::string::npos;
    for (const Road& road : roads(letterhead)) {
      SCOPED_TRACE(road.name);
      auto r = engine::run_output_pipeline_plain(testsupport::pages(src, 1), road.options, out());
      ASSERT_TRUE(r.ok()) << r.error().text;
      const std::string pw = road.options.pw_on ? "--password=pw" : "--password=";
      // qpdf opens the output as cleanly as a plain save's copy, or better,
      // wherever it opens the source.
      std::string check;
      const int checked = command({"qpdf", pw, "--check", out().string()}, &check);
      if (testsupport::read_file(out()) == testsupport::read_file(src))
        EXPECT_NE(checked, 2) << check;
      else if (qpdf_opens_source)
        EXPECT_EQ(checked, 0) << check;
      std::string info;
      EXPECT_EQ(command({"pdfinfo", "-upw", road.options.open_pw, out().string()}, &info), 0);
      const bool twice = road.options.page_range == "1,1";
      EXPECT_NE(info.find(twice ? "Pages:           2" : "Pages:           1"), std::string::npos)
          << info;
      // Gray pages are pictures, the crop cuts the text away.
      if (!readable || road.options.gray || road.options.crop_on) continue;
      std::string text;
      command({"pdftotext", "-upw", road.options.open_pw, out().string(), "-"}, &text);
      EXPECT_NE(text.find("Inside"), std::string::npos) << text;
      if (road.options.paper_on) EXPECT_NE(text.find("Head1"), std::string::npos) << text;
    }
  }
}

// What qpdf writes is opened again before it counts: a repair that only
// PDFium could read back is no saved file.
TEST_F(WrittenCopies, QpdfOutputIsCheckedByOpeningIt) {
  const fs::path broken = env_.root() / "broken.pdf";
  testsupport::write_file(broken, unsized_trailer("X"));
  const fs::path repaired = env_.root() / "repaired.pdf";
  ASSERT_EQ(command({"sh", "-c", "qpdf \"$0\" --object-streams=generate \"$1\"; exit 0",
                     broken.string(), repaired.string()}),
            0);
  auto checked = engine::check_qpdf_output(repaired, 1u);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().text.rfind("PDF 處理失敗：", 0), 0u) << checked.error().text;
  // The original opens, after a repair: as a file qpdf wrote it would not do.
  EXPECT_FALSE(engine::check_qpdf_output(broken, 1u).ok());
  auto count = engine::qpdf_page_count(broken);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 1u);

  // The same repair run as the pipeline runs it: its warnings are what
  // has the output read back.
  const fs::path again = env_.root() / "again.pdf";
  auto ran = engine::run_qpdf({broken.string(), "--object-streams=generate", again.string()});
  ASSERT_TRUE(ran.ok());
  ASSERT_TRUE(ran->warned);
  EXPECT_FALSE(engine::check_qpdf_written(again, ran.value(), false, 1u).ok());
}

// Pages of a file taken apart (a split, a page range) that qpdf refuses
// even in PDFium's forms: the file is named by its name.
TEST_F(WrittenCopies, RefusalNamesTheSourceByItsName) {
  const fs::path folder = env_.root() / "使用者的資料夾";
  const fs::path src = folder / "來源.pdf";
  enginetest::write_labelled_pdf(src, "S", 3);
  const fs::path program = env_.root() / "refusing-qpdf";
  testsupport::write_file(program,
                          "#!/bin/sh\nargs=$(cat)\nin=$(printf '%s\\n' \"$args\" | head -n 1)\n"
                          "echo \"qpdf: $in: unable to find trailer dictionary\" >&2\nexit 2\n");
  chmod(program.c_str(), 0755);
  OutputOptions o;
  o.page_range = "2-3";
  engine::set_qpdf_program_for_tests(program);
  auto r = engine::run_output_pipeline_plain(testsupport::pages(src, 3), o, out());
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "PDF 處理失敗：來源.pdf：檔案內容無法處理");

  EXPECT_EQ(engine::name_source_files("/a/b.pdf and /a/b.pdf.pdf", {"/a/b.pdf", "/a/b.pdf.pdf"}),
            "b.pdf and b.pdf.pdf");
}

// Page trees that lead back into themselves, one of them with a page count
// that is wrong as well: qpdf refuses each as it stands.
std::string tree_back_through_child(const std::string& label) {
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 6 0 R >> >> >>",
       label_content(label), "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 1 >>",
       kFont});
}
// Three pages where the tree claims seven, under a node that lists itself.
std::string tree_back_with_wrong_count(const std::string& label) {
  auto page = [&](int parent, int n) {
    return "<< /Type /Page /Parent " + std::to_string(parent) +
           " 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(n + 1) +
           " 0 R /Resources << /Font << /F1 4 0 R >> >> >>";
  };
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [6 0 R 5 0 R] /Count 7 >>",
       "null", kFont, "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 10 0 R 5 0 R] /Count 2 >>",
       page(2, 6), label_content(label), page(5, 8), label_content(label), page(5, 10),
       label_content(label)});
}

// A node deeper down that lists itself beside the page.
std::string deeper_node_lists_itself(const std::string& label) {
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 6 0 R >> >> >>",
       label_content(label), "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 3 0 R] /Count 1 >>",
       kFont});
}
// The page is its own parent.
std::string page_own_parent(const std::string& label) {
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>",
       label_content(label), kFont});
}

// A page tree qpdf reads otherwise than the window gives way to PDFium's
// copy, which qpdf counts as PDFium does; a sound file stays as it is.
TEST_F(WrittenCopies, TreeQpdfCountsOtherwiseIsTakenFromPdfiumsCopy) {
  util::WorkFiles files;
  for (auto make : {pages_loop, tree_back_through_child, deeper_node_lists_itself}) {
    const fs::path looping = env_.root() / "looping.pdf";
    testsupport::write_file(looping, make("Inside"));
    ASSERT_FALSE(engine::qpdf_page_count(looping).ok() &&
                 engine::qpdf_page_count(looping).value() == 1);
    ASSERT_TRUE(engine::take_pdfium_copy_where_qpdf_counts_otherwise(files, looping).ok());
    auto counted = engine::qpdf_page_count(looping);
    ASSERT_TRUE(counted.ok()) << counted.error().text;
    EXPECT_EQ(counted.value(), 1u);
  }
  const fs::path sound = env_.root() / "sound.pdf";
  enginetest::write_labelled_pdf(sound, "S", 2);
  const std::string bytes = testsupport::read_file(sound);
  ASSERT_TRUE(engine::take_pdfium_copy_where_qpdf_counts_otherwise(files, sound).ok());
  EXPECT_EQ(testsupport::read_file(sound), bytes);
}

// Every mode saves them, or (where the tree's count cannot be honoured)
// refuses in the program's own words, naming the document; a plain save
// keeps them as they are, and the source stays.
TEST_F(WrittenCopies, LoopingPageTreesInEveryMode) {
  const fs::path letterhead = env_.root() / "letterhead.pdf";
  enginetest::write_labelled_pdf(letterhead, "Head", 1);
  const fs::path other = env_.root() / "other.pdf";
  enginetest::write_labelled_pdf(other, "Other", 1);
  fs::create_directories(out().parent_path());
  for (auto make : {pages_loop, tree_back_through_child, tree_back_with_wrong_count,
                    deeper_node_lists_itself, page_own_parent}) {
    const fs::path src = env_.root() / "報表.pdf";
    testsupport::write_file(src, make("Inside"));
    const std::string source_bytes = testsupport::read_file(src);
    const uint32_t n = engine::file_page_count(src).value_or(0);
    SCOPED_TRACE(std::to_string(n) + " pages as PDFium counts them");
    auto plain = engine::run_output_pipeline_plain(testsupport::pages(src, n), {}, out());
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    EXPECT_EQ(testsupport::read_file(out()), source_bytes);

    struct Mode {
      const char* name;
      std::vector<config::PageRef> pages;
      OutputOptions options;
    };
    std::vector<Mode> modes(6);
    modes[0] = {"landscape", testsupport::pages(src, n), {}};
    modes[0].options.orient = 2;
    modes[1] = {"turned", testsupport::pages(src, n), {}};
    modes[1].pages[0].rotation = 90;
    modes[2] = {"page range", testsupport::pages(src, n), {}};
    modes[2].options.page_range = "1,1";
    modes[3] = {"merged", testsupport::pages(src, n), {}};
    modes[3].pages.push_back({other, 0, 0});
    modes[4] = {"letterhead", testsupport::pages(src, n), {}};
    modes[4].options.paper_on = true;
    modes[4].options.paper = letterhead.string();
    modes[5] = {"grayscale", testsupport::pages(src, n), {}};
    modes[5].options.gray = true;
    for (Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      mode.options.doc_label = "報表";
      auto r = engine::run_output_pipeline_plain(mode.pages, mode.options, out());
      if (!r) {
        // Only a tree whose count PDFium cannot honour is refused: PDFium's
        // copy of the others holds every page the window shows.
        EXPECT_EQ(make, tree_back_with_wrong_count) << r.error().text;
        // The stages name the document; the page list names its file;
        // grayscale, which reads the pages as PDFium does, names the page
        // it cannot take.
        EXPECT_TRUE(
            r.error().text == "PDF 處理失敗：報表：檔案內容無法處理" ||
            r.error().text == "PDF 處理失敗：報表.pdf：檔案內容無法處理" ||
            (mode.options.gray && std::regex_match(r.error().text, std::regex("第 [0-9]+ 頁損壞"))))
            << r.error().text;
        continue;
      }
      EXPECT_EQ(command({"qpdf", "--check", out().string()}), 0);
      std::string text;
      command({"pdftotext", out().string(), "-"}, &text);
      EXPECT_NE(text.find("Inside"), std::string::npos) << text;
    }
    EXPECT_EQ(testsupport::read_file(src), source_bytes);
  }
}

}  // namespace
