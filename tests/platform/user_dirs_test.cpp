/*
 * Checks how the documents folder is found. documents_dir_from_user_dirs takes the
 * XDG_DOCUMENTS_DIR line of a user-dirs file, expands $HOME and undoes escaped quotes.
 * documents_folder prefers that line, then an existing home/Documents, then home itself.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, DocumentsLineOfUserDirsFile) {
  struct Row {
    const char* text;
    std::optional<std::string> dir;
  } rows[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/h/Documents"},
      {"# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/文件\"", "/h/文件"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/h"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/h/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"# XDG_DOCUMENTS_DIR=\"/commented\"\n", std::nullopt},
      {"", std::nullopt},
  };
  // The nullopt rows are input the parser must refuse: a relative path, an unquoted value, a
  // commented line and an empty file.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(documents_dir_from_user_dirs(r.text, "/h"), r.dir);
  }
}

TEST(UserDirs, DocumentsFolderFallsBackToHome) {
  testsupport::IsolatedEnv env;
  const fs::path home = env.root() / "home";
  EXPECT_EQ(documents_folder(), home);
  fs::create_directories(home / "Documents");
  EXPECT_EQ(documents_folder(), home / "Documents");
  testsupport::write_file(env.root() / "xdg-config" / "user-dirs.dirs",
                          "XDG_DOCUMENTS_DIR=\"/d\"\n");
  EXPECT_EQ(documents_folder(), fs::path("/d"));
}

}  // namespace
}  // namespace platform
