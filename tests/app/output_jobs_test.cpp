// The output jobs' bodies on a fake engine: what each reports (message,
// outputs, page lists) for success and failure, the pages and options each
// pipeline call gets, split naming, and the temporary PDFs they clean up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/documents/documents_state.h"
#include "app/output/output_jobs.h"
#include "app/ui_event.h"
#include "config/file_name_rules.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "engine/saving/save_set.h"
#include "support/page_refs.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/result.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testsupport::pages;

bool same_lists(const std::vector<std::vector<PageRef>>& a,
                const std::vector<std::vector<PageRef>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_pages(a[i], b[i])) return false;
  }
  return true;
}

std::vector<uint64_t> indexes(const std::vector<PageRef>& list) {
  std::vector<uint64_t> v;
  for (const auto& p : list) v.push_back(p.page_index);
  return v;
}

struct PipelineCall {
  std::vector<PageRef> pages;
  config::OutputOptions options;
  fs::path target;
  config::BookmarkTitles titles;
  bool overwrite = false;
};

// Writes "%PDF" plus one byte per page to the target; an empty page list
// fails as the real pipeline does. fail_with: every call fails so, after
// leaving a file at the target (the job must clean up after it).
struct FakeEngine {
  OutputEngine e;
  std::vector<PipelineCall> calls;
  std::string fail_with;
  std::string export_error, print_error;
  std::vector<fs::path> exported_from;
  std::string export_stem;
  uint8_t export_format = 9;
  uint32_t export_dpi = 0;
  std::string print_name;
  config::PrintSettings printed;
  fs::path work;

  explicit FakeEngine(const fs::path& root) : work(root / "work") {
    fs::create_directories(work);
    e.run_pipeline = [this](const std::vector<PageRef>& p, const config::OutputOptions& o,
                            const engine::OutputTarget& target,
                            const config::BookmarkTitles& titles) -> util::Result<fs::path> {
      const fs::path& t = target.path();
      calls.push_back({p, o, t, titles, !target.free_name()});
      if (!fail_with.empty()) {
        testsupport::write_file(t, "half");
        return util::make_error(fail_with);
      }
      if (p.empty()) return util::make_error("沒有任何頁面可以輸出");
      testsupport::write_file(t, "%PDF" + std::string(p.size(), 'x'));
      return t;
    };
    e.export_images = [this](const fs::path& pdf, const fs::path& folder, const std::string& stem,
                             uint8_t format, uint32_t dpi) -> util::Result<std::vector<fs::path>> {
      exported_from.push_back(pdf);
      export_stem = stem;
      export_format = format;
      export_dpi = dpi;
      if (!export_error.empty()) return util::make_error(export_error);
      return std::vector<fs::path>{folder / (stem + "_001.png"), folder / (stem + "_002.png")};
    };
    e.print_pdf = [this](const fs::path&, const std::string& name,
                         const config::PrintSettings& s) -> util::Result<uint32_t> {
      print_name = name;
      printed = s;
      if (!print_error.empty()) return util::make_error(print_error);
      return 3u;
    };
    int counter = 0;
    e.work_file = [this, counter](const std::string& ext) mutable {
      return work / ("t" + std::to_string(counter++) + "." + ext);
    };
  }
  bool work_is_empty() const { return fs::is_empty(work); }
};

class OutputJobs : public ::testing::Test {
 protected:
  testsupport::IsolatedEnv env;
  FakeEngine fake{env.root()};
  fs::path out = env.root() / "out";
  void SetUp() override { fs::create_directories(out); }

  SaveJob save_job(std::vector<DocumentToSave> docs) {
    SaveJob j;
    j.folder = out;
    for (const auto& d : docs) j.page_lists.push_back(d.pages);
    j.documents = std::move(docs);
    return j;
  }
};

TEST(SizeText, BytesKilobytesAndMegabytes) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},     {1023, "1023 B"},     {1024, "1 KB"},      {1536, "2 KB"},
      {2560, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST_F(OutputJobs, SavingTwiceTakesTheNextFreeNameAndReportsTheSize) {
  SaveJob job = save_job({{"Microsoft Word - 報告", pages("/in/a.pdf", 3)}});
  job.options.page_range = "2-3";
  JobFinished first = run_save_documents(job, fake.e);
  JobFinished second = run_save_documents(job, fake.e);
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.message, "已儲存 報告.pdf（7 B）");
  EXPECT_EQ(first.outputs, std::vector<fs::path>{out / "報告.pdf"});
  EXPECT_EQ(second.outputs, std::vector<fs::path>{out / "報告 (2).pdf"});
  EXPECT_TRUE(same_lists(second.page_lists, job.page_lists));
  // No split: all pages go to the pipeline, which applies the range itself.
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].pages.size(), 3u);
  EXPECT_EQ(fake.calls[0].options.page_range, "2-3");
  EXPECT_EQ(fake.calls[0].options.doc_label, "報告");
  // The name was chosen free: the pipeline must not replace a file there.
  EXPECT_FALSE(fake.calls[0].overwrite);
}

