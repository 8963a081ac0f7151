// Saves that cannot be done: a disk too small for the output, a page tree
// qpdf refuses after the user turned a page. The user reads the program's
// words naming a folder or the document they know; nothing is left behind
// and nothing is tried that cannot help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/split_output.h"
#include "support/bulky_pdf.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/small_disk.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "test_pdfs.h"
#include "util/data_folder.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

// Two pages that hold about 600 KB of text that does not compress much.
std::string bulky_pdf() { return testsupport::bulky_pdf(2); }

class SaveFailures : public testing::Test {
 protected:
  testsupport::IsolatedEnv env_;
};

// A disk too small for the save: said at once in the program's words,
// naming the folder that has no room; no other road is tried, and neither
// the save folder nor work keeps a piece of it.
TEST_F(SaveFailures, FullDiskIsSaidNamingTheFolder) {
  const fs::path src = env_.root() / "大報表.pdf";
  const std::string source_bytes = bulky_pdf();
  testsupport::write_file(src, source_bytes);
  const fs::path work = util::data_subfolder("work").path;
  struct Row {
    const char* name;
    bool work_full;  // else the save folder is
    bool gray;
    bool turned;
  };
  const Row rows[] = {
      {"plain save, save folder full", false, false, false},
      {"gray save, save folder full", false, true, false},
      {"plain save, work full", true, false, false},
      {"gray save, work full", true, true, false},
      // qpdf writes the turned pages into work and ends as if it had.
      {"turned page, work full", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path save_folder = env_.root() / "存檔";
    fs::create_directories(save_folder);
    testsupport::SmallDisk disk(row.work_full ? work : save_folder, 128);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    fs::remove(env_.data() / "log.txt");

    OutputOptions o;
    o.gray = row.gray;
    o.doc_label = "大報表";
    auto pages = testsupport::pages(src, 2);
    if (row.turned) pages[0].rotation = 90;
    auto r = engine::run_output_pipeline_plain(pages, o, save_folder / "大報表.pdf");
    ASSERT_FALSE(r.ok());
    const fs::path full = row.work_full ? work : save_folder;
    EXPECT_EQ(r.error().text, "磁碟空間不足，無法寫入：" + full.string());
    EXPECT_EQ(r.error().kind, util::ErrorKind::kDiskFull);
    EXPECT_TRUE(entries(save_folder).empty()) << testing::PrintToString(entries(save_folder));
    EXPECT_TRUE(entries(work).empty()) << testing::PrintToString(entries(work));
    const std::string log = testsupport::read_file(env_.data() / "log.txt");
    EXPECT_EQ(log.find("改用"), std::string::npos) << log;
    EXPECT_EQ(testsupport::read_file(src), source_bytes);
  }
}

// A split on a disk too small: said naming the folder (not as a part that
// lost its pages), the part-by-part way (which would need the room again)
// is not tried, and no part or piece of one stays.
TEST_F(SaveFailures, SplitOnAFullDiskTriesNoOtherRoad) {
  const fs::path src = env_.root() / "大報表.pdf";
  testsupport::write_file(src, bulky_pdf());
  const fs::path work = util::data_subfolder("work").path;
  struct Row {
    const char* name;
    bool work_full;  // else the save folder is
    int kib;
  };
  const Row rows[] = {
      {"work too small for the assembled pages", true, 128},
      // Room for the assembled pages and the first part: qpdf cuts the
      // second short without a word.
      {"work too small for the parts qpdf cuts", true, 1650},
      {"save folder too small for a part", false, 128},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path save_folder = env_.root() / "存檔";
    fs::create_directories(save_folder);
    testsupport::SmallDisk disk(row.work_full ? work : save_folder, row.kib);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    fs::remove(env_.data() / "log.txt");
    const auto pages = testsupport::pages(src, 2);
    const std::vector<engine::OutputTarget> targets = {save_folder / "大報表_1.pdf",
                                                       save_folder / "大報表_2.pdf"};
    auto r = engine::run_split_output({{pages[0]}, {pages[1]}}, {}, targets, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              "磁碟空間不足，無法寫入：" + (row.work_full ? work : save_folder).string());
    EXPECT_TRUE(entries(save_folder).empty()) << testing::PrintToString(entries(save_folder));
    EXPECT_TRUE(entries(work).empty()) << testing::PrintToString(entries(work));
    const std::string log = testsupport::read_file(env_.data() / "log.txt");
    EXPECT_EQ(log.find("逐份"), std::string::npos) << log;
    EXPECT_EQ(log.find("改用"), std::string::npos) << log;
  }
}

// A qpdf that says the disk is full (its output cannot be made): said in
// the program's words, no copy tried.
TEST_F(SaveFailures, QpdfSayingTheDiskIsFullIsBelieved) {
  const fs::path src = env_.root() / "報表.pdf";
  enginetest::write_labelled_pdf(src, "F", 2);
  const fs::path program = env_.root() / "full-qpdf";
  testsupport::write_file(program,
                          "#!/bin/sh\nargs=$(cat)\nout=$(printf '%s\\n' \"$args\" | tail -n 1)\n"
                          "echo \"qpdf: open $out: " +
                              std::string(strerror(ENOSPC)) + "\" >&2\nexit 2\n");
  chmod(program.c_str(), 0755);
  auto pages = testsupport::pages(src, 2);
  pages[0].rotation = 90;
  engine::set_qpdf_program_for_tests(program);
  auto r = engine::run_output_pipeline_plain(pages, {}, env_.root() / "出.pdf");
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "磁碟空間不足，無法寫入：" + util::data_subfolder("work").path.string());
  EXPECT_EQ(r.error().kind, util::ErrorKind::kDiskFull);
  const std::string log = testsupport::read_file(env_.data() / "log.txt");
  EXPECT_EQ(log.find("改用"), std::string::npos) << log;
}

