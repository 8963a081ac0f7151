// The free-name search and placement: the first free "stem (N).ext", a
// bounded search, and a placement that never replaces a file.
#include "config/free_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "fork_helper.h"
#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FreeNames, TakesTheFirstFreeName) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  EXPECT_EQ(unique_output_path(d, "a", "pdf"), d / "a.pdf");
  testsupport::write_file(d / "a.pdf", "1");
  testsupport::write_file(d / "a (2).pdf", "2");
  EXPECT_EQ(unique_output_path(d, "a", "pdf"), d / "a (3).pdf");
  EXPECT_EQ(unique_output_path(d, "a", ""), d / "a.");
  fs::create_symlink(d / "nowhere", d / "b.pdf");
  EXPECT_EQ(unique_output_path(d, "b", "pdf"), d / "b (2).pdf");
  // A stem too long for the name is cut at a character boundary.
  fs::path long_name = unique_output_path(d, repeat("報", 100), "jpeg");
  EXPECT_LE(long_name.filename().native().size(), kFileNameMaxBytes);
  EXPECT_EQ(long_name.filename(), repeat("報", 83) + ".jpeg");
}

// A folder that can never hold the file, or one where every name is taken,
// ends the search with the placement message instead of looping for ever.
TEST(FreeNames, TheSearchIsBounded) {
  using namespace std::string_literals;
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  auto nul = find_free_name(d.string() + "\0/sub"s, "a", "pdf");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text,
            "無法存檔（檔案可能正被開啟）：不是一般檔案，或名稱無效 (os error 22)");
  EXPECT_FALSE(find_free_name(d, "a\0b"s, "pdf").ok());

  testsupport::write_file(d / "a.pdf", "");
  for (int n = 2; n <= 9999; ++n)
    fs::create_symlink("x", d / ("a (" + std::to_string(n) + ").pdf"));
  auto full = find_free_name(d, "a", "pdf");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text, "無法存檔（檔案可能正被開啟）：檔案已存在 (os error 17)");
  testsupport::write_file(d / "job", "j");
  auto placed = place_unique_output(d / "job", d, "a", "pdf");
  ASSERT_FALSE(placed.ok());
  EXPECT_TRUE(fs::exists(d / "job"));
  EXPECT_EQ(find_free_name(d, "b", "pdf")->path(), d / "b.pdf");
}

TEST(FreeNames, ConcurrentPlacementsKeepEveryFile) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const int kProcesses = 6;
  for (int p = 0; p < kProcesses; ++p)
    testsupport::write_file(dir.path() / ("job" + std::to_string(p)), std::to_string(p));
  int failed = testsupport::run_in_processes(kProcesses, [&](int p) {
    auto placed = place_unique_output(dir.path() / ("job" + std::to_string(p)), out, "a", "pdf");
    if (!placed) _exit(1);
  });
  EXPECT_EQ(failed, 0);
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(out))
    contents.insert(testsupport::read_file(entry.path()));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kProcesses));
  EXPECT_TRUE(fs::exists(out / "a.pdf"));
  EXPECT_TRUE(fs::exists(out / ("a (" + std::to_string(kProcesses) + ").pdf")));
}

// A name chosen free and then taken goes on with the next number after the
// one chosen, in the stem's own family: a number that is part of the stem
// (a document named "報告 (3)") is never read back as ours.
TEST(FreeNames, PlacementAfterATakenNameTakesTheNextNumber) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  const struct {
    const char* stem;
    uint64_t number;  // as chosen
    const char* ext;
    std::vector<const char*> present;  // taken since
    const char* placed;
  } rows[] = {
      {"b", 1, "pdf", {}, "b.pdf"},
      {"a", 1, "pdf", {"a.pdf"}, "a (2).pdf"},
      {"a", 1, "pdf", {"a.pdf", "a (2).pdf"}, "a (3).pdf"},
      {"未命名", 10, "pdf", {"未命名 (10).pdf"}, "未命名 (11).pdf"},
      {"未命名",
       10,
       "pdf",
       {"未命名 (10).pdf", "未命名 (11).pdf", "未命名 (12).pdf"},
       "未命名 (13).pdf"},
      {"報告 (3)", 1, "pdf", {"報告 (3).pdf"}, "報告 (3) (2).pdf"},
      {"x (1)", 1, "pdf", {"x (1).pdf", "x (1) (2).pdf"}, "x (1) (3).pdf"},
      {"z", 3, "", {"z (3)."}, "z (4)."},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.placed);
    const fs::path sub = d / std::to_string(n++);
    fs::create_directories(sub);
    for (const char* p : row.present) testsupport::write_file(sub / p, "other");
    testsupport::write_file(sub / "job", "mine");
    auto placed = place_at_free_name(sub / "job", FreeName{sub, row.stem, row.ext, row.number});
    ASSERT_TRUE(placed.ok()) << placed.error().text;
    EXPECT_EQ(placed.value(), sub / row.placed);
    EXPECT_EQ(testsupport::read_file(sub / row.placed), "mine");
    for (const char* p : row.present) EXPECT_EQ(testsupport::read_file(sub / p), "other");
  }
}

}  // namespace
}  // namespace config
