/*
 * Tests of util::UniqueFd ownership, of the fd_io write and read helpers, and of
 * util::looks_like_complete_pdf, which judges a file by its first and last bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"
#include "util/fd_io.h"
#include "util/pdf_tail.h"
#include "util/unique_fd.h"

namespace {

namespace fs = std::filesystem;

// fcntl with F_GETFD returns -1 on a descriptor that is not open, which makes it a probe for
// whether an owner has closed it.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, OwnsMovesResetsAndReportsTheClose) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    util::UniqueFd a(raw);
    util::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    util::UniqueFd c;
    c = std::move(b);
    // After two moves c is the only owner and a and b are empty, so leaving the scope closes raw
    // exactly once.
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));  // closed once, by the last owner

  util::UniqueFd d(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int held = d.get();
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(d.valid());
  EXPECT_FALSE(is_open(held));
  EXPECT_EQ(d.close(), 0);  // nothing left to close

  util::UniqueFd e(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = e.release();
  EXPECT_TRUE(is_open(released));
  // release hands the descriptor out without closing it; a temporary UniqueFd takes it back and
  // reset closes it.
  util::UniqueFd(released).reset();
}

TEST(FdIo, WriteThenReadBackAndTheErrorOfAFailedOpen) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "x.bin";
  std::string big(300000, 'a');
  // A NUL in the middle of 300000 bytes shows the helpers move a counted length of bytes rather
  // than a C string.
  big[12345] = '\0';
  ASSERT_EQ(util::write_new_or_truncate(file, big, 0600), 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  util::UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string back;
  ASSERT_EQ(util::read_all(in.get(), back), 0);
  EXPECT_EQ(back, big);

  ASSERT_EQ(util::write_new_or_truncate(file, "short", 0600), 0);  // truncated, not overlaid
  EXPECT_EQ(testsupport::read_file(file), "short");
  // Errors come back as the errno value: a missing parent folder gives ENOENT.
  EXPECT_EQ(util::write_new_or_truncate(dir.path() / "no" / "such", "x", 0600), ENOENT);
}

struct ShapeRow {
  const char* name;
  std::string bytes;
  bool complete;
};

TEST(LooksLikeCompletePdf, HeadAndTail) {
  testsupport::TempDir dir;
  const std::string body = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
  // A file must start with %PDF- and end with %%EOF. A few trailing newlines are allowed, but 2000
  // NULs or objects appended after it are not, and a 100000-byte body passes when %%EOF sits in
  // its last kilobyte.
  const std::vector<ShapeRow> rows = {
      {"whole", body, true},
      {"padding after the end", body + std::string(2000, '\0'), false},
      {"a short tail of blanks", body + "\n\n", true},
      {"no head", "%PDX-1.4\n" + body.substr(9), false},
      {"cut before the end", body.substr(0, body.size() - 7), false},
      {"an update cut short", body + "2 0 obj\n<<>>\nendobj\n", false},
      {"long body, end in the last kilobyte", "%PDF-1.7\n" + std::string(100000, 'x') + "\n%%EOF\n",
       true},
      {"too short", "%PD", false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    const fs::path file = dir.path() / "f.pdf";
    testsupport::write_file(file, row.bytes);
    EXPECT_EQ(util::looks_like_complete_pdf(file), row.complete) << row.name;
  }
  // A missing path and a folder both count as not complete rather than as errors.
  EXPECT_FALSE(util::looks_like_complete_pdf(dir.path() / "missing.pdf"));
  EXPECT_FALSE(util::looks_like_complete_pdf(dir.path()));  // a folder
}

}  // namespace
