// Naming an output from its folder, rule and title: the title is cleaned
// once, the rule expanded around it, and the file gets a free name.
#include "config/output_naming.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

TEST(OutputNaming, FolderRuleAndTitleGiveTheFile) {
  testsupport::IsolatedEnv env;
  const fs::path out = env.root() / "out";
  fs::create_directories(out);
  testsupport::write_file(out / "報表.pdf", "older");
  const struct {
    const char* rule;
    const char* title;
    const char* document_name;
    const char* file;
  } rows[] = {
      {"{名稱}", "報表", "報表", "報表 (2).pdf"},
      {"{名稱}", ".hidden", "_.hidden", "_.hidden.pdf"},
      {"{名稱}", "../../escape", "_.._.._escape", "_.._.._escape.pdf"},
      {"{名稱}", "", "未命名", "未命名.pdf"},
      {"{名稱}", "Microsoft Word - 合約.docx", "合約", "合約.pdf"},
      // The rule's result is cleaned as a whole: a rule that begins with
      // a dot hides nothing either.
      {".{名稱}", "a", "a", "_.a.pdf"},
      {"  ", "x.pdf", "x", "x.pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    auto named = name_output(out, row.rule, row.title);
    ASSERT_TRUE(named.ok()) << named.error().text;
    EXPECT_EQ(named->document_name, row.document_name);
    EXPECT_EQ(named->file.path(), out / row.file);
  }
}

}  // namespace
}  // namespace config
