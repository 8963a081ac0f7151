// The note of documents in hand: written while a document is in hand and
// gone once none is; at a start, the notes of processes that ended set
// their received jobs aside under their names, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/documents_in_hand.h"
#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/job_name_file.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class DocumentsInHand : public ::testing::Test {
 protected:
  fs::path own_note() const {
    return env.data() / ("in_hand_" + std::to_string(getpid()) + ".txt");
  }
  testsupport::IsolatedEnv env;
};

TEST_F(DocumentsInHand, NotedWhileInHandAndGoneAfter) {
  const fs::path a = env.data() / "inbox" / "a.pdf", b = env.data() / "inbox" / "b.pdf";
  {
    const InHandScope loading({a}, "報表");
    EXPECT_EQ(testsupport::read_file(own_note()), a.string() + "\t報表\n");
    InHandSlot renderer;
    renderer.hold(a, "報表");
    renderer.hold(b, "清單\t二");  // the separator never reaches the note
    EXPECT_EQ(testsupport::read_file(own_note()),
              a.string() + "\t報表\n" + b.string() + "\t清單 二\n");
    renderer.release();
    EXPECT_EQ(testsupport::read_file(own_note()), a.string() + "\t報表\n");
  }
  EXPECT_FALSE(fs::exists(own_note()));

  // A file made from documents stands for them when it is drawn.
  const fs::path preview = env.data() / "work" / "preview.pdf";
  note_made_from(preview, {a, b});
  InHandSlot renderer;
  renderer.hold(preview, "報表");
  EXPECT_EQ(testsupport::read_file(own_note()), a.string() + "\t報表\n" + b.string() + "\t報表\n");
}

TEST_F(DocumentsInHand, ANoteOfAnEndedProcessSetsItsReceivedJobsAside) {
  const fs::path inbox = env.data() / "inbox", aside = env.data() / "set-aside";
  fs::create_directories(inbox);
  const fs::path named = inbox / "1_1_1.pdf", untitled = inbox / "1_1_2.pdf",
                 titled = inbox / "1_1_3.pdf", dropped = inbox / "1_1_4.conv",
                 elsewhere = env.root() / "mine.pdf";
  for (const fs::path& f : {named, untitled, titled, dropped, elsewhere})
    testsupport::write_file(f, "%PDF-1.4 " + f.filename().string());
  ASSERT_TRUE(util::write_job_name(named, "季報"));
  // A process that has ended, and one that runs (this one).
  platform::SpawnOptions o;
  o.argv = {"true"};
  auto child = platform::spawn(o);
  ASSERT_TRUE(child);
  const pid_t dead = child->pid();
  child->wait();
  const fs::path dead_note = env.data() / ("in_hand_" + std::to_string(dead) + ".txt");
  testsupport::write_file(dead_note, named.string() + "\t季報\n" + untitled.string() + "\t\n" +
                                         titled.string() + "\t月報\n" + dropped.string() +
                                         "\t拖進來的\n" + elsewhere.string() + "\t別處\n");
  testsupport::write_file(own_note(), named.string() + "\t季報\n");

  const auto set_aside = set_aside_documents_left_in_hand(env.data(), inbox, aside);
  ASSERT_EQ(set_aside.size(), 3u);
  EXPECT_EQ(set_aside[0].name, "季報");
  EXPECT_EQ(set_aside[0].path, aside / "季報.pdf");
  EXPECT_EQ(set_aside[1].name, "未命名");
  EXPECT_EQ(set_aside[2].name, "月報");
  for (const auto& d : set_aside) EXPECT_TRUE(d.moved);
  EXPECT_EQ(testsupport::read_file(aside / "季報.pdf"), "%PDF-1.4 1_1_1.pdf");
  EXPECT_EQ(testsupport::files_in(inbox), (std::vector<fs::path>{dropped}));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(dead_note));
  EXPECT_TRUE(fs::exists(own_note()));  // its maker runs
  EXPECT_EQ(
      set_aside_notice(set_aside[0]),
      "「季報」上次開啟時視窗意外結束，這次沒有自動開啟；檔案在 " + (aside / "季報.pdf").string());
}

}  // namespace
}  // namespace app