// "分別儲存" keeps each document saved before one fails: its file stays
// and is reported (output, page list) with the failure; the failing one
// leaves nothing and the job ends there.
TEST_F(OutputJobs, ALaterDocumentsFailureKeepsTheEarlierOnes) {
  SaveJob job = save_job({{"A", pages("/in/a.pdf", 1)}, {"B", {}}, {"C", pages("/in/c.pdf", 1)}});
  JobFinished r = run_save_documents(job, fake.e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "B：沒有任何頁面可以輸出");
  EXPECT_EQ(r.outputs, std::vector<fs::path>{out / "A.pdf"});
  EXPECT_TRUE(same_lists(r.page_lists, {job.page_lists[0]}));
  EXPECT_EQ(testsupport::files_in(out), std::vector<fs::path>{out / "A.pdf"});
  EXPECT_EQ(fake.calls.size(), 2u);  // C never started

  // A split of the second document that fails takes back its own parts
  // only, and says so.
  job.documents[1].pages = pages("/in/b.pdf", 3);
  job.split = 1;
  job.split_n = 1;
  int runs = 0;
  auto real = fake.e.run_pipeline;
  fake.e.run_pipeline = [&](const std::vector<PageRef>& p, const config::OutputOptions& o,
                            const engine::OutputTarget& t,
                            const config::BookmarkTitles& titles) -> util::Result<fs::path> {
    if (++runs == 3) return util::make_error("壞了");  // B's second part
    return real(p, o, t, titles);
  };
  r = run_save_documents(job, fake.e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, std::string("B：壞了") + kPartsRemovedText);
  EXPECT_EQ(r.outputs, std::vector<fs::path>{out / "A_01.pdf"});
  EXPECT_EQ(testsupport::files_in(out), (std::vector<fs::path>{out / "A.pdf", out / "A_01.pdf"}));
}

// The exit's stop once a document's set is whole (its last part in place,
// the run not yet returned) keeps that document and reports it; a
// document after it is not begun.
TEST_F(OutputJobs, AStopOnceADocumentIsWholeKeepsIt) {
  for (size_t documents : {size_t(1), size_t(2)}) {
    SCOPED_TRACE(documents);
    const fs::path folder = out / std::to_string(documents);
    fs::create_directories(folder);
    std::vector<DocumentToSave> docs = {{"A", pages("/in/a.pdf", 3)}};
    if (documents == 2) docs.push_back({"B", pages("/in/b.pdf", 2)});
    SaveJob job = save_job(docs);
    job.folder = folder;
    job.split = 1;
    job.split_n = 1;
    int splits = 0;
    // Places every part through its set, as the engine does, then the
    // window's exit comes.
    fake.e.run_split = [&](const std::vector<std::vector<PageRef>>& parts,
                           const config::OutputOptions&,
                           const std::vector<engine::OutputTarget>& targets,
                           const config::BookmarkTitles&) -> util::Result<std::vector<fs::path>> {
      ++splits;
      std::vector<fs::path> placed;
      for (size_t k = 0; k < parts.size(); ++k) {
        auto p = targets[k].save()->place(
            [&]() -> util::Result<fs::path> {
              testsupport::write_file(targets[k].path(), "%PDF");
              return targets[k].path();
            },
            true);
        if (!p) return p.error();
        placed.push_back(*p);
      }
      engine::stop_every_save();
      return placed;
    };
    JobFinished r = run_save_documents(job, fake.e);
    const std::vector<fs::path> parts = {folder / "A_01.pdf", folder / "A_02.pdf",
                                         folder / "A_03.pdf"};
    EXPECT_EQ(r.ok, documents == 1) << r.message;
    if (documents == 2) EXPECT_EQ(r.message, engine::kSaveStoppedText);
    EXPECT_EQ(r.outputs, parts);
    EXPECT_TRUE(same_lists(r.page_lists, {job.page_lists[0]}));
    EXPECT_EQ(testsupport::files_in(folder), parts);
    EXPECT_EQ(splits, 1);
  }
}

