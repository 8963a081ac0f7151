// Each module includes only the modules below it, as PDFium's DEPS files
// enforce; only the window includes the GUI libraries.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Lowest first, from the list CMake builds the modules by.
std::vector<std::string> read_layers() {
  std::ifstream in(testsupport::source_dir() / "cmake" / "layers.txt");
  std::vector<std::string> layers;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') layers.push_back(line);
  return layers;
}

const std::vector<std::string> kLayers = read_layers();

int rank(const std::string& module) {
  for (size_t i = 0; i < kLayers.size(); ++i)
    if (kLayers[i] == module) return static_cast<int>(i);
  return -1;
}

TEST(Layering, ModulesIncludeOnlyLowerModules) {
  ASSERT_FALSE(kLayers.empty()) << "no modules read from cmake/layers.txt";
  const fs::path src = testsupport::source_dir() / "src";
  const std::regex project_include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  const std::regex gui_include(R"(^\s*#\s*include\s*[<"](imgui|GLFW/|GL/|backends/imgui))");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string module = fs::relative(entry.path(), src).begin()->string();
    const int own = rank(module);
    std::ifstream in(entry.path());
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
      ++line_no;
      std::smatch m;
      const std::string where =
          fs::relative(entry.path(), src).string() + ":" + std::to_string(line_no);
      if (std::regex_search(line, m, project_include)) {
        const int other = rank(m[1]);
        if (other >= 0 && other > own) violations.push_back(where + " includes " + m[1].str());
      }
      if (module != "app" && std::regex_search(line, gui_include))
        violations.push_back(where + " includes a GUI library outside src/app");
    }
  }
  EXPECT_TRUE(violations.empty()) << [&] {
    std::string all;
    for (const auto& v : violations) all += v + "\n";
    return all;
  }();
}

}  // namespace
