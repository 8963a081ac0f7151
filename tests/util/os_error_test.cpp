// System errors as the user reads them: the program's words and the code,
// the C library's text in the log detail only; a full disk names the
// folder that has no room, and writes on a full disk leave nothing behind.
#include "util/os_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/data_folder.h"
#include "util/fd_io.h"

namespace {

namespace fs = std::filesystem;

TEST(OsError, EveryCommonErrorInTheProgramsWords) {
  struct Row {
    int errnum;
    const char* shown;
  };
  const Row rows[] = {
      {ENOSPC, "磁碟空間不足 (os error 28)"},
      {EDQUOT, "磁碟空間不足 (os error 122)"},
      {ENOENT, "找不到檔案或資料夾 (os error 2)"},
      {EACCES, "沒有權限 (os error 13)"},
      {EPERM, "沒有權限 (os error 1)"},
      {EROFS, "磁碟是唯讀的，無法寫入 (os error 30)"},
      {ENAMETOOLONG, "檔名或路徑太長 (os error 36)"},
      {EIO, "磁碟讀寫錯誤 (os error 5)"},
      {ENOTDIR, "路徑中有一段不是資料夾 (os error 20)"},
      {ELOOP, "不接受捷徑（符號連結） (os error 40)"},
      {EMFILE, "同時開啟的檔案太多 (os error 24)"},
      {ECONNRESET, "連線中斷 (os error 104)"},
      {ENOTCONN, "連線中斷 (os error 107)"},
      // What a receive meets when the agent ends or moves a file.
      {ECANCELED, "作業已中止 (os error 125)"},
      {EXDEV, "不能跨磁碟搬移 (os error 18)"},
      {EAGAIN, "暫時無法完成，請稍後再試 (os error 11)"},
      {EINTR, "作業被中斷 (os error 4)"},
      {EADDRNOTAVAIL, "這個位址無法使用 (os error 99)"},
      {ENOBUFS, "記憶體不足 (os error 105)"},
      {EHOSTUNREACH, "系統錯誤 (os error 113)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.errnum);
    EXPECT_EQ(util::os_error_text(row.errnum), row.shown);
    const util::Error e = util::os_error(row.errnum, "寫不出檔案：", "/srv/存檔");
    // The system's own text goes to the log.
    EXPECT_EQ(e.detail,
              std::string(strerror(row.errnum)) + " (os error " + std::to_string(row.errnum) + ")");
    const bool full = row.errnum == ENOSPC || row.errnum == EDQUOT;
    EXPECT_EQ(e.kind, full ? util::ErrorKind::kDiskFull : util::ErrorKind::kFailed);
    EXPECT_EQ(e.text, full ? std::string("磁碟空間不足，無法寫入：/srv/存檔")
                           : std::string("寫不出檔案：") + row.shown);
  }
  // Not one text of the table is the C library's English.
  for (std::string_view text : util::kSystemErrorTexts)
    for (char c : text) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c))) << text;
}

// The file layer's writers on a disk that fills: the folder is named, and
// neither a temporary file nor a piece of a copy stays.
TEST(OsError, WritesOnAFullDiskNameTheFolderAndLeaveNothing) {
  testsupport::IsolatedEnv env;
  const fs::path folder = env.root() / "小磁碟";
  testsupport::SmallDisk disk(folder, 64);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  const std::string big(200 << 10, 'x');
  const fs::path source = env.root() / "big.bin";
  {
    auto written = platform::replace_file_whole(source, big);
    ASSERT_TRUE(written.ok());
  }
  auto replaced = platform::replace_file_whole(folder / "a.txt", big);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().text, "磁碟空間不足，無法寫入：" + folder.string());
  EXPECT_EQ(replaced.error().kind, util::ErrorKind::kDiskFull);
  EXPECT_TRUE(fs::is_empty(folder));

  auto copied = util::copy_file_with_message(source, folder / "b.bin");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().text, "磁碟空間不足，無法寫入：" + folder.string());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(util::write_new_or_truncate(folder / "c.bin", big, 0600), ENOSPC);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(util::folder_is_full(folder));
  EXPECT_FALSE(util::folder_is_full(env.root()));
}

}  // namespace