// A part that fails ends a split: the parts before it go, and the message
// keeps the failure and says that no part was kept.
TEST_F(OutputJobs, AFailedSplitKeepsNoPart) {
  SaveJob job = save_job({{"報告", pages("/in/a.pdf", 5)}});
  job.split = 1;
  job.split_n = 1;
  int runs = 0;
  auto real = fake.e.run_pipeline;
  fake.e.run_pipeline = [&](const std::vector<PageRef>& p, const config::OutputOptions& o,
                            const engine::OutputTarget& t,
                            const config::BookmarkTitles& titles) -> util::Result<fs::path> {
    if (++runs == 4) return util::make_error("磁碟空間不足，無法寫入：" + out.string());
    return real(p, o, t, titles);
  };
  JobFinished r = run_save_documents(job, fake.e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "報告：磁碟空間不足，無法寫入：" + out.string() + kPartsRemovedText);
  EXPECT_TRUE(fs::is_empty(out));
  fake.e.run_pipeline = real;
  r = run_save_documents(job, fake.e);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.outputs.front(), out / "報告_01.pdf");
  EXPECT_EQ(r.outputs.back(), out / "報告_05.pdf");
}

TEST_F(OutputJobs, SeveralDocumentsCountedInOneMessage) {
  SaveJob job = save_job({{"A", pages("/in/a.pdf", 1)}, {"B", pages("/in/b.pdf", 2)}});
  JobFinished r = run_save_documents(job, fake.e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已儲存 2 份（共 11 B）");
  EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "A.pdf", out / "B.pdf"}));
  EXPECT_TRUE(fake.calls[0].titles.empty());
}

TEST_F(OutputJobs, DocumentNamesStayInsideTheSaveFolder) {
  for (const char* name : {"../../x", "..", "a/b", "."}) {
    SCOPED_TRACE(name);
    SaveJob job = save_job({{name, pages("/in/a.pdf", 1)}});
    job.split = 1;  // "{name}_{label}" is cleaned too
    JobFinished r = run_save_documents(job, fake.e);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].parent_path(), out);
    EXPECT_TRUE(fs::exists(r.outputs[0]));
  }
}

TEST_F(OutputJobs, SplitEveryTwoCountsTheChosenPages) {
  SaveJob job = save_job({{"報告", pages("/in/a.pdf", 5)}});
  job.options.page_range = "2-5";
  job.options.pw_on = true;
  job.options.open_pw = "pw";
  job.split = 1;
  job.split_n = 2;
  job.titles[fs::path("/in/a.pdf")] = "a";
  JobFinished r = run_save_documents(job, fake.e);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(indexes(fake.calls[0].pages), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(indexes(fake.calls[1].pages), (std::vector<uint64_t>{3, 4}));
  for (const auto& c : fake.calls) {
    EXPECT_EQ(c.options.page_range, "");  // applied once, before the split
    EXPECT_EQ(c.options.open_pw, "pw");
    EXPECT_EQ(c.options.doc_label, "報告");
    EXPECT_EQ(c.titles.size(), 1u);
  }
  EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "報告_01.pdf", out / "報告_02.pdf"}));
  EXPECT_EQ(r.message, "已儲存 2 份（共 12 B）");
}

TEST_F(OutputJobs, SplitByRangesNamesEachPart) {
  SaveJob job = save_job({{"報告", pages("/in/a.pdf", 10)}});
  job.split = 2;
  job.split_ranges = "1-3, 4 - 10";
  JobFinished r = run_save_documents(job, fake.e);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.outputs,
            (std::vector<fs::path>{out / "報告_第1-3頁.pdf", out / "報告_第4-10頁.pdf"}));
  EXPECT_EQ(indexes(fake.calls[1].pages).size(), 7u);
}

// The name in the list may have been edited: the save cleans it once, for
// the overlays and for every file, single or split.
TEST_F(OutputJobs, AnEditedNameIsCleanedOnceForItsFilesAndTheOverlays) {
  const struct {
    const char* name;
    uint8_t split;
    const char* ranges;
    const char* file;
    const char* doc_label;
  } rows[] = {
      // A second cleaning would cut ".docx" as well.
      {"季報.docx.pdf", 0, "", "季報.docx.pdf", "季報.docx"},
      {"季報.docx.pdf", 2, "1-2", "季報.docx.pdf_第1-2頁.pdf", "季報.docx"},
      {".隱藏", 0, "", "_.隱藏.pdf", "_.隱藏"},
      {".隱藏", 1, "", "_.隱藏_01.pdf", "_.隱藏"},
      // A range label keeps what the user typed, control characters made safe.
      {"報告", 2, "1-\t2", "報告_第1-_2頁.pdf", "報告"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.ranges);
    fake.calls.clear();
    SaveJob job = save_job({{row.name, pages("/in/a.pdf", 2)}});
    job.split = row.split;
    job.split_n = 2;
    job.split_ranges = row.ranges;
    JobFinished r = run_save_documents(job, fake.e);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.outputs, std::vector<fs::path>{out / row.file});
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].options.doc_label, row.doc_label);
  }
}

