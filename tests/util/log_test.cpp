/*
 * Tests of the log: the line format of format_log_line, the size limit append_log applies to
 * log.txt in the data folder, and whole lines and private mode under concurrent writers.
 */
#include "util/log.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "util/data_folder.h"

namespace {

TEST(Log, LineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  // tm_mon counts from 0 and tm_year from 1900, so 2 and 126 print as 03 and 2026, and a
  // five-digit year prints in full. Each \n and \r becomes one space, so "a\nb\r\nc" gives "a b
  // c".
  EXPECT_EQ(util::format_log_line(t, "收到列印工作"), "2026-03-02 09:05:03 收到列印工作");
  t.tm_year = 12026 - 1900;
  EXPECT_EQ(util::format_log_line(t, "x"), "12026-03-02 09:05:03 x");
  // A file name cannot forge a second line.
  EXPECT_EQ(util::format_log_line(t, "a\nb\r\nc"), "12026-03-02 09:05:03 a b  c");
}

struct SizeRow {
  const char* name;
  size_t size;
  bool kept;
};

TEST(Log, SizeLimit) {
  testsupport::IsolatedEnv env;
  // At exactly 1000000 bytes the next line is appended. One byte over, the file starts again and
  // holds only the new line, under 100 bytes.
  for (const SizeRow& row :
       {SizeRow{"exactly the limit", 1000000, true}, SizeRow{"one byte over", 1000001, false}}) {
    SCOPED_TRACE(row.name);
    auto path = util::data_folder().path / "log.txt";
    testsupport::write_file(path, std::string(row.size, 'x'));
    util::append_log("next");
    std::string after = testsupport::read_file(path);
    if (row.kept) {
      EXPECT_GT(after.size(), row.size);
      EXPECT_TRUE(after.ends_with(" next\n"));
    } else {
      EXPECT_LT(after.size(), 100u);
      EXPECT_TRUE(after.ends_with(" next\n"));
    }
  }
}

TEST(Log, ConcurrentLinesNeverInterleaveAndFileIsPrivate) {
  testsupport::IsolatedEnv env;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i)
        util::append_log("thread " + std::to_string(t) + " line " + std::string(200, 'a' + t));
    });
  for (auto& th : threads) th.join();
  auto path = util::data_folder().path / "log.txt";
  std::string all = testsupport::read_file(path);
  size_t lines = 0;
  // Every line must end in a newline, and its last 200 characters must all be its writer's letter
  // ('a' + t), so a line mixed from two threads fails. 8 × 100 gives 800 lines.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(start, end - start);
    char c = line.back();
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, c));
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
