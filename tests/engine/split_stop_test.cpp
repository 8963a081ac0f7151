// A split is whole or absent: stopped half-way (its save's stop, or the
// exit's stop of every save), it keeps none of its parts in the save
// folder and nothing in work; a save kept whole stays, and so does one
// whose last part is in place, whatever stop comes after.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "config/free_names.h"
#include "engine/saving/save_set.h"
#include "engine/split_output.h"
#include "support/page_refs.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/data_folder.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::PageRef;

class SplitStop : public testing::Test {
 protected:
  void SetUp() override {
    source_ = env_.root() / "長.pdf";
    testsupport::write_file(source_, util::write_test_pdf(util::numbered_test_pages(kPages)));
    out_ = env_.root() / "存檔";
    fs::create_directories(out_);
  }

  // One part per page, each at its free name in the save folder, within
  // `save` when given. The page numbers drawn on every part give each one
  // PDFium work, so the split takes a while.
  util::Result<std::vector<fs::path>> split(const std::shared_ptr<engine::SaveSet>& save) {
    const auto pages = testsupport::pages(source_, kPages);
    std::vector<std::vector<PageRef>> parts;
    std::vector<engine::OutputTarget> targets;
    for (int k = 0; k < kPages; ++k) {
      parts.push_back({pages[size_t(k)]});
      auto name = config::find_free_name(out_, "長_" + std::to_string(k + 1), "pdf");
      EXPECT_TRUE(name.ok());
      engine::OutputTarget target(*name);
      if (save) target.within(save);
      targets.push_back(target);
    }
    config::OutputOptions o;
    o.num_on = true;
    return engine::run_split_output(parts, o, targets, {});
  }

  // Runs the split on a thread of its own and calls `stop` once the first
  // part is on its way into the save folder.
  util::Result<std::vector<fs::path>> split_stopped_by(const std::shared_ptr<engine::SaveSet>& save,
                                                       const std::function<void()>& stop) {
    std::optional<util::Result<std::vector<fs::path>>> result;
    std::thread t([&] { result.emplace(split(save)); });
    const bool begun = testsupport::wait_until([&] {
      std::error_code ec;
      return !fs::is_empty(out_, ec);
    });
    stop();
    t.join();
    EXPECT_TRUE(begun);
    return *result;
  }

  static constexpr int kPages = 80;
  testsupport::IsolatedEnv env_;
  fs::path source_, out_;
};

TEST_F(SplitStop, AStoppedSaveKeepsNoPartAndNoScratch) {
  auto save = std::make_shared<engine::SaveSet>();
  auto r = split_stopped_by(save, [&] { save->stop(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, util::ErrorKind::kStopped);
  EXPECT_EQ(testsupport::files_in(out_), std::vector<fs::path>{});
  EXPECT_EQ(testsupport::files_in(util::data_subfolder("work").path), std::vector<fs::path>{});
  // A stopped save places nothing more.
  auto late = save->place([] { return util::Result<fs::path>(fs::path("/nowhere")); }, true);
  EXPECT_FALSE(late.ok());
}

// The window's exit stops every save of the process at once.
TEST_F(SplitStop, TheExitsStopOfEverySaveKeepsNoPartAndNoScratch) {
  auto save = std::make_shared<engine::SaveSet>();
  auto r = split_stopped_by(save, [] { EXPECT_EQ(engine::stop_every_save(), 1u); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, util::ErrorKind::kStopped);
  EXPECT_EQ(testsupport::files_in(out_), std::vector<fs::path>{});
  EXPECT_EQ(testsupport::files_in(util::data_subfolder("work").path), std::vector<fs::path>{});
}

// A split stopped once its last part is in the folder (while it still
// frees what it read, say) keeps every part and reports them.
TEST_F(SplitStop, AStopOnceTheLastPartIsInKeepsEveryPart) {
  auto save = std::make_shared<engine::SaveSet>(size_t(kPages));
  std::optional<util::Result<std::vector<fs::path>>> result;
  std::thread t([&] { result.emplace(split(save)); });
  // Polled closely: the stop should land as soon after the last part as can be.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testsupport::files_in(out_, ".pdf").size() < size_t(kPages) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine::stop_every_save();
  t.join();
  ASSERT_TRUE(result->ok()) << result->error().text;
  EXPECT_EQ(result->value().size(), size_t(kPages));
  EXPECT_EQ(testsupport::files_in(out_, ".pdf").size(), size_t(kPages));
  EXPECT_TRUE(save->keep());
  EXPECT_EQ(testsupport::files_in(util::data_subfolder("work").path), std::vector<fs::path>{});
}

// The commit point itself: a set of three is taken back by a stop while
// two are in, and kept from the moment the third is.
TEST(SaveSetCommit, WholeOnceTheLastFileIsPlaced) {
  testsupport::IsolatedEnv env;
  for (size_t placed_before_stop : {size_t(2), size_t(3)}) {
    SCOPED_TRACE(placed_before_stop);
    const fs::path folder = env.root() / std::to_string(placed_before_stop);
    fs::create_directories(folder);
    engine::SaveSet save(3);
    for (size_t k = 0; k < placed_before_stop; ++k) {
      auto placed = save.place(
          [&]() -> util::Result<fs::path> {
            const fs::path p = folder / (std::to_string(k) + ".pdf");
            testsupport::write_file(p, "%PDF-1.4");
            return p;
          },
          true);
      ASSERT_TRUE(placed.ok());
    }
    save.stop();
    const bool whole = placed_before_stop == 3;
    EXPECT_EQ(save.kept(), whole);
    EXPECT_EQ(save.keep(), whole);
    EXPECT_EQ(testsupport::files_in(folder).size(), whole ? size_t(3) : size_t(0));
  }
}

// The result of a split that ran to its end is every part, kept.
TEST_F(SplitStop, AKeptSaveIsNotTakenBackByALateStop) {
  auto save = std::make_shared<engine::SaveSet>();
  auto r = split(save);
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_TRUE(save->keep());
  save->stop();
  EXPECT_EQ(testsupport::files_in(out_).size(), size_t(kPages));
  EXPECT_EQ(save->placed().size(), size_t(kPages));
}

}  // namespace