TEST_F(OutputJobs, SplitFailuresCarryTheDocumentName) {
  struct Case {
    uint64_t page_count;
    uint8_t mode;
    std::string range, ranges, message;
  };
  const std::vector<Case> cases = {
      // Nothing to split is a failure, not "已儲存 0 份".
      {0, 1, "", "", "甲：沒有任何頁面可以輸出"},
      {3, 1, "9", "", "甲：頁面範圍「9」看不懂或超過總頁數 3"},
      {3, 2, "", " ", "甲：請填拆分的範圍，例 1-3, 4-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fake.calls.clear();
    SaveJob job = save_job({{"甲", pages("/in/a.pdf", c.page_count)}});
    job.split = c.mode;
    job.options.page_range = c.range;
    job.split_ranges = c.ranges;
    JobFinished r = run_save_documents(job, fake.e);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_TRUE(r.page_lists.empty());
    EXPECT_TRUE(fake.calls.empty());
  }
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(OutputJobs, ImageExportGoesThroughATemporaryPdf) {
  ImageExportJob job;
  job.name = "Microsoft Excel - 表.xlsx";
  job.pages = pages("/in/a.pdf", 2);
  job.folder = out;
  job.dpi = 150;
  job.format = 1;
  job.page_lists = {job.pages};
  JobFinished r = run_export_page_images(job, fake.e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已輸出 2 張圖片");
  EXPECT_EQ(r.outputs.size(), 2u);
  EXPECT_TRUE(same_lists(r.page_lists, job.page_lists));
  EXPECT_EQ(fake.export_stem, "表");
  EXPECT_EQ(fake.calls[0].options.doc_label, "表");
  EXPECT_EQ(fake.export_format, 1);
  EXPECT_EQ(fake.export_dpi, 150u);
  ASSERT_EQ(fake.exported_from.size(), 1u);
  EXPECT_EQ(fake.exported_from[0].parent_path(), fake.work);
  EXPECT_TRUE(fake.calls[0].titles.empty());
  EXPECT_TRUE(fake.work_is_empty());

  // A failure of either step: the text as it is, and no temporary file left.
  for (int step : {0, 1}) {
    SCOPED_TRACE(step);
    fake.fail_with = step == 0 ? "頁面範圍「x」看不懂或超過總頁數 2" : "";
    fake.export_error = step == 1 ? "圖片存檔失敗：磁碟已滿" : "";
    r = run_export_page_images(job, fake.e);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, step == 0 ? fake.fail_with : fake.export_error);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_TRUE(r.page_lists.empty());
    EXPECT_TRUE(fake.work_is_empty());
  }
}

TEST_F(OutputJobs, SaveAsReportsThePathWritten) {
  SaveAsJob job;
  job.pages = pages("/in/a.pdf", 1);
  job.target = out / "報價單.pdf";
  job.page_lists = {job.pages};
  JobFinished r = run_save_as_file(job, fake.e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已儲存 報價單.pdf");
  EXPECT_EQ(r.outputs, std::vector<fs::path>{job.target});
  EXPECT_TRUE(same_lists(r.page_lists, job.page_lists));
  EXPECT_TRUE(fake.calls.back().overwrite);  // the user chose this file to replace

  fake.fail_with = "寫不出檔案：Permission denied (os error 13)";
  r = run_save_as_file(job, fake.e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, fake.fail_with);
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_TRUE(r.page_lists.empty());
}

TEST_F(OutputJobs, PrintingReportsPagesButNoFiles) {
  PrintJob job;
  job.name = "Microsoft Word - 報價單";
  job.pages = pages("/in/a.pdf", 3);
  job.printer = {"辦公室", 2, true, false};
  job.page_lists = {job.pages};
  JobFinished r = run_print_to_paper(job, fake.e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已送出 3 頁到 辦公室");
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_TRUE(same_lists(r.page_lists, job.page_lists));  // the document still counts as output
  EXPECT_EQ(fake.print_name, "Microsoft Word - 報價單");
  EXPECT_EQ(fake.printed.copies, 2);
  EXPECT_TRUE(fake.printed.duplex);
  EXPECT_TRUE(fake.work_is_empty());

  fake.print_error = "印表機不在了";
  r = run_print_to_paper(job, fake.e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "印表機不在了");
  EXPECT_TRUE(r.page_lists.empty());
  EXPECT_TRUE(fake.work_is_empty());
}

}  // namespace
}  // namespace app