// Three pages where the tree claims seven, under a node that lists itself:
// qpdf refuses it, and PDFium cannot show the pages it counts.
std::string tree_claiming_seven(const std::string& label) {
  auto page = [&](int parent, int n) {
    return "<< /Type /Page /Parent " + std::to_string(parent) +
           " 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(n + 1) +
           " 0 R /Resources << /Font << /F1 4 0 R >> >> >>";
  };
  const std::string text = "BT /F1 24 Tf 72 700 Td (" + label + ") Tj ET";
  const std::string content = testsupport::stream_object(text);
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [6 0 R 5 0 R] /Count 7 >>",
       "null", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 10 0 R 5 0 R] /Count 2 >>", page(2, 6), content,
       page(5, 8), content, page(5, 10), content});
}

// Two pages under a tree that lists itself among its kids: qpdf refuses it
// as it stands, PDFium shows both pages.
std::string looping_tree(const std::string& label) {
  const std::string text = "BT /F1 24 Tf 72 700 Td (" + label + ") Tj ET";
  const std::string content = testsupport::stream_object(text);
  const std::string page_tail =
      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> >>";
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R 6 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R" + page_tail, content,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R" + page_tail});
}

std::string page_rotations(const fs::path& pdf) {
  std::string info;
  testsupport::run_command({"pdfinfo", "-f", "1", "-l", "99", pdf.string()}, &info);
  std::string rot;
  for (size_t at = info.find("rot:"); at != std::string::npos; at = info.find("rot:", at + 4))
    rot += std::to_string(std::atoi(info.c_str() + at + 4)) + " ";
  return rot;
}

// A received job (its file in the inbox) whose page tree qpdf refuses, a
// page turned in the window and saved: a refusal names the printed job,
// never the inbox file; what PDFium reads is saved as the window shows it.
TEST_F(SaveFailures, RefusalAfterAPageEditNamesTheJob) {
  const fs::path inbox = util::data_subfolder("inbox").path;
  fs::create_directories(inbox);
  const fs::path out = env_.root() / "存檔" / "季報 頁樹壞.pdf";
  fs::create_directories(out.parent_path());
  const fs::path refusing = env_.root() / "refusing-qpdf";
  testsupport::write_file(refusing,
                          "#!/bin/sh\nargs=$(cat)\nin=$(printf '%s\\n' \"$args\" | head -n 1)\n"
                          "echo \"qpdf: $in: unable to find trailer dictionary\" >&2\nexit 2\n");
  chmod(refusing.c_str(), 0755);
  struct Row {
    const char* name;
    std::string file;
    const char* job_file;
    bool refusing_qpdf;
    uint64_t pages;
    std::string saved_rotations;  // empty: refused
  };
  const Row rows[] = {
      {"a loop PDFium reads", looping_tree("Q"), "1797295142598424459_3715_10.pdf", false, 2,
       "90 0 "},
      {"a count PDFium cannot honour", tree_claiming_seven("Q"), "1797295142598424459_3715_11.pdf",
       false, 7, ""},
      {"refused even in PDFium's forms", looping_tree("Q"), "1797295142598424459_3715_12.pdf", true,
       2, ""},
      {"a file added by hand", looping_tree("Q"), "1797295142598424459_3715_0.conv", true, 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path job = inbox / row.job_file;
    testsupport::write_file(job, row.file);
    auto pages = testsupport::pages(job, row.pages);
    pages[0].rotation = 90;
    OutputOptions o;
    o.doc_label = "季報 頁樹壞";
    if (row.refusing_qpdf) engine::set_qpdf_program_for_tests(refusing);
    auto r = engine::run_output_pipeline_plain(pages, o, out);
    engine::set_qpdf_program_for_tests(std::nullopt);
    if (row.saved_rotations.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, "PDF 處理失敗：季報 頁樹壞：檔案內容無法處理");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text;
    std::string check;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
    EXPECT_EQ(page_rotations(out), row.saved_rotations);
    fs::remove(out);
  }
}

// qpdf's words on a failed save reach the log once, however many roads
// were tried, each entry on a line of its own: a qpdf that refuses after
// thirty warnings, and one that warns thirty times and writes nothing.
TEST_F(SaveFailures, QpdfWarningsOfAFailedSaveAreLoggedOnce) {
  const fs::path src = env_.root() / "報表.pdf";
  enginetest::write_labelled_pdf(src, "W", 2);
  struct Row {
    const char* name;
    const char* ending;
  };
  const Row rows[] = {
      {"refused", "echo \"qpdf: $in: unable to find trailer dictionary\" >&2\nexit 2\n"},
      {"warned, wrote nothing", "exit 3\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path program = env_.root() / "warning-qpdf";
    testsupport::write_file(program,
                            "#!/bin/sh\nargs=$(cat)\nin=$(printf '%s\\n' \"$args\" | head -n 1)\n"
                            "for n in $(seq 1 30); do echo \"WARNING: $in: repair number $n\" >&2; "
                            "done\n" +
                                std::string(row.ending));
    chmod(program.c_str(), 0755);
    fs::remove(env_.data() / "log.txt");
    auto pages = testsupport::pages(src, 2);
    pages[1].rotation = 180;
    OutputOptions o;
    o.doc_label = "報表";
    const fs::path target = env_.root() / "出.pdf";
    std::vector<std::string> warnings;
    engine::set_qpdf_program_for_tests(program);
    auto r = engine::run_output_pipeline_plain(pages, o, target, &warnings);
    engine::set_qpdf_program_for_tests(std::nullopt);
    ASSERT_FALSE(r.ok());
    // What the window, the quick save and the watch folder do with them.
    engine::log_pipeline_warnings(warnings, target);
    const std::string log = testsupport::read_file(env_.data() / "log.txt");
    size_t count = 0;
    for (size_t at = log.find("repair number 17"); at != std::string::npos;
         at = log.find("repair number 17", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << log;
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_LE(lines, 12u) << log;
  }
}

}  // namespace
